// GROUP BY and aggregates compared with SQLite on the same tables: groups on
// an integer, a SMALLINT, a text and two columns, with and without a
// condition, HAVING, aggregates without GROUP BY (over all rows, some and
// none), and over inner and outer joins.
//
// The columns hold NULLs, sums that pass the range of the column's own type
// (SMALLINT and WORD sums widened to INTEGER, INTEGER sums to LARGEINT),
// negative values and floats that are exact binary fractions. This engine
// returns the groups of a GROUP BY without ORDER BY in the order of the
// grouping columns (NULL first), so SQLite's side orders by them and the
// rows are compared in order, every column as text (SQLite's floating
// values written as this engine writes floats). An AVG over no values is 0
// here, NULL in SQLite, and an AVG of integers divides as integers here:
// SQLite's side says so (COALESCE, integer division).
#include <sqlite3.h>

#include <string>
#include <vector>

#include "engine/storage/files/cache/result_files.h"
#include "tests/engine/sql/differential/result_rows.h"
#include "tests/engine/sql/execute/select_test_support.h"

namespace selecttest {
namespace {

using differential::Render;
using differential::Row;
using differential::Rows;
using differential::SplitRows;

// One field of SQLite's result: its text, and for a floating value the value.
struct SqliteField {
    std::string Text;
    bool IsFloat = false;
    double Float = 0;
};
using SqliteRow = std::vector<SqliteField>;

std::string Render(const std::vector<SqliteRow>& Value) {
    std::string text;
    for (const SqliteRow& row : Value) {
        for (std::size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + row[i].Text;
        text += "\n";
    }
    return text;
}

// A floating value of SQLite's is written as this engine writes its floats.
bool SameField(const std::string& Ours, const SqliteField& Theirs) {
    if (!Theirs.IsFloat) return Ours == Theirs.Text;
    return Ours == vorkellb::EngineFloatToStr(Theirs.Float);
}

struct GroupCase {
    const char* Vorkel;
    const char* Sqlite;
};

class GroupByDifferentialTest : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        sqlite3_open(":memory:", &sqlite_);
        Both("CREATE TABLE g (id INTEGER, k SMALLINT, w WORD, i INTEGER, big LARGEINT, f FLOAT, s VARCHAR(8), "
             "t VARCHAR(8), PRIMARY KEY (id))");
        Both("CREATE TABLE h (id INTEGER, x INTEGER, PRIMARY KEY (id))");
        const char* smalls[] = {"20000", "30000", "-32000", "7"};
        const char* words[] = {"60000", "1", "65535"};
        const char* integers[] = {"2147483000", "-2147483000", "1", "123456"};
        const char* texts[] = {"'ab'", "'b'", "'abc'", "'ca'", "'a'"};
        for (int id = 1; id <= 240; ++id) {
            const std::string k = id % 11 == 0 ? "NULL" : smalls[(id * 7) % 4];
            const std::string w = id % 10 == 3 ? "NULL" : words[id % 3];
            const std::string i = id % 7 == 3 ? "NULL" : integers[(id / 3) % 4];
            const std::string big =
                id % 9 == 1 ? "NULL" : std::to_string(int64_t{id} * 1000000007LL * (id % 2 ? 1 : -3));
            const std::string f = id % 9 == 4 ? "NULL" : std::to_string((id % 8) * 0.25 - 0.75);
            const std::string s = id % 13 == 5 ? "NULL" : texts[(id * 3) % 5];
            const std::string t = id % 17 == 2 ? "NULL" : (id % 4 < 2 ? "'x'" : "'y'");
            Both("INSERT INTO g (id, k, w, i, big, f, s, t) VALUES (" + std::to_string(id) + ", " + k + ", " + w +
                 ", " + i + ", " + big + ", " + f + ", " + s + ", " + t + ")");
            if (id % 3 != 0) {
                const std::string x = id % 4 == 0 ? "NULL" : std::to_string(id % 5 - 2);
                Both("INSERT INTO h (id, x) VALUES (" + std::to_string(id) + ", " + x + ")");
            }
        }
    }
    void TearDown() override {
        vorkelen::SetResultMemoryLimit(vorkelen::DefaultResultMemoryLimit);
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
    // SQLite's rows, NULL written as this engine's RowsOf writes it.
    std::vector<SqliteRow> SqliteRows(const std::string& Sql) {
        std::vector<SqliteRow> rows;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(sqlite_, Sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
            << sqlite3_errmsg(sqlite_) << "\n" << Sql;
        while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
            SqliteRow row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                SqliteField field;
                const unsigned char* text = sqlite3_column_text(statement, i);
                field.Text = text != nullptr ? reinterpret_cast<const char*>(text) : "-";
                if (sqlite3_column_type(statement, i) == SQLITE_FLOAT) {
                    field.IsFloat = true;
                    field.Float = sqlite3_column_double(statement, i);
                }
                row.push_back(std::move(field));
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return rows;
    }

    void ExpectSameAsSqlite(const GroupCase& Case) {
        const std::vector<SqliteRow> theirs = SqliteRows(Case.Sqlite);
        const Rows ours = SplitRows(Select(Case.Vorkel));
        const std::string context =
            std::string(Case.Vorkel) + "\nVORKEL:\n" + Render(ours) + "SQLite:\n" + Render(theirs);
        ASSERT_EQ(ours.size(), theirs.size()) << context;
        for (std::size_t r = 0; r < ours.size(); ++r) {
            ASSERT_EQ(ours[r].size(), theirs[r].size()) << "row " << r << "\n" << context;
            for (std::size_t c = 0; c < ours[r].size(); ++c) {
                EXPECT_TRUE(SameField(ours[r][c], theirs[r][c])) << "row " << r << " column " << c << "\n" << context;
            }
        }
    }

    sqlite3* sqlite_ = nullptr;
};

const GroupCase kCases[] = {
    // One integer key: sums widened past INTEGER, counts of a column
    // with NULLs, MIN and MAX of integers, floats and big integers.
    {"SELECT i, SUM(i), COUNT(*), COUNT(f), MIN(big), MAX(big), SUM(f) FROM g GROUP BY i",
     "SELECT i, SUM(i), COUNT(*), COUNT(f), MIN(big), MAX(big), SUM(f) FROM g GROUP BY i ORDER BY i"},
    // SMALLINT and WORD keys and sums past their own range.
    {"SELECT k, SUM(k), SUM(w), MIN(k), MAX(w), COUNT(k) FROM g GROUP BY k",
     "SELECT k, SUM(k), SUM(w), MIN(k), MAX(w), COUNT(k) FROM g GROUP BY k ORDER BY k"},
    {"SELECT w, SUM(k), COUNT(*), SUM(big), MIN(f) FROM g GROUP BY w",
     "SELECT w, SUM(k), COUNT(*), SUM(big), MIN(f) FROM g GROUP BY w ORDER BY w"},
    // Averages: integers divide as integers, no value gives 0.
    {"SELECT s, AVG(i), AVG(k), AVG(f), AVG(big) FROM g GROUP BY s",
     "SELECT s, COALESCE(SUM(i) / COUNT(i), 0), COALESCE(SUM(k) / COUNT(k), 0), COALESCE(AVG(f), 0), "
     "COALESCE(SUM(big) / COUNT(big), 0) FROM g GROUP BY s ORDER BY s"},
    // A text key, and MIN and MAX of text.
    {"SELECT s, COUNT(*), COUNT(s), SUM(i), MAX(f), MIN(t), MAX(t) FROM g GROUP BY s",
     "SELECT s, COUNT(*), COUNT(s), SUM(i), MAX(f), MIN(t), MAX(t) FROM g GROUP BY s ORDER BY s"},
    // Two keys, the text one first.
    {"SELECT s, t, COUNT(*), SUM(big), MIN(i), MAX(k) FROM g GROUP BY s, t",
     "SELECT s, t, COUNT(*), SUM(big), MIN(i), MAX(k) FROM g GROUP BY s, t ORDER BY s, t"},
    {"SELECT i, t, SUM(f), COUNT(w) FROM g GROUP BY i, t",
     "SELECT i, t, SUM(f), COUNT(w) FROM g GROUP BY i, t ORDER BY i, t"},
    // A key column after the aggregates, and a condition.
    {"SELECT SUM(i), COUNT(*), k FROM g WHERE id > 50 AND f >= 0 GROUP BY k",
     "SELECT SUM(i), COUNT(*), k FROM g WHERE id > 50 AND f >= 0 GROUP BY k ORDER BY k"},
    // HAVING on a count and on a sum.
    {"SELECT s, COUNT(*), SUM(k) FROM g GROUP BY s HAVING COUNT(*) >= 48",
     "SELECT s, COUNT(*), SUM(k) FROM g GROUP BY s HAVING COUNT(*) >= 48 ORDER BY s"},
    {"SELECT i, SUM(w) FROM g GROUP BY i HAVING SUM(w) > 1000000",
     "SELECT i, SUM(w) FROM g GROUP BY i HAVING SUM(w) > 1000000 ORDER BY i"},
    // Without GROUP BY: all rows, some rows, no row.
    {"SELECT COUNT(*), SUM(i), SUM(k), MIN(k), MAX(big), COUNT(s), SUM(f), MIN(f) FROM g",
     "SELECT COUNT(*), SUM(i), SUM(k), MIN(k), MAX(big), COUNT(s), SUM(f), MIN(f) FROM g"},
    {"SELECT COUNT(*), SUM(w), MAX(i), AVG(f) FROM g WHERE k = 7",
     "SELECT COUNT(*), SUM(w), MAX(i), COALESCE(AVG(f), 0) FROM g WHERE k = 7"},
    {"SELECT COUNT(*), COUNT(i), SUM(i), MIN(f), MAX(s) FROM g WHERE id < 0",
     "SELECT COUNT(*), COUNT(i), SUM(i), MIN(f), MAX(s) FROM g WHERE id < 0"},
    {"SELECT COUNT(*) FROM g WHERE f > 0", "SELECT COUNT(*) FROM g WHERE f > 0"},
    // Over joins: an inner join, and an outer join whose missing rows
    // are NULL in every column of h.
    {"SELECT g.s, COUNT(*), SUM(h.x), MIN(h.x), COUNT(h.x) FROM g INNER JOIN h ON g.id = h.id GROUP BY g.s",
     "SELECT g.s, COUNT(*), SUM(h.x), MIN(h.x), COUNT(h.x) FROM g INNER JOIN h ON g.id = h.id GROUP BY g.s "
     "ORDER BY g.s"},
    {"SELECT g.k, COUNT(*), SUM(h.x), MAX(h.x), COUNT(h.id) FROM g LEFT OUTER JOIN h ON g.id = h.id GROUP BY g.k",
     "SELECT g.k, COUNT(*), SUM(h.x), MAX(h.x), COUNT(h.id) FROM g LEFT OUTER JOIN h ON g.id = h.id GROUP BY g.k "
     "ORDER BY g.k"},
    {"SELECT COUNT(*), SUM(h.x), COUNT(h.x), SUM(g.i) FROM g LEFT OUTER JOIN h ON g.id = h.id",
     "SELECT COUNT(*), SUM(h.x), COUNT(h.x), SUM(g.i) FROM g LEFT OUTER JOIN h ON g.id = h.id"},
};

TEST_F(GroupByDifferentialTest, GroupsAndAggregatesMatchSqliteInOrder) {
    for (const GroupCase& c : kCases) ExpectSameAsSqlite(c);
}

// With room in memory for a few groups only, the groups met first are
// written to the result and the later ones are found and merged through
// the result's index, while rows of both kinds keep coming.
TEST_F(GroupByDifferentialTest, GroupsPastTheResultMemoryLimitMatchSqlite) {
    vorkelen::SetResultMemoryLimit(300);
    for (const GroupCase& c : kCases) ExpectSameAsSqlite(c);
}

}  // namespace
}  // namespace selecttest
