// The remote branches of the record blocks: each block operation is one
// request whose reply carries the outcome of every slot. The counts and
// sizes of a reply are checked against the caller's buffers and against
// what the reply holds before anything is kept: a damaged reply raises 15002
// and leaves the buffers and the cursor as they were.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/remote_frame.h"
#include "engine/storage/os/error_codes.h"
#include "platform/core/byte_image.h"

namespace vorkelen {

namespace {

// The byte size of Count slots of Size bytes, refused when it cannot travel
// as one item.
int32_t SlotBytes(int32_t Count, uint16_t Size) {
    const int64_t bytes = static_cast<int64_t>(std::max<int32_t>(Count, 0)) * Size;
    if (bytes > INT32_MAX) TVORKELRemoteItems::RaiseDamaged();
    return static_cast<int32_t>(bytes);
}

// An item of exactly Size bytes.
std::vector<uint8_t> UnpackExactly(TVORKELRemoteItems& Items, int32_t Size) {
    std::vector<uint8_t> bytes(static_cast<std::size_t>(Size));
    if (Items.Unpack(bytes.data(), Size) != Size) TVORKELRemoteItems::RaiseDamaged();
    return bytes;
}

// The wire form of the first BLOB entry byte, its length and a zero pointer.
constexpr int32_t WireBlobEntrySize = 9;

}  // namespace

std::vector<uint8_t> TVORKELCursor::PackParamRecord(const uint8_t* ParamRecordBuffer) {
    // Each BLOB entry travels as 9 bytes (flag, length, a pointer slot of
    // zeros) followed by the value's bytes; the pointer means nothing to the
    // server.
    std::vector<uint8_t> packed;
    const uint8_t* entry = ParamRecordBuffer;
    for (uint16_t field = 1; field <= FFieldCount; ++field) {
        const vorkelcn::TVORKELFieldDefinition& definition = *GetFieldDefinition(field);
        if (definition.DataType == vorkelcn::dtBlob) {
            int32_t length = platform::ReadLE<int32_t>(entry, 1);
            const uint8_t* bytes = nullptr;
            std::memcpy(&bytes, entry + 5, sizeof bytes);
            if (entry[0] == 0 || bytes == nullptr || length < 0) length = 0;
            const std::size_t at = packed.size();
            packed.resize(at + WireBlobEntrySize + static_cast<std::size_t>(length), 0);
            packed[at] = entry[0];
            platform::WriteLE<int32_t>(packed.data(), at + 1, length);
            if (length > 0) std::memcpy(packed.data() + at + WireBlobEntrySize, bytes, static_cast<std::size_t>(length));
            entry += ParamBlobEntrySize;
            continue;
        }
        packed.insert(packed.end(), entry, entry + 1 + definition.DataSize);
        entry += 1 + definition.DataSize;
    }
    return packed;
}

uint16_t TVORKELCursor::RemoteReadRecordBlock(uint16_t Code, int32_t ReadOffset, const uint8_t* BookmarkBuffer,
                                              bool ResetPosition, int32_t& NumRecords, uint8_t* RecordsBuffer,
                                              uint8_t* BookmarksBuffer) {
    using namespace vorkelcn;
    const uint16_t bookmarkSize = GetBookmarkSize();
    const int32_t wanted = std::max<int32_t>(NumRecords, 0);
    TVORKELRemoteCursorFrame frame(*this, Code);
    TVORKELRemoteWire& wire = frame.Wire();
    // The next and prior blocks go on from the cursor's own position, which
    // the server's cursor may have passed while reading ahead.
    if (Code == REQUEST_READNEXTRECORDBLOCK || Code == REQUEST_READPRIORRECORDBLOCK) frame.PackPosition();
    if (Code == REQUEST_READABSOLUTERECORDBLOCK || Code == REQUEST_READBOOKMARKRECORDBLOCK)
        wire.PackValue<int32_t>(ReadOffset);
    if (Code == REQUEST_READBOOKMARKRECORDBLOCK) {
        wire.Pack(BookmarkBuffer, bookmarkSize);
        wire.PackBoolean(ResetPosition);
    }
    wire.PackValue<int32_t>(wanted);
    // The record and bookmark buffers are filled by the server: their
    // contents do not travel.
    wire.Pack(nullptr, 0);
    wire.Pack(nullptr, 0);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    const uint16_t status = items.Value<uint16_t>();
    const TRemoteCursorInfo info = UnpackCursorInfo(items);
    const int32_t count = items.Value<int32_t>();
    if (count < 0 || count > wanted) TVORKELRemoteItems::RaiseDamaged();
    const std::vector<uint8_t> records = UnpackExactly(items, SlotBytes(count, FRecordSize));
    const std::vector<uint8_t> bookmarks = UnpackExactly(items, SlotBytes(count, bookmarkSize));
    ApplyCursorInfo(info);
    if (!records.empty()) std::memcpy(RecordsBuffer, records.data(), records.size());
    if (!bookmarks.empty()) std::memcpy(BookmarksBuffer, bookmarks.data(), bookmarks.size());
    NumRecords = count;
    return status;
}

void TVORKELCursor::RemoteRefreshRecordBlock(int32_t NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
    const uint16_t bookmarkSize = GetBookmarkSize();
    const int32_t slots = std::max<int32_t>(NumRecords, 0);
    const int32_t recordBytes = SlotBytes(slots, FRecordSize);
    const int32_t bookmarkBytes = SlotBytes(slots, bookmarkSize);
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_REFRESHRECORDBLOCK);
    TVORKELRemoteWire& wire = frame.Wire();
    wire.PackValue<int32_t>(slots);
    wire.Pack(RecordsBuffer, recordBytes);
    wire.Pack(BookmarksBuffer, bookmarkBytes);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    const TRemoteCursorInfo info = UnpackCursorInfo(items);
    if (items.Value<int32_t>() != slots) TVORKELRemoteItems::RaiseDamaged();
    const std::vector<uint8_t> records = UnpackExactly(items, recordBytes);
    const std::vector<uint8_t> bookmarks = UnpackExactly(items, bookmarkBytes);
    ApplyCursorInfo(info);
    if (!records.empty()) std::memcpy(RecordsBuffer, records.data(), records.size());
    if (!bookmarks.empty()) std::memcpy(BookmarksBuffer, bookmarks.data(), bookmarks.size());
}

void TVORKELCursor::RemoteWriteRecordBlock(uint16_t Code, int32_t& Count, const uint8_t* ParamRecordBuffer,
                                           uint8_t* RecordBuffer, uint8_t* BookmarkBuffer) {
    const uint16_t bookmarkSize = GetBookmarkSize();
    const std::vector<uint8_t> parameters = PackParamRecord(ParamRecordBuffer);
    if (parameters.size() > static_cast<std::size_t>(INT32_MAX)) TVORKELRemoteItems::RaiseDamaged();
    TVORKELRemoteCursorFrame frame(*this, Code);
    TVORKELRemoteWire& wire = frame.Wire();
    wire.PackValue<int32_t>(Count);
    PackRemoteRecord(wire, RecordBuffer);
    wire.Pack(BookmarkBuffer, bookmarkSize);
    wire.Pack(parameters.data(), static_cast<int32_t>(parameters.size()));
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    const TRemoteCursorInfo info = UnpackCursorInfo(items);
    const int32_t count = items.Value<int32_t>();
    if (count < 0 || count > 1) TVORKELRemoteItems::RaiseDamaged();
    const std::vector<uint8_t> record = UnpackExactly(items, FRecordSize);
    const std::vector<uint8_t> bookmark = UnpackExactly(items, bookmarkSize);
    ApplyCursorInfo(info);
    std::memcpy(RecordBuffer, record.data(), record.size());
    if (!bookmark.empty()) std::memcpy(BookmarkBuffer, bookmark.data(), bookmark.size());
    Count = count;
}

void TVORKELCursor::RemoteDeleteRecordBlock(int32_t NumRecords, int32_t& RecordsDeleted, uint8_t* RecordsBuffer,
                                            uint8_t* BookmarksBuffer) {
    const uint16_t bookmarkSize = GetBookmarkSize();
    const int32_t slots = std::max<int32_t>(NumRecords, 0);
    const int32_t recordBytes = SlotBytes(slots, FRecordSize);
    const int32_t bookmarkBytes = SlotBytes(slots, bookmarkSize);
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_DELETERECORDBLOCK);
    TVORKELRemoteWire& wire = frame.Wire();
    wire.PackValue<int32_t>(slots);
    wire.PackValue<int32_t>(RecordsDeleted);
    wire.Pack(RecordsBuffer, recordBytes);
    wire.Pack(BookmarksBuffer, bookmarkBytes);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    const TRemoteCursorInfo info = UnpackCursorInfo(items);
    const int32_t deleted = items.Value<int32_t>();
    // Each slot deletes at most one record.
    if (deleted < RecordsDeleted || static_cast<int64_t>(deleted) > static_cast<int64_t>(RecordsDeleted) + slots)
        TVORKELRemoteItems::RaiseDamaged();
    const std::vector<uint8_t> records = UnpackExactly(items, recordBytes);
    const std::vector<uint8_t> bookmarks = UnpackExactly(items, bookmarkBytes);
    ApplyCursorInfo(info);
    if (!records.empty()) std::memcpy(RecordsBuffer, records.data(), records.size());
    if (!bookmarks.empty()) std::memcpy(BookmarksBuffer, bookmarks.data(), bookmarks.size());
    RecordsDeleted = deleted;
}

}  // namespace vorkelen
