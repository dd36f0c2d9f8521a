// Next through 100,000 records of an in-memory dataset with a window of one
// and of thirty record buffers, beside a plain loop over the same rows (the
// limit: what reading the values costs without the dataset protocol).
#include <benchmark/benchmark.h>

#include "tests/platform/db/memory_dataset.h"

namespace {

using namespace platform;
using namespace platform::testing;

constexpr int kRows = 100000;

std::unique_ptr<TMemoryDataSet> MakeData() {
    auto data = std::make_unique<TMemoryDataSet>(nullptr, std::vector<Column>{{u"ID", ftInteger}, {u"NAME", ftString, 20}});
    for (int i = 0; i < kRows; ++i) data->AddRow({i, u"name"});
    data->LogReads = false;
    data->Quiet = true;
    return data;
}

void BM_DataSetNext(benchmark::State& state) {
    auto data = MakeData();
    TDataSource source(nullptr);
    source.SetDataSet(data.get());
    TDataLink link;
    link.SetBufferCount(static_cast<int>(state.range(0)));
    link.SetDataSource(&source);
    data->Open();
    TField* id = data->FieldByName(u"ID");
    for (auto _ : state) {
        data->First();
        int64_t sum = 0;
        while (!data->Eof()) {
            sum += id->AsInteger();
            data->Next();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    link.SetDataSource(nullptr);
}
BENCHMARK(BM_DataSetNext)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_PlainLoopLimit(benchmark::State& state) {
    auto data = MakeData();
    const int offset = data->ColumnOffset(0) + 1;
    for (auto _ : state) {
        int64_t sum = 0;
        for (int i = 0; i < kRows; ++i) sum += ReadLE<int32_t>(data->RowImage(i).data(), static_cast<std::size_t>(offset));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PlainLoopLimit)->Unit(benchmark::kMillisecond);

}  // namespace
