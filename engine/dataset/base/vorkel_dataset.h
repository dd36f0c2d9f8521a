// TVORKELDataSet: one engine cursor behind the platform's dataset protocol.
// The platform drives record movement through the hooks below; each one
// does its part with the cursor and does nothing (false, 0, the error
// result) while there is no cursor.
//
// Record buffer (the platform keeps BufferCount + 1 of them): the engine
// record (RecordSize bytes), the calculated fields (CalcFieldsSize bytes,
// per field a value-present byte and the value), 8 bytes of record info (the
// cursor's 32-bit logical record number, then the bookmark-flag byte) and
// the cursor's bookmark of the record. The layout is 32-bit (see
// record_layout.h) and recomputed whenever the index changes, since the
// bookmark follows the index.
//
// Reading turns exceptions of the cursor into status codes; a status is
// raised only when the platform asks for a check, and the beginning and end
// statuses never are. The dataset owns its cursor (unless the cursor is a
// result set, which stays with its statement), the old-record buffer and
// twelve key buffers (8-byte header, then a record image), all made at open
// and freed at close.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/dataset/base/base_dataset.h"
#include "engine/dataset/base/dataset_events.h"
#include "engine/dataset/cached/cached_update_types.h"
#include "engine/dataset/base/record_layout.h"
#include "engine/dataset/filters/filter_optimize_level.h"
#include "engine/storage/values/field_definition.h"
#include "platform/core/string_list.h"
#include "platform/db/values/stream.h"
#include "platform/db/values/variant.h"

namespace vorkelen {
class TVORKELCursorServices;
}

namespace vorkeltb {

// Header bytes in front of the record image of a key buffer.
inline constexpr uint32_t KeyBufferHeaderSize = 8;
inline constexpr int KeyBufferCount = 6;

class TVORKELDataSet : public TVORKELBaseDataSet {
public:
    explicit TVORKELDataSet(platform::TComponent* AOwner);
    ~TVORKELDataSet() override;

    platform::UnicodeString ClassName() const override { return u"TVORKELDataSet"; }

    // ---- Slots added by the dataset (in order) ------------------------------
    // Cached updates set the filters, ranges and links aside (cached/).
    virtual void SaveFilterState();
    virtual void ClearFilterState();
    virtual void RestoreFilterState();
    // The opened cursor; null here (a table or query makes one).
    virtual vorkelen::TVORKELCursor* CreateHandle() { return nullptr; }
    // Closes and frees the cursor; a result-set cursor stays with its statement.
    virtual void DestroyHandle();
    virtual int GetFilterRecordCount();
    virtual void ClearFieldDefs();
    virtual void ApplyMasterRange() {}
    virtual void SetDisplayLabels();
    virtual void SetFieldOrigins();
    // Implemented by the table and the query; here the abstract-call error.
    virtual void ImportTable();
    virtual void ExportTable();
    virtual void LoadFromStream();
    virtual void SaveToStream();

    // ---- Public operations ---------------------------------------------------
    bool GetActiveRecordBuffer(uint8_t*& Buffer) override;
    void FlushBuffers();
    bool GetCurrentRecord(platform::TRecordBuffer Buffer) override;
    int GetNextRecords() override;
    int GetPriorRecords() override;
    bool BookmarkValid(const platform::TBookmark& Bookmark) override;
    int CompareBookmarks(const platform::TBookmark& Bookmark1, const platform::TBookmark& Bookmark2) override;
    int GetBlobFieldData(int FieldNo, std::vector<uint8_t>& Buffer) override;
    bool GetFieldData(platform::TField* Field, void* Buffer) override;
    bool GetFieldData(int FieldNo, void* Buffer) override;
    int GetFieldBufferSize(const platform::TField* Field) const override;
    using TDataSet::GetFieldData;
    void SetFieldData(platform::TField* Field, const void* Buffer) override;
    using TDataSet::SetFieldData;
    void SetStateFieldValue(platform::TDataSetState State, platform::TField* Field,
                            const platform::Variant& Value) override;
    bool GetIsIndexField(const platform::TField* Field) const override;
    bool IsSequenced() override;
    void GetIndexInfo();
    // Moves the dataset to the index of that name (ranges removed first);
    // the record buffers are remade for the new bookmark size.
    void SwitchToIndex(const platform::UnicodeString& IndexName);

    // ==== BLOB streams (blobs/) ====
    // A TVORKELBlobStream on the BLOB field in that mode.
    std::unique_ptr<platform::TStream> CreateBlobStream(platform::TField* Field,
                                                        platform::TBlobStreamMode Mode) override;

    // ---- Properties ------------------------------------------------------------
    bool AutoDisplayLabels() const { return FAutoDisplayLabels; }
    void SetAutoDisplayLabels(bool Value);
    bool CopyOnAppend() const { return FCopyOnAppend; }
    void SetCopyOnAppend(bool Value) { FCopyOnAppend = Value; }
    bool StoreActive() const { return FStoreActive; }
    void SetStoreActive(bool Value) { FStoreActive = Value; }
    int32_t RemoteReadSize() const { return FRemoteReadSize; }
    void SetRemoteReadSize(int32_t Value);
    int32_t LocalReadSize() const { return FLocalReadSize; }
    void SetLocalReadSize(int32_t Value);
    uint16_t KeySize() const { return FKeySize; }
    int FilterRecordCount() { return GetFilterRecordCount(); }
    int32_t RecordID();
    void SetRecordID(int32_t Value);
    // 32 upper-case hexadecimal characters of the record's hash.
    platform::UnicodeString RecordHash();
    bool CachingUpdates() const { return FCachingUpdates; }
    bool CachedUpdatesModified() const { return FCachedUpdatesModified; }

    // Record buffer layout.
    uint32_t RecordSizeOfBuffer() const { return FLayout.RecordSize(); }
    uint32_t RecInfoOfs() const { return FLayout.RecInfoOfs(); }
    uint32_t BookmarkOfs() const { return FLayout.BookmarkOfs(); }
    uint32_t RecBufSize() const { return FLayout.RecBufSize(); }
    const uint8_t* OldRecordBuffer() const { return FOldRecordBuffer.empty() ? nullptr : FOldRecordBuffer.data(); }
    // Key buffer Index (0 to 5), header included; null while closed.
    uint8_t* KeyBuffer(int Index);
    uint8_t* SaveKeyBuffer(int Index);

    // ---- Maintenance events (dataset_transfer.cpp) ------------------------------
    // Relayed from the cursor only while their operation runs (see
    // TVORKELCursorEventScope); each is called only when assigned.
    TDataSetProgressEvent OnIndexProgress;
    TDataSetSteppedProgressEvent OnVerifyProgress;
    TDataSetLogEvent OnVerifyLog;
    TDataSetSteppedProgressEvent OnRepairProgress;
    TDataSetLogEvent OnRepairLog;
    TDataSetSteppedProgressEvent OnUpgradeProgress;
    TDataSetLogEvent OnUpgradeLog;
    TDataSetProgressEvent OnCopyProgress;
    TDataSetProgressEvent OnOptimizeProgress;
    TDataSetProgressEvent OnAlterProgress;
    TDataSetDataLostEvent OnDataLost;
    TDataSetProgressEvent OnImportProgress;
    TDataSetProgressEvent OnExportProgress;
    TDataSetProgressEvent OnLoadFromStreamProgress;
    TDataSetProgressEvent OnSaveToStreamProgress;

    // ==== Cached updates, update object and provider support (cached/) =========
    // While caching, the handle is the cursor's private copy of the table
    // (its cache cursor) and posts and deletes change only the copy; the
    // table's cursor waits in FCachedHandle. The dataset's filters, range
    // and (for a table) master link are set aside for the time.
    //
    // Apply writes the copy's changes to the table in one transaction of
    // that table (unless the database already runs one): either all are
    // written and caching ends, or none is and caching goes on with every
    // change still in the copy; the error passes on. Cancel drops the
    // changes and puts filters, range and link back.
    void BeginCachedUpdates();
    void ApplyCachedUpdates();
    void CancelCachedUpdates();
    TVORKELDataSetUpdateObject* UpdateObject() const { return FUpdateObject.Object; }
    // Takes Value away from a dataset it serves, then attaches it here.
    void SetUpdateObject(TVORKELDataSetUpdateObject* Value);
    TUpdateRecordEvent OnUpdateRecord;
    TCachedUpdateErrorEvent OnCachedUpdateError;

    bool PSUpdateRecord(platform::TUpdateKind UpdateKind, platform::TDataSet* Delta) override;
    // An engine error becomes an update error with its message and code.
    std::exception_ptr PSGetUpdateException(std::exception_ptr E, const platform::EUpdateError* Prev) override;
    bool PSIsSQLSupported() override { return true; }
    void PSReset() override;

protected:
    // ---- Platform hooks ------------------------------------------------------
    void ClearCalcFields(platform::TRecordBuffer Buffer) override;
    void CloseBlob(platform::TField* Field) override;
    void CloseCursor() override;
    void DoBeforeClose() override;
    void DoBeforeDelete() override;
    void DoOnNewRecord() override;
    bool GetCanModify() const override { return FCanModify; }
    void InitRecord(platform::TRecordBuffer Buffer) override;
    void InternalCancel() override;
    void InternalEdit() override;
    void InternalRefresh() override;
    void OpenCursor(bool InfoQuery) override;
    void SetBlockReadSize(int Value) override;
    int GetRecNo() const override;
    void SetRecNoValue(int Value) override;
    int GetRecordCount() const override;
    platform::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(platform::TRecordBuffer& Buffer) override;
    void GetBookmarkData(platform::TRecordBuffer Buffer, uint8_t* Data) override;
    platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer Buffer) override;
    int GetRecordSize() const override { return static_cast<int>(FLayout.RecordSize()); }
    void InternalAddRecord(platform::TRecordBuffer Buffer, bool Append) override;
    void InternalDelete() override;
    void InternalFirst() override;
    void InternalGotoBookmark(const platform::TBookmark& Bookmark) override;
    void InternalInitRecord(platform::TRecordBuffer Buffer) override;
    void InternalLast() override;
    void InternalPost() override;
    void InternalSetToRecord(platform::TRecordBuffer Buffer) override;
    void SetBookmarkFlag(platform::TRecordBuffer Buffer, platform::TBookmarkFlag Value) override;
    void SetBookmarkData(platform::TRecordBuffer Buffer, const uint8_t* Data) override;
    platform::TGetResult GetRecord(platform::TRecordBuffer Buffer, platform::TGetMode GetMode, bool DoCheck) override;
    void InternalClose() override;
    void InternalInitFieldDefs() override;
    void InternalOpen() override;
    bool IsCursorOpen() const override { return FHandle != nullptr; }

    // Takes the record and bookmark sizes from the cursor again when
    // TakeSizes, then lays the record buffer out.
    void InitBufferPointers(bool TakeSizes);
    // The calculation buffer in the calculated-fields state, else the active one.
    uint8_t* InfoBuffer() const;
    // The platform's GetNextRecords (Next) or GetPriorRecords with the
    // cursor's RecordsToRead widened to BufferCount, restored afterwards.
    int WithWideReads(bool Next);

    vorkelcn::TVORKELKeyFields FIndexFieldMap{};
    bool FCaseInsIndex = false;
    bool FCanModify = false;
    uint16_t FKeySize = 0;
    std::vector<uint8_t> FOldRecordBuffer;
    std::array<std::vector<uint8_t>, KeyBufferCount> FKeyBuffers;
    std::array<std::vector<uint8_t>, KeyBufferCount> FSaveKeyBuffers;
    uint8_t* FKeyBuffer = nullptr;
    uint8_t* FFilterBuffer = nullptr;
    int32_t FIndexFieldCount = 0;
    uint32_t FRecordSize = 0;
    uint32_t FBookmarkSize = 0;
    TVORKELRecordLayout FLayout;
    bool FAutoDisplayLabels = false;
    bool FCopyOnAppend = false;
    bool FStoreActive = true;
    int32_t FRemoteReadSize = 1;
    int32_t FLocalReadSize = 1;
    bool FCachingUpdates = false;
    bool FCachedUpdatesModified = false;
    vorkelen::TVORKELCursor* FCachedHandle = nullptr;
    int32_t FExprFilter = 0;
    int32_t FFuncFilter = 0;

    // ---- Cached updates (cached/) ----------------------------------------------
    // Caching ends: the table's cursor is the handle again (no refresh).
    void EndCachedUpdates();
    // The table cursor's cache-error callback while changes are applied.
    void CachedUpdateError(int32_t RecordNumber, uint16_t RecordSize, uint8_t* RecordBuffer,
                           uint8_t* OldRecordBuffer, const std::exception& E, uint8_t OperationType, bool Retrying,
                           uint8_t& Response);
    // Leaves the update object without a dataset when the dataset goes.
    struct TUpdateObjectLink {
        TVORKELDataSet* Owner = nullptr;
        TVORKELDataSetUpdateObject* Object = nullptr;
        ~TUpdateObjectLink();
    };
    TUpdateObjectLink FUpdateObject{this, nullptr};
    bool FSaveFiltered = false;
    bool FSaveInternalFiltered = false;
    platform::UnicodeString FSaveFilterText;
    platform::TFilterOptions FSaveFilterOptions = 0;
    platform::TFilterRecordEvent FSaveOnFilterRecord;
    int32_t FSaveExprFilter = 0;
    int32_t FSaveFuncFilter = 0;
    double FSaveFilterExecutionTime = 0;

    // ---- Data transfer on a given cursor (dataset_transfer.cpp) -----------------
    // Run by the table on its open cursor or a temporary one and by the query
    // on its result cursor. Texts go to the cursor as CP932; a delimiter or
    // decimal separator outside ASCII is refused, and so is a list of more
    // names than a cursor has fields (9492). While the dataset is active it
    // leaves browse mode first and finds its place again afterwards.
    //
    // Columns: the listed fields (a name the cursor lacks leaves its column
    // empty), all fields without a list, the file's header line with
    // ReadHeaders. Returns the cursor's count of records imported.
    int32_t ImportIntoCursor(vorkelen::TVORKELCursor& Cursor, const platform::UnicodeString& FileToImport,
                             char16_t Delimiter, bool ReadHeaders, const platform::TStringList* FieldsToImport,
                             const platform::UnicodeString& DateFormat, const platform::UnicodeString& TimeFormat,
                             char16_t DecSeparator);
    // Columns: the listed fields (an unknown name raises 9985) or all fields.
    int32_t ExportFromCursor(vorkelen::TVORKELCursor& Cursor, const platform::UnicodeString& ExportToFile,
                             char16_t Delimiter, bool WriteHeaders, const platform::TStringList* FieldsToExport,
                             const platform::UnicodeString& DateFormat, const platform::UnicodeString& TimeFormat,
                             char16_t DecSeparator);
    // The whole source stream, from its start, loaded into the cursor's table.
    void LoadCursorFromStream(vorkelen::TVORKELCursor& Cursor, platform::TStream& SourceStream);
    // The destination stream is emptied and then holds the cursor's records.
    void SaveCursorToStream(vorkelen::TVORKELCursor& Cursor, platform::TStream& DestStream);

    // ==== Keys and ranges (keys/) ==============================================
    // Key buffer i (0 lookup key, 1 and 2 range start and end being prepared,
    // 3 and 4 the range last applied to the cursor, 5 the copy Cancel puts
    // back) is an 8-byte header (Modified at byte 0, the key's FieldCount as
    // Int32 at byte 4) and a record image. In the set-key state fields read
    // and write FKeyBuffer's record image; the cursor builds the index key
    // from it. The key and range operations are the table's public ones.
public:
    // Post and Cancel also leave the set-key state: Post keeps the key
    // buffer, Cancel restores it as it was when the state began.
    void Post() override;
    void Cancel() override;
    // The first record whose KeyFields (";"-separated) hold KeyValues (one
    // value, or a variant array with one element per field); the visible
    // record moves only when one was found.
    bool Locate(const platform::UnicodeString& KeyFields, const platform::Variant& KeyValues,
                platform::TLocateOptions Options) override;
    // ResultFields of that record, null when none; the visible record stays.
    platform::Variant Lookup(const platform::UnicodeString& KeyFields, const platform::Variant& KeyValues,
                             const platform::UnicodeString& ResultFields) override;

protected:
    // Zeroes the header and record image, then clears every field of the image.
    uint8_t* InitKeyBuffer(uint8_t* Buffer);
    void AllocKeyBuffers();
    void FreeKeyBuffers();
    // Cached updates: the six buffers are set aside (and zeroed), then put
    // back; the applied range (3 and 4) is forgotten so it is sent again.
    void SaveKeyBuffers();
    void RestoreKeyBuffers();
    // The field of key position Index of the current index.
    platform::TField* GetIndexField(int Index);
    void SetIndexField(int Index, platform::TField* Value);

    uint8_t* GetKeyBuffer(int KeyIndex) { return KeyBuffer(KeyIndex); }
    // Enters the set-key state on key buffer KeyIndex (emptied with Clear).
    void SetKeyBuffer(int KeyIndex, bool Clear);
    // Leaves the set-key state, keeping (Commit) or reverting the key.
    void PostKeyBuffer(bool Commit);
    // Key buffer KeyIndex holds Values for the leading index fields.
    void SetKeyFields(int KeyIndex, const std::vector<platform::Variant>& Values);
    void CheckSetKeyMode();
    // The range from the master values to the same values (master-detail).
    void SetLinkRanges(const std::vector<platform::TField*>& MasterFields);

    void SetKey() { SetKeyBuffer(0, true); }
    void EditKey() { SetKeyBuffer(0, false); }
    void SetRangeStart() { SetKeyBuffer(1, true); }
    void SetRangeEnd() { SetKeyBuffer(2, true); }
    void EditRangeStart() { SetKeyBuffer(1, false); }
    void EditRangeEnd() { SetKeyBuffer(2, false); }
    // Exact search for key buffer 0 over its FieldCount leading fields (0:
    // all); false, with the visible record unchanged, when nothing matches.
    bool GotoKey();
    // The first record at or after key buffer 0.
    void GotoNearest();
    bool FindKey(const std::vector<platform::Variant>& Values);
    void FindNearest(const std::vector<platform::Variant>& Values);
    // Sends buffers 1 and 2 to the cursor as the range unless they are the
    // range already applied; an unmodified buffer leaves that end open.
    bool SetCursorRange();
    // Removes the cursor's range; false when there was none.
    bool ResetCursorRange();
    void ApplyRange();
    void CancelRange();
    void SetRange(const std::vector<platform::Variant>& StartValues, const std::vector<platform::Variant>& EndValues);
    // FieldCount of the key being edited; only in the set-key state.
    int KeyFieldCount();
    void SetKeyFieldCount(int Value);
    int IndexFieldCount() const { return FIndexFieldCount; }
    bool Ranged() const;

    bool LocateRecord(const platform::UnicodeString& KeyFields, const platform::Variant& KeyValues,
                      platform::TLocateOptions Options);

    // ==== Filters (filters/) =====================================================
    // The filter text becomes one expression filter of the cursor and
    // OnFilterRecord one callback filter (RecordFilter); both are active while
    // Filtered, or only during a record search (FindFirst ...) otherwise.
public:
    TFilterOptimizeLevel FilterOptimizeLevel();
    double FilterExecutionTime() const { return FFilterExecutionTime; }

protected:
    void SetFiltered(bool Value) override;
    void SetFilterOptions(platform::TFilterOptions Value) override;
    void SetFilterText(const platform::UnicodeString& Value) override;
    void SetOnFilterRecord(platform::TFilterRecordEvent Value) override;
    bool FindRecord(bool Restart, bool GoForward) override;

    void ActivateFilters();
    void DeactivateFilters();
    int32_t CreateExprFilter(const platform::UnicodeString& Text, platform::TFilterOptions Options);
    int32_t CreateFuncFilter();
    // Replaces the filter behind Handle with NewHandle (dropping the old one),
    // activating it while filtering is on.
    void SetFilterHandle(int32_t& Handle, int32_t NewHandle);
    void SetFilterData(const platform::UnicodeString& Text, platform::TFilterOptions Options);
    void SetInternalFiltered(bool Value);
    // The callback filter: OnFilterRecord on the record the cursor tests.
    bool RecordFilter(vorkelen::TVORKELCursorServices* Cursor, int32_t RecordSize, const uint8_t* RecordBuffer,
                      int32_t RecordNum);

    bool FInternalFiltered = false;
    double FFilterExecutionTime = 0;

private:
    // Steps 2 to 12 of InternalOpen.
    void OpenSteps();
    // Sends a field-change event for every expression field of the cursor.
    void NotifyExpressionFields();
    bool HasCalcRegion() const;
};

}  // namespace vorkeltb
