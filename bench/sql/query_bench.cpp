// The query component's own costs, each beside its reference:
// - a parameterised INSERT executed 10,000 times through one prepared query
//   (values set through the parameters, marshalled, handed to the statement
//   manager and executed), beside SQLite binding and stepping one prepared
//   INSERT through its C API on a file database, synchronous writes off;
//   timed per insert. Each insert outside a transaction commits on its own
//   on both sides. A failing insert ends the query side with its message.
// - scanning a 1 MB script of statements with quoted text, comments and
//   parameters into statements (the script scanner, with parameter
//   collection), beside a memchr count of ";" over the same bytes, the limit
//   of any scan; timed per byte.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "bench/bench_ratio.h"
#include "engine/dataset/database/database.h"
#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/params/vorkel_params.h"
#include "engine/dataset/query/vorkel_query.h"
#include "platform/core/exceptions.h"
#include "platform/core/text.h"

#ifdef VORKEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using vorkel_bench::TRatioClock;

constexpr int kInserts = 10000;
constexpr std::size_t kScriptBytes = 1 << 20;

class ScratchFolder {
public:
    ScratchFolder() {
        char pattern[] = "/tmp/vorkel_query_bench_XXXXXX";
        FPath = mkdtemp(pattern);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

// About 1 MB of statements with the parts the scanner must look into.
const std::string& Script() {
    static const std::string script = [] {
        std::string text;
        int i = 0;
        while (text.size() < kScriptBytes) {
            text += "INSERT INTO \"Diary\" VALUES (:Day" + std::to_string(i % 50) +
                    ", 'text with ; and : inside', [bracket;name]) -- note; here\r\n"
                    "/* block ; comment */ UPDATE T SET A = :a::INTEGER WHERE B = :\"quoted name\";\r\n";
            ++i;
        }
        return text;
    }();
    return script;
}

#ifdef VORKEL_HAVE_SQLITE
void BM_SqlitePreparedInsert(benchmark::State& state) {
    TRatioClock clock;
    for (auto _ : state) {
        ScratchFolder folder;
        sqlite3* db = nullptr;
        sqlite3_open((folder.Path() + "/bench.db").c_str(), &db);
        sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "CREATE TABLE t (id INTEGER, name VARCHAR(40))", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
        clock.Start();
        for (int id = 1; id <= kInserts; ++id) {
            const std::string name = "name " + std::to_string(id);
            sqlite3_bind_int(insert, 1, id);
            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        clock.Stop();
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    vorkel_bench::RecordReference(state, "prepared insert", clock.NanosecondsPer(state.iterations() * kInserts));
}
BENCHMARK(BM_SqlitePreparedInsert)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

void BM_VorkelPreparedInsert(benchmark::State& state) {
    vorkeltb::StartDatasetComponents();
    TRatioClock clock;
    std::string failure;
    for (auto _ : state) {
        ScratchFolder folder;
        vorkeltb::TVORKELDatabase database(nullptr);
        database.SetDatabaseName(u"Bench");
        database.SetDirectory(platform::Utf8ToUtf16(folder.Path()));
        database.Execute(u"CREATE TABLE T (ID INTEGER, Name VARCHAR(40))");
        vorkeltb::TVORKELQuery query(nullptr);
        query.SetDatabaseName(u"Bench");
        query.SetSQL(u"INSERT INTO T VALUES (:ID, :Name)");
        try {
            query.Prepare();
            clock.Start();
            for (int id = 1; id <= kInserts; ++id) {
                query.Params().Items(0)->SetAsInteger(id);
                query.Params().Items(1)->SetAsString(u"name " + platform::Utf8ToUtf16(std::to_string(id)));
                query.ExecSQL();
                if (query.RowsAffected() != 1) {
                    failure = "an insert reported " + std::to_string(query.RowsAffected()) + " rows";
                }
            }
            clock.Stop();
        } catch (const platform::Exception& e) {
            failure = e.what();
        }
        query.UnPrepare();
    }
    vorkeltb::ShutDownDatasetComponents();
    if (!failure.empty()) {
        state.SkipWithError(("prepared insert failed: " + failure).c_str());
        return;
    }
    vorkel_bench::ReportRatio(state, "prepared insert", clock.NanosecondsPer(state.iterations() * kInserts));
}
BENCHMARK(BM_VorkelPreparedInsert)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MemchrSemicolons(benchmark::State& state) {
    const std::string& script = Script();
    TRatioClock clock;
    std::size_t count = 0;
    for (auto _ : state) {
        clock.Start();
        const char* at = script.data();
        const char* end = script.data() + script.size();
        while ((at = static_cast<const char*>(std::memchr(at, ';', static_cast<std::size_t>(end - at)))) != nullptr) {
            ++count;
            ++at;
        }
        clock.Stop();
    }
    benchmark::DoNotOptimize(count);
    vorkel_bench::RecordReference(state, "scan", clock.NanosecondsPer(state.iterations() *
                                                                      static_cast<int64_t>(Script().size())));
}
BENCHMARK(BM_MemchrSemicolons);

void BM_ScanScript(benchmark::State& state) {
    const platform::UnicodeString script = platform::AnsiToUnicode(Script());
    TRatioClock clock;
    int statements = 0;
    for (auto _ : state) {
        vorkeltb::TVORKELParams params;
        clock.Start();
        int32_t position = 1, line = 1, column = 1, startLine = 0, startColumn = 0;
        platform::UnicodeString text;
        while (position <= static_cast<int32_t>(script.size())) {
            params.ScanStatement(script, position, text, true, startLine, startColumn, line, column);
            ++statements;
        }
        clock.Stop();
    }
    benchmark::DoNotOptimize(statements);
    vorkel_bench::ReportRatio(state, "scan", clock.NanosecondsPer(state.iterations() *
                                                                  static_cast<int64_t>(Script().size())));
}
BENCHMARK(BM_ScanScript)->Unit(benchmark::kMillisecond);

}  // namespace
