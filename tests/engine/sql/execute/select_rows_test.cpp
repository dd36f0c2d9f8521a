// Plain and distinct SELECT results: source rows turned into result rows,
// DISTINCT, temporary and index orders, TOP, the row limit, progress and
// abort, joins, computed and BLOB columns, and re-execution.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/sql/execute/select_test_support.h"

namespace selecttest {
namespace {

class SelectRowsTest : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        Run("CREATE TABLE t (k INTEGER, name VARCHAR(10), n INTEGER, PRIMARY KEY (k))");
        Run("CREATE INDEX ByN ON t (n)");
        Fill("t", {{"1", "pear", "30"},
                   {"2", "Apple", "10"},
                   {"3", "apple", "20"},
                   {"4", "banana", ""},
                   {"5", "Cherry", "10"}});
    }
};

TEST_F(SelectRowsTest, CannedRowsInTheirOrders) {
    struct Case {
        const char* Sql;
        const char* Rows;
    };
    const Case cases[] = {
        {"SELECT k, name FROM t", "1|pear,2|Apple,3|apple,4|banana,5|Cherry"},
        {"SELECT name FROM t ORDER BY name", "Apple,Cherry,apple,banana,pear"},
        {"SELECT name FROM t ORDER BY name DESC", "pear,banana,apple,Cherry,Apple"},
        {"SELECT name, k FROM t ORDER BY name NOCASE", "Apple|2,apple|3,banana|4,Cherry|5,pear|1"},
        {"SELECT n, k FROM t ORDER BY n DESC, k", "30|1,20|3,10|2,10|5,-|4"},
        {"SELECT k FROM t WHERE n = 10", "2,5"},
        {"SELECT k, n * 2, name + '!' FROM t WHERE k < 3", "1|60|pear!,2|20|Apple!"},
        {"SELECT k FROM t WHERE n IS NULL OR name = 'pear'", "1,4"},
    };
    for (const Case& c : cases) EXPECT_EQ(Select(c.Sql), c.Rows) << c.Sql;
}

TEST_F(SelectRowsTest, DistinctKeepsOneOfEqualRows) {
    EXPECT_EQ(Select("SELECT DISTINCT n FROM t ORDER BY n"), "-,10,20,30");
    EXPECT_EQ(Select("SELECT DISTINCT name FROM t ORDER BY name NOCASE"), "Apple,apple,banana,Cherry,pear");
    // NULL and a value are different rows; so are equal values of other rows.
    EXPECT_EQ(Select("SELECT DISTINCT n, n = 10 FROM t ORDER BY n"), "-|FALSE,10|TRUE,20|FALSE,30|FALSE");
    EXPECT_EQ(Select("SELECT DISTINCT n FROM t ORDER BY n DESC TOP 2"), "30,20");
}

TEST_F(SelectRowsTest, TopAfterATemporaryOrderKeepsTheFirstRowsOfTheWholeOrder) {
    struct Case {
        const char* Sql;
        const char* Rows;
    };
    const Case cases[] = {
        // The rows read first (k 1 and 2) are not the first of the order.
        {"SELECT k, name FROM t ORDER BY name NOCASE TOP 2", "2|Apple,3|apple"},
        {"SELECT k FROM t ORDER BY k DESC TOP 3", "5,4,3"},
        {"SELECT name FROM t ORDER BY name DESC TOP 1", "pear"},
        {"SELECT k FROM t ORDER BY k DESC TOP 10", "5,4,3,2,1"},
        {"SELECT k FROM t ORDER BY k TOP 0", ""},
        // Equal keys: the whole order is by the key, then by the row.
        {"SELECT n, k FROM t WHERE n IS NOT NULL ORDER BY n TOP 2", "10|2,10|5"},
        {"SELECT k FROM t TOP 2", "1,2"},
    };
    for (const Case& c : cases) EXPECT_EQ(Select(c.Sql), c.Rows) << c.Sql;
}

TEST_F(SelectRowsTest, TopThroughAnExistingIndexStopsReadingEarly) {
    Run("CREATE TABLE big (k INTEGER, PRIMARY KEY (k))");
    std::vector<std::vector<std::string>> rows;
    for (int i = 100; i >= 1; --i) rows.push_back({std::to_string(i)});
    Fill("big", rows);
    std::vector<uint16_t> reported;
    auto run = [&](const std::string& Sql) { return SelectReporting(Sql, reported); };
    EXPECT_EQ(run("SELECT k FROM big ORDER BY k TOP 3"), "1,2,3");
    // The fourth driver record is met before the stop; then 100 at the end.
    EXPECT_EQ(reported, (std::vector<uint16_t>{1, 2, 3, 4, 100}));
    // The key read from its end stops as early.
    EXPECT_EQ(run("SELECT k FROM big ORDER BY k DESC TOP 3"), "100,99,98");
    EXPECT_EQ(reported, (std::vector<uint16_t>{1, 2, 3, 4, 100}));
    // A temporary order has to read every row.
    EXPECT_EQ(run("SELECT k + 0 FROM big ORDER BY 1 DESC TOP 3"), "100,99,98");
    ASSERT_EQ(reported.size(), 100u);
    EXPECT_EQ(reported.back(), 100);
}

TEST_F(SelectRowsTest, MaxNumOfRowsStopsPlainAndDistinctResults) {
    Prepare("SELECT k FROM t", false, 3);
    EXPECT_EQ(RowsOf(Execute()), "1,2,3");
    EXPECT_EQ(statement_->RowsAffected(), 3);
    Prepare("SELECT DISTINCT n FROM t", false, 2);
    vorkelen::TVORKELCursor* result = Execute();
    EXPECT_EQ(result->GetRecordCount(), 2);
    Prepare("SELECT k FROM t", false, 0);
    EXPECT_EQ(RowsOf(Execute()), "");
}

TEST_F(SelectRowsTest, AnAbortKeepsTheRowsMadeAndTheTriggerStillFires) {
    Prepare("SELECT k, name FROM t ORDER BY name DESC");
    statement_->ProgressPercent = 1;
    statement_->OnAbortProgress = [](uint16_t Percent, bool& Abort) { Abort = Percent >= 40; };
    int32_t triggered = -1;
    vorkelen::GetEngineManager().Hooks().OnSQLTrigger = [&](vorkelen::TVORKELHookSession*,
                                                            vorkelen::TVORKELDatabaseManager*, uint8_t,
                                                            const std::string&, double, int32_t Rows) {
        triggered = Rows;
    };
    vorkelen::TVORKELCursor* result = Execute();
    vorkelen::GetEngineManager().Hooks().OnSQLTrigger = nullptr;
    // 20 % reported for the first row, 40 % stops before the second is kept.
    EXPECT_EQ(RowsOf(result), "1|pear");
    EXPECT_EQ(statement_->RowsAffected(), 1);
    EXPECT_EQ(triggered, 1);
    // Read through the key from its end, the first row read is the last key.
    Prepare("SELECT k FROM t ORDER BY k DESC");
    statement_->ProgressPercent = 1;
    statement_->OnAbortProgress = [](uint16_t Percent, bool& Abort) { Abort = Percent >= 40; };
    EXPECT_EQ(RowsOf(Execute()), "5");
}

// Progress counts the driver's records, not the joined rows: a driver
// record with three joined rows is one step of five, and an abort at 40 %
// keeps every joined row of the first driver record.
TEST_F(SelectRowsTest, AJoinReportsProgressByTheDriversRecords) {
    Run("CREATE TABLE parts (k INTEGER, part INTEGER, PRIMARY KEY (k, part))");
    std::vector<std::vector<std::string>> rows;
    for (int k = 1; k <= 5; ++k) {
        for (int part = 1; part <= 3; ++part) rows.push_back({std::to_string(k), std::to_string(part)});
    }
    Fill("parts", rows);
    const std::string join = "SELECT t.k, parts.part FROM t LEFT OUTER JOIN parts ON parts.k = t.k";
    std::vector<uint16_t> reported;
    EXPECT_EQ(SelectReporting(join, reported),
              "1|1,1|2,1|3,2|1,2|2,2|3,3|1,3|2,3|3,4|1,4|2,4|3,5|1,5|2,5|3");
    EXPECT_EQ(reported, (std::vector<uint16_t>{20, 40, 60, 80, 100}));
    Prepare(join);
    statement_->ProgressPercent = 1;
    statement_->OnAbortProgress = [](uint16_t Percent, bool& Abort) { Abort = Percent >= 40; };
    EXPECT_EQ(RowsOf(Execute()), "1|1,1|2,1|3");
}

// The record builder every generator shares, on one source row: the values
// prepared for their calculations, before any merging.
TEST_F(SelectRowsTest, ResultRecordOfOneRowPreparesEachCalculation) {
    Run("CREATE TABLE w (s SMALLINT, i INTEGER, f FLOAT, n INTEGER, txt VARCHAR(5), m MEMO)");
    Fill("w", {{"-3", "7", "1.5", "", "ab", "memo text"}});
    Prepare("SELECT SUM(s), AVG(i), STDDEV(f), COUNT(*), COUNT(n), MIN(txt), RUNSUM(i), LIST(txt), "
            "COUNT(m), SUM(s * 2) FROM w");
    TVORKELQueryManager& query = *statement_->QueryManager();
    vorkelen::TVORKELCursor& result = query.CannedResultCursor();
    ASSERT_TRUE(query.FirstJoinedRow());
    std::vector<uint8_t> record(result.GetRecordSize());
    query.BuildResultRecord(record.data());
    std::string fields;
    for (uint16_t field = 1; field <= result.GetFieldCount(); ++field) {
        const vorkelcn::TVORKELFieldDefinition& definition = *result.GetFieldDefinition(field);
        fields += definition.FieldName + "=" + FieldText(result, field, record.data()) + ";";
    }
    result.ReleaseBlobHandles(record.data(), false);
    EXPECT_EQ(fields,
              "Sum Of s=-3;Average Of i=7;StdDev Of f=2.25;Count Of *=1;Count Of n=-;Min Of txt=ab;"
              "Running Sum Of i=7;List Of txt=<ab>;Count Of m=1;Sum Of Expr=-6;"
              "Sys__Avg__Count11=1;Sys__StdDev__Count12=1;Sys__StdDev__Sum13=1.5;");
    // Sums and averages are widened: SMALLINT to INTEGER, INTEGER to LARGEINT.
    EXPECT_EQ(result.GetFieldDefinition(1)->DataType, vorkelcn::dtInteger);
    EXPECT_EQ(result.GetFieldDefinition(2)->DataType, vorkelcn::dtLargeInt);
    EXPECT_EQ(result.GetFieldDefinition(7)->DataType, vorkelcn::dtLargeInt);
}

// A join after an outer join whose target has no row for a driver row:
// the later join's condition reads that empty row, whose columns are NULL
// only by their absence, so it matches no row, not even one whose key is a
// stored NULL. Each statement runs three times over: what a run finds out
// about its joins must not carry a wrong answer into the next.
TEST_F(SelectRowsTest, AJoinReadingAnEmptyRowMatchesNothingAtEveryRun) {
    Run("CREATE TABLE a (id INTEGER, bref INTEGER, PRIMARY KEY (id))");
    Run("CREATE TABLE b (id INTEGER, cref INTEGER, PRIMARY KEY (id))");
    Run("CREATE TABLE c (id INTEGER, v VARCHAR(10))");
    Run("CREATE UNIQUE INDEX CById ON c (id)");
    Fill("a", {{"1", "10"}, {"2", "20"}, {"3", ""}, {"4", "99"}});
    Fill("b", {{"10", "100"}, {"20", ""}, {"30", "100"}});
    Fill("c", {{"100", "hundred"}, {"", "no key"}});
    const struct {
        const char* Sql;
        const char* Rows;
    } cases[] = {
        {"SELECT a.id, b.id, c.v FROM a LEFT OUTER JOIN b ON b.id = a.bref LEFT OUTER JOIN c ON c.id = b.cref "
         "ORDER BY a.id",
         "1|10|hundred,2|20|no key,3|-|-,4|-|-"},
        {"SELECT a.id, b.id, c.v FROM a LEFT OUTER JOIN b ON b.id = a.bref INNER JOIN c ON c.id = b.cref "
         "ORDER BY a.id",
         "1|10|hundred,2|20|no key"},
        {"SELECT a.id, c.v FROM a LEFT OUTER JOIN b ON b.id = a.bref LEFT OUTER JOIN c ON b.cref = c.id "
         "AND c.v > 'a' ORDER BY a.id",
         "1|hundred,2|no key,3|-,4|-"},
    };
    for (const auto& c : cases) {
        Prepare(c.Sql);
        for (int run = 1; run <= 3; ++run) EXPECT_EQ(RowsOf(Execute()), c.Rows) << c.Sql << " run " << run;
    }
}

}  // namespace
}  // namespace selecttest
