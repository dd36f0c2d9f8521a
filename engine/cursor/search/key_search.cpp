// Searches by key in the cursor's active index: Find (exact, nearest, by a
// leading part of the key or a leading part of a string field), ExactFind
// and CompareFind of the SQL joins, and the current record read back after
// every move.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/search/search_support.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

uint16_t TVORKELCursor::KeyFieldsLength(int32_t Count) {
    const TKeyLayout& layout = KeyLayout();
    const int32_t count = std::clamp<int32_t>(Count, 0, layout.FieldCount);
    int32_t length = 0;
    for (int32_t i = 0; i < count; ++i) length += layout.Size[static_cast<std::size_t>(i)] + 1;
    return static_cast<uint16_t>(length);
}

void TVORKELCursor::CopyCurrentRecord(uint8_t* RecordBuffer) const {
    if (RecordBuffer == nullptr || !FCurrentRecord) return;
    std::memcpy(RecordBuffer, FCurrentRecord->Buffer(), FRecordSize);
}

bool TVORKELCursor::SearchForKey(uint8_t* Key, int32_t SearchFieldCount, bool IsSoftSeek, uint16_t PartialLength,
                                 uint16_t& CompareLength) {
    bool found;
    CompareLength = 0;
    int32_t fields = std::clamp<int32_t>(SearchFieldCount, 0, FKeyFieldCount);
    const bool prefix = (fields >= 1 && fields < FKeyFieldCount) || !FKeyUnique || (fields == 0 && PartialLength != 0);
    if (prefix) {
        if (!FKeyUnique && fields == 0 && PartialLength == 0) fields = FKeyFieldCount;
        const int32_t length = (PartialLength != 0 ? PartialLength + 1 : 0) + KeyFieldsLength(fields);
        CompareLength = static_cast<uint16_t>(std::min<int32_t>(length, FKeySize));
        FillKeyLow(Key, CompareLength);
        // A prefix search always stops at the first key not below it.
        FindKey(Key, true, false);
        const uint8_t* current = GetCurrentKey();
        found = KeyRecordCount() > 0 && current != nullptr && !(FBOF && FEOF) &&
                CompareKeys(current, Key, CompareLength) == 0;
    } else {
        found = FindKey(Key, IsSoftSeek, false);
    }
    RefreshCurrentRecord(1);
    VerifyCurrentRecord(1);
    if (FEOF) {
        MoveToLast();
        RefreshCurrentRecord(2);
        VerifyCurrentRecord(2);
    }
    return found;
}

bool TVORKELCursor::Find(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount, bool IsSoftSeek,
                         uint16_t PartialLength, uint8_t* NewRecordBuffer) {
    if (Buffer == nullptr) return false;
    CheckNotReset();
    if (GetIsRemote()) return RemoteFind(KeyProvided, Buffer, SearchFieldCount, IsSoftSeek, PartialLength, NewRecordBuffer);
    TReadScope read(*this);
    if (GetIsPhysicalNavigation()) {
        CopyCurrentRecord(NewRecordBuffer);
        return false;
    }
    // Only the key's own bytes are written and read: the rest of the buffer
    // (room for the longest key there can be) is left as it is.
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key;
    if (KeyProvided) {
        std::memcpy(key.data(), Buffer, FKeySize);
    } else {
        GetKeyValues(Buffer, key.data());
    }
    uint16_t compareLength = 0;
    TFlagScope lookup(FLookingUp);
    bool found = SearchForKey(key.data(), SearchFieldCount, IsSoftSeek, PartialLength, compareLength);
    // The record's key as its last read built it for the key check, where
    // it did: nothing has changed the record since.
    const bool keyBuilt = FCurrentRecordKeyBuilt;
    FCurrentRecordKeyBuilt = false;
    if (found && !IsSoftSeek) {
        const uint16_t length = compareLength != 0 ? compareLength : FKeySize;
        found = keyBuilt ? CompareKeys(key.data(), FCurrentRecordKey.data(), length) == 0
                         : CompareCurrentRecordToKey(key.data(), length);
    }
    CopyCurrentRecord(NewRecordBuffer);
    return found;
}

bool TVORKELCursor::ExactFind(const uint8_t* Buffer, uint8_t* NewRecordBuffer) {
    if (Buffer == nullptr || GetIsPhysicalNavigation()) return false;
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key;  // GetKeyValues writes the key's bytes
    GetKeyValues(Buffer, key.data());
    TFlagScope lookup(FLookingUp);
    const bool found = FindExactKey(key.data());
    if (found) {
        RefreshCurrentRecord(0);
        CopyCurrentRecord(NewRecordBuffer);
    }
    return found;
}

bool TVORKELCursor::CompareFind(const uint8_t* Buffer, int32_t SearchFieldCount) {
    if (Buffer == nullptr || GetIsPhysicalNavigation()) return false;
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key;  // GetKeyValues writes the key's bytes
    GetKeyValues(Buffer, key.data());
    bool result;
    if (SearchFieldCount >= 1 && SearchFieldCount < FKeyFieldCount) {
        const uint16_t length = KeyFieldsLength(SearchFieldCount);
        FillKeyLow(key.data(), length);
        FindKey(key.data(), true, false);
        const uint8_t* current = GetCurrentKey();
        result = KeyRecordCount() > 0 && current != nullptr && !(FBOF && FEOF) &&
                 CompareKeys(current, key.data(), length) <= 0;
    } else {
        result = FindKey(key.data(), true, false);
    }
    if (FEOF) MoveToLast();
    RefreshCurrentRecord(0);
    return result;
}

// ---- The current record ----------------------------------------------------------------------

void TVORKELCursor::SetCurrentRecord(int32_t RecNumber) {
    CheckNotReset();
    TReadScope read(*this);
    FCurrentRecord->SetSize(FRecordSize);
    if (RecNumber < 1 || RecNumber > GetPhysicalRecordsUsed()) {
        std::memset(FCurrentRecord->Buffer(), 0, FRecordSize);
        FCurrentRecord->SetNumber(0);
    } else {
        FCurRecordNumber = RecNumber;
        TVORKELRecord* record = nullptr;
        if (GetRecord(RecNumber, true, true, record, 1) || GetRecord(RecNumber, true, true, record, 1)) {
            THeldRecord held(*this, record);
            std::memcpy(FCurrentRecord->Buffer(), record->Buffer(), FRecordSize);
            FCurrentRecord->SetNumber(RecNumber);
        }
        FBOF = false;
        FEOF = false;
    }
    if (FHasExpressionFields) CalculateFields(FCurrentRecord->Buffer());
}

}  // namespace vorkelen
