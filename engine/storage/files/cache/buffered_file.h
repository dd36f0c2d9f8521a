// The block cache of the table files.
//
// A buffered file is a header area of GetHeaderSize bytes followed by
// fixed-size blocks numbered from 1 (block n at GetHeaderSize + (n - 1) *
// GetIOBlockSize). TVORKELBufferedFile keeps the blocks it holds as
// TVORKELBuffer objects in a table by block number (a hit is one lookup),
// in block order (buffer_index.h) and in a most-recently-used chain; reads
// missing blocks in runs (read-ahead),
// bounded by the cached neighbours; asks the cursor for change detection
// before it reads; writes dirty blocks in runs of consecutive numbers (in
// put order for shared files, in block order for exclusive ones); and
// recycles the least recently used clean, unused buffers. The data, index
// and BLOB files derive from it and supply the block geometry, the buffer
// class and the header operations.
//
// Ownership: the file owns its buffers. GetBuffer hands one out with its use
// count raised; the caller gives it back with PutBuffer and must not keep it
// afterwards. The table manager that owns the file and the cursor passed in
// are not owned.
//
// Locks: the cache takes none of its own; one engine user drives it at a
// time (the table manager's locks). Each run is read as one positioned
// transfer inside the shared file object's I/O section (ReadFrom); each
// write run's seek and transfer happen inside it (LockFile / UnlockFile).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/support/lists/base_object.h"
#include "engine/storage/files/cache/buffer_index.h"
#include "engine/storage/files/cursor_services.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/crypto/md5.h"

namespace vorkelcn {
class TVORKELFieldDefinition;
}

namespace vorkelen {

class TVORKELBufferedFile;
struct TWalkRun;

// What a buffered file asks of the table manager that owns it: the table's
// names (the proper table name is what the table files report errors
// under), whether it is in a transaction, whether it has been written to
// since it was opened (set by every write), and the two session settings the
// cache obeys. The table manager implements it; tests use a small double.
class TVORKELTableManagerServices {
public:
    virtual ~TVORKELTableManagerServices() = default;

    virtual std::string GetTableName() const = 0;
    virtual std::string GetProperTableName() const = 0;
    virtual std::string GetProperDatabaseName() const = 0;
    virtual bool GetInTransaction() const = 0;
    virtual bool GetWrittenTo() const = 0;
    virtual void SetWrittenTo(bool Value) = 0;
    // The session's settings: no change check before a cache miss; have the
    // operating system write through after every write.
    virtual bool GetStrictChangeDetection() const = 0;
    virtual bool GetForceBufferFlush() const = 0;

    // What the data, index and BLOB files ask of the table they belong to.
    // The defaults describe a table without encryption, sizes or fields, for
    // files that are not table files.
    //
    // Whether the table is enciphered (the data header's flag).
    virtual bool GetEncrypted() const { return false; }
    // Enciphers or deciphers one buffer in place with the table's password.
    virtual void Encrypt(void* /*Buffer*/, int32_t /*BufferSize*/) {}
    virtual void Decrypt(void* /*Buffer*/, int32_t /*BufferSize*/) {}
    // Finds the password whose enciphered digest the data header holds, asking
    // the session for one when needed; raises 10498 when none is given.
    virtual void VerifyDigest(const vorkellb::TMD5Digest& /*Value*/) {
        RaiseNoPassword();
    }
    // The data header's index page size and BLOB block size.
    virtual int32_t GetIndexPageSize() const { return 0; }
    virtual int32_t GetBlobBlockSize() const { return 0; }
    // A field of the table by number (0xFFFF RecordID, 0xFFFE RecordHash);
    // null when there is none. The definition belongs to the data file.
    virtual vorkelcn::TVORKELFieldDefinition* GetFieldDefinitionByNumber(uint16_t /*FieldNum*/) { return nullptr; }

private:
    [[noreturn]] void RaiseNoPassword() const;
};

// One cached block: a data record, an index page or a BLOB block.
class TVORKELBuffer : public vorkellb::TVORKELBaseObject {
public:
    // Sized from the owning file's GetBufferSize.
    explicit TVORKELBuffer(TVORKELBufferedFile* Owner);
    ~TVORKELBuffer() override;

    // Takes the dirty flag, the number and the common bytes of another buffer.
    virtual void Copy(const TVORKELBuffer& ToCopy);
    // Copies Size bytes in and marks the buffer dirty.
    virtual void CopyBuffer(const void* BufferToCopy);
    virtual void CopyToBuffer(void* BufferToCopyTo) const;
    // Zero-fills the memory and clears the dirty, write and read flags.
    virtual void Initialize(uint8_t DefinitionPos);
    // Initialize for a buffer that a Read fills next: the leading
    // ReadFillSize bytes, which the Read overwrites, are not zero-filled.
    void InitializeForRead(uint8_t DefinitionPos);
    // Fills the buffer from a staging area unless it is in use, dirty or
    // holds newer data than the read run (FReadFlag, cleared here once).
    virtual void Read(const void* ReadBuffer);
    // Puts the block into a staging area; the buffer is clean afterwards.
    virtual void Write(void* WriteBuffer);
    // Puts the block into a flush's staging slot of BlockSize bytes, setting
    // every byte of it as Write followed by zeros would; the slot's bytes
    // from ZeroFrom on are zero already and need not be cleared again.
    // Returns how many leading bytes of the slot may now be non-zero (the
    // rest is zero). The default clears and reports the whole slot.
    virtual int32_t WriteToStaging(uint8_t* Slot, int32_t BlockSize, int32_t ZeroFrom);
    // For a kind whose Read copies the block's bytes as they are and then
    // works on them in place: the memory a block of the file's I/O block
    // size can be read into directly, skipping the staging copy; null (the
    // default) for every other kind.
    virtual uint8_t* InPlaceReadTarget() { return nullptr; }
    // Completes, for a buffer neither in use nor dirty, a block read
    // directly into InPlaceReadTarget, as Read would from a staged copy.
    virtual void FinishInPlaceRead() { FIsDirty = false; }
    virtual bool IsEqualTo(const TVORKELBuffer& ToCompare) const;
    virtual bool IsEqualToBuffer(const void* BufferToCompare) const;

    void IncUseCount() { ++FUseCount; }
    void DecUseCount() {
        if (FUseCount > 0) --FUseCount;
    }
    void ClearUseCount() { FUseCount = 0; }

    TVORKELBufferedFile* BufferedFile() const { return FBufferedFile; }
    uint8_t* Buffer() { return FBuffer; }
    const uint8_t* Buffer() const { return FBuffer; }
    bool IsDirty() const { return FIsDirty; }
    void SetIsDirty(bool Value) { FIsDirty = Value; }
    bool WriteFlag() const { return FWriteFlag; }
    void SetWriteFlag(bool Value) { FWriteFlag = Value; }
    bool ReadFlag() const { return FReadFlag; }
    void SetReadFlag(bool Value) { FReadFlag = Value; }
    uint16_t UseCount() const { return FUseCount; }
    // The neighbours in the owning file's most-recently-used chain (next =
    // less recently used); null outside the cache.
    TVORKELBuffer* NextBuffer() const;
    TVORKELBuffer* PrevBuffer() const;
    int32_t Number() const { return FNumber; }
    void SetNumber(int32_t Value) { FNumber = Value; }
    int32_t Size() const { return FSize; }
    // Grows the memory (never shrinks it) when the size changes.
    void SetSize(int32_t Value);

protected:
    // Bytes that Read and Write move: the file's buffer size, within the memory held.
    int32_t TransferSize() const;
    // How many leading bytes of the memory a Read of a whole block always
    // overwrites; 0 for a kind whose Read leaves some of them alone.
    virtual int32_t ReadFillSize() const { return TransferSize(); }

    TVORKELBufferedFile* FBufferedFile;
    bool FIsDirty = false;
    bool FWriteFlag = false;
    bool FReadFlag = false;
    uint16_t FUseCount = 0;
    int32_t FNumber = 0;
    uint8_t* FBuffer = nullptr;
    int32_t FBufferSize = 0;
    int32_t FSize = 0;

private:
    friend class TVORKELBufferedFile;
    // The buffer's slot in the owning file's recency chain; -1 outside it.
    int32_t FChainSlot = -1;
    // Its place in the run being read in place, while FRunStamp equals the
    // file's stamp of that run.
    int32_t FRunPlace = -1;
    uint32_t FRunStamp = 0;
    // Set by InitializeForRead around its Initialize.
    bool FFilledByRead = false;
    // Out of the cache, kept only for its holders (FreeBuffers).
    bool FDetached = false;
};

class TVORKELBufferedFile : public TVORKELEngineFile {
public:
    explicit TVORKELBufferedFile(TVORKELTableManagerServices* Owner);
    // Closes the file (dropping dirty buffers) and frees the staging memory.
    ~TVORKELBufferedFile() override;

    void OpenFile() override;
    void CloseFile() override;
    void CreateFile() override;

    // ---- The file kind's part ------------------------------------------------

    // A new buffer of the file's kind, owned by this file.
    virtual std::unique_ptr<TVORKELBuffer> CreateBuffer() = 0;
    // Raises the kind's corrupt-buffer error with table and database name.
    [[noreturn]] virtual void RaiseCorruptBuffer() = 0;
    // Raises 9479 when the file may not grow by one more block.
    virtual void CheckRoomToGrow() = 0;
    // Counts one more block at the end of the file in the header.
    virtual void AddEndingBlock() = 0;
    virtual int32_t GetMaxBuffers() = 0;
    virtual int32_t CalcReadAheadBuffers() = 0;
    virtual int32_t GetIOBlockSize() = 0;
    virtual int32_t GetBufferSize() = 0;
    virtual int64_t GetHeaderSize() = 0;
    // Blocks in the file, including those so far only in the cache.
    virtual int32_t GetIOBlocksUsed() = 0;
    virtual int32_t GetLastUpdateStamp() = 0;
    virtual uint8_t GetMRUBuffers() = 0;
    virtual uint8_t GetBufferExpand() = 0;
    // Blocks to read in one run; 1 here.
    virtual int32_t GetReadAheadCount(TVORKELCursorServices* Cursor, uint8_t Direction);
    // Resets the statistics (not TotalReads), sets the capacity to
    // GetMaxBuffers and the read-ahead count to CalcReadAheadBuffers.
    virtual void InitializeBuffers();
    virtual void ReadHeader() = 0;
    virtual bool WriteHeader(bool ForceHeader) = 0;
    virtual void UpdateHeaderStamp() = 0;
    // Cuts the file off at the header (the cached buffers stay), unless the
    // cut is left to the caller (SetCutLeftToCaller).
    virtual void ClearHeader();
    // While set, ClearHeader leaves the file's length alone: a journalled
    // empty cuts the files only after the emptied headers are committed.
    void SetCutLeftToCaller(bool Value) { FCutLeftToCaller = Value; }
    virtual void CheckHeader() = 0;
    virtual bool RepairHeader(TVORKELCursorServices* Cursor, bool VerifyOnly) = 0;
    virtual bool CheckForChanges() = 0;

    // ---- The cache -------------------------------------------------------------

    // Hands out block BufferNum (1 ... GetIOBlocksUsed + 1) with its use count
    // raised. Direction: 0 none, 1 forward, 2 backward. False, with
    // BufferToGet null and nothing read, when the change detection before a
    // miss found the table changed: the caller rereads its headers and retries.
    bool GetBuffer(TVORKELCursorServices* Cursor, uint8_t DefinitionPos, int32_t BufferNum, bool ReadAhead,
                   uint8_t Direction, TVORKELBuffer*& BufferToGet) {
        // A hit: one table lookup and a move to the chain's head. A cached
        // number at the file's end is a stale block, not a hit.
        int32_t chainSlot = 0;
        TVORKELBuffer* hit = BufferNum > 0 ? FBufferTable.Find(BufferNum, chainSlot) : nullptr;
        if (hit != nullptr && BufferNum != GetIOBlocksUsed() + 1) {
            FChain.MoveToHead(chainSlot);
            ++FCacheHits;
            hit->IncUseCount();
            BufferToGet = hit;
            return true;
        }
        return GetMissingBuffer(Cursor, DefinitionPos, BufferNum, ReadAhead, Direction, BufferToGet);
    }
    // Gives a buffer back; a dirty one goes onto the write list. A buffer
    // that FreeBuffers left to its holders is freed by its last put.
    void PutBuffer(TVORKELBuffer* BufferToRelease) {
        if (BufferToRelease == nullptr) return;
        BufferToRelease->DecUseCount();
        if (BufferToRelease->FDetached) {
            if (BufferToRelease->UseCount() == 0) FreeDetachedBuffer(BufferToRelease);
            return;
        }
        if (BufferToRelease->IsDirty() && !BufferToRelease->WriteFlag()) ListForWriting(BufferToRelease);
    }
    // The cached buffer of block Number, or null; the cache's order and
    // counts stay as they are.
    TVORKELBuffer* CachedBuffer(int32_t Number) const { return Number > 0 ? FBufferTable.Find(Number) : nullptr; }
    // The smallest cached block number above Number, or 0.
    int32_t NextCachedNumber(int32_t Number) const { return FBufferOrder.After(Number); }
    // Reads Count blocks from block First as the file holds them, in one
    // transfer into Target (Count * GetIOBlockSize bytes), past the cache:
    // for a walk that looks at each block once. Returns how many whole
    // blocks the file held; the rest of Target is zero-filled. Counts as
    // one read; the caller does the change detection a miss would do and
    // prefers a cached block, which may hold newer bytes, to the run's.
    int32_t ReadRun(int32_t First, int32_t Count, uint8_t* Target);
    // Writes the write list in runs; true when anything was written.
    bool FlushBuffers();
    // For the journal, ahead of a flush of a file not opened exclusively:
    // packs (and enciphers) the whole write list as its next FlushBuffers
    // writes it, so that the journal sees the bytes each block will hold.
    // False, with nothing packed, when the list is empty, a buffer on it is
    // in use, or it is longer than one staging batch. The packed bytes are
    // what FlushBuffers writes, unless a buffer is listed for writing first
    // (then everything is packed again when written).
    bool PackWriteList();
    // The packed blocks: the list's entry K (in write order) and its bytes.
    std::size_t PackedCount() const { return FPacked; }
    int32_t PackedNumber(std::size_t K) const { return FWriteBuffers[K]->Number(); }
    const uint8_t* PackedBytes(std::size_t K) const {
        return FWriteBuffer + K * static_cast<std::size_t>(FPackedBlockSize);
    }
    // Whether block Number may be written past the cache: not cached, or
    // cached clean, unused and off the write list.
    bool WritableUncached(int32_t Number) const {
        const TVORKELBuffer* cached = CachedBuffer(Number);
        return cached == nullptr || (cached->UseCount() == 0 && !cached->IsDirty() && !cached->WriteFlag());
    }
    // Writes NumBytes from the start of block First, gathered from Count
    // pieces, in one transfer past the cache, announced to the journal
    // first as a flush announces its blocks. The Blocks blocks it reaches
    // must be WritableUncached; their cached copies are dropped. Counts as
    // one write run.
    void WriteUncached(int32_t First, int32_t Blocks, const struct iovec* Pieces, int32_t Count, int32_t NumBytes);
    // Raised by every change of the blocks this file's user can see: a
    // block listed for writing, a write past the cache, the cache emptied
    // (the change detection found another writer, a failed write was put
    // back, the file was closed or cut back). Equal counts mean the blocks
    // read in between are still what the file holds.
    uint64_t ChangeCount() const { return FChangeCount; }
    // A cached block's links or header changed in memory.
    void NoteBlockChanged() { ++FChangeCount; }
    // Empties the cache; dirty buffers are dropped. A buffer still in use
    // (a page a B-tree walk holds while the change detection of a miss
    // empties the cache) leaves the cache but stays valid until its holders
    // put it back, which then frees it.
    void FreeBuffers();
    // Shrinks the cache back towards GetMaxBuffers after it grew.
    void AdjustBuffers();

    TVORKELTableManagerServices* TableManager() const { return FTableManager; }
    std::string TableName() const;
    std::string ProperDatabaseName() const;
    int32_t IOBlockSize() { return GetIOBlockSize(); }
    int32_t BufferSize() { return GetBufferSize(); }
    int32_t IOBlocksUsed() { return GetIOBlocksUsed(); }
    int64_t HeaderSize() { return GetHeaderSize(); }
    // Computed from the header, not asked from the file.
    int64_t FileSize() { return GetHeaderSize() + static_cast<int64_t>(GetIOBlocksUsed()) * GetIOBlockSize(); }
    uint8_t MRUBuffers() { return GetMRUBuffers(); }
    uint8_t BufferExpand() { return GetBufferExpand(); }
    int32_t CacheHits() const { return FCacheHits; }
    int32_t CacheMisses() const { return FCacheMisses; }
    int32_t Reads() const { return FReads; }
    int64_t TotalReads() const { return FTotalReads; }
    int32_t Writes() const { return FWrites; }
    int32_t ReadAheadBuffers() const { return FReadAheadBuffers; }
    int32_t LastUpdateStamp() { return GetLastUpdateStamp(); }
    bool BufferAll() const { return FBufferAll; }
    void SetBufferAll(bool Value) { FBufferAll = Value; }

    // The cache's state, for the table manager's statistics and for tests.
    int32_t BufferCount() const { return static_cast<int32_t>(FBufferOrder.Count()); }
    int32_t BufferCapacity() const { return FBufferCapacity; }
    // The buffer at Index in block order (a walk: not for hot paths).
    TVORKELBuffer* BufferAt(int32_t Index) const {
        const int32_t number = FBufferOrder.At(static_cast<std::size_t>(Index));
        return number != 0 ? FBufferTable.Find(number) : nullptr;
    }
    int32_t WriteBufferCount() const { return static_cast<int32_t>(FWriteBuffers.size()); }
    TVORKELBuffer* FirstBuffer() const { return FChain.Head(); }
    TVORKELBuffer* LastBuffer() const { return FChain.Tail(); }
    const TVORKELRecencyChain& Chain() const { return FChain; }

    // The run a walk reads past the cache (walk_runs.h): null until a walk
    // reads one; freed when the file closes.
    TWalkRun* WalkRun() const { return FWalkRun.get(); }
    TWalkRun& MakeWalkRun();

protected:
    TVORKELTableManagerServices* FTableManager;
    bool FCutLeftToCaller = false;

private:
    // The staging memory of runs grows as runs need it and is kept for the
    // next run, up to kKeptStagingSize; a larger one is freed after its run.
    static constexpr int32_t kKeptStagingSize = 1 << 20;

    void SetReadBufferSize(int32_t Size);
    void SetWriteBufferSize(int32_t Size);
    TVORKELBuffer* NewBuffer(uint8_t DefinitionPos, int32_t Number, bool FilledByRead);
    void AddMRUBuffer(TVORKELBuffer* Buffer);
    void MoveMRUBuffer(TVORKELBuffer* Buffer);
    void RemoveMRUBuffer(TVORKELBuffer* Buffer);
    // Adds a buffer under its number to the table and the block order, or
    // takes it out of both.
    void IndexBuffer(TVORKELBuffer* Buffer);
    void UnindexBuffer(TVORKELBuffer* Buffer);
    // Reads a block image into a cached buffer; drops the buffer when the image is rejected.
    void ReadOrDiscard(TVORKELBuffer* Buffer, const uint8_t* Source);
    // Takes a buffer out of the cache and frees it, whatever its state.
    void DiscardBuffer(TVORKELBuffer* Buffer);
    // Frees an unused buffer that holds a block beyond the file's end.
    void DropStaleBuffer(TVORKELBuffer* Stale);
    TVORKELBuffer* FindFreeBuffer();
    // A buffer for block Number, fresh or recycled, cached under that
    // number; FilledByRead: a Read fills it next.
    TVORKELBuffer* ObtainBuffer(uint8_t DefinitionPos, int32_t Number, bool FilledByRead);
    TVORKELBuffer* ReuseBuffer(uint8_t DefinitionPos, int32_t Number, bool FilledByRead);
    bool ReleaseBuffer();
    // GetBuffer for everything but a hit: a new block at the end, a miss.
    bool GetMissingBuffer(TVORKELCursorServices* Cursor, uint8_t DefinitionPos, int32_t BufferNum, bool ReadAhead,
                          uint8_t Direction, TVORKELBuffer*& BufferToGet);
    void ListForWriting(TVORKELBuffer* Buffer);
    void FreeDetachedBuffer(TVORKELBuffer* Buffer);
    void ReadBuffers(uint8_t DefinitionPos, int32_t BufferNum, TVORKELBuffer*& BufferToGet, int32_t Direction,
                     int32_t Count);
    // The same run read straight into the buffers it fills (one preadv),
    // where the buffer kind allows it and getting the buffers first cannot
    // write anything; false when it does not apply and nothing was done.
    bool ReadBuffersInPlace(uint8_t DefinitionPos, int32_t First, TVORKELBuffer*& BufferToGet, int32_t Direction,
                            int32_t Count);
    void WriteRun(std::size_t First, std::size_t Count);
    // Sizes the staging memory for Count blocks of the file's I/O block size.
    void SizeStaging(std::size_t Count);
    // Puts the list's buffers [First, First + Count) into the staging memory
    // (sized by SizeStaging) as they go out, enciphered.
    void StageRun(std::size_t First, std::size_t Count);
    // The packed list is given up before it is written: its buffers are
    // dirty and flagged again.
    void UnpackWriteList();
    // The packed bytes no longer count (for the journal either).
    void ForgetPacking();

    uint8_t* FReadBuffer = nullptr;
    int32_t FReadBufferSize = 0;
    int32_t FReadSize = 0;
    int64_t FReadFilePos = 0;
    uint8_t* FWriteBuffer = nullptr;
    int32_t FWriteBufferSize = 0;
    // For each block slot of the write staging memory (blocks of
    // FStagedBlockSize bytes), how many leading bytes may be non-zero: past
    // them the slot is zero, so that a block packed into it short of the
    // block's end clears only what an earlier block left there.
    std::vector<int32_t> FStagedExtents;
    int32_t FStagedBlockSize = 0;
    // The whole write list packed by PackWriteList, and its block size.
    std::size_t FPacked = 0;
    int32_t FPackedBlockSize = 0;
    // The most-recently-used chain: head most recently used, tail least.
    TVORKELRecencyChain FChain;
    // Every cached buffer, by number and in block order; the file owns
    // them (freed by ReleaseBuffer and FreeBuffers).
    TVORKELBufferTable FBufferTable;
    TVORKELBufferOrder FBufferOrder;
    int32_t FBufferCapacity = 0;
    std::vector<TVORKELBuffer*> FWriteBuffers;
    // Buffers FreeBuffers took out of the cache: those still in use, owned
    // until their last PutBuffer (or the file's destruction), and a few
    // spare ones kept for NewBuffer to reuse. A use count of 0 tells a spare
    // from one in use; the spares go when the file closes.
    std::vector<TVORKELBuffer*> FDetachedBuffers;
    // FreeBuffers' list of the cached numbers, kept for its next call up to
    // kKeptFreedNumbers entries.
    static constexpr std::size_t kKeptFreedNumbers = 256;
    std::vector<int32_t> FFreedNumbers;
    // Working lists of a run read in place, kept to spare their allocation.
    enum class TRunUse : uint8_t { Discard, Refresh, InPlace, FromStaging };
    struct TRunBlock {
        TVORKELBuffer* Buffer = nullptr;
        TRunUse Use = TRunUse::Discard;
    };
    std::vector<TRunBlock> FRunBlocks;
    std::vector<int32_t> FRunOrder;
    // Marks the buffers taken by the current run (TVORKELBuffer::FRunStamp).
    uint32_t FRunStamp = 0;
    std::vector<iovec> FRunPieces;
    int32_t FCacheHits = 0;
    int32_t FCacheMisses = 0;
    int32_t FReads = 0;
    int64_t FTotalReads = 0;
    int32_t FWrites = 0;
    int32_t FReadAheadBuffers = 0;
    // FWrites when FindFreeBuffer last looked: a write since then may have
    // cleaned held buffers.
    int32_t FWritesSeenByHold = 0;
    bool FBufferAll = false;
    uint64_t FChangeCount = 0;
    std::unique_ptr<TWalkRun> FWalkRun;
};

}  // namespace vorkelen
