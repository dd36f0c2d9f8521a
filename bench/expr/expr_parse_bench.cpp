// Parsing a filter of about 200 characters into a token tree, and packing and
// unpacking that tree, beside two references doing comparable work in the same
// run: a plain copy of the same bytes (the floor) and SQLite's
// sqlite3_prepare_v2 of an equivalent WHERE clause (a mature parser that also
// resolves names and plans, so it does more than ours).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/tree/expr_packing.h"
#include "engine/expr/parse/expr_parser.h"
#include "engine/storage/os/error_codes.h"

#ifdef VORKEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace vorkellb;

const std::string kFilter =
    "(Amount > 1000 AND Category IN ('Food', 'Rent', 'Travel')) OR (UPPER(Summary) LIKE 'TAXI%' AND "
    "EntryDate BETWEEN '2024-01-01' AND '2024-12-31') OR (Code = 17 AND NOT Closed = TRUE AND Balance - 5 < 0)";

TVORKELExprTree ParseFilter(TVORKELExprParser& parser) {
    parser.SetExpression(kFilter, 1, 1);
    parser.NextToken();
    return parser.ParseExpression1(TVORKELParseOptions{pmAllowExtPredicates});
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFilter.size()));
    state.SetLabel(std::to_string(kFilter.size()) + " characters");
}

void BM_VorkelParseFilter(benchmark::State& state) {
    TVORKELExprParser parser;
    parser.ErrorCode = vorkelcn::VORKEL_INVALIDFILTER;
    parser.ErrorContext = "filter expression";
    for (auto _ : state) {
        TVORKELExprTree tree = ParseFilter(parser);
        benchmark::DoNotOptimize(tree.get());
    }
    SetBytes(state);
}
BENCHMARK(BM_VorkelParseFilter);

void BM_VorkelPackAndUnpackTree(benchmark::State& state) {
    TVORKELExprParser parser;
    TVORKELExprTree tree = ParseFilter(parser);
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        int32_t size = PackExpressionTree(tree.get(), buffer);
        TVORKELExprToken* root = nullptr;
        UnpackExpressionTree(buffer.data(), size, root);
        benchmark::DoNotOptimize(root);
        FreeExpressionTree(root);
    }
    state.SetLabel(std::to_string(buffer.size()) + " packed bytes");
}
BENCHMARK(BM_VorkelPackAndUnpackTree);

void BM_ReferenceCopyOfTheFilterBytes(benchmark::State& state) {
    std::vector<char> target(kFilter.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(kFilter.data());
        std::memcpy(target.data(), kFilter.data(), kFilter.size());
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
BENCHMARK(BM_ReferenceCopyOfTheFilterBytes);

#ifdef VORKEL_HAVE_SQLITE
void BM_ReferenceSqlitePrepareWhere(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
                 "CREATE TABLE Kinsen (Amount INTEGER, Category TEXT, Summary TEXT, EntryDate TEXT, Code INTEGER, "
                 "Closed INTEGER, Balance INTEGER)",
                 nullptr, nullptr, nullptr);
    // SQLite writes TRUE as 1 and string concatenation is the same here.
    std::string sql = "SELECT * FROM Kinsen WHERE " + kFilter;
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db));
            break;
        }
        benchmark::DoNotOptimize(statement);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    SetBytes(state);
}
BENCHMARK(BM_ReferenceSqlitePrepareWhere);
#endif

}  // namespace
