// Marshalling of parameter values into field definitions and one value
// buffer for a statement manager, and adopting the types (and values) it
// describes.
#include "engine/dataset/params/param_marshalling.h"

#include <cstring>
#include <string>

#include "engine/dataset/defs/field_type_map.h"
#include "engine/dataset/params/vorkel_params.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/values/data_types.h"
#include "platform/core/byte_image.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace vorkeltb {

using namespace platform;

namespace {

// Carries parameter values to a statement manager and takes its descriptions back.
// BuildStatementParams first plans the type and size of each parameter, then allocates one buffer
// and writes a definition and a slot for each, with BLOB bytes kept apart. AdoptStatementParams
// goes the other way, finding each slot through its definition's offset. The value bytes
// themselves are written and read by TVORKELParam's GetData and SetData.
constexpr int32_t kLongStringLimit = 512;
constexpr int32_t kBlobSlotSize = 8;
// Slot offsets are stored in 16 bits, so this bound is what keeps the narrowing of offset and size
// lossless.
constexpr std::size_t kMaxBufferSize = 65535;

bool IsStringKind(TFieldType Type) { return Type == ftString || Type == ftFixedChar || Type == ftWideString; }

[[noreturn]] void RefuseStatement(const std::string& Message) {
    vorkelen::GetEngineManager().RaiseError(vorkelcn::VORKEL_SQLEXEC, {.Message = Message});
}

// What the sizing pass decides for one parameter. Param is borrowed from the collection, and Size
// leaves out the flag byte.
struct TPlannedParam {
    const TVORKELParam* Param;
    uint8_t DataType;
    uint8_t SubType;
    int32_t Size;
    bool Blob;
};

}  // namespace

int BuildStatementParams(const TVORKELParams& Params, int MaxCount, TStatementParamBuffers& Out,
                         const TParamBlockSink& Sink) {
    // The previous contents go here, BlobHandles included, so a caller that reuses Out has to free
    // those handles beforehand.
    Out = TStatementParamBuffers{};
    const int count = Params.Count();
    if (count > MaxCount) {
        RefuseStatement("Maximum number of parameters (" + std::to_string(MaxCount) + ") exceeded");
    }
    // Steps 1 and 2 for every parameter first, so that the limits are known
    // before anything is written.
    std::vector<TPlannedParam> planned;
    planned.reserve(static_cast<std::size_t>(count));
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        const TVORKELParam* param = Params.Items(i);
        const TFieldType type = param->DataType();
        TPlannedParam plan{param, 0, 0, 0, false};
        // The limit counts ANSI bytes, not characters. A text of 512 bytes stays a string and
        // takes 514 bytes (flag, text, terminator); one of 513 bytes becomes a memo and takes 9.
        if (IsStringKind(type) && !param->IsNull() &&
            static_cast<int32_t>(param->Value().AsAnsiString().size()) > kLongStringLimit) {
            plan.DataType = vorkelcn::dtBlob;
            plan.SubType = vorkelcn::stMemo;
        } else {
            FieldTypeToEngineType(type, plan.DataType, plan.SubType);
        }
        if (plan.DataType == 0) {
            DatabaseError(FormatText(u"No parameter type for parameter '%s'", {Params.Item(i)->Name()}),
                          Params.OwnerComponent());
        }
        plan.Blob = plan.DataType == vorkelcn::dtBlob;
        plan.Size = plan.Blob ? kBlobSlotSize : param->GetDataSize();
        // The extra byte is the null flag. An integer (4) followed by the string "abc" (4 with its
        // terminator) gives 5 + 5 = 10, with the second slot at offset 5.
        total += static_cast<std::size_t>(plan.Size) + 1;
        if (total > kMaxBufferSize) {
            RefuseStatement("Maximum size of parameter values (" + std::to_string(kMaxBufferSize) +
                            " bytes) exceeded");
        }
        planned.push_back(plan);
    }
    // The zero fill matters: a null parameter never has its flag written below, and a null BLOB
    // leaves its count and handle untouched.
    Out.Buffer.assign(total, 0);
    std::size_t offset = 0;
    for (int i = 0; i < count; ++i) {
        const TPlannedParam& plan = planned[static_cast<std::size_t>(i)];
        // 3.
        auto definition = std::make_unique<vorkelcn::TVORKELFieldDefinition>();
        definition->FieldNum = static_cast<uint16_t>(i + 1);
        definition->FieldName = CutAnsiText(UnicodeToAnsi(Params.Item(i)->Name()), vorkelcn::MaxFieldNameLength);
        definition->DataType = plan.DataType;
        definition->SubType = plan.SubType;
        definition->DataSize = static_cast<uint16_t>(plan.Size);
        if (plan.DataType == vorkelcn::dtBcd) definition->DataDecimals = 4;
        definition->Offset = static_cast<uint16_t>(offset);
        uint8_t* slot = Out.Buffer.data() + offset;
        uint8_t* value = slot + 1;
        const bool isNull = plan.Param->IsNull();
        // 4.
        if (plan.Blob) {
            if (!isNull) {
                const std::string text = plan.Param->AsBlob();
                std::vector<uint8_t> copy(text.begin(), text.end());
                const auto bytes = static_cast<int32_t>(copy.size());
                uint32_t handle = 0;
                if (Sink) {
                    handle = Sink(std::move(copy));
                } else {
                    Out.BlobCopies.push_back(std::move(copy));
                    // Taken after the push, so the first copy gets 1 and 0 stays free to mean a
                    // null BLOB.
                    handle = static_cast<uint32_t>(Out.BlobCopies.size());
                }
                Out.BlobHandles.push_back(handle);
                WriteLE<int32_t>(value, 0, bytes);
                WriteLE<uint32_t>(value, 4, handle);
            }
        } else {
            plan.Param->GetData(value);
        }
        // 5. A string without CHAR's fixed width loses its trailing blanks,
        // and an empty one travels as null.
        if (!isNull) {
            // "ab" with two trailing blanks has Size 5 and length 4; the loop zeroes both blanks
            // and the flag becomes 1. A text of blanks alone shrinks to length 0 and is sent as
            // null. DataSize keeps the untrimmed size, so the offsets do not move.
            if (plan.DataType == vorkelcn::dtString && plan.SubType != vorkelcn::stChar) {
                std::size_t length = strnlen(reinterpret_cast<const char*>(value), static_cast<std::size_t>(plan.Size));
                while (length > 0 && value[length - 1] == ' ') value[--length] = 0;
                slot[0] = length > 0 ? 1 : 0;
            } else if (plan.DataType == vorkelcn::dtString) {
                // Fixed-width text keeps its blanks, so a value made up of blanks still counts as
                // present.
                slot[0] = value[0] != 0 ? 1 : 0;
            } else {
                // This covers BLOBs too: an empty one that is not null is sent as present, with
                // count 0 and a handle.
                slot[0] = 1;
            }
        }
        // The raw pointer is taken before the move and stays valid while Definitions owns the
        // object, even when the vector reallocates.
        Out.Pointers.push_back(definition.get());
        Out.Definitions.push_back(std::move(definition));
        offset += static_cast<std::size_t>(plan.Size) + 1;
    }
    return count;
}

// With TakeValues the collection starts empty, so the parameters are named Param_0, Param_1 and so
// on. Without it, existing names and values are not cleared here, and parameters past Count are
// left alone.
void AdoptStatementParams(TVORKELParams& Params, int Count, const vorkelcn::pVORKELFieldDefinition* Definitions,
                          const uint8_t* Buffer, bool TakeValues) {
    if (TakeValues) Params.Clear();
    for (int i = 0; i < Count; ++i) {
        const vorkelcn::TVORKELFieldDefinition& definition = *Definitions[i];
        TVORKELParam* param = i < Params.Count() ? Params.Item(i) : nullptr;
        if (param == nullptr) {
            param = Params.AddParam();
            param->SetName(u"Param_" + IntToStrU(i));
        }
        // A descriptor without a type leaves the parameter's own type in place.
        if (definition.DataType != 0) {
            param->ConvertDataType(EngineTypeToFieldType(definition.DataType, definition.SubType));
        }
        if (!TakeValues || Buffer == nullptr) continue;
        const uint8_t* slot = Buffer + definition.Offset;
        if (slot[0] == 0) {
            param->Clear();
        } else {
            param->SetData(slot + 1, definition.DataSize);
        }
    }
}

}  // namespace vorkeltb
