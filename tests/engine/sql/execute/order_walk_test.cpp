// An ORDER BY that an index of the driver serves, read forwards or from the
// index's end, gives exactly the rows and the order that the same query
// ordered through a temporary index gives: every column, every row, ties
// (equal values, NULLs, letter case, trailing blanks, -0 and 0) in the order
// in which the rows stand in the table. Each query is compared with the same
// query over unindexed copies of its columns. And COUNT(*) under a condition
// that the indexes count gives the count that evaluating every row gives.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/sql/sources/source_table.h"
#include "tests/engine/sql/execute/select_test_support.h"

namespace selecttest {
namespace {

class OrderWalkTest : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        // Each indexed column has an unindexed copy (suffix c) with the same
        // values.
        Run("CREATE TABLE w (k INTEGER, v INTEGER, vc INTEGER, s VARCHAR(8), sc VARCHAR(8), a INTEGER, ac INTEGER, "
            "b VARCHAR(8), bc VARCHAR(8), e INTEGER, ec INTEGER, f FLOAT, fc FLOAT, PRIMARY KEY (k))");
        Run("CREATE INDEX ByV ON w (v)");
        Run("CREATE NOCASE INDEX ByS ON w (s)");
        Run("CREATE INDEX ByAB ON w (a, b DESC)");
        Run("CREATE INDEX ByE ON w (e DESC)");
        Run("CREATE INDEX ByF ON w (f)");
        // Keys out of order, many equal values; then rows deleted and new
        // ones written into the freed places, so that the table's physical
        // order is neither the key order nor the order of the record IDs.
        const char* strings[] = {"x", "X", "x ", "y", "Y", "", "x", "y "};
        const char* floats[] = {"0", "-0", "1.5", "-1.5", "", "0.1"};
        std::vector<std::vector<std::string>> rows;
        for (int i = 0; i < 48; ++i) {
            const int k = (i * 17) % 48 + 1;
            const std::string v = i % 7 == 3 ? "" : std::to_string(i % 5);
            const std::string s = i % 11 == 5 ? "" : strings[i % 8];
            const std::string a = i % 9 == 4 ? "" : std::to_string(i % 3);
            const std::string b = strings[(i / 3) % 8];
            const std::string e = i % 6 == 1 ? "" : std::to_string((i * 5) % 4);
            const std::string f = floats[i % 6];
            rows.push_back({std::to_string(k), v, v, s, s, a, a, b, b, e, e, f, f});
        }
        Fill("w", rows);
        Run("DELETE FROM w WHERE k IN (3, 9, 10, 20, 31, 40)");
        Fill("w", {{"60", "2", "2", "x", "x", "1", "1", "y", "y", "3", "3", "0", "0"},
                   {"61", "", "", "X", "X", "", "", "", "", "", "", "", ""},
                   {"62", "0", "0", "y ", "y ", "2", "2", "x", "x", "0", "0", "-0", "-0"},
                   {"63", "2", "2", "Y", "Y", "1", "1", "x ", "x ", "1", "1", "1.5", "1.5"}});
    }

    // The query with "#" replaced by the indexed columns and by their copies.
    void ExpectSameAsTemporaryOrder(const std::string& Template) {
        std::string indexed = Template;
        std::string copies = Template;
        for (std::size_t at = copies.find('#'); at != std::string::npos; at = copies.find('#', at)) {
            copies.replace(at, 1, "c");
        }
        for (std::size_t at = indexed.find('#'); at != std::string::npos; at = indexed.find('#', at)) {
            indexed.erase(at, 1);
        }
        const std::string expected = Select(copies);
        EXPECT_EQ(Select(indexed), expected) << indexed;
        // A prepared statement run again reads as the first run did.
        EXPECT_EQ(RowsOf(Execute()), expected) << indexed << " (run again)";
    }
};

TEST_F(OrderWalkTest, AnIndexReadEitherWayGivesTheTemporaryOrdersRowsAndTies) {
    const char* queries[] = {
        // One field, backwards and forwards, whole table and ranges.
        "SELECT k, v#, s, a, b, f FROM w ORDER BY v# DESC",
        "SELECT k, v#, s, a, b, f FROM w ORDER BY v#",
        "SELECT k, v#, s FROM w WHERE v# >= 1 AND v# < 3 ORDER BY v# DESC",
        "SELECT k, v#, s FROM w WHERE v# > 100 ORDER BY v# DESC",
        "SELECT k, v#, s FROM w WHERE v# IS NULL ORDER BY v# DESC",
        "SELECT k, v#, s FROM w WHERE v# <= 2 AND s LIKE 'x%' ORDER BY v# DESC",
        "SELECT k, v#, s FROM w WHERE v# < 3 OR k > 40 ORDER BY 2 DESC",
        // TOP through the backward read: the first rows of the whole order,
        // ties at the cut included.
        "SELECT k, v# FROM w ORDER BY v# DESC TOP 5",
        "SELECT k, v# FROM w ORDER BY v# DESC TOP 0",
        "SELECT k, v# FROM w ORDER BY v# DESC TOP 100",
        "SELECT k, v# FROM w WHERE v# IS NOT NULL ORDER BY v# DESC TOP 13",
        // A composite index (a, b DESC): read backwards for a DESC, b and
        // forwards for a, b DESC; other directions are not its order.
        "SELECT k, a#, b#, v FROM w ORDER BY a# DESC, b#",
        "SELECT k, a#, b#, v FROM w ORDER BY a#, b# DESC",
        "SELECT k, a#, b#, v FROM w ORDER BY a# DESC, b# DESC",
        "SELECT k, a#, b#, v FROM w WHERE a# = 1 ORDER BY a# DESC, b# TOP 4",
        // A descending key part: read backwards for ascending.
        "SELECT k, e#, v FROM w ORDER BY e#",
        "SELECT k, e#, v FROM w ORDER BY e# DESC",
        "SELECT k, e#, v FROM w WHERE e# > 0 ORDER BY e# TOP 7",
        // Floats with -0, 0 and NULL.
        "SELECT k, f#, v FROM w ORDER BY f# DESC",
        "SELECT k, f#, v FROM w WHERE f# >= 0 ORDER BY f#",
        // A case-insensitive index: not the column's own (case-sensitive)
        // order, but the order of ORDER BY ... NOCASE, where letter case and
        // trailing blanks tie.
        "SELECT k, s#, v FROM w ORDER BY s# DESC",
        "SELECT k, s#, v FROM w ORDER BY s#",
        "SELECT k, s#, v FROM w ORDER BY s# DESC NOCASE",
        "SELECT k, s#, v FROM w ORDER BY s# NOCASE",
        "SELECT k, s#, v FROM w WHERE s# > 'x' ORDER BY s# DESC NOCASE",
        // Computed columns beside the ordered one.
        "SELECT k * 2, v#, s + '!' FROM w ORDER BY v# DESC",
    };
    for (const char* query : queries) ExpectSameAsTemporaryOrder(query);
}

TEST_F(OrderWalkTest, TiesStandInTheTablesPhysicalOrderNotTheKeyOrder) {
    // Rows written into the places of deleted ones stand between older rows.
    const std::string rows = Select("SELECT k, v FROM w WHERE v = 2 ORDER BY v DESC");
    EXPECT_EQ(rows, Select("SELECT k, vc FROM w WHERE vc = 2 ORDER BY vc DESC"));
    EXPECT_NE(rows, Select("SELECT k, v FROM w WHERE v = 2 ORDER BY k"));
    // The primary index read from its end, against a computed copy of the
    // key that no index orders.
    EXPECT_EQ(Select("SELECT k, v, s FROM w WHERE k > 10 ORDER BY k DESC"),
              Select("SELECT k + 0, v, s FROM w WHERE k > 10 ORDER BY 1 DESC"));
}

TEST_F(OrderWalkTest, TopThroughABackwardReadStopsReadingEarly) {
    std::vector<uint16_t> reported;
    auto run = [&](const std::string& Sql) { return SelectReporting(Sql, reported); };
    // 52 rows, each read record about 2 %: the rows of v = 4 and the first
    // row of v = 3 are read, and TOP 3 is reached there.
    const std::string top = run("SELECT k, v FROM w ORDER BY v DESC TOP 3");
    EXPECT_EQ(top, Select("SELECT k, vc FROM w ORDER BY vc DESC TOP 3"));
    ASSERT_FALSE(reported.empty());
    EXPECT_LT(reported.size(), 15u);
    EXPECT_EQ(reported.back(), 100);
    // An order no index gives reads every row.
    run("SELECT k, vc FROM w ORDER BY vc DESC TOP 3");
    EXPECT_GE(reported.size(), 40u);
}

// COUNT(*) under a condition that the filter counts from index keys, beside
// the same condition on the unindexed copies and the rows a SELECT gives.
class CountThroughIndexTest : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        Run("CREATE TABLE c (k INTEGER, i INTEGER, ic INTEGER, s VARCHAR(6), sc VARCHAR(6), n VARCHAR(6), "
            "nc VARCHAR(6), d DATE, dc DATE, f FLOAT, fc FLOAT, PRIMARY KEY (k))");
        Run("CREATE INDEX ByI ON c (i)");
        Run("CREATE INDEX ByS ON c (s)");
        Run("CREATE NOCASE INDEX ByN ON c (n)");
        Run("CREATE INDEX ByD ON c (d)");
        Run("CREATE INDEX ByF ON c (f DESC)");
        const char* strings[] = {"'abc'", "'ABC'", "'abc '", "'ab'", "NULL", "''", "'b'", "'Abd'"};
        const char* dates[] = {"'2024-02-29'", "'2024-03-01'", "NULL", "'1999-12-31'", "'2024-02-28'"};
        const char* floats[] = {"0", "-0", "0.1", "0.30000000000000004", "NULL", "-2.5", "1e300"};
        for (int k = 1; k <= 60; ++k) {
            const std::string i = k % 7 == 0 ? "NULL" : std::to_string(k % 9 - 4);
            const std::string s = strings[k % 8];
            const std::string n = strings[(k * 3) % 8];
            const std::string d = dates[k % 5];
            const std::string f = floats[k % 7];
            Run("INSERT INTO c VALUES (" + std::to_string(k) + ", " + i + ", " + i + ", " + s + ", " + s + ", " + n +
                ", " + n + ", " + d + ", " + d + ", " + f + ", " + f + ")");
        }
    }
    static int32_t RowCount(const std::string& Rows) {
        if (Rows.empty()) return 0;
        int32_t count = 1;
        for (char c : Rows) count += c == ',' ? 1 : 0;
        return count;
    }
};

TEST_F(CountThroughIndexTest, CountsAsEveryRowEvaluated) {
    const char* conditions[] = {
        "i# = 2",
        "i# <> 2",
        "i# > -2",
        "i# >= -2 AND i# < 3",
        "i# BETWEEN -3 AND 0",
        "i# IN (-4, 0, 4)",
        "i# IS NULL",
        "i# IS NOT NULL",
        "NOT (i# = 1)",
        "i# = 1 OR i# = 3",
        "i# > 100",
        "s# = 'abc'",
        "s# = 'abc '",
        "s# = 'ABC'",
        "s# <> 'abc'",
        "s# > 'ab'",
        "s# < 'b'",
        "s# = ''",
        "s# IS NULL",
        "s# LIKE 'ab%'",
        "UPPER(s#) = 'ABC'",
        "n# = 'abc'",
        "n# = 'ABC'",
        "n# > 'Abc'",
        "n# LIKE 'AB%'",
        "n# IS NOT NULL",
        "d# = '2024-02-29'",
        "d# > '2024-02-28'",
        "d# BETWEEN '1999-12-31' AND '2024-02-29'",
        "d# IS NULL",
        "f# = 0",
        "f# = -0",
        "f# > 0",
        "f# >= 0.1",
        "f# < 0.30000000000000004",
        "f# <= -2.5 OR f# > 1e299",
        "f# IS NULL",
        "i# > 0 AND s# = 'abc'",
        "i# > 0 OR d# IS NULL",
    };
    for (const char* condition : conditions) {
        std::string indexed = condition;
        std::string copies = condition;
        for (std::size_t at = copies.find('#'); at != std::string::npos; at = copies.find('#', at)) {
            copies.replace(at, 1, "c");
        }
        for (std::size_t at = indexed.find('#'); at != std::string::npos; at = indexed.find('#', at)) {
            indexed.erase(at, 1);
        }
        const int32_t rows = RowCount(Select("SELECT k FROM c WHERE " + copies));
        EXPECT_EQ(Select("SELECT COUNT(*) FROM c WHERE " + indexed), std::to_string(rows)) << indexed;
        EXPECT_EQ(Select("SELECT COUNT(*) FROM c WHERE " + copies), std::to_string(rows)) << copies;
    }
}

TEST_F(CountThroughIndexTest, ACountAppliesItsConditionOnce) {
    auto filters = [&] { return statement_->QueryManager()->SourceTable(0)->Cursor()->GetFilterCount(); };
    // Counted from the index or by reading every record: one filter, not
    // one for each of the two WHERE passes.
    for (const char* sql : {"SELECT COUNT(*) FROM c WHERE i > 0", "SELECT COUNT(*) FROM c WHERE ic > 0",
                            "SELECT MIN(i) FROM c WHERE ic > 0"}) {
        Prepare(sql);
        const std::string value = RowsOf(Execute());
        EXPECT_EQ(value, std::string(sql).find("MIN") != std::string::npos ? "1" : "22") << sql;
        EXPECT_EQ(filters(), 1) << sql;
    }
    // A random condition and the plan keep the filter of each pass.
    Prepare("SELECT COUNT(*) FROM c WHERE RAND() < 2");
    EXPECT_EQ(RowsOf(Execute()), "60");
    EXPECT_EQ(filters(), 2);
    Prepare("SELECT COUNT(*) FROM c WHERE ic > 0");
    EXPECT_EQ(RowsOf(Execute(true)), "22");
    EXPECT_EQ(filters(), 2);
    int32_t lines = 0;
    for (const std::string& line : PlanLines()) {
        if (line == "The expression:") ++lines;
    }
    EXPECT_EQ(lines, 2);
}

// Two comparisons of one indexed column joined by AND are answered by the
// one key range where theirs overlap: the rows, their count, and the rows
// of a live result must be those of the same condition on the unindexed
// copies, for overlaps that are empty, a single key, open at either end,
// over a descending and a case-insensitive index, under NOT and OR, and
// with bounds that change between executions and from row to row of a join.
TEST_F(CountThroughIndexTest, TwoRangesOfOneIndexGiveTheRowsOfBoth) {
    const char* conditions[] = {
        "i# >= -2 AND i# < 3",
        "i# < 3 AND i# > -3",
        "i# > 1 AND i# <= 1",
        "i# >= 2 AND i# <= 2",
        "i# = 1 AND i# = 2",
        "i# = 1 AND i# >= 1",
        "i# < 0 AND i# < 2",
        "i# > 100 AND i# < 200",
        "i# > -3 AND i# < 3 AND s# > 'a'",
        "NOT (i# >= 0 AND i# < 2)",
        "i# >= 0 AND i# < 2 OR s# = 'b'",
        "s# >= 'ab' AND s# < 'b'",
        "s# > 'abc' AND s# <= 'abc '",
        "n# >= 'ABC' AND n# < 'b'",
        "n# > 'ab' AND n# <= 'ABD'",
        "d# > '1999-12-31' AND d# < '2024-03-01'",
        "f# > -0 AND f# <= 0.1",
        "f# >= -2.5 AND f# < 0",
        "f# < 1e300 AND f# > -2.5",
    };
    for (const char* condition : conditions) {
        std::string indexed = condition;
        std::string copies = condition;
        for (std::size_t at = copies.find('#'); at != std::string::npos; at = copies.find('#', at)) {
            copies.replace(at, 1, "c");
        }
        for (std::size_t at = indexed.find('#'); at != std::string::npos; at = indexed.find('#', at)) {
            indexed.erase(at, 1);
        }
        const std::string rows = Select("SELECT k, i, s, n, f FROM c WHERE " + copies + " ORDER BY k");
        EXPECT_EQ(Select("SELECT k, i, s, n, f FROM c WHERE " + indexed + " ORDER BY k"), rows) << indexed;
        EXPECT_EQ(Select("SELECT COUNT(*) FROM c WHERE " + indexed), std::to_string(RowCount(rows))) << indexed;
        Prepare("SELECT k, i, s, n, f FROM c WHERE " + indexed, true);
        vorkelen::TVORKELCursor* live = Execute();
        ASSERT_TRUE(statement_->IsLiveResult()) << indexed;
        EXPECT_EQ(live->GetRecordCount(), RowCount(rows)) << indexed;
        EXPECT_EQ(RowsOf(live), rows) << indexed << " (live)";
    }
}

TEST_F(CountThroughIndexTest, TwoRangesWithNewBoundsGiveTheNewRows) {
    // Parameters: the same prepared statement with other bounds.
    const std::vector<std::pair<int32_t, int32_t>> bounds = {{-2, 3}, {0, 1}, {3, -3}, {-4, 5}};
    std::vector<std::string> expected;
    for (const auto& [low, high] : bounds) {
        expected.push_back(Select("SELECT k, ic FROM c WHERE ic >= " + std::to_string(low) + " AND ic < " +
                                  std::to_string(high) + " ORDER BY k"));
    }
    Prepare("SELECT k, i FROM c WHERE i >= ? AND i < ? ORDER BY k");
    std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> definitions;
    std::vector<uint8_t> buffer;
    uint16_t blobCount = 0;
    std::vector<uint32_t> blobs;
    const uint16_t count = statement_->GetStatementParameters(definitions, buffer, blobCount, blobs);
    ASSERT_EQ(count, 2);
    std::vector<vorkelcn::pVORKELFieldDefinition> pointers = {definitions[0].get(), definitions[1].get()};
    for (std::size_t run = 0; run < bounds.size(); ++run) {
        for (std::size_t i = 0; i < 2; ++i) {
            uint8_t* slot = buffer.data() + definitions[i]->Offset;
            slot[0] = 1;
            platform::WriteLE<int32_t>(slot + 1, 0, i == 0 ? bounds[run].first : bounds[run].second);
        }
        vorkelen::TVORKELCursor* result = nullptr;
        std::string plan;
        statement_->ExecuteStatement(result, count, pointers.data(), buffer.data(), false, plan, false, false, false);
        EXPECT_EQ(RowsOf(result), expected[run]) << bounds[run].first << ", " << bounds[run].second;
    }
    // A join: the bounds come from each row of the driving table.
    Run("CREATE TABLE r (lo INTEGER, hi INTEGER)");
    Run("INSERT INTO r VALUES (-2, 3)");
    Run("INSERT INTO r VALUES (1, 1)");
    Run("INSERT INTO r VALUES (2, 5)");
    Run("INSERT INTO r VALUES (4, -4)");
    EXPECT_EQ(Select("SELECT r.lo, c.k, c.i FROM r INNER JOIN c ON c.i >= r.lo AND c.i < r.hi ORDER BY 1, 2"),
              Select("SELECT r.lo, c.k, c.ic FROM r INNER JOIN c ON c.ic >= r.lo AND c.ic < r.hi ORDER BY 1, 2"));
}

}  // namespace
}  // namespace selecttest
