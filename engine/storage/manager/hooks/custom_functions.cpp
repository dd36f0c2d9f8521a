/*
 * Stores a function's signature at fixed offsets in a byte image and keeps such images in an
 * owning table. Reads are bounded by the length and count bytes held in the same image. The table
 * fills its slots from the front, so FFunctionCount is also the index of the next free slot, and
 * lookups hand out raw pointers to definitions the table still owns.
 */
#include "engine/storage/manager/hooks/custom_functions.h"

#include <algorithm>

#include "engine/storage/support/text/text_utils.h"
#include "platform/core/exceptions.h"

namespace vorkelcn {

std::string TVORKELFunctionDefinition::FunctionName() const {
    // The clamp keeps the read inside the name area even when the length byte holds more than 128.
    const std::size_t length = std::min<std::size_t>(FImage[kNameOffset], MaxNameLength);
    return std::string(reinterpret_cast<const char*>(FImage.data() + kNameOffset + 1), length);
}

void TVORKELFunctionDefinition::SetFunctionName(std::string_view Name) {
    const std::size_t length = std::min(Name.size(), MaxNameLength);
    FImage[kNameOffset] = static_cast<uint8_t>(length);
    std::copy_n(Name.data(), length, FImage.data() + kNameOffset + 1);
    // Clears what a longer earlier name left behind: for "ABS", bytes 4 to 128 become 0.
    std::fill(FImage.data() + kNameOffset + 1 + length, FImage.data() + kResultTypeOffset, uint8_t{0});
}

void TVORKELFunctionDefinition::AddParam(uint8_t DataType, uint8_t SubType) {
    const uint8_t count = ParamCount();
    if (count >= MaxParamCount) {
        throw platform::EDatabaseError("Too many parameters for function '" + FunctionName() +
                                       "', a function takes at most 64");
    }
    // The old count is the zero-based index of the new pair: a third parameter finds count 2 and
    // goes to bytes 136 and 137.
    FImage[kParamsOffset + 2 * count] = DataType;
    FImage[kParamsOffset + 2 * count + 1] = SubType;
    FImage[kParamCountOffset] = static_cast<uint8_t>(count + 1);
}

uint8_t TVORKELFunctionDefinition::ParamDataType(int Param) const {
    if (Param < 1 || Param > ParamCount()) return 0;
    return FImage[kParamsOffset + 2 * (Param - 1)];
}

uint8_t TVORKELFunctionDefinition::ParamSubType(int Param) const {
    if (Param < 1 || Param > ParamCount()) return 0;
    return FImage[kParamsOffset + 2 * (Param - 1) + 1];
}

}  // namespace vorkelcn

namespace vorkelen {

void TVORKELFunctionTable::Add(std::unique_ptr<vorkelcn::TVORKELFunctionDefinition> Definition) {
    // Skipping null keeps the slots below FFunctionCount filled, which the name lookup relies on
    // when it dereferences them unchecked.
    if (!Definition) return;
    if (FFunctionCount >= Capacity) {
        throw platform::EDatabaseError("Too many custom functions, function '" + Definition->FunctionName() +
                                       "' exceeds the limit of 1024");
    }
    FFunctionDefinitions[FFunctionCount++] = std::move(Definition);
}

vorkelcn::pVORKELFunctionDefinition TVORKELFunctionTable::GetFunctionDefinitionByPos(uint16_t FunctionIndex) const {
    if (FunctionIndex == 0 || FunctionIndex > FFunctionCount) return nullptr;
    return FFunctionDefinitions[FunctionIndex - 1].get();
}

vorkelcn::pVORKELFunctionDefinition TVORKELFunctionTable::GetFunctionDefinitionByName(
    std::string_view NameOfFunction) const {
    const std::string name(NameOfFunction);
    // Add accepts duplicate names, so a later namesake can be reached only by position.
    for (uint16_t i = 0; i < FFunctionCount; ++i) {
        if (vorkellb::CompareAnsiTextNoCase(FFunctionDefinitions[i]->FunctionName(), name) == 0) {
            return FFunctionDefinitions[i].get();
        }
    }
    return nullptr;
}

void TVORKELFunctionTable::Clear() {
    for (uint16_t i = 0; i < FFunctionCount; ++i) FFunctionDefinitions[i].reset();
    FFunctionCount = 0;
}

}  // namespace vorkelen
