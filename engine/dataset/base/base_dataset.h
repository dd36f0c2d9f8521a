// TVORKELBaseDataSet: the root of the engine datasets. It holds the cursor
// the dataset reads and writes through (Handle, null while closed), the hook
// that yields the record buffer of the current state for field access, and
// the builder of platform field definitions from engine ones. The record
// dataset of trigger and error events derives from it directly.
#pragma once

#include <cstdint>

#include "engine/dataset/defs/vorkel_field_defs.h"
#include "platform/db/dataset/dataset.h"

namespace vorkelen {
class TVORKELCursor;
}

namespace vorkeltb {

class TVORKELBaseDataSet : public platform::TDataSet {
public:
    explicit TVORKELBaseDataSet(platform::TComponent* AOwner) : TDataSet(AOwner) {}

    platform::UnicodeString ClassName() const override { return u"TVORKELBaseDataSet"; }

    vorkelen::TVORKELCursor* Handle() const { return FHandle; }

    // The record buffer field access uses in the current state; false (and
    // a null Buffer) when the state has none.
    virtual bool GetActiveRecordBuffer(uint8_t*& Buffer) = 0;
    // Adds one platform field definition for an engine field (skipped for a
    // type without platform type; an auto-increment field is never required).
    virtual void AddFieldDesc(const TVORKELFieldValues& Values);

    // A BCD field to the native form: the 34-byte record zeroed, then filled
    // from the fixed-point value (x 10,000) with precision 32 and the field's
    // Size as scale. Every other conversion is the platform's.
    void DataConvert(platform::TField* Field, const void* Source, void* Dest, bool ToNative) override;

protected:
    // ==== BLOB streams (blobs/) ====
    // A stream hands exceptions of its destructor to the dataset's handler.
    friend class TVORKELBlobStream;

    vorkelen::TVORKELCursor* FHandle = nullptr;
};

}  // namespace vorkeltb
