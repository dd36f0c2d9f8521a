// TVORKELTable: the dataset on one engine table, named by TableName within
// the database DatabaseName names. It opens a cursor on the table, selects
// an index by name (IndexName) or by leading fields (IndexFieldNames),
// keeps the table's field and index definitions as engine definition
// collections, follows a master dataset through a key range (MasterSource,
// MasterFields), and offers the table's maintenance operations, locks and
// header information.
//
// Every maintenance operation and information getter also works on a
// closed table: it holds database-use mark 3 for its duration (the database
// is opened for it and handed back afterwards, also when it fails) and runs
// on the open handle, or else on a temporary cursor it frees on every exit
// path. Operations that need a closed table refuse an open one with the
// platform's open-dataset error.
//
// The table owns its definition collections, master link and stop-word
// list. A master data source must outlive its use by the table, or be taken
// off first.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/dataset/base/db_dataset.h"
#include "engine/dataset/defs/vorkel_field_defs.h"
#include "engine/dataset/defs/vorkel_index_defs.h"
#include "platform/core/string_list.h"
#include "platform/db/defs/index_defs.h"
#include "platform/db/links/data_link.h"
#include "platform/db/params/params.h"

namespace vorkelen {
class TVORKELCursor;
}

namespace vorkeltb {

// What the table's maintenance operations take beside the definitions.
struct TVORKELTableCreateOptions {
    int32_t LocaleID = 0;
    uint16_t UserMajorVersion = 1;
    uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    platform::UnicodeString Password;
    platform::UnicodeString Description;
    int32_t IndexPageSize = 4096;
    int32_t BlobBlockSize = 512;
    int32_t LastAutoIncValue = 0;
    platform::UnicodeString TextIndexFields;
    const platform::TStringList* TextIndexStopWords = nullptr;
    platform::UnicodeString TextIndexSpaceChars;
    platform::UnicodeString TextIndexIncludeChars;
};

class TVORKELTable : public TVORKELDBDataSet {
public:
    explicit TVORKELTable(platform::TComponent* AOwner = nullptr);
    ~TVORKELTable() override;

    platform::UnicodeString ClassName() const override { return u"TVORKELTable"; }

    // ---- Design-time properties ----------------------------------------------------
    platform::UnicodeString EngineVersion() const { return u"4.50 Build 6"; }
    void SetEngineVersion(const platform::UnicodeString&) {}
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value);
    const platform::UnicodeString& TableName() const { return FTableName; }
    // "/" becomes "\"; a path splits into DatabaseName (with its trailing
    // backslash) and the name. Refused while open.
    void SetTableName(const platform::UnicodeString& Value);
    bool StoreDefs() const { return FStoreDefs; }
    void SetStoreDefs(bool Value) { FStoreDefs = Value; }
    // The engine's field and index definitions of the table (these hide the
    // platform's collections of the same name).
    TVORKELFieldDefs& FieldDefs() { return *FFieldDefs; }
    TVORKELIndexDefs& IndexDefs() { return *FIndexDefs; }
    bool FieldDefsStored() const { return FStoreDefs && FFieldDefs->Count() > 0; }
    bool IndexDefsStored() const { return FStoreDefs && FIndexDefs->Count() > 0; }
    platform::UnicodeString IndexName() const { return FFieldsIndex ? platform::UnicodeString() : FIndexName; }
    void SetIndexName(const platform::UnicodeString& Value) { SetIndex(Value, false); }
    platform::UnicodeString IndexFieldNames() const { return FFieldsIndex ? FIndexName : platform::UnicodeString(); }
    void SetIndexFieldNames(const platform::UnicodeString& Value) { SetIndex(Value, !Value.empty()); }
    platform::TDataSource* MasterSource() const { return FMasterLink->DataSource(); }
    // "Circular data links are not allowed" when Value follows this table.
    void SetMasterSource(platform::TDataSource* Value);
    const platform::UnicodeString& MasterFields() const { return FMasterLink->FieldNames(); }
    void SetMasterFields(const platform::UnicodeString& Value) { FMasterLink->SetFieldNames(Value); }

    // ---- Definitions and indexes ------------------------------------------------------
    void InitFieldDefs() override;
    void UpdateIndexDefs() override;
    void GetIndexNames(std::vector<platform::UnicodeString>& List);
    // ixDescending without DescFields makes every key field descending.
    void AddIndex(const platform::UnicodeString& Name, const platform::UnicodeString& Fields,
                  platform::TIndexOptions Options, const platform::UnicodeString& DescFields = {},
                  vorkelcn::TIndexCompression Compression = vorkelcn::icNone, bool NoKeyStatistics = false);
    void DeleteIndex(const platform::UnicodeString& Name);
    void DeleteAllIndexes();

    // ---- Moving to another table's record -------------------------------------------------
    // "Source and destination tables are incompatible" unless Table names
    // the same table.
    void GotoCurrent(TVORKELTable& Table);

    // ---- Maintenance --------------------------------------------------------------------
    void CreateTable(const TVORKELTableCreateOptions& Options = {});
    void AlterTable(const TVORKELTableCreateOptions& Options, bool SuppressBackups);
    void DeleteTable();
    void EmptyTable();
    void RenameTable(const platform::UnicodeString& NewTableName);
    void CopyTable(const platform::UnicodeString& NewDatabaseName, const platform::UnicodeString& NewTableName,
                   bool CopyData);
    void OptimizeTable(const platform::UnicodeString& OptimizeIndexName, bool SuppressBackups);
    bool VerifyTable();
    bool RepairTable(bool ForceIndexRebuild);
    void UpgradeTable();
    // Returns the count of records imported.
    int32_t ImportTable(const platform::UnicodeString& FileToImport, char16_t Delimiter, bool ReadHeaders,
                        const platform::TStringList* FieldsToImport, const platform::UnicodeString& DateFormat,
                        const platform::UnicodeString& TimeFormat, char16_t DecSeparator);
    int32_t ExportTable(const platform::UnicodeString& ExportToFile, char16_t Delimiter, bool WriteHeaders,
                        const platform::TStringList* FieldsToExport, const platform::UnicodeString& DateFormat,
                        const platform::UnicodeString& TimeFormat, char16_t DecSeparator);
    void LoadFromStream(platform::TStream& SourceStream);
    void SaveToStream(platform::TStream& DestStream);
    // The dataset's forms without arguments stay visible beside these.
    using TVORKELDBDataSet::ImportTable;
    using TVORKELDBDataSet::ExportTable;
    using TVORKELDBDataSet::LoadFromStream;
    using TVORKELDBDataSet::SaveToStream;

    // ---- Header information ----------------------------------------------------------------
    bool Exists();
    platform::UnicodeString FullTableName();
    int64_t TableSize();
    int32_t PhysicalRecordCount();
    int32_t IndexPageSize();
    int32_t BlobBlockSize();
    int32_t LastAutoIncValue();
    uint16_t UserMajorVersion();
    uint16_t UserMinorVersion();
    int32_t LocaleID();
    platform::UnicodeString VersionNum();
    platform::UnicodeString Description();
    double LastUpdated();
    bool Encrypted();
    platform::UnicodeString Password();
    platform::UnicodeString TextIndexFields();
    const platform::TStringList& TextIndexStopWords();
    platform::UnicodeString TextIndexSpaceChars();
    platform::UnicodeString TextIndexIncludeChars();

    // ---- Keys and ranges (the dataset's, published) ---------------------------------------------
    using TVORKELDBDataSet::ApplyRange;
    using TVORKELDBDataSet::CancelRange;
    using TVORKELDBDataSet::EditKey;
    using TVORKELDBDataSet::EditRangeEnd;
    using TVORKELDBDataSet::EditRangeStart;
    using TVORKELDBDataSet::FindKey;
    using TVORKELDBDataSet::FindNearest;
    using TVORKELDBDataSet::GotoKey;
    using TVORKELDBDataSet::GotoNearest;
    using TVORKELDBDataSet::IndexFieldCount;
    using TVORKELDBDataSet::KeyFieldCount;
    using TVORKELDBDataSet::Ranged;
    using TVORKELDBDataSet::SetKey;
    using TVORKELDBDataSet::SetKeyFieldCount;
    using TVORKELDBDataSet::SetRange;
    using TVORKELDBDataSet::SetRangeEnd;
    using TVORKELDBDataSet::SetRangeStart;

    // ---- Locks -------------------------------------------------------------------------------
    void LockTable();
    void UnlockTable();
    bool RecordIsLocked();
    bool TableIsLocked();
    bool LockSemaphore(int32_t Value);
    bool UnlockSemaphore(int32_t Value);

    // ---- Provider support ----------------------------------------------------------------------
    platform::UnicodeString PSGetKeyFields() override;
    platform::UnicodeString PSGetTableName() override { return FTableName; }
    void PSSetCommandText(const platform::UnicodeString& CommandText) override;
    // A copy of the default order's index definition; null when there is none.
    std::unique_ptr<platform::TIndexDefs> PSGetDefaultOrder();
    std::unique_ptr<platform::TIndexDefs> PSGetIndexDefs(platform::TIndexOptions IndexTypes);
    void PSSetParams(platform::TParams* Params) override;

    // ---- Links --------------------------------------------------------------------------------
    platform::TDataSource* GetDataSource() const override { return FMasterLink->DataSource(); }
    // The master dataset's fields for MasterFields and the fields of the
    // index that carries the link.
    void GetDetailLinkFields(std::vector<platform::TField*>& MasterFields,
                             std::vector<platform::TField*>& DetailFields);
    void DataEvent(platform::TDataEvent Event, intptr_t Info) override;

    // ---- Temporary cursors ----------------------------------------------------------------------
    // A cursor on TableName with this table's ReadOnly; opened when Open.
    std::unique_ptr<vorkelen::TVORKELCursor> CreateTempCursor(bool Open, bool Exclusive);
    // Closes and frees Cursor unless it is the handle or the cursor saved
    // during cached updates (those are released, not freed).
    void FreeTempCursor(std::unique_ptr<vorkelen::TVORKELCursor>& Cursor);

protected:
    void DefChanged(platform::TPersistent* Sender) override;
    void DoOnNewRecord() override;
    bool GetCanModify() const override;
    void AddFieldDesc(const TVORKELFieldValues& Values) override;
    void SaveFilterState() override;
    void RestoreFilterState() override;
    vorkelen::TVORKELCursor* CreateHandle() override;
    void DestroyHandle() override;
    void ClearFieldDefs() override;
    void ApplyMasterRange() override;

    // Applies the master's range when the link is active and has fields.
    void CheckMasterRange();
    void MasterChanged();
    void MasterDisabled();

private:
    class TCursorUse;
    class TDBFlagScope;

    vorkelen::TVORKELCursor* OpenTableCursor();
    platform::UnicodeString ResolveIndexName(const platform::UnicodeString& Name, bool FieldsIndex);
    void SetIndex(const platform::UnicodeString& Value, bool FieldsIndex);
    void FillTableFieldDefs();
    // Create and alter share the building of the definition arrays.
    void CreateOrAlter(const TVORKELTableCreateOptions& Options, bool Alter, bool SuppressBackups);
    bool IsDesignTimeMemoryTable() const;
    platform::TDataSet* MasterDataSet() const;

    bool FStoreDefs = false;
    bool FAddingTableDef = false;
    bool FClearingTableDef = false;
    std::unique_ptr<TVORKELFieldDefs> FFieldDefs;
    std::unique_ptr<TVORKELIndexDefs> FIndexDefs;
    std::unique_ptr<platform::TMasterDataLink> FMasterLink;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FFieldsIndex = false;
    platform::UnicodeString FTableName;
    platform::UnicodeString FIndexName;
    std::unique_ptr<platform::TStringList> FTempStopWords;
    platform::TDataSource* FSaveMasterSource = nullptr;
    platform::UnicodeString FSaveMasterFields;
};

}  // namespace vorkeltb
