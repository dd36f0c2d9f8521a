// TVORKELDataSet: searching the current index for the key in key buffer 0
// (GotoKey, GotoNearest, FindKey, FindNearest) and key ranges built from
// key buffers 1 and 2.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/base/vorkel_dataset.h"
#include "engine/dataset/keys/key_buffer_header.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/tables/index_file.h"

namespace vorkeltb {

using namespace platform;

namespace {

// A key of the current index, with room for the longest key and the record
// ID a non-unique index appends.
std::vector<uint8_t> KeySpace(uint16_t KeySize) {
    return std::vector<uint8_t>(
        std::max<std::size_t>(static_cast<std::size_t>(KeySize) + 4, vorkelcn::MaxKeyBufferSize), 0);
}

}  // namespace

bool TVORKELDataSet::GotoKey() {
    CheckBrowseMode();
    DoBeforeScroll();
    CursorPosChanged();
    if (FHandle == nullptr) return false;
    const uint8_t* buffer = KeyBuffer(0);
    std::vector<uint8_t> key = KeySpace(FKeySize);
    FHandle->GetKeyValues(buffer + KeyBufferHeaderSize, key.data());
    // A field count of 0 searches with all key fields. The fourth argument is false here and true
    // in GotoNearest, which accepts a position without an exact match.
    bool result = FHandle->Find(true, key.data(), keyheader::FieldCount(buffer), false, 0, nullptr);
    // A miss returns before Resync and DoAfterScroll.
    if (!result) return false;
    try {
        Resync(rmExact | rmCenter);
    } catch (const vorkelen::EVORKELEngineError& e) {
        // No current record during the exact resync counts as not found, and DoAfterScroll still
        // runs; other engine errors travel on.
        if (e.ErrorCode != vorkelcn::VORKEL_NOCURRREC) throw;
        result = false;
    }
    DoAfterScroll();
    return result;
}

void TVORKELDataSet::GotoNearest() {
    CheckBrowseMode();
    CursorPosChanged();
    if (FHandle == nullptr) return;
    const uint8_t* buffer = KeyBuffer(0);
    std::vector<uint8_t> key = KeySpace(FKeySize);
    FHandle->GetKeyValues(buffer + KeyBufferHeaderSize, key.data());
    // The result is ignored because any position reached will do, and the resync below goes
    // without rmExact for the same reason.
    FHandle->Find(true, key.data(), keyheader::FieldCount(buffer), true, 0, nullptr);
    Resync(rmCenter);
    DoAfterScroll();
}

bool TVORKELDataSet::FindKey(const std::vector<Variant>& Values) {
    CheckBrowseMode();
    // Overwrites key buffer 0, which GotoKey then reads.
    SetKeyFields(0, Values);
    return GotoKey();
}

void TVORKELDataSet::FindNearest(const std::vector<Variant>& Values) {
    CheckBrowseMode();
    SetKeyFields(0, Values);
    GotoNearest();
}

// ---- Ranges --------------------------------------------------------------------------------

bool TVORKELDataSet::SetCursorRange() {
    if (FHandle == nullptr || FKeyBuffers[1].empty()) return false;
    const std::size_t size = FRecordSize + KeyBufferHeaderSize;
    const uint8_t* start = KeyBuffer(1);
    const uint8_t* end = KeyBuffer(2);
    // Buffers 3 and 4 hold the range last sent. If both pairs match byte for byte, headers
    // included, the cursor already has this range and false tells ApplyRange not to move.
    if (std::memcmp(start, KeyBuffer(3), size) == 0 && std::memcmp(end, KeyBuffer(4), size) == 0) return false;
    std::vector<uint8_t> startKey = KeySpace(FKeySize);
    std::vector<uint8_t> endKey = KeySpace(FKeySize);
    const uint8_t* startBound = nullptr;
    const uint8_t* endBound = nullptr;
    // A side never modified is passed as a null bound, not as a key made of empty values.
    if (keyheader::Modified(start)) {
        FHandle->GetKeyValues(start + KeyBufferHeaderSize, startKey.data());
        startBound = startKey.data();
    }
    if (keyheader::Modified(end)) {
        FHandle->GetKeyValues(end + KeyBufferHeaderSize, endKey.data());
        endBound = endKey.data();
    }
    FHandle->SetRange(true, startBound, keyheader::FieldCount(start), endBound, keyheader::FieldCount(end));
    // Recorded only after SetRange has returned, so a range that raised an error is not taken for
    // one already sent.
    std::memcpy(KeyBuffer(3), start, size);
    std::memcpy(KeyBuffer(4), end, size);
    return true;
}

bool TVORKELDataSet::ResetCursorRange() {
    if (FHandle == nullptr || !FHandle->GetRangeInEffect()) return false;
    FHandle->ResetRange();
    // Resetting all four makes 1 equal 3 and 2 equal 4 again, so a later SetCursorRange with
    // untouched buffers sends nothing.
    for (int i = 1; i <= 4; ++i) {
        if (uint8_t* buffer = KeyBuffer(i)) InitKeyBuffer(buffer);
    }
    return true;
}

bool TVORKELDataSet::Ranged() const { return FHandle != nullptr && FHandle->GetRangeInEffect(); }

void TVORKELDataSet::ApplyRange() {
    CheckBrowseMode();
    if (SetCursorRange()) First();
}

void TVORKELDataSet::CancelRange() {
    CheckBrowseMode();
    // Brings the cursor to the active record before the range goes, so that Resync refills the
    // buffers around that record.
    UpdateCursorPos();
    if (ResetCursorRange()) Resync(0);
}

void TVORKELDataSet::SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues) {
    CheckBrowseMode();
    SetKeyFields(1, StartValues);
    SetKeyFields(2, EndValues);
    // Both bounds must be in place first. Giving the same values twice, if they build identical
    // buffers, leaves the position alone.
    ApplyRange();
}

}  // namespace vorkeltb
