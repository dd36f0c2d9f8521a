#include "engine/storage/files/cache/buffered_file.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "engine/storage/files/writes/journal_plan.h"
#include "engine/storage/files/cache/walk_runs.h"
#include "engine/storage/files/writes/write_cipher.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/support/key_encoding.h"
#include "engine/storage/support/lists/list_comparers.h"
#include "engine/storage/os/os_environment.h"

namespace vorkelen {

void TVORKELTableManagerServices::RaiseNoPassword() const {
    GetEngineManager().RaiseError(vorkelcn::VORKEL_NOTSUFFTABLERIGHTS,
                                  {.DatabaseName = GetProperDatabaseName(), .TableName = GetProperTableName()});
}

// ---------------------------------------------------------------------------
// TVORKELBuffer

TVORKELBuffer::TVORKELBuffer(TVORKELBufferedFile* Owner) : FBufferedFile(Owner) { SetSize(Owner->GetBufferSize()); }

TVORKELBuffer::~TVORKELBuffer() { vorkellb::ResizeBuffer(0, FBuffer, FBufferSize, false); }

void TVORKELBuffer::SetSize(int32_t Value) {
    if (Value == FSize) return;
    vorkellb::ResizeBuffer(Value, FBuffer, FBufferSize, false);
    FSize = Value;
}

TVORKELBuffer* TVORKELBuffer::NextBuffer() const {
    return FChainSlot < 0 ? nullptr : FBufferedFile->Chain().Next(FChainSlot);
}

TVORKELBuffer* TVORKELBuffer::PrevBuffer() const {
    return FChainSlot < 0 ? nullptr : FBufferedFile->Chain().Prev(FChainSlot);
}

int32_t TVORKELBuffer::TransferSize() const { return std::min(FBufferedFile->GetBufferSize(), FBufferSize); }

void TVORKELBuffer::Initialize(uint8_t) {
    const int32_t kept = FFilledByRead ? std::clamp(ReadFillSize(), 0, FBufferSize) : 0;
    if (FBufferSize > kept) std::memset(FBuffer + kept, 0, static_cast<std::size_t>(FBufferSize - kept));
    FWriteFlag = false;
    FReadFlag = false;
    FIsDirty = false;
}

void TVORKELBuffer::InitializeForRead(uint8_t DefinitionPos) {
    struct TFlag {
        bool& Value;
        ~TFlag() { Value = false; }
    } flag{FFilledByRead};
    FFilledByRead = true;
    Initialize(DefinitionPos);
}

void TVORKELBuffer::Read(const void* ReadBuffer) {
    if (FUseCount > 0 || FIsDirty || FReadFlag) {
        FReadFlag = false;
        return;
    }
    int32_t size = TransferSize();
    if (size > 0) std::memcpy(FBuffer, ReadBuffer, static_cast<std::size_t>(size));
    FIsDirty = false;
}

void TVORKELBuffer::Write(void* WriteBuffer) {
    int32_t size = TransferSize();
    if (size > 0) std::memcpy(WriteBuffer, FBuffer, static_cast<std::size_t>(size));
    FWriteFlag = false;
    FIsDirty = false;
}

int32_t TVORKELBuffer::WriteToStaging(uint8_t* Slot, int32_t BlockSize, int32_t ZeroFrom) {
    // Write fills at least the transfer size from the block's start; the
    // rest of the block (its whole tail when the memory is shorter) goes
    // out as zeros.
    const int32_t filled = std::clamp(TransferSize(), 0, BlockSize);
    const int32_t zeroEnd = std::clamp(ZeroFrom, filled, BlockSize);
    if (zeroEnd > filled) std::memset(Slot + filled, 0, static_cast<std::size_t>(zeroEnd - filled));
    Write(Slot);
    return BlockSize;
}

void TVORKELBuffer::Copy(const TVORKELBuffer& ToCopy) {
    FIsDirty = ToCopy.FIsDirty;
    FNumber = ToCopy.FNumber;
    int32_t size = std::min({FSize, ToCopy.FSize, FBufferSize, ToCopy.FBufferSize});
    if (size > 0) std::memcpy(FBuffer, ToCopy.FBuffer, static_cast<std::size_t>(size));
}

void TVORKELBuffer::CopyBuffer(const void* BufferToCopy) {
    int32_t size = std::min(FSize, FBufferSize);
    if (size > 0) std::memcpy(FBuffer, BufferToCopy, static_cast<std::size_t>(size));
    FIsDirty = true;
}

void TVORKELBuffer::CopyToBuffer(void* BufferToCopyTo) const {
    int32_t size = std::min(FSize, FBufferSize);
    if (size > 0) std::memcpy(BufferToCopyTo, FBuffer, static_cast<std::size_t>(size));
}

bool TVORKELBuffer::IsEqualTo(const TVORKELBuffer& ToCompare) const {
    if (ToCompare.FBufferSize < static_cast<uint16_t>(FSize)) return false;
    return IsEqualToBuffer(ToCompare.FBuffer);
}

bool TVORKELBuffer::IsEqualToBuffer(const void* BufferToCompare) const {
    auto count = static_cast<uint16_t>(FSize);
    if (count == 0) return BufferToCompare != nullptr;
    return vorkellb::CompareByteRange(BufferToCompare, FBuffer, count, false) == 0;
}

// ---------------------------------------------------------------------------
// Spare buffers
//
// FreeBuffers keeps up to kKeptSpareBuffers of the unused buffers it takes
// out of the cache for the next blocks the file needs, so that a table
// emptied and filled again and again (a canned result, emptied for each
// execution of its statement) does not allocate its buffers anew each time.
// They wait among the detached buffers as the only ones there that nobody
// uses (a buffer detached in use is freed by its last put), are handed out
// by NewBuffer as new ones and are freed when the file closes.

namespace {

constexpr std::size_t kKeptSpareBuffers = 16;

// Up to this many cached buffers FreeBuffers finds them through the recency
// chain rather than through the block order.
constexpr std::size_t kFewBuffers = 32;

bool IsSpareBuffer(const TVORKELBuffer* Buffer) { return Buffer->UseCount() == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// TVORKELBufferedFile: life of the file

TVORKELBufferedFile::TVORKELBufferedFile(TVORKELTableManagerServices* Owner) : FTableManager(Owner) {}

TVORKELBufferedFile::~TVORKELBufferedFile() {
    try {
        TVORKELBufferedFile::CloseFile();
    } catch (...) {
        // A destructor cannot report; the registry frees what is left on reset.
    }
    FreeBuffers();
    FWalkRun.reset();
    // Holders that never put their buffers back are gone with the file.
    for (TVORKELBuffer* detached : FDetachedBuffers) delete detached;
    FDetachedBuffers.clear();
    SetReadBufferSize(0);
    SetWriteBufferSize(0);
}

TWalkRun& TVORKELBufferedFile::MakeWalkRun() {
    if (!FWalkRun) FWalkRun = std::make_unique<TWalkRun>();
    return *FWalkRun;
}

void TVORKELBufferedFile::OpenFile() {
    if (!FIsOpen) TVORKELEngineFile::OpenFile();
}

void TVORKELBufferedFile::CreateFile() { TVORKELEngineFile::CreateFile(); }

void TVORKELBufferedFile::CloseFile() {
    if (!FIsOpen) return;
    FreeBuffers();
    // The spare buffers go with the open file; buffers detached in use stay
    // their holders' until their last put.
    std::erase_if(FDetachedBuffers, [](TVORKELBuffer* Buffer) {
        if (!IsSpareBuffer(Buffer)) return false;
        delete Buffer;
        return true;
    });
    FWalkRun.reset();
    SetReadBufferSize(0);
    SetWriteBufferSize(0);
    TVORKELEngineFile::CloseFile();
}

std::string TVORKELBufferedFile::TableName() const {
    return FTableManager != nullptr ? FTableManager->GetTableName() : std::string();
}

std::string TVORKELBufferedFile::ProperDatabaseName() const {
    return FTableManager != nullptr ? FTableManager->GetProperDatabaseName() : std::string();
}

int32_t TVORKELBufferedFile::GetReadAheadCount(TVORKELCursorServices*, uint8_t) { return 1; }

void TVORKELBufferedFile::InitializeBuffers() {
    FCacheHits = 0;
    FCacheMisses = 0;
    FReads = 0;
    FWrites = 0;
    FBufferCapacity = GetMaxBuffers();
    FWriteBuffers.reserve(static_cast<std::size_t>(std::max(FBufferCapacity, 0)));
    FReadAheadBuffers = CalcReadAheadBuffers();
}

void TVORKELBufferedFile::ClearHeader() {
    ++FChangeCount;
    DropWalkRun(*this);
    if (!FCutLeftToCaller) {
        CutHere(GetHeaderSize());
        if (FTableManager->GetForceBufferFlush()) Flush();
    }
    FTableManager->SetWrittenTo(true);
}

void TVORKELBufferedFile::SetReadBufferSize(int32_t Size) {
    vorkellb::ResizeBuffer(Size, FReadBuffer, FReadBufferSize, false);
}

void TVORKELBufferedFile::SetWriteBufferSize(int32_t Size) {
    vorkellb::ResizeBuffer(Size, FWriteBuffer, FWriteBufferSize, false);
    if (FWriteBufferSize == 0) FStagedExtents.clear();
}

// ---------------------------------------------------------------------------
// The table, the block order and the most-recently-used chain

void TVORKELBufferedFile::IndexBuffer(TVORKELBuffer* Buffer) {
    FBufferTable.Insert(Buffer, Buffer->FChainSlot);
    FBufferOrder.Insert(Buffer->Number());
}

void TVORKELBufferedFile::UnindexBuffer(TVORKELBuffer* Buffer) {
    // A buffer the table does not hold under its number leaves both as they were.
    if (!FBufferTable.EraseHolding(Buffer->Number(), Buffer) || !FBufferOrder.Erase(Buffer->Number())) {
        RaiseCorruptBuffer();
    }
}

void TVORKELBufferedFile::AddMRUBuffer(TVORKELBuffer* Buffer) { Buffer->FChainSlot = FChain.Add(Buffer); }

void TVORKELBufferedFile::RemoveMRUBuffer(TVORKELBuffer* Buffer) {
    if (Buffer->FChainSlot < 0) return;
    FChain.Remove(Buffer->FChainSlot);
    Buffer->FChainSlot = -1;
}

void TVORKELBufferedFile::MoveMRUBuffer(TVORKELBuffer* Buffer) { FChain.MoveToHead(Buffer->FChainSlot); }

TVORKELBuffer* TVORKELBufferedFile::FindFreeBuffer() {
    // A buffer on the write list is never recycled, even when clean: the
    // list must not keep a buffer that is gone. A buffer passed over is held
    // where it is, and later searches look at it only after every other
    // buffer: in a transaction, or in an exclusive file after writes,
    // changed buffers pile up at the tail, and walking past all of them at
    // every miss made each miss cost as much as there were changed buffers.
    // Written runs clean buffers: after any, the held ones are searched
    // first again.
    // Packed buffers look clean but are still to be written.
    if (FPacked > 0) UnpackWriteList();
    if (FWrites != FWritesSeenByHold) {
        FChain.ReleaseHeld();
        FWritesSeenByHold = FWrites;
    }
    TVORKELBuffer* b = FChain.SearchFirst();
    for (int32_t left = BufferCount(); b != nullptr && left > 0; --left) {
        if (!b->IsDirty() && b->UseCount() == 0 && !b->WriteFlag()) return b;
        const int32_t slot = b->FChainSlot;
        TVORKELBuffer* further = FChain.SearchNext(slot);
        if (!FChain.IsHeld(slot)) FChain.Hold(slot);
        b = further;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Getting buffer objects

TVORKELBuffer* TVORKELBufferedFile::NewBuffer(uint8_t DefinitionPos, int32_t Number, bool FilledByRead) {
    std::unique_ptr<TVORKELBuffer> buffer;
    // A spare, made as a new buffer leaves its constructor (Initialize clears
    // the rest). A size of nothing would free a spare's memory, which a new
    // buffer of some kinds never lacks: a new one then.
    const int32_t size = GetBufferSize();
    const auto spare = size <= 0 ? FDetachedBuffers.end()
                                 : std::find_if(FDetachedBuffers.begin(), FDetachedBuffers.end(), IsSpareBuffer);
    // A buffer just made holds memory its allocation cleared: it is set up
    // below without clearing that memory a second time, as one a read fills is.
    const bool fresh = spare == FDetachedBuffers.end();
    if (!fresh) {
        buffer.reset(*spare);
        FDetachedBuffers.erase(spare);
        buffer->SetSize(size);
        buffer->FNumber = 0;
        buffer->FChainSlot = -1;
        buffer->FRunPlace = -1;
        buffer->FRunStamp = 0;
        buffer->FFilledByRead = false;
        buffer->FDetached = false;
    } else {
        buffer = CreateBuffer();
    }
    if (FilledByRead || fresh) buffer->InitializeForRead(DefinitionPos); else buffer->Initialize(DefinitionPos);
    buffer->SetNumber(Number);
    TVORKELBuffer* raw = buffer.get();
    AddMRUBuffer(raw);
    try {
        IndexBuffer(raw);
    } catch (...) {
        RemoveMRUBuffer(raw);
        throw;
    }
    return buffer.release();
}

TVORKELBuffer* TVORKELBufferedFile::ObtainBuffer(uint8_t DefinitionPos, int32_t Number, bool FilledByRead) {
    if (BufferCount() < FBufferCapacity) return NewBuffer(DefinitionPos, Number, FilledByRead);
    return ReuseBuffer(DefinitionPos, Number, FilledByRead);
}

TVORKELBuffer* TVORKELBufferedFile::ReuseBuffer(uint8_t DefinitionPos, int32_t Number, bool FilledByRead) {
    TVORKELBuffer* found = nullptr;
    if (FExclusive) {
        if (!FBufferAll) {
            found = FindFreeBuffer();
            // In a transaction nothing may reach the file: the cache grows instead.
            if (found == nullptr && !FTableManager->GetInTransaction() && FlushBuffers()) found = FindFreeBuffer();
        }
    } else if (BufferCount() > static_cast<int32_t>(FWriteBuffers.size()) + FReadAheadBuffers) {
        found = FindFreeBuffer();
    }
    if (found == nullptr) {
        FBufferCapacity += GetBufferExpand();
        return NewBuffer(DefinitionPos, Number, FilledByRead);
    }
    UnindexBuffer(found);
    MoveMRUBuffer(found);
    if (FilledByRead) found->InitializeForRead(DefinitionPos); else found->Initialize(DefinitionPos);
    found->SetNumber(Number);
    IndexBuffer(found);
    return found;
}

// ---------------------------------------------------------------------------
// Reading

bool TVORKELBufferedFile::GetMissingBuffer(TVORKELCursorServices* Cursor, uint8_t DefinitionPos, int32_t BufferNum,
                                           bool ReadAhead, uint8_t Direction, TVORKELBuffer*& BufferToGet) {
    BufferToGet = nullptr;
    // Block numbers start at 1; nothing lies before the first block.
    if (BufferNum <= 0) RaiseCorruptBuffer();
    // Packed buffers look clean: a read must not refresh them from the
    // file, nor a new block take one over, before they are written.
    if (FPacked > 0) UnpackWriteList();

    int32_t used = GetIOBlocksUsed();
    if (BufferNum == used + 1) {
        CheckRoomToGrow();
        // A buffer still cached under this number holds a block the file no
        // longer has (its header was cut back): it must not be handed out as
        // the new, empty block, nor stay beside it.
        if (TVORKELBuffer* stale = FBufferTable.Find(BufferNum)) DropStaleBuffer(stale);
        TVORKELBuffer* buffer = ObtainBuffer(DefinitionPos, BufferNum, false);
        buffer->IncUseCount();
        ++FCacheHits;
        AddEndingBlock();
        BufferToGet = buffer;
        return true;
    }

    int32_t chainSlot = 0;
    if (TVORKELBuffer* hit = FBufferTable.Find(BufferNum, chainSlot)) {
        // The chain slot comes with the table's entry: the move to the head
        // stays within the chain's own memory.
        FChain.MoveToHead(chainSlot);
        ++FCacheHits;
        hit->IncUseCount();
        BufferToGet = hit;
        return true;
    }

    if (!FTableManager->GetStrictChangeDetection() && Cursor != nullptr && Cursor->ReadLockTableCheckChanges()) {
        BufferToGet = nullptr;
        return false;
    }
    int32_t count = 1;
    if (ReadAhead && (Direction == 1 || Direction == 2)) {
        count = GetReadAheadCount(Cursor, Direction);
        // The run stops short of the nearest cached block on its side: going
        // forward only when cached blocks lie on both sides of the block,
        // else at the file's end; going backward at block 1.
        const int32_t before = FBufferOrder.Before(BufferNum);
        int32_t limit = 0;
        if (Direction == 1) {
            const int32_t after = before != 0 ? FBufferOrder.After(BufferNum) : 0;
            limit = after != 0 ? after - BufferNum : used + 1 - BufferNum;
        } else {
            limit = before != 0 ? BufferNum - before : BufferNum;
        }
        count = std::min(count, limit);
    }
    int32_t blockSize = std::max(GetIOBlockSize(), 1);
    count = std::clamp(count, 1, INT32_MAX / blockSize);
    ReadBuffers(DefinitionPos, BufferNum, BufferToGet, Direction, count);

    if (BufferToGet == nullptr || BufferToGet->Number() != BufferNum) RaiseCorruptBuffer();
    BufferToGet->IncUseCount();
    return true;
}

void TVORKELBufferedFile::ReadBuffers(uint8_t DefinitionPos, int32_t BufferNum, TVORKELBuffer*& BufferToGet,
                                      int32_t Direction, int32_t Count) {
    // The run's position is cleared on every exit; its staging memory is
    // kept for the next run unless it grew unusually large.
    struct TRunGuard {
        TVORKELBufferedFile& File;
        ~TRunGuard() {
            if (File.FReadBufferSize > kKeptStagingSize) File.SetReadBufferSize(0);
            File.FReadSize = 0;
            File.FReadFilePos = 0;
        }
    } guard{*this};

    const int32_t blockSize = GetIOBlockSize();
    const int64_t headerSize = GetHeaderSize();
    ++FCacheMisses;
    FReadSize = blockSize * Count;
    int32_t first = BufferNum;
    if (Direction == 2) {
        first = BufferNum - Count + 1;
        FReadFilePos = headerSize + static_cast<int64_t>(BufferNum) * blockSize - FReadSize;
    } else {
        FReadFilePos = headerSize + static_cast<int64_t>(BufferNum - 1) * blockSize;
    }

    const bool ignoreLessBytes = (FExclusive || FTableManager->GetInTransaction()) && FTableManager->GetWrittenTo();
    // Where a short read is an error, no block of the run can be missing, so
    // the run may go straight into the buffers it fills.
    if (!ignoreLessBytes && ReadBuffersInPlace(DefinitionPos, first, BufferToGet, Direction, Count)) return;

    SetReadBufferSize(FReadSize);
    const int32_t bytesRead = ReadFrom(FReadFilePos, FReadBuffer, FReadSize, ignoreLessBytes);
    // The staging memory is reused: what a short read did not reach holds
    // zeros, not the bytes of an earlier run.
    const int32_t reached = std::clamp(bytesRead, 0, FReadSize);
    if (reached < FReadSize) std::memset(FReadBuffer + reached, 0, static_cast<std::size_t>(FReadSize - reached));
    ++FReads;
    FTotalReads += bytesRead;

    int32_t whole = blockSize > 0 ? bytesRead / blockSize : 0;
    auto distribute = [&](int32_t number) {
        const uint8_t* source = FReadBuffer + static_cast<std::size_t>(number - first) * blockSize;
        if (TVORKELBuffer* cached = FBufferTable.Find(number)) {
            if (cached->UseCount() == 0 && !cached->IsDirty()) ReadOrDiscard(cached, source);
            return;
        }
        TVORKELBuffer* buffer = ObtainBuffer(DefinitionPos, number, true);
        ReadOrDiscard(buffer, source);
        BufferToGet = buffer;
    };
    if (Direction == 2) {
        for (int32_t number = first; number < first + whole; ++number) distribute(number);
    } else {
        for (int32_t number = first + whole - 1; number >= first; --number) distribute(number);
    }
}

bool TVORKELBufferedFile::ReadBuffersInPlace(uint8_t DefinitionPos, int32_t First, TVORKELBuffer*& BufferToGet,
                                             int32_t Direction, int32_t Count) {
    // Only for kinds that take blocks in place, and only where getting the
    // buffers before the read cannot flush anything: a shared file never
    // writes to find a buffer, an exclusive one only grows with BufferAll or
    // in a transaction. The buffers are got in the order, and so with the
    // same recycling, as the staged distribution would get them.
    if (FExclusive && !FBufferAll && !FTableManager->GetInTransaction()) return false;
    if (Count > vorkellb::OSMaxIOPieces || FirstBuffer() == nullptr || FirstBuffer()->InPlaceReadTarget() == nullptr) {
        return false;
    }
    const int32_t blockSize = GetIOBlockSize();
    // By place in the run (index 0 is block First); FRunOrder holds the
    // places in the order the blocks were taken.
    FRunBlocks.assign(static_cast<std::size_t>(Count), TRunBlock{});
    FRunOrder.clear();
    if (++FRunStamp == 0) {
        // The stamp wrapped: no buffer may keep a mark of an old run.
        for (TVORKELBuffer* b = FirstBuffer(); b != nullptr; b = b->NextBuffer()) b->FRunStamp = 0;
        FRunStamp = 1;
    }
    // Frees the buffers got for this run from the place Done in FRunOrder
    // on: they hold nothing valid yet.
    auto dropObtained = [this, First](std::size_t Done) {
        for (std::size_t i = Done; i < FRunOrder.size(); ++i) {
            const int32_t k = FRunOrder[i];
            const TRunBlock& block = FRunBlocks[static_cast<std::size_t>(k)];
            if (block.Use != TRunUse::InPlace && block.Use != TRunUse::FromStaging) continue;
            if (FBufferTable.Find(First + k) != block.Buffer) continue;
            DiscardBuffer(block.Buffer);
        }
    };

    auto take = [&](int32_t number) {
        const int32_t k = number - First;
        if (TVORKELBuffer* cached = FBufferTable.Find(number)) {
            FRunOrder.push_back(k);
            FRunBlocks[static_cast<std::size_t>(k)] = {cached, TRunUse::Refresh};
            cached->FRunStamp = FRunStamp;
            cached->FRunPlace = k;
            return;
        }
        TVORKELBuffer* buffer = ObtainBuffer(DefinitionPos, number, true);
        // A buffer recycled from a block taken earlier in this run: that
        // block is no longer cached and its bytes go nowhere.
        if (buffer->FRunStamp == FRunStamp) {
            TRunBlock& block = FRunBlocks[static_cast<std::size_t>(buffer->FRunPlace)];
            if (block.Buffer == buffer) block.Use = TRunUse::Discard;
        }
        buffer->FRunStamp = FRunStamp;
        buffer->FRunPlace = k;
        FRunOrder.push_back(k);
        FRunBlocks[static_cast<std::size_t>(k)] = {
            buffer, buffer->InPlaceReadTarget() != nullptr ? TRunUse::InPlace : TRunUse::FromStaging};
    };
    try {
        // By place in the run: its last block may be the largest number an
        // int32_t holds, and nothing past it is computed.
        if (Direction == 2) {
            for (int32_t k = 0; k < Count; ++k) take(First + k);
        } else {
            for (int32_t k = Count - 1; k >= 0; --k) take(First + k);
        }
        SetReadBufferSize(FReadSize);
        FRunPieces.resize(static_cast<std::size_t>(Count));
        for (int32_t k = 0; k < Count; ++k) {
            const TRunBlock& block = FRunBlocks[static_cast<std::size_t>(k)];
            uint8_t* target = block.Use == TRunUse::InPlace
                                  ? block.Buffer->InPlaceReadTarget()
                                  : FReadBuffer + static_cast<std::size_t>(k) * static_cast<std::size_t>(blockSize);
            FRunPieces[static_cast<std::size_t>(k)] = iovec{target, static_cast<std::size_t>(blockSize)};
        }
        ReadVectorFrom(FReadFilePos, FRunPieces.data(), Count, FReadSize);
    } catch (...) {
        dropObtained(0);
        throw;
    }
    ++FReads;
    FTotalReads += FReadSize;

    std::size_t done = 0;
    try {
        for (; done < FRunOrder.size(); ++done) {
            const int32_t k = FRunOrder[done];
            const TRunBlock& block = FRunBlocks[static_cast<std::size_t>(k)];
            const uint8_t* staged = FReadBuffer + static_cast<std::size_t>(k) * static_cast<std::size_t>(blockSize);
            switch (block.Use) {
                case TRunUse::Refresh:
                    // Refreshed only while it still holds this block, unused and clean.
                    if (FBufferTable.Find(First + k) == block.Buffer && block.Buffer->UseCount() == 0 &&
                        !block.Buffer->IsDirty()) {
                        ReadOrDiscard(block.Buffer, staged);
                    }
                    break;
                case TRunUse::InPlace:
                    try {
                        block.Buffer->FinishInPlaceRead();
                    } catch (...) {
                        DiscardBuffer(block.Buffer);
                        throw;
                    }
                    BufferToGet = block.Buffer;
                    break;
                case TRunUse::FromStaging:
                    ReadOrDiscard(block.Buffer, staged);
                    BufferToGet = block.Buffer;
                    break;
                case TRunUse::Discard:
                    break;
            }
        }
    } catch (...) {
        // The blocks not yet taken in hold raw bytes: they must not stay cached.
        dropObtained(done + 1);
        throw;
    }
    return true;
}

int32_t TVORKELBufferedFile::ReadRun(int32_t First, int32_t Count, uint8_t* Target) {
    const int32_t blockSize = GetIOBlockSize();
    if (First <= 0 || Count <= 0 || blockSize <= 0 || Count > INT32_MAX / blockSize) RaiseCorruptBuffer();
    const int32_t size = Count * blockSize;
    const int32_t bytesRead = ReadFrom(GetHeaderSize() + static_cast<int64_t>(First - 1) * blockSize, Target, size, true);
    const int32_t reached = std::clamp(bytesRead, 0, size);
    if (reached < size) std::memset(Target + reached, 0, static_cast<std::size_t>(size - reached));
    ++FReads;
    FTotalReads += reached;
    return reached / blockSize;
}

void TVORKELBufferedFile::DiscardBuffer(TVORKELBuffer* Buffer) {
    UnpackWriteList();
    if (FBufferTable.Find(Buffer->Number()) == Buffer) {
        FBufferOrder.Erase(Buffer->Number());
        FBufferTable.Erase(Buffer->Number());
    }
    std::erase(FWriteBuffers, Buffer);
    RemoveMRUBuffer(Buffer);
    delete Buffer;
}

void TVORKELBufferedFile::ReadOrDiscard(TVORKELBuffer* Buffer, const uint8_t* Source) {
    try {
        Buffer->Read(Source);
    } catch (...) {
        // A block that does not decode (a damaged page, say) must not stay
        // cached half-read, or the next GetBuffer would hand it out as valid.
        DiscardBuffer(Buffer);
        throw;
    }
}

void TVORKELBufferedFile::DropStaleBuffer(TVORKELBuffer* Stale) {
    // Someone still holds it: the cache and its caller disagree.
    if (Stale->UseCount() > 0) RaiseCorruptBuffer();
    UnpackWriteList();
    UnindexBuffer(Stale);
    std::erase(FWriteBuffers, Stale);
    RemoveMRUBuffer(Stale);
    delete Stale;
}

void TVORKELBufferedFile::ListForWriting(TVORKELBuffer* Buffer) {
    ++FChangeCount;
    // A packed buffer changed again is flagged again by the unpacking, and
    // stays where it is on the list.
    UnpackWriteList();
    if (Buffer->WriteFlag()) return;
    Buffer->SetWriteFlag(true);
    FWriteBuffers.push_back(Buffer);
}

// ---------------------------------------------------------------------------
// Writing

void TVORKELBufferedFile::SizeStaging(std::size_t Count) {
    const int32_t blockSize = GetIOBlockSize();
    // Slots of another block size say nothing of this one's: start afresh.
    if (FStagedBlockSize != blockSize) {
        SetWriteBufferSize(0);
        FStagedBlockSize = blockSize;
    }
    SetWriteBufferSize(static_cast<int32_t>(Count) * blockSize);
    // The memory grows zero-filled: its new slots are zero throughout.
    FStagedExtents.resize(static_cast<std::size_t>(FWriteBufferSize / blockSize), 0);
}

void TVORKELBufferedFile::StageRun(std::size_t First, std::size_t Count) {
    const int32_t blockSize = GetIOBlockSize();
    const int64_t headerSize = GetHeaderSize();
    const std::size_t end = First + Count;
    BeginNotingWrittenBlocks(*this);
    for (std::size_t k = First; k < end; ++k) {
        TVORKELBuffer* buffer = FWriteBuffers[k];
        uint8_t* slot = FWriteBuffer + (k - First) * static_cast<std::size_t>(blockSize);
        // The staging memory holds earlier runs' bytes up to each slot's
        // extent; a write that fails part way leaves its slot unknown.
        int32_t& extent = FStagedExtents[k - First];
        const int32_t zeroFrom = extent;
        extent = blockSize;
        extent = std::clamp(buffer->WriteToStaging(slot, blockSize, zeroFrom), 0, blockSize);
        int64_t position = headerSize + static_cast<int64_t>(buffer->Number() - 1) * blockSize;
        if (FReadSize > 0 && position >= FReadFilePos && position < FReadFilePos + FReadSize) {
            buffer->SetReadFlag(true);
        }
    }
    EncryptNotedBlocks();
}

bool TVORKELBufferedFile::PackWriteList() {
    UnpackWriteList();
    if (FExclusive || FInMemory || FWriteBuffers.empty()) return false;
    const int32_t blockSize = GetIOBlockSize();
    if (blockSize <= 0 ||
        FWriteBuffers.size() > std::max<std::size_t>(static_cast<std::size_t>(kKeptStagingSize / blockSize), 1)) {
        return false;
    }
    for (const TVORKELBuffer* buffer : FWriteBuffers) {
        if (buffer->UseCount() > 0) return false;
    }
    SizeStaging(FWriteBuffers.size());
    try {
        StageRun(0, FWriteBuffers.size());
    } catch (...) {
        DropNotedBlocks();
        for (TVORKELBuffer* buffer : FWriteBuffers) {
            buffer->SetIsDirty(true);
            buffer->SetWriteFlag(true);
        }
        throw;
    }
    FPacked = FWriteBuffers.size();
    FPackedBlockSize = blockSize;
    return true;
}

void TVORKELBufferedFile::ForgetPacking() {
    if (FPacked == 0) return;
    FPacked = 0;
    // The staging memory will hold other bytes.
    if (FJournal != nullptr) DropAnnouncedJournalBytes(*FJournal, FJournalSlot, *this);
}

void TVORKELBufferedFile::UnpackWriteList() {
    if (FPacked == 0) return;
    const std::size_t packed = std::min(FPacked, FWriteBuffers.size());
    ForgetPacking();
    for (std::size_t k = 0; k < packed; ++k) {
        FWriteBuffers[k]->SetIsDirty(true);
        FWriteBuffers[k]->SetWriteFlag(true);
    }
}

void TVORKELBufferedFile::WriteRun(std::size_t First, std::size_t Count) {
    // The list's buffers [First, First + Count), which may be several runs
    // of adjacent blocks: all are staged and enciphered together (unless
    // packed so already for the journal), then each run goes out in one
    // write.
    const std::size_t end = First + Count;
    for (std::size_t i = First; i < end; ++i) {
        if (FWriteBuffers[i]->UseCount() > 0) RaiseCorruptBuffer();
    }
    const int32_t blockSize = GetIOBlockSize();
    const int64_t headerSize = GetHeaderSize();
    const bool packed = FPacked > 0 && First == 0 && Count == FPacked && FPackedBlockSize == blockSize;
    if (packed) {
        FPacked = 0;
    } else {
        ForgetPacking();
    }
    // The first run not yet written.
    std::size_t run = First;
    try {
        if (!packed) {
            SizeStaging(Count);
            StageRun(First, Count);
        }
        while (run < end) {
            std::size_t runEnd = run + 1;
            while (runEnd < end && FWriteBuffers[runEnd]->Number() == FWriteBuffers[runEnd - 1]->Number() + 1) ++runEnd;
            {
                TVORKELEngineFileLock lock(*this);
                Seek(headerSize + static_cast<int64_t>(FWriteBuffers[run]->Number() - 1) * blockSize, 0);
                // Packed blocks are the bytes announced to the journal.
                FWritingAnnouncedBytes = packed;
                struct TAnnouncedGuard {
                    bool& Flag;
                    ~TAnnouncedGuard() { Flag = false; }
                } announced{FWritingAnnouncedBytes};
                Write(FWriteBuffer + (run - First) * static_cast<std::size_t>(blockSize),
                      static_cast<int32_t>(runEnd - run) * blockSize);
                FTableManager->SetWrittenTo(true);
            }
            NoteWalkBlocksWritten(*this, FWriteBuffers[run]->Number(), static_cast<int32_t>(runEnd - run),
                                  FWriteBuffer + (run - First) * static_cast<std::size_t>(blockSize));
            ++FWrites;
            run = runEnd;
        }
    } catch (...) {
        // The runs written are clean and leave the list here (the caller
        // drops the ones before First); the rest is dirty again and stays.
        DropNotedBlocks();
        for (std::size_t k = run; k < end; ++k) {
            FWriteBuffers[k]->SetIsDirty(true);
            FWriteBuffers[k]->SetWriteFlag(true);
        }
        FWriteBuffers.erase(FWriteBuffers.begin() + static_cast<std::ptrdiff_t>(First),
                            FWriteBuffers.begin() + static_cast<std::ptrdiff_t>(run));
        throw;
    }
}

void TVORKELBufferedFile::WriteUncached(int32_t First, int32_t Blocks, const struct iovec* Pieces, int32_t Count,
                                        int32_t NumBytes) {
    const int32_t blockSize = GetIOBlockSize();
    const int64_t position = GetHeaderSize() + static_cast<int64_t>(First - 1) * blockSize;
    if (First <= 0 || Blocks <= 0 || NumBytes <= 0 || NumBytes > static_cast<int64_t>(Blocks) * blockSize) {
        RaiseCorruptBuffer();
    }
    // A cached copy would be stale once the file holds the new bytes; one
    // that is dirty or in use would be written over them, or is being
    // worked on: the caller should not have come here.
    for (int32_t number = First; number < First + Blocks; ++number) {
        if (!WritableUncached(number)) RaiseCorruptBuffer();
    }
    ++FChangeCount;
    for (int32_t number = First; number < First + Blocks; ++number) {
        if (TVORKELBuffer* cached = FBufferTable.Find(number); cached != nullptr) DiscardBuffer(cached);
    }
    DropWalkRun(*this);
    if (FJournal != nullptr && !FInMemory) AnnounceJournalRange(*FJournal, FJournalSlot, *this, position, NumBytes);
    {
        TVORKELEngineFileLock lock(*this);
        Seek(position, 0);
        WriteVector(Pieces, Count, NumBytes);
        FTableManager->SetWrittenTo(true);
    }
    ++FWrites;
}

bool TVORKELBufferedFile::FlushBuffers() {
    if (FExclusive) {
        UnpackWriteList();
        FWriteBuffers.clear();
        FBufferOrder.ForEach([this](int32_t Number) {
            TVORKELBuffer* buffer = FBufferTable.Find(Number);
            if (buffer->WriteFlag() && buffer->UseCount() == 0) FWriteBuffers.push_back(buffer);
        });
    }
    // The write staging memory is kept for the next flush unless a run made
    // it unusually large.
    struct TStagingGuard {
        TVORKELBufferedFile& File;
        ~TStagingGuard() {
            if (File.FWriteBufferSize > kKeptStagingSize) File.SetWriteBufferSize(0);
        }
    } staging{*this};
    if (FWriteBuffers.empty()) return false;
    // The old bytes of every block of the flush reach the journal with its
    // first write, before the first block is written (packed, they were
    // announced with their bytes already).
    if (FPacked != FWriteBuffers.size()) UnpackWriteList();
    if (FJournal != nullptr && !FInMemory && FPacked == 0) {
        const int32_t blockSize = GetIOBlockSize();
        const int64_t headerSize = GetHeaderSize();
        for (const TVORKELBuffer* buffer : FWriteBuffers) {
            AnnounceJournalRange(*FJournal, FJournalSlot, *this,
                                 headerSize + static_cast<int64_t>(buffer->Number() - 1) * blockSize, blockSize);
        }
    }
    // Runs of adjacent blocks go out a write each; runs are staged and
    // enciphered together up to the staging size kept between flushes (a
    // longer run alone). A run's bytes are counted in 32 bits: a longer
    // stretch (only a cache grown far beyond its size holds one) goes out as
    // several runs.
    const int32_t blockSize = std::max(GetIOBlockSize(), 1);
    const auto longestRun = static_cast<std::size_t>(INT32_MAX / blockSize);
    const auto batchBlocks = std::max<std::size_t>(static_cast<std::size_t>(kKeptStagingSize / blockSize), 1);
    std::size_t start = 0;
    try {
        while (start < FWriteBuffers.size()) {
            std::size_t end = start;
            while (end < FWriteBuffers.size()) {
                std::size_t runEnd = end + 1;
                while (runEnd < FWriteBuffers.size() && runEnd - start < longestRun &&
                       FWriteBuffers[runEnd]->Number() == FWriteBuffers[runEnd - 1]->Number() + 1) {
                    ++runEnd;
                }
                if (end > start && runEnd - start > batchBlocks) break;
                end = runEnd;
                if (end - start >= longestRun) break;
            }
            WriteRun(start, end - start);
            start = end;
        }
    } catch (...) {
        // What was written is clean and leaves the list; the rest stays
        // dirty and listed for a later flush.
        FWriteBuffers.erase(FWriteBuffers.begin(), FWriteBuffers.begin() + static_cast<std::ptrdiff_t>(start));
        throw;
    }
    FWriteBuffers.clear();
    return true;
}

// ---------------------------------------------------------------------------
// Freeing

bool TVORKELBufferedFile::ReleaseBuffer() {
    TVORKELBuffer* found = FindFreeBuffer();
    if (found == nullptr && FExclusive && !FTableManager->GetInTransaction() && FlushBuffers()) {
        found = FindFreeBuffer();
    }
    if (found == nullptr) return false;
    RemoveMRUBuffer(found);
    UnindexBuffer(found);
    delete found;
    return true;
}

void TVORKELBufferedFile::FreeBuffers() {
    ++FChangeCount;
    DropWalkRun(*this);
    // The numbers gathered in one walk and the order cleared at once (one
    // removal at a time from the top searched the order for each); the
    // highest block first, as the detached ones have always been listed.
    // The list is the file's, kept between calls: a canned result emptied at
    // each execution would otherwise allocate it every time.
    std::vector<int32_t>& numbers = FFreedNumbers;
    numbers.clear();
    const std::size_t count = FBufferOrder.Count();
    numbers.reserve(count);
    // A few buffers (a canned result's, emptied at each execution) are
    // found through the recency chain, which links every cached buffer, and
    // sorted: the order's walk visits every word of each leaf it has.
    if (count <= kFewBuffers) {
        for (TVORKELBuffer* b = FChain.SearchFirst(); b != nullptr && numbers.size() <= count;
             b = FChain.SearchNext(b->FChainSlot)) {
            numbers.push_back(b->Number());
        }
        std::sort(numbers.begin(), numbers.end());
        const bool whole = numbers.size() == count &&
                           std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end() &&
                           std::all_of(numbers.begin(), numbers.end(), [this](int32_t Number) {
                               return FBufferOrder.Contains(Number);
                           });
        if (!whole) numbers.clear();
    }
    if (numbers.size() != count) {
        FBufferOrder.ForEach([&numbers](int32_t Number) { numbers.push_back(Number); });
    }
    FBufferOrder.Clear(numbers);
    ForgetPacking();
    // Spares are kept only where the list has room already: keeping one never
    // allocates, so it cannot fail half-way.
    std::size_t spares = kKeptSpareBuffers;
    if (FIsOpen) {
        spares = static_cast<std::size_t>(
            std::count_if(FDetachedBuffers.begin(), FDetachedBuffers.end(), IsSpareBuffer));
        try {
            FDetachedBuffers.reserve(FDetachedBuffers.size() + kKeptSpareBuffers);
        } catch (const std::bad_alloc&) {
            spares = kKeptSpareBuffers;
        }
    }
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
        TVORKELBuffer* last = FBufferTable.Find(*it);
        if (last->UseCount() == 0) {
            if (spares >= kKeptSpareBuffers || FDetachedBuffers.size() == FDetachedBuffers.capacity()) {
                delete last;
                continue;
            }
            ++spares;
        }
        last->FDetached = true;
        last->FChainSlot = -1;
        last->SetWriteFlag(false);
        FDetachedBuffers.push_back(last);
    }
    FBufferTable.Clear(numbers);
    FChain.Clear();
    FWriteBuffers.clear();
    // A large list (a big cache emptied) is not kept.
    if (numbers.capacity() > kKeptFreedNumbers) std::vector<int32_t>().swap(numbers);
}

void TVORKELBufferedFile::FreeDetachedBuffer(TVORKELBuffer* Buffer) {
    std::erase(FDetachedBuffers, Buffer);
    delete Buffer;
}

void TVORKELBufferedFile::AdjustBuffers() {
    int32_t maxBuffers = GetMaxBuffers();
    while (BufferCount() > maxBuffers && ReleaseBuffer()) {
    }
    FBufferCapacity = std::max(BufferCount(), maxBuffers);
    FWriteBuffers.reserve(static_cast<std::size_t>(FBufferCapacity));
}

}  // namespace vorkelen
