// TVORKELRecord: the record an engine event (trigger, record error, cached
// update error) hands to the application, with the usual field access
// (Fields, FieldByName, FindField, BLOB streams). Fields read and write the
// engine's record buffer in place through the one-record dataset it owns.
//
// One record object is made per cursor and kept on it (the cursor frees it),
// hence the engine base class; every event binds it anew. The event
// adapters bracket a handler's writes with BeginEdit and FinishEdit.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/dataset/records/record_dataset.h"
#include "engine/storage/support/lists/base_object.h"

namespace vorkeltb {

class TVORKELRecord : public vorkellb::TVORKELBaseObject {
public:
    TVORKELRecord();
    ~TVORKELRecord() override;

    int FieldCount() const { return FRecordDataSet->FieldCount(); }
    platform::TFields& Fields() { return FRecordDataSet->Fields(); }
    bool Modified() const { return FRecordDataSet->Modified(); }
    int RecNo() const { return FRecordDataSet->RecNo(); }
    int32_t RecordID() { return FRecordDataSet->RecordID(); }
    platform::UnicodeString RecordHash() { return FRecordDataSet->RecordHash(); }
    int RecordSize() const { return FRecordDataSet->RecordSize(); }

    std::unique_ptr<platform::TStream> CreateBlobStream(platform::TField* Field, platform::TBlobStreamMode Mode) {
        return FRecordDataSet->CreateBlobStream(Field, Mode);
    }
    platform::TField* FieldByName(const platform::UnicodeString& FieldName) const {
        return FRecordDataSet->FieldByName(FieldName);
    }
    platform::TField* FindField(const platform::UnicodeString& FieldName) const {
        return FRecordDataSet->FindField(FieldName);
    }
    int GetBlobFieldData(int FieldNo, std::vector<uint8_t>& Buffer) {
        return FRecordDataSet->GetBlobFieldData(FieldNo, Buffer);
    }
    void GetFieldNames(std::vector<platform::UnicodeString>& List) { FRecordDataSet->GetFieldNames(List); }

    // The record of one event: the cursor that owns it, its record number,
    // the record buffer and the record as it was before the change (the
    // same buffer when there is no older one). PhysicalFields for the
    // table's physical fields (trigger and error records).
    void Bind(vorkelen::TVORKELCursor* Cursor, int32_t RecordNumber, uint8_t* RecordBuffer,
              uint8_t* OldRecordBuffer, bool PhysicalFields);
    // Puts the record in the edit state: field writes reach the record buffer.
    void BeginEdit();
    // Ends the edit state (posted when a field was written, else cancelled).
    void FinishEdit();
    bool IsEditing() const;

    TVORKELRecordDataSet& RecordDataSet() { return *FRecordDataSet; }

private:
    std::unique_ptr<TVORKELRecordDataSet> FRecordDataSet;
};

}  // namespace vorkeltb
