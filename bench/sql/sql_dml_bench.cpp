// SQL workloads through the statement manager beside SQLite running the same
// statements on the same schema, data and indexes, each side used as a
// careful user would use it, with the results of both sides compared: a
// difference fails the run (exit status 1), so that a fast wrong answer is
// never reported as a ratio.
//
// Both sides hold T (K INTEGER primary key, V INTEGER with the index ByV,
// N VARCHAR(20), W INTEGER without an index, G INTEGER) with Rows rows,
// K = 1..Rows, V and W two permutations of 0 .. Rows - 1 and G = K mod 100,
// U (K INTEGER primary key, X INTEGER) with Rows / 10 rows, X = K * 2, and
// two small tables P (K primary key, Y) and Q (K primary key, Z) for the
// four-table join; all filled before the clock starts, afresh for each
// workload. Each workload is timed per row it touches (per statement for the
// point SELECTs and the preparation):
// - point SELECT by K, the statement text each time (prepared and run
//   once per key) and prepared once with a parameter (SQLite: bind, step,
//   reset);
// - the 10 % range of K with ORDER BY K; the 1 % range of V with ORDER BY
//   V DESC; the 10 % range of V with ORDER BY W, K;
// - COUNT(*) under an indexed and an unindexed condition;
// - GROUP BY G with SUM and COUNT, GROUP BY G, N with MIN, MAX and COUNT,
//   and SUM, COUNT, MAX and MIN without GROUP BY, per row of T;
// - the join U -> T on T's key, per joined row, and the same join with the
//   key's expression on T's side (U.K = T.K - 1);
// - UPDATE and DELETE of 10 % of T (the rows of V < Rows / 10, spread over
//   the table), each in the statement's own transaction; the UPDATE once of
//   N (no index) and once of V itself (V + Rows, out of the condition, so
//   that its index changes for every row);
// - Rows / 10 INSERTs in one transaction, text each and prepared;
// - the preparation of a four-table join (prepare and free, no execution).
// Every row of a result is read on both sides and turned into text (fields
// joined by '|'); the rows of each workload are compared in order (sorted
// first only where the statement gives no order). After a change the whole
// table T is read back on both sides and compared the same way.
//
// Equal conditions: SQLite runs in WAL mode with synchronous=OFF, so that
// neither side forces its writes to disk (the engine writes through its
// journal to the operating system at each commit and flushes to disk only
// with ForceBufferFlush, which is off), and both are atomic per commit.
// The page cache is VORKEL_BENCH_CACHE_KIB (2,048 KiB) on each side: SQLite's
// cache_size and the engine's index cache (MaxIndexBufferSize); the engine's
// data cache keeps its default.
//
// Rows is VORKEL_BENCH_RECORDS, else 100,000 (run it again with 1000000 to
// see the growth). The quick form run by the test suite sets a tiny size and
// only checks that both sides agree.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "bench/bench_support.h"
#include "engine/cursor/core/cursor.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "platform/core/byte_image.h"

#ifdef VORKEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using vorkel_bench::TRatioClock;

int32_t RowCount() { return vorkel_bench::EnvCount("VORKEL_BENCH_RECORDS", 100000); }
int32_t CacheKiB() { return vorkel_bench::EnvCount("VORKEL_BENCH_CACHE_KIB", 2048); }

// V and W of row K: two permutations of 0 .. Rows - 1, so that the rows a
// condition on V picks are spread over the table and ordered differently by
// W.
int32_t ValueOf(int32_t K, int32_t Rows) { return static_cast<int32_t>((static_cast<int64_t>(K) * 7919) % Rows); }
int32_t AmountOf(int32_t K, int32_t Rows) {
    return static_cast<int32_t>((static_cast<int64_t>(K) * 104729 + 17) % Rows);
}
constexpr int32_t kSmallRows = 50;  // rows of P and Q

// A scratch folder removed with its contents.
class TScratch {
public:
    TScratch() : FPath(vorkel_bench::ScratchFolder()) {}
    ~TScratch() {
        std::error_code ignored;
        if (FPath != "/tmp") std::filesystem::remove_all(FPath, ignored);
    }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

// The text of a number as both sides print it: integral values without a
// fraction, others with every digit.
std::string NumberText(double Value) {
    char text[40];
    if (std::fabs(Value) < 1e15 && Value == std::floor(Value)) {
        std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(Value));
    } else {
        std::snprintf(text, sizeof(text), "%.17g", Value);
    }
    return text;
}

// What a workload gives back: the rows read (as text) and the rows changed.
struct TOutcome {
    std::vector<std::string> Rows;
    int64_t Changed = 0;
};

// One workload. Texts are run one by one, each prepared and executed on its
// own; with a Parameterised text instead, that text is prepared once and
// executed once per value of Values. PrepareOnly prepares (and frees) each
// text without executing it. Unordered results are sorted before they are
// compared; ChangesT reads T back afterwards.
struct TWorkload {
    const char* Label;
    std::function<std::vector<std::string>(int32_t Rows)> Texts;
    std::function<int32_t(int32_t Rows)> Touched;
    std::string Parameterised = {};
    std::function<std::vector<int32_t>(int32_t Rows)> Values = {};
    bool Unordered = false;
    bool ChangesT = false;
    bool PrepareOnly = false;
    bool InTransaction = false;  // the statements run between START TRANSACTION and COMMIT
};

std::vector<std::string> One(const std::string& Text) { return {Text}; }
std::string Num(int32_t Value) { return std::to_string(Value); }

// Keys spread over the table for the point SELECTs.
std::vector<int32_t> PointKeys(int32_t Rows) {
    std::vector<int32_t> keys;
    for (int32_t i = 0; i < std::max(Rows / 100, 1); ++i) {
        keys.push_back(1 + static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % Rows));
    }
    return keys;
}

std::vector<int32_t> NewKeys(int32_t Rows) {
    std::vector<int32_t> keys;
    for (int32_t k = Rows + 1; k <= Rows + Rows / 10; ++k) keys.push_back(k);
    return keys;
}

const char kFourTableJoin[] =
    "SELECT T.K, T.N, U.X, P.Y, Q.Z FROM T INNER JOIN U ON U.K = T.K INNER JOIN P ON P.K = U.X "
    "INNER JOIN Q ON Q.K = P.K WHERE T.V < 100 ORDER BY T.K";
constexpr int32_t kPrepareCount = 200;

const TWorkload kWorkloads[] = {
    {"point select, text each",
     [](int32_t Rows) {
         std::vector<std::string> texts;
         for (int32_t k : PointKeys(Rows)) texts.push_back("SELECT K, V, N FROM T WHERE K = " + Num(k));
         return texts;
     },
     [](int32_t Rows) { return static_cast<int32_t>(PointKeys(Rows).size()); }},
    {"point select, prepared", {}, [](int32_t Rows) { return static_cast<int32_t>(PointKeys(Rows).size()); },
     "SELECT K, V, N FROM T WHERE K = ?", PointKeys},
    {"range on key, order by key",
     [](int32_t Rows) {
         return One("SELECT K, V, N FROM T WHERE K BETWEEN " + Num(Rows / 2) + " AND " + Num(Rows / 2 + Rows / 10 - 1) +
                    " ORDER BY K");
     },
     [](int32_t Rows) { return Rows / 10; }},
    {"range on index, order desc",
     [](int32_t Rows) {
         return One("SELECT K, V, N FROM T WHERE V >= " + Num(Rows / 2) + " AND V < " + Num(Rows / 2 + Rows / 100) +
                    " ORDER BY V DESC");
     },
     [](int32_t Rows) { return Rows / 100; }},
    {"range on index, order by other",
     [](int32_t Rows) { return One("SELECT K, V, W FROM T WHERE V < " + Num(Rows / 10) + " ORDER BY W, K"); },
     [](int32_t Rows) { return Rows / 10; }},
    {"count, indexed", [](int32_t Rows) { return One("SELECT COUNT(*) FROM T WHERE V < " + Num(Rows / 10)); },
     [](int32_t Rows) { return Rows / 10; }},
    {"count, unindexed", [](int32_t Rows) { return One("SELECT COUNT(*) FROM T WHERE W < " + Num(Rows / 10)); },
     [](int32_t Rows) { return Rows / 10; }},
    {"group by with sum, count", [](int32_t) { return One("SELECT G, SUM(V), COUNT(*) FROM T GROUP BY G"); },
     [](int32_t Rows) { return Rows; }, {}, {}, true},
    {"group by two fields with min, max",
     [](int32_t) { return One("SELECT G, N, MIN(W), MAX(V), COUNT(*) FROM T GROUP BY G, N"); },
     [](int32_t Rows) { return Rows; }, {}, {}, true},
    {"aggregates without group by", [](int32_t) { return One("SELECT SUM(V), COUNT(*), MAX(W), MIN(G) FROM T"); },
     [](int32_t Rows) { return Rows; }},
    {"join on key", [](int32_t) { return One("SELECT T.N, U.X FROM U INNER JOIN T ON T.K = U.K"); },
     [](int32_t Rows) { return Rows / 10; }, {}, {}, true},
    {"join on key expression", [](int32_t) { return One("SELECT T.N, U.X FROM U INNER JOIN T ON U.K = T.K - 1"); },
     [](int32_t Rows) { return Rows / 10; }, {}, {}, true},
    {"update 10 %", [](int32_t Rows) { return One("UPDATE T SET N = 'changed' WHERE V < " + Num(Rows / 10)); },
     [](int32_t Rows) { return Rows / 10; }, {}, {}, false, true},
    {"update 10 %, indexed field",
     [](int32_t Rows) {
         return One("UPDATE T SET V = V + " + Num(Rows) + " WHERE V < " + Num(Rows / 10));
     },
     [](int32_t Rows) { return Rows / 10; }, {}, {}, false, true},
    {"delete 10 %", [](int32_t Rows) { return One("DELETE FROM T WHERE V < " + Num(Rows / 10)); },
     [](int32_t Rows) { return Rows / 10; }, {}, {}, false, true},
    {"insert in transaction, text each",
     [](int32_t Rows) {
         std::vector<std::string> texts;
         for (int32_t k : NewKeys(Rows)) {
             texts.push_back("INSERT INTO T (K, V, N, W, G) VALUES (" + Num(k) + ", " + Num(k) + ", 'new row', " +
                             Num(k) + ", " + Num(k % 100) + ")");
         }
         return texts;
     },
     [](int32_t Rows) { return Rows / 10; }, {}, {}, false, true, false, true},
    {"insert in transaction, prepared", {}, [](int32_t Rows) { return Rows / 10; },
     "INSERT INTO T (K, V, N, W, G) VALUES (?, ?, 'new row', ?, ?)", NewKeys, false, true, false, true},
    {"prepare four-table join",
     [](int32_t) { return std::vector<std::string>(kPrepareCount, kFourTableJoin); },
     [](int32_t) { return kPrepareCount; }, {}, {}, false, false, true},
};

// The values bound to a parameterised statement for one key: the key alone,
// or for the INSERT the key, V, W and G of the new row.
std::vector<int32_t> BoundValues(const TWorkload& Workload, int32_t Key) {
    if (Workload.Parameterised.rfind("INSERT", 0) == 0) return {Key, Key, Key, Key % 100};
    return {Key};
}

const char kReadBack[] = "SELECT K, V, N, W, G FROM T ORDER BY K";

// ---- The engine ---------------------------------------------------------------------------

std::string EngineFieldText(vorkelen::TVORKELCursor& Cursor, uint16_t Field, const uint8_t* Record) {
    const vorkelcn::TVORKELFieldDefinition& f = *Cursor.GetFieldDefinition(Field);
    std::vector<uint8_t> value(f.DataSize + 8u, 0);
    bool blank = true;
    Cursor.GetField(Field, Record, value.data(), blank);
    if (blank) return "NULL";
    const uint8_t* v = value.data();
    switch (f.DataType) {
        case vorkelcn::dtString: return std::string(reinterpret_cast<const char*>(v));
        case vorkelcn::dtSmallInt: return std::to_string(platform::ReadLE<int16_t>(v));
        case vorkelcn::dtWord: return std::to_string(platform::ReadLE<uint16_t>(v));
        case vorkelcn::dtInteger: return std::to_string(platform::ReadLE<int32_t>(v));
        case vorkelcn::dtLargeInt: return std::to_string(platform::ReadLE<int64_t>(v));
        case vorkelcn::dtFloat: return NumberText(platform::ReadLE<double>(v));
        default: return "<type " + std::to_string(f.DataType) + ">";
    }
}

// Every row of Result, from its start, as text.
void ReadEngineRows(vorkelen::TVORKELCursor& Result, std::vector<std::string>& Rows) {
    std::vector<uint8_t> record(Result.GetRecordSize());
    const uint16_t fields = Result.GetFieldCount();
    Result.SetToBegin();
    while (Result.GetNextRecord(record.data()) == 0) {
        std::string row;
        for (uint16_t field = 1; field <= fields; ++field) {
            if (field > 1) row += '|';
            row += EngineFieldText(Result, field, record.data());
        }
        Rows.push_back(std::move(row));
    }
}

std::unique_ptr<vorkelsq::TVORKELStatementManager> EnginePrepare(vorkelen::TVORKELDatabaseManager* Database,
                                                                 const std::string& Text) {
    std::unique_ptr<vorkelsq::TVORKELStatementManager> statement(new vorkelsq::TVORKELStatementManager(Database));
    statement->PrepareStatement(Text, 1, 1);
    return statement;
}

// Executes a prepared statement (with Values for its INTEGER parameters) and
// reads its result into Outcome.
void EngineExecute(vorkelsq::TVORKELStatementManager& Statement, const std::vector<int32_t>& Values,
                   std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>>& Definitions,
                   std::vector<uint8_t>& Buffer, TOutcome& Outcome) {
    std::vector<vorkelcn::pVORKELFieldDefinition> pointers;
    for (std::size_t i = 0; i < Values.size() && i < Definitions.size(); ++i) {
        const vorkelcn::TVORKELFieldDefinition& d = *Definitions[i];
        pointers.push_back(Definitions[i].get());
        Buffer[d.Offset] = 1;
        platform::WriteLE<int32_t>(Buffer.data() + d.Offset + 1, 0, Values[i]);
    }
    vorkelen::TVORKELCursor* result = nullptr;
    std::string plan;
    Statement.ExecuteStatement(result, static_cast<uint16_t>(pointers.size()), pointers.data(),
                               pointers.empty() ? nullptr : Buffer.data(), false, plan, false, false, false);
    // A SELECT's rows affected are the rows of its result.
    if (result != nullptr) {
        ReadEngineRows(*result, Outcome.Rows);
    } else {
        Outcome.Changed += Statement.RowsAffected();
    }
}

void EngineRun(vorkelen::TVORKELDatabaseManager* Database, const std::string& Text, TOutcome& Outcome) {
    std::unique_ptr<vorkelsq::TVORKELStatementManager> statement = EnginePrepare(Database, Text);
    std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> definitions;
    std::vector<uint8_t> buffer;
    EngineExecute(*statement, {}, definitions, buffer, Outcome);
}

// Appends Count rows to Table through a cursor, Fill putting the fields.
template <typename FillFn>
void EngineAppend(vorkelen::TVORKELDatabaseManager* Database, const char* Table, int32_t Count, FillFn Fill) {
    vorkelen::TVORKELCursor cursor(Database, false);
    cursor.SetTableName(Table);
    cursor.SetExclusive(true);
    cursor.OpenCursor(false, false);
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    for (int32_t k = 1; k <= Count; ++k) {
        cursor.InitRecord(buffer.data());
        Fill(cursor, buffer.data(), k);
        cursor.AppendRecord(buffer.data(), false, true, false, false, false);
    }
    cursor.FlushBuffers(true, false, true, true, true);
    cursor.CloseCursor(false);
}

void FillEngineTables(vorkelen::TVORKELDatabaseManager* Database, int32_t Rows) {
    TOutcome ignored;
    EngineRun(Database, "CREATE TABLE T (K INTEGER, V INTEGER, N VARCHAR(20), W INTEGER, G INTEGER, PRIMARY KEY (K))",
              ignored);
    EngineRun(Database, "CREATE INDEX ByV ON T (V)", ignored);
    EngineRun(Database, "CREATE TABLE U (K INTEGER, X INTEGER, PRIMARY KEY (K))", ignored);
    EngineRun(Database, "CREATE TABLE P (K INTEGER, Y INTEGER, PRIMARY KEY (K))", ignored);
    EngineRun(Database, "CREATE TABLE Q (K INTEGER, Z INTEGER, PRIMARY KEY (K))", ignored);
    EngineAppend(Database, "T", Rows, [Rows](vorkelen::TVORKELCursor& C, uint8_t* R, int32_t K) {
        const int32_t v = ValueOf(K, Rows);
        const int32_t w = AmountOf(K, Rows);
        const int32_t g = K % 100;
        const char name[21] = "original";
        C.PutField(1, R, &K, false, false);
        C.PutField(2, R, &v, false, false);
        C.PutField(3, R, name, false, false);
        C.PutField(4, R, &w, false, false);
        C.PutField(5, R, &g, false, false);
    });
    EngineAppend(Database, "U", Rows / 10, [](vorkelen::TVORKELCursor& C, uint8_t* R, int32_t K) {
        const int32_t x = K * 2;
        C.PutField(1, R, &K, false, false);
        C.PutField(2, R, &x, false, false);
    });
    for (const char* table : {"P", "Q"}) {
        EngineAppend(Database, table, kSmallRows, [](vorkelen::TVORKELCursor& C, uint8_t* R, int32_t K) {
            const int32_t y = K * 3;
            C.PutField(1, R, &K, false, false);
            C.PutField(2, R, &y, false, false);
        });
    }
}

// The timed statements of a workload, kept out of line so that callgrind
// can count them alone:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*RunEngineStatements*'
[[gnu::noinline]] void RunEngineStatements(vorkelen::TVORKELDatabaseManager* Database, const TWorkload& Workload,
                                           int32_t Rows, const std::vector<std::string>& texts, TOutcome& outcome) {
    TOutcome transaction;  // START TRANSACTION and COMMIT report no rows
    if (Workload.InTransaction) EngineRun(Database, "START TRANSACTION", transaction);
    if (!Workload.Parameterised.empty()) {
        std::unique_ptr<vorkelsq::TVORKELStatementManager> statement = EnginePrepare(Database, Workload.Parameterised);
        std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> definitions;
        std::vector<uint8_t> buffer;
        std::vector<uint32_t> blobs;
        uint16_t blobCount = 0;
        statement->GetStatementParameters(definitions, buffer, blobCount, blobs);
        for (int32_t key : Workload.Values(Rows)) {
            EngineExecute(*statement, BoundValues(Workload, key), definitions, buffer, outcome);
        }
    } else if (Workload.PrepareOnly) {
        for (const std::string& text : texts) EnginePrepare(Database, text);
    } else {
        for (const std::string& text : texts) EngineRun(Database, text, outcome);
    }
    if (Workload.InTransaction) EngineRun(Database, "COMMIT", transaction);
}

TOutcome RunEngineWorkload(vorkelen::TVORKELDatabaseManager* Database, const TWorkload& Workload, int32_t Rows,
                           TRatioClock& Clock) {
    TOutcome outcome;
    const std::vector<std::string> texts = Workload.Texts ? Workload.Texts(Rows) : std::vector<std::string>{};
    Clock.Start();
    RunEngineStatements(Database, Workload, Rows, texts, outcome);
    Clock.Stop();
    if (Workload.ChangesT) EngineRun(Database, kReadBack, outcome);
    return outcome;
}

// ---- SQLite ---------------------------------------------------------------------------------

#ifdef VORKEL_HAVE_SQLITE
void FillSqliteTables(sqlite3* Db, int32_t Rows) {
    vorkel_bench::Exec(Db, "PRAGMA journal_mode=WAL");
    vorkel_bench::Exec(Db, "PRAGMA synchronous=OFF");
    vorkel_bench::Exec(Db, ("PRAGMA cache_size=-" + std::to_string(CacheKiB())).c_str());
    vorkel_bench::Exec(Db, "CREATE TABLE T (K INTEGER PRIMARY KEY, V INTEGER, N VARCHAR(20), W INTEGER, G INTEGER)");
    vorkel_bench::Exec(Db, "CREATE INDEX ByV ON T (V)");
    vorkel_bench::Exec(Db, "CREATE TABLE U (K INTEGER PRIMARY KEY, X INTEGER)");
    vorkel_bench::Exec(Db, "CREATE TABLE P (K INTEGER PRIMARY KEY, Y INTEGER)");
    vorkel_bench::Exec(Db, "CREATE TABLE Q (K INTEGER PRIMARY KEY, Z INTEGER)");
    vorkel_bench::Exec(Db, "BEGIN");
    vorkel_bench::InsertRows(Db, "INSERT INTO T (K, V, N, W, G) VALUES (?, ?, 'original', ?, ?)", 1, Rows + 1,
                             [Rows](sqlite3_stmt* Insert, int32_t K) {
                                 sqlite3_bind_int(Insert, 1, K);
                                 sqlite3_bind_int(Insert, 2, ValueOf(K, Rows));
                                 sqlite3_bind_int(Insert, 3, AmountOf(K, Rows));
                                 sqlite3_bind_int(Insert, 4, K % 100);
                             });
    vorkel_bench::InsertRows(Db, "INSERT INTO U (K, X) VALUES (?, ?)", 1, Rows / 10 + 1,
                             [](sqlite3_stmt* Insert, int32_t K) {
                                 sqlite3_bind_int(Insert, 1, K);
                                 sqlite3_bind_int(Insert, 2, K * 2);
                             });
    for (const char* insert : {"INSERT INTO P (K, Y) VALUES (?, ?)", "INSERT INTO Q (K, Z) VALUES (?, ?)"}) {
        vorkel_bench::InsertRows(Db, insert, 1, kSmallRows + 1, [](sqlite3_stmt* Insert, int32_t K) {
            sqlite3_bind_int(Insert, 1, K);
            sqlite3_bind_int(Insert, 2, K * 3);
        });
    }
    vorkel_bench::Exec(Db, "COMMIT");
}

// Steps a prepared statement to its end, its rows into Outcome.
void SqliteSteps(sqlite3* Db, sqlite3_stmt* Statement, TOutcome& Outcome) {
    const int columns = sqlite3_column_count(Statement);
    while (sqlite3_step(Statement) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < columns; ++i) {
            if (i > 0) row += '|';
            switch (sqlite3_column_type(Statement, i)) {
                case SQLITE_NULL: row += "NULL"; break;
                case SQLITE_INTEGER: row += std::to_string(sqlite3_column_int64(Statement, i)); break;
                case SQLITE_FLOAT: row += NumberText(sqlite3_column_double(Statement, i)); break;
                default: row += reinterpret_cast<const char*>(sqlite3_column_text(Statement, i)); break;
            }
        }
        Outcome.Rows.push_back(std::move(row));
    }
    if (columns == 0) Outcome.Changed += sqlite3_changes(Db);
}

void SqliteRun(sqlite3* Db, const std::string& Text, TOutcome& Outcome) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(Db, Text.c_str(), -1, &statement, nullptr);
    SqliteSteps(Db, statement, Outcome);
    sqlite3_finalize(statement);
}

TOutcome RunSqliteWorkload(sqlite3* Db, const TWorkload& Workload, int32_t Rows, TRatioClock& Clock) {
    TOutcome outcome;
    TOutcome transaction;
    const std::vector<std::string> texts = Workload.Texts ? Workload.Texts(Rows) : std::vector<std::string>{};
    Clock.Start();
    if (Workload.InTransaction) SqliteRun(Db, "BEGIN", transaction);
    if (!Workload.Parameterised.empty()) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(Db, Workload.Parameterised.c_str(), -1, &statement, nullptr);
        for (int32_t key : Workload.Values(Rows)) {
            const std::vector<int32_t> values = BoundValues(Workload, key);
            for (std::size_t i = 0; i < values.size(); ++i) {
                sqlite3_bind_int(statement, static_cast<int>(i + 1), values[i]);
            }
            SqliteSteps(Db, statement, outcome);
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
    } else if (Workload.PrepareOnly) {
        for (const std::string& text : texts) {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(Db, text.c_str(), -1, &statement, nullptr);
            sqlite3_finalize(statement);
        }
    } else {
        for (const std::string& text : texts) SqliteRun(Db, text, outcome);
    }
    if (Workload.InTransaction) SqliteRun(Db, "COMMIT", transaction);
    Clock.Stop();
    if (Workload.ChangesT) SqliteRun(Db, kReadBack, outcome);
    return outcome;
}
#endif

// ---- Comparison -------------------------------------------------------------------------------

bool gMismatch = false;

// The outcome of each side of a workload; the second to arrive compares.
struct TSides {
    bool Have = false;
    TOutcome First;
};

TSides& SidesOf(const TWorkload& Workload) {
    static std::vector<TSides> sides(std::size(kWorkloads));
    return sides[static_cast<std::size_t>(&Workload - kWorkloads)];
}

void Compare(benchmark::State& State, const TWorkload& Workload, TOutcome Outcome) {
    if (Workload.Unordered) std::sort(Outcome.Rows.begin(), Outcome.Rows.end());
    State.counters["rows_read"] = static_cast<double>(Outcome.Rows.size());
    State.counters["rows_changed"] = static_cast<double>(Outcome.Changed);
    TSides& sides = SidesOf(Workload);
    if (!sides.Have) {
        sides.First = std::move(Outcome);
        sides.Have = true;
        return;
    }
    const TOutcome& first = sides.First;
    std::string difference;
    if (first.Changed != Outcome.Changed) {
        difference = "rows changed " + std::to_string(first.Changed) + " against " + std::to_string(Outcome.Changed);
    } else if (first.Rows != Outcome.Rows) {
        std::size_t i = 0;
        while (i < first.Rows.size() && i < Outcome.Rows.size() && first.Rows[i] == Outcome.Rows[i]) ++i;
        difference = "row " + std::to_string(i) + " of " + std::to_string(first.Rows.size()) + "/" +
                     std::to_string(Outcome.Rows.size()) + ": \"" + (i < first.Rows.size() ? first.Rows[i] : "") +
                     "\" against \"" + (i < Outcome.Rows.size() ? Outcome.Rows[i] : "") + "\"";
    }
    if (!difference.empty()) {
        gMismatch = true;
        std::fprintf(stderr, "MISMATCH in \"%s\": %s\n", Workload.Label, difference.c_str());
        State.SkipWithError(("results differ: " + difference).c_str());
    }
}

void RunEngine(benchmark::State& State, const TWorkload& Workload) {
    vorkelen::TVORKELEngineManager& engine = vorkelen::GetEngineManager();
    if (!engine.Initialized()) engine.Initialize("vorkel.lck");
    engine.SetMaxIndexBufferSize(CacheKiB() * 1024);
    const int32_t rows = RowCount();
    TRatioClock clock;
    TOutcome outcome;
    for (auto _ : State) {
        TScratch folder;
        vorkelen::TVORKELSessionManager session(&engine);
        session.SetPrivateDirectory(folder.Path());
        vorkelen::TVORKELDatabaseManager* database = session.OpenDatabase({}, folder.Path(), false, false, false);
        FillEngineTables(database, rows);
        outcome = RunEngineWorkload(database, Workload, rows, clock);
        session.CloseDatabase(database, false);
    }
    vorkel_bench::ReportRatio(State, Workload.Label, clock.NanosecondsPer(State.iterations() * Workload.Touched(rows)));
    vorkel_bench::ReportCpuRatio(State, Workload.Label,
                                 clock.CpuNanosecondsPer(State.iterations() * Workload.Touched(rows)));
    Compare(State, Workload, std::move(outcome));
}

#ifdef VORKEL_HAVE_SQLITE
void RunSqlite(benchmark::State& State, const TWorkload& Workload) {
    const int32_t rows = RowCount();
    TRatioClock clock;
    TOutcome outcome;
    for (auto _ : State) {
        TScratch folder;
        sqlite3* db = nullptr;
        sqlite3_open((folder.Path() + "/bench.db").c_str(), &db);
        FillSqliteTables(db, rows);
        outcome = RunSqliteWorkload(db, Workload, rows, clock);
        sqlite3_close(db);
    }
    vorkel_bench::RecordReference(State, Workload.Label,
                                  clock.NanosecondsPer(State.iterations() * Workload.Touched(rows)));
    vorkel_bench::RecordCpuReference(State, Workload.Label,
                                     clock.CpuNanosecondsPer(State.iterations() * Workload.Touched(rows)));
    Compare(State, Workload, std::move(outcome));
}
#endif

// The reference of each workload is registered before the engine's, so that
// the engine's line carries the ratio.
const bool kRegistered = [] {
    for (const TWorkload& workload : kWorkloads) {
#ifdef VORKEL_HAVE_SQLITE
        benchmark::RegisterBenchmark((std::string("sqlite/") + workload.Label).c_str(),
                                     [&workload](benchmark::State& State) { RunSqlite(State, workload); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
#endif
        benchmark::RegisterBenchmark((std::string("vorkel/") + workload.Label).c_str(),
                                     [&workload](benchmark::State& State) { RunEngine(State, workload); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("sql_dml_bench: %d rows; SQLite in WAL mode, synchronous=OFF; page cache %d KiB on each side\n"
                "  x_ref = engine time / SQLite time per row (per statement for point selects and preparation);\n"
                "  x_ref_cpu the same for the process's CPU time\n",
                RowCount(), CacheKiB());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gMismatch) {
        std::fprintf(stderr, "sql_dml_bench: the two sides' results differ\n");
        return 1;
    }
    return 0;
}
