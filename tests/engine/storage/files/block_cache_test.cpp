// Engine files and the block cache. A small buffered file of 64-byte blocks
// behind a 100-byte header, over an in-memory file (or a disk file where a
// size limit must bite), records every read and write it makes, so the tests
// see the runs the cache chooses: read-ahead bounded by cached neighbours,
// write-back in put order or block order, change detection before a miss,
// recycling, and the errors of short transfers. A shared file on disk with
// a journal beside it packs its write list for the journal ahead of the
// flush and still writes each block's latest bytes, put back exactly.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/files/file_registry.h"
#include "engine/storage/files/cache/buffered_file.h"
#include "engine/storage/files/writes/journal_plan.h"
#include "engine/storage/files/writes/write_journal.h"
#include "engine/storage/manager/engine_manager.h"
#include "tests/engine/storage/os/os_test_support.h"

namespace vorkelen {
namespace {

constexpr int32_t kBlock = 64;
constexpr int64_t kHeader = 100;

class FakeTableManager : public TVORKELTableManagerServices {
public:
    std::string GetTableName() const override { return "KINSEN"; }
    std::string GetProperTableName() const override { return "KINSEN"; }
    std::string GetProperDatabaseName() const override { return "Diary"; }
    bool GetInTransaction() const override { return inTransaction; }
    bool GetWrittenTo() const override { return writtenTo; }
    void SetWrittenTo(bool Value) override { writtenTo = Value; }
    bool GetStrictChangeDetection() const override { return strictChangeDetection; }
    bool GetForceBufferFlush() const override { return forceBufferFlush; }

    bool inTransaction = false;
    bool writtenTo = false;
    bool strictChangeDetection = false;
    bool forceBufferFlush = false;
};

class FakeCursor : public TVORKELCursorServices {
public:
    int CompareKeys(const uint8_t*, const uint8_t*, uint16_t) override { return 0; }
    int32_t GetBlobReadAheadCount(int32_t BufferCount) override { return std::min(BufferCount, readAhead); }
    int32_t GetDataReadAheadCount(int32_t, int32_t) override { return readAhead; }
    int32_t GetLastAutoIncID() override { return 0; }
    int32_t GetRecordCount() override { return 0; }
    int32_t LocalUnpack(std::vector<uint8_t>&) override { return 0; }
    bool ReadLockTableCheckChanges() override {
        ++changeChecks;
        if (changed && onChange) onChange();
        return changed;
    }
    void Reset() override {}
    void SetFilterEventHandlers(const TVORKELFilterEvent&) override {}
    bool TextSearch(uint16_t, const std::string&, const char*, int32_t, const char*, int32_t) override { return false; }
    int32_t TextOccurs(uint16_t, const std::string&, const char*, int32_t, const char*, int32_t) override { return 0; }

    int32_t readAhead = 8;
    bool changed = false;
    int changeChecks = 0;
    // What the table does on a change found: empty the caches.
    std::function<void()> onChange;
};

// A buffered file whose geometry the test sets and whose every transfer is
// logged as "R first-last" or "W first-last" in block numbers.
class TestBlockFile : public TVORKELBufferedFile {
public:
    explicit TestBlockFile(FakeTableManager* Owner) : TVORKELBufferedFile(Owner) {}
    ~TestBlockFile() override { CloseFile(); }

    // A block whose second byte is 'X' does not decode, like a damaged index page.
    class DecodingBuffer : public TVORKELBuffer {
    public:
        using TVORKELBuffer::TVORKELBuffer;
        void Read(const void* ReadBuffer) override {
            if (static_cast<const char*>(ReadBuffer)[1] == 'X') {
                GetEngineManager().RaiseError(vorkelcn::VORKEL_INDEXCORRUPT, {.TableName = "KINSEN"});
            }
            TVORKELBuffer::Read(ReadBuffer);
        }
    };
    std::unique_ptr<TVORKELBuffer> CreateBuffer() override { return std::make_unique<DecodingBuffer>(this); }
    [[noreturn]] void RaiseCorruptBuffer() override {
        GetEngineManager().RaiseError(vorkelcn::VORKEL_FILECORRUPT,
                                      {.DatabaseName = ProperDatabaseName(), .TableName = TableName()});
    }
    void CheckRoomToGrow() override {
        if (blocksUsed >= blockLimit) GetEngineManager().RaiseError(vorkelcn::VORKEL_TABLEFULL, {.TableName = TableName()});
    }
    void AddEndingBlock() override { ++blocksUsed; }
    int32_t GetMaxBuffers() override { return maxBuffers; }
    int32_t CalcReadAheadBuffers() override { return std::max(maxBuffers / 4, 1); }
    int32_t GetIOBlockSize() override { return ioBlockSize; }
    int32_t GetBufferSize() override { return bufferSize; }
    int64_t GetHeaderSize() override { return kHeader; }
    int32_t GetIOBlocksUsed() override { return blocksUsed; }
    int32_t GetLastUpdateStamp() override { return 0; }
    uint8_t GetMRUBuffers() override { return 4; }
    uint8_t GetBufferExpand() override { return 4; }
    int32_t GetReadAheadCount(TVORKELCursorServices* Cursor, uint8_t Direction) override {
        return Cursor->GetDataReadAheadCount(ReadAheadBuffers(), Direction);
    }
    void ReadHeader() override {}
    bool WriteHeader(bool) override { return false; }
    void UpdateHeaderStamp() override {}
    void CheckHeader() override {}
    bool RepairHeader(TVORKELCursorServices*, bool) override { return false; }
    bool CheckForChanges() override { return false; }

    int32_t Read(void* Buffer, int32_t NumBytes, bool IgnoreLessBytes) override {
        Log('R', NumBytes);
        return TVORKELBufferedFile::Read(Buffer, NumBytes, IgnoreLessBytes);
    }
    int32_t ReadFrom(int64_t Position, void* Buffer, int32_t NumBytes, bool IgnoreLessBytes) override {
        LogAt('R', Position, NumBytes);
        return TVORKELBufferedFile::ReadFrom(Position, Buffer, NumBytes, IgnoreLessBytes);
    }
    void Write(const void* Buffer, int32_t NumBytes) override {
        Log('W', NumBytes);
        TVORKELBufferedFile::Write(Buffer, NumBytes);
    }

    int32_t blocksUsed = 0;
    int32_t blockLimit = 1 << 20;
    int32_t ioBlockSize = kBlock;
    // The bytes of a block its buffer moves; a block's rest is not the buffer's.
    int32_t bufferSize = kBlock;
    int32_t maxBuffers = 64;
    bool logging = false;
    std::vector<std::string> log;

private:
    void Log(char kind, int32_t count) { LogAt(kind, GetPos(), count); }
    void LogAt(char kind, int64_t position, int32_t count) {
        if (!logging) return;
        int64_t first = (position - kHeader) / kBlock + 1;
        log.push_back(std::string(1, kind) + " " + std::to_string(first) + "-" +
                      std::to_string(first + count / kBlock - 1));
    }
};

std::string BlockBytes(int32_t number, char tag = 0) {
    std::string bytes(kBlock, static_cast<char>(number));
    bytes[1] = tag;
    return bytes;
}

uint16_t ErrorCodeOf(const std::function<void()>& action, std::string* table = nullptr) {
    try {
        action();
    } catch (const EVORKELEngineError& e) {
        if (table != nullptr) *table = e.ErrorTableName;
        return e.ErrorCode;
    }
    return 0;
}

class BlockCacheTest : public ::testing::Test {
protected:
    // A file of `blocks` blocks on "disk", block n filled with byte n.
    void MakeFile(int32_t blocks, bool exclusive = false, bool inMemory = true, const std::string& name = {}) {
        file.SetInMemory(inMemory);
        file.SetFileName(name.empty() ? "Memory\\" + std::string(::testing::UnitTest::GetInstance()
                                                                      ->current_test_info()
                                                                      ->name()) +
                                            ".dat"
                                      : name);
        file.CreateFile();
        std::string header(kHeader, 'H');
        file.Write(header.data(), static_cast<int32_t>(header.size()));
        for (int32_t n = 1; n <= blocks; ++n) file.Write(BlockBytes(n).data(), kBlock);
        file.blocksUsed = blocks;
        file.SetExclusive(exclusive);
        file.InitializeBuffers();
        file.logging = true;
    }
    void TearDown() override {
        file.CloseFile();
        if (file.InMemory()) GetEngineManager().FileRegistry().DeleteFile(file.FileName(), true);
    }
    TVORKELBuffer* Get(int32_t number, bool readAhead = false, uint8_t direction = 0) {
        TVORKELBuffer* buffer = nullptr;
        EXPECT_TRUE(file.GetBuffer(&cursor, 0, number, readAhead, direction, buffer));
        return buffer;
    }
    void Touch(int32_t number) { file.PutBuffer(Get(number)); }
    void Modify(int32_t number, char tag) {
        TVORKELBuffer* buffer = Get(number);
        buffer->CopyBuffer(BlockBytes(number, tag).data());
        file.PutBuffer(buffer);
    }
    std::vector<int32_t> Cached() const {
        std::vector<int32_t> numbers;
        for (int32_t i = 0; i < file.BufferCount(); ++i) numbers.push_back(file.BufferAt(i)->Number());
        return numbers;
    }
    std::string Contents(const TVORKELBuffer* buffer) const {
        return std::string(reinterpret_cast<const char*>(buffer->Buffer()), kBlock);
    }
    std::string OnDisk(int32_t number) {
        std::string bytes(kBlock, '\0');
        TVORKELEngineFileLock lock(file);
        file.Seek(kHeader + int64_t{number - 1} * kBlock, 0);
        file.BaseFile()->Read(file.Handle(), bytes.data(), kBlock);
        return bytes;
    }
    void WriteOnDisk(int32_t number, const std::string& bytes) {
        TVORKELEngineFileLock lock(file);
        file.Seek(kHeader + int64_t{number - 1} * kBlock, 0);
        file.BaseFile()->Write(file.Handle(), bytes.data(), kBlock);
    }

    FakeTableManager tableManager;
    FakeCursor cursor;
    TestBlockFile file{&tableManager};
};

// ---- Read-ahead runs ----------------------------------------------------------

TEST_F(BlockCacheTest, ForwardRunStopsBeforeTheNextCachedBlock) {
    MakeFile(20);
    for (int32_t n : {2, 5, 14}) Touch(n);
    file.log.clear();
    TVORKELBuffer* buffer = Get(11, true, 1);
    EXPECT_EQ(file.log, (std::vector<std::string>{"R 11-13"})) << "one read of the three blocks before 14";
    EXPECT_EQ(Cached(), (std::vector<int32_t>{2, 5, 11, 12, 13, 14}));
    EXPECT_EQ(buffer->Number(), 11);
    EXPECT_EQ(Contents(buffer), BlockBytes(11));
    EXPECT_EQ(buffer->UseCount(), 1);
    EXPECT_EQ(Contents(file.BufferAt(4)), BlockBytes(13));
    file.PutBuffer(buffer);
}

TEST_F(BlockCacheTest, ForwardRunCoversALaterCachedBlockAndRefreshesItWhenClean) {
    MakeFile(20);
    Touch(14);
    WriteOnDisk(14, BlockBytes(14, 'N'));  // another process wrote block 14
    file.log.clear();
    file.PutBuffer(Get(11, true, 1));
    EXPECT_EQ(file.log, (std::vector<std::string>{"R 11-18"}));
    EXPECT_EQ(Cached(), (std::vector<int32_t>{11, 12, 13, 14, 15, 16, 17, 18}));
    EXPECT_EQ(Contents(file.BufferAt(3)), BlockBytes(14, 'N'));
    EXPECT_EQ(Contents(file.BufferAt(7)), BlockBytes(18));
}

TEST_F(BlockCacheTest, RunLeavesDirtyAndInUseBuffersAlone) {
    MakeFile(20);
    Modify(14, 'D');                  // dirty, on the write list
    TVORKELBuffer* held = Get(16);    // in use
    WriteOnDisk(14, BlockBytes(14, 'N'));
    WriteOnDisk(16, BlockBytes(16, 'N'));
    file.PutBuffer(Get(11, true, 1));
    EXPECT_EQ(Contents(file.BufferAt(3)), BlockBytes(14, 'D'));
    EXPECT_EQ(Contents(held), BlockBytes(16));
    file.PutBuffer(held);
}

TEST_F(BlockCacheTest, ForwardRunEndsAtTheLastBlock) {
    MakeFile(12);
    file.PutBuffer(Get(10, true, 1));
    EXPECT_EQ(file.log, (std::vector<std::string>{"R 10-12"}));
}

TEST_F(BlockCacheTest, BackwardRunNeverReadsBeforeBlockOneNorIntoACachedBlock) {
    MakeFile(20);
    TVORKELBuffer* buffer = Get(3, true, 2);
    EXPECT_EQ(Contents(buffer), BlockBytes(3));
    file.PutBuffer(buffer);
    Touch(14);
    file.log.clear();
    buffer = Get(18, true, 2);
    EXPECT_EQ(Contents(buffer), BlockBytes(18));
    file.PutBuffer(buffer);
    file.PutBuffer(Get(12, true, 2));
    EXPECT_EQ(file.log, (std::vector<std::string>{"R 15-18", "R 5-12"}));
    EXPECT_EQ(Cached(), (std::vector<int32_t>{1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18}));
}

TEST_F(BlockCacheTest, NoReadAheadWithoutDirectionOrRequest) {
    MakeFile(20);
    file.PutBuffer(Get(4, false, 1));
    file.PutBuffer(Get(8, true, 0));
    EXPECT_EQ(file.log, (std::vector<std::string>{"R 4-4", "R 8-8"}));
    EXPECT_EQ(file.CacheMisses(), 2);
    EXPECT_EQ(file.Reads(), 2);
    EXPECT_EQ(file.TotalReads(), 2 * kBlock);
}

// ---- Hits ---------------------------------------------------------------------------

TEST_F(BlockCacheTest, HitsComeFromTheChainHeadOrTheSortedListAndMoveToTheHead) {
    MakeFile(10);
    for (int32_t n = 1; n <= 6; ++n) Touch(n);
    int32_t hits = file.CacheHits();
    file.log.clear();
    TVORKELBuffer* recent = Get(4);  // among the first four of the chain
    EXPECT_EQ(file.FirstBuffer(), recent);
    file.PutBuffer(recent);
    TVORKELBuffer* old = Get(1);  // further down: found by the search
    EXPECT_EQ(file.FirstBuffer(), old);
    EXPECT_EQ(file.LastBuffer()->Number(), 2);
    file.PutBuffer(old);
    EXPECT_EQ(file.CacheHits(), hits + 2);
    EXPECT_TRUE(file.log.empty());
}

// ---- New blocks -----------------------------------------------------------------------

TEST_F(BlockCacheTest, NewBlockAtTheEndComesZeroedWithoutARead) {
    MakeFile(3);
    TVORKELBuffer* buffer = Get(4);
    EXPECT_EQ(Contents(buffer), std::string(kBlock, '\0'));
    EXPECT_EQ(file.blocksUsed, 4);
    EXPECT_EQ(file.CacheHits(), 1);
    EXPECT_TRUE(file.log.empty());
    file.PutBuffer(buffer);

    file.blockLimit = 4;
    std::string table;
    EXPECT_EQ(ErrorCodeOf([&] { Get(5); }, &table), 9479);
    EXPECT_EQ(table, "KINSEN");
    EXPECT_EQ(file.blocksUsed, 4);
    EXPECT_EQ(Cached(), (std::vector<int32_t>{4}));
}

// The header was cut back (the table emptied, a repair) while blocks of the
// old end stayed cached: the blocks that grow the file again are new and
// empty, and the list stays sorted with one buffer per number.
TEST_F(BlockCacheTest, NewBlockAtTheEndIsEmptyWhenAnOldBufferHoldsItsNumber) {
    MakeFile(6);
    for (int32_t n : {2, 4}) Touch(n);
    Modify(5, 'D');
    TVORKELBuffer* held = Get(6);
    file.blocksUsed = 3;
    file.log.clear();
    TVORKELBuffer* buffer = Get(4);
    EXPECT_EQ(Contents(buffer), std::string(kBlock, '\0'));
    EXPECT_FALSE(buffer->IsDirty());
    EXPECT_EQ(Cached(), (std::vector<int32_t>{2, 4, 5, 6}));
    file.PutBuffer(buffer);
    buffer = Get(5);
    EXPECT_EQ(Contents(buffer), std::string(kBlock, '\0')) << "the old dirty block 5 is gone, not handed out";
    buffer->CopyBuffer(BlockBytes(5, 'E').data());
    file.PutBuffer(buffer);
    EXPECT_EQ(file.WriteBufferCount(), 1) << "only the new block 5 is listed for writing";
    EXPECT_EQ(Cached(), (std::vector<int32_t>{2, 4, 5, 6}));
    EXPECT_TRUE(file.log.empty());
    EXPECT_TRUE(file.FlushBuffers());
    EXPECT_EQ(OnDisk(5), BlockBytes(5, 'E'));
    EXPECT_EQ(file.log, (std::vector<std::string>{"W 5-5"}));

    EXPECT_EQ(ErrorCodeOf([&] { Get(6); }), 8962) << "an old buffer still in use cannot be replaced";
    file.PutBuffer(held);
}

TEST_F(BlockCacheTest, BlockNumbersBelowOneAreCorrupt) {
    MakeFile(3);
    for (int32_t number : {0, -1, -70000}) {
        TVORKELBuffer* buffer = nullptr;
        EXPECT_EQ(ErrorCodeOf([&] { file.GetBuffer(&cursor, 0, number, true, 2, buffer); }), 8962) << number;
        EXPECT_EQ(buffer, nullptr);
    }
    EXPECT_TRUE(file.log.empty());
    EXPECT_EQ(file.BufferCount(), 0);
}

// ---- Change detection -----------------------------------------------------------

TEST_F(BlockCacheTest, ChangeDetectedBeforeAMissReturnsFalseWithNothingRead) {
    MakeFile(10);
    Touch(2);
    file.log.clear();
    cursor.changed = true;
    cursor.changeChecks = 0;
    int32_t misses = file.CacheMisses();
    TVORKELBuffer* buffer = file.BufferAt(0);
    EXPECT_FALSE(file.GetBuffer(&cursor, 0, 5, true, 1, buffer));
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(cursor.changeChecks, 1);
    EXPECT_TRUE(file.log.empty());
    EXPECT_EQ(file.CacheMisses(), misses);

    file.PutBuffer(Get(2));
    EXPECT_EQ(cursor.changeChecks, 1) << "a hit asks nothing";

    tableManager.strictChangeDetection = true;
    file.PutBuffer(Get(5));
    EXPECT_EQ(cursor.changeChecks, 1) << "strict change detection makes no check at the miss";
    EXPECT_EQ(file.log, (std::vector<std::string>{"R 5-5"}));
}

TEST_F(BlockCacheTest, ChangeFoundWhileABufferIsHeldLeavesThatBufferValidUntilPut) {
    // A B-tree walk holds the parent page while it asks for the child; the
    // child's miss finds the table changed and the table empties the cache.
    MakeFile(10);
    Touch(3);
    TVORKELBuffer* parent = Get(2);
    TVORKELBuffer* alsoHeld = Get(2);
    ASSERT_EQ(parent, alsoHeld);
    cursor.changed = true;
    cursor.onChange = [&] { file.FreeBuffers(); };
    TVORKELBuffer* child = nullptr;
    EXPECT_FALSE(file.GetBuffer(&cursor, 0, 5, false, 0, child));
    EXPECT_TRUE(Cached().empty()) << "the cache no longer lists the held buffer";
    EXPECT_EQ(Contents(parent), BlockBytes(2)) << "the holder still reads its page";
    parent->SetIsDirty(true);
    file.PutBuffer(parent);
    EXPECT_EQ(file.WriteBufferCount(), 0) << "a buffer out of the cache is never written";
    EXPECT_EQ(Contents(alsoHeld), BlockBytes(2)) << "the second holder keeps it";
    file.PutBuffer(alsoHeld);

    // The walk starts over and reads the pages afresh.
    cursor.changed = false;
    WriteOnDisk(2, BlockBytes(2, 'n'));
    TVORKELBuffer* again = Get(2);
    EXPECT_EQ(Contents(again), BlockBytes(2, 'n'));
    file.PutBuffer(again);
    EXPECT_FALSE(file.FlushBuffers());
}

// An emptied file (a canned result emptied for its next execution) gets its
// next blocks in the buffers the cache let go of: none of them may carry
// anything of what it held before, its changes, its write listing or its
// use, whether the block is read, new at the end, or read ahead in a run.
TEST_F(BlockCacheTest, BuffersLetGoByFreeBuffersServeTheNextBlocksAsNewOnes) {
    MakeFile(24, true);
    for (int32_t n = 1; n <= 24; ++n) Touch(n);
    Modify(3, 'D');
    Modify(7, 'D');
    TVORKELBuffer* held = Get(9);
    file.FreeBuffers();
    EXPECT_TRUE(Cached().empty());
    EXPECT_EQ(file.WriteBufferCount(), 0);
    file.log.clear();

    // A read block holds the file's bytes, not the change that was dropped.
    TVORKELBuffer* buffer = Get(3);
    EXPECT_EQ(Contents(buffer), BlockBytes(3));
    EXPECT_FALSE(buffer->IsDirty());
    EXPECT_EQ(buffer->UseCount(), 1);
    file.PutBuffer(buffer);
    EXPECT_EQ(file.log, (std::vector<std::string>{"R 3-3"}));
    // A run read ahead fills every buffer it takes.
    buffer = Get(5, true, 1);
    file.PutBuffer(buffer);
    for (int32_t n = 5; n <= 12; ++n) {
        TVORKELBuffer* read = Get(n);
        EXPECT_EQ(Contents(read), BlockBytes(n)) << n;
        file.PutBuffer(read);
    }
    EXPECT_EQ(Contents(held), BlockBytes(9)) << "the buffer held through the free is its holder's still";
    file.PutBuffer(held);

    // The file cut back and grown again: the new blocks come zeroed, and a
    // change to one is listed and written once, like any other.
    file.blocksUsed = 2;
    for (int32_t n = 3; n <= 20; ++n) {
        TVORKELBuffer* fresh = Get(n);
        EXPECT_EQ(Contents(fresh), std::string(kBlock, '\0')) << n;
        EXPECT_FALSE(fresh->IsDirty()) << n;
        fresh->CopyBuffer(BlockBytes(n, 'N').data());
        file.PutBuffer(fresh);
    }
    EXPECT_EQ(file.WriteBufferCount(), 18);
    file.log.clear();
    EXPECT_TRUE(file.FlushBuffers());
    EXPECT_EQ(file.log, (std::vector<std::string>{"W 3-20"}));
    for (int32_t n = 3; n <= 20; ++n) EXPECT_EQ(OnDisk(n), BlockBytes(n, 'N')) << n;
    EXPECT_EQ(OnDisk(2), BlockBytes(2));
}

// ---- Short reads ----------------------------------------------------------------

TEST_F(BlockCacheTest, ShortReadIsAReadErrorUnlessBlocksMayLiveOnlyInTheCache) {
    MakeFile(10);
    file.blocksUsed = 20;  // the header counts blocks that never reached the file
    std::string table;
    EXPECT_EQ(ErrorCodeOf([&] { Get(15); }, &table), 9217);
    EXPECT_EQ(table, "Memory\\ShortReadIsAReadErrorUnlessBlocksMayLiveOnlyInTheCache.dat");
    EXPECT_EQ(file.BufferCount(), 0);

    tableManager.writtenTo = true;
    tableManager.inTransaction = true;
    EXPECT_EQ(ErrorCodeOf([&] { Get(15); }), 8962) << "tolerated short read that lacks the block";
    TVORKELBuffer* buffer = Get(9, true, 1);  // a run of 8 of which 2 blocks exist
    EXPECT_EQ(Contents(buffer), BlockBytes(9));
    EXPECT_EQ(Cached(), (std::vector<int32_t>{9, 10}));
    file.PutBuffer(buffer);
}

// ---- Write-back -----------------------------------------------------------------------

class WriteOrderTest : public BlockCacheTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WriteOrderTest, DirtyBuffersGoOutInRunsOfConsecutiveBlocks) {
    const bool exclusive = GetParam();
    MakeFile(10, exclusive);
    for (int32_t n : {7, 8, 3, 4, 5}) Modify(n, 'W');
    Touch(6);  // clean: not written
    EXPECT_EQ(file.WriteBufferCount(), 5);
    file.log.clear();
    EXPECT_TRUE(file.FlushBuffers());
    if (exclusive) {
        EXPECT_EQ(file.log, (std::vector<std::string>{"W 3-5", "W 7-8"})) << "exclusive: in block order";
    } else {
        EXPECT_EQ(file.log, (std::vector<std::string>{"W 7-8", "W 3-5"})) << "shared: in put order";
    }
    EXPECT_EQ(file.Writes(), 2);
    EXPECT_TRUE(tableManager.writtenTo);
    for (int32_t n : {3, 4, 5, 7, 8}) EXPECT_EQ(OnDisk(n), BlockBytes(n, 'W')) << n;
    EXPECT_EQ(OnDisk(6), BlockBytes(6));
    EXPECT_EQ(file.WriteBufferCount(), 0);
    for (int32_t i = 0; i < file.BufferCount(); ++i) EXPECT_FALSE(file.BufferAt(i)->IsDirty());
    file.log.clear();
    EXPECT_FALSE(file.FlushBuffers());
    EXPECT_TRUE(file.log.empty());
}

INSTANTIATE_TEST_SUITE_P(SharedAndExclusive, WriteOrderTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Exclusive" : "Shared";
                         });

TEST_F(BlockCacheTest, ExclusiveFlushSkipsBuffersStillInUse) {
    MakeFile(10, true);
    Modify(2, 'X');
    TVORKELBuffer* held = Get(3);
    held->CopyBuffer(BlockBytes(3, 'X').data());
    held->SetWriteFlag(true);  // flagged earlier, taken again before the flush
    file.log.clear();
    EXPECT_TRUE(file.FlushBuffers());
    EXPECT_EQ(file.log, (std::vector<std::string>{"W 2-2"}));
    EXPECT_TRUE(held->IsDirty());
    file.PutBuffer(held);
    file.log.clear();
    EXPECT_TRUE(file.FlushBuffers());
    EXPECT_EQ(file.log, (std::vector<std::string>{"W 3-3"}));
}

// The staging memory of a flush keeps the bytes of the one before; the
// bytes of a block past what its buffer writes go out as zeros, not as the
// earlier blocks' bytes.
TEST_F(BlockCacheTest, BlockBytesPastWhatItsBufferWritesGoOutAsZeros) {
    MakeFile(6, true);
    for (int32_t n = 1; n <= 3; ++n) Modify(n, 'a');
    EXPECT_TRUE(file.FlushBuffers());
    for (int32_t n = 4; n <= 6; ++n) Modify(n, 'b');
    file.bufferSize = kBlock - 5;
    file.log.clear();
    EXPECT_TRUE(file.FlushBuffers());
    EXPECT_EQ(file.log, (std::vector<std::string>{"W 4-6"}));
    for (int32_t n = 1; n <= 6; ++n) {
        std::string expected = BlockBytes(n, n <= 3 ? 'a' : 'b');
        if (n > 3) expected.replace(kBlock - 5, 5, 5, '\0');
        EXPECT_EQ(OnDisk(n), expected) << "block " << n;
    }
}

TEST_F(BlockCacheTest, SharedFlushOfABufferStillInUseIsCorrupt) {
    MakeFile(10);
    Modify(2, 'X');
    TVORKELBuffer* held = Get(2);
    EXPECT_EQ(ErrorCodeOf([&] { file.FlushBuffers(); }), 8962);
    EXPECT_EQ(file.WriteBufferCount(), 1) << "the unwritten buffer stays listed";
    EXPECT_TRUE(held->IsDirty());
    file.PutBuffer(held);
    EXPECT_TRUE(file.FlushBuffers());
    EXPECT_EQ(OnDisk(2), BlockBytes(2, 'X'));
}

// ---- Recycling ------------------------------------------------------------------------

TEST_F(BlockCacheTest, SharedFileRecyclesTheLeastRecentlyUsedCleanBuffer) {
    file.maxBuffers = 4;  // read-ahead buffers: 1
    MakeFile(10);
    for (int32_t n : {1, 2, 3, 4}) Touch(n);
    Touch(1);
    Touch(5);
    EXPECT_EQ(Cached(), (std::vector<int32_t>{1, 3, 4, 5})) << "block 2 was the least recently used";
    EXPECT_EQ(file.BufferCapacity(), 4);
    Modify(3, 'd');
    Modify(4, 'd');
    Modify(5, 'd');
    Touch(6);  // four cached, three on the write list: 4 > 3 + 1 fails, so the cache grows
    EXPECT_EQ(Cached(), (std::vector<int32_t>{1, 3, 4, 5, 6}));
    EXPECT_EQ(file.BufferCapacity(), 8);
}

TEST_F(BlockCacheTest, ExclusiveFileFlushesWhenEveryBufferIsDirtyThenRecycles) {
    file.maxBuffers = 2;
    MakeFile(10, true);
    Modify(1, 'a');
    Modify(2, 'b');
    file.log.clear();
    file.PutBuffer(Get(3));
    EXPECT_EQ(file.log, (std::vector<std::string>{"R 3-3", "W 1-2"}));
    EXPECT_EQ(file.BufferCount(), 2);
    EXPECT_EQ(OnDisk(1), BlockBytes(1, 'a'));
}

// The chain from its head and back from its tail, as block numbers.
std::pair<std::vector<int32_t>, std::vector<int32_t>> ChainOrder(const TVORKELBufferedFile& File) {
    std::pair<std::vector<int32_t>, std::vector<int32_t>> order;
    for (TVORKELBuffer* b = File.FirstBuffer(); b != nullptr; b = b->NextBuffer()) order.first.push_back(b->Number());
    for (TVORKELBuffer* b = File.LastBuffer(); b != nullptr; b = b->PrevBuffer()) order.second.insert(order.second.begin(), b->Number());
    return order;
}

TEST_F(BlockCacheTest, BuffersPassedOverKeepTheirPlaceAtTheTailUntilWrittenOrUsed) {
    file.maxBuffers = 3;
    MakeFile(10, true);
    Modify(1, 'a');
    Touch(2);
    Touch(3);
    Touch(4);  // block 1 is dirty: passed over, block 2 recycled
    EXPECT_EQ(Cached(), (std::vector<int32_t>{1, 3, 4}));
    EXPECT_EQ(ChainOrder(file).first, (std::vector<int32_t>{4, 3, 1}));
    EXPECT_EQ(ChainOrder(file).second, (std::vector<int32_t>{4, 3, 1}));
    Touch(5);  // still dirty: the next clean one from the tail goes
    EXPECT_EQ(Cached(), (std::vector<int32_t>{1, 4, 5}));
    EXPECT_EQ(ChainOrder(file).first, (std::vector<int32_t>{5, 4, 1}));
    file.log.clear();
    EXPECT_TRUE(file.FlushBuffers());
    Touch(6);  // written, so clean: the least recently used buffer again
    EXPECT_EQ(Cached(), (std::vector<int32_t>{4, 5, 6}));
    EXPECT_EQ(file.log, (std::vector<std::string>{"W 1-1", "R 6-6"}));

    Modify(4, 'b');
    Touch(5);
    Touch(6);
    Touch(7);  // block 4 passed over at the tail, block 5 recycled
    EXPECT_EQ(ChainOrder(file).first, (std::vector<int32_t>{7, 6, 4}));
    Touch(4);  // a hit takes the passed-over buffer to the head
    EXPECT_EQ(ChainOrder(file).first, (std::vector<int32_t>{4, 7, 6}));
    EXPECT_EQ(ChainOrder(file).second, (std::vector<int32_t>{4, 7, 6}));
    Touch(8);
    EXPECT_EQ(Cached(), (std::vector<int32_t>{4, 7, 8}));
    EXPECT_EQ(OnDisk(4), BlockBytes(4)) << "not written before every buffer is dirty";
}

TEST_F(BlockCacheTest, BufferAllGrowsInsteadOfRecyclingAndAdjustShrinksBack) {
    file.maxBuffers = 2;
    MakeFile(10, true);
    file.SetBufferAll(true);
    for (int32_t n = 1; n <= 5; ++n) Touch(n);
    EXPECT_EQ(file.BufferCount(), 5);
    EXPECT_EQ(file.BufferCapacity(), 6);
    for (int32_t n : {3, 4, 5}) Modify(n, 'x');
    file.SetBufferAll(false);
    file.log.clear();
    file.AdjustBuffers();
    EXPECT_EQ(Cached(), (std::vector<int32_t>{4, 5}));
    EXPECT_EQ(file.BufferCapacity(), 2);
    EXPECT_EQ(file.log, (std::vector<std::string>{"W 3-5"})) << "an exclusive file flushes to free dirty buffers";
}

TEST_F(BlockCacheTest, BlockWrittenByAFlushDuringARunKeepsItsNewContents) {
    file.maxBuffers = 3;
    MakeFile(20, true);
    Modify(9, 'x');
    Modify(10, 'x');
    Modify(4, 'N');  // most recently used: the flush frees the others first
    file.log.clear();
    cursor.readAhead = 3;
    // The run 3-5 reads the old block 4; block 5 needs a buffer, so the full
    // cache flushes 4 and 9-10 in the middle of the run.
    TVORKELBuffer* buffer = Get(3, true, 1);
    EXPECT_EQ(file.log, (std::vector<std::string>{"R 3-5", "W 4-4", "W 9-10"}));
    EXPECT_EQ(Cached(), (std::vector<int32_t>{3, 4, 5}));
    EXPECT_EQ(Contents(file.BufferAt(1)), BlockBytes(4, 'N')) << "not overwritten with what the run read";
    EXPECT_FALSE(file.BufferAt(1)->ReadFlag()) << "the flag is spent";
    file.PutBuffer(buffer);
}

// ---- Buffers ---------------------------------------------------------------------------

TEST_F(BlockCacheTest, BufferCopiesComparesAndSkipsReadsItMustNotTake) {
    MakeFile(2);
    TVORKELBuffer a(&file);
    TVORKELBuffer b(&file);
    EXPECT_EQ(a.Size(), kBlock);
    a.CopyBuffer(BlockBytes(7, 'a').data());
    EXPECT_TRUE(a.IsDirty());
    a.SetNumber(7);
    EXPECT_FALSE(b.IsEqualTo(a));
    b.Copy(a);
    EXPECT_TRUE(b.IsEqualTo(a));
    EXPECT_TRUE(b.IsDirty());
    EXPECT_EQ(b.Number(), 7);
    std::string out(kBlock, '\0');
    b.CopyToBuffer(out.data());
    EXPECT_EQ(out, BlockBytes(7, 'a'));
    EXPECT_TRUE(b.IsEqualToBuffer(out.data()));
    EXPECT_FALSE(b.IsEqualToBuffer(nullptr));

    const std::string fresh = BlockBytes(7, 'f');
    b.Read(fresh.data());
    EXPECT_EQ(Contents(&b), BlockBytes(7, 'a')) << "dirty: not overwritten";
    b.Write(out.data());
    EXPECT_FALSE(b.IsDirty());
    b.IncUseCount();
    b.Read(fresh.data());
    EXPECT_EQ(Contents(&b), BlockBytes(7, 'a')) << "in use: not overwritten";
    b.DecUseCount();
    b.DecUseCount();
    EXPECT_EQ(b.UseCount(), 0) << "the count never goes below 0";
    b.SetReadFlag(true);
    b.Read(fresh.data());
    EXPECT_EQ(Contents(&b), BlockBytes(7, 'a')) << "newer than the run: skipped once";
    EXPECT_FALSE(b.ReadFlag());
    b.Read(fresh.data());
    EXPECT_EQ(Contents(&b), fresh);

    b.SetSize(kBlock * 2);
    EXPECT_EQ(b.Size(), kBlock * 2);
    EXPECT_EQ(Contents(&b), fresh) << "growing keeps the bytes";
    b.Initialize(0);
    EXPECT_EQ(Contents(&b), std::string(kBlock, '\0'));
}

// ---- Header area ----------------------------------------------------------------------

TEST_F(BlockCacheTest, ClearHeaderCutsTheFileAtTheHeader) {
    MakeFile(10);
    tableManager.writtenTo = false;
    file.ClearHeader();
    EXPECT_EQ(file.BaseFile()->GetFileSize(), kHeader);
    EXPECT_EQ(file.GetPos(), kHeader) << "the position is left at the cut";
    EXPECT_TRUE(tableManager.writtenTo);
    // What was cut off reads as zeros when the file grows again.
    std::string bytes(kBlock, '?');
    file.Seek(kHeader + 2 * kBlock, 0);
    file.Write("x", 1);
    file.Seek(kHeader, 0);
    file.Read(bytes.data(), kBlock, false);
    EXPECT_EQ(bytes, std::string(kBlock, '\0'));
}

// An emptied cache of a few buffers in a table grown for many holds none of
// them afterwards: each comes back by a read, not as the buffer let go of.
TEST_F(BlockCacheTest, FewBuffersFreedFromALargeTableAreGoneFromIt) {
    MakeFile(60);
    for (int32_t n = 1; n <= 60; ++n) Touch(n);
    file.FreeBuffers();
    for (int32_t round = 0; round < 3; ++round) {
        for (int32_t n : {2, 33, 59}) Modify(n, 'M');
        file.FreeBuffers();
        EXPECT_TRUE(Cached().empty()) << round;
        file.log.clear();
        for (int32_t n : {2, 33, 59}) {
            TVORKELBuffer* buffer = Get(n);
            EXPECT_EQ(Contents(buffer), BlockBytes(n)) << "the dropped change is gone, round " << round;
            file.PutBuffer(buffer);
        }
        EXPECT_EQ(file.log, (std::vector<std::string>{"R 2-2", "R 33-33", "R 59-59"})) << round;
        EXPECT_EQ(Cached().size(), 3u) << round;
    }
}

TEST_F(BlockCacheTest, StatisticsAndGeometry) {
    MakeFile(10);
    EXPECT_EQ(file.FileSize(), kHeader + 10 * kBlock);
    EXPECT_EQ(file.ReadAheadBuffers(), 16);
    EXPECT_EQ(file.TableName(), "KINSEN");
    EXPECT_EQ(file.ProperDatabaseName(), "Diary");
    file.PutBuffer(Get(1, true, 1));
    int64_t totalReads = file.TotalReads();
    EXPECT_EQ(totalReads, 8 * kBlock);
    file.InitializeBuffers();
    EXPECT_EQ(file.CacheMisses(), 0);
    EXPECT_EQ(file.Reads(), 0);
    EXPECT_EQ(file.TotalReads(), totalReads) << "the byte total is kept";
}

// ---- Write failures on a full disk -------------------------------------------------

TEST(BlockCacheDiskTest, FullDiskIsAWriteErrorAndLeavesUnwrittenBuffersDirty) {
    os_test::ScratchDir dir{std::filesystem::temp_directory_path()};
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 9;
        try {
            FakeTableManager tableManager;
            FakeCursor cursor;
            TestBlockFile file(&tableManager);
            file.SetFileName(dir / "full.dat");
            file.CreateFile();
            std::string bytes(kHeader + 10 * kBlock, 'o');
            file.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
            file.blocksUsed = 10;
            file.InitializeBuffers();
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{static_cast<rlim_t>(bytes.size()), static_cast<rlim_t>(bytes.size())};
            setrlimit(RLIMIT_FSIZE, &limit);
            for (int32_t n : {3, 4, 11, 12}) {
                TVORKELBuffer* buffer = nullptr;
                file.GetBuffer(&cursor, 0, n, false, 0, buffer);
                buffer->CopyBuffer(BlockBytes(n, 'F').data());
                file.PutBuffer(buffer);
            }
            uint16_t code = ErrorCodeOf([&] { file.FlushBuffers(); });
            bool ok = code == 9218 && file.WriteBufferCount() == 2 && !file.BufferAt(0)->IsDirty() &&
                      !file.BufferAt(1)->IsDirty() && file.BufferAt(2)->IsDirty() && file.BufferAt(2)->WriteFlag() &&
                      file.BufferAt(3)->IsDirty();
            status = ok ? 0 : (code == 9218 ? 2 : 1);
        } catch (...) {
            status = 3;
        }
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no write error; 2: cache left inconsistent; 3: other failure";
}

// ---- Two caches on one shared file ---------------------------------------------------

// Two table managers of one table in two sessions: two buffered files on one
// operating-system file, whose one file position both move. Each run's seek
// and read stay together inside the file object's section, so every block
// either side reads is the block it asked for.
TEST(BlockCacheSharedFileTest, TwoCachesOnOneFileReadOnlyTheirOwnBlocks) {
    os_test::ScratchDir dir{std::filesystem::temp_directory_path()};
    const std::string name = dir / "shared.dat";
    constexpr int32_t blocks = 60;
    std::string bytes(kHeader, 'H');
    for (int32_t n = 1; n <= blocks; ++n) bytes += BlockBytes(n);
    os_test::WriteBytes(name, bytes);

    // Walks the blocks in its own order through a cache of two buffers, so
    // that nearly every read is a miss; returns the blocks that came wrong.
    auto reader = [&](int32_t step, std::vector<std::string>& wrong) {
        try {
            FakeTableManager tableManager;
            FakeCursor cursor;
            cursor.readAhead = 3;
            TestBlockFile file(&tableManager);
            file.SetFileName(name);
            file.OpenFile();
            file.blocksUsed = blocks;
            file.maxBuffers = 2;
            file.InitializeBuffers();
            for (int32_t i = 0; i < 20000; ++i) {
                int32_t number = (i * step) % blocks + 1;
                TVORKELBuffer* buffer = nullptr;
                file.GetBuffer(&cursor, 0, number, i % 2 == 0, 1, buffer);
                if (std::string(reinterpret_cast<const char*>(buffer->Buffer()), kBlock) != BlockBytes(number)) {
                    wrong.push_back(std::to_string(number));
                }
                file.PutBuffer(buffer);
            }
            file.CloseFile();
        } catch (const EVORKELEngineError& e) {
            wrong.push_back("error " + std::to_string(e.ErrorCode));
        }
    };
    std::vector<std::string> wrongFirst;
    std::vector<std::string> wrongSecond;
    std::thread first(reader, 7, std::ref(wrongFirst));
    std::thread second(reader, 13, std::ref(wrongSecond));
    first.join();
    second.join();
    EXPECT_TRUE(wrongFirst.empty()) << wrongFirst.size() << " wrong, first " << wrongFirst.front();
    EXPECT_TRUE(wrongSecond.empty()) << wrongSecond.size() << " wrong, first " << wrongSecond.front();
}

// ---- The engine file ------------------------------------------------------------------

class NamedEngineFile : public TVORKELEngineFile {
public:
    std::string GetProperFileName() override { return "PROPER"; }
};

TEST(EngineFileTest, FailuresNameTheProperNameButCopyFromFileItsOwn) {
    NamedEngineFile file;
    file.SetInMemory(true);
    file.SetFileName("Memory\\named.dat");
    std::string table;
    EXPECT_EQ(ErrorCodeOf([&] { file.OpenFile(); }, &table), 11010);
    EXPECT_EQ(table, "PROPER");
    EXPECT_EQ(ErrorCodeOf([&] { file.Write("x", 1); }, &table), 9218) << "no file open";
    char c;
    EXPECT_EQ(ErrorCodeOf([&] { file.Read(&c, 1, true); }, &table), 9217);
    EXPECT_EQ(file.Seek(5, 0), 0);
    EXPECT_EQ(file.GetSize(), 0);
    EXPECT_FALSE(file.LockRegion(0, 1, true));

    file.CreateFile();
    EXPECT_EQ(ErrorCodeOf([&] { file.CopyFromFile("Memory\\absent.cmp", nullptr, 0); }, &table), 11010);
    EXPECT_EQ(table, "Memory\\named.dat");
    EXPECT_EQ(ErrorCodeOf([&] { file.Read(&c, 1, false); }, &table), 9217) << "short read at the end";
    EXPECT_EQ(table, "PROPER");
    EXPECT_EQ(file.Read(&c, 1, true), 0);
    file.CloseFile();
    file.DeleteFile();
    EXPECT_FALSE(file.Exists());
}

TEST(EngineFileTest, StringsPositionsSizesAndRegionLocks) {
    TVORKELEngineFile file;
    file.SetInMemory(true);
    file.SetFileName("Memory\\strings.dat");
    file.CreateFile();
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Handle(), 1);
    file.WriteString("hello");
    file.WriteString(std::string(300, 'x'));
    EXPECT_EQ(file.GetSize(), 6 + 256);
    EXPECT_EQ(file.GetPos(), 6 + 256) << "GetSize keeps the position";
    file.Seek(0, 0);
    std::string text;
    EXPECT_EQ(file.ReadString(text, false), 5);
    EXPECT_EQ(text, "hello");
    EXPECT_EQ(file.ReadString(text, false), 255);
    EXPECT_EQ(text, std::string(255, 'x')) << "a longer string is cut to 255";
    EXPECT_EQ(ErrorCodeOf([&] { file.ReadString(text, false); }), 9217);

    EXPECT_TRUE(file.LockRegion(100, 10, true));
    EXPECT_FALSE(file.LockRegion(105, 1, true));
    EXPECT_TRUE(file.LockRegion(100, 10, false));

    EXPECT_EQ(ErrorCodeOf([&] { file.RenameFile("Memory\\renamed.dat"); }), 11013) << "renaming an open file";
    file.CloseFile();
    file.RenameFile("Memory\\renamed.dat");
    EXPECT_EQ(file.FileName(), "Memory\\renamed.dat");
    file.OpenFile();
    EXPECT_EQ(file.GetSize(), 6 + 256);
    file.CloseFile();
    EXPECT_FALSE(file.IsOpen());
    file.DeleteFile();
}

TEST(EngineFileTest, CopiesBetweenEngineFiles) {
    TVORKELEngineFile source;
    source.SetInMemory(true);
    source.SetFileName("Memory\\copy-source.dat");
    source.CreateFile();
    std::string data(100000, 'c');
    source.Write(data.data(), static_cast<int32_t>(data.size()));

    TVORKELEngineFile backup;
    backup.SetInMemory(true);
    backup.SetFileName("Memory\\copy-backup.bak");
    backup.CreateFile();
    source.CopyTo(backup, 6, nullptr, 0);
    source.CopyToFile("Memory\\copy-file.cmp", 6, nullptr, 0);

    TVORKELEngineFile restored;
    restored.SetInMemory(true);
    restored.SetFileName("Memory\\copy-restored.dat");
    restored.CreateFile();
    backup.Seek(0, 0);
    restored.CopyFrom(backup, static_cast<int64_t>(data.size()), nullptr, 0);
    EXPECT_EQ(restored.GetSize(), static_cast<int64_t>(data.size()));
    backup.Seek(0, 0);
    restored.SkipFrom(backup, static_cast<int64_t>(data.size()));
    EXPECT_EQ(backup.GetPos(), backup.GetSize());
    restored.CopyFromFile("Memory\\copy-file.cmp", nullptr, 0);
    restored.Seek(0, 0);
    std::string back(data.size(), '\0');
    restored.Read(back.data(), static_cast<int32_t>(back.size()), false);
    EXPECT_EQ(back, data);
    for (TVORKELEngineFile* f : {&source, &backup, &restored}) {
        f->CloseFile();
        f->DeleteFile();
    }
    GetEngineManager().FileRegistry().DeleteFile("Memory\\copy-file.cmp", true);
}

}  // namespace
}  // namespace vorkelen

namespace vorkelen {
namespace {

TEST_F(BlockCacheTest, BlockThatDoesNotDecodeIsNotLeftInTheCache) {
    MakeFile(6);
    WriteOnDisk(3, BlockBytes(3, 'X'));
    TVORKELBuffer* buffer = nullptr;
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(ErrorCodeOf([&] { file.GetBuffer(&cursor, 0, 3, false, 0, buffer); }), vorkelcn::VORKEL_INDEXCORRUPT)
            << "attempt " << attempt;
    }
    EXPECT_EQ(Cached(), std::vector<int32_t>{});
    WriteOnDisk(3, BlockBytes(3));
    TVORKELBuffer* mended = Get(3);
    EXPECT_EQ(Contents(mended), BlockBytes(3));
    file.PutBuffer(mended);
}

}  // namespace
}  // namespace vorkelen

namespace vorkelen {
namespace {

// ---- Runs read straight into the buffers -------------------------------------------

// The same file with buffers that take their block in place, as data records
// do: runs go into the buffers with one vectored read, logged like any read.
class InPlaceBlockFile : public TestBlockFile {
public:
    using TestBlockFile::TestBlockFile;
    class InPlaceBuffer : public TVORKELBuffer {
    public:
        using TVORKELBuffer::TVORKELBuffer;
        uint8_t* InPlaceReadTarget() override { return FBuffer; }
    };
    std::unique_ptr<TVORKELBuffer> CreateBuffer() override { return std::make_unique<InPlaceBuffer>(this); }
    void ReadVector(const struct iovec* Pieces, int32_t Count, int32_t NumBytes) override {
        if (logging) {
            int64_t first = (GetPos() - kHeader) / kBlock + 1;
            log.push_back("R " + std::to_string(first) + "-" + std::to_string(first + NumBytes / kBlock - 1));
        }
        ++vectorReads;
        TVORKELBufferedFile::ReadVector(Pieces, Count, NumBytes);
    }
    void ReadVectorFrom(int64_t Position, const struct iovec* Pieces, int32_t Count, int32_t NumBytes) override {
        if (logging) {
            int64_t first = (Position - kHeader) / kBlock + 1;
            log.push_back("R " + std::to_string(first) + "-" + std::to_string(first + NumBytes / kBlock - 1));
        }
        ++vectorReads;
        TVORKELBufferedFile::ReadVectorFrom(Position, Pieces, Count, NumBytes);
    }
    int vectorReads = 0;
};

// The largest block number, far past the file (a damaged key can name it):
// its run, read in place or staged, fails as a short read.
TEST(BlockCacheInPlaceTest, TheLargestBlockNumberIsAReadErrorInEitherDirection) {
    FakeTableManager tableManager;
    FakeCursor cursor;
    InPlaceBlockFile file(&tableManager);
    file.SetInMemory(true);
    file.SetFileName("Memory\\TheLargestBlockNumberIsAReadErrorInEitherDirection.dat");
    file.CreateFile();
    std::string header(kHeader, 'H');
    file.Write(header.data(), static_cast<int32_t>(header.size()));
    for (int32_t n = 1; n <= 3; ++n) file.Write(BlockBytes(n).data(), kBlock);
    file.blocksUsed = 3;
    file.InitializeBuffers();
    // With a buffer cached, runs go straight into the buffers.
    TVORKELBuffer* first = nullptr;
    ASSERT_TRUE(file.GetBuffer(&cursor, 0, 1, false, 0, first));
    file.PutBuffer(first);
    for (const uint8_t direction : {0, 1, 2}) {
        TVORKELBuffer* buffer = nullptr;
        EXPECT_EQ(ErrorCodeOf([&] { file.GetBuffer(&cursor, 0, INT32_MAX, true, direction, buffer); }), 9217)
            << int{direction};
        EXPECT_EQ(buffer, nullptr);
    }
    EXPECT_EQ(file.BufferCount(), 1);
    file.CloseFile();
    GetEngineManager().FileRegistry().DeleteFile(file.FileName(), true);
}

// One scripted workload run on a cache; what it saw, for comparing two kinds.
struct TWorkloadTrace {
    std::vector<std::string> log;
    std::vector<std::vector<int32_t>> cached;
    std::vector<std::string> contents;
    std::vector<std::string> disk;
    int vectorReads = 0;
};

template <typename TFile>
TWorkloadTrace RunWorkload(bool exclusive, bool bufferAll, const std::string& name) {
    FakeTableManager tableManager;
    FakeCursor cursor;
    TFile file(&tableManager);
    file.maxBuffers = 4;  // smaller than a run: runs recycle their own buffers
    file.SetInMemory(true);
    file.SetFileName("Memory\\" + name + ".dat");
    file.CreateFile();
    std::string header(kHeader, 'H');
    file.Write(header.data(), static_cast<int32_t>(header.size()));
    for (int32_t n = 1; n <= 40; ++n) file.Write(BlockBytes(n).data(), kBlock);
    file.blocksUsed = 40;
    file.SetExclusive(exclusive);
    file.SetBufferAll(bufferAll);
    file.InitializeBuffers();
    file.logging = true;

    TWorkloadTrace trace;
    auto snapshot = [&] {
        std::vector<int32_t> numbers;
        for (int32_t i = 0; i < file.BufferCount(); ++i) {
            numbers.push_back(file.BufferAt(i)->Number());
            trace.contents.push_back(
                std::string(reinterpret_cast<const char*>(file.BufferAt(i)->Buffer()), kBlock));
        }
        trace.cached.push_back(numbers);
    };
    struct TStep {
        int32_t Number;
        bool ReadAhead;
        uint8_t Direction;
        char Tag;  // 0: read only
    };
    const TStep steps[] = {{5, true, 1, 0},  {20, true, 2, 0},  {6, false, 0, 'a'}, {30, true, 1, 0},
                           {7, true, 1, 'b'}, {2, true, 2, 0},  {31, true, 1, 'c'},  {12, true, 2, 0},
                           {40, true, 1, 0},  {1, true, 1, 'd'}, {25, false, 0, 0},  {24, true, 2, 'e'}};
    for (const TStep& step : steps) {
        TVORKELBuffer* buffer = nullptr;
        EXPECT_TRUE(file.GetBuffer(&cursor, 0, step.Number, step.ReadAhead, step.Direction, buffer));
        trace.contents.push_back(std::string(reinterpret_cast<const char*>(buffer->Buffer()), kBlock));
        if (step.Tag != 0) buffer->CopyBuffer(BlockBytes(step.Number, step.Tag).data());
        file.PutBuffer(buffer);
        snapshot();
    }
    file.FlushBuffers();
    snapshot();
    for (int32_t n = 1; n <= 40; ++n) {
        std::string bytes(kBlock, '\0');
        TVORKELEngineFileLock lock(file);
        file.Seek(kHeader + int64_t{n - 1} * kBlock, 0);
        file.BaseFile()->Read(file.Handle(), bytes.data(), kBlock);
        trace.disk.push_back(bytes);
    }
    trace.log = file.log;
    if constexpr (requires { file.vectorReads; }) trace.vectorReads = file.vectorReads;
    file.CloseFile();
    GetEngineManager().FileRegistry().DeleteFile(file.FileName(), true);
    return trace;
}

// Reading a run straight into its buffers changes how bytes move, not what
// the cache does: the same runs, the same recycling, the same contents and
// the same writes, also when a run recycles buffers it has just filled.
TEST(BlockCacheInPlaceTest, RunsReadInPlaceBehaveAsStagedRuns) {
    const struct {
        bool Exclusive;
        bool BufferAll;
        const char* Name;
    } cases[] = {{false, false, "shared"}, {true, true, "exclusive-buffer-all"}, {true, false, "exclusive"}};
    for (const auto& c : cases) {
        TWorkloadTrace staged = RunWorkload<TestBlockFile>(c.Exclusive, c.BufferAll, std::string("staged-") + c.Name);
        TWorkloadTrace inPlace =
            RunWorkload<InPlaceBlockFile>(c.Exclusive, c.BufferAll, std::string("in-place-") + c.Name);
        EXPECT_EQ(inPlace.log, staged.log) << c.Name;
        EXPECT_EQ(inPlace.cached, staged.cached) << c.Name;
        EXPECT_EQ(inPlace.contents, staged.contents) << c.Name;
        EXPECT_EQ(inPlace.disk, staged.disk) << c.Name;
        // An exclusive file that may flush to find a buffer keeps staged runs.
        EXPECT_EQ(inPlace.vectorReads > 0, !c.Exclusive || c.BufferAll) << c.Name;
    }
}

// The write-back order with the cache's table and block order underneath:
// a shared file writes its runs in the order the buffers were put back, an
// exclusive one in block order, also after buffers were recycled and read
// again in between.
TEST(BlockCacheInPlaceTest, WriteBackOrderOfSharedAndExclusiveFiles) {
    for (bool exclusive : {false, true}) {
        FakeTableManager tableManager;
        FakeCursor cursor;
        InPlaceBlockFile file(&tableManager);
        file.maxBuffers = 8;
        file.SetInMemory(true);
        file.SetFileName(std::string("Memory\\write-order-") + (exclusive ? "x" : "s") + ".dat");
        file.CreateFile();
        std::string bytes(kHeader, 'H');
        for (int32_t n = 1; n <= 30; ++n) bytes += BlockBytes(n);
        file.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        file.blocksUsed = 30;
        file.SetExclusive(exclusive);
        file.InitializeBuffers();
        auto modify = [&](int32_t number) {
            TVORKELBuffer* buffer = nullptr;
            ASSERT_TRUE(file.GetBuffer(&cursor, 0, number, false, 0, buffer));
            buffer->CopyBuffer(BlockBytes(number, 'W').data());
            file.PutBuffer(buffer);
        };
        // Clean blocks read around the dirty ones, so that recycling runs.
        for (int32_t n : {20, 21, 22, 23, 24, 25}) {
            TVORKELBuffer* buffer = nullptr;
            ASSERT_TRUE(file.GetBuffer(&cursor, 0, n, false, 0, buffer));
            file.PutBuffer(buffer);
        }
        for (int32_t n : {12, 13, 4, 5, 6, 9}) modify(n);
        file.logging = true;
        EXPECT_TRUE(file.FlushBuffers());
        if (exclusive) {
            EXPECT_EQ(file.log, (std::vector<std::string>{"W 4-6", "W 9-9", "W 12-13"}));
        } else {
            EXPECT_EQ(file.log, (std::vector<std::string>{"W 12-13", "W 4-6", "W 9-9"}));
        }
        for (int32_t n : {4, 5, 6, 9, 12, 13}) {
            std::string disk(kBlock, '\0');
            TVORKELEngineFileLock lock(file);
            file.Seek(kHeader + int64_t{n - 1} * kBlock, 0);
            file.BaseFile()->Read(file.Handle(), disk.data(), kBlock);
            EXPECT_EQ(disk, BlockBytes(n, 'W')) << n;
        }
        file.CloseFile();
        GetEngineManager().FileRegistry().DeleteFile(file.FileName(), true);
    }
}

// The table of cached buffers, filled far enough for long probe runs, still
// finds every entry left, with its chain slot, after entries are removed
// from the middle of those runs, and refuses to remove an entry for a
// buffer it does not hold.
TEST_F(BlockCacheTest, BufferTableFindsEveryEntryLeftAfterRemovalsInsideItsProbeRuns) {
    MakeFile(1);
    constexpr int32_t kCount = 300;
    // Scattered block numbers, so that homes collide.
    std::vector<int32_t> numbers;
    std::mt19937 random(7);
    while (numbers.size() < kCount) {
        const int32_t number = static_cast<int32_t>(random() % 1000000) + 1;
        if (std::find(numbers.begin(), numbers.end(), number) == numbers.end()) numbers.push_back(number);
    }
    std::vector<std::unique_ptr<TVORKELBuffer>> buffers;
    TVORKELBufferTable table;
    for (int32_t i = 0; i < kCount; ++i) {
        buffers.push_back(std::make_unique<TVORKELBuffer>(&file));
        buffers.back()->SetNumber(numbers[static_cast<std::size_t>(i)]);
        table.Insert(buffers.back().get(), i + 1000);
    }
    std::vector<int32_t> refused;
    std::vector<int32_t> everyThird;
    for (int32_t i = 0; i < kCount; i += 3) {
        const int32_t number = numbers[static_cast<std::size_t>(i)];
        everyThird.push_back(number);
        if (!table.EraseHolding(number, buffers[static_cast<std::size_t>(i + 1)].get())) refused.push_back(number);
        if (i % 2 == 0) {
            EXPECT_TRUE(table.EraseHolding(number, buffers[static_cast<std::size_t>(i)].get())) << number;
        } else {
            table.Erase(number);
        }
    }
    EXPECT_EQ(refused, everyThird);
    std::vector<std::pair<TVORKELBuffer*, int32_t>> found;
    std::vector<std::pair<TVORKELBuffer*, int32_t>> expected;
    for (int32_t i = 0; i < kCount; ++i) {
        int32_t chainSlot = 0;
        TVORKELBuffer* buffer = table.Find(numbers[static_cast<std::size_t>(i)], chainSlot);
        found.emplace_back(buffer, buffer != nullptr ? chainSlot : 0);
        if (i % 3 == 0) {
            expected.emplace_back(nullptr, 0);
        } else {
            expected.emplace_back(buffers[static_cast<std::size_t>(i)].get(), i + 1000);
        }
    }
    EXPECT_EQ(found, expected);
    EXPECT_EQ(table.Count(), static_cast<std::size_t>(kCount - kCount / 3));
}

// The run's staging memory is kept from run to run; what a short read at the
// end of the file does not reach is zeros, not the bytes of an earlier run.
TEST_F(BlockCacheTest, ShortReadAtTheEndLeavesZerosInTheRestOfTheBuffer) {
    class PeekingFile : public TestBlockFile {
    public:
        using TestBlockFile::TestBlockFile;
        // Block 10, the last whole block, keeps what follows it in the staging memory.
        class PeekingBuffer : public TVORKELBuffer {
        public:
            using TVORKELBuffer::TVORKELBuffer;
            void Read(const void* ReadBuffer) override {
                if (Number() == 10) {
                    static_cast<PeekingFile*>(BufferedFile())->after10.assign(
                        static_cast<const char*>(ReadBuffer) + kBlock, 6 * kBlock);
                }
                TVORKELBuffer::Read(ReadBuffer);
            }
        };
        std::unique_ptr<TVORKELBuffer> CreateBuffer() override { return std::make_unique<PeekingBuffer>(this); }
        std::string after10;
    };
    FakeTableManager manager;
    PeekingFile peeking(&manager);
    peeking.SetInMemory(true);
    peeking.SetFileName("Memory\\short-read-zeros.dat");
    peeking.CreateFile();
    std::string bytes(kHeader, 'H');
    for (int32_t n = 1; n <= 10; ++n) bytes += BlockBytes(n);
    bytes += std::string(kBlock / 2, 'p');  // half a block at the end
    peeking.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    peeking.blocksUsed = 12;
    peeking.SetExclusive(true);
    manager.writtenTo = true;  // blocks may live only in the cache: short reads are tolerated
    peeking.InitializeBuffers();

    TVORKELBuffer* buffer = nullptr;
    ASSERT_TRUE(peeking.GetBuffer(&cursor, 0, 1, true, 1, buffer));  // a full run of 8 fills the staging memory
    peeking.PutBuffer(buffer);
    ASSERT_TRUE(peeking.GetBuffer(&cursor, 0, 9, true, 1, buffer));  // blocks 9-12: 2.5 blocks come back
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->Buffer()), kBlock), BlockBytes(9));
    peeking.PutBuffer(buffer);
    ASSERT_EQ(peeking.after10.size(), static_cast<std::size_t>(6 * kBlock));
    EXPECT_EQ(peeking.after10.substr(0, kBlock / 2), std::string(kBlock / 2, 'p')) << "the partial block as read";
    EXPECT_EQ(peeking.after10.substr(kBlock / 2, kBlock + kBlock / 2), std::string(kBlock + kBlock / 2, '\0'))
        << "the rest of the run's memory is zeros";
    EXPECT_EQ(peeking.BufferCount(), 10) << "the partial block is not cached";
    peeking.CloseFile();
    GetEngineManager().FileRegistry().DeleteFile(peeking.FileName(), true);
}


// The block order against a sorted set, over numbers on both sides of its
// leaf, group and word borders, the ends of the number range, and sparse
// leaves and groups.
TEST(BufferOrderTest, AnswersAsASortedSetOfBlockNumbers) {
    TVORKELBufferOrder order;
    std::set<int32_t> model;
    const std::vector<int32_t> numbers{1,      2,      63,     64,     65,        4095,      4096,
                                       4097,   8191,   8192,   12288,  100000,    1 << 20,   (1 << 20) + 1,
                                       300000, 299999, 262143, 262144, (1 << 21) - 1, 1 << 21, (1 << 21) + 1,
                                       (1 << 27) + 4096, INT32_MAX - 1, INT32_MAX};
    auto check = [&](const char* Step) {
        SCOPED_TRACE(Step);
        ASSERT_EQ(order.Count(), model.size());
        std::vector<int32_t> walked;
        order.ForEach([&](int32_t Number) { walked.push_back(Number); });
        EXPECT_EQ(walked, std::vector<int32_t>(model.begin(), model.end()));
        std::size_t index = 0;
        for (int32_t number : model) EXPECT_EQ(order.At(index++), number);
        EXPECT_EQ(order.At(model.size()), 0);
        for (int32_t probe : numbers) {
            for (int32_t near : {probe - 1, probe, probe == INT32_MAX ? probe : probe + 1}) {
                auto above = model.upper_bound(near);
                EXPECT_EQ(order.After(near), above == model.end() ? 0 : *above) << "after " << near;
                auto below = model.lower_bound(near);
                EXPECT_EQ(order.Before(near), below == model.begin() ? 0 : *std::prev(below)) << "before " << near;
                EXPECT_EQ(order.Contains(near), model.count(near) == 1) << near;
            }
        }
    };
    check("empty");
    for (int32_t number : numbers) {
        order.Insert(number);
        model.insert(number);
    }
    check("all in");
    for (std::size_t i = 0; i < numbers.size(); i += 3) {
        EXPECT_TRUE(order.Erase(numbers[i]));
        EXPECT_FALSE(order.Erase(numbers[i])) << "gone already";
        model.erase(numbers[i]);
    }
    EXPECT_FALSE(order.Erase(5000)) << "never there";
    check("a third out");
    while (!model.empty()) {
        EXPECT_EQ(order.PopBack(), *model.rbegin());
        model.erase(std::prev(model.end()));
    }
    EXPECT_EQ(order.PopBack(), 0);
    check("popped empty");
    order.Insert(7);
    order.Clear();
    EXPECT_EQ(order.Count(), 0u);
    EXPECT_EQ(order.Before(100), 0);
    // Cleared after holding every number, then filled again in part (the
    // leaves a cleared order kept and ones it never had), emptied by
    // erasing and filled once more: a canned result's cache at each execution.
    for (int32_t number : numbers) order.Insert(number);
    order.Clear();
    check("cleared when full");
    for (std::size_t i = 1; i < numbers.size(); i += 2) {
        order.Insert(numbers[i]);
        model.insert(numbers[i]);
    }
    for (int32_t number : {5000, 70000, (1 << 24) + 3}) {
        order.Insert(number);
        model.insert(number);
    }
    check("refilled after a clear");
    for (int32_t number : std::vector<int32_t>(model.begin(), model.end())) {
        EXPECT_TRUE(order.Erase(number)) << number;
        model.erase(number);
    }
    check("erased empty after a clear");
    for (int32_t number : {2, 4096, INT32_MAX}) {
        order.Insert(number);
        model.insert(number);
    }
    check("filled after erasing");
    // Emptied by the list of its numbers (FreeBuffers gives it): a good list
    // clears bit by bit, a list that is not the order's clears it whole;
    // either way the order is empty and fills again as before.
    const std::vector<int32_t> few{4096, 2, 63, (1 << 21) + 1, INT32_MAX};
    const std::vector<std::vector<int32_t>> lists{
        few,
        {4096, 2, 63, (1 << 21) + 1},            // one short
        {4096, 2, 63, (1 << 21) + 1, 64},        // one not held
        {4096, 2, 63, (1 << 21) + 1, 4096},      // one twice
    };
    for (const std::vector<int32_t>& list : lists) {
        order.Clear();
        model.clear();
        for (int32_t number : few) {
            order.Insert(number);
            model.insert(number);
        }
        order.Clear(list);
        model.clear();
        check("cleared by a list");
        for (int32_t number : {63, 64, (1 << 21) + 2, 5000}) {
            order.Insert(number);
            model.insert(number);
        }
        check("filled after a clear by a list");
    }
}

// ---- Write lists packed for the journal ----------------------------------------

// A table's flush packs each shared file's write list and announces every
// block to the journal with the bytes it will hold: the journal keeps only
// the pieces that differ from what the file holds, and the packed bytes go
// out as they are. Whatever happens to the list between the packing and the
// flush (a packed block changed again, a block listed anew, the cache
// emptied), and whatever the operation writes after it, the file receives
// the blocks' latest bytes, and putting the operation back (by the writer,
// or from the journal it left) gives exactly the bytes the file held.
struct TPackedCase {
    const char* Name;
    // A packed block changed again before the flush (0: none).
    int32_t ChangedAgain;
    // A block listed for the first time after the packing (0: none).
    int32_t ListedAnew;
    // The cache emptied (its dirty blocks dropped) after the packing.
    bool Emptied;
    // After the flush, a packed block changed and flushed again, in the
    // same operation.
    bool FlushedAgain;
    // After the packing, a read run over the whole file (the packed blocks
    // among its blocks) brought into the cache.
    bool ReadAcross;
    // After the packing, a block added at the file's end with the cache at
    // its size, the packed blocks its least recently used.
    bool CacheFull;
};

const TPackedCase kPackedCases[] = {
    {"the packed blocks written as packed", 0, 0, false, false, false, false},
    {"a packed block changed again before the flush", 3, 0, false, false, false, false},
    {"a block listed after the packing", 0, 8, false, false, false, false},
    {"the cache emptied after the packing", 0, 0, true, false, false, false},
    {"a packed block written again later in the operation", 0, 0, false, true, false, false},
    {"a read run over the packed blocks before the flush", 0, 0, false, false, true, false},
    {"a new block in a full cache before the flush", 0, 0, false, false, false, true},
};

TEST(BlockCachePackedTest, PackedBlocksGoOutWithTheirLatestBytesAndArePutBackExactly) {
    constexpr int32_t kLargeBlock = 1024;
    constexpr int32_t kBlocks = 8;
    for (const bool hot : {false, true}) {
        for (const TPackedCase& c : kPackedCases) {
            SCOPED_TRACE(std::string(c.Name) + (hot ? ", put back from the journal left" : ", rolled back"));
            os_test::ScratchDir dir{std::filesystem::temp_directory_path()};
            FakeTableManager manager;
            FakeCursor cursor;
            TestBlockFile file(&manager);
            file.ioBlockSize = kLargeBlock;
            file.bufferSize = kLargeBlock;
            file.SetFileName(dir / "t.dat");
            file.CreateFile();
            std::vector<uint8_t> before(static_cast<std::size_t>(kHeader + kBlocks * kLargeBlock));
            for (std::size_t k = 0; k < before.size(); ++k) before[k] = static_cast<uint8_t>(k * 7 + k / 1021 + 1);
            file.Write(before.data(), static_cast<int32_t>(before.size()));
            file.blocksUsed = kBlocks;
            file.InitializeBuffers();
            TVORKELWriteJournal journal;
            journal.Start(dir / "t.jnl");
            journal.SetFile(0, &file);
            file.SetJournal(&journal, 0);

            std::vector<uint8_t> after = before;
            // Byte At of block Number set to Value, in the cache and in what
            // the file should end with.
            auto change = [&](int32_t Number, int32_t At, uint8_t Value) {
                TVORKELBuffer* buffer = nullptr;
                ASSERT_TRUE(file.GetBuffer(&cursor, 0, Number, false, 0, buffer));
                buffer->Buffer()[At] = Value;
                buffer->SetIsDirty(true);
                file.PutBuffer(buffer);
                after[static_cast<std::size_t>(kHeader + (Number - 1) * kLargeBlock + At)] = Value;
            };
            // Two pieces far apart in each of three blocks.
            for (const int32_t number : {2, 3, 6}) {
                change(number, 5, 0xEE);
                change(number, 900, 0xDD);
            }
            if (c.CacheFull) {
                // Every other block cached after them, clean: the cache is full.
                for (const int32_t number : {1, 4, 5, 7, 8}) {
                    TVORKELBuffer* buffer = nullptr;
                    ASSERT_TRUE(file.GetBuffer(&cursor, 0, number, false, 0, buffer));
                    file.PutBuffer(buffer);
                }
                file.maxBuffers = kBlocks;
                file.InitializeBuffers();
            }
            const std::vector<uint8_t> listed = after;
            ASSERT_TRUE(AnnounceJournalBlocks(journal, 0, file, 0, false, true));
            if (c.ReadAcross) {
                TVORKELBuffer* buffer = nullptr;
                ASSERT_TRUE(file.GetBuffer(&cursor, 0, 1, true, 1, buffer));
                file.PutBuffer(buffer);
            }
            if (c.CacheFull) {
                TVORKELBuffer* buffer = nullptr;
                ASSERT_TRUE(file.GetBuffer(&cursor, 0, kBlocks + 1, false, 0, buffer));
                file.PutBuffer(buffer);
            }
            if (c.ChangedAgain > 0) change(c.ChangedAgain, 300, 0xCC);
            if (c.ListedAnew > 0) change(c.ListedAnew, 10, 0xBB);
            if (c.Emptied) {
                file.FreeBuffers();
                after = before;
            }
            EXPECT_EQ(file.FlushBuffers(), !c.Emptied);
            if (c.FlushedAgain) {
                change(3, 600, 0xAA);
                change(3, 5, before[static_cast<std::size_t>(kHeader + 2 * kLargeBlock + 5)]);
                EXPECT_TRUE(file.FlushBuffers());
            }
            std::vector<uint8_t> written(before.size());
            ASSERT_EQ(file.ReadAt(0, written.data(), static_cast<int32_t>(written.size())),
                      static_cast<int32_t>(written.size()));
            EXPECT_TRUE(written == after) << "the file does not hold the blocks' latest bytes";
            // The cache holds what the file holds.
            for (int32_t number = 1; number <= kBlocks; ++number) {
                TVORKELBuffer* buffer = nullptr;
                ASSERT_TRUE(file.GetBuffer(&cursor, 0, number, false, 0, buffer));
                const auto* expected = after.data() + kHeader + static_cast<std::ptrdiff_t>(number - 1) * kLargeBlock;
                EXPECT_TRUE(std::equal(expected, expected + kLargeBlock, buffer->Buffer()))
                    << "block " << number << " is cached with other bytes than the file's";
                file.PutBuffer(buffer);
            }
            const bool asPacked =
                c.ChangedAgain == 0 && c.ListedAnew == 0 && !c.Emptied && !c.FlushedAgain && !c.ReadAcross && !c.CacheFull;
            if (asPacked) {
                // The journal holds the changed pieces, far less than the blocks.
                EXPECT_TRUE(listed == after);
                EXPECT_LT(std::filesystem::file_size(dir / "t.jnl"), std::uintmax_t{kLargeBlock});
            }
            if (!hot) {
                journal.Rollback();
                EXPECT_FALSE(journal.Pending());
            } else {
                journal.Stop();
                file.SetJournal(nullptr, 0);
                TVORKELWriteJournal other;
                other.Start(dir / "t.jnl");
                other.SetFile(0, &file);
                EXPECT_EQ(other.IsHot(), !c.Emptied);
                other.RecoverHot();
                other.Stop();
            }
            ASSERT_EQ(file.GetSize(), static_cast<int64_t>(before.size()));
            ASSERT_EQ(file.ReadAt(0, written.data(), static_cast<int32_t>(written.size())),
                      static_cast<int32_t>(written.size()));
            EXPECT_TRUE(written == before) << "the operation was not put back exactly";
            file.SetJournal(nullptr, 0);
            journal.Stop();
            file.CloseFile();
        }
    }
}

}  // namespace
}  // namespace vorkelen
