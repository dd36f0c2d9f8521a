// Reading a 1 MiB BLOB value whole through the dataset's BLOB stream (the
// stream opens the value, reads it and closes it again), beside plain pread
// of the same bytes from a file of their own (the limit: what the stream
// adds is the engine's block chain, its buffers and the handle).
//
// VORKEL_BENCH_BLOB_KIB sets the value's size in KiB (default 1024).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_ratio.h"
#include "bench/bench_support.h"
#include "bench/dataset/dataset_bench_support.h"
#include "engine/cursor/core/cursor.h"
#include "engine/dataset/base/db_dataset.h"
#include "engine/dataset/database/database.h"
#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/session/session.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/tables/index_file.h"
#include "platform/db/fields/field.h"

namespace {

using namespace vorkelen;
using vorkel_bench::ScratchFolder;
using vorkel_bench::TRatioClock;

// The default gives 1024 * 1024 = 1,048,576 bytes. The product is a 32-bit int, as are the lengths
// handed to the stream, so the setting has to stay below 2,097,152 KiB.
int32_t ValueBytes() { return vorkel_bench::EnvCount("VORKEL_BENCH_BLOB_KIB", 1024) * 1024; }

// The table with one record holding the value, and the plain file with the
// same bytes, made once for the whole program.
class BlobData {
public:
    static BlobData& Get() {
        static BlobData data;
        return data;
    }
    // The table is destroyed first, while the dataset components it works through are still up.
    // The folder is removed last, and the error_code form keeps a failed removal from throwing out
    // of the destructor.
    ~BlobData() {
        FTable.reset();
        vorkeltb::ShutDownDatasetComponents();
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }
    vorkel_bench::TBenchTable& Table() { return *FTable; }
    const std::vector<uint8_t>& Bytes() const { return FBytes; }
    std::string PlainPath() const { return FFolder + "/plain.bin"; }

private:
    BlobData() : FFolder(ScratchFolder()), FBytes(static_cast<std::size_t>(ValueBytes())) {
        // The product alone would repeat every 256 bytes; the shifted part changes every 512. Byte
        // 1 is 131, byte 512 is 0 ^ 1 = 1, and the whole pattern repeats after 128 KiB.
        // Neighbouring 4096-byte stretches therefore differ, and swapping them would show in the
        // final comparison.
        for (std::size_t i = 0; i < FBytes.size(); ++i) FBytes[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
        vorkeltb::StartDatasetComponents();
        vorkeltb::TVORKELDatabase* database =
            vorkeltb::GetDefaultSession()->OpenDatabase(platform::AnsiToUnicode(FFolder));
        std::vector<vorkelcn::TVORKELFieldDefinition> fields = {vorkel_bench::Field("K", 1, vorkelcn::dtInteger),
                                                                vorkel_bench::Field("Picture", 2, vorkelcn::dtBlob)};
        vorkel_bench::LayOutFields(fields);
        vorkelcn::TVORKELIndexDefinition primary = MakeAutoPrimaryIndexDefinition();
        vorkelcn::TVORKELIndexDefinition text = MakeTextIndexDefinition();
        TVORKELTableCreateParams params;
        params.IndexPageSize = 4096;
        // At this block size the default value needs at least 256 blocks, so a read follows a long
        // chain.
        params.BlobBlockSize = 4096;
        // The parameters hold plain pointers to the field and index definitions. Those locals must
        // outlive CreateTable, and the vector must not grow after this loop.
        for (auto& field : fields) params.FieldDefinitions.push_back(&field);
        params.IndexDefinitions[vorkelcn::PrimaryIndexPos] = &primary;
        // Stays 0 although two definitions are set, as the primary and text indexes sit at fixed
        // positions of their own.
        params.IndexCount = 0;
        params.IndexDefinitions[vorkelcn::TextIndexPos] = &text;
        TVORKELDatabaseManager* manager = database->Handle();
        // The table that CreateTable returns is closed at once; the dataset below opens it again
        // by name.
        manager->CloseTable(manager->CreateTable("PICS", false, params), false, false, false, false);

        FTable = std::make_unique<vorkel_bench::TBenchTable>("PICS");
        FTable->SetDatabaseName(platform::AnsiToUnicode(FFolder));
        FTable->Open();
        FTable->Append();
        FTable->FieldByName(u"K")->SetAsInteger(1);
        {
            // The inner scope destroys the stream before Post, so writing the value is finished
            // when the record is posted.
            auto stream = FTable->CreateBlobStream(FTable->FieldByName(u"Picture"), platform::bmWrite);
            stream->WriteBuffer(FBytes.data(), static_cast<int32_t>(FBytes.size()));
        }
        FTable->Post();

        const int file = ::open(PlainPath().c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        if (file >= 0) {
            // A short write ends the program, because a smaller plain file would no longer be the
            // same amount of data to compare with.
            if (::write(file, FBytes.data(), FBytes.size()) != static_cast<ssize_t>(FBytes.size())) std::abort();
            ::close(file);
        }
    }

    std::string FFolder;
    std::vector<uint8_t> FBytes;
    std::unique_ptr<vorkel_bench::TBenchTable> FTable;
};

// Registered ahead of the stream benchmark, so in the normal run order its time is recorded under
// the key blob before the other one reports a ratio to it.
void BM_BlobRead_PlainPread(benchmark::State& state) {
    BlobData& data = BlobData::Get();
    const int file = ::open(data.PlainPath().c_str(), O_RDONLY);
    std::vector<uint8_t> buffer(data.Bytes().size());
    int64_t bytes = 0;
    TRatioClock clock;
    for (auto _ : state) {
        clock.Start();
        // Reading at an explicit offset of 0 fetches the same bytes each time without a seek
        // between iterations.
        const ssize_t read = ::pread(file, buffer.data(), buffer.size(), 0);
        clock.Stop();
        benchmark::DoNotOptimize(buffer.data());
        // A failed pread returns -1 and must not lower the total.
        if (read > 0) bytes += read;
    }
    ::close(file);
    state.SetBytesProcessed(bytes);
    // Time is given per byte, so the two benchmarks compare even when they run different numbers
    // of iterations. For example, 100 microseconds for 1 MiB is about 0.095 ns per byte.
    vorkel_bench::RecordReference(state, "blob", clock.NanosecondsPer(bytes));
}
BENCHMARK(BM_BlobRead_PlainPread)->Unit(benchmark::kMicrosecond);

void BM_BlobRead_DataSetBlobStream(benchmark::State& state) {
    BlobData& data = BlobData::Get();
    vorkel_bench::TBenchTable& table = data.Table();
    // Looked up once, outside the loop, so that finding the field by name is not timed.
    platform::TField* picture = table.FieldByName(u"Picture");
    std::vector<uint8_t> buffer(data.Bytes().size());
    int64_t bytes = 0;
    TRatioClock clock;
    for (auto _ : state) {
        clock.Start();
        auto stream = table.CreateBlobStream(picture, platform::bmRead);
        const int32_t read = stream->Read(buffer.data(), static_cast<int32_t>(buffer.size()));
        // Destroying the stream before the clock stops counts the closing of the value as part of
        // the read, and the next iteration has to open it anew.
        stream.reset();
        clock.Stop();
        benchmark::DoNotOptimize(buffer.data());
        bytes += read;
    }
    // Checks what the last iteration left in the buffer, after the loop so that comparing costs no
    // measured time.
    if (buffer != data.Bytes()) state.SkipWithError("the stream read other bytes");
    state.SetBytesProcessed(bytes);
    vorkel_bench::ReportRatio(state, "blob", clock.NanosecondsPer(bytes));
}
BENCHMARK(BM_BlobRead_DataSetBlobStream)->Unit(benchmark::kMicrosecond);

}  // namespace
