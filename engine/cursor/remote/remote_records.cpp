// The remote branches of record reading and writing: the current record,
// the read-ahead of GetNextRecord and GetPriorRecord through the local reply
// copy, append, modify, delete, cancel and flush.
#include <algorithm>
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/remote_frame.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

// Works on a copy, so the conversion by ToServerBlobFields does not touch the caller's buffer. A
// null RecordBuffer still sends a full record, built from FRecordSize zero bytes and passed
// through the same conversion.
void TVORKELCursor::PackRemoteRecord(TVORKELRemoteWire& Wire, const uint8_t* RecordBuffer) const {
    std::vector<uint8_t> record(FRecordSize, 0);
    if (RecordBuffer != nullptr) std::memcpy(record.data(), RecordBuffer, FRecordSize);
    ToServerBlobFields(record.data());
    Wire.Pack(record.data(), FRecordSize);
}

std::vector<uint8_t> TVORKELCursor::UnpackRemoteRecord(TVORKELRemoteItems& Items) const {
    std::vector<uint8_t> record(FRecordSize, 0);
    Items.Unpack(record.data(), FRecordSize);
    return record;
}

// Status, cursor info and record, all read before any of it is kept.
uint16_t TVORKELCursor::RemoteRecordReply(TVORKELRemoteItems& Items, uint8_t* RecordBuffer) {
    const uint16_t status = Items.Value<uint16_t>();
    const TRemoteCursorInfo info = UnpackCursorInfo(Items);
    const std::vector<uint8_t> record = UnpackRemoteRecord(Items);
    // A raise in the reads above leaves the cursor and the caller's buffer as they were. From here
    // the record is handed out whatever the status is, so callers must test the status.
    ApplyCursorInfo(info);
    if (RecordBuffer != nullptr) std::memcpy(RecordBuffer, record.data(), FRecordSize);
    return status;
}

uint16_t TVORKELCursor::RemoteGetCurrentRecord(uint8_t* RecordBuffer, bool LockIt) {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_GETCURRECORD);
    frame.PackPosition();
    PackRemoteRecord(frame.Wire(), RecordBuffer);
    frame.Wire().PackBoolean(LockIt);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    const uint16_t status = RemoteRecordReply(items, RecordBuffer);
    // The lock is remembered only when it was asked for, the status is 0 and the protocol is
    // pessimistic. This has to follow RemoteRecordReply, so that the record number is the one held
    // after the reply's cursor info was applied.
    if (LockIt && status == 0 && GetSessionManager()->LockProtocol() == lpPessimistic) {
        FRemoteRecordLocked = true;
        FRemoteLockedRecord = FCurRecordNumber;
    }
    return status;
}

uint16_t TVORKELCursor::RemoteCloneCurrentRecord(uint8_t* RecordBuffer) {
    uint16_t status = 0;
    // Declared outside the block because the record outlives the frame: the end of the block gives
    // back the request lock before the BLOB work below starts its own requests.
    std::vector<uint8_t> record;
    {
        TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_CLONECURRECORD);
        frame.PackPosition();
        frame.Exchange();
        TVORKELRemoteItems items = frame.Items();
        status = items.Value<uint16_t>();
        const TRemoteCursorInfo info = UnpackCursorInfo(items);
        record = UnpackRemoteRecord(items);
        if (status == 0) CheckClonedBlobFields(record);
        ApplyCursorInfo(info);
    }
    // The clone's values travel in requests of their own, after the reply;
    // without a buffer to hold them they are freed on the server.
    if (RecordBuffer == nullptr) {
        if (status == 0) FreeClonedBlobs(record);
        return status;
    }
    if (status == 0) OpenClonedBlobCopies(record);
    // Comes last, so a raise while the copies are opened leaves the caller's buffer untouched;
    // with a nonzero status the record is still copied.
    std::memcpy(RecordBuffer, record.data(), FRecordSize);
    return status;
}

// Sends a request only when RemoteCopyHolds says the local copy cannot serve this Code. Otherwise
// the next status, cursor info and record are taken from the copy at FLocalUnpackPos, which is how
// one exchange can serve several calls.
uint16_t TVORKELCursor::RemoteReadRecord(uint16_t Code, uint8_t* RecordBuffer) {
    if (!RemoteCopyHolds(Code)) {
        TVORKELRemoteCursorFrame frame(*this, Code);
        frame.PackPosition();
        // At least one record is asked for: an FRecordsToRead of 0 sends 1, and 50 sends 50.
        frame.Wire().PackValue<int32_t>(std::max<int32_t>(FRecordsToRead, 1));
        frame.Exchange();
        // The whole reply is kept; the records are read from the copy.
        const TVORKELRemoteWire& wire = frame.Wire();
        const TVORKELReplyHeader& header = wire.ReplyHeader();
        const int32_t total = header.TotalReplySize;
        // The total comes from the reply itself, so it is held to the header size and the receive
        // buffer before it sizes the copy and the memcpy.
        if (total < RemoteHeaderSize || total > wire.ReceiveBufferSize()) TVORKELRemoteItems::RaiseDamaged();
        // The buffer only grows here. After a 9000-byte reply, one of 2000 bytes leaves the size
        // at 9000 with old bytes behind the new ones, so the reader's end below must be
        // TotalReplySize and not the buffer size.
        if (static_cast<int32_t>(FLocalReceiveBuffer.size()) < total) FLocalReceiveBuffer.resize(static_cast<std::size_t>(total));
        std::memcpy(FLocalReceiveBuffer.data(), wire.GetReceiveBuffer(), static_cast<std::size_t>(total));
        FLocalReceiveBufferSize = static_cast<int32_t>(FLocalReceiveBuffer.size());
        FLocalReplyHeader = header;
        FLocalUnpackPos = RemoteHeaderSize;
    }
    TVORKELRemoteItems items(FLocalReceiveBuffer, FLocalReplyHeader.TotalReplySize, FLocalUnpackPos);
    try {
        return RemoteRecordReply(items, RecordBuffer);
    } catch (...) {
        // A damaged copy is not read again.
        DiscardRemoteCopy();
        throw;
    }
}

// As locally, the values the caller opened stay open after the post.
void TVORKELCursor::RemoteAppendRecord(uint8_t* RecordBuffer, bool RefreshFilter) {
    {
        TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_APPENDRECORD);
        frame.PackPosition();
        PackRemoteRecord(frame.Wire(), RecordBuffer);
        frame.Wire().PackBoolean(RefreshFilter);
        PackRemoteDirtyBlobs(frame.Wire());
        frame.Exchange();
        TVORKELRemoteItems items = frame.Items();
        ApplyCursorInfo(UnpackCursorInfo(items));
        RemoteBlobsPosted();
    }
}

void TVORKELCursor::RemoteModifyRecord(uint8_t* RecordBuffer, bool UnlockIt, bool RefreshFilter) {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_MODIFYRECORD);
    frame.PackPosition();
    PackRemoteRecord(frame.Wire(), RecordBuffer);
    frame.Wire().PackBoolean(UnlockIt);
    frame.Wire().PackBoolean(RefreshFilter);
    PackRemoteDirtyBlobs(frame.Wire());
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    ApplyCursorInfo(UnpackCursorInfo(items));
    RemoteBlobsPosted();
    // Cleared last, so a modify that raises leaves the cursor still counting the record as locked.
    if (UnlockIt && GetSessionManager()->LockProtocol() == lpPessimistic) FRemoteRecordLocked = false;
}

void TVORKELCursor::RemoteDeleteRecord(uint8_t* RecordBuffer, bool RefreshFilter) {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_DELETERECORD);
    frame.PackPosition();
    PackRemoteRecord(frame.Wire(), RecordBuffer);
    frame.Wire().PackBoolean(RefreshFilter);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    ApplyCursorInfo(UnpackCursorInfo(items));
}

// Sends nothing but the cursor ID that the frame packs, and reads no items from the reply. An
// error from the server raises in Exchange, before the lock flag is cleared.
void TVORKELCursor::RemoteCancelRecord() {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_CANCELRECORD);
    frame.Exchange();
    if (GetSessionManager()->LockProtocol() == lpPessimistic) FRemoteRecordLocked = false;
}

void TVORKELCursor::RemoteFlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader,
                                       bool ForceIndexHeader, bool ForceBlobHeader) {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_FLUSHBUFFERS);
    TVORKELRemoteWire& wire = frame.Wire();
    // The order of this list is the order of the flags in the request, so it must not change.
    for (bool flag : {ForceFlush, AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader})
        wire.PackBoolean(flag);
    frame.Exchange();
}

void TVORKELCursor::RemoteFlushOSBuffers() {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_FLUSHOSBUFFERS);
    frame.Exchange();
}

}  // namespace vorkelen
