// A table's BLOB file, present when the table has BLOB fields: a 512-byte
// header (free-block chain, block count) followed by fixed-size blocks of the
// data header's BlobBlockSize, each a block of the block cache
// (TVORKELBlock): an 18-byte block header and the data bytes. A value is a
// chain of blocks linked both ways; its first block carries the value's
// signature (also kept in the record, so record and chain can be matched)
// and its total stored length.
//
// The file owns its cached blocks. ReadBlobChain fills a cursor's BLOB buffer
// from a chain, trusting no stored length beyond what the chain's blocks
// hold. Callers hold the table manager's locks; the header is read and
// written inside the file object's I/O section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/tables/blob_buffer.h"
#include "engine/storage/files/cache/buffered_file.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/tables/table_file_header.h"

namespace vorkelcn {

inline constexpr std::size_t BlobHeaderSize = 512;
inline constexpr std::size_t BlockHeaderSize = 18;

namespace BlobHeaderOffset {
inline constexpr std::size_t NextFreeBlock = 25;
inline constexpr std::size_t NextEndingBlock = 29;
inline constexpr std::size_t IsDirty = 33;
inline constexpr std::size_t EmptySpace = 34;
}  // namespace BlobHeaderOffset
static_assert(BlobHeaderOffset::EmptySpace + 478 == BlobHeaderSize);
static_assert(BlobHeaderSize == vorkelen::TableFileHeaderSize);

namespace BlockHeaderOffset {
inline constexpr std::size_t PrevNumber = 0;
inline constexpr std::size_t NextNumber = 4;
inline constexpr std::size_t Length = 8;
inline constexpr std::size_t Signature = 10;
inline constexpr std::size_t TotalLength = 14;
}  // namespace BlockHeaderOffset
static_assert(BlockHeaderOffset::TotalLength + 4 == BlockHeaderSize);

struct TVORKELBlobHeader {
    int32_t UpdateStamp = 0;
    uint8_t VersionNum = 0;
    vorkellb::TMD5Digest FileSignature{};
    int32_t NextFreeBlock = 0;
    int32_t NextEndingBlock = 0;
    bool IsDirty = false;

    void WriteImage(void* Image) const;  // BlobHeaderSize bytes
    void ReadImage(const void* Image);
};

struct TVORKELBlockHeader {
    int32_t PrevNumber = 0;
    int32_t NextNumber = 0;
    uint16_t Length = 0;       // data bytes used in this block
    int32_t Signature = 0;     // first block of a chain only
    int32_t TotalLength = 0;   // first block of a chain only: the stored length of the value

    void WriteImage(void* Image) const;  // BlockHeaderSize bytes
    void ReadImage(const void* Image);
};

}  // namespace vorkelcn

namespace vorkelen {

class TVORKELBlobFile;

// The cached buffer of one BLOB block: its header and its data bytes.
class TVORKELBlock : public TVORKELBuffer {
public:
    explicit TVORKELBlock(TVORKELBlobFile* Owner);

    void Copy(const TVORKELBuffer& BufferToCopy) override;
    void Initialize(uint8_t DefinitionPos) override;
    // Takes the block read from disk (deciphered for an encrypted table)
    // unless it is in use, dirty or holds newer data.
    void Read(const void* ReadBuffer) override;
    // Puts header and data into the staging area, enciphered for an
    // encrypted table.
    void Write(void* WriteBuffer) override;

    // Copies up to LengthToGet data bytes from Offset (never more than the
    // block holds) to BlobBuffer; 10029 when more than a block's data is asked.
    uint16_t GetBlockData(int32_t Offset, int32_t LengthToGet, void* BlobBuffer) const;
    // Stores LengthToSet bytes at Offset; the block then holds Offset +
    // LengthToSet bytes. 10029 when they do not fit the block.
    uint16_t PutBlockData(int32_t Offset, int32_t LengthToSet, const void* BlobBuffer);
    // The block keeps its first Offset data bytes; the rest become zero.
    // 10029 when Offset is not inside the block.
    void TruncateBlockData(int32_t Offset);

    uint16_t Length() const { return FHeader.Length; }
    void SetLength(uint16_t Value);
    int32_t TotalLength() const { return FHeader.TotalLength; }
    void SetTotalLength(int32_t Value);
    int32_t Signature() const { return FHeader.Signature; }
    void SetSignature(int32_t Value);
    int32_t PrevNumber() const { return FHeader.PrevNumber; }
    void SetPrevNumber(int32_t Value);
    int32_t NextNumber() const { return FHeader.NextNumber; }
    void SetNextNumber(int32_t Value);
    const vorkelcn::TVORKELBlockHeader& Header() const { return FHeader; }

private:
    TVORKELBlobFile* BlobFile() const;
    int32_t DataSize() const;

    vorkelcn::TVORKELBlockHeader FHeader;
};

class TVORKELBlobFile
    : public TVORKELTableFile<vorkelcn::TVORKELBlobHeader, THeaderCipher::TableCipher,
                              &vorkelcn::TVORKELBlobHeader::NextEndingBlock> {
public:
    explicit TVORKELBlobFile(TVORKELTableManagerServices* Owner);
    ~TVORKELBlobFile() override;

    // Opens the file and checks version and signature; sets up the cache.
    void OpenFile() override;
    // A new file with an empty version-6 header.
    void CreateFile() override;

    std::unique_ptr<TVORKELBuffer> CreateBuffer() override;
    [[noreturn]] void RaiseCorruptBuffer() override;
    int32_t GetMaxBuffers() override;
    int32_t CalcReadAheadBuffers() override;
    int32_t GetIOBlockSize() override;
    int32_t GetBufferSize() override;
    int64_t GetHeaderSize() override;
    uint8_t GetMRUBuffers() override;
    uint8_t GetBufferExpand() override;
    int32_t GetReadAheadCount(TVORKELCursorServices* Cursor, uint8_t Direction) override;
    // Raises 8961 when the table's block size is outside 64 to 65,536, before
    // the cache is sized by it.
    void InitializeBuffers() override;
    // Cuts the file back to its header; no block is left.
    void ClearHeader() override;
    // Raises 8961 for a bad block size, a block count beyond the file's size
    // or a bad free-block pointer.
    void CheckHeader() override;
    // Reports each finding through the cursor's log and, unless VerifyOnly,
    // mends it; false when anything was found. Writes no header itself.
    bool RepairHeader(TVORKELCursorServices* Cursor, bool VerifyOnly) override;

    // The head of the free-block chain, or a new block at the end.
    int32_t GetNextFreeBlockNumber() const;
    void SetNextFreeBlockNumber(int32_t Value);
    // 0 always; otherwise 1 to the last block.
    bool IsValidBlockNumber(int32_t BlockNumber) const;

    // Fills BlobBuffer with the stored bytes of the chain that starts at its
    // BlockNumber (nothing for 0), still compressed when the field is. The
    // first block must carry the buffer's Signature, every block must be in
    // the file, the chain must end within the file's block count, and the
    // blocks' lengths must add up to the first block's TotalLength; anything
    // else raises 8963 before more than the chain's own bytes are held. False
    // (and the buffer untouched) when the change detection before a read
    // found the table changed: the caller rereads its headers and tries again.
    bool ReadBlobChain(TVORKELCursorServices* Cursor, TVORKELBlobBuffer& BlobBuffer);

    // Raises an error of this table (10029 and the like) from a block.
    using TVORKELTableFile::RaiseTableError;
    // Working memory of this file's blocks for deciphering (one block at a time).
    std::vector<uint8_t>& BlockScratch() { return FBlockScratch; }

private:
    int32_t BlobBlockSize() const;

    std::vector<uint8_t> FBlockScratch;
};

}  // namespace vorkelen
