// The cursor's record buffers and its open, each beside the limit of the same
// work, on a table of 20 fields (INTEGER, VARCHAR(20), FLOAT, DATE, BOOLEAN
// four times each), ten of them with defaults:
//
// - GetField and PutField of every field of a record, beside a plain memcpy
//   of the same bytes into and out of the record.
// - InitRecord with the defaults, beside zero-filling the record.
// - CalcRecordHash, beside a plain MD5 of the same bytes.
// - OpenCursor plus CloseCursor, beside the table manager's own open and
//   close through the database manager; and the same on a shared table of
//   the same 20 fields plus a memo, with three secondary indexes and 1,000
//   records (so the BLOB file is opened too).
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_tables.h"
#include "engine/cursor/core/cursor.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/tables/index_file.h"

namespace {

using namespace vorkelen;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;

std::string ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vorkel_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return "/tmp";
    return pattern;
}

class BenchTable {
public:
    // Indexed: the table INDEXED, with a memo field F21, secondary indexes on
    // F1, F2 and F4 and 1,000 records; otherwise WIDE, empty, no index.
    explicit BenchTable(bool Indexed = false) : FFolder(ScratchFolder()), FName(Indexed ? "INDEXED" : "WIDE") {
        if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
        FSession = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
        FDatabase = FSession->OpenDatabase("", FFolder, false, false, false);
        const uint8_t types[] = {vorkelcn::dtInteger, vorkelcn::dtString, vorkelcn::dtFloat, vorkelcn::dtDate,
                                 vorkelcn::dtBoolean};
        const char* defaults[] = {"7", "text", "1.5", "CURRENT_DATE", "TRUE"};
        std::vector<TVORKELFieldDefinition> fields;
        uint16_t offset = vorkelcn::RecordPrefixSize;
        for (uint16_t i = 0; i < 20; ++i) {
            TVORKELFieldDefinition field;
            field.FieldNum = static_cast<uint16_t>(i + 1);
            field.FieldName = std::to_string(i + 1);
            field.FieldName.insert(field.FieldName.begin(), 'F');
            field.DataType = types[i % 5];
            field.Length = field.DataType == vorkelcn::dtString ? 20 : 0;
            if (i < 10) field.Default = defaults[i % 5];
            SetFieldDataSize(field);
            field.Offset = offset;
            offset = static_cast<uint16_t>(offset + field.DataSize + 1);
            fields.push_back(field);
        }
        if (Indexed) {
            TVORKELFieldDefinition memo;
            memo.FieldNum = 21;
            memo.FieldName = "F21";
            memo.DataType = vorkelcn::dtBlob;
            memo.SubType = vorkelcn::stMemo;
            SetFieldDataSize(memo);
            memo.Offset = offset;
            fields.push_back(memo);

            // Through the cursor, which settles the key sizes.
            std::array<TVORKELIndexDefinition, 32> indexes{};
            const int16_t keyFields[] = {1, 2, 4};
            const char* const names[] = {"I1", "I2", "I3"};
            for (uint8_t i = 1; i <= 3; ++i) {
                indexes[i].IndexName = names[i - 1];
                indexes[i].KeyFields[0] = keyFields[i - 1];
            }
            std::vector<vorkelcn::pVORKELFieldDefinition> fieldPointers;
            for (auto& field : fields) fieldPointers.push_back(&field);
            std::array<vorkelcn::pVORKELIndexDefinition, 32> indexPointers{};
            for (std::size_t i = 0; i < indexes.size(); ++i) indexPointers[i] = &indexes[i];
            TVORKELCursor cursor(FDatabase, false);
            cursor.SetTableName(FName);
            cursor.SetExclusive(true);
            cursor.CreateTable(0, 1, 0, false, {}, {}, 4096, 512, -1, nullptr, {}, {}, false,
                               static_cast<uint16_t>(fields.size()), fieldPointers.data(), 3, indexPointers.data(),
                               false);
        } else {
            vorkel_bench::CreateBenchTable(*FDatabase, FName, fields);
        }
        if (Indexed) {
            TVORKELCursor& cursor = OpenCursor();
            std::vector<uint8_t> record(cursor.GetRecordSize());
            for (int32_t i = 0; i < 1000; ++i) {
                cursor.InitRecord(record.data());
                const int32_t number = i * 7919 % 1000;
                cursor.PutField(1, record.data(), &number, false, false);
                cursor.AppendRecord(record.data(), false, true, false, false, false);
            }
            cursor.CloseCursor(false);
        }
    }
    ~BenchTable() {
        FSession.reset();
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }
    TVORKELDatabaseManager& Database() { return *FDatabase; }
    // A cursor open on the table; the database frees it.
    const std::string& Name() const { return FName; }
    TVORKELCursor& OpenCursor() {
        auto* cursor = new TVORKELCursor(FDatabase, false);
        cursor->SetTableName(FName);
        cursor->OpenCursor(false, false);
        return *cursor;
    }

private:
    std::string FFolder;
    std::string FName;
    std::unique_ptr<TVORKELSessionManager> FSession;
    TVORKELDatabaseManager* FDatabase = nullptr;
};

void BM_GetPutFields_Cursor(benchmark::State& state) {
    BenchTable table;
    TVORKELCursor& cursor = table.OpenCursor();
    std::vector<uint8_t> record(cursor.GetRecordSize());
    cursor.InitRecord(record.data());
    uint8_t value[64] = {};
    bool blank = false;
    for (auto _ : state) {
        for (uint16_t field = 1; field <= 20; ++field) {
            cursor.GetField(field, record.data(), value, blank);
            cursor.PutField(field, record.data(), value, false, false);
        }
        benchmark::DoNotOptimize(record.data());
    }
}

void BM_GetPutFields_Memcpy(benchmark::State& state) {
    BenchTable table;
    TVORKELCursor& cursor = table.OpenCursor();
    std::vector<uint8_t> record(cursor.GetRecordSize());
    uint8_t value[64] = {};
    for (auto _ : state) {
        for (uint16_t field = 1; field <= 20; ++field) {
            const auto* definition = cursor.GetFieldDefinitionByPos(field);
            std::memcpy(value, record.data() + definition->Offset + 1, definition->DataSize);
            std::memcpy(record.data() + definition->Offset + 1, value, definition->DataSize);
        }
        benchmark::DoNotOptimize(record.data());
    }
}

void BM_InitRecord_Cursor(benchmark::State& state) {
    BenchTable table;
    TVORKELCursor& cursor = table.OpenCursor();
    std::vector<uint8_t> record(cursor.GetRecordSize());
    for (auto _ : state) {
        cursor.InitRecord(record.data());
        benchmark::DoNotOptimize(record.data());
    }
}

void BM_InitRecord_Memset(benchmark::State& state) {
    BenchTable table;
    TVORKELCursor& cursor = table.OpenCursor();
    std::vector<uint8_t> record(cursor.GetRecordSize());
    for (auto _ : state) {
        std::memset(record.data(), 0, record.size());
        benchmark::DoNotOptimize(record.data());
    }
}

void BM_RecordHash_Cursor(benchmark::State& state) {
    BenchTable table;
    TVORKELCursor& cursor = table.OpenCursor();
    std::vector<uint8_t> record(cursor.GetRecordSize());
    cursor.InitRecord(record.data());
    for (auto _ : state) benchmark::DoNotOptimize(cursor.CalcRecordHash(record.data()));
}

void BM_RecordHash_PlainMD5(benchmark::State& state) {
    BenchTable table;
    TVORKELCursor& cursor = table.OpenCursor();
    std::vector<uint8_t> record(cursor.GetRecordSize());
    const std::size_t size = cursor.GetPhysicalRecordSize() - vorkelcn::RecordPrefixSize;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vorkellb::MD5DigestOfBuffer(record.data() + vorkelcn::RecordPrefixSize, size));
    }
}

void BM_OpenClose_Cursor(benchmark::State& state) {
    BenchTable table(state.range(0) != 0);
    auto* cursor = new TVORKELCursor(&table.Database(), false);
    cursor->SetTableName(table.Name());
    for (auto _ : state) {
        cursor->OpenCursor(false, false);
        cursor->CloseCursor(false);
    }
}

void BM_OpenClose_TableManager(benchmark::State& state) {
    BenchTable table(state.range(0) != 0);
    TVORKELDatabaseManager& database = table.Database();
    for (auto _ : state) {
        database.CloseTable(database.OpenTable(table.Name(), "", false, false, false, false, false, true), false, false,
                            false, false);
    }
}

BENCHMARK(BM_GetPutFields_Cursor);
BENCHMARK(BM_GetPutFields_Memcpy);
BENCHMARK(BM_InitRecord_Cursor);
BENCHMARK(BM_InitRecord_Memset);
BENCHMARK(BM_RecordHash_Cursor);
BENCHMARK(BM_RecordHash_PlainMD5);
// Argument 1: the indexed table with its memo.
BENCHMARK(BM_OpenClose_Cursor)->Arg(0)->Arg(1);
BENCHMARK(BM_OpenClose_TableManager)->Arg(0)->Arg(1);

// For counting system calls and instructions: Times opens and closes of a
// cursor (with a read of its first record, as a user's first read is) in one
// iteration, registered only when VORKEL_COUNT_CALLS is set. The difference
// of the runs of 0 and 100 is the cost of 100 opens and closes.
void OpenCloseTimes_Cursor(benchmark::State& state) {
    BenchTable table(state.range(1) != 0);
    auto* cursor = new TVORKELCursor(&table.Database(), false);
    cursor->SetTableName(table.Name());
    std::vector<uint8_t> record;
    for (auto _ : state) {
        for (int64_t i = 0; i < state.range(0); ++i) {
            cursor->OpenCursor(false, false);
            record.resize(cursor->GetRecordSize());
            benchmark::DoNotOptimize(cursor->GetFirstRecord(record.data()));
            cursor->CloseCursor(false);
        }
    }
}

const bool kCountCallsRegistered = [] {
    if (std::getenv("VORKEL_COUNT_CALLS") == nullptr) return false;
    for (int64_t times : {0, 100}) {
        benchmark::RegisterBenchmark("CountCalls_OpenClose_Cursor", OpenCloseTimes_Cursor)
            ->Args({times, 0})
            ->Iterations(1);
        benchmark::RegisterBenchmark("CountCalls_OpenClose_IndexedCursor", OpenCloseTimes_Cursor)
            ->Args({times, 1})
            ->Iterations(1);
    }
    return true;
}();

}  // namespace
