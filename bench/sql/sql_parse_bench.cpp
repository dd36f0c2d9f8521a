// Parsing a script of mixed statements (joins, grouping, INSERT, CREATE
// TABLE) into query managers, beside SQLite's sqlite3_prepare_v2 of the
// equivalent statements on the same schema. SQLite also resolves names and
// plans each statement, so it does more than our parser.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/model/query_manager.h"
#include "engine/sql/statement/statement_manager.h"

#ifdef VORKEL_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace vorkelsq;

// Both benchmarks run this list, so each statement must suit both parsers. Diary must stay out of
// the SQLite schema below: its CREATE TABLE is prepared but never stepped, so it can be prepared
// again in each iteration.
const std::vector<std::string> kStatements = {
    "SELECT d.Code, d.Amount, a.Name FROM Cash d JOIN Account a ON d.Code = a.Code WHERE d.Amount > 100 AND "
    "a.Name LIKE 'Food%' ORDER BY d.Code, d.Amount DESC",
    "SELECT Code, COUNT(*), SUM(Amount), AVG(Amount) FROM Cash WHERE EntryDate BETWEEN '2024-01-01' AND "
    "'2024-12-31' GROUP BY Code HAVING SUM(Amount) > 1000 ORDER BY 1",
    "INSERT INTO Cash (EntryDate, Code, Summary, Amount) VALUES ('2024-05-01', 'A001', 'Taxi', 2500)",
    "UPDATE Cash SET Amount = Amount + 1 WHERE Code IN ('A001', 'B002') AND Amount < 50",
    "CREATE TABLE Diary (EntryDate DATE, Weather VARCHAR(40), Received VARCHAR(80), Sent VARCHAR(80), "
    "Body VARCHAR(500), PRIMARY KEY (EntryDate))",
};

std::size_t ScriptBytes() {
    std::size_t bytes = 0;
    for (const std::string& s : kStatements) bytes += s.size();
    return bytes;
}

void BM_VorkelParseStatements(benchmark::State& state) {
    // Parsing alone needs neither a session nor a database, so both are null.
    TVORKELStatementManager statement(nullptr, nullptr);
    vorkellb::TVORKELExprParser& parser = statement.Parser();
    for (auto _ : state) {
        for (const std::string& text : kStatements) {
            // Each statement gets a fresh query manager, so no parsed fields carry over from the
            // one before. The parser is shared, so its context must be pointed at the new query
            // each time, before ParseQuery runs.
            TVORKELQueryManager query(&statement);
            parser.ErrorContext = "SQL statement";
            parser.ObjectContext = &query;
            parser.SetExpression(text, 1, 1);
            parser.NextToken();
            query.ParseQuery(nullptr);
            benchmark::DoNotOptimize(query.FResultFields.GetCount());
        }
    }
    // One iteration parses the whole script, so the throughput is iterations times the bytes of
    // all statements together.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ScriptBytes()));
    state.SetLabel(std::to_string(kStatements.size()) + " statements");
}
BENCHMARK(BM_VorkelParseStatements);

#ifdef VORKEL_HAVE_SQLITE
void BM_SqlitePrepareStatements(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    // SQLite looks up tables and columns while preparing, so Cash and Account must exist first;
    // they can stay empty because nothing is executed.
    sqlite3_exec(db,
                 "CREATE TABLE Cash (EntryDate DATE, Code CHAR(4), Summary VARCHAR(40), Amount FLOAT);"
                 "CREATE TABLE Account (Code CHAR(4) PRIMARY KEY, Name VARCHAR(20));",
                 nullptr, nullptr, nullptr);
    for (auto _ : state) {
        for (const std::string& text : kStatements) {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &stmt, nullptr);
            benchmark::DoNotOptimize(stmt);
            // If preparing fails, stmt is null, which sqlite3_finalize accepts as a no-op.
            sqlite3_finalize(stmt);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ScriptBytes()));
    state.SetLabel(std::to_string(kStatements.size()) + " statements");
    sqlite3_close(db);
}
BENCHMARK(BM_SqlitePrepareStatements);
#endif

}  // namespace
