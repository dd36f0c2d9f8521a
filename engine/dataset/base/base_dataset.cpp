/*
 * Supplies the engine datasets' field definitions and their one special field conversion,
 * fixed-point values to BCD.
 */
#include "engine/dataset/base/base_dataset.h"

#include <cstring>

#include "engine/dataset/base/field_desc.h"
#include "platform/db/fields/field.h"
#include "platform/db/values/bcd.h"

namespace vorkeltb {

// The qualifier is needed: unqualified, the name would find this method itself.
void TVORKELBaseDataSet::AddFieldDesc(const TVORKELFieldValues& Values) { vorkeltb::AddFieldDesc(FieldDefs(), Values); }

void TVORKELBaseDataSet::DataConvert(platform::TField* Field, const void* Source, void* Dest, bool ToNative) {
    if (Field->DataType() == platform::ftBCD && ToNative) {
        platform::Currency value = 0;
        // Copied bytewise because Source is untyped; 12.34 arrives as the integer 123400.
        std::memcpy(&value, Source, sizeof value);
        platform::TBcd bcd{};
        platform::CurrToBCD(value, bcd, 32, Field->Size());
        std::memcpy(Dest, bcd.data(), bcd.size());
        return;
    }
    TDataSet::DataConvert(Field, Source, Dest, ToNative);
}

}  // namespace vorkeltb
