// The counters a new record takes under the table's write lock: its
// AUTOINC values and its record ID, both wrapping to 1 after the largest
// 32-bit integer, and the record hash that edits compare.
#include <cstring>
#include <limits>

#include "engine/cursor/core/cursor.h"
#include "platform/core/byte_image.h"

namespace vorkelen {

using vorkelcn::TVORKELFieldDefinition;

namespace {

constexpr int32_t kLargestInteger = std::numeric_limits<int32_t>::max();

// The counter after a value was written: the value itself once the counter
// has reached the largest integer (the values wrapped), else the larger.
int32_t CounterAfter(int32_t Counter, int32_t Value) {
    if (Counter == kLargestInteger) return Value;
    return Value > Counter ? Value : Counter;
}

}  // namespace

void TVORKELCursor::SetAutoIncFields(uint8_t* RecordBuffer, bool Increment) {
    TVORKELTableManager& table = Table();
    const uint16_t count = table.GetFieldCount();
    for (uint16_t position = 1; position <= count; ++position) {
        const TVORKELFieldDefinition& definition = *GetPhysicalFieldDefinitionByPos(position);
        if (definition.DataType != vorkelcn::dtInteger || definition.SubType != vorkelcn::stAutoInc) continue;
        uint8_t* flag = RecordBuffer + definition.Offset;
        if (!Increment) {
            if (*flag != 0) continue;
            const int32_t value = vorkellb::IncrementWithWrap(table.GetLastAutoIncID());
            WriteField(definition, RecordBuffer, &value, false);
            continue;
        }
        if (*flag == 0) continue;
        const int32_t value = platform::ReadLE<int32_t>(flag + 1, 0);
        table.SetLastAutoIncID(CounterAfter(table.GetLastAutoIncID(), value));
        GetSessionManager()->SetSessionLastAutoInc(table.GetLastAutoIncID());
    }
}

void TVORKELCursor::SetRecordID(uint8_t* RecordBuffer, bool Increment) {
    TVORKELTableManager& table = Table();
    if (!Increment) {
        if (!FSuppressRecordIDs) PutRecordID(vorkellb::IncrementWithWrap(table.GetLastRecordID()), RecordBuffer);
        return;
    }
    // After a wrap the IDs go on from 1 (the larger-of rule alone would keep
    // the counter at the largest integer and give every new record ID 1).
    table.SetLastRecordID(CounterAfter(table.GetLastRecordID(), GetRecordID(RecordBuffer)));
}

vorkellb::TMD5Digest TVORKELCursor::CalcRecordHash(const uint8_t* RecordBuffer) {
    TVORKELTableManager& table = Table();
    const std::size_t size = table.GetRecordSize();
    const std::size_t prefix = vorkelcn::RecordPrefixSize;
    if (table.GetBlobFieldCount() == 0 && !FResultSet) {
        return vorkellb::MD5DigestOfBuffer(RecordBuffer + prefix, size - prefix);
    }
    // BLOB and hidden fields hash as zeros.
    uint8_t* copy = FHashRecord ? FHashRecord->Buffer() : nullptr;
    std::vector<uint8_t> local;
    if (copy == nullptr || FHashRecord->Size() < static_cast<int32_t>(size)) {
        local.assign(size, 0);
        copy = local.data();
    } else {
        std::memset(copy, 0, size);
    }
    const uint16_t count = table.GetFieldCount();
    for (uint16_t position = 1; position <= count; ++position) {
        const TVORKELFieldDefinition& definition = *GetPhysicalFieldDefinitionByPos(position);
        if (definition.DataType == vorkelcn::dtBlob || definition.Hidden) continue;
        std::memcpy(copy + definition.Offset, RecordBuffer + definition.Offset,
                    static_cast<std::size_t>(definition.DataSize) + 1);
    }
    return vorkellb::MD5DigestOfBuffer(copy + prefix, size - prefix);
}

}  // namespace vorkelen
