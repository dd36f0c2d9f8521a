// The cursor's copy of its current record: read through the table manager
// after every move, zeros when there is no current record, expression fields
// computed into it.
#include <cstring>

#include "engine/cursor/core/cursor.h"

namespace vorkelen {

void TVORKELCursor::RefreshCurrentRecord(uint8_t Direction) {
    const int32_t number = GetPhysicalRecordNumber();
    FCurrentRecord->SetSize(FRecordSize);
    if (number == 0) {
        std::memset(FCurrentRecord->Buffer(), 0, FRecordSize);
        FCurrentRecord->SetNumber(0);
    } else {
        TVORKELRecord* record = nullptr;
        // A read that found the table changed dropped the stale blocks and
        // now holds the read lock: the next read is from disk.
        if (!GetRecord(number, Direction != 0, true, record, Direction)) {
            while (!GetRecord(number, false, true, record, 0)) {
            }
        }
        FCurrentRecord->Copy(*record);
        FCurrentRecord->SetIsDirty(false);
        PutRecord(record);
    }
    if (FHasExpressionFields) CalculateFields(FCurrentRecord->Buffer());
}

}  // namespace vorkelen
