// The data grid's model over a 50,000-record table: loading every record
// (full load, with the dataset on its first or on its last record) and
// formatting every cell of the amount column, scrolling through it with a 365-record buffer (grid mode),
// and recomputing a footer sum; beside the limit, the same records read
// through the dataset alone.
#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>

#include "platform/db/links/data_link.h"
#include "platform/ui/data/db_grid.h"
#include "tests/platform/db/memory_dataset.h"

namespace {

using namespace platform;
using platform::testing::Column;
using platform::testing::TMemoryDataSet;

constexpr int kRecords = 50000;

QApplication& App() {
    static int argc = 1;
    static char name[] = "grid_model_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

struct Table {
    Table() : Data(nullptr, {{u"コード", ftString, 4}, {u"入金", ftFloat}}), Source(nullptr) {
        Data.LogReads = false;
        Data.Quiet = true;
        for (int i = 0; i < kRecords; ++i) Data.AddRow({u"100", double(i % 1000)});
        Source.SetDataSet(&Data);
        Data.Open();
    }
    ~Table() { Data.Close(); }
    TMemoryDataSet Data;
    TDataSource Source;
};

Table& Shared() {
    static Table* table = new Table;
    return *table;
}

std::vector<TGridColumn> Columns() {
    TGridColumn code(u"コード", u"コード", 42);
    TGridColumn income(u"入金", u"入金", 67);
    income.DisplayFormat = u"#,###";
    income.FooterSum = true;
    income.FooterFormat = u"#,###";
    return {code, income};
}

void BM_DatasetAlone(benchmark::State& state) {
    Table& t = Shared();
    for (auto _ : state) {
        double sum = 0;
        t.Data.First();
        TField* field = t.Data.FieldByName(u"入金");
        while (!t.Data.Eof()) {
            sum += field->AsFloat();
            t.Data.Next();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_DatasetAlone)->Unit(benchmark::kMillisecond);

// A full load reads the records from where the dataset stands: forwards from
// the first, or backwards from the last (as a cash list opened at its end).
void GridFullLoad(benchmark::State& state, bool FromLast) {
    App();
    Table& t = Shared();
    for (auto _ : state) {
        state.PauseTiming();
        if (FromLast) t.Data.Last();
        else t.Data.First();
        state.ResumeTiming();
        TDBGrid grid;
        grid.SetColumns(Columns());
        grid.SetDataSource(&t.Source);
        QAbstractItemModel* model = grid.View()->model();
        int rows = model->rowCount();
        for (int r = 0; r < rows; ++r) benchmark::DoNotOptimize(model->index(r, 1).data());
        grid.SetDataSource(nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_GridFullLoad(benchmark::State& state) { GridFullLoad(state, false); }
BENCHMARK(BM_GridFullLoad)->Unit(benchmark::kMillisecond);

void BM_GridFullLoadFromLast(benchmark::State& state) { GridFullLoad(state, true); }
BENCHMARK(BM_GridFullLoadFromLast)->Unit(benchmark::kMillisecond);

void BM_GridModeScroll(benchmark::State& state) {
    App();
    Table& t = Shared();
    TDBGrid grid;
    grid.SetColumns(Columns());
    grid.SetGridMode(true, 365);
    grid.SetDataSource(&t.Source);
    for (auto _ : state) {
        t.Data.First();
        while (!t.Data.Eof()) t.Data.MoveBy(365);
        benchmark::DoNotOptimize(grid.FooterText(1));
    }
    grid.SetDataSource(nullptr);
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_GridModeScroll)->Unit(benchmark::kMillisecond);

void BM_FooterRecompute(benchmark::State& state) {
    App();
    Table& t = Shared();
    TDBGrid grid;
    grid.SetColumns(Columns());
    grid.SetDataSource(&t.Source);
    for (auto _ : state) {
        grid.RecomputeFooter();
        benchmark::DoNotOptimize(grid.FooterText(1));
    }
    grid.SetDataSource(nullptr);
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_FooterRecompute)->Unit(benchmark::kMillisecond);

}  // namespace
