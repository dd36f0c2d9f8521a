/*
 * Keeps BLOB values in fixed-size blocks that follow a file header and are linked into chains. The
 * file object supplies the sizes, header rules and block objects for its buffered base class, and
 * a block turns its disk image into a header plus data bytes and back, with decryption and
 * encryption on the way. Block numbers start at 1 and 0 means none; NextEndingBlock is one past
 * the last block. Reading a value follows its chain through the cache, checking links and lengths
 * as it goes.
 */
#include "engine/storage/tables/blob_file.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/files/writes/write_cipher.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/os_environment.h"
#include "platform/core/byte_image.h"

namespace vorkelcn {

namespace BH = BlobHeaderOffset;
namespace KH = BlockHeaderOffset;

void TVORKELBlobHeader::WriteImage(void* Image) const {
    auto* p = static_cast<uint8_t*>(Image);
    std::memset(p, 0, BlobHeaderSize);
    vorkelen::WriteTableFileHeaderPrefix(*this, p);
    platform::WriteLE<int32_t>(p, BH::NextFreeBlock, NextFreeBlock);
    platform::WriteLE<int32_t>(p, BH::NextEndingBlock, NextEndingBlock);
    p[BH::IsDirty] = IsDirty ? 1 : 0;
}

void TVORKELBlobHeader::ReadImage(const void* Image) {
    const auto* p = static_cast<const uint8_t*>(Image);
    vorkelen::ReadTableFileHeaderPrefix(p, *this);
    NextFreeBlock = platform::ReadLE<int32_t>(p, BH::NextFreeBlock);
    NextEndingBlock = platform::ReadLE<int32_t>(p, BH::NextEndingBlock);
    IsDirty = p[BH::IsDirty] != 0;
}

void TVORKELBlockHeader::WriteImage(void* Image) const {
    auto* p = static_cast<uint8_t*>(Image);
    // The fields take 4 + 4 + 2 + 4 + 4 = 18 bytes. Writing them one by one keeps the image
    // independent of struct padding and of the processor's byte order.
    platform::WriteLE<int32_t>(p, KH::PrevNumber, PrevNumber);
    platform::WriteLE<int32_t>(p, KH::NextNumber, NextNumber);
    platform::WriteLE<uint16_t>(p, KH::Length, Length);
    platform::WriteLE<int32_t>(p, KH::Signature, Signature);
    platform::WriteLE<int32_t>(p, KH::TotalLength, TotalLength);
}

void TVORKELBlockHeader::ReadImage(const void* Image) {
    const auto* p = static_cast<const uint8_t*>(Image);
    PrevNumber = platform::ReadLE<int32_t>(p, KH::PrevNumber);
    NextNumber = platform::ReadLE<int32_t>(p, KH::NextNumber);
    Length = platform::ReadLE<uint16_t>(p, KH::Length);
    Signature = platform::ReadLE<int32_t>(p, KH::Signature);
    TotalLength = platform::ReadLE<int32_t>(p, KH::TotalLength);
}

}  // namespace vorkelcn

namespace vorkelen {

using vorkelcn::BlockHeaderSize;

// ---------------------------------------------------------------------------
// TVORKELBlock

TVORKELBlock::TVORKELBlock(TVORKELBlobFile* Owner) : TVORKELBuffer(Owner) {}

TVORKELBlobFile* TVORKELBlock::BlobFile() const { return static_cast<TVORKELBlobFile*>(FBufferedFile); }

// The data bytes of one block (BlobBlockSize - 18), within the memory held.
int32_t TVORKELBlock::DataSize() const { return std::min(BlobFile()->GetBufferSize(), FBufferSize); }

void TVORKELBlock::Initialize(uint8_t DefinitionPos) {
    TVORKELBuffer::Initialize(DefinitionPos);
    FHeader = {};
}

void TVORKELBlock::Copy(const TVORKELBuffer& BufferToCopy) {
    TVORKELBuffer::Copy(BufferToCopy);
    if (const auto* other = dynamic_cast<const TVORKELBlock*>(&BufferToCopy)) FHeader = other->FHeader;
}

void TVORKELBlock::Read(const void* ReadBuffer) {
    // A block in use or with unwritten changes keeps its memory; loading the disk image over it
    // would lose those changes or alter bytes under a user. FReadFlag skips one read in the same
    // way.
    if (FUseCount > 0 || FIsDirty || FReadFlag) {
        FReadFlag = false;
        return;
    }
    TVORKELBlobFile* file = BlobFile();
    const int32_t blockSize = file->GetIOBlockSize();
    const auto* source = static_cast<const uint8_t*>(ReadBuffer);
    if (file->TableManager()->GetEncrypted()) {
        std::vector<uint8_t>& scratch = file->BlockScratch();
        // ReadBuffer is const, so decryption works on a copy. The block header lies inside the
        // encrypted range and can be read only afterwards.
        scratch.assign(source, source + blockSize);
        file->TableManager()->Decrypt(scratch.data(), blockSize);
        source = scratch.data();
    }
    FHeader.ReadImage(source);
    const int32_t size = DataSize();
    if (size > 0) std::memcpy(FBuffer, source + BlockHeaderSize, static_cast<std::size_t>(size));
    FIsDirty = false;
}

void TVORKELBlock::Write(void* WriteBuffer) {
    TVORKELBlobFile* file = BlobFile();
    const int32_t blockSize = file->GetIOBlockSize();
    auto* target = static_cast<uint8_t*>(WriteBuffer);
    FHeader.WriteImage(target);
    const int32_t size = DataSize();
    if (size > 0) std::memcpy(target + BlockHeaderSize, FBuffer, static_cast<std::size_t>(size));
    if (file->TableManager()->GetEncrypted()) EncryptWrittenBlock(*file, target, blockSize);
    FWriteFlag = false;
    FIsDirty = false;
}

uint16_t TVORKELBlock::GetBlockData(int32_t Offset, int32_t LengthToGet, void* BlobBuffer) const {
    const int32_t size = DataSize();
    if (LengthToGet > size || LengthToGet < 0 || Offset < 0) BlobFile()->RaiseTableError(vorkelcn::VORKEL_INVALIDBLOBLEN);
    // Never more than the block holds, whatever a damaged Length says.
    const int32_t held = std::min<int32_t>(FHeader.Length, size);
    // Example with 494 data bytes and Length 100: 50 bytes asked for at offset 80 give min(50, 20)
    // = 20, and at offset 120 the -20 is clamped to 0.
    const int32_t count = std::clamp(std::min(LengthToGet, held - Offset), 0, size);
    if (count > 0) std::memcpy(BlobBuffer, FBuffer + Offset, static_cast<std::size_t>(count));
    return static_cast<uint16_t>(count);
}

uint16_t TVORKELBlock::PutBlockData(int32_t Offset, int32_t LengthToSet, const void* BlobBuffer) {
    const int32_t size = DataSize();
    if (LengthToSet > size || LengthToSet < 0 || Offset < 0 || Offset + LengthToSet > size) {
        BlobFile()->RaiseTableError(vorkelcn::VORKEL_INVALIDBLOBLEN);
    }
    // The length ends where this write ends, so a put inside the block drops what followed: 10
    // bytes at offset 20 of a block with Length 100 leave Length 30. Blocks must be filled front
    // to back.
    SetLength(static_cast<uint16_t>(Offset + LengthToSet));
    if (LengthToSet > 0) std::memcpy(FBuffer + Offset, BlobBuffer, static_cast<std::size_t>(LengthToSet));
    // Needed besides SetLength, which marks nothing when the length stays the same though the
    // bytes differ.
    FIsDirty = true;
    return static_cast<uint16_t>(LengthToSet);
}

void TVORKELBlock::TruncateBlockData(int32_t Offset) {
    const int32_t size = DataSize();
    if (Offset >= size || Offset < 0) BlobFile()->RaiseTableError(vorkelcn::VORKEL_INVALIDBLOBLEN);
    SetLength(static_cast<uint16_t>(Offset));
    // Write copies the whole data area, not just Length bytes, so the cut-off bytes are zeroed
    // here to keep them out of the file.
    std::memset(FBuffer + Offset, 0, static_cast<std::size_t>(size - Offset));
    FIsDirty = true;
}

void TVORKELBlock::SetLength(uint16_t Value) {
    if (FHeader.Length == Value) return;
    // The data memory grows with the length and never shrinks below a block.
    if (Value > FBufferSize) vorkellb::ResizeBuffer(Value, FBuffer, FBufferSize, false);
    FHeader.Length = Value;
    FIsDirty = true;
}

// This setter and the three after it return early on an equal value, so the block is not marked
// dirty for nothing. A real change is also passed to the file through NoteBlockChanged, which
// SetLength does not call.
void TVORKELBlock::SetTotalLength(int32_t Value) {
    if (FHeader.TotalLength == Value) return;
    FHeader.TotalLength = Value;
    FIsDirty = true;
    if (FBufferedFile != nullptr) FBufferedFile->NoteBlockChanged();
}

void TVORKELBlock::SetSignature(int32_t Value) {
    if (FHeader.Signature == Value) return;
    FHeader.Signature = Value;
    FIsDirty = true;
    if (FBufferedFile != nullptr) FBufferedFile->NoteBlockChanged();
}

void TVORKELBlock::SetPrevNumber(int32_t Value) {
    if (FHeader.PrevNumber == Value) return;
    FHeader.PrevNumber = Value;
    FIsDirty = true;
    if (FBufferedFile != nullptr) FBufferedFile->NoteBlockChanged();
}

void TVORKELBlock::SetNextNumber(int32_t Value) {
    if (FHeader.NextNumber == Value) return;
    FHeader.NextNumber = Value;
    FIsDirty = true;
    if (FBufferedFile != nullptr) FBufferedFile->NoteBlockChanged();
}

// ---------------------------------------------------------------------------
// TVORKELBlobFile: life of the file

TVORKELBlobFile::TVORKELBlobFile(TVORKELTableManagerServices* Owner) : TVORKELTableFile(Owner) {}

TVORKELBlobFile::~TVORKELBlobFile() {
    try {
        // An exception leaving a destructor would end the program. Closing here, while the object
        // is still a TVORKELBlobFile, lets any virtual call made on the way reach this class's
        // methods.
        CloseFile();
    } catch (...) {
        // A destructor cannot report; the base frees what is left.
    }
}

int32_t TVORKELBlobFile::BlobBlockSize() const { return FTableManager->GetBlobBlockSize(); }

void TVORKELBlobFile::OpenFile() {
    TVORKELBufferedFile::OpenFile();
    ReadAndCheckHeader();
    InitializeBuffers();
}

void TVORKELBlobFile::CreateFile() {
    TVORKELBufferedFile::CreateFile();
    StartNewHeader();
    FHeader.NextEndingBlock = 1;
}

// ---------------------------------------------------------------------------
// Geometry and the cache

std::unique_ptr<TVORKELBuffer> TVORKELBlobFile::CreateBuffer() { return std::make_unique<TVORKELBlock>(this); }

void TVORKELBlobFile::RaiseCorruptBuffer() { RaiseTableError(vorkelcn::VORKEL_MEMOCORRUPT); }

int32_t TVORKELBlobFile::GetMaxBuffers() {
    const TVORKELEngineManager& manager = GetEngineManager();
    return TableCacheCapacity(GetBufferSize(), manager.MaxBlobBufferSize(), manager.MaxBlobBufferCount());
}

int32_t TVORKELBlobFile::CalcReadAheadBuffers() { return 1; }

int32_t TVORKELBlobFile::GetIOBlockSize() { return BlobBlockSize(); }

// What is left for data after the 18-byte block header: 494 of 512. Even the largest block size,
// 65536, leaves 65518, which fits the 16-bit Length.
int32_t TVORKELBlobFile::GetBufferSize() { return BlobBlockSize() - static_cast<int32_t>(BlockHeaderSize); }

int64_t TVORKELBlobFile::GetHeaderSize() { return vorkelcn::BlobHeaderSize; }

uint8_t TVORKELBlobFile::GetMRUBuffers() { return 4; }

uint8_t TVORKELBlobFile::GetBufferExpand() { return 32; }

int32_t TVORKELBlobFile::GetReadAheadCount(TVORKELCursorServices* Cursor, uint8_t /*Direction*/) {
    if (Cursor == nullptr) return 1;
    return Cursor->GetBlobReadAheadCount(ReadAheadBuffers());
}

void TVORKELBlobFile::InitializeBuffers() {
    // The block size comes from the table manager, not from this file's header. Testing it before
    // the base's own setup keeps out values such as 0, which would give a data size of -18.
    if (!IsValidBlobBlockSize(BlobBlockSize())) RaiseHeaderCorrupt(Names());
    TVORKELBufferedFile::InitializeBuffers();
}

// ---------------------------------------------------------------------------
// The header

void TVORKELBlobFile::ClearHeader() {
    TVORKELBufferedFile::ClearHeader();
    FHeader.VersionNum = TableFileVersion;
    FHeader.UpdateStamp = 0;
    FHeader.NextEndingBlock = 1;
    FHeader.NextFreeBlock = 0;
    FHeader.IsDirty = true;
}

int32_t TVORKELBlobFile::GetNextFreeBlockNumber() const {
    // The head of the free list comes first, otherwise the block after the last one: with 7 blocks
    // and no free one the answer is 8. Nothing is taken off the list here.
    return FHeader.NextFreeBlock != 0 ? FHeader.NextFreeBlock : FHeader.NextEndingBlock;
}

void TVORKELBlobFile::SetNextFreeBlockNumber(int32_t Value) {
    if (FHeader.NextFreeBlock == Value) return;
    FHeader.NextFreeBlock = Value;
    FHeader.IsDirty = true;
}

bool TVORKELBlobFile::IsValidBlockNumber(int32_t BlockNumber) const {
    // 0 is accepted as the mark for no block, so a caller that needs a real block must test for it
    // as well.
    if (BlockNumber == 0) return true;
    return BlockNumber >= 1 && BlockNumber <= FHeader.NextEndingBlock - 1;
}

// ---------------------------------------------------------------------------
// Check and repair

void TVORKELBlobFile::CheckHeader() {
    const int64_t blockSize = BlobBlockSize();
    if (!IsValidBlobBlockSize(blockSize)) RaiseHeaderCorrupt(Names());
    // The blocks counted lie within the file.
    const int64_t blocksInFile = std::max<int64_t>(GetSize() - vorkelcn::BlobHeaderSize, 0) / blockSize;
    // Fewer counted blocks than the file holds pass, more do not. With 512-byte blocks a 2100-byte
    // file has (2100 - 512) / 512 = 3 whole blocks, so NextEndingBlock may be 1 to 4.
    if (FHeader.NextEndingBlock < 1 || FHeader.NextEndingBlock - 1 > blocksInFile) RaiseHeaderCorrupt(Names());
    if (!IsValidBlockNumber(FHeader.NextFreeBlock)) RaiseHeaderCorrupt(Names());
}

// Returns true only when nothing was wrong; a repaired header still gives false. With VerifyOnly
// the findings are logged and neither file nor header changes. The steps build on each other: the
// cut tail gives the block count, and the count decides whether the free pointer is valid.
bool TVORKELBlobFile::RepairHeader(TVORKELCursorServices* Cursor, bool VerifyOnly) {
    // Nothing can be measured without a usable block size.
    const int64_t blockSize = BlobBlockSize();
    if (!IsValidBlobBlockSize(blockSize)) RaiseHeaderCorrupt(Names());
    bool result = true;
    auto report = [&](const std::string& line) {
        result = false;
        if (Cursor != nullptr) Cursor->DoLog(line);
    };
    const std::string fixed = VerifyOnly ? "" : ", error fixed";
    const int64_t headerSize = vorkelcn::BlobHeaderSize;

    int64_t fileSize = GetSize();
    if (fileSize > headerSize) {
        const int64_t rest = (fileSize - headerSize) % blockSize;
        if (rest != 0) {
            report("BLOB blocks not aligned on even block size boundaries" + fixed);
            if (!VerifyOnly) TruncateFile(fileSize - rest);
        }
    }
    fileSize = GetSize();
    const int64_t blocks = std::max<int64_t>(fileSize - headerSize, 0) / blockSize;
    if (blocks + 1 != FHeader.NextEndingBlock) {
        report("Physical BLOB block count not correct" + fixed);
        if (!VerifyOnly) FHeader.NextEndingBlock = static_cast<int32_t>(blocks + 1);
    }
    if (!IsValidBlockNumber(FHeader.NextFreeBlock)) {
        report("Invalid free BLOB block pointer in header" + fixed);
        // The free list is dropped, not rebuilt: until blocks are freed again, requests get the
        // block at the end of the file.
        if (!VerifyOnly) FHeader.NextFreeBlock = 0;
    }
    if (!VerifyOnly) {
        FHeader.VersionNum = TableFileVersion;
        FHeader.IsDirty = true;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Chains

bool TVORKELBlobFile::ReadBlobChain(TVORKELCursorServices* Cursor, TVORKELBlobBuffer& BlobBuffer) {
    int32_t number = BlobBuffer.BlockNumber();
    if (number == 0) {
        BlobBuffer.SetSize(0);
        BlobBuffer.SetIsDirty(false);
        return true;
    }
    const int32_t blocksInFile = GetIOBlocksUsed();
    const int32_t dataSize = GetBufferSize();

    // Holds one block at a time and gives it back on every path.
    struct THeldBlock {
        TVORKELBlobFile& File;
        TVORKELBuffer* Block = nullptr;
        // Runs also when a check raises or GetBuffer fails, so the cached block does not stay in
        // use.
        ~THeldBlock() { File.PutBuffer(Block); }
        void Release() {
            File.PutBuffer(Block);
            Block = nullptr;
        }
    } held{*this};

    // Collected apart from BlobBuffer, which thus keeps its old bytes until the whole chain has
    // passed its checks.
    std::vector<uint8_t> value;
    int64_t total = 0;
    int32_t previous = 0;
    for (int32_t blocksRead = 0;; ++blocksRead) {
        // A chain never has more blocks than the file; more means a loop.
        if (number < 1 || number > blocksInFile || blocksRead >= blocksInFile) RaiseCorruptBuffer();
        if (!GetBuffer(Cursor, 0, number, true, 1, held.Block)) return false;
        const auto* block = static_cast<const TVORKELBlock*>(held.Block);
        // Only the first block's total and signature are used. Its PrevNumber is not compared,
        // while each later block must point back to the one just read.
        if (blocksRead == 0) {
            total = block->TotalLength();
            // The stored total may not claim more than every block of the
            // file could hold, nor differ from the record's signature.
            if (block->Signature() != BlobBuffer.Signature() || total < 0 ||
                total > static_cast<int64_t>(blocksInFile) * dataSize) {
                RaiseCorruptBuffer();
            }
        } else if (block->PrevNumber() != previous) {
            RaiseCorruptBuffer();
        }
        const int32_t length = block->Length();
        // Stops before the value can outgrow the total, so a block after the last data byte passes
        // only with Length 0.
        if (length > dataSize || static_cast<int64_t>(value.size()) + length > total) RaiseCorruptBuffer();
        const std::size_t offset = value.size();
        value.resize(offset + static_cast<std::size_t>(length));
        block->GetBlockData(0, length, value.data() + offset);
        previous = number;
        number = block->NextNumber();
        held.Release();
        if (number == 0) break;
    }
    // A chain that ends early is corrupt too. With 494 data bytes per block a total of 1000 is met
    // by lengths 494, 494 and 12.
    if (static_cast<int64_t>(value.size()) != total) RaiseCorruptBuffer();

    BlobBuffer.SetSize(static_cast<int32_t>(value.size()));
    if (!value.empty()) std::memcpy(BlobBuffer.Buffer(), value.data(), value.size());
    // Undoes the mark SetSize may have set: the bytes just read equal what is stored.
    BlobBuffer.SetIsDirty(false);
    return true;
}

}  // namespace vorkelen
