// The exchange of a statement's `?` parameters with its caller: the
// definitions and value buffer GetStatementParameters describes, the values
// SetStatementParameters takes back, and the blocks that carry BLOB and memo
// values by 32-bit handle.
#include <cstring>

#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/values/data_types.h"
#include "platform/core/byte_image.h"

namespace vorkelsq {

namespace {

// A BLOB or memo slot: a 32-bit count and a 32-bit block handle.
constexpr uint16_t kBlobSlotSize = 8;
constexpr std::size_t kMaxBufferSize = 65535;

bool IsBlobSlot(uint8_t ParamDataType) { return ParamDataType == vorkelcn::dtBlob; }

// A parameter typed from a column is a NULL without a size; a type of fixed
// size still needs its whole slot.
int32_t ParamSlotSize(const vorkellb::TVORKELExprToken& Token) {
    const int32_t size = Token.GetParamDataSize();
    const uint8_t type = Token.GetParamDataType();
    if (size != 0 || type == vorkelcn::dtString || type == vorkelcn::dtBytes || type == vorkelcn::dtVarBytes ||
        !vorkelcn::IsKnownDataType(type)) {
        return size;
    }
    return vorkelcn::DataSizeOfType(type, Token.GetParamSubType(), 0);
}

}  // namespace

uint32_t TVORKELStatementManager::NewParamBlock(std::vector<uint8_t> Bytes) {
    const uint32_t handle = FNextParamBlock++;
    FParamBlocks.emplace(handle, std::move(Bytes));
    return handle;
}

const std::vector<uint8_t>* TVORKELStatementManager::ParamBlock(uint32_t Handle) const {
    auto it = FParamBlocks.find(Handle);
    return it == FParamBlocks.end() ? nullptr : &it->second;
}

void TVORKELStatementManager::FreeParamBlock(uint32_t Handle) { FParamBlocks.erase(Handle); }

uint16_t TVORKELStatementManager::GetStatementParameters(
    std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>>& ParamDefinitions, std::vector<uint8_t>& ParamBuffer,
    uint16_t& BlobCount, std::vector<uint32_t>& BlobHandles) {
    CheckNotReset();
    // 1.
    BlobCount = 0;
    ParamBuffer.clear();
    ParamDefinitions.clear();
    const std::size_t count = ConstantParameters.size();
    if (count == 0) return 0;
    // Limits of the callers' arrays and of the 16-bit offsets: refused, never wrapped.
    if (count > static_cast<std::size_t>(MaxStatementParameters)) {
        ExecuteError("Maximum number of parameters (" + std::to_string(MaxStatementParameters) + ") exceeded");
    }
    // 2.
    std::vector<uint16_t> sizes(count);
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const vorkellb::TVORKELExprToken& token = *ConstantParameters[i];
        const int32_t size = IsBlobSlot(token.GetParamDataType()) ? kBlobSlotSize : ParamSlotSize(token);
        total += static_cast<std::size_t>(size) + 1;
        if (size < 0 || total > kMaxBufferSize) {
            ExecuteError("Maximum size of parameter values (" + std::to_string(kMaxBufferSize) + " bytes) exceeded");
        }
        sizes[i] = static_cast<uint16_t>(size);
    }
    ParamBuffer.assign(total, 0);
    uint16_t offset = 0;
    std::vector<uint8_t> slot;
    for (std::size_t i = 0; i < count; ++i) {
        const vorkellb::TVORKELExprToken& token = *ConstantParameters[i];
        // 3.
        auto definition = std::make_unique<vorkelcn::TVORKELFieldDefinition>();
        definition->FieldNum = static_cast<uint16_t>(i + 1);
        definition->FieldName = "Param_" + std::to_string(i);
        definition->DataType = token.GetParamDataType();
        definition->SubType = token.GetParamSubType();
        definition->DataSize = sizes[i];
        if (definition->DataType == vorkelcn::dtBcd) definition->DataDecimals = token.DataDecimals;
        definition->Offset = offset;
        uint8_t* value = ParamBuffer.data() + offset + 1;
        // 4. A BLOB or long string travels in a block of its own.
        if (IsBlobSlot(definition->DataType)) {
            slot.assign(static_cast<std::size_t>(vorkellb::TVORKELExprToken::ParamBlobSlotSize), 0);
            token.GetParamData(slot.data());
            int32_t bytes = platform::ReadLE<int32_t>(slot.data(), 0);
            void* copy = nullptr;
            std::memcpy(&copy, slot.data() + 4, sizeof(copy));
            // A long string travels as a memo, whose count leaves out the
            // terminating zero.
            if (token.DataType == vorkelcn::dtString && copy != nullptr && bytes > 0) {
                bytes = static_cast<int32_t>(strnlen(static_cast<const char*>(copy), static_cast<std::size_t>(bytes)));
            }
            std::vector<uint8_t> block;
            if (copy != nullptr && bytes > 0) {
                const auto* begin = static_cast<const uint8_t*>(copy);
                block.assign(begin, begin + bytes);
            }
            std::free(copy);
            const uint32_t handle = NewParamBlock(std::move(block));
            platform::WriteLE<int32_t>(value, 0, bytes);
            platform::WriteLE<uint32_t>(value, 4, handle);
            BlobHandles.push_back(handle);
            ++BlobCount;
        } else {
            token.GetParamData(value);
        }
        // 5. The null flag: a string without CHAR's fixed width loses its
        // trailing blanks, and an empty one reads as NULL.
        if (!token.IsNull) {
            if (definition->DataType == vorkelcn::dtString && definition->SubType != vorkelcn::stChar) {
                std::size_t length = strnlen(reinterpret_cast<const char*>(value), definition->DataSize);
                while (length > 0 && value[length - 1] == ' ') value[--length] = 0;
                ParamBuffer[offset] = length > 0 ? 1 : 0;
            } else {
                ParamBuffer[offset] = 1;
            }
        }
        ParamDefinitions.push_back(std::move(definition));
        // 6.
        offset = static_cast<uint16_t>(offset + sizes[i] + 1);
    }
    return static_cast<uint16_t>(count);
}

uint16_t TVORKELStatementManager::SetStatementParameters(uint16_t ParamCount,
                                                         const vorkelcn::pVORKELFieldDefinition* ParamDefinitions,
                                                         const uint8_t* ParamBuffer) {
    CheckNotReset();
    for (std::size_t i = 0; i < ParamCount && i < ConstantParameters.size(); ++i) {
        const vorkelcn::TVORKELFieldDefinition& definition = *ParamDefinitions[i];
        vorkellb::TVORKELExprToken& token = *ConstantParameters[i];
        const uint8_t* slot = ParamBuffer + definition.Offset;
        const bool isNull = slot[0] == 0;
        token.DataType = definition.DataType;
        token.SubType = definition.SubType;
        if (definition.DataType != vorkelcn::dtBlob) {
            token.ChangeDataSize(definition.DataSize);
            token.DataDecimals = definition.DataDecimals;
            token.IsNull = isNull;
            if (definition.DataSize > 0) std::memcpy(token.Value(), slot + 1, definition.DataSize);
            continue;
        }
        const int32_t count = platform::ReadLE<int32_t>(slot + 1, 0);
        const std::vector<uint8_t>* block = ParamBlock(platform::ReadLE<uint32_t>(slot + 1, 4));
        const int32_t available = block != nullptr ? static_cast<int32_t>(block->size()) : 0;
        const int32_t bytes = count < 0 ? 0 : (count > available ? available : count);
        // A memo keeps one more byte for its terminating zero.
        token.ChangeDataSize(definition.SubType == vorkelcn::stMemo ? bytes + 1 : bytes);
        token.DataDecimals = 0;
        token.IsNull = isNull;
        std::memset(token.Value(), 0, static_cast<std::size_t>(token.ValueBufferSize()));
        if (bytes > 0) std::memcpy(token.Value(), block->data(), static_cast<std::size_t>(bytes));
    }
    return 0;
}

}  // namespace vorkelsq
