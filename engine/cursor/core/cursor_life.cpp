// The cursor's construction, reset and destruction, its table names and the
// table-state properties that read the table manager or, for a closed
// cursor, the data-file header.
#include <limits>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/support/path_utils.h"

namespace vorkelen {

using vorkellb::TVORKELSparseBitmap;

namespace {

// With no count the bitmap is left unsized, as for the filter and range bitmaps; the record ID and
// block offset bitmaps ask for 2147483647 bits, the largest int32_t value.
std::unique_ptr<TVORKELSparseBitmap> NewBitmap(int32_t BitCount = 0) {
    auto bitmap = std::make_unique<TVORKELSparseBitmap>(false, false);
    if (BitCount > 0) bitmap->SetBitCount(BitCount);
    return bitmap;
}

}  // namespace

// ---- Life ------------------------------------------------------------------------

TVORKELCursor::TVORKELCursor(TVORKELDatabaseManager* Owner, bool NoRemoteCall) : FDatabaseManager(Owner) {
    FRecordsToRead = 1;
    FReadAheadRecords = 1;
    // These members are made for a local cursor only. On a remote cursor the pointers stay null,
    // so code that uses them has to be on a local path, as in CloseCursor and FreeParts.
    if (!GetIsRemote()) {
        FTextParamsRead = false;
        FTextParamsDirty = false;
        FFilterBitmap = NewBitmap();
        FRangeBitmap = NewBitmap();
        FFilterKeys = std::make_unique<std::vector<std::vector<uint8_t>>>();
        FRecordIDBitmap = NewBitmap(std::numeric_limits<int32_t>::max());
        FBlockOffsetBitmap = NewBitmap(std::numeric_limits<int32_t>::max());
        FLastDataUpdateStamp = 0;
        FLastIndexUpdateStamp = 0;
        FLastBlobUpdateStamp = 0;
    } else if (!NoRemoteCall) {
        // NoRemoteCall skips this call alone; the members below are made either way.
        RemoteCreateCursor();
    }
    FFilterHandles = std::make_unique<vorkellb::TVORKELHandleObjects>(MaxCursorFilters, false);
    FFilters = std::make_unique<vorkellb::TVORKELObjectList>(false);
    // The parser and the verifier are both given this cursor, so FreeParts drops them while the
    // cursor still exists.
    FFilterExpressionParser = std::make_unique<vorkellb::TVORKELExprParser>(this);
    FFilterExpressionVerifier = std::make_unique<vorkellb::TVORKELExprVerifier>(this);
    FTextStopWords = std::make_unique<vorkellb::TVORKELLocaleStringList>();
    FBlobBuffers = std::make_unique<vorkellb::TVORKELHandleObjects>(MaxCursorBlobs, false);
    FServerSynched = true;
    // Registration comes last, when the members are in place. If an earlier line throws, the
    // destructor does not run, so RemoveCursor would never be called for a cursor registered too
    // soon.
    FDatabaseManager->AddCursor(this);
}

// The database manager must outlive the cursor: it is called here at once, and again through
// GetIsRemote while the parts are freed. Exceptions from Reset are swallowed because a destructor
// that lets one out ends the program.
TVORKELCursor::~TVORKELCursor() {
    FDatabaseManager->RemoveCursor(this);
    try {
        Reset();
    } catch (...) {
        // Freeing goes on; the parts were freed by Reset on its way out.
    }
}

void TVORKELCursor::Reset() {
    // The database manager resets its cursors and their holders free them
    // later: the second run finds nothing to do.
    if (FIsReset) return;
    // Set before the close, so a repeated or nested call returns at once even if the first one
    // threw. It is not cleared afterwards, and OpenCursor refuses such a cursor through
    // CheckNotReset.
    FIsReset = true;
    // A guard object, so that FreeParts runs after CloseCursor whether that returns or throws. The
    // order matters: closing still uses the filter keys that FreeParts releases.
    struct TFreeParts {
        TVORKELCursor& Cursor;
        ~TFreeParts() { Cursor.FreeParts(); }
    } free_parts{*this};
    CloseCursor(true);
}

// Calling this on parts that were never made does no harm, since resetting a null unique_ptr does
// nothing. A remote cursor that is a result set makes no RemoteFreeCursor call.
void TVORKELCursor::FreeParts() {
    if (!GetIsRemote()) {
        FFilterBitmap.reset();
        FRangeBitmap.reset();
        FFilterKeys.reset();
        FRecordIDBitmap.reset();
        FBlockOffsetBitmap.reset();
    } else if (!FResultSet) {
        RemoteFreeCursor();
    }
    FBlobBuffers.reset();
    FTextStopWords.reset();
    FFilterExpressionParser.reset();
    FFilterExpressionVerifier.reset();
    FFilterHandles.reset();
    FFilters.reset();
    FLocalReceiveBuffer.clear();
    // clear() alone keeps the capacity; this asks for the memory itself to be given back.
    FLocalReceiveBuffer.shrink_to_fit();
    FLocalReceiveBufferSize = 0;
}

// Gives the same error code as Table() does without a table manager, so callers see one code for
// both states.
void TVORKELCursor::CheckNotReset() const {
    if (FIsReset) RaiseCursorError(vorkelcn::VORKEL_OSEBADF);
}

// ---- Errors ------------------------------------------------------------------------

void TVORKELCursor::RaiseCursorError(uint16_t ErrorCode, const std::string& FieldName,
                                     const std::string& IndexName) const {
    // Both names come from the GetProper methods, so a message carries FErrorTableName when one is
    // set.
    GetEngineManager().RaiseError(ErrorCode, {.DatabaseName = GetProperDatabaseName(),
                                              .TableName = GetProperTableName(),
                                              .FieldName = FieldName,
                                              .IndexName = IndexName});
}

// Unlike RaiseCursorError, this reports FTableName itself, even when an error name is set.
void TVORKELCursor::RaiseFieldNotFound(const std::string& FieldText) const {
    GetEngineManager().RaiseError(vorkelcn::VORKEL_OUTOFRANGE, {.DatabaseName = GetProperDatabaseName(),
                                                                .TableName = FTableName,
                                                                .FieldName = FieldText});
}

// The table-manager values below go through this check. It relies on RaiseCursorError not
// returning, because the next line dereferences the pointer. The reference must not be kept across
// CloseCursor, which hands the table back and clears the pointer.
TVORKELTableManager& TVORKELCursor::Table() const {
    if (FTableManager == nullptr) RaiseCursorError(vorkelcn::VORKEL_OSEBADF);
    return *FTableManager;
}

// ---- Names ---------------------------------------------------------------------------

void TVORKELCursor::SetTableName(const std::string& Value) {
    // OpenCursor passes the name to OpenTable and builds the field origins from it, so it has to
    // stay fixed while the cursor is open.
    CheckNotOpen();
    // The comparison is with the stored, already reduced name. A value that still has a path or
    // extension passes this test and is reduced again, even if the result equals the current name.
    if (Value == FTableName) return;
    const std::string name =
        vorkellb::ExtractNameWithoutExtension(vorkellb::ConvertForwardSlashes(Value),
                                              GetEngineManager().DataExtension());
    // Cut after the path and extension are gone, so these do not count towards the length limit.
    FTableName = vorkellb::CutTextAtChar(name, MaxCursorTableNameLength);
}

void TVORKELCursor::SetErrorTableName(const std::string& Value) { FErrorTableName = Value; }

// For example, with FTableName "tmp1" and FErrorTableName "orders" messages name "orders"; with an
// empty error name they name "tmp1".
std::string TVORKELCursor::GetProperTableName() const {
    return FErrorTableName.empty() ? FTableName : FErrorTableName;
}

std::string TVORKELCursor::GetProperDatabaseName() const { return FDatabaseManager->ProperDatabaseName(); }

// ---- Session flags ------------------------------------------------------------------

TVORKELSessionManager* TVORKELCursor::GetSessionManager() const { return FDatabaseManager->SessionManager(); }
// Construction, open, close and freeing each branch on this answer, so it must stay the same for
// the cursor's whole life. A change in between would free or close by the wrong path.
bool TVORKELCursor::GetIsRemote() const { return FDatabaseManager->IsRemote(); }
bool TVORKELCursor::GetIsEncrypted() const { return FDatabaseManager->IsEncrypted(); }
bool TVORKELCursor::GetConnected() const { return FDatabaseManager->Connected(); }
uint16_t TVORKELCursor::GetProgressPercent() const { return FDatabaseManager->ProgressPercent(); }
int64_t TVORKELCursor::GetRemoteEngineVersion() const { return FDatabaseManager->RemoteEngineVersion(); }
int32_t TVORKELCursor::GetRemoteEngineBuildNumber() const { return FDatabaseManager->RemoteEngineBuildNumber(); }

// ---- Table-manager values -----------------------------------------------------------

uint16_t TVORKELCursor::GetPhysicalRecordSize() const {
    // The test is for the remote table description, not for GetIsRemote: until FRemoteTable is
    // set, the call falls through to Table() and raises an error if there is no table manager.
    if (FRemoteTable) return FRemoteTable->DataHeader.RecordLength;
    return Table().GetRecordSize();
}
uint16_t TVORKELCursor::GetPhysicalFieldCount() const {
    if (FRemoteTable) return FRemoteTable->DataHeader.FieldCount;
    return Table().GetFieldCount();
}
uint16_t TVORKELCursor::GetBlobFieldCount() const {
    if (FRemoteTable) return FRemoteTable->DataHeader.BlobFieldCount;
    return Table().GetBlobFieldCount();
}
// This and the following one-line accessors have no fallback for a closed cursor: without a table
// manager they raise VORKEL_OSEBADF.
int32_t TVORKELCursor::GetLastRecordID() const { return Table().GetLastRecordID(); }
void TVORKELCursor::SetLastRecordID(int32_t Value) { Table().SetLastRecordID(Value); }
void TVORKELCursor::SetLastAutoIncID(int32_t Value) { Table().SetLastAutoIncID(Value); }
int32_t TVORKELCursor::GetLastBlobSignature() const { return Table().GetLastBlobSignature(); }
void TVORKELCursor::SetLastBlobSignature(int32_t Value) { Table().SetLastBlobSignature(Value); }
int32_t TVORKELCursor::GetNextFreeRecordNumber() const { return Table().GetNextFreeRecordNumber(); }
void TVORKELCursor::SetNextFreeRecordNumber(int32_t Value) { Table().SetNextFreeRecordNumber(Value); }
int32_t TVORKELCursor::GetNextRecordID() { return Table().GetNextRecordID(); }
int32_t TVORKELCursor::GetNextBlobSignature() { return Table().GetNextBlobSignature(); }
int64_t TVORKELCursor::GetDataFileSize() const { return Table().GetDataFileSize(); }
int64_t TVORKELCursor::GetIndexFileSize() const { return Table().GetIndexFileSize(); }
int64_t TVORKELCursor::GetBlobFileSize() const { return Table().GetBlobFileSize(); }
// A remote cursor answers from what the server sent: the transaction is its
// database's, the counts those of the last cursor info.
bool TVORKELCursor::GetInTransaction() const {
    if (FRemoteTable) return FDatabaseManager->InTransaction();
    return Table().GetInTransaction();
}
int32_t TVORKELCursor::GetPhysicalRecordsUsed() const {
    if (FRemoteTable) return FRemoteTable->RecordsUsed;
    return Table().GetPhysicalRecordsUsed();
}
int32_t TVORKELCursor::GetPhysicalPagesUsed() const { return Table().GetPhysicalPagesUsed(); }
int32_t TVORKELCursor::GetPhysicalBlocksUsed() const { return Table().GetPhysicalBlocksUsed(); }

// A closed cursor gives 0 and no error, unlike the three file sizes, which need the table manager.
// With 4096 bytes of data, 8192 of index and no blobs the result is 12288. The cast is there
// because RemoteTableSize is not const.
int64_t TVORKELCursor::GetTableSize() const {
    if (!FIsOpen) return 0;
    if (GetIsRemote()) return const_cast<TVORKELCursor*>(this)->RemoteTableSize();
    return GetDataFileSize() + GetIndexFileSize() + GetBlobFileSize();
}

// Open: the table manager; closed: the data header of the table's file.
int32_t TVORKELCursor::GetLastAutoIncID() {
    // The order of the tests matters: a remote description answers first, an open local table
    // second, and only a closed cursor goes on to GetDataHeader. The password string is there for
    // that call's parameter list and is not read afterwards.
    if (FRemoteTable) return FRemoteTable->LastAutoIncID;
    if (FIsOpen) return Table().GetLastAutoIncID();
    vorkelcn::TVORKELDataHeader header;
    std::string password;
    GetDataHeader(header, password);
    return header.LastAutoIncID;
}

// Same three sources as GetLastAutoIncID; the block size of a closed table is thus available
// without opening the cursor.
int32_t TVORKELCursor::GetBlobBlockSize() {
    if (FRemoteTable) return FRemoteTable->DataHeader.BlobBlockSize;
    if (FIsOpen) return Table().GetBlobBlockSize();
    vorkelcn::TVORKELDataHeader header;
    std::string password;
    GetDataHeader(header, password);
    return header.BlobBlockSize;
}

int32_t TVORKELCursor::GetIndexPageSize() {
    if (FRemoteTable) return FRemoteTable->DataHeader.IndexPageSize;
    if (FIsOpen) return Table().GetIndexPageSize();
    vorkelcn::TVORKELDataHeader header;
    std::string password;
    GetDataHeader(header, password);
    return header.IndexPageSize;
}

int32_t TVORKELCursor::GetLocaleID() {
    // OpenCursor caches the value and CloseCursor sets it to 0, so the field means something only
    // while the cursor is open.
    if (FIsOpen) return FLocaleID;
    vorkelcn::TVORKELDataHeader header;
    std::string password;
    GetDataHeader(header, password);
    return header.LocaleID;
}

// On a closed cursor each call fetches the header anew, since nothing is cached between calls.
uint16_t TVORKELCursor::GetUserMajorVersion() {
    if (FRemoteTable) return FRemoteTable->DataHeader.UserMajorVersion;
    if (FIsOpen) return Table().GetUserMajorVersion();
    vorkelcn::TVORKELDataHeader header;
    std::string password;
    GetDataHeader(header, password);
    return header.UserMajorVersion;
}

uint16_t TVORKELCursor::GetUserMinorVersion() {
    if (FIsOpen) return Table().GetUserMinorVersion();
    vorkelcn::TVORKELDataHeader header;
    std::string password;
    GetDataHeader(header, password);
    return header.UserMinorVersion;
}

std::string TVORKELCursor::GetVersionNum() {
    // Open and closed cursors go through the same conversion, so the text has the same form
    // whichever source supplied the number.
    if (FIsOpen) return TVORKELEngineManager::VersionToStr(Table().GetVersionNum());
    vorkelcn::TVORKELDataHeader header;
    std::string password;
    GetDataHeader(header, password);
    return TVORKELEngineManager::VersionToStr(header.VersionNum);
}

}  // namespace vorkelen
