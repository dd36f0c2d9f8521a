// Hanakiro's two whole-table passes, each beside its references:
// - the balance recalculation over a cash book of VORKEL_BENCH_LINES lines
//   (default 20,000) through the table component, once with every balance
//   changed and once with none, beside SQLite through its C API doing the
//   same row-by-row update of a running balance, and beside a plain C++
//   loop over the amounts (the limit); each side checks the last balance;
// - the cash list's grid loading a book of 50,000 lines;
// - the diary's text search over VORKEL_BENCH_DAYS days (default 3,650) for
//   a text only the last day holds, beside std::u16string::find over the
//   same texts in memory.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractItemModel>
#include <QApplication>
#include <QTableView>

#include <benchmark/benchmark.h>

#include "app/data/cash_book.h"
#include "app/data/dtm_hanakiro.h"
#include "bench/bench_support.h"
#include "engine/dataset/database/database.h"
#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/query/vorkel_query.h"
#include "engine/dataset/table/vorkel_table.h"
#include "platform/db/fields/field.h"
#include "platform/db/links/data_link.h"
#include "platform/db/values/date_time.h"
#include "platform/ui/data/db_grid.h"

#ifdef VORKEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace platform;
using vorkeltb::TVORKELTable;

int32_t Lines() { return vorkel_bench::EnvCount("VORKEL_BENCH_LINES", 20000); }
int32_t Days() { return vorkel_bench::EnvCount("VORKEL_BENCH_DAYS", 3650); }

double Income(int32_t I) { return I % 7 == 0 ? 1000.0 + I % 13 : 0.0; }
double Expense(int32_t I) { return I % 7 == 0 ? 0.0 : 100.0 + I % 29; }

UnicodeString DiaryText(int32_t Day) {
    return u"今日は" + Utf8ToUtf16(std::to_string(Day)) + u"日目。\r\n散歩に出かけて、公園で本を読んだ。夕方は雨。";
}

// The diary and cash book made once with the program's scripts.
class HanakiroData {
public:
    static HanakiroData& Get() {
        static HanakiroData data;
        return data;
    }
    ~HanakiroData() {
        FOwner.reset();
        vorkeltb::ShutDownDatasetComponents();
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }
    TVORKELTable& CashBook() { return *FCashBook; }
    TVORKELTable& Diary() { return *FDiary; }
    const std::string& Folder() const { return FFolder; }

private:
    HanakiroData() : FFolder(vorkel_bench::ScratchFolder()) {
        vorkeltb::StartDatasetComponents();
        FOwner = std::make_unique<TComponent>(nullptr);
        auto* database = new vorkeltb::TVORKELDatabase(FOwner.get());
        database->SetDatabaseName(u"BenchHanakiro");
        database->SetDirectory(Utf8ToUtf16(FFolder));
        auto* query = new vorkeltb::TVORKELQuery(FOwner.get());
        query->SetDatabaseName(u"BenchHanakiro");
        for (const char16_t* script : {hanakiro::kJPDiaryScript, hanakiro::kKinsenScript}) {
            query->Close();
            query->SQL().SetText(script);
            query->ExecSQL();
        }
        FCashBook = Open(u"KINSEN");
        const TDateTime first = EncodeDate(2000, 1, 1);
        for (int32_t i = 0; i < Lines(); ++i) {
            FCashBook->Append();
            FCashBook->FieldByName(u"年月日")->SetAsDateTime(first + i / 5);
            FCashBook->FieldByName(u"コード")->SetAsString(u"200");
            if (Income(i) != 0) FCashBook->FieldByName(u"入金")->SetAsFloat(Income(i));
            if (Expense(i) != 0) FCashBook->FieldByName(u"出金")->SetAsFloat(Expense(i));
            FCashBook->Post();
        }
        FDiary = Open(u"JPDiary");
        FDiary->SetIndexFieldNames(u"Date");
        for (int32_t day = 0; day < Days(); ++day) {
            FDiary->Append();
            FDiary->FieldByName(u"Date")->SetAsDateTime(first + day);
            FDiary->FieldByName(u"Weather")->SetAsString(u"晴れ");
            FDiary->FieldByName(u"Diary")->SetAsString(DiaryText(day));
            if (day == Days() - 1) FDiary->FieldByName(u"Sent")->SetAsString(u"年賀状の返事");
            FDiary->Post();
        }
    }
    TVORKELTable* Open(const char16_t* Name) {
        auto* table = new TVORKELTable(FOwner.get());
        table->SetDatabaseName(u"BenchHanakiro");
        table->SetTableName(Name);
        table->Open();
        return table;
    }

    std::string FFolder;
    std::unique_ptr<TComponent> FOwner;
    TVORKELTable* FCashBook = nullptr;
    TVORKELTable* FDiary = nullptr;
};

// The first line's income of a run: it alternates between two values, so
// that every balance of the book changes from one run to the next.
double FirstIncome(int64_t Run) { return Income(0) + static_cast<double>(Run % 2); }

// The book's last balance after a run, as the program computes it.
double LastBalance(int64_t Run) {
    long double sum = 0;
    for (int32_t i = 0; i < Lines(); ++i) sum = sum + (i == 0 ? FirstIncome(Run) : Income(i)) - Expense(i);
    return static_cast<double>(sum);
}

// Changed: before each run (untimed) the first line's income changes, so the
// run writes every line; Unchanged: the book holds its balances already, so
// the run reads every line and writes none.
void BalanceEngine(benchmark::State& State, bool Changed) {
    TVORKELTable& cash = HanakiroData::Get().CashBook();
    hanakiro::RecalculateBalances(cash);  // every balance right for run 0
    int64_t run = 0;
    for (auto _ : State) {
        if (Changed) {
            State.PauseTiming();
            ++run;
            cash.First();
            cash.Edit();
            cash.FieldByName(u"入金")->SetAsFloat(FirstIncome(run));
            cash.Post();
            State.ResumeTiming();
        }
        hanakiro::RecalculateBalances(cash);
    }
    cash.Last();
    if (cash.FieldByName(u"残高")->AsFloat() != LastBalance(run)) State.SkipWithError("wrong last balance");
    if (run % 2 != 0) {  // the book as it was for the next benchmark
        cash.First();
        cash.Edit();
        cash.FieldByName(u"入金")->SetAsFloat(FirstIncome(0));
        cash.Post();
        hanakiro::RecalculateBalances(cash);
    }
    State.SetItemsProcessed(State.iterations() * Lines());
}

void BM_Balance_EngineChanged(benchmark::State& State) { BalanceEngine(State, true); }
BENCHMARK(BM_Balance_EngineChanged)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef VORKEL_HAVE_SQLITE
// SQLite's loop doing the same: each line's stored balance compared and a
// changed one written by a prepared UPDATE, as the program does, with
// synchronous off (the engine's posts reach the operating system but are not
// forced to disk either). Two ways to commit:
// - one transaction per run: all lines become visible, or none, at once;
// - each changed line its own transaction (autocommit), as the program
//   posts each line: every line reaches the files before the next is
//   read, and a stop half-way leaves the lines before it written. This is
//   the engine's durability; the first is the cost of the work alone.
void BalanceSqlite(benchmark::State& State, bool Changed, bool OneTransaction = true) {
    const std::string path = HanakiroData::Get().Folder() + "/kinsen.sqlite";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    vorkel_bench::Exec(db, "PRAGMA synchronous=OFF");
    vorkel_bench::Exec(db, "DROP TABLE IF EXISTS kinsen");
    vorkel_bench::Exec(db, "CREATE TABLE kinsen(day INTEGER, line INTEGER PRIMARY KEY, income REAL, expense REAL, "
                           "balance REAL)");
    vorkel_bench::Exec(db, "CREATE INDEX kinsen_order ON kinsen(day, line)");
    vorkel_bench::Exec(db, "BEGIN");
    vorkel_bench::InsertRows(db, "INSERT INTO kinsen VALUES(?,?,?,?,NULL)", 0, Lines(), [](sqlite3_stmt* S, int32_t I) {
        sqlite3_bind_int(S, 1, I / 5);
        sqlite3_bind_int(S, 2, I + 1);
        if (Income(I) != 0) sqlite3_bind_double(S, 3, Income(I));
        else sqlite3_bind_null(S, 3);
        if (Expense(I) != 0) sqlite3_bind_double(S, 4, Expense(I));
        else sqlite3_bind_null(S, 4);
    });
    vorkel_bench::Exec(db, "COMMIT");
    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* update = nullptr;
    sqlite3_stmt* first = nullptr;
    sqlite3_prepare_v2(db, "SELECT line, income, expense, balance FROM kinsen ORDER BY day, line", -1, &select,
                       nullptr);
    sqlite3_prepare_v2(db, "UPDATE kinsen SET balance=? WHERE line=?", -1, &update, nullptr);
    sqlite3_prepare_v2(db, "UPDATE kinsen SET income=? WHERE line=1", -1, &first, nullptr);
    auto recalculate = [&] {
        auto write = [&](int32_t Line, double Value) {
            sqlite3_bind_double(update, 1, Value);
            sqlite3_bind_int(update, 2, Line);
            sqlite3_step(update);
            sqlite3_reset(update);
        };
        // An UPDATE made while the SELECT is still stepping would not commit
        // before the SELECT ends: committed line by line, the changed lines
        // are gathered by the one pass and written after it.
        std::vector<std::pair<int32_t, double>> changed;
        if (OneTransaction) vorkel_bench::Exec(db, "BEGIN");
        long double sum = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            sum = sum + sqlite3_column_double(select, 1) - sqlite3_column_double(select, 2);
            const double value = static_cast<double>(sum);
            if (sqlite3_column_type(select, 3) == SQLITE_NULL || sqlite3_column_double(select, 3) != value) {
                if (OneTransaction) write(sqlite3_column_int(select, 0), value);
                else changed.emplace_back(sqlite3_column_int(select, 0), value);
            }
        }
        sqlite3_reset(select);
        if (OneTransaction) vorkel_bench::Exec(db, "COMMIT");
        for (const auto& [line, value] : changed) write(line, value);
    };
    recalculate();
    int64_t run = 0;
    for (auto _ : State) {
        if (Changed) {
            State.PauseTiming();
            ++run;
            sqlite3_bind_double(first, 1, FirstIncome(run));
            sqlite3_step(first);
            sqlite3_reset(first);
            State.ResumeTiming();
        }
        recalculate();
    }
    sqlite3_stmt* last = nullptr;
    sqlite3_prepare_v2(db, "SELECT balance FROM kinsen ORDER BY day DESC, line DESC LIMIT 1", -1, &last, nullptr);
    if (sqlite3_step(last) != SQLITE_ROW || sqlite3_column_double(last, 0) != LastBalance(run)) {
        State.SkipWithError("wrong last balance");
    }
    sqlite3_finalize(last);
    sqlite3_finalize(first);
    sqlite3_finalize(select);
    sqlite3_finalize(update);
    sqlite3_close(db);
    State.SetItemsProcessed(State.iterations() * Lines());
}

void BM_Balance_SqliteChanged(benchmark::State& State) { BalanceSqlite(State, true); }
BENCHMARK(BM_Balance_SqliteChanged)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_Balance_SqliteChangedEachLineCommitted(benchmark::State& State) { BalanceSqlite(State, true, false); }
BENCHMARK(BM_Balance_SqliteChangedEachLineCommitted)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

void BM_Balance_EngineUnchanged(benchmark::State& State) { BalanceEngine(State, false); }
BENCHMARK(BM_Balance_EngineUnchanged)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef VORKEL_HAVE_SQLITE
void BM_Balance_SqliteUnchanged(benchmark::State& State) { BalanceSqlite(State, false); }
BENCHMARK(BM_Balance_SqliteUnchanged)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

void BM_Balance_PlainLoop(benchmark::State& State) {
    std::vector<double> income(static_cast<std::size_t>(Lines())), expense(income.size()), balance(income.size());
    for (int32_t i = 0; i < Lines(); ++i) {
        income[static_cast<std::size_t>(i)] = Income(i);
        expense[static_cast<std::size_t>(i)] = Expense(i);
    }
    for (auto _ : State) {
        long double sum = 0;
        for (std::size_t i = 0; i < income.size(); ++i) {
            sum = sum + income[i] - expense[i];
            balance[i] = static_cast<double>(sum);
        }
        benchmark::DoNotOptimize(balance.data());
    }
    State.SetItemsProcessed(State.iterations() * Lines());
}
BENCHMARK(BM_Balance_PlainLoop);

// The cash list's grid over a cash book of VORKEL_BENCH_GRID_LINES lines
// (default 50,000) in its own folder: the grid loads every line with the
// table standing on its last one, as the cash list is opened, and every
// cell's text is formatted; beside the same lines read through the table
// alone.
int32_t GridLines() { return vorkel_bench::EnvCount("VORKEL_BENCH_GRID_LINES", 50000); }

QApplication& App() {
    static int argc = 1;
    static char name[] = "hanakiro_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

class GridBook {
public:
    static GridBook& Get() {
        static GridBook book;
        return book;
    }
    ~GridBook() {
        FSource.reset();
        FOwner.reset();
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }
    TVORKELTable& Table() { return *FTable; }
    TDataSource& Source() { return *FSource; }

private:
    GridBook() : FFolder(vorkel_bench::ScratchFolder()) {
        HanakiroData::Get();  // the dataset components started
        FOwner = std::make_unique<TComponent>(nullptr);
        auto* database = new vorkeltb::TVORKELDatabase(FOwner.get());
        database->SetDatabaseName(u"BenchGridBook");
        database->SetDirectory(Utf8ToUtf16(FFolder));
        auto* query = new vorkeltb::TVORKELQuery(FOwner.get());
        query->SetDatabaseName(u"BenchGridBook");
        query->SQL().SetText(hanakiro::kKinsenScript);
        query->ExecSQL();
        FTable = new TVORKELTable(FOwner.get());
        FTable->SetDatabaseName(u"BenchGridBook");
        FTable->SetTableName(u"KINSEN");
        FTable->Open();
        const TDateTime first = EncodeDate(2000, 1, 1);
        long double sum = 0;
        for (int32_t i = 0; i < GridLines(); ++i) {
            FTable->Append();
            FTable->FieldByName(u"年月日")->SetAsDateTime(first + i / 5);
            FTable->FieldByName(u"コード")->SetAsString(u"200");
            FTable->FieldByName(u"摘要")->SetAsString(u"昼食");
            if (Income(i) != 0) FTable->FieldByName(u"入金")->SetAsFloat(Income(i));
            if (Expense(i) != 0) FTable->FieldByName(u"出金")->SetAsFloat(Expense(i));
            sum = sum + Income(i) - Expense(i);
            FTable->FieldByName(u"残高")->SetAsFloat(static_cast<double>(sum));
            FTable->Post();
        }
        FSource = std::make_unique<TDataSource>(nullptr);
        FSource->SetDataSet(FTable);
    }

    std::string FFolder;
    std::unique_ptr<TComponent> FOwner;
    std::unique_ptr<TDataSource> FSource;
    TVORKELTable* FTable = nullptr;
};

std::vector<TGridColumn> CashListColumns() {
    std::vector<TGridColumn> columns{{u"年月日", u"年月日", 95}, {u"コード", u"コード", 42}, {u"摘要", u"摘要", 193},
                                     {u"入金", u"入金", 67},     {u"出金", u"出金", 66},     {u"残高", u"残高", 66}};
    for (std::size_t c = 3; c < columns.size(); ++c) columns[c].DisplayFormat = u"#,###";
    for (std::size_t c = 3; c < 5; ++c) {
        columns[c].FooterSum = true;
        columns[c].FooterFormat = u"#,###";
    }
    return columns;
}

void BM_CashGrid_FullLoad(benchmark::State& State) {
    App();
    GridBook& book = GridBook::Get();
    for (auto _ : State) {
        State.PauseTiming();
        book.Table().Last();
        State.ResumeTiming();
        TDBGrid grid;
        grid.SetColumns(CashListColumns());
        grid.SetDataSource(&book.Source());
        QAbstractItemModel* model = grid.View()->model();
        const int rows = model->rowCount();
        if (rows != GridLines()) State.SkipWithError("not every line loaded");
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < model->columnCount(); ++c) benchmark::DoNotOptimize(model->index(r, c).data());
        }
        grid.SetDataSource(nullptr);
    }
    State.SetItemsProcessed(State.iterations() * GridLines());
}
BENCHMARK(BM_CashGrid_FullLoad)->Unit(benchmark::kMillisecond);

void BM_CashGrid_TableAlone(benchmark::State& State) {
    GridBook& book = GridBook::Get();
    TField* balance = book.Table().FieldByName(u"残高");
    for (auto _ : State) {
        double sum = 0;
        for (book.Table().First(); !book.Table().Eof(); book.Table().Next()) sum += balance->AsFloat();
        benchmark::DoNotOptimize(sum);
    }
    State.SetItemsProcessed(State.iterations() * GridLines());
}
BENCHMARK(BM_CashGrid_TableAlone)->Unit(benchmark::kMillisecond);

void BM_Search_Engine(benchmark::State& State) {
    TVORKELTable& diary = HanakiroData::Get().Diary();
    for (auto _ : State) {
        diary.First();
        if (hanakiro::SearchDiary(diary, u"年賀状", true) != hanakiro::TDiaryHit::Other) {
            State.SkipWithError("not found");
        }
    }
    State.SetItemsProcessed(State.iterations() * Days());
}
BENCHMARK(BM_Search_Engine)->Unit(benchmark::kMillisecond);

void BM_Search_U16Find(benchmark::State& State) {
    std::vector<UnicodeString> diary, received, sent;
    for (int32_t day = 0; day < Days(); ++day) {
        diary.push_back(DiaryText(day));
        received.emplace_back();
        sent.push_back(day == Days() - 1 ? u"年賀状の返事" : u"");
    }
    const UnicodeString text = u"年賀状";
    for (auto _ : State) {
        std::size_t day = 1;
        while (day < diary.size() && diary[day].find(text) == UnicodeString::npos &&
               received[day].find(text) == UnicodeString::npos && sent[day].find(text) == UnicodeString::npos) {
            ++day;
        }
        benchmark::DoNotOptimize(day);
    }
    State.SetItemsProcessed(State.iterations() * Days());
}
BENCHMARK(BM_Search_U16Find)->Unit(benchmark::kMillisecond);

}  // namespace
