#include "engine/expr/functions/expr_custom_call.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/sql_services.h"
#include "engine/storage/support/text/cp932_chars.h"
#include "engine/storage/files/cursor_services.h"
#include "engine/storage/manager/hooks/custom_functions.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/manager/hooks/engine_hooks.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/values/field_definition.h"

namespace vorkellb {
namespace {

using vorkelcn::TVORKELFieldDefinition;

// The hook receives a table of this many definition slots.
constexpr std::size_t kDefinitionSlots = 1024;
// Offsets in a parameter definition are 16-bit.
constexpr uint32_t kMaxParamBufferSize = 65535;

[[noreturn]] void RaiseCallError(const std::string& Message) {
    vorkelen::GetEngineManager().RaiseError(vorkelcn::VORKEL_SQLPARSE, {.Message = Message});
}

// ASCII letters upper-cased; double-byte characters are left whole.
std::string UpperCaseName(std::string_view Name) {
    std::string upper(Name);
    for (std::size_t i = 0; i < upper.size(); i = cp932::NextCharIndex(upper, i)) {
        if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
    }
    return upper;
}

// At most MaxFieldNameLength bytes, never ending inside a double-byte character.
std::string CutFieldName(const std::string& Name) {
    std::size_t end = 0;
    while (end < Name.size()) {
        const std::size_t next = cp932::NextCharIndex(Name, end);
        if (next > vorkelcn::MaxFieldNameLength) break;
        end = next;
    }
    return Name.substr(0, end);
}

// A column argument is named after its source table, its column and its
// position (ORDERS_Amount_2); any other argument Param_<position>.
std::string ParameterName(const TVORKELExprToken& Argument, int Position) {
    const std::string position = std::to_string(Position);
    if (Argument.TokenType != etFIELD) return CutFieldName("Param_" + position);
    std::string source = Argument.SourceAlias;
    if (const auto* table = dynamic_cast<const TVORKELSourceTableServices*>(Argument.DataSource)) {
        source = table->FTableName;
    } else if (const auto* cursor = dynamic_cast<const vorkelen::TVORKELCursorServices*>(Argument.DataSource)) {
        source = cursor->FTableName;
    }
    return CutFieldName(source + "_" + Argument.FieldName + "_" + position);
}

// Removes the trailing blanks (bytes 1 to 32) of the zero-terminated text of
// at most Size bytes at Text; returns the length left. A blank is never the
// second byte of a double-byte character.
std::size_t TrimTrailingBlanks(uint8_t* Text, std::size_t Size) {
    std::size_t length = 0;
    while (length < Size && Text[length] != 0) ++length;
    while (length > 0 && Text[length - 1] <= ' ') Text[--length] = 0;
    return length;
}

// What one call allocates, freed when the call ends on every path: the
// definitions, the parameter buffer, and the copies of BLOB values the buffer
// points to.
class TVORKELCustomCallFrame {
public:
    explicit TVORKELCustomCallFrame(std::size_t BufferSize) : FBuffer(BufferSize, 0) {}
    TVORKELCustomCallFrame(const TVORKELCustomCallFrame&) = delete;
    TVORKELCustomCallFrame& operator=(const TVORKELCustomCallFrame&) = delete;
    ~TVORKELCustomCallFrame() {
        for (void* copy : FBlobCopies) std::free(copy);
    }

    TVORKELFieldDefinition& NewDefinition(std::size_t Slot) {
        FDefinitions[Slot] = std::make_unique<TVORKELFieldDefinition>();
        FSlots[Slot] = FDefinitions[Slot].get();
        return *FDefinitions[Slot];
    }

    // Writes the argument's value at Position, remembering a BLOB copy.
    void PutValue(const TVORKELExprToken& Argument, std::size_t Position) {
        Argument.GetParamData(FBuffer.data() + Position);
        if (Argument.GetParamDataType() != vorkelcn::dtBlob) return;
        void* copy = nullptr;
        std::memcpy(&copy, FBuffer.data() + Position + 4, sizeof(copy));
        if (copy != nullptr) FBlobCopies.push_back(copy);
    }

    uint8_t* Buffer() { return FBuffer.data(); }
    TVORKELFieldDefinition* const* Slots() const { return FSlots.data(); }

private:
    std::vector<uint8_t> FBuffer;
    std::array<std::unique_ptr<TVORKELFieldDefinition>, vorkelcn::TVORKELFunctionDefinition::MaxParamCount>
        FDefinitions;
    std::array<TVORKELFieldDefinition*, kDefinitionSlots> FSlots{};
    std::vector<void*> FBlobCopies;
};

// The definition, looked up once by the token's literal and then kept.
const vorkelcn::TVORKELFunctionDefinition& FunctionDefinitionOf(TVORKELExprToken& Token) {
    if (Token.FunctionDefinition == nullptr) {
        Token.FunctionDefinition = vorkelen::GetEngineManager().Hooks().GetFunctionDefinitionByName(Token.TokenLiteral);
    }
    if (Token.FunctionDefinition == nullptr) {
        RaiseCallError("Internal error: Function \"" + Token.TokenLiteral + "\" specified illegally");
    }
    return *Token.FunctionDefinition;
}

// Hands the evaluated arguments to the hook and takes its result. Its frame
// holds the definition table (several kilobytes), so it is kept out of the
// argument evaluation, which recurses once per level of nested calls.
[[gnu::noinline]] void CallCustomFunction(TVORKELExprToken* ExpToken, int ParamCount) {
    // The sizes are summed in 32 bits, so that a list too long for the 16-bit
    // offsets is refused rather than wrapped.
    uint32_t bufferSize = 0;
    for (int i = 0; i < ParamCount; ++i) {
        const int32_t size = ExpToken->ArgumentExpTokens[i]->GetParamDataSize();
        bufferSize += static_cast<uint32_t>(size > 0 ? size : 0) + 1;
    }
    if (bufferSize > kMaxParamBufferSize) {
        RaiseCallError("Internal error: Parameters of function \"" + ExpToken->TokenLiteral +
                       "\" need more than 65535 bytes");
    }

    TVORKELCustomCallFrame frame(bufferSize);
    uint32_t offset = 0;
    for (int p = 1; p <= ParamCount; ++p) {
        const TVORKELExprToken& argument = *ExpToken->ArgumentExpTokens[p - 1];
        const int32_t dataSize = argument.GetParamDataSize() > 0 ? argument.GetParamDataSize() : 0;
        TVORKELFieldDefinition& parameter = frame.NewDefinition(static_cast<std::size_t>(p - 1));
        parameter.FieldNum = static_cast<uint16_t>(p);
        parameter.FieldName = ParameterName(argument, p);
        parameter.DataType = argument.GetParamDataType();
        parameter.SubType = argument.GetParamSubType();
        parameter.DataSize = static_cast<uint16_t>(dataSize);
        parameter.DataDecimals = argument.DataDecimals;
        parameter.Offset = static_cast<uint16_t>(offset);
        // A NULL reaches the hook as flag 0 over zero bytes, whatever its
        // buffer holds.
        if (!argument.IsNull) {
            frame.PutValue(argument, offset + 1);
            bool hasValue = true;
            if (parameter.DataType == vorkelcn::dtString) {
                uint8_t* text = frame.Buffer() + offset + 1;
                const std::size_t size = static_cast<std::size_t>(dataSize);
                std::size_t length = 0;
                if (parameter.SubType == vorkelcn::stChar) {
                    while (length < size && text[length] != 0) ++length;
                } else {
                    length = TrimTrailingBlanks(text, size);
                }
                hasValue = length > 0;
            }
            frame.Buffer()[offset] = hasValue ? 1 : 0;
        }
        offset += static_cast<uint32_t>(dataSize) + 1;
    }

    // The program's hook: whatever it raises gives NULL and the evaluation
    // goes on.
    try {
        std::vector<uint8_t> result;
        vorkelen::GetEngineManager().Hooks().CustomFunction(UpperCaseName(ExpToken->TokenLiteral),
                                                            static_cast<uint16_t>(ParamCount), frame.Slots(),
                                                            frame.Buffer(), ExpToken->DataType, ExpToken->SubType,
                                                            result);
        if (result.empty()) {
            ExpToken->IsNull = true;
        } else {
            const auto size = static_cast<int32_t>(result.size());
            // One byte more than the value, so that a text without its
            // terminator still ends inside the buffer.
            ExpToken->ChangeDataSize(size);
            ExpToken->ResizeValueBuffer(size + 1);
            std::memcpy(ExpToken->Value(), result.data(), result.size());
            ExpToken->Value()[size] = 0;
            ExpToken->IsNull = false;
        }
    } catch (...) {
        ExpToken->IsNull = true;
    }
}

}  // namespace

void EvaluateCustomFunction(TVORKELExprToken* ExpToken, const uint8_t* RecordData, uint32_t LocaleID,
                            const TVORKELEvaluateFieldEvent& OnEvaluateField) {
    const vorkelcn::TVORKELFunctionDefinition& definition = FunctionDefinitionOf(*ExpToken);
    const int paramCount = definition.ParamCount();
    if (paramCount > vorkelcn::TVORKELFunctionDefinition::MaxParamCount || ExpToken->ArgumentCount() < paramCount) {
        RaiseCallError("Internal error: Function \"" + ExpToken->TokenLiteral + "\" specified illegally");
    }
    for (int i = 0; i < paramCount; ++i) {
        if (ExpToken->ArgumentExpTokens[i] == nullptr) {
            RaiseCallError("Internal error: Function \"" + ExpToken->TokenLiteral + "\" specified illegally");
        }
    }

    for (int i = 0; i < paramCount; ++i) {
        EvaluateExpression(ExpToken->ArgumentExpTokens[i], RecordData, LocaleID, OnEvaluateField);
    }
    CallCustomFunction(ExpToken, paramCount);
}

}  // namespace vorkellb
