// TVORKELCursor: one open view of one table (a table of a database
// directory, a temporary table or an SQL result table). It carries its own
// position, active index, range, filters, record buffers, bookmark and open
// BLOB values; everything all views of the table share (files, block caches,
// definitions, locks, header values) lives in the table's
// TVORKELTableManager, which the cursor gets from its database manager when
// it opens and hands back when it closes.
//
// The class is one object whose operations are defined by topic in the
// sub-folders of engine/cursor: core (structure, open and close, the
// table-manager access, the full-text parameter store), records (record
// buffers, fields, validity, counters, hash), and, as they are built,
// navigation, change detection, locks, keys and the B-tree, filters, BLOBs,
// full text, table maintenance, cached updates, streams and the remote
// branches. Each section below names its topic.
//
// Ownership: the holder (a dataset, a statement, another cursor) creates the
// cursor with its database manager, which lists it (AddCursor) and frees it
// when the database manager is freed first; the destructor takes it off that
// list. The cursor owns its parser, verifier, stop-word list, filter and
// BLOB registries (and the filters and BLOB buffers in them), filter list,
// sparse bitmaps, filter keys, logical field definitions, the four record
// buffers and current page while open (made by the table manager, returned at
// close), the receive buffer and the two callback objects. It never owns the
// database manager or the table manager. Reset frees the parts; a reset
// cursor is never opened again.
//
// Locks: a cursor is used by one thread at a time and has no lock of its
// own; shared table state is guarded by the table manager's and the lock
// file's locks, which the cursor takes through its lock operations.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/expr_evaluator.h"
#include "engine/expr/expr_parser.h"
#include "engine/expr/expr_verifier.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/files/cursor_services.h"
#include "engine/storage/manager/locales.h"
#include "engine/storage/remote/remote_wire.h"
#include "engine/storage/support/base_object.h"
#include "engine/storage/support/handle_objects.h"
#include "engine/storage/support/locale_string_list.h"
#include "engine/storage/support/object_list.h"
#include "engine/storage/support/sparse_bitmap.h"
#include "engine/storage/support/text_utils.h"
#include "engine/storage/tables/data_file.h"
#include "engine/storage/tables/index_page.h"
#include "engine/storage/values/field_definition.h"

namespace vorkelen {

// Asks what to do about a record that failed while cached updates were
// applied or a stream was loaded: OperationType 0 insert, 1 modify, 2
// delete; Response 0 raise the error, 1 abort silently, 2 retry the record.
using TVORKELCacheErrorEvent =
    std::function<void(int32_t RecordNumber, uint16_t RecordSize, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer,
                       const std::exception& E, uint8_t OperationType, bool Retrying, uint8_t& Response)>;

// Index positions of a cursor.
inline constexpr uint8_t PrimaryIndexPosition = 0;
inline constexpr uint8_t TextIndexPosition = 31;
inline constexpr uint8_t NoIndexChosen = 128;
inline constexpr uint8_t PhysicalOrder = 255;

// Levels of the parent-page stack of a B-tree walk.
inline constexpr int32_t MaxIndexLevels = 64;
// Logical fields a cursor can map.
inline constexpr uint16_t MaxCursorFields = 1024;
// Filters and open BLOB values a cursor can hold.
inline constexpr int32_t MaxCursorFilters = 64;
inline constexpr int32_t MaxCursorBlobs = 256;
// A cursor's table name keeps at most this many characters; FieldOrigin and
// the origin database at most the second.
inline constexpr std::size_t MaxCursorTableNameLength = 60;
inline constexpr std::size_t MaxFieldOriginLength = 100;

class TVORKELCursor : public vorkellb::TVORKELHandleObject, public TVORKELCursorServices {
public:
    using TVORKELRecordPtr = std::unique_ptr<TVORKELRecord>;
    using TVORKELPagePtr = std::unique_ptr<TVORKELPage>;
    using TVORKELBitmapPtr = std::unique_ptr<vorkellb::TVORKELSparseBitmap>;

    // ==== Life (core/cursor_life.cpp) =========================================

    // Lists the cursor with Owner (which owns it from then on) and makes its
    // parts. Remote sessions: unless NoRemoteCall, the server is asked for a
    // cursor of its own.
    TVORKELCursor(TVORKELDatabaseManager* Owner, bool NoRemoteCall);
    // Leaves the database manager's list, then Reset.
    ~TVORKELCursor() override;

    // Closes the cursor and frees its parts. A second Reset does nothing; a
    // reset cursor refuses OpenCursor.
    void Reset() override;

    // ==== Table names and state (core/cursor_life.cpp) ==========================

    const std::string& GetTableName() const { return FTableName; }
    // Closed cursors only (10031): the file-name part without the data
    // extension, at most 60 characters.
    void SetTableName(const std::string& Value);
    const std::string& GetErrorTableName() const { return FErrorTableName; }
    void SetErrorTableName(const std::string& Value);
    // ErrorTableName when not empty, else TableName.
    std::string GetProperTableName() const;
    std::string GetProperDatabaseName() const;
    TVORKELDatabaseManager* GetDatabaseManager() const { return FDatabaseManager; }
    TVORKELTableManager* GetTableManager() const { return FTableManager; }
    TVORKELSessionManager* GetSessionManager() const;

    bool GetIsOpen() const { return FIsOpen; }
    bool GetIsReset() const { return FIsReset; }
    bool GetExclusive() const { return FExclusive; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    bool GetReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool GetMarkedReadOnly() const { return FMarkedReadOnly; }
    bool GetTemporary() const { return FTemporary; }
    void SetTemporary(bool Value) { FTemporary = Value; }
    bool GetSystemOpen() const { return FSystemOpen; }
    void SetSystemOpen(bool Value) { FSystemOpen = Value; }
    bool GetCachedUpdates() const { return FCachedUpdates; }
    void SetCachedUpdates(bool Value) { FCachedUpdates = Value; }
    bool GetResultSet() const { return FResultSet; }
    void SetResultSet(bool Value) { FResultSet = Value; }
    bool GetSourceTable() const { return FSourceTable; }
    void SetSourceTable(bool Value) { FSourceTable = Value; }
    bool GetRepairing() const { return FRepairing; }
    bool GetAlteringStructure() const { return FAlteringStructure; }
    void SetAlteringStructure(bool Value) { FAlteringStructure = Value; }
    bool GetSuppressRecordIDs() const { return FSuppressRecordIDs; }
    void SetSuppressRecordIDs(bool Value) { FSuppressRecordIDs = Value; }
    bool GetSuppressTriggers() const { return FSuppressTriggers; }
    void SetSuppressTriggers(bool Value) { FSuppressTriggers = Value; }
    bool GetSuppressFieldTrimming() const { return FSuppressFieldTrimming; }
    void SetSuppressFieldTrimming(bool Value) { FSuppressFieldTrimming = Value; }
    bool GetNoCursorChangeDetection() const { return FNoCursorChangeDetection; }
    void SetNoCursorChangeDetection(bool Value) { FNoCursorChangeDetection = Value; }
    bool GetServerSynched() const { return FServerSynched; }
    void SetServerSynched(bool Value) { FServerSynched = Value; }
    int32_t GetRemoteID() const { return RemoteID; }
    void SetRemoteID(int32_t Value) { RemoteID = Value; }

    // The session's flags.
    bool GetIsRemote() const;
    bool GetIsEncrypted() const;
    bool GetConnected() const;
    uint16_t GetProgressPercent() const;

    TVORKELRecord* GetCurrentRecord() const { return FCurrentRecord.get(); }
    TVORKELRecord* GetLastRecord() const { return FLastRecord.get(); }
    TVORKELPage* GetCurrentPage() const { return FCurrentPage.get(); }
    vorkellb::TVORKELHandleObjects* GetBlobBuffers() const { return FBlobBuffers.get(); }

    bool GetHasValidityChecks() const { return FHasValidityChecks; }
    bool GetHasDefaultValues() const { return FHasDefaultValues; }
    bool GetHasExpressionFields() const { return FHasExpressionFields; }
    bool GetHasAutoIncFields() const { return FHasAutoIncFields; }
    // Logical.
    uint16_t GetRecordSize() const { return FRecordSize; }
    uint16_t GetFieldCount() const { return FFieldCount; }
    // The table manager's (open cursors only).
    uint16_t GetPhysicalRecordSize() const;
    uint16_t GetPhysicalFieldCount() const;
    uint16_t GetBlobFieldCount() const;

    // Table-manager counters (open cursors only, except LastAutoIncID).
    int32_t GetLastRecordID() const;
    void SetLastRecordID(int32_t Value);
    // Open: the table manager's; closed: the data-file header's.
    int32_t GetLastAutoIncID() override;
    void SetLastAutoIncID(int32_t Value);
    int32_t GetLastBlobSignature() const;
    void SetLastBlobSignature(int32_t Value);
    int32_t GetNextFreeRecordNumber() const;
    void SetNextFreeRecordNumber(int32_t Value);
    int32_t GetNextRecordID();
    int32_t GetNextBlobSignature();

    // Open: the table manager's (LocaleID: the cursor's); closed: the
    // data-file header's.
    int32_t GetBlobBlockSize();
    int32_t GetIndexPageSize();
    int32_t GetLocaleID();
    uint16_t GetUserMajorVersion();
    uint16_t GetUserMinorVersion();
    std::string GetVersionNum();
    int32_t GetBlobBlockBufferSize() { return GetBlobBlockSize() - 18; }
    int32_t GetIndexPageBufferSize() { return GetIndexPageSize() - static_cast<int32_t>(vorkelcn::PageHeaderSize); }

    bool GetIsPhysicalNavigation() const { return FIndexPos == PhysicalOrder; }
    int64_t GetDataFileSize() const;
    int64_t GetIndexFileSize() const;
    int64_t GetBlobFileSize() const;
    // 0 while closed.
    int64_t GetTableSize() const;
    std::string GetDescription() const;
    double GetLastUpdated() const;
    bool GetEncrypted() const;
    std::string GetPassword() const;
    bool GetInTransaction() const;
    int32_t GetPhysicalRecordsUsed() const;
    int32_t GetPhysicalPagesUsed() const;
    int32_t GetPhysicalBlocksUsed() const;
    int64_t GetRemoteEngineVersion() const;
    int32_t GetRemoteEngineBuildNumber() const;

    int32_t GetRecordsToRead() const { return FRecordsToRead; }
    void SetRecordsToRead(int32_t Value) { FRecordsToRead = Value; }
    int32_t GetReadAheadRecords() const { return FReadAheadRecords; }
    void SetReadAheadRecords(int32_t Value) { FReadAheadRecords = Value; }
    vorkellb::TVORKELBaseObject* GetCallbackRecordObject() const { return FCallbackRecordObject.get(); }
    void SetCallbackRecordObject(std::unique_ptr<vorkellb::TVORKELBaseObject> Value) {
        FCallbackRecordObject = std::move(Value);
    }
    vorkellb::TVORKELBaseObject* GetCacheCallbackRecordObject() const { return FCacheCallbackRecordObject.get(); }
    void SetCacheCallbackRecordObject(std::unique_ptr<vorkellb::TVORKELBaseObject> Value) {
        FCacheCallbackRecordObject = std::move(Value);
    }
    uint8_t GetIndexPos() const { return FIndexPos; }
    bool GetIsBOF() const { return FBOF; }
    bool GetIsEOF() const { return FEOF; }
    uint8_t GetCurIndexLevel() const { return FCurIndexLevel; }
    bool GetRangeInEffect() const { return FRangeInEffect; }
    bool GetFiltersInEffect() const { return FFiltersInEffect; }
    const std::string& GetIndexName() const { return FIndexName; }
    uint16_t GetKeySize() const { return FKeySize; }

    TVORKELCacheErrorEvent OnCacheError;

    // ==== Open and close (core/cursor_open.cpp) ==================================

    // Opens the table (steps of the open: field map, records, position). With
    // InitializeOnly the caller has set the table manager already.
    void OpenCursor(bool NoRemoteCall, bool InitializeOnly);
    void CloseCursor(bool FreeIfTemporary);
    // For table creation (InitializeOnly opens): the table manager the next
    // open takes.
    void SetTableManager(TVORKELTableManager* Value) { FTableManager = Value; }

    // ==== The table manager's pages, records and blocks (core/table_access.cpp)

    // False: the table changed and the caller starts its walk over.
    bool GetIndexPage(int32_t PageNum, TVORKELPage*& Page);
    bool GetRawPage(int32_t PageNum, TVORKELPage*& Page);
    void PutPage(TVORKELPage* Page);
    // From the free-page chain (or the end of the file), initialised for the
    // active index (NewRawPage: the full-text position).
    void NewIndexPage(TVORKELPage*& Page);
    void NewRawPage(TVORKELPage*& Page);
    void FreeIndexPage(TVORKELPage* Page);
    // False without a root; 8965 when the root page is not a root.
    bool GetRootPage(TVORKELPage*& Page, bool& Restart);
    // False without a store; 8965 when its first page is not a raw page.
    bool GetTextParamsPage(TVORKELPage*& Page);
    bool FindFilterKey(const uint8_t* Key, int32_t& Index);

    // The parent-page stack of a B-tree walk (levels 1 to 64).
    void ClearParentPages();
    void PushParentPage(int32_t PageNum, int32_t KeyCounter);
    // Never below level 1.
    void PopParentPage();
    int32_t GetParentPage(int32_t Level) const { return FParentPages[static_cast<std::size_t>(Level - 1)]; }
    int32_t GetParentKeyCounter(int32_t Level) const {
        return FIndexKeyCounters[static_cast<std::size_t>(Level - 1)];
    }

    void NewRecord(TVORKELRecord*& Record);
    void FreeRecordSlot(TVORKELRecord* Record);
    bool GetRecord(int32_t RecordNum, bool ReadAhead, bool KeepNumber, TVORKELRecord*& Record, uint8_t Direction);
    void PutRecord(TVORKELRecord* Record);
    void NewBlock(TVORKELBlock*& Block);
    // BlocksToRead: how many blocks the caller's read needs (read-ahead).
    bool GetBlock(int32_t BlockNum, int32_t BlocksToRead, TVORKELBlock*& Block, uint8_t Direction);
    void PutBlock(TVORKELBlock* Block);

    // ==== Full-text parameters (core/text_params.cpp) ===========================

    // Read once per open; the engine defaults without a store.
    void GetTextIndexParams();
    // Copies the parameters (null: no stop words); written at close.
    void SetTextIndexParams(const platform::TStringList* StopWords, const vorkellb::TVORKELCharSet& SpaceChars,
                            const vorkellb::TVORKELCharSet& IncludeChars);
    vorkellb::TVORKELLocaleStringList& GetTextStopWords();
    const vorkellb::TVORKELCharSet& GetTextSpaceChars();
    const vorkellb::TVORKELCharSet& GetTextIncludeChars();

    // ==== Services the storage layer asks for (core/cursor_services.cpp) =====

    int CompareKeys(const uint8_t* Key1, const uint8_t* Key2, uint16_t Length) override;
    int32_t GetBlobReadAheadCount(int32_t BufferCount) override;
    int32_t GetDataReadAheadCount(int32_t BufferCount, int32_t Direction) override;
    int32_t GetRecordCount() override;
    int32_t LocalUnpack(std::vector<uint8_t>& Destination) override;
    bool ReadLockTableCheckChanges() override;
    void SetFilterEventHandlers(const TVORKELFilterEvent& FilterHandler) override;
    bool TextSearch(uint16_t FieldNum, const std::string& FieldName, const char* SearchWordBuffer,
                    int32_t SearchWordBufferSize, const char* ValueWordBuffer, int32_t ValueWordBufferSize) override;
    int32_t TextOccurs(uint16_t FieldNum, const std::string& FieldName, const char* SearchWordBuffer,
                       int32_t SearchWordBufferSize, const char* ValueWordBuffer,
                       int32_t ValueWordBufferSize) override;

    // ==== Record buffers and fields (records/) ===================================

    // records/record_access.cpp
    static uint8_t GetRecordStatus(const uint8_t* RecordBuffer);
    static void PutRecordStatus(uint8_t RecordStatus, uint8_t* RecordBuffer);
    static int32_t GetRecordNo(const uint8_t* RecordBuffer);
    static void PutRecordNo(int32_t Value, uint8_t* RecordBuffer);
    static int32_t GetRecordID(const uint8_t* RecordBuffer);
    static void PutRecordID(int32_t Value, uint8_t* RecordBuffer);
    static vorkellb::TMD5Digest GetRecordHash(const uint8_t* RecordBuffer);
    static void PutRecordHash(const vorkellb::TMD5Digest& Value, uint8_t* RecordBuffer);
    int32_t GetBlobSignature(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields);
    void PutBlobSignature(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t BlobSignature, bool UsePhysicalFields);
    void ResetBlobNull(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields);
    void ClearRecord(uint8_t* RecordBuffer) const;
    void GetField(uint16_t FieldNum, const uint8_t* RecordBuffer, void* FieldBuffer, bool& IsBlank);
    void GetPhysicalField(uint16_t FieldNum, const uint8_t* RecordBuffer, void* FieldBuffer, bool& IsBlank);
    // A null FieldBuffer makes the field null.
    void PutField(uint16_t FieldNum, uint8_t* RecordBuffer, const void* FieldBuffer, bool WriteToExpressions,
                  bool BlobEmpty);
    void PutPhysicalField(uint16_t FieldNum, uint8_t* RecordBuffer, const void* FieldBuffer, bool BlobEmpty);
    // Recomputes the expression fields of a record buffer.
    void CalculateFields(uint8_t* RecordBuffer);
    // The column loader of expression fields: serves a column from the buffer.
    void EvaluateField(const uint8_t* RecordData, vorkellb::TVORKELExprToken& FieldToken);

    // records/record_defaults.cpp
    void InitRecord(uint8_t* RecordBuffer);

    // records/record_validity.cpp
    void CheckRecordValidity(const uint8_t* RecordBuffer);

    // records/record_counters.cpp
    void SetAutoIncFields(uint8_t* RecordBuffer, bool Increment);
    void SetRecordID(uint8_t* RecordBuffer, bool Increment);
    vorkellb::TMD5Digest CalcRecordHash(const uint8_t* RecordBuffer);

    // records/field_definitions.cpp
    vorkelcn::pVORKELFieldDefinition GetFieldDefinition(uint16_t FieldNum);
    vorkelcn::pVORKELFieldDefinition GetPhysicalFieldDefinition(uint16_t FieldNum);
    vorkelcn::pVORKELFieldDefinition GetFieldDefinitionByNumber(uint16_t FieldNum);
    vorkelcn::pVORKELFieldDefinition GetPhysicalFieldDefinitionByNumber(uint16_t FieldNum);
    vorkelcn::pVORKELFieldDefinition GetFieldDefinitionByPos(uint16_t FieldIndex);
    vorkelcn::pVORKELFieldDefinition GetPhysicalFieldDefinitionByPos(uint16_t FieldIndex);
    vorkelcn::pVORKELFieldDefinition GetFieldDefinitionByName(const std::string& NameOfField);
    vorkelcn::pVORKELFieldDefinition GetPhysicalFieldDefinitionByName(const std::string& NameOfField);
    // Null when the named logical field reads no physical field.
    vorkelcn::pVORKELFieldDefinition GetPhysicalFieldDefinitionForFieldName(const std::string& NameOfField);
    bool FieldExists(const std::string& NameOfField);
    uint16_t GetPhysicalFieldNumber(const std::string& NameOfField);
    void UpdateFieldDefinitionByPos(uint16_t FieldIndex, const vorkelcn::TVORKELFieldDefinition* Buffer);
    void UpdatePhysicalFieldDefinitionByPos(uint16_t FieldIndex, const vorkelcn::TVORKELFieldDefinition* Buffer);

    // ==== Navigation (navigation/) ==============================================
    // Provisional until navigation is built (core/provisional.cpp): the
    // index choice loads the index definition only, SetToBegin stands at the
    // beginning crack.

    void SelectIndexPosition(uint8_t Value);
    void SetToBegin();
    // Takes the table's read lock under strict change detection; compares the
    // update stamps otherwise.
    void BeginRead();

    // ==== Change detection (navigation/) ==========================================

    // The three stamps := the table manager's.
    void SynchLastUpdateStamps();
    void RefreshRangeAndFilters();

    // ==== Locks (locks/) ===========================================================
    // Exclusive and marked read-only cursors take no read or write lock.

    bool ReadLockTable();
    void ReadUnlockTable();

    // ==== Keys and the B-tree (keys/) ================================================

    // Rebuilds the record-ID primary index and the record count after the
    // index file was recreated.
    void RebuildAutoPrimaryIndex();

    // ==== Table creation and maintenance (maintenance/) =============================

    // 10031 while the cursor is open.
    void CheckNotOpen();
    // The closed table's data header (and the password that opens it).
    void GetDataHeader(vorkelcn::TVORKELDataHeader& Header, std::string& Password);

    // ==== Filters (filters/), BLOBs (blobs/), cached updates (maintenance/) ========

    void DropAllFilters();
    void FreeAllBlobs();
    void FreeCachedUpdatesCursor();

protected:
    // Raises ErrorCode with the proper table name and database name.
    [[noreturn]] void RaiseCursorError(uint16_t ErrorCode, const std::string& FieldName = {},
                                       const std::string& IndexName = {}) const;
    // 9985 with FieldText (a number or a name) and the table name.
    [[noreturn]] void RaiseFieldNotFound(const std::string& FieldText) const;
    // 11014 for an operation on a reset cursor.
    void CheckNotReset() const;
    // The table manager of an open cursor (11014 when none is held).
    TVORKELTableManager& Table() const;

private:
    // core/cursor_life.cpp: what Reset frees after closing.
    void FreeParts();

    // core/cursor_open.cpp
    void BuildFieldMap();
    void FreeFieldDefinitions();
    void CreateRecordBuffers();
    void ReleaseRecordBuffers();
    void ClearPositionState();

    // core/text_params.cpp
    void WriteTextIndexParams();

    // records/
    void WriteField(const vorkelcn::TVORKELFieldDefinition& Definition, uint8_t* RecordBuffer,
                    const void* FieldBuffer, bool BlobEmpty);
    void ReadField(const vorkelcn::TVORKELFieldDefinition& Definition, const uint8_t* RecordBuffer,
                   void* FieldBuffer, bool& IsBlank) const;
    // The value of a default or limit text in the field's native form; false
    // for a type without a text form (BYTES, VARBYTES, BLOB).
    bool ConvertFieldText(const vorkelcn::TVORKELFieldDefinition& Definition, const std::string& Text,
                          std::vector<uint8_t>& Value, bool Defaults);

    // ---- binding --------------------------------------------------------------
    TVORKELDatabaseManager* FDatabaseManager;
    TVORKELTableManager* FTableManager = nullptr;
    bool FIsReset = false;

    // ---- names (FTableName is the services' own) -----------------------------
    std::string FErrorTableName;

    // ---- change stamps ---------------------------------------------------------
    int32_t FLastDataUpdateStamp = 0;
    int32_t FLastIndexUpdateStamp = 0;
    int32_t FLastBlobUpdateStamp = 0;

    // ---- open flags --------------------------------------------------------------
    bool FIsOpen = false;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FResultSet = false;
    bool FSourceTable = false;
    bool FTemporary = false;
    bool FSystemOpen = false;
    bool FCachedUpdates = false;
    bool FRepairing = false;
    bool FAlteringStructure = false;
    bool FSuppressRecordIDs = false;
    bool FSuppressTriggers = false;
    bool FSuppressFieldTrimming = false;

    // ---- record buffers (made by the table manager, returned at close) ------------
    TVORKELRecordPtr FCurrentRecord;
    TVORKELRecordPtr FLastRecord;
    TVORKELRecordPtr FScratchRecord;
    TVORKELRecordPtr FHashRecord;

    // ---- position ------------------------------------------------------------------
    int32_t FSequenceNumber = 0;
    TVORKELPagePtr FCurrentPage;
    int32_t FCurKeyCounter = 0;
    uint8_t FCurIndexLevel = 0;
    std::array<int32_t, MaxIndexLevels> FParentPages{};
    std::array<int32_t, MaxIndexLevels> FIndexKeyCounters{};
    int32_t FCurRecordNumber = 0;
    bool FEOF = false;
    bool FBOF = false;
    int32_t FBeginSequenceNumber = 0;
    int32_t FEndSequenceNumber = 0;
    int32_t FFilterRecordCount = 0;

    // ---- active index (a copy of its definition) ------------------------------------
    std::string FIndexName;
    uint8_t FIndexPos = NoIndexChosen;
    uint16_t FKeySize = 0;
    uint8_t FKeyFieldCount = 0;
    vorkelcn::TVORKELKeyFields FKeyFields{};
    uint8_t FKeyCompressionType = 0;
    bool FKeyDescending = false;
    bool FKeyUnique = false;
    bool FKeyCaseInsensitive = false;
    std::array<vorkelcn::pVORKELFieldDefinition, vorkelcn::MaxKeyFields> FKeyFieldDefinitions{};
    vorkelcn::TVORKELDescendingKeyFields FKeyDescendingFields{};
    bool FNoKeyStatistics = false;

    // ---- range ---------------------------------------------------------------------
    std::array<uint8_t, vorkelcn::MaxIndexKeySize> FBeginBuffer{};
    std::array<uint8_t, vorkelcn::MaxIndexKeySize> FEndBuffer{};
    bool FRangeInEffect = false;
    TVORKELBitmapPtr FRangeBitmap;
    bool FRangeFilterUpdating = false;

    // ---- filters ---------------------------------------------------------------------
    std::unique_ptr<vorkellb::TVORKELExprParser> FFilterExpressionParser;
    std::unique_ptr<vorkellb::TVORKELExprVerifier> FFilterExpressionVerifier;
    std::unique_ptr<vorkellb::TVORKELHandleObjects> FFilterHandles;
    std::unique_ptr<vorkellb::TVORKELObjectList> FFilters;
    bool FFiltersInEffect = false;
    TVORKELBitmapPtr FFilterBitmap;
    uint8_t FFilterKeyIndexPos = 0;
    // The sorted filter keys (each of the filter index's key size); null while
    // the cursor is reset.
    std::unique_ptr<std::vector<std::vector<uint8_t>>> FFilterKeys;
    int32_t FFilterKeyPos = 0;
    double FFilterExecutionTime = 0;
    TVORKELFilterEvent FFilterEventHandler;

    // ---- BLOBs -------------------------------------------------------------------------
    std::unique_ptr<vorkellb::TVORKELHandleObjects> FBlobBuffers;

    // ---- logical fields ----------------------------------------------------------------
    std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> FFieldDefinitions;
    int32_t FLocaleID = 0;
    pVORKELLocaleCharMap FCharMap = nullptr;
    uint16_t FFieldCount = 0;
    uint16_t FRecordSize = 0;
    bool FHasValidityChecks = false;
    bool FHasDefaultValues = false;
    bool FHasExpressionFields = false;
    bool FHasAutoIncFields = false;
    bool FCalculatingFields = false;

    // ---- bookmark and count of remote sessions ----------------------------------------------
    std::vector<uint8_t> FBookmarkBuffer;
    int32_t FRecordCount = 0;

    // ---- remote ------------------------------------------------------------------------------
    bool FServerSynched = false;
    TVORKELRequestHeader FLastRequestHeader;
    int32_t FLocalUnpackPos = 0;
    TVORKELReplyHeader FLocalReplyHeader;
    std::vector<uint8_t> FLocalReceiveBuffer;
    int32_t FLocalReceiveBufferSize = 0;

    // ---- full-text parameters ------------------------------------------------------------------
    std::unique_ptr<vorkellb::TVORKELLocaleStringList> FTextStopWords;
    vorkellb::TVORKELCharSet FTextSpaceChars;
    vorkellb::TVORKELCharSet FTextIncludeChars;
    bool FTextParamsDirty = false;
    bool FTextParamsRead = false;

    // ---- read-ahead ------------------------------------------------------------------------------
    int32_t FRecordsToRead = 1;
    int32_t FReadAheadRecords = 1;
    int32_t FReadAheadBlocks = 0;
    int32_t FTotalReadAheads = 0;
    int32_t FTotalSizeReadAheads = 0;

    // ---- repair bitmaps ----------------------------------------------------------------------------
    TVORKELBitmapPtr FRecordIDBitmap;
    TVORKELBitmapPtr FBlockOffsetBitmap;

    // ---- callback objects ----------------------------------------------------------------------------
    std::unique_ptr<vorkellb::TVORKELBaseObject> FCallbackRecordObject;
    std::unique_ptr<vorkellb::TVORKELBaseObject> FCacheCallbackRecordObject;

    // ---- cached updates ----------------------------------------------------------------------------------
    TVORKELSessionManager* FCacheSessionManager = nullptr;
    TVORKELDatabaseManager* FCacheDatabaseManager = nullptr;
    // Listed with its database manager like every cursor; freed here.
    TVORKELCursor* FCacheCursor = nullptr;

    // ---- change detection ----------------------------------------------------------------------------------
    bool FNoCursorChangeDetection = false;
};

}  // namespace vorkelen
