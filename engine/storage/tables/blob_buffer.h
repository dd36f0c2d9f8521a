// TVORKELBlobBuffer: one BLOB value (BLOB, MEMO or GRAPHIC field) that a
// cursor has opened in memory for reading or writing, registered under a
// handle in the cursor's BLOB-buffer registry. It holds the value's bytes, a
// copy of them as they were when opened (for cancelling and for the
// full-text upkeep), where the value is stored (first block and signature)
// and how it was opened. Before the cursor writes the value's chain it
// compresses the bytes when the field asks for it (zlib at the field's
// level, through the engine manager's hook), and decompresses them after
// reading.
//
// Ownership: the cursor owns its BLOB buffers; the buffer owns its byte
// copies. The field definition and the cursor are not owned. No locks: one
// cursor works on a buffer at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/support/lists/base_object.h"
#include "engine/storage/files/cursor_services.h"
#include "engine/storage/values/field_definition.h"

namespace vorkelen {

class TVORKELBlobBuffer : public vorkellb::TVORKELHandleObject {
public:
    // An empty value, not dirty.
    explicit TVORKELBlobBuffer(TVORKELCursorServices* Owner);

    void IncUseCount() { ++FUseCount; }
    void DecUseCount() {
        if (FUseCount > 0) --FUseCount;
    }
    // The old copy becomes the current bytes.
    void SaveBuffer();
    // For a compressed field: the bytes become their compressed form (15001
    // when compression fails). The dirty flag is left alone.
    void CompressBuffer();
    // For a compressed field: the bytes become their uncompressed form (15002
    // when they do not decompress).
    void DecompressBuffer();

    TVORKELCursorServices* Cursor() const { return FCursor; }
    bool IsDirty() const { return FIsDirty; }
    void SetIsDirty(bool Value) { FIsDirty = Value; }
    int32_t Signature() const { return FSignature; }
    void SetSignature(int32_t Value) { FSignature = Value; }
    vorkelcn::pVORKELFieldDefinition FieldDefinition() const { return FFieldDefinition; }
    void SetFieldDefinition(vorkelcn::pVORKELFieldDefinition Value) { FFieldDefinition = Value; }
    int32_t BlockNumber() const { return FBlockNumber; }
    void SetBlockNumber(int32_t Value) { FBlockNumber = Value; }
    int32_t RecordNumber() const { return FRecordNumber; }
    void SetRecordNumber(int32_t Value) { FRecordNumber = Value; }
    // The value's bytes, exactly Size of them (null when empty).
    uint8_t* Buffer() { return FBuffer.empty() ? nullptr : FBuffer.data(); }
    const uint8_t* Buffer() const { return FBuffer.empty() ? nullptr : FBuffer.data(); }
    const uint8_t* OldBuffer() const { return FOldBuffer.empty() ? nullptr : FOldBuffer.data(); }
    int32_t Size() const { return static_cast<int32_t>(FBuffer.size()); }
    // A different size reallocates the bytes (new ones zero, 0 frees them)
    // and marks the value dirty.
    void SetSize(int32_t Value);
    int32_t OldSize() const { return static_cast<int32_t>(FOldBuffer.size()); }
    uint8_t OpenMode() const { return FOpenMode; }
    void SetOpenMode(uint8_t Value) { FOpenMode = Value; }
    uint16_t UseCount() const { return FUseCount; }
    bool EngineAllocated() const { return FEngineAllocated; }
    void SetEngineAllocated(bool Value) { FEngineAllocated = Value; }
    int32_t RemoteID() const { return FRemoteID; }
    void SetRemoteID(int32_t Value) { FRemoteID = Value; }

    // The bytes become Value's, whatever their length (Value receives the
    // old ones); the dirty mark stays as it is.
    void ReplaceBytes(std::vector<uint8_t>& Value);

    // The chain as the last read walked it: its blocks in order, the first
    // block's PrevNumber and the last one's NextNumber (the blocks a shorter
    // value left linked after it), and the BLOB file's change count then.
    // A rewrite that finds the count unchanged writes into these blocks
    // without reading them again.
    struct TWalkedChain {
        std::vector<int32_t> Blocks;
        int32_t FirstPrev = 0;
        int32_t TailNext = 0;
        uint64_t ChangeCount = 0;
    };
    TWalkedChain& WalkedChain() { return FWalkedChain; }
    void ForgetWalkedChain() { FWalkedChain.Blocks.clear(); }

private:
    bool IsCompressedField() const;

    TVORKELCursorServices* FCursor;
    bool FIsDirty = false;
    int32_t FSignature = 0;
    vorkelcn::pVORKELFieldDefinition FFieldDefinition = nullptr;
    int32_t FBlockNumber = 0;
    int32_t FRecordNumber = 0;
    std::vector<uint8_t> FBuffer;
    std::vector<uint8_t> FOldBuffer;
    uint8_t FOpenMode = 0;
    uint16_t FUseCount = 0;
    bool FEngineAllocated = false;
    int32_t FRemoteID = 0;
    TWalkedChain FWalkedChain;
};

}  // namespace vorkelen
