// The native value of one field, read for a typed accessor (AsInteger,
// AsFloat, AsAnsiString...): the bytes sit on the stack when they fit, as
// every fixed-size value and ordinary text does, so that reading a field
// allocates nothing; only a longer column takes the heap. The buffer is
// sized as TField's own reads size it: the larger of the field's DataSize
// and what its dataset says the column holds, plus one zeroed byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/db/fields/field.h"

namespace platform {

class TNativeRead {
public:
    explicit TNativeRead(const TField& Field);
    TNativeRead(const TNativeRead&) = delete;
    TNativeRead& operator=(const TNativeRead&) = delete;

    // The size of the buffer a read of Field takes: code that reads one
    // field many times (a grid column) works it out once.
    static std::size_t BufferSize(const TField& Field);

    // False for a null value.
    bool Present() const { return FPresent; }
    const uint8_t* Data() const { return FData; }
    std::size_t Size() const { return FSize; }

private:
    static constexpr std::size_t InlineSize = 528;
    alignas(8) uint8_t FInline[InlineSize];
    std::unique_ptr<uint8_t[]> FHeap;
    uint8_t* FData = FInline;
    std::size_t FSize = 0;
    bool FPresent = false;
};

}  // namespace platform
