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

#include "engine/expr/eval/expr_evaluator.h"
#include "engine/expr/parse/expr_parser.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/database/table_manager/table_manager.h"
#include "engine/storage/files/cursor_services.h"
#include "engine/storage/manager/locales/locales.h"
#include "engine/storage/remote/remote_wire.h"
#include "engine/cursor/remote/remote_table_info.h"
#include "engine/storage/support/lists/base_object.h"
#include "engine/storage/support/lists/handle_objects.h"
#include "engine/storage/support/text/locale_string_list.h"
#include "engine/storage/support/lists/object_list.h"
#include "engine/storage/support/lists/sparse_bitmap.h"
#include "engine/storage/support/text/text_utils.h"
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

class TVORKELFilter;
class TKeysAtEnd;
class TVORKELRemoteItems;
class TVORKELRemoteCursorFrame;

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
    // Open: the table manager's; closed: the data header's (tables/), which
    // may ask for the password of an encrypted table.
    std::string GetDescription();
    double GetLastUpdated();
    bool GetEncrypted();
    std::string GetPassword();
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

    // ==== Import and export of delimited text (transfer/) ======================
    // Lines end in CR LF, columns are separated by Delimiter; a column list
    // holds one definition (a copy of one of the cursor's logical fields) per
    // column, and a null entry makes the import skip that column. Progress
    // goes to OnProgress. A remote cursor has the server do both on its own
    // files (remote/remote_transfer.cpp).

    // transfer/table_import.cpp
    // Appends a record per line that holds anything; with ReadHeaders the
    // first line names the columns instead. Errors are 11309 naming the line
    // and column; the records appended before stay. Returns the count.
    int32_t ImportTable(const std::string& FileToImport, char Delimiter, uint16_t FieldCount,
                        const vorkelcn::pVORKELFieldDefinition* FieldDefinitions, const std::string& DateFormat,
                        const std::string& TimeFormat, char DecSeparator, bool ReadHeaders, bool SendProgress);
    // transfer/table_export.cpp
    // Writes the records in the cursor's order within range and filters to a
    // new file (with WriteHeaders first a line of the field names); errors
    // are 11310. Returns the count.
    int32_t ExportTable(const std::string& ExportToFile, char Delimiter, uint16_t FieldCount,
                        const vorkelcn::pVORKELFieldDefinition* FieldDefinitions, const std::string& DateFormat,
                        const std::string& TimeFormat, char DecSeparator, bool WriteHeaders, bool SendProgress);

    // ==== BLOB handles and block chains (blobs/) ================================
    // A BLOB field of a record buffer: null flag, Int32 first block number (or,
    // while the value is open, its negated handle), Int32 signature. Open
    // values are TVORKELBlobBuffer objects in the cursor's registry (handles 1
    // to 256). FieldNum is a position in the logical field map, or in the
    // physical one with UsePhysicalFields. A remote cursor keeps each open
    // value whole on the client (remote/remote_blobs.cpp).

    // blobs/blob_handles.cpp
    // Mode 1 reads, 2 reads and writes, 3 is a private copy never written
    // back. SystemBlob marks the buffer engine-allocated. A failed open
    // leaves nothing registered.
    void OpenBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint8_t Mode, bool UsePhysicalFields, bool SystemBlob,
                  int32_t& NewSize, bool NoRemoteCall = false);
    // Drops one use; the last one closes the value (unwritten changes are
    // lost) and gives the field its block number back.
    void FreeBlob(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields, bool SystemBlob);
    // Copies up to ReadBytes bytes from Offset; nothing for a negative offset
    // or count or an offset at or beyond the size.
    void GetBlob(uint16_t FieldNum, const uint8_t* RecordBuffer, int64_t Offset, void* Buffer, int64_t ReadBytes,
                 int32_t& ActualBytes, bool UsePhysicalFields);
    // Mode 2 only (otherwise nothing changes): writes WriteBytes bytes at
    // Offset, growing the value as needed.
    void PutBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int64_t Offset, const void* Buffer, int64_t WriteBytes,
                 bool UsePhysicalFields);
    void TruncateBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t NewBytes, bool UsePhysicalFields);
    void GetBlobSize(uint16_t FieldNum, const uint8_t* RecordBuffer, int32_t& Size, bool UsePhysicalFields);
    // Reads a value whole into an expression token's value (a memo gets a
    // terminating zero) through an open freed on every path: the buffer's
    // field is left as it was.
    void ReadBlobIntoToken(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields, bool Memo,
                           vorkellb::TVORKELExprToken& Token);
    bool ValidBlobHandle(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields);
    // 10030 for a handle that is not registered.
    TVORKELBlobBuffer* FindBlobBuffer(int32_t Handle);
    // The handle a field value stands for; 10030 unless it is negative.
    int32_t BlobHandleFromField(int32_t FieldValue);
    // Closes the record's unchanged or engine-opened values (logical fields).
    void CancelAllBlobs(uint8_t* RecordBuffer);
    // Frees the engine-allocated buffers, or every buffer with ForceFree.
    // Without arguments: every buffer (the close).
    void FreeAllBlobs(bool ForceFree, bool NoRemoteCall);
    // Gives back the memory kept from one BLOB chain read to the next (the
    // last closed value's bytes and the chain's block marks), so that a
    // caller that counts its allocations finds none held over.
    void FreeBlobReadMemory();
    // Opens every BLOB field of the record as a private copy (mode 3).
    void CreateBlobCopies(uint8_t* RecordBuffer, bool UsePhysicalFields);
    // Drops one use of every value the record's fields hold open; at the last
    // use the field gets its block number and signature back.
    void ReleaseBlobHandles(uint8_t* RecordBuffer, bool UsePhysicalFields);

    // blobs/blob_chains.cpp: the steps record writing calls around a post.
    // Buffers of a post are those opened on the record (same record number),
    // dirty ones, and those whose handle the record's field holds.
    void DeleteAllBlobs(uint8_t* RecordBuffer);
    void CopyBlobBlocks(const uint8_t* SourceRecordBuffer, uint8_t* DestRecordBuffer, bool UsePhysicalFields);
    void UpdateBlobBlocks(uint8_t* RecordBuffer, bool ReuseBlockNumbers, bool UsePhysicalFields);
    void UpdateBlobSignatures(uint8_t* RecordBuffer, bool UsePhysicalFields);
    // Writes every dirty buffer (not mode 3) to its chain; 8963 when they
    // belong to two records. True when any was dirty.
    bool WriteDirtyBlobs();
    // Fills the buffer from its chain. Retry comes back true when the chain
    // could not be trusted (changed table, signature of another value): the
    // caller rereads the record and tries once more.
    void ReadBlobChain(TVORKELBlobBuffer& BlobBuffer, bool& Retry);
    // Writes the value (compressed for a compressed field, the buffer keeps
    // its plain bytes) into its chain, reusing the chain's blocks and taking
    // new ones when it is too short; a chain never gives blocks back.
    void WriteBlobChain(TVORKELBlobBuffer& BlobBuffer);
    void EmptyBlobChain(TVORKELBlobBuffer& BlobBuffer);
    int64_t GetBlobSpaceUsed();
    // Takes the bytes of a value being closed as the spare memory of the next
    // chain read, unless they are larger than KeptBlobBytes.
    void KeepBlobBytes(TVORKELBlobBuffer& BlobBuffer);

    // ==== Full-text index and text search (fulltext/) ==========================
    // Words of the index keep at most 61 characters (the key's word slot).

    // fulltext/text_words.cpp
    // The words of a text with the table's parameters (the token filter
    // applies; the text filter does not).
    void BuildFieldWordList(const std::string& FieldName, const char* Text, int32_t TextSize,
                            vorkellb::TVORKELLocaleStringList& WordList, bool Occurrences, bool PartialWords);
    // True when the field (a physical field number) is a key field of the
    // full-text index.
    bool IsTextIndexField(uint16_t FieldNum);

    // fulltext/text_keys.cpp: the keys of index 31 (the active index is
    // switched to it and back). RecordNumber is the record the keys point at.
    void AddWordKeys(uint16_t FieldNum, const std::string& FieldName, const char* Text, int32_t TextSize,
                     int32_t RecordID, int32_t RecordNumber);
    void AddTextIndexKeys(const uint8_t* RecordBuffer, int32_t RecordNumber);
    // True when a key was deleted or inserted.
    bool UpdateTextIndexKeys(const uint8_t* NewRecordBuffer, const uint8_t* OldRecordBuffer, int32_t RecordNumber);
    void DeleteTextIndexKeys(const uint8_t* RecordBuffer);
    // A stored record (physical layout): its memo values are read from their chains.
    void BuildTextIndexKeys(uint8_t* RecordBuffer, int32_t RecordNumber);
    bool VerifyTextIndexKeys(uint8_t* RecordBuffer, int32_t RecordNumber);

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
    // A physical field's position, or its number while altering the structure.
    uint16_t PhysicalFieldKey(const vorkelcn::TVORKELFieldDefinition& Definition);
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
    // The position is a record (page, slot and sequence number of the active
    // index, or the data-file record number in physical order) or one of the
    // two cracks: FBOF before the first record, FEOF after the last, both for
    // no current record. Every reading operation runs inside a TReadScope
    // (BeginRead, and the table's read lock released on every exit path).

    // navigation/index_selection.cpp
    // Loads the definition of index position Value (255: physical order).
    void SelectIndexPosition(uint8_t Value);
    void SetIndexPos(uint8_t Value);
    // 10022 for a name no index of the table has; the index is then kept.
    void SetIndexName(const std::string& Value);
    uint8_t GetIndexCount() const;
    void SetIndexCount(uint8_t Value);
    bool GetAutoPrimaryIndex() const;
    uint8_t GetKeyFieldCount() const { return FKeyFieldCount; }
    bool GetKeyDescending() const { return FKeyDescending; }
    bool GetKeyCaseInsensitive() const { return FKeyCaseInsensitive; }
    bool GetKeyUnique() const { return FKeyUnique; }
    uint8_t GetCompressionType() const { return FKeyCompressionType; }
    bool GetNoKeyStatistics() const { return FNoKeyStatistics; }
    // The table manager's definition at CurIndexPos (0 primary, 31 full text).
    const vorkelcn::TVORKELIndexDefinition* GetIndexDefinition(uint8_t CurIndexPos) const;

    // navigation/position.cpp: moves within range and filters (no locks).
    void MoveToFirst();
    void MoveToLast();
    // N > 0 forward, N < 0 backward; running off the records sets the crack
    // of that direction and stays on the last record passed.
    void MoveBy(int32_t N);
    void SetEmptyPosition();

    // navigation/current_record.cpp
    // Reads the current record into FCurrentRecord (Direction: read-ahead,
    // 0 none, 1 forward, 2 backward); zeros without a current record.
    void RefreshCurrentRecord(uint8_t Direction);

    // navigation/reading.cpp
    void SetToBegin();
    void SetToEnd();
    bool SetToRecordNumber(int32_t Value);
    // Status codes 0, 8705 (VORKEL_BOF), 8706 (VORKEL_EOF), 8709
    // (VORKEL_NOCURRREC); RecordBuffer (may be null) is cleared for every
    // code but 0. LockIt runs the edit test first (8708 when the caller's
    // copy is stale).
    uint16_t GetCurrentRecord(uint8_t* RecordBuffer, bool LockIt);
    uint16_t CloneCurrentRecord(uint8_t* RecordBuffer);
    uint16_t GetNextRecord(uint8_t* RecordBuffer);
    uint16_t GetPriorRecord(uint8_t* RecordBuffer);
    // The first (last) record within range and filters, with the codes of
    // GetNextRecord (GetPriorRecord): the same record and position as
    // SetToBegin (SetToEnd) followed by that read, without standing on the
    // crack first, which costs a key search and a record read of its own.
    uint16_t GetFirstRecord(uint8_t* RecordBuffer);
    uint16_t GetLastRecord(uint8_t* RecordBuffer);
    // 8710 when this cursor has no record where the source stands.
    void SetToCursor(TVORKELCursor& SourceCursor);
    // Nothing for 0; otherwise raises the code with the table's name.
    void CheckError(uint16_t ErrorCode, const std::string& ErrorMsg = {}) const;
    int32_t GetRecordNumber() const;
    int32_t GetPhysicalRecordNumber() const;
    int32_t GetCursorRecordCount() const;
    int32_t GetTotalRecordCount() const;
    void SetTotalRecordCount(int32_t Value);
    const uint8_t* GetCurrentRecordBuffer() const { return FCurrentRecord ? FCurrentRecord->Buffer() : nullptr; }

    // navigation/bookmarks.cpp
    // 4 in physical order, KeySize otherwise.
    uint16_t GetBookmarkSize() const;
    void GetBookmark(uint8_t* BookmarkBuffer);
    void ClearBookmark(uint8_t* BookmarkBuffer) const;
    // BookmarkBuffer holds BookmarkSize bytes.
    bool SetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet, bool SuppressChangeDetection);
    // A bookmark of BookmarkLength bytes, which may have been taken under
    // another index: only those bytes are read, and one whose length is not
    // BookmarkSize never finds its record (NearSet still positions near it).
    bool SetToBookmark(const uint8_t* BookmarkBuffer, uint16_t BookmarkLength, bool NearSet,
                       bool SuppressChangeDetection);
    int32_t CompareBookmarks(const uint8_t* FirstBuffer, const uint8_t* SecondBuffer);
    void VerifyBookmarkPosition(const uint8_t* BookmarkBuffer, bool WasBOF, bool WasEOF);

    // navigation/record_blocks.cpp: many records per request for a database
    // server. Each slot's outcome is in its record's status byte and
    // record-number field; an engine error of one record never escapes.
    uint16_t ReadFirstRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
    uint16_t ReadNextRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
    uint16_t ReadPriorRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
    uint16_t ReadLastRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
    uint16_t ReadAbsoluteRecordBlock(int32_t ReadOffset, int32_t& NumRecords, uint8_t* RecordsBuffer,
                                     uint8_t* BookmarksBuffer);
    uint16_t ReadBookmarkRecordBlock(int32_t ReadOffset, const uint8_t* BookmarkBuffer, bool ResetPosition,
                                     int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
    void RefreshRecordBlock(int32_t NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);

    // navigation/read_ahead.cpp (GetDataReadAheadCount and
    // GetBlobReadAheadCount are declared with the storage services)
    int32_t GetBlobBlockCount(int32_t Length, int32_t Offset);
    int32_t GetTotalReadAheads() const { return FTotalReadAheads; }
    int32_t GetTotalSizeReadAheads() const { return FTotalSizeReadAheads; }
    // The pages, keys and bytes below a page of the active index (index statistics).
    struct TIndexSpace {
        int32_t InternalPages = 0;
        int32_t ExternalPages = 0;
        int64_t InternalSpace = 0;
        int64_t ExternalSpace = 0;
        int64_t KeyCount = 0;
    };
    void WalkIndexSpace(int32_t PageNumber, TIndexSpace& Space);

    // Begins a reading operation and releases the table's read lock when it
    // ends, however it ends.
    class TReadScope {
    public:
        explicit TReadScope(TVORKELCursor& Cursor, bool Begin = true);
        ~TReadScope();
        TReadScope(const TReadScope&) = delete;
        TReadScope& operator=(const TReadScope&) = delete;

    private:
        TVORKELCursor& FCursor;
    };

    // ==== Change detection (changes/) ============================================

    // changes/change_detection.cpp
    // False for exclusive and marked read-only cursors; otherwise whether any
    // of the table manager's update stamps differs from the cursor's copy.
    bool PerformChangeDetection();
    // The three stamps := the table manager's.
    void SynchLastUpdateStamps();
    // The outermost read scope's end, or the table's close inside it: the
    // table stops counting this cursor among its readers.
    void EndReadScope() noexcept;
    // Takes the read lock under strict change detection; compares the
    // update stamps otherwise.
    void BeginRead();
    void DetectChanges();
    void Refresh();
    void ForceRefresh();
    // ForceRefresh for a caller that reads from an end next: the cursor is
    // left on no record instead of finding its record again.
    void ForceRefreshUnpositioned();
    // changes/refresh.cpp
    // Rebuilds range and filter state; a nested call does nothing.
    void RefreshRangeAndFilters();
    void RefreshRangeAndFilterUpdate(int32_t RecordUpdated, const uint8_t* RecordBuffer,
                                     const uint8_t* OldRecordBuffer);
    void RefreshRangeAndFilterDelete(int32_t RecordDeleted, const uint8_t* RecordBuffer);
    void RepositionCurrentRecord();
    // Leaves the cursor on no record (both cracks), range, filters and
    // counts as they are: the next read from an end positions it.
    void LeaveCurrentRecord();
    // Moves on until the current record passes range and filters: Direction
    // 0 or 1 forward first, 2 backward first.
    void VerifyCurrentRecord(uint8_t Direction);
    bool GetRangeFilterUpdating() const { return FRangeFilterUpdating; }

    // ==== Table maintenance: optimize, copy, empty, verify, repair (maintenance/)
    // Whole-table operations on a closed cursor (EmptyTable and EmptyIndex:
    // open). Progress goes to OnProgress or OnSteppedProgress, log lines to
    // OnLog, whenever they are assigned; on a remote cursor the request goes
    // to the server, and the Send flags ask it to send progress and log lines
    // back.

    // maintenance/table_optimize.cpp
    // Rewrites the table in the order of the named index (empty: the
    // primary) through a temporary table in the work directory, which then
    // takes the table's place; the old files stay as backups unless
    // suppressed. Returns the number of records copied.
    int32_t OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups, bool SendProgress);
    // maintenance/table_copy.cpp
    // Copies structure and, with CopyData, the live records into
    // NewTableName of NewDatabaseName (empty: this database), replacing a
    // table of that name that is not in use.
    void CopyTable(const std::string& NewDatabaseName, const std::string& NewTableName, bool CopyIndexes,
                   bool SendProgress, bool CopyData);
    // maintenance/table_empty.cpp
    // Removes every record; the full-text parameters are kept.
    void EmptyTable();
    // Clears the index file (every tree and the full-text parameter store).
    void EmptyIndex();

    // maintenance/table_repair.cpp
    // Checks the closed table and, unless VerifyOnly, mends it; true when no
    // damage was found. Verifying writes nothing.
    bool RepairTable(bool VerifyOnly, bool FixBlobSignatures, bool SendProgress, bool SendLog,
                     bool ForceIndexRebuild, bool RecoverDeletedRecords);
    // The three headers' checks (the BLOB header is valid without BLOB fields).
    void RepairTableHeaders(bool VerifyOnly, bool& DataValid, bool& IndexValid, bool& BlobValid);
    // Checks (and, unless VerifyOnly, mends) the chain starting at
    // FirstBlock, which becomes 0 when the chain cannot be kept.
    bool VerifyBlobChain(bool VerifyOnly, int32_t& FirstBlock, bool FixBlobSignatures, int32_t RecordID,
                         int32_t RecordNumber, int32_t BlobSignature);

    // ==== Upgrade of older table formats (maintenance/table_upgrade.cpp) =======
    // Converts a closed table of format versions 0 to 5 to the current one;
    // the old files stay under the upgrade extensions, and a repair run ends
    // it. A current or newer table is only logged. Structures that do not fit
    // their files raise 12036 before anything is written.
    void UpgradeTable(bool SendProgress, bool SendLog);
    // A minimum, maximum or default text of an old table read under the
    // current format settings, given back as its engine literal (or a
    // CURRENT_ keyword); types without a locale form keep their text.
    static std::string ConvertOldDefaultValue(const std::string& Text, uint8_t DataType);

private:
    // maintenance/table_repair.cpp: the state of one verify or repair run.
    class TRepairRun;
    // The page tree of the active index from Root has no page twice and no
    // path deeper than the tree allows.
    bool IndexTreeIsSound(int32_t Root);

public:

    // ==== Locks (locks/) ===========================================================
    // Exclusive and marked read-only cursors take no record, table, read or
    // write lock; semaphores are not exempt.

    // locks/record_locks.cpp
    // 0: the current record. Fires the lock trigger (type 0) and brings the
    // cursor up to date when the table changed.
    void LockRecord(int32_t RecordToLock);
    void UnlockRecord(int32_t RecordToUnlock, bool NoRemoteCall = false);
    // The current record is locked by this process.
    bool RecordIsLocked() const;
    // locks/table_locks.cpp
    void LockTable();
    void UnlockTable();
    bool TableIsLocked() const;
    bool ReadLockTable();
    void ReadUnlockTable();
    bool WriteLockTable();
    void WriteUnlockTable();
    bool LockSemaphore(int32_t SemaphoreToLock);
    bool UnlockSemaphore(int32_t SemaphoreToUnlock);

    // ==== Record writing (writing/) =================================================
    // The only ways a record enters, changes in or leaves the table. Each
    // write runs the before trigger, then under the table's write lock (none
    // in a transaction) and the record's lock the checks, the keys, the
    // full-text keys, the BLOB chains, the record and one flush, then the
    // after trigger while both locks are still held. A failure before the
    // first change to the table files leaves the table as it was; every lock
    // the write took is released on every path, the index position is
    // restored and FLastRecord keeps the edit's old record. The engine's
    // error hook decides between re-raising, a silent abort and a retry from
    // the before trigger (a retry only while nothing was written yet).
    // RecordBuffer is a logical record buffer of GetRecordSize bytes.

    // The status byte of a record written by a cursor that holds cached updates.
    static constexpr uint8_t CachedRecordStatus = 3;

    // writing/record_append.cpp
    // The caller's buffer receives the new record's number in its
    // record-number field; the cursor then stands on the new record.
    void AppendRecord(uint8_t* RecordBuffer, bool RefreshFilter, bool SetRecordHash, bool SkipKeyChecks,
                      bool SkipAutoInc, bool CopyRecordNo);
    // The append of a row to a private table, one that no other cursor or
    // process sees (an SQL result as it is made): what AppendRecord with
    // RefreshFilter, SkipKeyChecks, SkipAutoInc and CopyRecordNo false,
    // true, true and false leaves, without the steps only a shared table
    // needs (the table and record locks, their scopes, the triggers' copies
    // of the record), the record built in its cache buffer at once, or in
    // a fill that writes its keys at its end, in that fill's run of records
    // written past the cache (see TKeysAtEnd::StageRecord). A
    // cursor this does not fit (shared, remote, in a transaction, with
    // cached updates, BLOBs, validity checks, a filter, a range or hooks
    // that watch its writes) takes AppendRecord itself.
    void AppendPrivateRecord(uint8_t* RecordBuffer, bool SetRecordHash);
    // writing/record_modify.cpp
    // Rewrites the current record (the edit begun with GetCurrentRecord and
    // LockIt); UnlockIt ends a pessimistic edit lock after the post.
    void ModifyRecord(uint8_t* RecordBuffer, bool UnlockIt, bool RefreshFilter, bool SkipKeyChecks);
    // Ends an edit that is not posted (10242 under pessimistic locking when
    // the current record is not locked here).
    void CancelRecord();
    // writing/record_delete.cpp
    // Deletes the current record; RecordBuffer holds the caller's copy of it,
    // whose hash must still match the stored record (8708 otherwise).
    void DeleteRecord(uint8_t* RecordBuffer, bool RefreshFilter);
    // writing/table_flush.cpp
    // Forced or on a shared cursor: the table manager's flush; otherwise the
    // update stamps rise in memory only. Then the cursor takes its own
    // write's stamps, so that it does not count as a foreign change.
    void FlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                      bool ForceBlobHeader);
    void FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes);
    void FlushOSBuffers();

private:
    // writing/write_steps.cpp: the parts the three writes share.
    class TWriteLockScope;
    class TWriteRecordLock;
    class TWritePositionScope;
    // The record trigger of TriggerType, unless suppressed.
    void FireRecordTrigger(uint8_t TriggerType, int32_t RecordNumber, uint8_t* RecordBuffer,
                           uint8_t* OldRecordBuffer);
    // The error hook after a failed attempt: returns true for a retry (only
    // while Written is false); re-raises or aborts silently otherwise.
    bool AnswerWriteError(uint8_t ErrorType, int32_t RecordNumber, uint8_t* RecordBuffer, bool Written,
                          const std::exception& E);
    void ClearLastRecord();
    // Whether AppendPrivateRecord may leave out the shared table's steps.
    bool AppendsPrivately() const;
    // 9729 when a unique index (position 0 to IndexCount) already holds the
    // key of Record; with OldRecord only the indexes whose key changed. The
    // index switches go through Position, which so knows its held page
    // needs clearing.
    // The slots one search of a key chose, by tree level (1 = the root;
    // the last one the leaf's, 0 when every key there lies above). Trees
    // deeper than PlaceLevels keep none.
    static constexpr int32_t PlaceLevels = 8;
    struct TKeyPlace {
        int32_t Levels = 0;
        std::array<int32_t, PlaceLevels + 1> Slots;
    };
    // The places of the unique indexes of one record write, by index position.
    struct TKeyPlaces {
        static constexpr std::size_t Kept = 4;
        std::size_t Count = 0;
        std::array<uint8_t, Kept> Index;
        std::array<TKeyPlace, Kept> Places;
        TKeyPlace* Add(uint8_t IndexPos) {
            if (Count == Kept) return nullptr;
            Index[Count] = IndexPos;
            Places[Count].Levels = 0;
            return &Places[Count++];
        }
        const TKeyPlace* For(uint8_t IndexPos) const {
            for (std::size_t i = 0; i < Count; ++i) {
                if (Index[i] == IndexPos) return &Places[i];
            }
            return nullptr;
        }
    };
    // With Places, the slots each unique index's search passed are kept
    // there for the insertion of the same key.
    void CheckUniqueKeys(TWritePositionScope& Position, const uint8_t* Record, const uint8_t* OldRecord,
                         TKeyPlaces* Places = nullptr);
    // The same read of a stored record every write uses; the record is held
    // until PutRecord.
    TVORKELRecord* GetStoredRecord(int32_t RecordNumber);

    // writing/blob_text_steps.cpp: the BLOB and full-text steps of a write,
    // in one place.
    // Append: the free slot's BLOB chains go to the new record's fields.
    void ReuseSlotBlobBlocks(const uint8_t* SlotRecord, uint8_t* Record);
    // Writes the changed BLOB values of a post into their chains and puts
    // the block numbers into Record; true when the BLOB header must be written.
    bool WritePostBlobs(uint8_t* Record, bool ReuseBlockNumbers);
    // Delete: empties the record's BLOB values (keeping the chains) and
    // removes its full-text keys; true when the BLOB header must be written.
    bool DeletePostBlobsAndTextKeys(uint8_t* Record);
    void AddPostTextKeys(const uint8_t* Record, int32_t RecordNumber);
    bool UpdatePostTextKeys(const uint8_t* NewRecord, const uint8_t* OldRecord, int32_t RecordNumber);
    // Closes the BLOB values trigger handlers opened on FLastRecord.
    void ReleaseTriggerBlobHandles();

    // The stored image of the record being modified or deleted.
    std::vector<uint8_t> FWriteOldRecord;

public:

    // ==== Record blocks that write (writing/record_write_blocks.cpp) ================
    // A database server's writes of records it received. The parameter record
    // holds one entry per logical field in field order: a BLOB field takes
    // ParamBlobEntrySize bytes (a flag byte, the Int32 length of the value and
    // a pointer to its bytes, which lives in memory only and never reaches a
    // file or the wire); any other field a flag byte (0 = null) and DataSize
    // bytes of value. The outcome of each record goes into its buffer's status
    // byte and record-number field: 0 success; 1 and 8708 the bookmark's
    // record is gone; 1 and the record number unchanged, deleted; 2 and the
    // error code a failure. No engine error of a single record escapes.
    static constexpr uint16_t ParamBlobEntrySize = 1 + 4 + sizeof(void*);
    // Appends the record of the parameter record (RecordBuffer is its
    // workspace); RecordsAdded is 1 after success, 0 after a failure. The
    // BLOB values it opened are released on every path.
    void AddRecordBlock(int32_t& RecordsAdded, const uint8_t* ParamRecordBuffer, uint8_t* RecordBuffer,
                        uint8_t* BookmarkBuffer);
    // Edits the record of BookmarkBuffer, whose hash RecordBuffer carries, with
    // the values of the parameter record; BookmarkBuffer receives the new
    // bookmark.
    void UpdateRecordBlock(int32_t& RecordsUpdated, const uint8_t* ParamRecordBuffer, uint8_t* RecordBuffer,
                           uint8_t* BookmarkBuffer);
    // Deletes the records of NumRecords bookmarks (each with the caller's copy
    // of its record for the change test) and counts them in RecordsDeleted.
    void DeleteRecordBlock(int32_t NumRecords, int32_t& RecordsDeleted, uint8_t* RecordsBuffer,
                           uint8_t* BookmarksBuffer);

private:
    // Puts the parameter record's values into RecordBuffer (BLOB values into
    // new values opened in mode 2).
    void FillFromParamRecord(const uint8_t* ParamRecordBuffer, uint8_t* RecordBuffer);
    // navigation/reading.cpp: CloneCurrentRecord's copy of the current
    // record's BLOB value into a new value of RecordBuffer.
    void CloneBlobValue(uint16_t FieldNum, uint8_t* RecordBuffer);

public:

    // ==== Keys (keys/) and the B-tree (btree/) ======================================
    // Everything here works on the active index position (FIndexPos) and its
    // copy of the index definition. Keys are FKeySize bytes in buffers of
    // MaxKeyBufferSize; nothing allocates per key. The tree operations run
    // under the table locks their callers take (the write lock for changes)
    // and put back every page they get, on every exit path.

    // keys/key_building.cpp
    // The key of the active index for a record buffer.
    void GetKeyValues(const uint8_t* RecordBuffer, uint8_t* KeyBuffer);
    // The full-text key of one word of field FieldNum of the record RecordID.
    static void BuildTextIndexKey(uint16_t FieldNum, const char* Word, int32_t RecordID, uint8_t* KeyBuffer);
    // True when the current record's key equals KeyBuffer over CompareLength.
    bool CompareCurrentRecordToKey(const uint8_t* KeyBuffer, uint16_t CompareLength);
    // The key in the current slot of the cursor's copy of its leaf page; null
    // without one.
    const uint8_t* GetCurrentKey() const;
    // The field values a key of the active index holds, as literal text, one
    // per key field: empty for a null field and for a field whose key bytes
    // are not its value (raw bytes, the record hash). A case-insensitive
    // index gives its upper-cased text.
    std::vector<std::string> GetKeyValueTexts(const uint8_t* Key);

    // keys/key_compare.cpp: CompareKeys (declared with the storage services).

    // keys/key_arithmetic.cpp
    void SetLowestKey(uint8_t* Key);
    void SetHighestKey(uint8_t* Key);
    void SetExtremeKey(uint8_t* Key, bool Highest);
    void FillKeyLow(uint8_t* Key, int32_t FromPos);
    void FillKeyHigh(uint8_t* Key, int32_t FromPos);
    void SetKeyAfter(uint8_t* Key, const uint8_t* Unchanged, int32_t Length, bool IsString);
    void SetKeyBefore(uint8_t* Key, const uint8_t* Unchanged, int32_t Length, bool IsString);
    void IncrementKeyAt(uint8_t* Key, int32_t& Pos, int32_t Length);
    void DecrementKeyAt(uint8_t* Key, int32_t& Pos, int32_t Length);
    uint8_t KeyDataTypeAt(int32_t Pos);
    bool KeyDescendingAt(int32_t Pos);
    bool IsLowestChar(uint8_t Ch) const;
    bool IsHighestChar(uint8_t Ch) const;
    int32_t CollationIndexOfChar(uint8_t Ch) const;
    uint8_t PriorCollationChar(uint8_t Ch) const;
    uint8_t NextCollationChar(uint8_t Ch) const;

    // btree/tree_search.cpp: positioning by key and by ordinal.
    bool FindKey(const uint8_t* Key, bool IsSoftSeek, bool KeepBounds);
    bool FindExactKey(const uint8_t* Key);
    bool PositionOnKey(const uint8_t* Key, bool& Changed);
    void SetToSequenceNumber(int32_t N);
    void SetToPhysicalRecordNumber(int32_t N);
    // Whole-key searches; SearchKey also positions on the key found.
    bool SearchKey(const uint8_t* Key);
    // With Place, the slots the search passed are kept there.
    bool KeyExists(const uint8_t* Key, TKeyPlace* Place = nullptr);
    // The first and last key of the index (of the range, in the filter)
    // become current: the index branch of moving to the first or last
    // record. False, with the position cleared, when there is none.
    bool PositionOnFirstKey();
    bool PositionOnLastKey();
    // The first key of a one-key range of a unique index becomes current on
    // the leaf the range's count stopped at, when that leaf is still as it
    // was then (the table's update stamps and the page's keys and links
    // unchanged): false, with nothing done, otherwise. Used once.
    bool PositionOnKeptLeaf();
    // Clears the position: no page, sequence number 0, BOF and EOF.
    void ClearKeyPosition();

    // btree/tree_steps.cpp: one key forward or back from the current slot.
    bool StepNextKey();
    bool StepPriorKey();
    bool StepNextKeyInRange();
    bool StepPriorKeyInRange();
    bool StepNextKeyInRangeFiltered();
    bool StepPriorKeyInRangeFiltered();
    bool StepNextKeyFiltered();
    bool StepPriorKeyFiltered();
    // Sets the bit of every record from Slot of Page up to the last key not
    // above EndKey, following the leaf chain; Page is the cursor's held copy.
    // With Numbers, the record numbers are appended there, in key order,
    // instead.
    void ScanKeysToBitmap(TVORKELPage*& Page, vorkellb::TVORKELSparseBitmap& Bitmap, bool& Changed, int32_t& Slot,
                          const uint8_t* EndKey, std::vector<int32_t>* Numbers = nullptr);
    int32_t CountConsecutiveRecords(TVORKELPage* Page, int32_t MaxCount, int32_t Slot, bool Forward);

    // btree/tree_insert.cpp and btree/tree_delete.cpp
    // Place: the slots a search of the key passed a moment before; each is
    // taken only where the page shows it is still the key's slot.
    void InsertKey(const uint8_t* Key, int32_t RecordNumber, const TKeyPlace* Place = nullptr);
    // 8965 when the key is not in the index.
    void DeleteKey(const uint8_t* Key);
    void ModifyKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t RecordNumber);
    bool IsIndexUnique(uint8_t IndexPos);
    // 9729 naming the active index ("Primary" when it has no name).
    [[noreturn]] void RaiseKeyViolation();

    // btree/tree_verify.cpp: the repair checks.
    bool VerifyKeyForRecord(const uint8_t* Key, int32_t RecordNumber);
    bool VerifyIndexPage(int32_t PageNumber, const uint8_t* ParentKey, int32_t ExpectedCount);

    // btree/auto_primary.cpp
    // Rebuilds the record-ID primary index and the record count after the
    // index file was recreated.
    void RebuildAutoPrimaryIndex();
    void BuildAutoPrimaryIndexKeys();

    int32_t GetSequenceNumber() const { return FSequenceNumber; }
    int32_t GetCurKeyCounter() const { return FCurKeyCounter; }
    int32_t GetCurRecordNumber() const { return FCurRecordNumber; }

    // ==== Key search, Locate and ranges (search/) ======================================
    // Find, Locate, SetRange, ResetRange and SetCurrentRecord begin with
    // BeginRead and release the table's read lock on every exit path;
    // ExactFind, CompareFind and RefreshCurrentRecord take nothing.

    // search/key_search.cpp
    // Buffer is a record buffer, or a key when KeyProvided. SearchFieldCount
    // (0 = all) leading key fields and PartialLength characters of the next
    // string field must match. True when an equal key was found; the current
    // record is copied into NewRecordBuffer (when given) either way.
    bool Find(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount, bool IsSoftSeek,
              uint16_t PartialLength, uint8_t* NewRecordBuffer);
    bool ExactFind(const uint8_t* Buffer, uint8_t* NewRecordBuffer);
    // Soft seek; true when the key reached is not above the searched one.
    bool CompareFind(const uint8_t* Buffer, int32_t SearchFieldCount);
    void SetCurrentRecord(int32_t RecNumber);

    // search/locate.cpp
    // The first record whose Fields hold RecordBuffer's values: through an
    // index whose leading key fields they are, else through a filter.
    bool Locate(uint16_t NumberOfFields, const int16_t* Fields, const uint8_t* RecordBuffer, bool IsCaseInsensitive,
                uint16_t LastPartialLength, uint8_t* NewRecordBuffer);
    bool IndexAvailableForFields(uint16_t NumberOfFields, const int16_t* Fields, bool IsCaseInsensitive,
                                 bool MatchDescending, uint8_t& AvailableIndexPos);
    bool CompareIndexDefinitions(const vorkelcn::TVORKELIndexDefinition* FirstIndexDefinition,
                                 const vorkelcn::TVORKELIndexDefinition* SecondIndexDefinition,
                                 bool PartialFieldsMatch, bool DescendingFieldsMatch);
    // The condition of the filter route: one equality per field (NULL for a
    // null value), the partial length on a last string field, joined by AND
    // left-deep. The caller owns the tree.
    vorkellb::TVORKELExprToken* BuildLocateCondition(uint16_t NumberOfFields, const int16_t* Fields,
                                                     const uint8_t* RecordBuffer, bool IsCaseInsensitive,
                                                     uint16_t PartialLength);

    // search/ranges.cpp
    // Bounds given as keys (KeysProvided) or record buffers; a null bound is
    // the lowest (begin) or highest (end) key. Both bounds are inclusive.
    void SetRange(bool KeysProvided, const uint8_t* BeginBuffer, int32_t BeginFieldCount, const uint8_t* EndBuffer,
                  int32_t EndFieldCount);
    void ResetRange();
    // SetRange for a caller that reads from an end of the range next
    // (GetFirstRecord, SetToBegin, ...): the cursor is left on no record
    // instead of finding its record again within the new range.
    void SetRangeUnpositioned(bool KeysProvided, const uint8_t* BeginBuffer, int32_t BeginFieldCount,
                              const uint8_t* EndBuffer, int32_t EndFieldCount);
    void SetRangeBeginKey(const uint8_t* Key);
    void SetRangeEndKey(const uint8_t* Key);
    void ClearRange();
    void ComputeRangeSequenceNumbers();
    // RecordCount is the services' GetRecordCount above (the records of the
    // range and filters); the other counts are navigation's.
    void IncTotalRecordCount();
    void DecTotalRecordCount();
    int32_t GetBeginSequenceNumber() const { return FBeginSequenceNumber; }
    int32_t GetEndSequenceNumber() const { return FEndSequenceNumber; }

private:
    // The pages of one insertion or deletion, held from the root down to the
    // leaf (index = tree level) and put back together.
    struct TTreePath;
    // Byte offsets and sizes of the active index's key fields, derived from
    // the definition copy when first needed after an index change.
    struct TKeyLayout {
        uint8_t IndexPos = NoIndexChosen;
        uint16_t KeySize = 0;
        uint8_t FieldCount = 0;
        int32_t LocaleID = -1;
        // Fields end here; the record-ID suffix follows up to KeySize.
        uint16_t FieldsEnd = 0;
        // No string field compared by collation and nothing descending: the
        // whole key compares as bytes.
        bool PlainBytes = true;
        std::array<uint16_t, vorkelcn::MaxKeyFields> Offset{};
        std::array<uint16_t, vorkelcn::MaxKeyFields> Size{};  // key bytes after the flag byte
        std::array<uint8_t, vorkelcn::MaxKeyFields> DataType{};
    };
    // Answered without a call while the kept layout is the active index's:
    // every step of a key search asks.
    const TKeyLayout& KeyLayout() {
        const bool kept = FKeyLayout.IndexPos == FIndexPos && FKeyLayout.KeySize == FKeySize &&
                          FKeyLayout.FieldCount == FKeyFieldCount && FKeyLayout.LocaleID == FLocaleID;
        return kept ? FKeyLayout : BuildKeyLayout();
    }
    const TKeyLayout& BuildKeyLayout();
    // The field holding byte Pos of a key (FieldCount when past the fields).
    int32_t KeyFieldAt(int32_t Pos);
    int CompareTextIndexKeys(const uint8_t* Key1, const uint8_t* Key2) const;
    // A string field compared by the table's collation.
    bool IsCollatedString(uint8_t DataType) const { return FLocaleID != 0 && DataType == vorkelcn::dtString; }
    uint8_t LowestChar() const;
    uint8_t HighestChar() const;
    // FillKeyLow (High false) and FillKeyHigh for the indexes other than the
    // full-text one.
    void FillKeyEnd(uint8_t* Key, int32_t FromPos, bool High);
    // IncrementKeyAt and DecrementKeyAt: one step of the key in key order.
    void StepKeyAt(uint8_t* Key, int32_t& Pos, int32_t Length, bool Upward);

    // The in-page searches of the tree (btree/tree_search.cpp).
    int32_t LastSlotNotAbove(TVORKELPage* Page, const uint8_t* Key, uint16_t Length);
    int32_t FirstSlotNotBelow(TVORKELPage* Page, const uint8_t* Key, uint16_t Length);
    void CheckPageNotEmpty(TVORKELPage* Page);
    static bool IsLeafPage(const TVORKELPage* Page);
    // The child slot a walk follows on an internal page: the last key not
    // above Key (the first slot when every key lies above); 8965 on an
    // empty page.
    int32_t ChildSlotFor(TVORKELPage* Page, const uint8_t* Key, uint16_t Length);
    // One descent of a read-only walk from the root to a leaf, following the
    // slot ChooseSlot picks on each internal page; Sequence (when given)
    // grows by the key statistics of the slots passed. Leaf: the leaf is
    // held in Leaf (put back by the caller); NoRoot: the index is empty;
    // Changed: a page read reported that the table changed, and the walk
    // must start over from the root.
    // ChooseSlot: int32_t (TVORKELPage*); defined in btree/tree_pages.h.
    enum class TDescent : uint8_t { Leaf, NoRoot, Changed };
    template <typename TChooseSlot>
    TDescent DescendToLeaf(TVORKELPage*& Leaf, const TChooseSlot& ChooseSlot, int32_t* Sequence);
    // The descent of an insertion or deletion of Key: the pages of the path
    // held in Path by level, the slots passed in FIndexKeyCounters and the
    // parents' page numbers in FParentPages; the leaf's level.
    int32_t DescendForChange(TTreePath& Path, const uint8_t* Key, const TKeyPlace* Place = nullptr);
    // Slot Hint of Page when it is the one LastSlotNotAbove (Child:
    // ChildSlotFor) would find, told by at most two comparisons instead of
    // the binary search; -1 when not.
    int32_t CheckedSlot(TVORKELPage* Page, const uint8_t* Key, uint16_t Length, int32_t Hint, bool Child);
    // Descends with the exact search; the leaf stays held in Leaf (put back
    // by the caller) with the slot reached. False when the index is empty.
    bool DescendExact(const uint8_t* Key, uint16_t Length, TVORKELPage*& Leaf, int32_t& Slot, bool& Found,
                      TKeyPlace* Place = nullptr);
    // Descends with the seek, the range seek, the lower or upper bound, or
    // by sequence (Kind below); the leaf and slot reached become current.
    enum class TSeekKind : uint8_t { Seek, SoftSeek, RangeSeek, SoftRangeSeek, LowerBound, UpperBound, First, Last, BySequence };
    bool DescendAndPosition(TSeekKind Kind, const uint8_t* Key, int32_t Ordinal, bool& Found, bool& Changed);
    int32_t SeekInPage(TVORKELPage* Page, TSeekKind Kind, const uint8_t* Key, int32_t& Ordinal, bool& Found);
    void TakeCurrentPage(TVORKELPage* Page, int32_t Slot, int32_t SequenceNumber);
    int32_t KeyRecordCount();
    bool CurrentRecordInFilter() const;
    bool CurrentKeyAboveRangeEnd();
    bool CurrentKeyBelowRangeBegin();
    // The step to the neighbouring slot (through the leaf chain); false at
    // either end or on an empty neighbour.
    bool StepKey(bool Forward);
    // After a reported change: the current key is found again.
    void RepositionOnCurrentKey();
    // Steps until the current record is in the filter bitmap, optionally
    // also inside the range; restores the position on failure.
    bool StepUntilInFilter(bool Forward, bool InRange);
    // Soft-seek follow-up of the filtered modes: forward to the nearest
    // record in the filter (in the range), else backward with EOF set.
    bool SettleOnFilteredKey(bool InRange);
    bool FindKeyInFilterKeys(const uint8_t* Key, bool IsSoftSeek);

    // The change operations (btree/tree_insert.cpp, btree/tree_delete.cpp).
    TVORKELPage* GetPageForChange(int32_t PageNum);
    void InsertKeyIntoPage(TTreePath& Path, TVORKELPage* Page, const uint8_t* Key, int32_t Count, int32_t Number);
    void PropagateFirstKey(TTreePath& Path, const uint8_t* Key);
    void SplitPage(TVORKELPage* Old, TVORKELPage* New);
    // Moves one slot (key, number, statistic) to position Pos of Target.
    static void CopySlot(TVORKELPage* Source, int32_t SourceSlot, TVORKELPage* Target, int32_t Pos);
    static void RemoveSlot(TVORKELPage* Page, int32_t Slot);
    void DeleteKeyFromPage(TTreePath& Path, TVORKELPage* Page);
    void RebalanceInternalPage(TTreePath& Path, TVORKELPage* Page);
    // Unlinks Page from its neighbours on the level chain and frees it.
    void UnlinkAndFreePage(TVORKELPage* Page);
    // While the root is an internal page with one key, its child takes its place.
    void CollapseRoot();
    bool VerifyPageTree(int32_t PageNumber, const uint8_t* ParentKey, int32_t ExpectedCount, int32_t Depth);

    // search/: the search of Find and LocateByIndex (steps: prefix or plain
    // seek, refresh and verify, the last record at the end); the key bytes
    // of the first Count key fields; one bound of a range.
    bool SearchForKey(uint8_t* Key, int32_t SearchFieldCount, bool IsSoftSeek, uint16_t PartialLength,
                      uint16_t& CompareLength);
    uint16_t KeyFieldsLength(int32_t Count);
    void CopyCurrentRecord(uint8_t* RecordBuffer) const;
    bool LocateByIndex(uint8_t IndexPos, const uint8_t* RecordBuffer, uint8_t* NewRecordBuffer,
                       uint16_t PartialLength, bool IsSoftSeek, int32_t SearchFieldCount);
    bool LocateByFilter(uint16_t NumberOfFields, const int16_t* Fields, uint8_t* NewRecordBuffer,
                        uint16_t PartialLength, bool IsCaseInsensitive, const uint8_t* RecordBuffer);
    void BuildRangeKey(bool KeysProvided, const uint8_t* Buffer, int32_t FieldCount, bool Low, uint8_t* Key);
    // Both bounds set and the range and filters refreshed; false (and
    // nothing done) in physical navigation, which has no range.
    bool ApplyRangeBounds(bool KeysProvided, const uint8_t* BeginBuffer, int32_t BeginFieldCount,
                          const uint8_t* EndBuffer, int32_t EndFieldCount);
    // 0 for an empty bound: no root, or no key on the bound's side. OnKey,
    // where given, tells whether a lower bound stopped on a key equal to Key
    // (a one-key range of a unique index then needs no search for its end).
    int32_t RangeBoundSequence(const uint8_t* Key, bool Lower, bool* OnKey = nullptr);
    // Where a lower bound's descent found its key on a leaf, with what tells
    // whether that leaf still holds it there: a read of the range's first
    // key right after its count (a prepared point read) starts from it
    // instead of descending again.
    struct TKeptLeaf {
        int32_t Page = 0;
        int32_t Slot = 0;
        int32_t Sequence = 0;
        int32_t Keys = 0;
        int32_t Left = 0;
        int32_t Right = 0;
        int32_t DataStamp = 0;
        int32_t IndexStamp = 0;
        int32_t BlobStamp = 0;
        uint8_t IndexPos = 0;
    };
    void KeepLeaf(TVORKELPage* Page, int32_t Slot, int32_t Sequence);

    TKeyLayout FKeyLayout;
    // Scratch keys of the tree code (keys are never allocated per call).
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> FWorkKey{};
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> FWorkKey2{};
    // The active index's key of the current record as the last read of it
    // built it for its key check; valid only while FCurrentRecordKeyBuilt,
    // which every read of the current record sets afresh and Find takes
    // (a lookup's own compare needs the key built once only).
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> FCurrentRecordKey{};
    bool FCurrentRecordKeyBuilt = false;

    // Tests reach the state other topics fill (ranges, filters).
    friend struct TVORKELCursorTestAccess;
    friend class TVORKELFilter;
    friend class TKeysAtEnd;

    // filters/: steps 3 to 5 of a filter's recomputation (start from the
    // range and the filters before it, then evaluate).
    void StartAndUpdateFilter(TVORKELFilter* Filter);
    // While records are evaluated one by one: the set whose records the
    // data-file read-ahead looks for.
    const vorkellb::TVORKELSparseBitmap* FReadAheadBitmap = nullptr;
    // ---- read-ahead over every slot (navigation/read_ahead.cpp) ----
    // Set while FReadAheadBitmap holds every value 1 ... its BitCount: the
    // read-ahead counts them without walking the set.
    bool FReadAheadBitmapFull = false;
    // ---- end of read-ahead over every slot ----
    // Keeps the active index and the position while the optimiser switches
    // indexes (filters/filter_support.h).
    class TIndexRestore;
    // Up to two inclusive key ranges of the current index answering one
    // comparison; Complement: the answer is every live record outside them.
    struct TFilterRanges {
        int32_t Count = 0;
        bool Complement = false;
        std::array<std::array<uint8_t, vorkelcn::MaxKeyBufferSize>, 2> Begin{};
        std::array<std::array<uint8_t, vorkelcn::MaxKeyBufferSize>, 2> End{};
    };
    // filters/filter_ranges.cpp: the ranges of a comparison of the current
    // index's first key field (Field) with a constant, and of BETWEEN.
    void BuildComparisonRanges(vorkellb::TVORKELExprOperator Operator, int32_t PartialLength,
                               const vorkellb::TVORKELExprToken* Constant, const vorkelcn::TVORKELFieldDefinition& Field,
                               TFilterRanges& Ranges);
    void BuildBetweenRanges(vorkellb::TVORKELExprOperator Operator, const vorkellb::TVORKELExprToken* Upper,
                            const vorkellb::TVORKELExprToken* Lower, const vorkelcn::TVORKELFieldDefinition& Field,
                            TFilterRanges& Ranges);
    // The set (or count) the ranges select.
    void ScanFilterRanges(const TFilterRanges& Ranges, vorkellb::TVORKELSparseBitmap& Bitmap);
    int32_t CountFilterRanges(const TFilterRanges& Ranges);
    // Reads a record slot for the filters, starting over on a reported change.
    TVORKELRecord* ReadFilterRecord(int32_t RecordNumber, bool ReadAhead);

public:

    // ==== Table creation, deletion and renaming (tables/) ============================
    // The cursor names a table of its database; except where said, these run
    // on a closed cursor. Every check raises before a file is touched.

    // tables/table_create.cpp
    // Creates the table from the definitions, which the checks complete in
    // place. IndexDefinitions has 32 entries: 0 primary, 1 to IndexCount
    // secondary, 31 full-text (a null primary or full-text entry stands for
    // an empty definition). With KeepOpen the cursor is open on the new
    // table, else closed again with no table manager held.
    void CreateTable(int32_t LocaleID, uint16_t UserMajorVersion, uint16_t UserMinorVersion, bool Encrypted,
                     const std::string& Password, const std::string& Description, int32_t IndexPageSize,
                     int32_t BlobBlockSize, int32_t LastAutoIncValue, const platform::TStringList* TextIndexStopWords,
                     const vorkellb::TVORKELCharSet& TextIndexSpaceChars,
                     const vorkellb::TVORKELCharSet& TextIndexIncludeChars, bool ReplaceExisting, uint16_t FieldCount,
                     vorkelcn::pVORKELFieldDefinition* FieldDefinitions, uint8_t IndexCount,
                     vorkelcn::pVORKELIndexDefinition* IndexDefinitions, bool KeepOpen);
    // 10253 unless the cursor is exclusive.
    void CheckExclusive();
    // 11013 while the cursor is read-only.
    void CheckNotReadOnly();
    // 10031 while the cursor is open.
    void CheckNotOpen();
    // Commits a running transaction of the database first.
    void CheckTransaction();

    // tables/table_checks.cpp
    // The checks of a new table's definition, in their order (Password and
    // sizes as CreateTable takes them, sizes already rounded).
    void CheckTableDefinition(int32_t LocaleID, bool Encrypted, const std::string& Password, int32_t IndexPageSize,
                              int32_t BlobBlockSize, uint16_t FieldCount,
                              vorkelcn::pVORKELFieldDefinition* FieldDefinitions, uint8_t IndexCount,
                              vorkelcn::pVORKELIndexDefinition* IndexDefinitions);
    // Names, numbers, types, lengths, value texts and compression of each
    // field; derives data sizes and (AssignOffsets) record offsets from 25.
    void CheckFieldDefinitions(uint16_t FieldCount, vorkelcn::pVORKELFieldDefinition* FieldDefinitions,
                               bool AssignOffsets, bool AllowExpressions);
    // Positions 0 to IndexCount, then 31: names, key fields and key sizes.
    void CheckIndexDefinitions(int32_t IndexPageSize, uint16_t FieldCount,
                               vorkelcn::pVORKELFieldDefinition* FieldDefinitions, uint8_t IndexCount,
                               vorkelcn::pVORKELIndexDefinition* IndexDefinitions);
    // 4096, 8192 or 16384: the page size the largest key of the definitions needs.
    static int32_t GetMaxPageSize(uint16_t FieldCount, vorkelcn::pVORKELFieldDefinition* FieldDefinitions,
                                  uint8_t IndexCount, vorkelcn::pVORKELIndexDefinition* IndexDefinitions);

    // tables/table_files.cpp
    void DeleteTable();
    // Only the file-name part of NewTableName counts; all files move or none.
    void RenameTable(const std::string& NewTableName);
    // Open: the table manager's header and the session password matching
    // its digest (no prompt). Closed: the data file's 512 bytes, checked, and
    // the password found by digest, asking the session while it offers more.
    void GetDataHeader(vorkelcn::TVORKELDataHeader& Header, std::string& Password);
    // Open cursors only; a closed cursor leaves Header as it is.
    void GetIndexHeader(vorkelcn::TVORKELIndexHeader& Header);
    void GetBlobHeader(vorkelcn::TVORKELBlobHeader& Header);
    bool IndexExists(const std::string& NewName);
    // The data, index and BLOB files renamed to the backup extensions.
    void InternalBackupTable();
    // This cursor's table files moved to ActualTableName in
    // ActualDatabaseManager's directory (all or none).
    void InternalRestoreTable(TVORKELDatabaseManager* ActualDatabaseManager, const std::string& ActualTableName);
    void InternalBackupIndex(TVORKELDatabaseManager* TempDatabaseManager);
    void InternalRestoreIndex(TVORKELDatabaseManager* TempDatabaseManager, bool RemoveOnly, bool RemoveBackup);

    // tables/field_mapping.cpp
    // The logical fields of a result set or cached-updates cursor: checked,
    // copied, and each expression field given a value slot after the record
    // (9477 when the record would pass its limit).
    void SetFieldMapping(uint16_t FieldCount, vorkelcn::pVORKELFieldDefinition* FieldDefinitions);
    void SetDefaultFieldMapping();

    // ==== Index creation, removal, statistics and dump (indexes/) =====================
    // Adding and removing run on an exclusive, writable cursor; an active
    // transaction of the database is committed first. A build that stops
    // (an OnDataLost answer, or a failure without a handler) leaves the
    // table's files as they were before the call.

    // indexes/index_events.cpp: the cursor's events, each only when assigned.
    void DoProgress(uint16_t PercentDone);
    void DoDataLost(uint8_t Cause, const std::string& ContextInfo, bool& Continue, bool& StopAsking);

    // indexes/index_build.cpp
    // The definition gets its KeySize and KeyFieldCount; SendProgress and
    // SendDataLost matter only to a remote server.
    void AddPrimaryIndex(vorkelcn::TVORKELIndexDefinition& NewIndexDefinition, bool SuppressKeyViolation,
                         bool SendProgress, bool SendDataLost);
    void AddSecondaryIndex(vorkelcn::TVORKELIndexDefinition& NewIndexDefinition, bool SuppressKeyViolation,
                           bool SendProgress, bool SendDataLost);
    // Takes a record out of the table: its keys leave every index position
    // (0 to IndexCount) not in SkipPositions, its BLOB values are emptied,
    // its full-text keys removed (unless SkipTextIndex) and its slot freed.
    void DropUnindexableRecord(int32_t RecordNumber, const std::vector<uint8_t>& SkipPositions, bool SkipTextIndex);

    // indexes/index_delete.cpp
    // The name trimmed, letter case ignored (10022 for none).
    void DeleteIndex(const std::string& DeleteIndexName);
    void DeleteIndexByPos(uint8_t CurIndexPos, bool AddPrimaryIfNeeded, bool AdjustIndexDefinitions);
    void DeleteAllIndexes();
    // Puts every page of the active index's tree on the free-page chain,
    // children before their parent.
    void FreeIndexPages();

    // indexes/index_stats.cpp: under the table's read lock; the active index
    // is restored afterwards.
    void GetIndexSpaceStats(uint8_t IndexPosToCheck, int32_t& InternalCount, int64_t& InternalSpace,
                            int32_t& ExternalCount, int64_t& ExternalSpace, int64_t& KeyCount);
    void GetIndexFreeSpaceStats(uint8_t IndexPosToCheck, int32_t& InternalCount, int64_t& InternalSpace,
                                int32_t& ExternalCount, int64_t& ExternalSpace);
    void CollectIndexFreeSpace(int32_t PageNumber, int32_t& InternalCount, int64_t& InternalSpace,
                               int32_t& ExternalCount, int64_t& ExternalSpace);
    // Text of every page of the index, each page followed by its children;
    // empty for an index without pages.
    std::string DumpIndex(uint8_t IndexPosToDump);
    void DumpIndexPage(int32_t PageNumber, std::string& Text);

private:
    // indexes/index_build.cpp: the common path of both additions.
    void AddIndex(vorkelcn::TVORKELIndexDefinition& NewIndexDefinition, bool Primary, bool SuppressKeyViolation);
    void ComputeNewIndexKeySize(vorkelcn::TVORKELIndexDefinition& Definition, bool Primary);

public:

    // ==== Alter table and re-encryption (alter/) =======================================
    // The table named by this closed cursor gets the new definitions: a full
    // rebuild into a temporary table when the storage changes (fields,
    // sizes, locale, encryption or password), else a rebuild of the changed
    // indexes in place, else only the definitions and the header. The old
    // files stay beside the new ones as backups unless SuppressBackups. A
    // stop (an OnDataLost answer, or a failure that is no data case) leaves
    // the table as it was; only data cases are asked and skipped.

    // alter/alter_table.cpp
    void AlterTable(int32_t LocaleID, uint16_t UserMajorVersion, uint16_t UserMinorVersion, bool Encrypted,
                    const std::string& Password, const std::string& Description, int32_t IndexPageSize,
                    int32_t BlobBlockSize, int32_t LastAutoIncValue, const platform::TStringList* TextIndexStopWords,
                    const vorkellb::TVORKELCharSet& TextIndexSpaceChars,
                    const vorkellb::TVORKELCharSet& TextIndexIncludeChars, bool SuppressBackups, bool SendProgress,
                    bool SendDataLost, uint16_t FieldCount, vorkelcn::pVORKELFieldDefinition* FieldDefinitions,
                    uint8_t IndexCount, vorkelcn::pVORKELIndexDefinition* IndexDefinitions);
    // Whether a field's stored form changes (names and descriptions do not count).
    static bool FieldDefinitionChanged(const vorkelcn::TVORKELFieldDefinition& Existing,
                                       const vorkelcn::TVORKELFieldDefinition& New);
    // Whether an index's keys change; 9985 for a key field no new field has.
    bool IndexDefinitionChanged(const vorkelcn::TVORKELIndexDefinition& Existing,
                                const vorkelcn::TVORKELIndexDefinition& New, uint16_t FieldCount,
                                vorkelcn::pVORKELFieldDefinition* FieldDefinitions);
    // Key field numbers become field positions and the fields are numbered
    // 1 to n (open cursor on the new table).
    void RenumberFields();

private:
    struct TAlterRequest;
    // alter/alter_rebuild.cpp
    void AlterFullRebuild(TAlterRequest& Request);
    // alter/alter_indexes.cpp
    void AlterIndexRebuild(TAlterRequest& Request);
    void AlterDefinitionsOnly(TAlterRequest& Request);

public:

    // ==== Filters and the filter optimiser (filters/) ==================================
    // A cursor holds at most 64 filters (TVORKELFilter, filters/filter.h),
    // addressed by handle and kept in evaluation order in FFilters. Each
    // active filter keeps its set of passing record numbers; the cursor's
    // FFilterBitmap is their intersection with the range. The operations
    // that read the table begin with BeginRead and release the read lock on
    // every exit path.

    // filters/filter_operations.cpp
    // Creates an inactive filter from a text (parsed, checked and rewritten
    // here), from a checked tree (FreeTokens: the filter frees it, also when
    // adding fails), or from a callback; returns its handle. Nothing is left
    // behind when it fails.
    void AddFilter(const std::string* FilterExpr, vorkellb::TVORKELExprToken* NextToken, bool FreeTokens,
                   const TVORKELFilterEvent& FilterHandler, bool UseExisting, bool CalculateCosts,
                   bool CaseInsensitive, bool NoPartialMatch, int32_t& FilterHandle);
    // 10050 for an unknown handle.
    TVORKELFilter* FindFilter(int32_t FilterHandle);
    // Handle 0: every filter.
    void DropFilter(int32_t FilterHandle, bool NoRemoteCall);
    void ActivateFilter(int32_t FilterHandle);
    void DeactivateFilter(int32_t FilterHandle);
    // Re-evaluates the parameter constants of a filter (the outer row of a
    // join) and recomputes its set when any changed.
    void ResetFilter(int32_t FilterHandle, const uint8_t* RecordBuffer,
                     const vorkellb::TVORKELEvaluateFieldEvent& FieldEvaluationHandler, int32_t LocaleID,
                     bool ForceReset);
    // ResetFilter for a caller that reads from an end next: the cursor is
    // left on no record instead of finding its record again.
    void ResetFilterUnpositioned(int32_t FilterHandle, const uint8_t* RecordBuffer,
                                 const vorkellb::TVORKELEvaluateFieldEvent& FieldEvaluationHandler, int32_t LocaleID,
                                 bool ForceReset);
    void DropAllFilters();

private:
    void ResetFilterAndPosition(int32_t FilterHandle, const uint8_t* RecordBuffer,
                                const vorkellb::TVORKELEvaluateFieldEvent& FieldEvaluationHandler, int32_t LocaleID,
                                bool ForceReset, bool Reposition);

public:
    // The levels of all filters combined as by AND; olNone without filters.
    vorkellb::TVORKELOptimizeLevel GetFilterOptimizeLevel();
    bool HasActiveCallbackFilter() const;
    double GetFilterExecutionTime() const { return FFilterExecutionTime; }
    int32_t GetFilterCount() const { return FFilters ? FFilters->GetCount() : 0; }
    TVORKELFilter* GetFilterAt(int32_t Index) const;
    // Recomputation (also the steps of RefreshRangeAndFilters).
    void UpdateFiltersInEffect();
    void UpdateFilterBitmap(TVORKELFilter* Filter);
    void UpdateAllFilterBitmaps();
    void RebuildRangeBitmap();
    void ComputeFilterRecordCount();
    void ResetActiveFilters();
    // The upkeep after a record was read, written or deleted.
    bool VerifyRecordForRangeAndFilters(int32_t RecordNumber, const uint8_t* RecordBuffer);
    void UpdateRecordForRangeAndFilters(int32_t RecordNumber, const uint8_t* RecordBuffer);
    void DeleteRecordForRangeAndFilters(int32_t RecordNumber);

    // filters/filter_evaluation.cpp
    // Record by record: with AND only the bits set in Bitmap are tested,
    // otherwise every record slot; a record that fails (deleted, changed
    // under the evaluation: 8708) has its bit cleared.
    void EvaluateRecordsToBitmap(vorkellb::TVORKELSparseBitmap& Bitmap, vorkellb::TVORKELExprToken* Tree,
                                 const TVORKELFilterEvent& Handler, bool UpperOperatorIsAnd);
    bool EvaluateRecord(const uint8_t* RecordBuffer, int32_t RecordNumber, const TVORKELFilterEvent& Handler,
                        vorkellb::TVORKELExprToken* Tree, vorkellb::TVORKELSparseBitmap* Bitmap);
    void ClearFreeRecordBits(vorkellb::TVORKELSparseBitmap& Bitmap);
    // The evaluator's column loader over a physical record buffer.
    void GetFilterFieldValue(const uint8_t* RecordBuffer, vorkellb::TVORKELExprToken& FieldToken);
    // The verifier's column binder: the physical field of the token's name.
    bool BindFilterField(vorkellb::TVORKELExprToken& FieldToken);
    // A lone comparison with its column on the right is mirrored.
    static void NormalizeFilterComparison(vorkellb::TVORKELExprToken* Tree);

    // filters/filter_optimizer.cpp
    vorkellb::TVORKELOptimizeLevel GetExpressionOptimizeLevel(vorkellb::TVORKELExprToken* NextToken,
                                                              bool CalculateCosts);
    static vorkellb::TVORKELOptimizeLevel EvaluateAndOptimizeLevels(vorkellb::TVORKELOptimizeLevel LeftLevel,
                                                                    vorkellb::TVORKELOptimizeLevel RightLevel);
    static vorkellb::TVORKELOptimizeLevel EvaluateOrOptimizeLevels(vorkellb::TVORKELOptimizeLevel LeftLevel,
                                                                   vorkellb::TVORKELOptimizeLevel RightLevel);
    bool RewriteExpression(vorkellb::TVORKELExprToken* NextToken, bool UseCosts);
    vorkellb::TVORKELExprToken* GetSmallestCost(vorkellb::TVORKELExprToken* UpperToken,
                                                vorkellb::TVORKELExprToken* NextToken, bool UseCosts);
    static vorkellb::TVORKELExprToken* CompareCosts(vorkellb::TVORKELExprToken* LeftToken,
                                                    vorkellb::TVORKELExprToken* RightToken, bool UseCosts);
    // Switches to the index (0 to IndexCount) with the smallest key size
    // whose first field is FieldNum (and, for a string, whose case rule is
    // IsCaseInsensitive unless AnyIndex); false when there is none.
    bool ChangeToIndexForFields(uint16_t FieldNum, bool IsCaseInsensitive, bool AnyIndex);
    int32_t GetOptimizationCount(vorkellb::TVORKELExprOperator Operator, vorkellb::TVORKELExprToken* FieldToken,
                                 vorkellb::TVORKELExprToken* ConstantToken, int32_t PartialLength);
    int32_t GetTextSearchOptimizationCount(uint16_t FieldNum, const std::string& FieldName,
                                           const char* WordBuffer, int32_t WordBufferSize);
    // The estimated bytes read of Count keys of the current index.
    int64_t IndexCost(int32_t Count) const;

    // filters/filter_ranges.cpp
    // The inclusive key range of the current index for the comparison of
    // its first key field with a constant whose key stands in BeginKey.
    void BuildRangeKeys(vorkellb::TVORKELExprOperator Operator, uint8_t DataType, bool KeepNulls, bool IsNull,
                        uint8_t* EndKey, uint8_t* BeginKey, int32_t PartialLength, int32_t FieldKeySize);
    void ScanRangeToBitmap(const uint8_t* BeginKey, const uint8_t* EndKey, vorkellb::TVORKELSparseBitmap& Bitmap);
    // The record numbers of the keys in the range, appended in key order.
    void ScanRangeToNumbers(const uint8_t* BeginKey, const uint8_t* EndKey, std::vector<int32_t>& Numbers);
    void ScanRange(const uint8_t* BeginKey, const uint8_t* EndKey, vorkellb::TVORKELSparseBitmap& Bitmap,
                   std::vector<int32_t>* Numbers);
    int32_t CountKeysInRange(const uint8_t* BeginKey, const uint8_t* EndKey);

    // filters/filter_keys.cpp: the sorted keys of few passing records.
    void BuildFilterKeyList();
    void UpdateFilterKey(int32_t RecordNumber, const uint8_t* NewRecordBuffer, const uint8_t* OldRecordBuffer);
    void DeleteFilterKey(const uint8_t* RecordBuffer);
    int32_t GetFilterKeyCount() {
        FillPendingFilterKeys();
        return FFilterKeys ? static_cast<int32_t>(FFilterKeys->size()) : 0;
    }
    // >>> filter-count: the key list is read when navigation first needs it
    // Reads the passing records' keys when the list is due for the active
    // index; a count alone never reads a record.
    void FillPendingFilterKeys();
    // <<< filter-count
    uint8_t GetFilterKeyIndexPos() const { return FFilterKeyIndexPos; }

    // ==== BLOBs (blobs/), cached updates (maintenance/) ========================
    void FreeAllBlobs();
    void FreeCachedUpdatesCursor();

    // ==== Table stream (stream/) and cached updates (cached/) ==================
    // A table stream carries a cursor's field list and records (layout in
    // stream/table_stream.md). Mode 0: the records in the cursor's order;
    // mode 1: the same with a record header (number, ID, hash, status), used
    // to fill a cache; mode 2: the changed slots of a cache table in physical
    // order, used to apply them. Local sessions only.

    // stream/stream_save.cpp
    // DestBuffer receives the stream (the caller owns it), DestBufferSize
    // its length; 11313 for a stream beyond the Int32 range. Mode 2 switches
    // to physical order without a range and back on every path.
    void SaveToStream(std::vector<uint8_t>& DestBuffer, int32_t& DestBufferSize, uint8_t Mode, bool SendProgress);
    // stream/stream_load.cpp
    // Reads the stream into the open table; format errors raise 11312 with
    // the records before them kept, an unknown field name 9985 before any
    // record. Mode 2 reports failed records through CacheError.
    void LoadFromStream(const uint8_t* SourceBuffer, int32_t SourceBufferSize, uint8_t Mode, bool SendProgress,
                        bool SendErrors);

    // cached/cached_updates.cpp
    // The cache cursor (made on first use in a private session's in-memory
    // database, owned here), set to this cursor's index and filled anew.
    TVORKELCursor* GetCachedUpdatesCursor();
    void PopulateCachedUpdates();
    // On a cache cursor: its changed records written into DestCursor.
    void ApplyCachedUpdatesToCursor(TVORKELCursor& DestCursor, bool SendErrors);
    // Response starts at 0 (raise); OnCacheError may change it.
    void CacheError(int32_t RecordNumber, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer, const std::exception& E,
                    uint8_t OperationType, bool Retrying, uint8_t& Response);
    TVORKELCursor* GetCacheCursor() const { return FCacheCursor; }

private:
    // stream/: the loader of one stream, the scope that switches a cursor to
    // physical order without a range, and the save of a chosen field list.
    class TStreamLoader;
    class TPhysicalOrderScope;
    // SkipHiddenFields: the fields a cache table has.
    void SaveStreamFields(std::vector<uint8_t>& DestBuffer, int32_t& DestBufferSize, uint8_t Mode,
                          bool SkipHiddenFields);
    // cached/: the cache table emptied (its full-text parameters kept).
    void EmptyCacheTable();
    void CreateCachedUpdatesCursor();

public:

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

    // navigation/, changes/, locks/
    bool IsLockExempt() const { return FExclusive || FMarkedReadOnly; }
    bool UsesFilterKeyList();
    // One step of the active order within range and filters.
    bool StepIndexKey(bool Forward);
    // Re-reads the current leaf page; finds the current key again when the
    // page no longer holds it there.
    void RecheckCurrentPage();
    // Refreshes and verifies the current record.
    void SettleCurrentRecord(uint8_t Direction);
    // The stamps are taken only when the refresh succeeded, so that a failed
    // one is tried again at the next read.
    void Resynchronize();
    // The record-lock trigger of type TriggerType, unless suppressed.
    void FireRecordLockTrigger(uint8_t TriggerType, int32_t RecordNumber);
    // The edit test of GetCurrentRecord with LockIt.
    void StartEditTest(const uint8_t* RecordBuffer);
    bool CurrentRecordPasses();
    // Record blocks: the slot loops.
    uint16_t FillBlockForward(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
    uint16_t FillBlockBackward(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);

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
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> FBeginBuffer{};
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> FEndBuffer{};
    bool FRangeInEffect = false;
    TKeptLeaf FKeptLeaf;
    TVORKELBitmapPtr FRangeBitmap;
    bool FRangeFilterUpdating = false;

    // ---- filters ---------------------------------------------------------------------
    // Trees of filter texts whose filters were dropped, parsed, rewritten
    // and labelled, kept with what they were made under (options, locale,
    // field and index definitions) so that the same text set again is
    // neither parsed nor optimised again (filters/filter_operations.cpp).
    struct TParsedFilter {
        std::string Text;
        std::string Signature;
        vorkellb::TVORKELExprTree Tree;
        vorkellb::TVORKELOptimizeLevel Level = vorkellb::olNone;
        bool Rewritten = false;
    };
    std::vector<TParsedFilter> FParsedFilters;
    std::string ParsedFilterSignature(bool CaseInsensitive, bool NoPartialMatch, bool CalculateCosts);
    static bool CallsRegisteredFunction(const vorkellb::TVORKELExprToken* Token);
    // Takes the tree of a filter about to be dropped for its text.
    void KeepParsedFilter(TVORKELFilter& Filter);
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
    // >>> filter-count
    // The list is due (decided, not yet read); while repositioning after a
    // filter change the cursor walks the index instead of reading it.
    bool FFilterKeysPending = false;
    bool FFilterKeysDeferred = false;
    // <<< filter-count
    double FFilterExecutionTime = 0;
    TVORKELFilterEvent FFilterEventHandler;

    // ---- BLOBs -------------------------------------------------------------------------
    std::unique_ptr<vorkellb::TVORKELHandleObjects> FBlobBuffers;
    // ---- BLOB chain reading: memory kept from one read to the next -----------------------
    // The bytes of the last value closed (up to KeptBlobBytes): the next
    // chain read fills them instead of allocating.
    std::vector<uint8_t> FSpareBlobBytes;
    // A bit per block number met in the chain being read, and those numbers
    // (their bits are cleared when the read ends).
    std::vector<uint64_t> FChainBlocksMet;
    std::vector<int32_t> FChainBlockNumbers;
    // ---- end of BLOB chain reading ----------------------------------------------------------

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
    // Set while a search by key reads the record it found: that read takes
    // the record alone, not the run its index page lists after it.
    bool FLookingUp = false;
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
    // Reading operations in progress (TReadScope); the outermost releases
    // the read lock.
    int32_t FReadDepth = 0;
    // The table whose read scopes count this cursor's outermost scope; set
    // while that scope stands and the cursor keeps the table open.
    TVORKELTableManager* FReadScopeTable = nullptr;

    // ==== Remote forwarding (remote/) ============================================
    // A cursor of a remote session forwards its operations to the server; the
    // branch points of the other topics call these. A remote cursor has no
    // table manager: its definitions and table state come with the open
    // (GetRemoteTableInfo), its position and counts with every cursor-info
    // item of a reply. Reads of GetNextRecord and GetPriorRecord are served
    // from a local copy of the last read-ahead reply while it lasts and the
    // last request was the same read.
public:
    // remote/remote_cursor.cpp
    void RemoteCreateCursor();
    // Failures of the exchange are ignored.
    void RemoteFreeCursor();
    void RemoteOpenCursor();
    // Failures of the exchange are ignored.
    void RemoteCloseCursor();
    void RemoteSetIndexName(const std::string& Value);
    void RemoteSetToBegin();
    void RemoteSetToEnd();
    bool RemoteSetToRecordNumber(int32_t Value);
    bool RemoteSetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet, bool SuppressChangeDetection);
    void RemoteRefresh();
    int64_t RemoteTableSize();
    // remote/remote_records.cpp
    uint16_t RemoteGetCurrentRecord(uint8_t* RecordBuffer, bool LockIt);
    uint16_t RemoteCloneCurrentRecord(uint8_t* RecordBuffer);
    // GetNextRecord and GetPriorRecord through the local reply copy.
    uint16_t RemoteReadRecord(uint16_t Code, uint8_t* RecordBuffer);
    void RemoteAppendRecord(uint8_t* RecordBuffer, bool RefreshFilter);
    void RemoteModifyRecord(uint8_t* RecordBuffer, bool UnlockIt, bool RefreshFilter);
    void RemoteDeleteRecord(uint8_t* RecordBuffer, bool RefreshFilter);
    void RemoteCancelRecord();
    // remote/remote_search.cpp
    bool RemoteFind(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount, bool IsSoftSeek,
                    uint16_t PartialLength, uint8_t* NewRecordBuffer);
    bool RemoteLocate(uint16_t NumberOfFields, const int16_t* Fields, const uint8_t* RecordBuffer,
                      bool IsCaseInsensitive, uint16_t LastPartialLength, uint8_t* NewRecordBuffer);
    void RemoteSetRange(bool KeysProvided, const uint8_t* BeginBuffer, int32_t BeginFieldCount,
                        const uint8_t* EndBuffer, int32_t EndFieldCount);
    void RemoteResetRange();
    void RemoteFlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                            bool ForceBlobHeader);
    void RemoteFlushOSBuffers();
    // remote/remote_callbacks.cpp: one server callback of a request of this
    // cursor (the reply's remaining items are the callback's).
    void RemoteCallback(uint16_t CallbackType);
    // remote/remote_tables.cpp: the cursor's own checks first, then the
    // request; the reply's cursor info, where there is one, is applied.
    void RemoteSetToCursor(TVORKELCursor& SourceCursor);
    void RemoteLockTable();
    void RemoteUnlockTable();
    void RemoteUnlockRecord(int32_t RecordToUnlock, bool NoRemoteCall);
    // REQUEST_LOCKSEMAPHORE or REQUEST_UNLOCKSEMAPHORE.
    bool RemoteSemaphore(uint16_t Code, int32_t Slot);
    void RemoteDeleteTable();
    void RemoteRenameTable(const std::string& NewTableName);
    // Open: the header of the open (no request); closed: the server's.
    void RemoteGetDataHeader(vorkelcn::TVORKELDataHeader& Header, std::string& Password);
    // Always 0: the server does not say how many records it copied.
    int32_t RemoteOptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups, bool SendProgress);
    void RemoteCopyTable(const std::string& NewDatabaseName, const std::string& NewTableName, bool CopyIndexes,
                         bool SendProgress, bool CopyData);
    void RemoteEmptyTable();
    bool RemoteRepairTable(bool VerifyOnly, bool FixBlobSignatures, bool SendProgress, bool SendLog,
                           bool ForceIndexRebuild);
    void RemoteUpgradeTable(bool SendProgress, bool SendLog);
    void RemoteGetTextIndexParams();
    void RemoteLoadFromStream(const uint8_t* SourceBuffer, int32_t SourceBufferSize, uint8_t Mode, bool SendProgress,
                              bool SendErrors);
    void RemoteSaveToStream(std::vector<uint8_t>& DestBuffer, int32_t& DestBufferSize, uint8_t Mode,
                            bool SendProgress);
    // remote/remote_indexes.cpp: the server changes the table, the cursor
    // mirrors the change in its definitions.
    void RemoteAddIndex(vorkelcn::TVORKELIndexDefinition& NewIndexDefinition, bool Primary, bool SendProgress,
                        bool SendDataLost);
    void RemoteDeleteIndex(const std::string& DeleteIndexName);
    void RemoteDeleteAllIndexes();
    // remote/remote_create.cpp: the checked definitions to the server.
    void RemoteCreateTable(int32_t LocaleID, uint16_t UserMajorVersion, uint16_t UserMinorVersion, bool Encrypted,
                           const std::string& Password, const std::string& Description, int32_t IndexPageSize,
                           int32_t BlobBlockSize, int32_t LastAutoIncValue,
                           const platform::TStringList* TextIndexStopWords,
                           const vorkellb::TVORKELCharSet& TextIndexSpaceChars,
                           const vorkellb::TVORKELCharSet& TextIndexIncludeChars, bool ReplaceExisting,
                           uint16_t FieldCount, vorkelcn::pVORKELFieldDefinition* FieldDefinitions, uint8_t IndexCount,
                           vorkelcn::pVORKELIndexDefinition* IndexDefinitions, bool KeepOpen);
    void RemoteAlterTable(int32_t LocaleID, uint16_t UserMajorVersion, uint16_t UserMinorVersion, bool Encrypted,
                          const std::string& Password, const std::string& Description, int32_t IndexPageSize,
                          int32_t BlobBlockSize, int32_t LastAutoIncValue, const platform::TStringList* TextIndexStopWords,
                          const vorkellb::TVORKELCharSet& TextIndexSpaceChars,
                          const vorkellb::TVORKELCharSet& TextIndexIncludeChars, bool SuppressBackups,
                          bool SendProgress, bool SendDataLost, uint16_t FieldCount,
                          vorkelcn::pVORKELFieldDefinition* FieldDefinitions, uint8_t IndexCount,
                          vorkelcn::pVORKELIndexDefinition* IndexDefinitions);
    // remote/remote_filters.cpp: the server filter ID of a new filter (a
    // tree, or a callback filter when Tree is null) and its level.
    int32_t RemoteAddFilter(vorkellb::TVORKELExprToken* Tree, bool FreeTokens, bool UseExisting, bool CalculateCosts,
                            vorkellb::TVORKELOptimizeLevel& OptimizeLevel);
    // Drop, activate or deactivate the server's filter (0: all of them).
    void RemoteFilterRequest(uint16_t Code, int32_t ServerFilterID);
    // ---- remote record blocks (remote/remote_blocks.cpp) ----
    // One request per block; the reply's counts and sizes are checked against
    // the caller's buffers before anything is written (15002 otherwise).
    // Code: one of the six read requests; ReadOffset, BookmarkBuffer and
    // ResetPosition travel only with the requests that take them.
    uint16_t RemoteReadRecordBlock(uint16_t Code, int32_t ReadOffset, const uint8_t* BookmarkBuffer,
                                   bool ResetPosition, int32_t& NumRecords, uint8_t* RecordsBuffer,
                                   uint8_t* BookmarksBuffer);
    void RemoteRefreshRecordBlock(int32_t NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
    // REQUEST_ADDRECORDBLOCK or REQUEST_UPDATERECORDBLOCK.
    void RemoteWriteRecordBlock(uint16_t Code, int32_t& Count, const uint8_t* ParamRecordBuffer,
                                uint8_t* RecordBuffer, uint8_t* BookmarkBuffer);
    void RemoteDeleteRecordBlock(int32_t NumRecords, int32_t& RecordsDeleted, uint8_t* RecordsBuffer,
                                 uint8_t* BookmarksBuffer);
    // The parameter record as it travels: each BLOB entry as 9 bytes with
    // the value's bytes after it.
    std::vector<uint8_t> PackParamRecord(const uint8_t* ParamRecordBuffer);
    // ---- end of remote record blocks

    // ---- remote result sets of statements (remote/remote_results.cpp) ----
    // A cursor created with NoRemoteCall on the result's database, opened
    // from a statement's reply: the server's cursor ID, table name and open
    // flags; the table's static information; the result's fields (expression
    // trees unpacked and owned by the cursor), installed with SetFieldMapping
    // unless DefaultMapping; the cursor info and index position. A damaged
    // reply raises 15002 and leaves the cursor closed.
    void UnpackResultSetInfo(TVORKELRemoteWire& Wire);
    void UnpackResultSetFields(TVORKELRemoteWire& Wire, bool DefaultMapping);
    void UnpackResultSetCursorInfo(TVORKELRemoteWire& Wire);
    // After an execution: BLOBs freed, filters dropped, filters and range
    // off, the cursor info of the refilled result.
    void RefreshRemoteResultSet(TVORKELRemoteWire& Wire);
    // ---- end of remote result sets ----

    const TVORKELRemoteTableInfo* GetRemoteTableInfo() const { return FRemoteTable.get(); }
    // True while reads can still be served from the local reply copy.
    bool RemoteCopyHolds(uint16_t Code) const;
    uint16_t GetLastRemoteRequestCode() const { return FLastRequestHeader.RequestCode; }
    bool GetRemoteRecordLocked() const { return FRemoteRecordLocked; }

private:
    friend class TVORKELRemoteCursorFrame;
    struct TRemoteCursorInfo {
        int32_t SequenceNumber = 0;
        int32_t RecordNumber = 0;
        int32_t RecordCount = 0;
        int32_t RecordsUsed = 0;
        int32_t LastAutoIncID = 0;
        double LastUpdated = 0;
        int32_t TableRecordCount = 0;
        std::vector<uint8_t> Bookmark;
        bool BOF = false;
        bool EOF_ = false;
    };
    TRemoteCursorInfo UnpackCursorInfo(TVORKELRemoteItems& Items) const;
    void ApplyCursorInfo(const TRemoteCursorInfo& Info);
    void ApplyCursorInfoKeepingPosition(TRemoteCursorInfo Info);
    void UnpackStaticTableInfo(TVORKELRemoteItems& Items);
    void LoadRemoteTableState();
    void PackRemotePosition(TVORKELRemoteWire& Wire) const;
    void KeepLastRemoteRequest(const TVORKELRequestHeader& Header);
    void DiscardRemoteCopy();
    uint16_t RemoteRecordReply(TVORKELRemoteItems& Items, uint8_t* RecordBuffer);
    void PackRemoteRecord(TVORKELRemoteWire& Wire, const uint8_t* RecordBuffer) const;
    std::vector<uint8_t> UnpackRemoteRecord(TVORKELRemoteItems& Items) const;
    // ---- remote BLOB values (remote/remote_blobs.cpp) ----
    // An open value as the server sends it: its handle there and its bytes.
    struct TRemoteBlobValue {
        int32_t Handle = 0;
        std::vector<uint8_t> Bytes;
    };
    // The record as the server knows it (ToServerBlobFields on a copy).
    std::vector<uint8_t> ServerRecord(const uint8_t* RecordBuffer) const;
    // Open and free on the server; ServerRecordBuffer is sent as it is.
    TRemoteBlobValue RemoteOpenBlob(uint16_t FieldNum, const uint8_t* ServerRecordBuffer, uint8_t Mode,
                                    bool UsePhysicalFields, bool SystemBlob);
    void RemoteFreeBlob(uint16_t FieldNum, const uint8_t* ServerRecordBuffer, bool UsePhysicalFields,
                        bool SystemBlob);
    // The bytes of one field's value, read through an open that the server
    // frees again at once: nothing stays open there for the reader.
    std::vector<uint8_t> RemoteReadBlobValue(uint16_t FieldNum, const uint8_t* ServerRecordBuffer,
                                             bool UsePhysicalFields);
    // The server's clone holds a new value of its own, open there, in every
    // BLOB field it filled: each gets a local copy under a local handle, as
    // a local clone's values are (written with the post of the clone). A
    // field holding neither a handle nor null is a damaged reply (15002).
    void CheckClonedBlobFields(const std::vector<uint8_t>& Record) const;
    void OpenClonedBlobCopies(std::vector<uint8_t>& Record);
    void FreeClonedBlobs(const std::vector<uint8_t>& Record);
    void RemoteFreeAllBlobs(bool ForceFree);
    // The changed values that go with an append or modify.
    void PackRemoteDirtyBlobs(TVORKELRemoteWire& Wire) const;
    // After the server posted them: the copies are clean, engine opens end.
    void RemoteBlobsPosted();
    // Puts the server's negated handle into every open BLOB field of a
    // record buffer about to be sent.
    void ToServerBlobFields(uint8_t* RecordBuffer) const;
    // ---- end of remote BLOB values ----
    // Cursor info and the index position of an open (OPENCURSOR and result sets).
    void UnpackOpenCursorInfo(TVORKELRemoteItems& Items);

    std::unique_ptr<TVORKELRemoteTableInfo> FRemoteTable;
    bool FRemoteRecordLocked = false;
    int32_t FRemoteLockedRecord = 0;
    bool FRemoteTableLocked = false;
    // ==== end of remote forwarding
};

}  // namespace vorkelen
