/*
 * Resizes, snapshots, compresses and decompresses the bytes of one BLOB value, with the
 * compression work done by the engine manager's hooks.
 */
#include "engine/storage/tables/blob_buffer.h"

#include "engine/storage/manager/engine_manager.h"

namespace vorkelen {

TVORKELBlobBuffer::TVORKELBlobBuffer(TVORKELCursorServices* Owner) : FCursor(Owner) {}

void TVORKELBlobBuffer::SetSize(int32_t Value) {
    // Negative sizes count as 0. An unchanged size returns early and leaves the dirty mark as it
    // is.
    const int32_t size = Value > 0 ? Value : 0;
    if (size == Size()) return;
    if (size == 0) {
        FBuffer.clear();
        FBuffer.shrink_to_fit();
    } else {
        FBuffer.resize(static_cast<std::size_t>(size), 0);
    }
    FIsDirty = true;
}

void TVORKELBlobBuffer::SaveBuffer() { FOldBuffer = FBuffer; }

bool TVORKELBlobBuffer::IsCompressedField() const {
    return FFieldDefinition != nullptr && FFieldDefinition->Compression > 0 && !FBuffer.empty();
}

void TVORKELBlobBuffer::ReplaceBytes(std::vector<uint8_t>& Value) {
    // Swaps instead of calling SetSize, which would mark the value dirty.
    FBuffer.swap(Value);
    if (FBuffer.empty()) FBuffer.shrink_to_fit();
}

void TVORKELBlobBuffer::CompressBuffer() {
    if (!IsCompressedField()) return;
    std::vector<uint8_t> compressed;  // freed on every path
    // The output gets its own vector; the value's bytes are replaced only once the hook has
    // returned.
    GetEngineManager().Hooks().Compress(FBuffer.data(), Size(), FFieldDefinition->Compression, compressed);
    ReplaceBytes(compressed);
}

void TVORKELBlobBuffer::DecompressBuffer() {
    if (!IsCompressedField()) return;
    std::vector<uint8_t> plain;
    GetEngineManager().Hooks().Decompress(FBuffer.data(), Size(), plain);
    ReplaceBytes(plain);
}

}  // namespace vorkelen
