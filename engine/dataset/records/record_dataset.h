// TVORKELRecordDataSet: a one-record dataset over an engine record buffer
// that belongs to someone else (the record a trigger, a record-error event
// or a cached-update error event is about). It has no navigation cursor of
// its own: the cursor that owns the record is borrowed for the field layout
// and field conversion only, and is never freed here.
//
// Fields read and write the external record buffer in place, so a value
// written in the edit state changes the record the engine writes; posting
// or cancelling only ends the edit state. In the old-value state fields read
// the old record buffer. Writes outside the edit, insert and set-key states
// are ignored without error. With PhysicalFields the fields are the table's
// physical fields (trigger and error records), otherwise the cursor's
// logical ones (cached-update records).
//
// The buffers are valid only while the engine's event runs; Bind sets them
// anew for each event.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/dataset/base/base_dataset.h"
#include "engine/storage/values/field_definition.h"

namespace vorkeltb {

class TVORKELRecordDataSet : public TVORKELBaseDataSet {
public:
    explicit TVORKELRecordDataSet(platform::TComponent* AOwner = nullptr);
    ~TVORKELRecordDataSet() override;

    platform::UnicodeString ClassName() const override { return u"TVORKELRecordDataSet"; }

    // Clears the platform field definitions.
    virtual void ClearFieldDefs();

    // Takes the cursor and the record buffers of one event; the dataset is
    // opened on the first bind and refreshed on later ones (reopened when
    // the cursor is another one, whose fields may differ).
    void Bind(vorkelen::TVORKELCursor* Cursor, int32_t RecordNumber, uint8_t* RecordBuffer,
              uint8_t* OldRecordBuffer, bool PhysicalFields);

    bool PhysicalFields() const { return FPhysicalFields; }
    uint8_t* RecordBuffer() const { return FRecordBuffer; }
    uint8_t* OldRecordBuffer() const { return FOldRecordBuffer; }
    int32_t RecordID();
    // 32 upper-case hexadecimal characters of the record's hash.
    platform::UnicodeString RecordHash();
    int32_t IndexFieldCount() const { return FIndexFieldCount; }
    bool CaseInsIndex() const { return FCaseInsIndex; }
    uint16_t KeySize() const { return FKeySize; }

    // Key fields of the cursor's current index (the primary index when the
    // cursor is in physical order).
    void GetIndexInfo();
    bool GetActiveRecordBuffer(uint8_t*& Buffer) override;
    std::unique_ptr<platform::TStream> CreateBlobStream(platform::TField* Field,
                                                        platform::TBlobStreamMode Mode) override;
    int GetBlobFieldData(int FieldNo, std::vector<uint8_t>& Buffer) override;
    bool GetFieldData(platform::TField* Field, void* Buffer) override;
    bool GetFieldData(int FieldNo, void* Buffer) override;
    using TDataSet::GetFieldData;
    int GetFieldBufferSize(const platform::TField* Field) const override;
    void SetFieldData(platform::TField* Field, const void* Buffer) override;
    using TDataSet::SetFieldData;
    void SetStateFieldValue(platform::TDataSetState State, platform::TField* Field,
                            const platform::Variant& Value) override;
    bool GetIsIndexField(const platform::TField* Field) const override;

protected:
    void CloseBlob(platform::TField* Field) override;
    bool GetCanModify() const override { return true; }
    int GetRecordCount() const override { return 1; }
    int GetRecNo() const override { return FRecordNumber; }
    // Every buffer of the platform's window is the external record itself.
    platform::TRecordBuffer AllocRecordBuffer() override { return FRecordBuffer; }
    void FreeRecordBuffer(platform::TRecordBuffer& Buffer) override { Buffer = nullptr; }
    void GetBookmarkData(platform::TRecordBuffer, uint8_t*) override {}
    void SetBookmarkData(platform::TRecordBuffer, const uint8_t*) override {}
    platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer) override { return platform::bfCurrent; }
    void SetBookmarkFlag(platform::TRecordBuffer, platform::TBookmarkFlag) override {}
    void InternalGotoBookmark(const platform::TBookmark&) override {}
    void InternalAddRecord(platform::TRecordBuffer, bool) override {}
    void InternalDelete() override {}
    // The cracks and the record: the platform positions through these, so
    // that First after Next shows the record again and Prior after Next
    // reaches the beginning.
    void InternalFirst() override { FPosition = 0; }
    void InternalLast() override { FPosition = 2; }
    void InternalSetToRecord(platform::TRecordBuffer) override { FPosition = 1; }
    void InternalInitRecord(platform::TRecordBuffer) override {}
    // The values are already in the engine's buffer.
    void InternalPost() override {}
    int GetRecordSize() const override;
    platform::TGetResult GetRecord(platform::TRecordBuffer Buffer, platform::TGetMode GetMode,
                                   bool DoCheck) override;
    void InternalClose() override;
    void InternalInitFieldDefs() override;
    void InternalOpen() override;
    bool IsCursorOpen() const override { return FHandle != nullptr; }

private:
    const vorkelcn::TVORKELFieldDefinition* Definition(int FieldNo) const;

    bool FPhysicalFields = false;
    // 0 before the record, 1 on it, 2 after it.
    int32_t FPosition = 0;
    vorkelcn::TVORKELKeyFields FIndexFieldMap{};
    bool FCaseInsIndex = false;
    uint16_t FKeySize = 0;
    int32_t FRecordNumber = 0;
    uint8_t* FRecordBuffer = nullptr;
    uint8_t* FOldRecordBuffer = nullptr;
    int32_t FIndexFieldCount = 0;
};

}  // namespace vorkeltb
