// The block cache against its limits.
//
// Cached blocks: GetBuffer / PutBuffer of blocks the cache holds, and writes
// into them, beside a std::unordered_map from block number to block (the
// lookup a hand-written cache would make) and a plain array of blocks (no
// lookup at all). "x_ref" is the cache's time over the unordered_map's.
// Cold reads: a 256 MiB file of 4,096-byte blocks read through a cache
// full of other blocks, sequentially (forward read-ahead of 8, as a data file reads) and at
// random, beside plain pread of the same blocks in the same order. The file
// lives in $TMPDIR (or /tmp) and is deleted at the end; the operating
// system's page cache is warm for both sides, so the comparison shows what
// the cache's own work costs ("x_ref": the cache's time over pread's).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_ratio.h"
#include "engine/storage/files/file_registry.h"
#include "engine/storage/files/cache/buffered_file.h"
#include "engine/storage/manager/engine_manager.h"

namespace {

using namespace vorkelen;

constexpr int32_t kBlockSize = 4096;
constexpr int64_t kHeaderSize = 512;
constexpr int32_t kFileBlocks = 65536;  // 256 MiB
constexpr int32_t kCachedBlocks = 1024;
constexpr int32_t kColdCacheBuffers = 8192;

class BenchTableManager : public TVORKELTableManagerServices {
public:
    std::string GetTableName() const override { return "BENCH"; }
    std::string GetProperTableName() const override { return "BENCH"; }
    std::string GetProperDatabaseName() const override { return "Bench"; }
    bool GetInTransaction() const override { return false; }
    bool GetWrittenTo() const override { return writtenTo; }
    void SetWrittenTo(bool Value) override { writtenTo = Value; }
    bool GetStrictChangeDetection() const override { return true; }
    bool GetForceBufferFlush() const override { return false; }
    bool writtenTo = false;
};

class BenchCursor : public TVORKELCursorServices {
public:
    int CompareKeys(const uint8_t*, const uint8_t*, uint16_t) override { return 0; }
    int32_t GetBlobReadAheadCount(int32_t BufferCount) override { return BufferCount; }
    int32_t GetDataReadAheadCount(int32_t, int32_t) override { return 8; }
    int32_t GetLastAutoIncID() override { return 0; }
    int32_t GetRecordCount() override { return 0; }
    int32_t LocalUnpack(std::vector<uint8_t>&) override { return 0; }
    bool ReadLockTableCheckChanges() override { return false; }
    void Reset() override {}
    void SetFilterEventHandlers(const TVORKELFilterEvent&) override {}
    bool TextSearch(uint16_t, const std::string&, const char*, int32_t, const char*, int32_t) override { return false; }
    int32_t TextOccurs(uint16_t, const std::string&, const char*, int32_t, const char*, int32_t) override { return 0; }
};

class BenchFile : public TVORKELBufferedFile {
public:
    BenchFile(BenchTableManager* Owner, int32_t Blocks, int32_t MaxBuffers)
        : TVORKELBufferedFile(Owner), blocks(Blocks), maxBuffers(MaxBuffers) {}
    ~BenchFile() override { CloseFile(); }

    // A block taken as its disk bytes, as a data file's record is (an
    // unenciphered table): runs are read straight into the buffers.
    class Block : public TVORKELBuffer {
    public:
        using TVORKELBuffer::TVORKELBuffer;
        uint8_t* InPlaceReadTarget() override { return FBuffer; }
    };
    std::unique_ptr<TVORKELBuffer> CreateBuffer() override { return std::make_unique<Block>(this); }
    [[noreturn]] void RaiseCorruptBuffer() override {
        GetEngineManager().RaiseError(vorkelcn::VORKEL_FILECORRUPT, {.TableName = "BENCH"});
    }
    void CheckRoomToGrow() override {}
    void AddEndingBlock() override { ++blocks; }
    int32_t GetMaxBuffers() override { return maxBuffers; }
    int32_t CalcReadAheadBuffers() override { return std::max(maxBuffers / 4, 1); }
    int32_t GetIOBlockSize() override { return kBlockSize; }
    int32_t GetBufferSize() override { return kBlockSize; }
    int64_t GetHeaderSize() override { return kHeaderSize; }
    int32_t GetIOBlocksUsed() override { return blocks; }
    int32_t GetLastUpdateStamp() override { return 0; }
    uint8_t GetMRUBuffers() override { return 4; }
    uint8_t GetBufferExpand() override { return 64; }
    int32_t GetReadAheadCount(TVORKELCursorServices* Cursor, uint8_t Direction) override {
        return Cursor->GetDataReadAheadCount(ReadAheadBuffers(), Direction);
    }
    void ReadHeader() override {}
    bool WriteHeader(bool) override { return false; }
    void UpdateHeaderStamp() override {}
    void CheckHeader() override {}
    bool RepairHeader(TVORKELCursorServices*, bool) override { return false; }
    bool CheckForChanges() override { return false; }

    int32_t blocks;
    int32_t maxBuffers;
};

// The 256 MiB file on disk, made on first use and deleted at exit.
class BigFile {
public:
    static BigFile& Get() {
        static BigFile file;
        return file;
    }
    const std::string& Name() const { return name_; }
    ~BigFile() { std::filesystem::remove(name_); }

private:
    BigFile() {
        name_ = (std::filesystem::temp_directory_path() / ("vorkel_block_cache_bench_" + std::to_string(getpid()) +
                                                           ".dat"))
                    .string();
        int fd = ::open(name_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        if (fd < 0) std::abort();
        std::vector<char> chunk(1 << 20);
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + i / 4096);
        if (::pwrite(fd, chunk.data(), kHeaderSize, 0) != kHeaderSize) std::abort();
        const int64_t total = int64_t{kFileBlocks} * kBlockSize;
        for (int64_t done = 0; done < total; done += static_cast<int64_t>(chunk.size())) {
            if (::pwrite(fd, chunk.data(), chunk.size(), kHeaderSize + done) != static_cast<ssize_t>(chunk.size())) {
                std::abort();
            }
        }
        ::close(fd);
    }
    std::string name_;
};

std::vector<int32_t> RandomBlocks(int32_t count, int32_t range, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> pick(1, range);
    std::vector<int32_t> blocks(static_cast<std::size_t>(count));
    for (auto& b : blocks) b = pick(random);
    return blocks;
}

// ---- Cached blocks --------------------------------------------------------------------

struct CachedSetup {
    BenchTableManager tableManager;
    BenchCursor cursor;
    BenchFile file{&tableManager, 0, kCachedBlocks * 2};

    CachedSetup() {
        file.SetInMemory(true);
        file.SetFileName("Memory\\bench_cached.dat");
        file.CreateFile();
        std::vector<char> block(kBlockSize, 'b');
        std::vector<char> header(kHeaderSize, 'h');
        file.Write(header.data(), kHeaderSize);
        for (int32_t n = 0; n < kCachedBlocks; ++n) file.Write(block.data(), kBlockSize);
        file.blocks = kCachedBlocks;
        file.InitializeBuffers();
        for (int32_t n = 1; n <= kCachedBlocks; ++n) {
            TVORKELBuffer* buffer = nullptr;
            file.GetBuffer(&cursor, 0, n, false, 0, buffer);
            file.PutBuffer(buffer);
        }
    }
    ~CachedSetup() {
        file.CloseFile();
        GetEngineManager().FileRegistry().DeleteFile("Memory\\bench_cached.dat", true);
    }
};

void BM_CachedBlockRead_Cache(benchmark::State& state) {
    CachedSetup setup;
    const auto order = RandomBlocks(1 << 16, kCachedBlocks, 1);
    std::size_t i = 0;
    uint64_t sum = 0;
    vorkel_bench::TRatioClock clock;
    clock.Start();
    for (auto _ : state) {
        TVORKELBuffer* buffer = nullptr;
        setup.file.GetBuffer(&setup.cursor, 0, order[i++ & 0xFFFF], false, 0, buffer);
        sum += buffer->Buffer()[100];
        setup.file.PutBuffer(buffer);
    }
    clock.Stop();
    vorkel_bench::ReportRatio(state, "cached-read", clock.NanosecondsPer(state.iterations()));
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

// The blocks kept as a hand-written cache would keep them: found by number
// in a std::unordered_map.
struct MapSetup {
    std::vector<std::vector<uint8_t>> storage;
    std::unordered_map<int32_t, uint8_t*> blocks;
    MapSetup() : storage(kCachedBlocks, std::vector<uint8_t>(kBlockSize, 'b')) {
        for (int32_t n = 1; n <= kCachedBlocks; ++n) blocks[n] = storage[static_cast<std::size_t>(n - 1)].data();
    }
};

void BM_CachedBlockRead_UnorderedMapReference(benchmark::State& state) {
    MapSetup setup;
    const auto order = RandomBlocks(1 << 16, kCachedBlocks, 1);
    std::size_t i = 0;
    uint64_t sum = 0;
    vorkel_bench::TRatioClock clock;
    clock.Start();
    for (auto _ : state) {
        auto found = setup.blocks.find(order[i++ & 0xFFFF]);
        sum += found->second[100];
        benchmark::ClobberMemory();
    }
    clock.Stop();
    vorkel_bench::RecordReference(state, "cached-read", clock.NanosecondsPer(state.iterations()));
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_CachedBlockRead_ArrayLimit(benchmark::State& state) {
    std::vector<std::vector<uint8_t>> blocks(kCachedBlocks + 1, std::vector<uint8_t>(kBlockSize, 'b'));
    const auto order = RandomBlocks(1 << 16, kCachedBlocks, 1);
    std::size_t i = 0;
    uint64_t sum = 0;
    for (auto _ : state) {
        sum += blocks[static_cast<std::size_t>(order[i++ & 0xFFFF])][100];
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_CachedBlockWrite_Cache(benchmark::State& state) {
    CachedSetup setup;
    const auto order = RandomBlocks(1 << 16, kCachedBlocks, 2);
    std::vector<uint8_t> record(kBlockSize, 'w');
    std::size_t i = 0;
    vorkel_bench::TRatioClock clock;
    clock.Start();
    for (auto _ : state) {
        TVORKELBuffer* buffer = nullptr;
        setup.file.GetBuffer(&setup.cursor, 0, order[i++ & 0xFFFF], false, 0, buffer);
        buffer->CopyBuffer(record.data());
        setup.file.PutBuffer(buffer);
    }
    clock.Stop();
    vorkel_bench::ReportRatio(state, "cached-write", clock.NanosecondsPer(state.iterations()));
    setup.file.FlushBuffers();  // after the timed loop
    state.SetItemsProcessed(state.iterations());
}

void BM_CachedBlockWrite_UnorderedMapReference(benchmark::State& state) {
    MapSetup setup;
    const auto order = RandomBlocks(1 << 16, kCachedBlocks, 2);
    std::vector<uint8_t> record(kBlockSize, 'w');
    std::size_t i = 0;
    vorkel_bench::TRatioClock clock;
    clock.Start();
    for (auto _ : state) {
        std::memcpy(setup.blocks.find(order[i++ & 0xFFFF])->second, record.data(), kBlockSize);
        benchmark::ClobberMemory();
    }
    clock.Stop();
    vorkel_bench::RecordReference(state, "cached-write", clock.NanosecondsPer(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}

void BM_CachedBlockWrite_ArrayLimit(benchmark::State& state) {
    std::vector<std::vector<uint8_t>> blocks(kCachedBlocks + 1, std::vector<uint8_t>(kBlockSize, 'b'));
    const auto order = RandomBlocks(1 << 16, kCachedBlocks, 2);
    std::vector<uint8_t> record(kBlockSize, 'w');
    std::size_t i = 0;
    for (auto _ : state) {
        std::memcpy(blocks[static_cast<std::size_t>(order[i++ & 0xFFFF])].data(), record.data(), kBlockSize);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- Cold reads of the 256 MiB file --------------------------------------------------

// Reads the blocks of `order` through an empty cache; `readAhead` reads forward runs.
void ReadThroughCache(benchmark::State& state, const std::vector<int32_t>& order, bool readAhead) {
    BenchTableManager tableManager;
    BenchCursor cursor;
    BenchFile file(&tableManager, kFileBlocks, kColdCacheBuffers);
    file.SetFileName(BigFile::Get().Name());
    file.SetReadOnly(true);
    file.OpenFile();
    uint64_t sum = 0;
    auto pass = [&] {
        for (int32_t number : order) {
            TVORKELBuffer* buffer = nullptr;
            file.GetBuffer(&cursor, 0, number, readAhead, readAhead ? 1 : 0, buffer);
            sum += buffer->Buffer()[7];
            file.PutBuffer(buffer);
        }
    };
    // One untimed pass fills the cache, so that the timed passes find it
    // full of other blocks, as a table scan does after its first thousands
    // of records: they measure finding, recycling and filling buffers, not
    // the first allocation of the cache's memory. The file is eight times
    // the cache, so a sequential pass misses on every run.
    file.InitializeBuffers();
    pass();
    vorkel_bench::TRatioClock clock;
    for (auto _ : state) {
        clock.Start();
        pass();
        clock.Stop();
    }
    vorkel_bench::ReportRatio(state, readAhead ? "cold-sequential" : "cold-random",
                              clock.NanosecondsPer(state.iterations() * static_cast<int64_t>(order.size())));
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(order.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(order.size()) * kBlockSize);
    file.CloseFile();
}

void ReadWithPread(benchmark::State& state, const std::vector<int32_t>& order, const char* key) {
    int fd = ::open(BigFile::Get().Name().c_str(), O_RDONLY);
    std::vector<uint8_t> block(kBlockSize);
    uint64_t sum = 0;
    vorkel_bench::TRatioClock clock;
    clock.Start();
    for (auto _ : state) {
        for (int32_t number : order) {
            if (::pread(fd, block.data(), kBlockSize, kHeaderSize + int64_t{number - 1} * kBlockSize) != kBlockSize) {
                state.SkipWithError("short pread");
                break;
            }
            sum += block[7];
        }
    }
    clock.Stop();
    vorkel_bench::RecordReference(state, key,
                                  clock.NanosecondsPer(state.iterations() * static_cast<int64_t>(order.size())));
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(order.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(order.size()) * kBlockSize);
    ::close(fd);
}

// pread of the same blocks into as many 4 KiB buffers as the cache holds,
// taken in turn: the memory a cache must fill, without any cache work. Shows
// how much of the gap to plain pread is the cost of writing 32 MiB of
// buffers that no longer sit in the processor's caches.
void ReadWithPreadIntoCacheSizedMemory(benchmark::State& state, const std::vector<int32_t>& order) {
    int fd = ::open(BigFile::Get().Name().c_str(), O_RDONLY);
    std::vector<uint8_t> memory(static_cast<std::size_t>(kColdCacheBuffers) * kBlockSize);
    uint64_t sum = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        for (int32_t number : order) {
            uint8_t* block = memory.data() + (next++ % kColdCacheBuffers) * kBlockSize;
            if (::pread(fd, block, kBlockSize, kHeaderSize + int64_t{number - 1} * kBlockSize) != kBlockSize) {
                state.SkipWithError("short pread");
                break;
            }
            sum += block[7];
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(order.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(order.size()) * kBlockSize);
    ::close(fd);
}

const std::vector<int32_t>& SequentialOrder() {
    static const std::vector<int32_t> order = [] {
        std::vector<int32_t> o(kFileBlocks);
        for (int32_t n = 0; n < kFileBlocks; ++n) o[static_cast<std::size_t>(n)] = n + 1;
        return o;
    }();
    return order;
}

const std::vector<int32_t>& RandomOrder() {
    static const std::vector<int32_t> order = RandomBlocks(kFileBlocks, kFileBlocks, 3);
    return order;
}

void BM_ColdSequentialRead_Cache(benchmark::State& state) { ReadThroughCache(state, SequentialOrder(), true); }
void BM_ColdSequentialRead_PreadReference(benchmark::State& state) {
    ReadWithPread(state, SequentialOrder(), "cold-sequential");
}
void BM_ColdSequentialRead_PreadCacheSizedMemory(benchmark::State& state) {
    ReadWithPreadIntoCacheSizedMemory(state, SequentialOrder());
}
void BM_ColdRandomRead_Cache(benchmark::State& state) { ReadThroughCache(state, RandomOrder(), false); }
void BM_ColdRandomRead_PreadCacheSizedMemory(benchmark::State& state) {
    ReadWithPreadIntoCacheSizedMemory(state, RandomOrder());
}
void BM_ColdRandomRead_PreadReference(benchmark::State& state) { ReadWithPread(state, RandomOrder(), "cold-random"); }

// Each reference runs first, so that ours prints its ratio to it.
BENCHMARK(BM_CachedBlockRead_UnorderedMapReference);
BENCHMARK(BM_CachedBlockRead_Cache);
BENCHMARK(BM_CachedBlockRead_ArrayLimit);
BENCHMARK(BM_CachedBlockWrite_UnorderedMapReference);
BENCHMARK(BM_CachedBlockWrite_Cache);
BENCHMARK(BM_CachedBlockWrite_ArrayLimit);
BENCHMARK(BM_ColdSequentialRead_PreadReference)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ColdSequentialRead_Cache)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ColdSequentialRead_PreadCacheSizedMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ColdRandomRead_PreadReference)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ColdRandomRead_Cache)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ColdRandomRead_PreadCacheSizedMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
