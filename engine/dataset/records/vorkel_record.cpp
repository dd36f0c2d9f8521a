/*
 * Wraps the one-record dataset as the object handed to event handlers: Bind supplies the buffers,
 * and BeginEdit and FinishEdit enclose the writes.
 */
#include "engine/dataset/records/vorkel_record.h"

namespace vorkeltb {

TVORKELRecord::TVORKELRecord() : FRecordDataSet(std::make_unique<TVORKELRecordDataSet>(nullptr)) {}

TVORKELRecord::~TVORKELRecord() = default;

void TVORKELRecord::Bind(vorkelen::TVORKELCursor* Cursor, int32_t RecordNumber, uint8_t* RecordBuffer,
                         uint8_t* OldRecordBuffer, bool PhysicalFields) {
    FRecordDataSet->Bind(Cursor, RecordNumber, RecordBuffer, OldRecordBuffer, PhysicalFields);
}

void TVORKELRecord::BeginEdit() { FRecordDataSet->Edit(); }

void TVORKELRecord::FinishEdit() {
    // Does nothing when the edit state has already ended, so no second Post or Cancel follows.
    if (FRecordDataSet->State() != platform::dsEdit) return;
    if (FRecordDataSet->Modified()) {
        FRecordDataSet->Post();
    } else {
        FRecordDataSet->Cancel();
    }
}

bool TVORKELRecord::IsEditing() const { return FRecordDataSet->State() == platform::dsEdit; }

}  // namespace vorkeltb
