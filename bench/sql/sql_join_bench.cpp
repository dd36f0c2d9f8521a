// Joined rows and canned results of the SQL processor beside SQLite.
//
// S holds 100,000 rows (K = i, W = i * 3), T 1,000,000 rows (K = i mod
// 100,000, V = i) with a non-unique index on T.K, in $TMPDIR or /tmp. The
// join reads every joined row of S INNER JOIN T ON S.K = T.K from the driver
// S (1,000,000 rows, each a reset of T's join filter) and loads T.V of each;
// SQLite steps SELECT S.W, T.V FROM S JOIN T ON S.K = T.K over the same rows
// and index. The canned result creates the result table of SELECT K, W
// FROM S and appends 100,000 rows to it; SQLite inserts the same rows into a
// new temporary table through one prepared statement in one transaction.
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "bench/bench_tables.h"
#include "engine/cursor/core/cursor.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/support/text/text_utils.h"

#if VORKEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace vorkelen;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;
using vorkellb::TVORKELExprToken;
using vorkel_bench::ScratchFolder;
#if VORKEL_HAVE_SQLITE
using vorkel_bench::Exec;
using vorkel_bench::InsertRows;
#endif

// T's keys are taken mod kSmall and S holds each key from 0 to 99,999 once, so each T row has
// exactly one partner and the join yields kLarge rows: 1,000,000 / 100,000 = 10 for each row of S.
// Both engines are filled from these two constants, so changing one changes the work on both
// sides.
constexpr int32_t kSmall = 100000;
constexpr int32_t kLarge = 1000000;

class BenchTables {
public:
    // The engine manager outlives this object and may already be running, so it is initialized
    // only when needed. The private directory is set before the database is opened.
    BenchTables() : FFolder(ScratchFolder()) {
        if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
        FSession = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
        FSession->SetPrivateDirectory(FFolder);
        FDatabase = FSession->OpenDatabase("", FFolder, false, false, false);
        Make("S", "W", kSmall, false, [](int32_t I) { return I; }, [](int32_t I) { return I * 3; });
        Make("T", "V", kLarge, true, [](int32_t I) { return I % kSmall; }, [](int32_t I) { return I; });
    }
    // The session goes first, so that the folder is not removed while the session still has the
    // database open. The error_code overload keeps a failed removal from throwing out of the
    // destructor.
    ~BenchTables() {
        FSession.reset();
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }
    TVORKELSessionManager& Session() { return *FSession; }
    TVORKELDatabaseManager& Database() { return *FDatabase; }
    const std::string& Folder() const { return FFolder; }

private:
    template <typename KeyOf, typename ValueOf>
    void Make(const std::string& Name, const std::string& Second, int32_t Count, bool IndexKey, KeyOf Key,
              ValueOf Value) {
        std::vector<TVORKELFieldDefinition> fields(2);
        const std::string names[] = {"K", Second};
        // The first field starts right after the record prefix, and each field takes its data size
        // plus one byte. SetFieldDataSize must therefore run before the offset is advanced.
        uint16_t offset = vorkelcn::RecordPrefixSize;
        for (uint16_t i = 0; i < 2; ++i) {
            fields[i].FieldNum = static_cast<uint16_t>(i + 1);
            fields[i].FieldName = names[i];
            fields[i].DataType = vorkelcn::dtInteger;
            fields[i].Offset = offset;
            SetFieldDataSize(fields[i]);
            offset = static_cast<uint16_t>(offset + fields[i].DataSize + 1);
        }
        TVORKELIndexDefinition byK;
        byK.IndexName = "ByK";
        byK.KeyFieldCount = 1;
        byK.KeyFields[0] = 1;
        byK.KeySize = 9;
        // Only T gets the ByK index, since the join looks up T by K while S drives it. KeyFields
        // holds field numbers, which start at 1, so the 1 above means K.
        if (IndexKey)
            vorkel_bench::CreateBenchTable(*FDatabase, Name, fields, MakeAutoPrimaryIndexDefinition(), {&byK});
        else
            vorkel_bench::CreateBenchTable(*FDatabase, Name, fields);

        TVORKELCursor cursor(FDatabase, false);
        cursor.SetTableName(Name);
        cursor.SetExclusive(true);
        cursor.OpenCursor(false, false);
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        std::vector<int32_t> numbers(static_cast<std::size_t>(Count));
        auto record = [&](int32_t I) {
            cursor.InitRecord(buffer.data());
            const int32_t k = Key(I);
            const int32_t v = Value(I);
            cursor.PutField(1, buffer.data(), &k, false, false);
            cursor.PutField(2, buffer.data(), &v, false, false);
            TVORKELCursor::PutRecordID(I + 1, buffer.data());
        };
        for (int32_t i = 0; i < Count; ++i) {
            record(i);
            TVORKELRecord* slot = nullptr;
            cursor.NewRecord(slot);
            // The slot's number is kept because the index pass needs it to point each key at its
            // record.
            numbers[static_cast<std::size_t>(i)] = slot->Number();
            std::memcpy(slot->Buffer(), buffer.data(), cursor.GetPhysicalRecordSize());
            slot->SetOriginalNumber(slot->Number());
            slot->SetIsDirty(true);
            cursor.PutRecord(slot);
            // Rows written through slots are counted here, one by one; the joined and canned
            // results do not pass through this path.
            cursor.GetTableManager()->IncRecordCount();
        }
        // The IDs written above run from 1 to Count, so Count is the last one used.
        cursor.SetLastRecordID(Count);
        std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
        // Position 0 is filled for both tables and position 1, ByK, only for T. The position must
        // be selected before GetKeyValues and InsertKey, which work on the cursor's current index.
        for (uint8_t position = 0; position <= (IndexKey ? 1 : 0); ++position) {
            cursor.SelectIndexPosition(position);
            for (int32_t i = 0; i < Count; ++i) {
                record(i);
                cursor.GetKeyValues(buffer.data(), key.data());
                cursor.InsertKey(key.data(), numbers[static_cast<std::size_t>(i)]);
            }
        }
        cursor.SetIndexPos(0);
        cursor.GetTableManager()->FlushBuffers(true, true, true, false, false);
        cursor.CloseCursor(false);
    }

    std::string FFolder;
    std::unique_ptr<TVORKELSessionManager> FSession;
    // Obtained from FSession and not deleted here; it must not be used once FSession is reset.
    TVORKELDatabaseManager* FDatabase = nullptr;
};

BenchTables& Tables() {
    // Built on the first call and shared from then on, so the 1,100,000 rows are loaded once
    // however many benchmarks run.
    static BenchTables tables;
    return tables;
}

// A parsed statement with its tables open and its columns bound.
struct Statement {
    // Declared before Query because Query is built on a raw pointer to it: members are destroyed
    // in reverse order, so Query goes first. Moving a Statement leaves both objects where they
    // are, so raw pointers to them stay valid.
    std::unique_ptr<vorkelsq::TVORKELStatementManager> Manager;
    std::unique_ptr<vorkelsq::TVORKELQueryManager> Query;
};

// Takes the statement through parsing and opening by hand. NextToken must load the first token
// before ParseQuery, and the source tables must be open before a field can be looked up in them.
Statement Parse(const std::string& Sql) {
    Statement s;
    s.Manager = std::make_unique<vorkelsq::TVORKELStatementManager>(&Tables().Session(), &Tables().Database());
    s.Query = std::make_unique<vorkelsq::TVORKELQueryManager>(s.Manager.get());
    vorkellb::TVORKELExprParser& parser = s.Manager->Parser();
    parser.ObjectContext = s.Query.get();
    parser.SetExpression(Sql, 1, 1);
    parser.NextToken();
    s.Query->ParseQuery(nullptr);
    s.Query->OpenSourceTables();
    vorkelsq::TVORKELQueryManager* query = s.Query.get();
    // Resolves a column by trying the source tables in order. A token with an alias skips tables
    // of another alias, ignoring case; one without takes the first table that has the field, so a
    // bare K in the join would bind to S. FindField gives 0 for no match. The type is fixed as a
    // 4-byte integer, which holds only while the bench tables have nothing but integer columns.
    s.Manager->Verifier().OnVerifyField = {[query](TVORKELExprToken& Token) {
                                               for (int32_t i = 0; i < query->SourceTables().GetCount(); ++i) {
                                                   vorkelsq::TVORKELSourceTable* table = query->SourceTable(i);
                                                   if (!Token.SourceAlias.empty() &&
                                                       vorkellb::CompareAnsiTextNoCase(Token.SourceAlias,
                                                                                       table->AliasName()) != 0) {
                                                       continue;
                                                   }
                                                   const uint16_t number = table->FindField(Token.FieldName);
                                                   if (number == 0) continue;
                                                   Token.DataSource = table;
                                                   Token.FieldNumber = number;
                                                   Token.DataType = vorkelcn::dtInteger;
                                                   Token.ChangeDataSize(4);
                                                   return true;
                                               }
                                               return false;
                                           },
                                           query};
    return s;
}

// Sets up the join step by step: the condition is verified, attached to the master table, and only
// then are the filters built from it, before the first row is asked for.
int64_t ReadJoinedRows() {
    Statement s = Parse("SELECT * FROM S INNER JOIN T ON S.K = T.K");
    vorkelsq::TVORKELQueryManager& query = *s.Query;
    auto* expression = static_cast<vorkelsq::TVORKELJoinExpression*>(query.JoinExpressions().GetObjectAt(0));
    TVORKELExprToken* condition = expression->JoinTokens;
    // The condition is detached from the expression before AddJoin receives it, so that the two do
    // not both hold the same tokens.
    expression->JoinTokens = nullptr;
    query.VerifyJoinExpression(condition, false, false);
    query.MasterSourceTable()->AddJoin(expression->JoinType, condition, expression->TargetTable);
    query.BuildAllJoinFilters();
    // This token is bound by hand to field 2 of the second source table, T.V, so no select list
    // has to be evaluated for each row.
    TVORKELExprToken value;
    value.TokenType = vorkellb::etFIELD;
    value.DataSource = query.SourceTable(1);
    value.FieldNumber = 2;
    int64_t rows = 0;
    // V runs from 0 to 999,999 and adds up to 499,999,500,000, which needs 64 bits. The sum is
    // handed to DoNotOptimize so that the loads are not dropped.
    int64_t sum = 0;
    for (bool more = query.FirstJoinedRow(); more; more = query.NextJoinedRow()) {
        query.GetSourceColumnValue(nullptr, value);
        int32_t v = 0;
        std::memcpy(&v, value.Value(), sizeof(v));
        sum += v;
        ++rows;
    }
    benchmark::DoNotOptimize(sum);
    return rows;
}

// The SELECT only supplies the shape of the result table; no row of S is read, and the loop makes
// the same values itself. The select list must be analyzed before the table is prepared, and
// FResultCursor is used only after CreateResultTable.
int64_t FillCannedResult() {
    Statement s = Parse("SELECT K, W FROM S");
    vorkelsq::TVORKELQueryManager& query = *s.Query;
    query.AnalyzeSelectList();
    query.PrepareResultTable();
    query.CreateResultTable();
    auto& result = *static_cast<TVORKELCursor*>(query.FResultCursor);
    std::vector<uint8_t> buffer(result.GetRecordSize());
    for (int32_t i = 0; i < kSmall; ++i) {
        result.InitRecord(buffer.data());
        const int32_t k = i;
        const int32_t w = i * 3;
        result.PutField(1, buffer.data(), &k, false, false);
        result.PutField(2, buffer.data(), &w, false, false);
        result.AppendRecord(buffer.data(), true, true, false, false, false);
    }
    // The count is taken from the cursor, not the loop, and before the cursor is closed, so
    // SideBySide compares what the table reports.
    const int64_t rows = result.GetRecordCount();
    result.CloseCursor(true);
    return rows;
}

#if VORKEL_HAVE_SQLITE
// Built once on first use, inside the folder of our tables. The index is made after the rows are
// in, which is cheaper than updating it for each insert, and ANALYZE gives the planner statistics
// on it.
sqlite3* PeerDatabase() {
    static sqlite3* db = [] {
        sqlite3* handle = nullptr;
        const std::string path = Tables().Folder() + "/peer.db";
        sqlite3_open(path.c_str(), &handle);
        Exec(handle, "CREATE TABLE S (K INTEGER, W INTEGER); CREATE TABLE T (K INTEGER, V INTEGER)");
        Exec(handle, "BEGIN");
        InsertRows(handle, "INSERT INTO S VALUES (?, ?)", 0, kSmall, [](sqlite3_stmt* Insert, int32_t I) {
            sqlite3_bind_int(Insert, 1, I);
            sqlite3_bind_int(Insert, 2, I * 3);
        });
        InsertRows(handle, "INSERT INTO T VALUES (?, ?)", 0, kLarge, [](sqlite3_stmt* Insert, int32_t I) {
            sqlite3_bind_int(Insert, 1, I % kSmall);
            sqlite3_bind_int(Insert, 2, I);
        });
        Exec(handle, "CREATE INDEX ByK ON T (K)");
        Exec(handle, "COMMIT");
        Exec(handle, "ANALYZE");
        return handle;
    }();
    return db;
}

int64_t PeerJoinedRows() {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(PeerDatabase(), "SELECT S.W, T.V FROM S JOIN T ON S.K = T.K", -1, &select, nullptr);
    int64_t rows = 0;
    int64_t sum = 0;
    // An error ends this loop just as the last row does; the shortfall then shows up in the row
    // count that SideBySide compares.
    while (sqlite3_step(select) == SQLITE_ROW) {
        sum += sqlite3_column_int(select, 1);
        ++rows;
    }
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(sum);
    return rows;
}

int64_t PeerCannedResult() {
    sqlite3* db = PeerDatabase();
    // The connection is shared between calls, so an earlier R would make CREATE fail if it were
    // not dropped first.
    Exec(db, "DROP TABLE IF EXISTS temp.R; CREATE TEMP TABLE R (K INTEGER, W INTEGER)");
    Exec(db, "BEGIN");
    InsertRows(db, "INSERT INTO temp.R VALUES (?, ?)", 0, kSmall, [](sqlite3_stmt* Insert, int32_t I) {
        sqlite3_bind_int(Insert, 1, I);
        sqlite3_bind_int(Insert, 2, I * 3);
    });
    Exec(db, "COMMIT");
    return kSmall;
}
#endif

// Ours, with SQLite's time for the same work beside it and the ratio.
template <typename Ours, typename Peer>
void SideBySide(benchmark::State& state, Ours OursWork, Peer PeerWork) {
    int64_t rows = 0;
    for (auto _ : state) rows = OursWork();
    state.counters["rows"] = static_cast<double>(rows);
    auto timed = [](auto&& Work) {
        const auto start = std::chrono::steady_clock::now();
        Work();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    // The work runs once more outside the benchmark loop to get a figure in milliseconds that can
    // be divided by SQLite's.
    const double ourMs = timed([&] { rows = OursWork(); });
    state.counters["vorkel_ms"] = ourMs;
#if VORKEL_HAVE_SQLITE
    int64_t peer = 0;
    const double peerMs = timed([&] { peer = PeerWork(); });
    // A ratio between different amounts of work would mean nothing, so differing counts turn the
    // run into an error.
    if (peer != rows) state.SkipWithError(("the row counts differ from SQLite's: " + std::to_string(rows)).c_str());
    state.counters["sqlite_ms"] = peerMs;
    // Below 1 means ours took less time: 200 ms against 400 ms gives 0.5.
    state.counters["ratio"] = peerMs > 0 ? ourMs / peerMs : 0;
#else
    static_cast<void>(PeerWork);
#endif
}

void BM_JoinedRows(benchmark::State& state) {
#if VORKEL_HAVE_SQLITE
    SideBySide(state, ReadJoinedRows, PeerJoinedRows);
#else
    SideBySide(state, ReadJoinedRows, [] { return int64_t{0}; });
#endif
}

void BM_CannedResult(benchmark::State& state) {
#if VORKEL_HAVE_SQLITE
    SideBySide(state, FillCannedResult, PeerCannedResult);
#else
    SideBySide(state, FillCannedResult, [] { return int64_t{0}; });
#endif
}

}  // namespace

// One iteration is fixed because the library would otherwise choose the count itself, and each
// pass handles a million rows.
BENCHMARK(BM_JoinedRows)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CannedResult)->Iterations(1)->Unit(benchmark::kMillisecond);
