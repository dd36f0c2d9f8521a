// The remote branches of key search and ranges: Find, Locate, SetRange and
// ResetRange. Keys are built locally from record buffers; the server
// searches and sends the cursor info back.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/remote_frame.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

namespace {

// Room for 128 field numbers of two bytes each; the block travels at this full length however many
// are used.
constexpr int32_t kLocateFieldsSize = 256;

}  // namespace

// The key is built here from the caller's buffer, and the server does the searching. Its reply
// holds the found flag, the cursor info and, if asked for, the record. All of it is unpacked
// before ApplyCursorInfo runs, so a reply that fails to unpack leaves NewRecordBuffer untouched.
bool TVORKELCursor::RemoteFind(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount, bool IsSoftSeek,
                               uint16_t PartialLength, uint8_t* NewRecordBuffer) {
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
    if (KeyProvided) {
        // A provided key must hold at least FKeySize bytes; Find has already turned away a null
        // Buffer.
        std::memcpy(key.data(), Buffer, FKeySize);
    } else {
        GetKeyValues(Buffer, key.data());
    }
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_FIND);
    TVORKELRemoteWire& wire = frame.Wire();
    frame.PackPosition();
    wire.Pack(key.data(), FKeySize);
    wire.PackValue<int32_t>(SearchFieldCount);
    wire.PackBoolean(IsSoftSeek);
    wire.PackValue<uint16_t>(PartialLength);
    // Tells the server whether a record is wanted. The same test decides below whether one is read
    // from the reply, so the two must stay in step.
    wire.PackBoolean(NewRecordBuffer != nullptr);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    const bool found = items.Value<bool>();
    const TRemoteCursorInfo info = UnpackCursorInfo(items);
    std::vector<uint8_t> record;
    if (NewRecordBuffer != nullptr) record = UnpackRemoteRecord(items);
    ApplyCursorInfo(info);
    if (NewRecordBuffer != nullptr) std::memcpy(NewRecordBuffer, record.data(), FRecordSize);
    return found;
}

// Unlike RemoteFind this sends no key: the field numbers and the whole record buffer go over, and
// the server takes the values to look for from that record.
bool TVORKELCursor::RemoteLocate(uint16_t NumberOfFields, const int16_t* Fields, const uint8_t* RecordBuffer,
                                 bool IsCaseInsensitive, uint16_t LastPartialLength, uint8_t* NewRecordBuffer) {
    std::array<uint8_t, kLocateFieldsSize> fields{};
    // The cap keeps the writes inside the block: with 128 fields the last one, i = 127, fills
    // bytes 254 and 255.
    const uint16_t count = std::min<uint16_t>(NumberOfFields, kLocateFieldsSize / 2);
    for (uint16_t i = 0; i < count; ++i) platform::WriteLE<int16_t>(fields.data(), i * 2u, Fields[i]);
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_LOCATE);
    TVORKELRemoteWire& wire = frame.Wire();
    frame.PackPosition();
    wire.PackValue<uint16_t>(count);
    // Entries past count stay zero from the initialisation.
    wire.Pack(fields.data(), kLocateFieldsSize);
    PackRemoteRecord(wire, RecordBuffer);
    wire.PackBoolean(IsCaseInsensitive);
    wire.PackValue<uint16_t>(LastPartialLength);
    wire.PackBoolean(NewRecordBuffer != nullptr);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    const bool found = items.Value<bool>();
    const TRemoteCursorInfo info = UnpackCursorInfo(items);
    std::vector<uint8_t> record;
    if (NewRecordBuffer != nullptr) record = UnpackRemoteRecord(items);
    ApplyCursorInfo(info);
    if (NewRecordBuffer != nullptr) std::memcpy(NewRecordBuffer, record.data(), FRecordSize);
    return found;
}

// Both keys are always sent, each with its own field count, so the request has the same layout
// whichever ends are given.
void TVORKELCursor::RemoteSetRange(bool KeysProvided, const uint8_t* BeginBuffer, int32_t BeginFieldCount,
                                   const uint8_t* EndBuffer, int32_t EndFieldCount) {
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> begin{};
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> end{};
    auto build = [&](const uint8_t* Buffer, uint8_t* Key) {
        // A missing buffer leaves its key all zeros.
        if (Buffer == nullptr) return;
        if (KeysProvided) {
            std::memcpy(Key, Buffer, FKeySize);
        } else {
            GetKeyValues(Buffer, Key);
        }
    };
    build(BeginBuffer, begin.data());
    build(EndBuffer, end.data());
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_SETRANGE);
    TVORKELRemoteWire& wire = frame.Wire();
    frame.PackPosition();
    wire.Pack(begin.data(), FKeySize);
    wire.PackValue<int32_t>(BeginFieldCount);
    wire.Pack(end.data(), FKeySize);
    wire.PackValue<int32_t>(EndFieldCount);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    ApplyCursorInfo(UnpackCursorInfo(items));
    // Reached only when the exchange and the cursor info have succeeded. Locate reads this flag to
    // decide whether another index may be used.
    FRangeInEffect = true;
}

// Only the position is sent; the info that comes back describes the cursor without its range.
void TVORKELCursor::RemoteResetRange() {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_RESETRANGE);
    frame.PackPosition();
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    ApplyCursorInfo(UnpackCursorInfo(items));
    FRangeInEffect = false;
}

}  // namespace vorkelen
