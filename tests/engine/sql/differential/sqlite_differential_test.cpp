// SELECT results compared with SQLite's on seeded random tables and queries.
//
// Both engines get the same two tables (same primary and secondary
// indexes, same rows) and run the same queries, written once and rendered
// in each dialect (TOP n after ORDER BY here, LIMIT n there). The queries
// stay within what both must agree on: no '' literals (an empty string is
// NULL here), NULLs only in a column that no condition compares (NULL =
// NULL is true here), every column qualified, AVG over FLOAT only and
// compared with COALESCE(AVG(x), 0) (an AVG over no values is 0 here), only
// lowercase letters in strings, floats that are exact binary fractions.
// The results are compared as multisets of rows, numbers to nine
// significant digits. A mismatch prints the seed, the data script and the
// query.
//
// VORKEL_LONG_TESTS=1 runs many more seeds.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/cursor/cursor_test_support.h"
#include "tests/engine/sql/sql_test_support.h"

namespace {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// One query in both dialects.
struct Query {
    std::string Vorkel;
    std::string Sqlite;
};

// ---- Values -------------------------------------------------------------------------

// Numbers to nine significant digits (so 2, 2.0 and 2.000000001 agree),
// anything else as it is; NULL is the empty text in both engines.
std::string Normalize(const std::string& Field) {
    if (Field.empty()) return Field;
    char* end = nullptr;
    const double value = std::strtod(Field.c_str(), &end);
    if (end == nullptr || *end != '\0') return Field;
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value == 0 ? 0.0 : value);
    return text;
}

Rows Sorted(Rows Value) {
    for (Row& row : Value) {
        for (std::string& field : row) field = Normalize(field);
    }
    std::sort(Value.begin(), Value.end());
    return Value;
}

std::string Render(const Rows& Value) {
    std::string text;
    for (const Row& row : Value) {
        for (std::size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + row[i];
        text += "\n";
    }
    return text;
}

// ---- The random schema, data and queries -----------------------------------------------

class Generator {
public:
    explicit Generator(uint32_t Seed) : FRandom(Seed) {}

    int Int(int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(FRandom); }
    bool Chance(int Percent) { return Int(1, 100) <= Percent; }
    template <typename T>
    const T& Pick(const std::vector<T>& Items) {
        return Items[static_cast<std::size_t>(Int(0, static_cast<int>(Items.size()) - 1))];
    }

    // Both tables: a unique key, two small integer columns with duplicates,
    // a float of quarters, a short string and a nullable integer that no
    // condition reads.
    std::vector<std::string> Schema() const {
        std::vector<std::string> statements;
        for (const char* table : {"a", "b"}) {
            const std::string t = table;
            statements.push_back("CREATE TABLE " + t +
                                 " (id INTEGER PRIMARY KEY, i1 INTEGER, i2 INTEGER, f FLOAT, s VARCHAR(6), n INTEGER)");
            statements.push_back("CREATE INDEX " + t + "_i1 ON " + t + " (i1)");
            statements.push_back("CREATE INDEX " + t + "_s ON " + t + " (s)");
        }
        return statements;
    }

    std::vector<std::string> Data() {
        std::vector<std::string> statements;
        for (const char* table : {"a", "b"}) {
            const int count = Chance(10) ? 0 : Int(1, 25);
            for (int id = 1; id <= count; ++id) {
                char f[32];
                std::snprintf(f, sizeof f, "%.2f", Int(-8, 8) / 4.0);
                const std::string n = Chance(30) ? "NULL" : std::to_string(Int(0, 3));
                statements.push_back(std::string("INSERT INTO ") + table + " (id, i1, i2, f, s, n) VALUES (" +
                                     std::to_string(id * 3) + ", " + std::to_string(Int(0, 4)) + ", " +
                                     std::to_string(Int(-3, 6)) + ", " + f + ", '" + Text() + "', " + n + ")");
            }
        }
        return statements;
    }

    Query Next() {
        switch (Int(0, 9)) {
            case 0:
            case 1: return Projection();
            case 2:
            case 3: return Join();
            case 4:
            case 5: return Grouped();
            case 6: return Distinct();
            case 7: return SetOperation();
            case 8: return Top();
            default: return SubSelect();
        }
    }

private:
    std::string Text() {
        std::string text;
        const int length = Int(1, 3);
        for (int i = 0; i < length; ++i) text += static_cast<char>('a' + Int(0, 2));
        return text;
    }
    std::string IntLiteral() { return std::to_string(Int(-2, 6)); }
    std::string FloatLiteral() {
        char f[32];
        std::snprintf(f, sizeof f, "%.2f", Int(-8, 8) / 4.0);
        return f;
    }

    // One comparable (never NULL) column and a literal of its kind.
    std::pair<std::string, std::string> ColumnAndLiteral(const std::string& T) {
        switch (Int(0, 4)) {
            case 0: return {T + ".id", std::to_string(Int(0, 80))};
            case 1: return {T + ".i1", IntLiteral()};
            case 2: return {T + ".i2", IntLiteral()};
            case 3: return {T + ".f", FloatLiteral()};
            default: return {T + ".s", "'" + Text() + "'"};
        }
    }

    std::string Atom(const std::string& T) {
        static const std::vector<std::string> ops = {"=", "<>", "<", "<=", ">", ">="};
        auto [column, literal] = ColumnAndLiteral(T);
        switch (Int(0, 5)) {
            case 0: {
                auto [low, high] = std::make_pair(Int(-2, 4), Int(0, 6));
                if (column.ends_with(".s") || column.ends_with(".f")) return column + " " + Pick(ops) + " " + literal;
                return column + " BETWEEN " + std::to_string(low) + " AND " + std::to_string(high);
            }
            case 1:
                if (column.ends_with(".s")) return column + " IN ('" + Text() + "', '" + Text() + "')";
                if (column.ends_with(".f")) return column + " " + Pick(ops) + " " + literal;
                return column + " IN (" + IntLiteral() + ", " + IntLiteral() + ", " + IntLiteral() + ")";
            case 2: return T + ".i1 " + Pick(ops) + " " + T + ".i2";
            default: return column + " " + Pick(ops) + " " + literal;
        }
    }

    std::string Condition(const std::string& T, int Depth = 0) {
        if (Depth >= 2 || Chance(45)) return Atom(T);
        switch (Int(0, 2)) {
            case 0: return "(" + Condition(T, Depth + 1) + " AND " + Condition(T, Depth + 1) + ")";
            case 1: return "(" + Condition(T, Depth + 1) + " OR " + Condition(T, Depth + 1) + ")";
            default: return "NOT (" + Condition(T, Depth + 1) + ")";
        }
    }
    std::string Where(const std::string& T) { return Chance(70) ? " WHERE " + Condition(T) : ""; }

    std::string Item(const std::string& T) {
        switch (Int(0, 7)) {
            case 0: return T + ".i1 + " + T + ".i2";
            case 1: return T + ".i2 * " + std::to_string(Int(-2, 3));
            case 2: return T + ".id - " + T + ".i1";
            case 3: return T + ".n";
            case 4: return T + ".f";
            case 5: return T + ".s";
            default: return T + (Chance(50) ? ".i1" : ".i2");
        }
    }
    std::string Items(const std::string& T, int Count) {
        std::string list;
        for (int i = 0; i < Count; ++i) list += (i ? ", " : "") + Item(T);
        return list;
    }
    static Query Same(const std::string& Text) { return {Text, Text}; }

    Query Projection() { return Same("SELECT " + Items("a", Int(1, 3)) + " FROM a" + Where("a")); }

    Query Join() {
        const bool outer = Chance(50);
        const std::string on = Pick(std::vector<std::string>{"i1", "i2", "s"});
        std::string text = "SELECT " + Items("a", Int(1, 2)) + ", " + Items("b", Int(1, 2)) + " FROM a " +
                           (outer ? "LEFT OUTER JOIN" : "INNER JOIN") + " b ON a." + on + " = b." + on;
        // No condition on the columns of a left outer join's target.
        if (Chance(60)) text += " WHERE " + (outer || Chance(50) ? Condition("a") : Condition("b"));
        return Same(text);
    }

    Query Grouped() {
        struct Aggregate {
            std::string Vorkel;
            std::string Sqlite;
            bool Comparable;  // may stand in HAVING
        };
        const std::vector<Aggregate> aggregates = {
            {"COUNT(*)", "COUNT(*)", true},
            {"COUNT(a.n)", "COUNT(a.n)", true},
            {"SUM(a.i2)", "SUM(a.i2)", true},
            {"SUM(a.n)", "SUM(a.n)", false},
            {"MIN(a.s)", "MIN(a.s)", false},
            {"MAX(a.i2)", "MAX(a.i2)", true},
            {"MIN(a.n)", "MIN(a.n)", false},
            {"AVG(a.f)", "COALESCE(AVG(a.f), 0)", false},
        };
        const bool grouped = Chance(75);
        const std::string group = "a." + Pick(std::vector<std::string>{"i1", "s", "n", "i2"});
        std::vector<Aggregate> chosen;
        for (int i = Int(1, 3); i > 0; --i) chosen.push_back(Pick(aggregates));
        Query query;
        query.Vorkel = query.Sqlite = "SELECT " + std::string(grouped ? group + ", " : "");
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            query.Vorkel += (i ? ", " : "") + chosen[i].Vorkel;
            query.Sqlite += (i ? ", " : "") + chosen[i].Sqlite;
        }
        const std::string rest = " FROM a" + Where("a") + (grouped ? " GROUP BY " + group : "");
        query.Vorkel += rest;
        query.Sqlite += rest;
        if (grouped) {
            for (const Aggregate& aggregate : chosen) {
                if (!aggregate.Comparable || !Chance(50)) continue;
                const std::string having = " HAVING " + aggregate.Vorkel + " >= " + std::to_string(Int(0, 3));
                query.Vorkel += having;
                query.Sqlite += having;
                break;
            }
        }
        return query;
    }

    Query Distinct() { return Same("SELECT DISTINCT " + Items("a", Int(1, 2)) + " FROM a" + Where("a")); }

    Query SetOperation() {
        static const std::vector<std::string> operations = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
        auto operand = [&](const std::string& T) { return "SELECT " + T + ".i1, " + T + ".s FROM " + T + Where(T); };
        std::string text = operand("a") + " " + Pick(operations) + " " + operand("b");
        if (Chance(30)) text += " " + Pick(operations) + " " + operand("a");
        return Same(text);
    }

    Query Top() {
        const int n = Int(1, 6);
        const std::string order = std::string(" ORDER BY a.id") + (Chance(50) ? " DESC" : "");
        const std::string columns = "a.id, " + Items("a", Int(1, 2));
        const std::string from = " FROM a" + Where("a");
        return {"SELECT " + columns + from + order + " TOP " + std::to_string(n),
                "SELECT " + columns + from + order + " LIMIT " + std::to_string(n)};
    }

    Query SubSelect() {
        const std::string column = Pick(std::vector<std::string>{"i1", "i2", "s"});
        return Same("SELECT " + Items("a", Int(1, 2)) + " FROM a WHERE " + (Chance(30) ? "NOT " : "") + "a." +
                    column + (Chance(50) ? " NOT IN" : " IN") + " (SELECT b." + column + " FROM b" + Where("b") +
                    ")" + (Chance(40) ? " AND " + Condition("a") : ""));
    }

    std::mt19937 FRandom;
};

// ---- SQLite ------------------------------------------------------------------------------

class SqliteDatabase {
public:
    SqliteDatabase() { sqlite3_open(":memory:", &FDb); }
    ~SqliteDatabase() { sqlite3_close(FDb); }

    std::string Run(const std::string& Text) {
        char* error = nullptr;
        if (sqlite3_exec(FDb, Text.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return {};
        std::string message = error != nullptr ? error : "error";
        sqlite3_free(error);
        return message;
    }

    bool Select(const std::string& Text, Rows& Result, std::string& Error) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(FDb, Text.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            Error = sqlite3_errmsg(FDb);
            return false;
        }
        int step;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            Row row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const unsigned char* text = sqlite3_column_text(statement, i);
                row.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
            }
            Result.push_back(std::move(row));
        }
        if (step != SQLITE_DONE) Error = sqlite3_errmsg(FDb);
        sqlite3_finalize(statement);
        return step == SQLITE_DONE;
    }

private:
    sqlite3* FDb = nullptr;
};

// ---- The engine, through vorkel-probe ------------------------------------------------------

std::string Join(const std::vector<std::string>& Statements) {
    std::string script;
    for (const std::string& statement : Statements) script += statement + ";\n";
    return script;
}

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> lines;
    std::istringstream in(Text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

Row Fields(const std::string& Line) {
    Row fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = Line.find('|', start);
        fields.push_back(Line.substr(start, bar - start));
        if (bar == std::string::npos) return fields;
        start = bar + 1;
    }
}

class SqliteDifferentialTest : public cursor_test::CursorTest {
protected:
    void RunSeed(uint32_t Seed, int QueryCount) {
        Generator generator(Seed);
        std::vector<std::string> setup = generator.Schema();
        const std::vector<std::string> data = generator.Data();
        setup.insert(setup.end(), data.begin(), data.end());
        const std::string dir = Dir() + "/seed" + std::to_string(Seed);
        std::filesystem::create_directories(dir);

        SqliteDatabase sqlite;
        ASSERT_EQ(sqlite.Run(Join(setup)), "") << "seed " << Seed;
        const sqltest::ProbeResult created = sqltest::RunProbe({"sql", dir, Join(setup)});
        ASSERT_EQ(created.Status, 0) << "seed " << Seed << "\n" << created.Output;

        std::vector<Query> queries;
        for (int i = 0; i < QueryCount; ++i) queries.push_back(generator.Next());
        std::vector<std::string> texts;
        for (const Query& query : queries) texts.push_back(query.Vorkel);
        const sqltest::ProbeResult run = sqltest::RunProbe({"sql", dir, Join(texts)});

        // Each SELECT prints its header, its rows and "ROWS n".
        const std::vector<std::string> lines = Lines(run.Output);
        std::size_t at = 0;
        for (std::size_t q = 0; q < queries.size(); ++q) {
            const std::string context = "seed " + std::to_string(Seed) + "\ndata:\n" + Join(data) +
                                        "query: " + queries[q].Vorkel + "\nSQLite: " + queries[q].Sqlite;
            ASSERT_LT(at, lines.size()) << context << "\n" << run.Output;
            ASSERT_NE(lines[at].rfind("ERROR", 0), 0u) << context << "\n" << lines[at];
            Rows ours;
            std::size_t end = at + 1;
            while (end < lines.size() && lines[end].rfind("ROWS ", 0) != 0) ours.push_back(Fields(lines[end++]));
            ASSERT_LT(end, lines.size()) << context << "\n" << run.Output;
            EXPECT_EQ(lines[end], "ROWS " + std::to_string(ours.size())) << context;
            at = end + 1;

            Rows theirs;
            std::string error;
            ASSERT_TRUE(sqlite.Select(queries[q].Sqlite, theirs, error)) << context << "\n" << error;
            const Rows left = Sorted(ours);
            const Rows right = Sorted(theirs);
            if (left != right) {
                ADD_FAILURE() << context << "\nVORKEL:\n" << Render(left) << "SQLite:\n" << Render(right);
                return;
            }
        }
    }
};

TEST_F(SqliteDifferentialTest, RandomQueriesAgreeWithSqlite) {
    const bool longRun = std::getenv("VORKEL_LONG_TESTS") != nullptr;
    const uint32_t seeds = longRun ? 400 : 12;
    for (uint32_t seed = 1; seed <= seeds && !HasFailure(); ++seed) RunSeed(seed, longRun ? 60 : 30);
}

}  // namespace
