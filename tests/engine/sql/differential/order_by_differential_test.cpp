// ORDER BY compared with SQLite on the same table: ascending and descending,
// on the primary key, a secondary index, a composite and a case-insensitive
// index (read forwards, from their end, or not usable), with ranges, NULLs,
// equal values and rows written into the places of deleted ones.
//
// Every row is compared whole (as a multiset: both engines must return the
// same rows), and the ordered columns row by row in the order returned.
// Rows whose ordered columns are equal may stand in any order in SQLite, so
// their order is compared only where the ORDER BY makes it total; the order
// of such ties in this engine is checked against its own temporary order in
// execute/order_walk_test.cpp. A case-insensitive order compares the ordered
// columns without regard to letter case, the rows themselves exactly. NULL
// is below every value in this engine's comparisons, so a condition with <
// or <= on a column that holds NULLs says IS NOT NULL as well.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "tests/engine/sql/differential/result_rows.h"
#include "tests/engine/sql/execute/select_test_support.h"

namespace selecttest {
namespace {

using differential::Render;
using differential::Row;
using differential::Rows;
using differential::SplitRows;

std::string Folded(std::string Text) {
    for (char& c : Text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return Text;
}

// One query in both dialects: the result columns that the ORDER BY orders
// by (0-based), whether they order without regard to letter case, and
// whether the order is total (no two rows with equal ordered columns).
struct OrderCase {
    const char* Vorkel;
    const char* Sqlite;
    std::vector<std::size_t> Ordered;
    bool NoCase = false;
    bool Total = false;
};

class OrderByDifferentialTest : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        sqlite3_open(":memory:", &sqlite_);
        Both("CREATE TABLE o (id INTEGER, v INTEGER, s VARCHAR(8), a INTEGER, b VARCHAR(8), PRIMARY KEY (id))");
        Run("CREATE INDEX ByV ON o (v)");
        Run("CREATE NOCASE INDEX ByS ON o (s)");
        Run("CREATE INDEX ByAB ON o (a, b)");
        Sqlite("CREATE INDEX byv ON o (v)");
        Sqlite("CREATE INDEX bys ON o (s COLLATE NOCASE)");
        Sqlite("CREATE INDEX byab ON o (a, b)");
        // Keys out of physical order, many equal values, NULLs in every
        // indexed column; then rows deleted and new ones written into the
        // freed places.
        // Letter case only where the order ignores it: the two engines
        // order upper against lower case differently otherwise.
        const char* strings[] = {"ab", "AB", "b", "Ba", "c", "abc", "aB", "C"};
        const char* lower[] = {"ab", "b", "ba", "c", "abc", "a", "bb", "ca"};
        Rows rows;
        for (int i = 0; i < 60; ++i) {
            const int id = (i * 37) % 60 + 1;
            rows.push_back({std::to_string(id), i % 11 == 4 ? "" : std::to_string(i % 6),
                            i % 13 == 6 ? "" : strings[i % 8], i % 10 == 7 ? "" : std::to_string(i % 3),
                            i % 9 == 2 ? "" : lower[(i / 3) % 8]});
        }
        Insert(rows);
        Both("DELETE FROM o WHERE id IN (2, 5, 17, 18, 33, 41, 59)");
        Insert({{"70", "3", "ab", "1", "b"},
                {"71", "", "AB", "", ""},
                {"72", "0", "Ba", "2", "ca"},
                {"73", "5", "c", "0", "ab"}});
    }
    void TearDown() override {
        sqlite3_close(sqlite_);
        SelectTest::TearDown();
    }

    void Sqlite(const std::string& Sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(sqlite_, Sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    }
    void Both(const std::string& Sql) {
        Run(Sql);
        Sqlite(Sql);
    }
    void Insert(const Rows& Values) {
        Fill("o", Values);
        for (const Row& row : Values) {
            std::string sql = "INSERT INTO o VALUES (";
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (i) sql += ", ";
                const bool text = i == 2 || i == 4;
                sql += row[i].empty() ? "NULL" : text ? "'" + row[i] + "'" : row[i];
            }
            Sqlite(sql + ")");
        }
    }
    // SQLite's rows, NULL written as this engine's RowsOf writes it.
    Rows SqliteRows(const std::string& Sql) {
        Rows rows;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(sqlite_, Sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
            << sqlite3_errmsg(sqlite_) << "\n" << Sql;
        while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
            Row row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const unsigned char* text = sqlite3_column_text(statement, i);
                row.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "-");
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return rows;
    }

    static Rows OrderedColumns(const Rows& Value, const OrderCase& Case) {
        Rows keys;
        for (const Row& row : Value) {
            Row key;
            for (std::size_t column : Case.Ordered) {
                key.push_back(column < row.size() ? (Case.NoCase ? Folded(row[column]) : row[column]) : "?");
            }
            keys.push_back(std::move(key));
        }
        return keys;
    }

    void ExpectSameAsSqlite(const OrderCase& Case) {
        const Rows theirs = SqliteRows(Case.Sqlite);
        for (const bool live : {false, true}) {
            Prepare(Case.Vorkel, live);
            const Rows ours = SplitRows(RowsOf(Execute()));
            const std::string context = std::string(Case.Vorkel) + (statement_->IsLiveResult() ? " (live)" : "") +
                                        "\nVORKEL:\n" + Render(ours) + "SQLite:\n" + Render(theirs);
            if (Case.Total) {
                EXPECT_EQ(ours, theirs) << context;
            } else {
                EXPECT_EQ(OrderedColumns(ours, Case), OrderedColumns(theirs, Case)) << context;
                Rows left = ours;
                Rows right = theirs;
                std::sort(left.begin(), left.end());
                std::sort(right.begin(), right.end());
                EXPECT_EQ(left, right) << context;
            }
        }
    }

    sqlite3* sqlite_ = nullptr;
};

TEST_F(OrderByDifferentialTest, OrderedRowsMatchSqlite) {
    const OrderCase cases[] = {
        // The primary key, whole and in ranges, both ways.
        {"SELECT id, v, s FROM o ORDER BY id", "SELECT id, v, s FROM o ORDER BY id", {0}, false, true},
        {"SELECT id, v, s FROM o ORDER BY id DESC", "SELECT id, v, s FROM o ORDER BY id DESC", {0}, false, true},
        {"SELECT id, v, s FROM o WHERE id BETWEEN 10 AND 40 ORDER BY id DESC",
         "SELECT id, v, s FROM o WHERE id BETWEEN 10 AND 40 ORDER BY id DESC", {0}, false, true},
        {"SELECT id, v FROM o WHERE id > 50 ORDER BY id", "SELECT id, v FROM o WHERE id > 50 ORDER BY id", {0}, false,
         true},
        {"SELECT id, v FROM o WHERE id < 0 ORDER BY id DESC", "SELECT id, v FROM o WHERE id < 0 ORDER BY id DESC", {0},
         false, true},
        // A secondary index with equal values and NULLs: whole, in ranges,
        // with a condition that no index serves beside the range.
        {"SELECT id, v, s FROM o ORDER BY v", "SELECT id, v, s FROM o ORDER BY v", {1}},
        {"SELECT id, v, s FROM o ORDER BY v DESC", "SELECT id, v, s FROM o ORDER BY v DESC", {1}},
        {"SELECT id, v, s FROM o WHERE v >= 1 AND v < 4 ORDER BY v DESC",
         "SELECT id, v, s FROM o WHERE v >= 1 AND v < 4 ORDER BY v DESC", {1}},
        {"SELECT id, v, s FROM o WHERE v BETWEEN 2 AND 5 ORDER BY v",
         "SELECT id, v, s FROM o WHERE v BETWEEN 2 AND 5 ORDER BY v", {1}},
        {"SELECT id, v, s FROM o WHERE v = 3 ORDER BY v DESC", "SELECT id, v, s FROM o WHERE v = 3 ORDER BY v DESC",
         {1}},
        {"SELECT id, v FROM o WHERE v IS NULL ORDER BY v DESC", "SELECT id, v FROM o WHERE v IS NULL ORDER BY v DESC",
         {1}},
        {"SELECT id, v, a FROM o WHERE v IS NOT NULL AND v <= 4 AND a = 1 ORDER BY v DESC",
         "SELECT id, v, a FROM o WHERE v IS NOT NULL AND v <= 4 AND a = 1 ORDER BY v DESC", {1}},
        {"SELECT id, v, s FROM o WHERE v > 2 OR id < 10 ORDER BY 2 DESC",
         "SELECT id, v, s FROM o WHERE v > 2 OR id < 10 ORDER BY 2 DESC", {1}},
        // The same with the key made total by the primary key after it.
        {"SELECT id, v, s FROM o WHERE v >= 1 ORDER BY v DESC, id",
         "SELECT id, v, s FROM o WHERE v >= 1 ORDER BY v DESC, id", {1, 0}, false, true},
        {"SELECT id, v, s FROM o ORDER BY v, id DESC", "SELECT id, v, s FROM o ORDER BY v, id DESC", {1, 0}, false,
         true},
        // A composite index (a, b): forwards for a, b, from its end for
        // a DESC, b DESC; mixed directions are no index's order.
        {"SELECT id, a, b FROM o ORDER BY a, b", "SELECT id, a, b FROM o ORDER BY a, b", {1, 2}},
        {"SELECT id, a, b FROM o ORDER BY a DESC, b DESC", "SELECT id, a, b FROM o ORDER BY a DESC, b DESC", {1, 2}},
        {"SELECT id, a, b FROM o ORDER BY a DESC, b", "SELECT id, a, b FROM o ORDER BY a DESC, b", {1, 2}},
        {"SELECT id, a, b FROM o WHERE a = 1 ORDER BY a DESC, b DESC",
         "SELECT id, a, b FROM o WHERE a = 1 ORDER BY a DESC, b DESC", {1, 2}},
        {"SELECT id, a, b FROM o WHERE a >= 1 ORDER BY a DESC", "SELECT id, a, b FROM o WHERE a >= 1 ORDER BY a DESC",
         {1}},
        {"SELECT id, a, b FROM o WHERE a IS NOT NULL AND a < 2 AND b > 'b' ORDER BY a, b",
         "SELECT id, a, b FROM o WHERE a IS NOT NULL AND a < 2 AND b > 'b' ORDER BY a, b", {1, 2}},
        // A case-insensitive index: the order of ORDER BY ... NOCASE.
        {"SELECT id, s FROM o ORDER BY s NOCASE", "SELECT id, s FROM o ORDER BY s COLLATE NOCASE", {1}, true},
        {"SELECT id, s FROM o ORDER BY s DESC NOCASE", "SELECT id, s FROM o ORDER BY s COLLATE NOCASE DESC", {1},
         true},
        {"SELECT id, s FROM o WHERE s >= 'b' ORDER BY s DESC NOCASE",
         "SELECT id, s FROM o WHERE s >= 'b' ORDER BY s COLLATE NOCASE DESC", {1}, true},
        // Strings in their own order (lower case only), through the
        // composite index's second field or no index.
        {"SELECT id, b FROM o WHERE b IS NOT NULL ORDER BY b DESC",
         "SELECT id, b FROM o WHERE b IS NOT NULL ORDER BY b DESC", {1}},
        {"SELECT id, b, a FROM o WHERE b IS NOT NULL AND b < 'c' ORDER BY b, a DESC, id",
         "SELECT id, b, a FROM o WHERE b IS NOT NULL AND b < 'c' ORDER BY b, a DESC, id", {1, 2, 0}, false, true},
    };
    for (const OrderCase& c : cases) ExpectSameAsSqlite(c);
}

}  // namespace
}  // namespace selecttest
