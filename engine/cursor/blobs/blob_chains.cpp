// BLOB values in their chains of blocks: reading a chain into an open value,
// writing a value back into its chain (compressed for a compressed field),
// and the steps record writing runs around a post to bring the record's
// BLOB fields, the open values and their chains in step.
//
// A chain's first block carries the value's signature and its total stored
// length; later blocks carry 0 and 0. Blocks are linked both ways; Length is
// the data bytes used in each. Nothing read from the file is trusted beyond
// what the chain's blocks can hold: a damaged length, link or loop ends in
// 8963, never in a large allocation or an endless walk.
#include <sys/uio.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/cursor/blobs/blob_runs.h"
#include "engine/cursor/core/cursor.h"
#include "engine/storage/files/writes/journal_plan.h"
#include "engine/storage/files/writes/write_journal.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/files/os_files.h"
#include "engine/storage/tables/blob_file.h"

namespace vorkelen {

using vorkelcn::TVORKELFieldDefinition;

namespace {

// Holds one block of the cache and gives it back on every path.
class THeldBlock {
public:
    explicit THeldBlock(TVORKELCursor& Cursor) : FCursor(Cursor) {}
    ~THeldBlock() { Release(); }
    THeldBlock(const THeldBlock&) = delete;
    THeldBlock& operator=(const THeldBlock&) = delete;

    void Release() {
        if (Block != nullptr) FCursor.PutBlock(Block);
        Block = nullptr;
    }
    // Gives the held block back and holds Other instead.
    void Take(THeldBlock& Other) {
        Release();
        Block = Other.Block;
        Other.Block = nullptr;
    }

    TVORKELBlock* Block = nullptr;

private:
    TVORKELCursor& FCursor;
};

int32_t BlocksFor(int64_t Bytes, int32_t BlockBufferSize) {
    if (Bytes <= 0) return 1;
    return static_cast<int32_t>((Bytes + BlockBufferSize - 1) / BlockBufferSize);
}

// The registered BLOB buffers, lowest handle first.
std::vector<TVORKELBlobBuffer*> RegisteredBuffers(vorkellb::TVORKELHandleObjects* Registry) {
    std::vector<TVORKELBlobBuffer*> result;
    if (Registry == nullptr) return result;
    int32_t handle = 0;
    vorkellb::TVORKELHandleObject* object = nullptr;
    while (Registry->NextObject(handle, object)) {
        if (auto* buffer = dynamic_cast<TVORKELBlobBuffer*>(object)) result.push_back(buffer);
    }
    return result;
}

// Whether an open value takes part in the post of RecordBuffer: opened on
// that record, changed, or held open by the record's field.
bool BelongsToRecord(const TVORKELBlobBuffer& Buffer, const uint8_t* RecordBuffer) {
    if (Buffer.OpenMode() == 3 || Buffer.FieldDefinition() == nullptr) return false;
    if (Buffer.IsDirty() || Buffer.RecordNumber() == TVORKELCursor::GetRecordNo(RecordBuffer)) return true;
    return blobfield::Value(*Buffer.FieldDefinition(), RecordBuffer) == -Buffer.GetHandle();
}


// The longest run of blocks one read takes: two pieces a block.
constexpr int32_t MaxRunBlocks = vorkellb::OSMaxIOPieces / 2;
// The most a first read takes on the guess that a value is as long as the
// one read before it; a longer value takes another read.
constexpr int64_t MaxGuessedBytes = int64_t{256} << 10;

// Reads blocks [First, First + Count) of the BLOB file in one transfer,
// past its cache: each block's header into Headers (BlockHeaderSize bytes a
// block) and its data bytes straight into Data, block k's at Data + k *
// DataSize, the last block's only LastData of them. An encrypted table's
// blocks are each one cipher chain: they are read whole into Staging,
// deciphered there in place and handed out from there. Returns how many of
// the blocks the file held; a short read ends the run there.
int32_t ReadBlockRun(TVORKELTableManager& Table, int32_t First, int32_t Count, int32_t LastData, uint8_t* Headers,
                     uint8_t* Data, std::vector<uint8_t>& Staging) {
    TVORKELBlobFile& file = Table.GetBlobFile();
    const int32_t blockSize = file.IOBlockSize();
    const auto headerSize = static_cast<int32_t>(vorkelcn::BlockHeaderSize);
    const int32_t dataSize = blockSize - headerSize;
    const bool encrypted = Table.GetEncrypted();
    std::vector<iovec> pieces;
    int64_t wanted = 0;
    if (encrypted) {
        Staging.resize(static_cast<std::size_t>(Count) * static_cast<std::size_t>(blockSize));
        pieces.push_back({Staging.data(), Staging.size()});
        wanted = static_cast<int64_t>(Staging.size());
    } else {
        pieces.reserve(static_cast<std::size_t>(Count) * 2);
        for (int32_t k = 0; k < Count; ++k) {
            const int32_t data = k + 1 < Count ? dataSize : LastData;
            pieces.push_back({Headers + static_cast<std::size_t>(k) * headerSize, static_cast<std::size_t>(headerSize)});
            if (data > 0) pieces.push_back({Data + static_cast<std::size_t>(k) * dataSize, static_cast<std::size_t>(data)});
            wanted += headerSize + data;
        }
    }
    int32_t reached = 0;
    {
        TVORKELEngineFileLock lock(file);
        file.Seek(file.HeaderSize() + static_cast<int64_t>(First - 1) * blockSize, 0);
        reached = file.BaseFile() != nullptr
                      ? file.BaseFile()->ReadVector(file.Handle(), pieces.data(), static_cast<int32_t>(pieces.size()))
                      : -1;
    }
    if (reached < 0) GetEngineManager().RaiseError(vorkelcn::VORKEL_READERR, {.TableName = file.GetProperFileName()});
    // Every block before the last is whole; the last one counts when its
    // header and the bytes asked of it came.
    int32_t held = std::min(reached / blockSize, Count);
    if (held == Count - 1 && reached >= wanted) held = Count;
    if (encrypted) {
        for (int32_t k = 0; k < held; ++k) {
            uint8_t* block = Staging.data() + static_cast<std::size_t>(k) * blockSize;
            Table.Decrypt(block, blockSize);
            std::memcpy(Headers + static_cast<std::size_t>(k) * headerSize, block, static_cast<std::size_t>(headerSize));
            const int32_t data = k + 1 < Count ? dataSize : LastData;
            if (data > 0) std::memcpy(Data + static_cast<std::size_t>(k) * dataSize, block + headerSize, static_cast<std::size_t>(data));
        }
    }
    return held;
}

bool GRunWrites = true;

// Writes a value of Length stored bytes into its chain in runs of adjacent
// blocks straight from Bytes, past the block cache, with the same bytes the
// cache would write: the first block keeps its PrevNumber and the last one
// written its NextNumber (the rest of an older, longer chain stays linked
// after it), an old block keeps its bytes past the new Length, and a new
// block at the file's end is written whole, zeros after its data. False,
// with nothing changed, where this does not apply: an exclusive table's
// value that its cache can hold, the old chain not known from a read with
// nothing changed since, or going on past what was read while the value
// needs more, free-chain blocks needed, or a block cached dirty or in use.
bool WriteChainInRuns(TVORKELTableManager& Table, TVORKELBlobBuffer& BlobBuffer, const uint8_t* Bytes,
                      int32_t Length, const TVORKELBlobBuffer::TWalkedChain& Walked) {
    TVORKELBlobFile& file = Table.GetBlobFile();
    if (!GRunWrites || Length <= 0 || Table.GetEncrypted() || Table.GetInTransaction() || file.InMemory()) {
        return false;
    }
    const auto headerSize = static_cast<int32_t>(vorkelcn::BlockHeaderSize);
    const int32_t blockSize = file.IOBlockSize();
    const int32_t dataSize = blockSize - headerSize;
    if (dataSize <= 0) return false;
    const int32_t needed = BlocksFor(Length, dataSize);
    // An exclusive table writes what its cache holds at its close or a
    // forced flush, and a failed write leaves its cache as it is: a value
    // the cache can hold stays there. A longer one would make the cache
    // write its blocks half-way through the post anyway.
    if (file.Exclusive() && needed <= file.GetMaxBuffers()) return false;

    std::vector<int32_t> blocks;
    std::size_t oldBlocks = 0;
    int32_t firstPrev = 0;
    int32_t tailNext = 0;
    if (BlobBuffer.BlockNumber() != 0) {
        if (Walked.Blocks.empty() || Walked.Blocks.front() != BlobBuffer.BlockNumber() ||
            Walked.ChangeCount != file.ChangeCount()) {
            return false;
        }
        // Blocks past the last one read are not known.
        if (static_cast<std::size_t>(needed) > Walked.Blocks.size() && Walked.TailNext != 0) return false;
        oldBlocks = std::min(Walked.Blocks.size(), static_cast<std::size_t>(needed));
        blocks.assign(Walked.Blocks.begin(), Walked.Blocks.begin() + static_cast<std::ptrdiff_t>(oldBlocks));
        firstPrev = Walked.FirstPrev;
        tailNext = oldBlocks < Walked.Blocks.size() ? Walked.Blocks[oldBlocks] : Walked.TailNext;
    }
    const int32_t used = file.IOBlocksUsed();
    for (int32_t number : blocks) {
        if (number < 1 || number > used || !file.WritableUncached(number)) return false;
    }
    // New blocks come from the file's end only.
    const auto added = static_cast<int32_t>(needed - static_cast<int32_t>(oldBlocks));
    if (added > 0) {
        if (Table.GetNextFreeBlockNumber() != used + 1) return false;
        for (int32_t k = 1; k <= added; ++k) {
            if (!file.WritableUncached(used + k)) return false;
        }
        for (int32_t k = 1; k <= added; ++k) {
            file.CheckRoomToGrow();
            file.AddEndingBlock();
            blocks.push_back(used + k);
        }
    }

    std::vector<uint8_t> heads(static_cast<std::size_t>(needed) * headerSize);
    for (int32_t k = 0; k < needed; ++k) {
        vorkelcn::TVORKELBlockHeader header;
        header.PrevNumber = k == 0 ? firstPrev : blocks[static_cast<std::size_t>(k) - 1];
        if (k + 1 < needed) {
            header.NextNumber = blocks[static_cast<std::size_t>(k) + 1];
        } else {
            header.NextNumber = static_cast<std::size_t>(k) < oldBlocks ? tailNext : 0;
        }
        header.Length = static_cast<uint16_t>(std::min<int64_t>(dataSize, Length - static_cast<int64_t>(k) * dataSize));
        header.Signature = k == 0 ? BlobBuffer.Signature() : 0;
        header.TotalLength = k == 0 ? Length : 0;
        header.WriteImage(heads.data() + static_cast<std::size_t>(k) * headerSize);
    }
    if (BlobBuffer.BlockNumber() == 0) BlobBuffer.SetBlockNumber(blocks.front());

    // A shared table's post flushes right after: what that flush writes
    // (the blocks listed so far, the record, the headers) is announced with
    // the runs, so that the one journal write before the first run holds
    // the old bytes of the whole post, as the flush's own would.
    TVORKELWriteJournal& journal = Table.Journal();
    if (journal.Active() && !file.InMemory()) {
        // Every stretch of adjacent blocks of the chain, so that a chain in
        // several runs costs one journal write too.
        for (std::size_t first = 0; first < blocks.size();) {
            std::size_t end = first + 1;
            while (end < blocks.size() && blocks[end] == blocks[end - 1] + 1) ++end;
            AnnounceJournalRange(journal, 2, file, file.HeaderSize() + static_cast<int64_t>(blocks[first] - 1) * blockSize,
                                 static_cast<int64_t>(end - first) * blockSize);
            first = end;
        }
    }
    if (journal.Active() && !file.Exclusive()) {
        TVORKELDataFile& dataFile = Table.GetDataFile();
        AnnounceTableFlush(journal, static_cast<int32_t>(TableFileHeaderSize), dataFile, Table.GetIndexFile(), &file,
                           true, false, true);
        if (dataFile.IsOpen() && BlobBuffer.RecordNumber() > 0) {
            const int64_t recordSize = dataFile.IOBlockSize();
            AnnounceJournalRange(journal, 0, dataFile,
                                 dataFile.HeaderSize() + static_cast<int64_t>(BlobBuffer.RecordNumber() - 1) * recordSize,
                                 recordSize);
        }
        // The data header, its stamp raised, goes first, as a flush's does:
        // the runs rewrite blocks of a chain that other users read, and a
        // writer stopped after them must leave a stamp that sends those
        // users to the journal.
        if (dataFile.IsOpen()) dataFile.WriteHeader(true);
    }

    // Runs of adjacent blocks, each one write; a run ends where the pieces
    // one write takes run out.
    // Zeros for the rest of a new last block, made only when one needs them.
    std::vector<uint8_t> zeros;
    std::vector<iovec> pieces;
    pieces.reserve(static_cast<std::size_t>(std::min(needed, MaxRunBlocks)) * 3);
    int32_t k = 0;
    while (k < needed) {
        const int32_t first = k;
        int64_t bytes = 0;
        pieces.clear();
        do {
            const int64_t start = static_cast<int64_t>(k) * dataSize;
            const auto data = static_cast<int32_t>(std::min<int64_t>(dataSize, Length - start));
            pieces.push_back({heads.data() + static_cast<std::size_t>(k) * headerSize, static_cast<std::size_t>(headerSize)});
            pieces.push_back({const_cast<uint8_t*>(Bytes) + start, static_cast<std::size_t>(data)});
            bytes += headerSize + data;
            if (static_cast<std::size_t>(k) >= oldBlocks && data < dataSize) {
                zeros.assign(static_cast<std::size_t>(dataSize - data), 0);
                pieces.push_back({zeros.data(), zeros.size()});
                bytes += dataSize - data;
            }
            ++k;
        } while (k < needed && blocks[static_cast<std::size_t>(k)] == blocks[static_cast<std::size_t>(k) - 1] + 1 &&
                 pieces.size() + 3 <= static_cast<std::size_t>(vorkellb::OSMaxIOPieces) &&
                 bytes + blockSize <= INT32_MAX);
        file.WriteUncached(blocks[static_cast<std::size_t>(first)], k - first, pieces.data(),
                           static_cast<int32_t>(pieces.size()), static_cast<int32_t>(bytes));
    }
    return true;
}

}  // namespace

void SetBlobRunWrites(bool Value) { GRunWrites = Value; }
bool BlobRunWrites() { return GRunWrites; }

// ---- Reading ---------------------------------------------------------------------------------------

void TVORKELCursor::ReadBlobChain(TVORKELBlobBuffer& BlobBuffer, bool& Retry) {
    Retry = false;
    BlobBuffer.ForgetWalkedChain();
    if (BlobBuffer.BlockNumber() == 0) {
        BlobBuffer.SetSize(0);
        BlobBuffer.SetIsDirty(false);
        return;
    }
    const int32_t blockBufferSize = GetBlobBlockBufferSize();
    // Asks the caller to reread the record once the table's cached blocks
    // were checked against the files.
    auto askRetry = [&] {
        if (!FExclusive && !FMarkedReadOnly) Table().PerformChangeDetection();
        Retry = true;
    };

    int32_t number = BlobBuffer.BlockNumber();
    const int32_t blocksUsed = GetPhysicalBlocksUsed();
    if (number < 1 || number > blocksUsed) {
        askRetry();
        return;
    }

    // The blocks met so far, one bit each: a link back into the chain is
    // damage. The bits are cleared on every path, so the memory serves the
    // next read as it is.
    struct TBlocksMet {
        std::vector<uint64_t>& Bits;
        std::vector<int32_t>& Numbers;
        ~TBlocksMet() {
            for (int32_t met : Numbers) Bits[static_cast<std::size_t>(met) / 64] = 0;
            Numbers.clear();
        }
        // False when Number was met before.
        bool Meet(int32_t Number) {
            const auto at = static_cast<std::size_t>(Number);
            if (at / 64 >= Bits.size()) Bits.resize(at / 64 + 1, 0);
            uint64_t& word = Bits[at / 64];
            const uint64_t bit = uint64_t{1} << (at % 64);
            if ((word & bit) != 0) return false;
            word |= bit;
            Numbers.push_back(Number);
            return true;
        }
    } met{FChainBlocksMet, FChainBlockNumbers};
    met.Meet(number);

    // The value's bytes go into the memory of the last value closed, which
    // is only zeroed where it was never used (its old bytes are all
    // overwritten or cut). Its length is also the guess at this value's:
    // values of a field tend to be alike.
    std::vector<uint8_t> value;
    value.swap(FSpareBlobBytes);
    int64_t total = 0;
    int64_t filled = 0;
    // The first block's PrevNumber and the NextNumber of the last block
    // taken, for a rewrite of the chain.
    int32_t firstPrev = 0;
    int32_t lastNext = 0;
    // The first block's claim, bounded by the file's blocks so that it may
    // size the bytes; false when the block is not this value's (the record
    // image is older than the chain).
    auto takeFirst = [&](int32_t Signature, int64_t Total) {
        if (Signature != BlobBuffer.Signature()) return false;
        if (Total < 0 || Total > static_cast<int64_t>(blocksUsed) * blockBufferSize) {
            RaiseCursorError(vorkelcn::VORKEL_MEMOCORRUPT);
        }
        total = Total;
        if (static_cast<int64_t>(value.size()) < total) value.resize(static_cast<std::size_t>(total));
        return true;
    };
    // The next block of the chain: false at its end; a link out of the file
    // or back into the chain is damage.
    auto follow = [&](int32_t Next) {
        if (Next == 0) return false;
        if (Next < 0 || Next > blocksUsed || !met.Meet(Next)) RaiseCursorError(vorkelcn::VORKEL_MEMOCORRUPT);
        number = Next;
        return true;
    };
    THeldBlock held(*this);
    // Takes the held block's bytes; false when the chain ends there.
    auto takeHeld = [&] {
        if (held.Block->UseCount() > 1) RaiseCursorError(vorkelcn::VORKEL_MEMOCORRUPT);
        const int32_t wanted = static_cast<int32_t>(std::min<int64_t>(blockBufferSize, total - filled));
        const int32_t got = held.Block->GetBlockData(0, wanted, value.data() + filled);
        filled += got;
        const int32_t next = held.Block->NextNumber();
        lastNext = next;
        held.Release();
        return got == wanted && filled < total && follow(next);
    };
    // Gives the memory back to the cursor on every path that keeps no value.
    struct TSpare {
        std::vector<uint8_t>& Value;
        std::vector<uint8_t>& Spare;
        ~TSpare() {
            if (Value.capacity() > Spare.capacity()) Value.swap(Spare);
        }
    } spare{value, FSpareBlobBytes};

    TVORKELBlobFile& blobFile = Table().GetBlobFile();
    std::vector<uint8_t> headers;
    std::vector<uint8_t> staging;
    // Reads blocks from number on that the cache does not hold in one run,
    // the change detection of a miss before it: as many as the rest of the
    // value needs (Needed), the data bytes landing in place in the value;
    // false when the table changed. For the first block, whose header tells
    // the length, the run reaches as far as the last value closed did.
    auto readRun = [&](int32_t Needed, int32_t LastData, int32_t& Count, int32_t& Whole) {
        if (!Table().GetStrictChangeDetection() && ReadLockTableCheckChanges()) return false;
        Count = std::min({Needed, MaxRunBlocks, blobFile.IOBlocksUsed() - number + 1});
        if (const int32_t cached = blobFile.NextCachedNumber(number); cached != 0) {
            Count = std::min(Count, cached - number);
        }
        Count = std::max(Count, 1);
        if (Count < Needed) LastData = blockBufferSize;
        headers.resize(static_cast<std::size_t>(Count) * vorkelcn::BlockHeaderSize);
        // No more room than the run fills: a value's memory that grew past
        // its length would not be kept for the next one.
        const std::size_t room = static_cast<std::size_t>(filled) +
                                 static_cast<std::size_t>(Count - 1) * static_cast<std::size_t>(blockBufferSize) +
                                 static_cast<std::size_t>(LastData);
        if (value.size() < room) value.resize(room);
        Whole = ReadBlockRun(Table(), number, Count, LastData, headers.data(), value.data() + filled, staging);
        return true;
    };
    // Takes the blocks of a run from its K-th on, as long as the chain runs
    // through them; false when the chain ends.
    auto takeRun = [&](int32_t First, int32_t K, int32_t Count, int32_t Whole) {
        for (;; ++K) {
            if (K >= Whole) RaiseCursorError(vorkelcn::VORKEL_READERR);
            vorkelcn::TVORKELBlockHeader header;
            header.ReadImage(headers.data() + static_cast<std::size_t>(K) * vorkelcn::BlockHeaderSize);
            // Never more than the block holds, whatever a damaged Length says.
            const int32_t wanted = static_cast<int32_t>(std::min<int64_t>(blockBufferSize, total - filled));
            const int32_t got = std::clamp<int32_t>(header.Length, 0, wanted);
            filled += got;
            lastNext = header.NextNumber;
            const bool more = got == wanted && filled < total && follow(header.NextNumber);
            if (!more || number != First + K + 1 || K + 1 == Count) return more;
        }
    };

    bool more = false;
    if (blobFile.CachedBuffer(number) != nullptr) {
        // A cached block may hold newer bytes than the file.
        if (!GetBlock(number, 1, held.Block, 0)) {
            askRetry();
            return;
        }
        if (!takeFirst(held.Block->Signature(), held.Block->TotalLength())) {
            held.Release();
            askRetry();
            return;
        }
        firstPrev = held.Block->PrevNumber();
        lastNext = held.Block->NextNumber();
        more = total > 0 && takeHeld();
    } else {
        // The first block and the blocks after it in one read.
        const int32_t guess = BlocksFor(std::min<int64_t>(static_cast<int64_t>(value.size()), MaxGuessedBytes),
                                        blockBufferSize);
        int32_t count = 0;
        int32_t whole = 0;
        const int32_t first = number;
        if (!readRun(guess, blockBufferSize, count, whole)) {
            askRetry();
            return;
        }
        if (whole < 1) RaiseCursorError(vorkelcn::VORKEL_READERR);
        vorkelcn::TVORKELBlockHeader header;
        header.ReadImage(headers.data());
        if (!takeFirst(header.Signature, header.TotalLength)) {
            askRetry();
            return;
        }
        firstPrev = header.PrevNumber;
        lastNext = header.NextNumber;
        more = total > 0 && takeRun(first, 0, count, whole);
    }
    while (more) {
        // A cached block may hold newer bytes than the file: it is taken
        // from the cache.
        if (blobFile.CachedBuffer(number) != nullptr) {
            if (!GetBlock(number, 1, held.Block, 0)) {
                askRetry();
                return;
            }
            more = takeHeld();
            continue;
        }
        const int32_t needed = BlocksFor(total - filled, blockBufferSize);
        const auto lastData = static_cast<int32_t>(total - filled - static_cast<int64_t>(needed - 1) * blockBufferSize);
        int32_t count = 0;
        int32_t whole = 0;
        const int32_t first = number;
        if (!readRun(needed, lastData, count, whole)) {
            askRetry();
            return;
        }
        more = takeRun(first, 0, count, whole);
    }
    held.Release();
    if (filled < total) RaiseCursorError(vorkelcn::VORKEL_ENDOFBLOB);
    TVORKELBlobBuffer::TWalkedChain& walked = BlobBuffer.WalkedChain();
    walked.Blocks.assign(met.Numbers.begin(), met.Numbers.end());
    walked.FirstPrev = firstPrev;
    walked.TailNext = lastNext;
    walked.ChangeCount = blobFile.ChangeCount();

    value.resize(static_cast<std::size_t>(filled));
    if (filled > 0) {
        BlobBuffer.ReplaceBytes(value);
    } else {
        // An empty value leaves the memory with the cursor.
        BlobBuffer.SetSize(0);
    }
    BlobBuffer.DecompressBuffer();
    BlobBuffer.SetIsDirty(false);
}

void TVORKELCursor::KeepBlobBytes(TVORKELBlobBuffer& BlobBuffer) {
    // Larger values are rare; their memory goes back at once.
    constexpr std::size_t KeptBlobBytes = std::size_t{1} << 20;
    std::vector<uint8_t> bytes;
    BlobBuffer.ReplaceBytes(bytes);
    if (bytes.capacity() > KeptBlobBytes || bytes.capacity() <= FSpareBlobBytes.capacity()) return;
    FSpareBlobBytes.swap(bytes);
}

void TVORKELCursor::FreeBlobReadMemory() {
    std::vector<uint8_t>().swap(FSpareBlobBytes);
    std::vector<uint64_t>().swap(FChainBlocksMet);
    std::vector<int32_t>().swap(FChainBlockNumbers);
}

// ---- Writing --------------------------------------------------------------------------------------

// The value goes into the chain the record already has, in place. What it
// overwrites is kept by the table's journal until the whole post (chain,
// record and keys) is in the files, so a failed or killed post puts the old
// blocks back along with the old record.
void TVORKELCursor::WriteBlobChain(TVORKELBlobBuffer& BlobBuffer) {
    const TVORKELFieldDefinition* definition = BlobBuffer.FieldDefinition();
    const uint8_t level = definition != nullptr ? definition->Compression : 0;
    // The open value keeps its plain bytes: a post retried after a failed
    // write compresses the same bytes again, and the full-text keys see text.
    std::vector<uint8_t> compressed;
    const uint8_t* bytes = BlobBuffer.Buffer();
    int32_t length = BlobBuffer.Size();
    if (level >= 1 && level <= 9 && length > 0) {
        GetEngineManager().Hooks().Compress(bytes, length, level, compressed);
        bytes = compressed.data();
        length = static_cast<int32_t>(compressed.size());
    }
    const int32_t blockBufferSize = GetBlobBlockBufferSize();
    // What the last read walked serves this write at most: the chain is
    // about to change.
    TVORKELBlobBuffer::TWalkedChain walked;
    std::swap(walked, BlobBuffer.WalkedChain());
    if (WriteChainInRuns(Table(), BlobBuffer, bytes, length, walked)) {
        BlobBuffer.SetIsDirty(false);
        return;
    }

    THeldBlock current(*this);
    int64_t oldLength = 0;
    if (BlobBuffer.BlockNumber() != 0) {
        const int32_t first = BlobBuffer.BlockNumber();
        if (first < 1 || first > GetPhysicalBlocksUsed()) RaiseCursorError(vorkelcn::VORKEL_MEMOCORRUPT);
        while (!GetBlock(first, 1, current.Block, 0)) {
        }
        oldLength = std::max(0, current.Block->TotalLength());
        current.Block->SetSignature(BlobBuffer.Signature());
    } else {
        NewBlock(current.Block);
        BlobBuffer.SetBlockNumber(current.Block->Number());
        current.Block->SetSignature(BlobBuffer.Signature());
    }
    current.Block->SetTotalLength(length);

    std::unordered_set<int32_t> written{current.Block->Number()};
    int64_t done = 0;
    for (;;) {
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(blockBufferSize, length - done));
        done += current.Block->PutBlockData(0, count, bytes + done);
        if (done >= length) break;
        THeldBlock next(*this);
        const int32_t nextNumber = current.Block->NextNumber();
        if (nextNumber != 0) {
            // A link back into this chain would overwrite what was just written.
            if (nextNumber < 1 || nextNumber > GetPhysicalBlocksUsed() || written.count(nextNumber) != 0) {
                RaiseCursorError(vorkelcn::VORKEL_MEMOCORRUPT);
            }
            while (!GetBlock(nextNumber, BlocksFor(oldLength - done, blockBufferSize), next.Block, 0)) {
            }
        } else {
            NewBlock(next.Block);
        }
        written.insert(next.Block->Number());
        current.Block->SetNextNumber(next.Block->Number());
        next.Block->SetPrevNumber(current.Block->Number());
        next.Block->SetSignature(0);
        next.Block->SetTotalLength(0);
        current.Take(next);
    }
    if (done < length) RaiseCursorError(vorkelcn::VORKEL_ENDOFBLOB);
    BlobBuffer.SetIsDirty(false);
}

void TVORKELCursor::EmptyBlobChain(TVORKELBlobBuffer& BlobBuffer) {
    if (BlobBuffer.BlockNumber() != 0) {
        const int32_t first = BlobBuffer.BlockNumber();
        if (first < 1 || first > GetPhysicalBlocksUsed()) RaiseCursorError(vorkelcn::VORKEL_MEMOCORRUPT);
        THeldBlock held(*this);
        while (!GetBlock(first, 1, held.Block, 0)) {
        }
        held.Block->SetTotalLength(0);
        held.Block->SetSignature(BlobBuffer.Signature());
    }
    BlobBuffer.SetIsDirty(false);
}

bool TVORKELCursor::WriteDirtyBlobs() {
    std::vector<TVORKELBlobBuffer*> dirty;
    for (TVORKELBlobBuffer* buffer : RegisteredBuffers(FBlobBuffers.get())) {
        if (buffer->IsDirty() && buffer->OpenMode() != 3) dirty.push_back(buffer);
    }
    for (TVORKELBlobBuffer* buffer : dirty) {
        if (buffer->RecordNumber() != dirty.front()->RecordNumber()) RaiseCursorError(vorkelcn::VORKEL_MEMOCORRUPT);
    }
    for (TVORKELBlobBuffer* buffer : dirty) {
        if (buffer->Size() <= 0) {
            EmptyBlobChain(*buffer);
        } else {
            WriteBlobChain(*buffer);
        }
    }
    return !dirty.empty();
}

// ---- The record's fields ----------------------------------------------------------------------------

void TVORKELCursor::DeleteAllBlobs(uint8_t* RecordBuffer) {
    const uint16_t count = GetPhysicalFieldCount();
    for (uint16_t position = 1; position <= count; ++position) {
        if (GetPhysicalFieldDefinition(position)->DataType != vorkelcn::dtBlob) continue;
        int32_t size = 0;
        OpenBlob(position, RecordBuffer, 2, true, true, size);
        TruncateBlob(position, RecordBuffer, 0, true);
    }
}

void TVORKELCursor::CopyBlobBlocks(const uint8_t* SourceRecordBuffer, uint8_t* DestRecordBuffer,
                                   bool UsePhysicalFields) {
    const uint16_t count = UsePhysicalFields ? GetPhysicalFieldCount() : FFieldCount;
    for (uint16_t position = 1; position <= count; ++position) {
        const TVORKELFieldDefinition& definition =
            UsePhysicalFields ? *GetPhysicalFieldDefinition(position) : *GetFieldDefinition(position);
        if (definition.DataType != vorkelcn::dtBlob) continue;
        blobfield::PutBlockNumber(definition, DestRecordBuffer, blobfield::Value(definition, SourceRecordBuffer));
        blobfield::PutSignature(definition, DestRecordBuffer, blobfield::Signature(definition, SourceRecordBuffer));
    }
}

void TVORKELCursor::UpdateBlobBlocks(uint8_t* RecordBuffer, bool ReuseBlockNumbers, bool UsePhysicalFields) {
    static_cast<void>(UsePhysicalFields);
    for (TVORKELBlobBuffer* buffer : RegisteredBuffers(FBlobBuffers.get())) {
        if (!BelongsToRecord(*buffer, RecordBuffer)) continue;
        const TVORKELFieldDefinition& definition = *buffer->FieldDefinition();
        if (!ReuseBlockNumbers || buffer->BlockNumber() != 0) {
            blobfield::PutBlockNumber(definition, RecordBuffer, buffer->BlockNumber());
        } else {
            // The chain the record slot owns already takes the new value.
            buffer->SetBlockNumber(std::max(0, blobfield::Value(definition, RecordBuffer)));
        }
    }
}

void TVORKELCursor::UpdateBlobSignatures(uint8_t* RecordBuffer, bool UsePhysicalFields) {
    static_cast<void>(UsePhysicalFields);
    for (TVORKELBlobBuffer* buffer : RegisteredBuffers(FBlobBuffers.get())) {
        if (!buffer->IsDirty() || buffer->OpenMode() == 3 || buffer->FieldDefinition() == nullptr) continue;
        buffer->SetSignature(GetNextBlobSignature());
        blobfield::PutSignature(*buffer->FieldDefinition(), RecordBuffer, buffer->Signature());
    }
}

// ---- Space --------------------------------------------------------------------------------------------

int64_t TVORKELCursor::GetBlobSpaceUsed() {
    TVORKELTableManager& table = Table();
    if (GetBlobFieldCount() == 0) return 0;
    const int64_t blockSize = GetBlobBlockSize();
    const int32_t blockBufferSize = GetBlobBlockBufferSize();
    const int32_t blocksUsed = GetPhysicalBlocksUsed();
    std::vector<const TVORKELFieldDefinition*> fields;
    for (uint16_t position = 1; position <= GetPhysicalFieldCount(); ++position) {
        const TVORKELFieldDefinition* definition = GetPhysicalFieldDefinition(position);
        if (definition->DataType == vorkelcn::dtBlob) fields.push_back(definition);
    }
    int64_t result = 0;
    const int32_t records = GetPhysicalRecordsUsed();
    for (int32_t number = 1; number <= records; ++number) {
        std::vector<int32_t> firstBlocks;
        {
            TVORKELRecord* record = nullptr;
            while (!GetRecord(number, true, false, record, 0)) {
            }
            for (const TVORKELFieldDefinition* definition : fields) {
                const int32_t first = blobfield::Value(*definition, record->Buffer());
                if (!blobfield::IsNull(*definition, record->Buffer()) && first > 0) firstBlocks.push_back(first);
            }
            PutRecord(record);
        }
        for (int32_t first : firstBlocks) {
            if (first > blocksUsed) continue;
            THeldBlock held(*this);
            while (!GetBlock(first, 1, held.Block, 0)) {
            }
            const int64_t total = std::max(0, held.Block->TotalLength());
            result += (total + blockBufferSize - 1) / blockBufferSize * blockSize;
        }
    }
    // The free-block chain, walked no further than the file's blocks.
    int32_t free = table.GetNextFreeBlockNumber();
    std::unordered_set<int32_t> seen;
    while (free >= 1 && free <= blocksUsed && seen.insert(free).second) {
        result += blockSize;
        THeldBlock held(*this);
        while (!GetBlock(free, 1, held.Block, 0)) {
        }
        free = held.Block->NextNumber();
    }
    return result;
}

}  // namespace vorkelen
