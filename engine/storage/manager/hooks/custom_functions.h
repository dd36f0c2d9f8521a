// Custom SQL functions as the engine knows them: one definition per function
// (its name, result type and parameter types) and the engine manager's table
// of at most 1,024 of them. The table is filled at activation through the
// OnGetCustomFunctions hook and emptied by Reset; the parser and the type
// checker look definitions up by name, the evaluator keeps a reference to the
// one it calls.
//
// The table owns its definitions; a reference stays valid until the table is
// cleared. Neither the table nor a definition can be filled past its limit
// (1,024 functions, 64 parameters): the attempt raises the platform's
// database error. No locks: the table changes only while the engine is
// activated or reset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vorkelcn {

// One custom function, kept in memory only, as a 260-byte image: the name as
// a length byte and up to 128 characters at 0, ResultType at 129,
// ResultSubType at 130, ParamCount at 131 and 64 pairs of parameter data type
// and subtype at 132 (unused pairs 0).
class TVORKELFunctionDefinition {
public:
    static constexpr std::size_t ImageSize = 260;
    static constexpr std::size_t MaxNameLength = 128;
    static constexpr uint8_t MaxParamCount = 64;

    std::string FunctionName() const;
    // Cut to 128 characters.
    void SetFunctionName(std::string_view Name);

    uint8_t ResultType() const { return FImage[kResultTypeOffset]; }
    uint8_t ResultSubType() const { return FImage[kResultSubTypeOffset]; }
    void SetResultType(uint8_t Value) { FImage[kResultTypeOffset] = Value; }
    void SetResultSubType(uint8_t Value) { FImage[kResultSubTypeOffset] = Value; }

    uint8_t ParamCount() const { return FImage[kParamCountOffset]; }
    // Appends the next parameter's type pair; a 65th parameter raises
    // EDatabaseError and leaves the definition unchanged.
    void AddParam(uint8_t DataType, uint8_t SubType);
    // The pair of parameter Param (1-based); 0 outside 1 to ParamCount.
    uint8_t ParamDataType(int Param) const;
    uint8_t ParamSubType(int Param) const;

    const uint8_t* Image() const { return FImage.data(); }

private:
    static constexpr std::size_t kNameOffset = 0;
    static constexpr std::size_t kResultTypeOffset = 129;
    static constexpr std::size_t kResultSubTypeOffset = 130;
    static constexpr std::size_t kParamCountOffset = 131;
    static constexpr std::size_t kParamsOffset = 132;
    static_assert(kParamsOffset + 2 * MaxParamCount == ImageSize);

    std::array<uint8_t, ImageSize> FImage{};
};

using pVORKELFunctionDefinition = TVORKELFunctionDefinition*;

}  // namespace vorkelcn

namespace vorkelen {

// The engine manager's custom-function table: positions 1 to FunctionCount
// hold the definitions in the order they were added.
class TVORKELFunctionTable {
public:
    static constexpr uint16_t Capacity = 1024;

    TVORKELFunctionTable() = default;
    TVORKELFunctionTable(const TVORKELFunctionTable&) = delete;
    TVORKELFunctionTable& operator=(const TVORKELFunctionTable&) = delete;

    uint16_t FunctionCount() const { return FFunctionCount; }

    // Takes the definition into the next position. When all 1,024 positions
    // are taken it raises EDatabaseError and the definition is freed.
    void Add(std::unique_ptr<vorkelcn::TVORKELFunctionDefinition> Definition);

    // The definition at Position; null for 0 or a position above FunctionCount.
    vorkelcn::pVORKELFunctionDefinition GetFunctionDefinitionByPos(uint16_t FunctionIndex) const;
    // The first definition from position 1 up whose name equals the given
    // one with letter case ignored; null when none does.
    vorkelcn::pVORKELFunctionDefinition GetFunctionDefinitionByName(std::string_view NameOfFunction) const;

    // Frees every definition and empties the table.
    void Clear();

private:
    std::array<std::unique_ptr<vorkelcn::TVORKELFunctionDefinition>, Capacity> FFunctionDefinitions;
    uint16_t FFunctionCount = 0;
};

}  // namespace vorkelen
