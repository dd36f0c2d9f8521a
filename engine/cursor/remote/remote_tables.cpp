// The remote branches of SetToCursor, locks and semaphores, the whole-table
// operations (delete, rename, the header of a closed table, optimize, copy,
// empty, repair, upgrade), the full-text parameters and the table stream.
// The cursor's own checks run before the request, so a refused operation
// sends nothing; the server runs the operation on its cursor of the same ID.
#include <algorithm>
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/remote_frame.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/support/text/text_utils.h"

namespace vorkelen {

namespace {

// The exact length of a data header image in a reply; RemoteGetDataHeader refuses any other.
constexpr int32_t kHeaderImageSize = 512;
// Servers from these versions take CopyTable's CopyData, and the stream's
// Mode and SendErrors.
constexpr int64_t kVersionCopyData = 43500;
constexpr int64_t kVersionStreamMode = 41700;

}  // namespace

// The requests that send no position items get the server cursor's
// position back, which a read-ahead has moved on: the counts and table
// values are taken, the cursor stays where it is.
void TVORKELCursor::ApplyCursorInfoKeepingPosition(TRemoteCursorInfo Info) {
    // Info is a copy passed by value, so overwriting its position fields does not touch what the
    // caller unpacked.
    Info.SequenceNumber = FSequenceNumber;
    Info.RecordNumber = FCurRecordNumber;
    // The smaller of the two sizes is copied, so a bookmark buffer shorter than the bookmark size,
    // or still empty, is not read past its end.
    Info.Bookmark.assign(FBookmarkBuffer.begin(),
                         FBookmarkBuffer.begin() + std::min<std::size_t>(GetBookmarkSize(), FBookmarkBuffer.size()));
    Info.BOF = FBOF;
    Info.EOF_ = FEOF;
    ApplyCursorInfo(Info);
}

// ---- Position and locks ---------------------------------------------------------------

void TVORKELCursor::RemoteSetToCursor(TVORKELCursor& SourceCursor) {
    // This cursor's position goes first, then the source's ID and position. The source's position
    // is sent along because the server's own cursor may have been moved on by a read-ahead.
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_SETTOCURSOR);
    frame.PackPosition();
    frame.Wire().PackValue<int32_t>(SourceCursor.GetRemoteID());
    SourceCursor.PackRemotePosition(frame.Wire());
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    ApplyCursorInfo(UnpackCursorInfo(items));
}

// No position is packed, so the one in the reply is not this cursor's and the info is applied
// without it.
void TVORKELCursor::RemoteLockTable() {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_LOCKTABLE);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    const TRemoteCursorInfo info = UnpackCursorInfo(items);
    // Set before the info is applied, so the lock the server granted stays on record even if
    // applying the info throws.
    FRemoteTableLocked = true;
    ApplyCursorInfoKeepingPosition(info);
}

void TVORKELCursor::RemoteUnlockTable() {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_UNLOCKTABLE);
    frame.Exchange();
    // Cleared only after the exchange, so a request that throws leaves the table marked as locked.
    FRemoteTableLocked = false;
}

// With NoRemoteCall the server is not asked and only the local lock state is brought up to date.
void TVORKELCursor::RemoteUnlockRecord(int32_t RecordToUnlock, bool NoRemoteCall) {
    if (!NoRemoteCall) {
        TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_UNLOCKRECORD);
        frame.PackPosition();
        frame.Wire().PackValue<int32_t>(RecordToUnlock);
        frame.Exchange();
    }
    // Zero clears the flag whichever record is held; another number clears it only if it is the
    // held one. With record 12 locked, unlocking 15 leaves the flag set.
    if (RecordToUnlock == 0 || RecordToUnlock == FRemoteLockedRecord) FRemoteRecordLocked = false;
}

// Serves several semaphore requests: the caller picks the request by Code, and the server's yes or
// no is the result. No cursor info comes back, so the cursor's state does not change.
bool TVORKELCursor::RemoteSemaphore(uint16_t Code, int32_t Slot) {
    TVORKELRemoteCursorFrame frame(*this, Code);
    frame.Wire().PackValue<int32_t>(Slot);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    return items.Value<bool>();
}

// ---- Closed tables -----------------------------------------------------------------------

void TVORKELCursor::RemoteDeleteTable() {
    // The table must be closed, and so it is named in the request.
    CheckNotOpen();
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_DELETETABLE);
    frame.Wire().PackString(FTableName);
    frame.Exchange();
}

// The old name goes first, then the new one. FTableName itself is not changed here.
void TVORKELCursor::RemoteRenameTable(const std::string& NewTableName) {
    CheckNotOpen();
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_RENAMETABLE);
    frame.Wire().PackString(FTableName);
    frame.Wire().PackString(NewTableName);
    frame.Exchange();
}

void TVORKELCursor::RemoteGetDataHeader(vorkelcn::TVORKELDataHeader& Header, std::string& Password) {
    // FRemoteTable is present once an open has brought the static information, and then no request
    // is needed.
    if (FRemoteTable) {
        // Open: the header the open brought, with the values the last
        // cursor info reported.
        Header = FRemoteTable->DataHeader;
        // The stored header dates from the open, so its changing values are replaced: a table
        // opened with 10 records and since grown to 12 gives a RecordCount of 12.
        Header.LastAutoIncID = FRemoteTable->LastAutoIncID;
        Header.RecordCount = FRemoteTable->RecordCount;
        Password = FRemoteTable->Password;
        return;
    }
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_GETDATAHEADER);
    frame.Wire().PackString(FTableName);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    uint8_t image[kHeaderImageSize] = {};
    // A header of any other length is refused before ReadImage sees it.
    if (items.Unpack(image, kHeaderImageSize) != kHeaderImageSize) TVORKELRemoteItems::RaiseDamaged();
    std::string password;
    items.UnpackString(password);
    // Both outputs are written only after the header and password have been unpacked, so a damaged
    // reply leaves the caller's values as they were.
    Header.ReadImage(image);
    Password = password;
}

// ---- Maintenance ---------------------------------------------------------------------------

int32_t TVORKELCursor::RemoteOptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups,
                                           bool SendProgress) {
    // Closed and exclusive are required together, so exclusive is a setting of the cursor here and
    // does not depend on an open table.
    CheckNotOpen();
    CheckExclusive();
    CheckNotReadOnly();
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_OPTIMIZETABLE);
    TVORKELRemoteWire& wire = frame.Wire();
    wire.PackString(FTableName);
    wire.PackString(OptimizeIndexName);
    wire.PackBoolean(SuppressBackups);
    wire.PackBoolean(SendProgress);
    frame.Exchange();
    // Nothing is read from the reply; the result is always 0.
    return 0;
}

void TVORKELCursor::RemoteCopyTable(const std::string& NewDatabaseName, const std::string& NewTableName,
                                    bool CopyIndexes, bool SendProgress, bool CopyData) {
    // Copying needs an open table, unlike optimizing, repairing and upgrading, which refuse one.
    if (!FIsOpen) RaiseCursorError(vorkelcn::VORKEL_OSEBADF);
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_COPYTABLE);
    TVORKELRemoteWire& wire = frame.Wire();
    wire.PackString(NewDatabaseName);
    wire.PackString(NewTableName);
    wire.PackBoolean(CopyIndexes);
    wire.PackBoolean(SendProgress);
    // Packed last and only for servers that know it; an older server gets the same items without
    // it, and CopyData then has no effect.
    if (frame.Session().RemoteEngineVersion() >= kVersionCopyData) wire.PackBoolean(CopyData);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    ApplyCursorInfoKeepingPosition(UnpackCursorInfo(items));
}

void TVORKELCursor::RemoteEmptyTable() {
    if (!FIsOpen) RaiseCursorError(vorkelcn::VORKEL_OSEBADF);
    CheckExclusive();
    CheckNotReadOnly();
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_EMPTYTABLE);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    // The reply's position is taken over here, although none was sent, because the records the old
    // position referred to are gone.
    ApplyCursorInfo(UnpackCursorInfo(items));
}

bool TVORKELCursor::RemoteRepairTable(bool VerifyOnly, bool FixBlobSignatures, bool SendProgress, bool SendLog,
                                      bool ForceIndexRebuild) {
    CheckNotOpen();
    CheckExclusive();
    // Verifying alone is allowed on a read-only table; a repair is not.
    if (!VerifyOnly) CheckNotReadOnly();
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_REPAIRTABLE);
    TVORKELRemoteWire& wire = frame.Wire();
    wire.PackString(FTableName);
    // The order in this list is the order on the wire.
    for (bool flag : {VerifyOnly, FixBlobSignatures, SendProgress, SendLog, ForceIndexRebuild}) wire.PackBoolean(flag);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    return items.Value<bool>();
}

// Has the same preconditions as RemoteOptimizeTable and reads nothing from the reply.
void TVORKELCursor::RemoteUpgradeTable(bool SendProgress, bool SendLog) {
    CheckNotOpen();
    CheckExclusive();
    CheckNotReadOnly();
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_UPGRADETABLE);
    TVORKELRemoteWire& wire = frame.Wire();
    wire.PackString(FTableName);
    wire.PackBoolean(SendProgress);
    wire.PackBoolean(SendLog);
    frame.Exchange();
}

// ---- Full-text parameters ------------------------------------------------------------------

void TVORKELCursor::RemoteGetTextIndexParams() {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_TEXTINDEXPARAMS);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    // Read whole before anything is kept: -1 is "no stop words"; every word
    // is an item, so a count the reply cannot hold fails on the way.
    const int32_t count = items.Value<int32_t>();
    // Both -1 and 0 skip the loop below and leave the word list empty.
    if (count < -1) TVORKELRemoteItems::RaiseDamaged();
    std::vector<std::string> words;
    for (int32_t i = 0; i < count; ++i) {
        std::string word;
        items.UnpackString(word);
        words.push_back(std::move(word));
    }
    std::string space;
    std::string include;
    items.UnpackString(space);
    items.UnpackString(include);
    // The locale is set before the words are added, so they go in under the cursor's locale.
    FTextStopWords->SetLocaleID(static_cast<uint32_t>(FLocaleID));
    // The new words replace the old list, so calling this again does not pile them up.
    FTextStopWords->Clear();
    for (const std::string& word : words) FTextStopWords->Add(word);
    FTextSpaceChars = vorkellb::TextToCharSet(space);
    FTextIncludeChars = vorkellb::TextToCharSet(include);
}

// ---- Table stream ----------------------------------------------------------------------------

void TVORKELCursor::RemoteLoadFromStream(const uint8_t* SourceBuffer, int32_t SourceBufferSize, uint8_t Mode,
                                         bool SendProgress, bool SendErrors) {
    // A null buffer or a negative size becomes a length of 0, and the request is still sent with
    // no stream bytes.
    const int32_t size = SourceBuffer == nullptr ? 0 : std::max<int32_t>(SourceBufferSize, 0);
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_LOADFROMSTREAM);
    TVORKELRemoteWire& wire = frame.Wire();
    const bool modern = frame.Session().RemoteEngineVersion() >= kVersionStreamMode;
    frame.PackPosition();
    wire.PackValue<int32_t>(size);
    wire.Pack(SourceBuffer, size);
    // Mode sits between the bytes and SendProgress, while SendErrors follows it, hence two
    // separate tests. An older server reads size, bytes, progress; a newer one reads size, bytes,
    // mode, progress, errors.
    if (modern) wire.PackValue<uint8_t>(Mode);
    wire.PackBoolean(SendProgress);
    if (modern) wire.PackBoolean(SendErrors);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    ApplyCursorInfo(UnpackCursorInfo(items));
}

void TVORKELCursor::RemoteSaveToStream(std::vector<uint8_t>& DestBuffer, int32_t& DestBufferSize, uint8_t Mode,
                                       bool SendProgress) {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_SAVETOSTREAM);
    TVORKELRemoteWire& wire = frame.Wire();
    frame.PackPosition();
    // An older server is sent no Mode, so the argument has no effect there.
    if (frame.Session().RemoteEngineVersion() >= kVersionStreamMode) wire.PackValue<uint8_t>(Mode);
    wire.PackBoolean(SendProgress);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    // The announced size must be the bytes that follow.
    const int32_t size = items.Value<int32_t>();
    // Checked before the size is used as a length to unpack.
    if (size < 0) TVORKELRemoteItems::RaiseDamaged();
    std::vector<uint8_t> bytes = items.UnpackBytes(size);
    // An announced size of 1000 with only 600 bytes behind it is refused as damaged.
    if (static_cast<int32_t>(bytes.size()) != size) TVORKELRemoteItems::RaiseDamaged();
    const TRemoteCursorInfo info = UnpackCursorInfo(items);
    ApplyCursorInfo(info);
    // The caller's buffer and size change last and together, so a failure while unpacking or
    // applying the cursor info leaves both as they were.
    DestBuffer = std::move(bytes);
    DestBufferSize = size;
}

}  // namespace vorkelen
