// SELECT through vorkel-probe in another process: the printed result (column
// names, rows as `rows` prints fields, ROWS n) and the plans of live and
// canned results; a result saved into a table of its own; and the writes
// of another process seen by this process's next statement while it holds
// the table open.
#include <gtest/gtest.h>

#include <string>

#include "tests/engine/sql/execute/select_test_support.h"
#include "tests/engine/sql/sql_test_support.h"

namespace selecttest {
namespace {

using sqltest::ProbeResult;
using sqltest::RunProbe;

class SelectProbeTest : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        Run("CREATE TABLE p (k INTEGER, name VARCHAR(10), note MEMO, PRIMARY KEY (k))");
        Fill("p", {{"1", "one", "first"}, {"2", "", ""}, {"3", "three", "x"}});
    }
};

TEST_F(SelectProbeTest, SqlPrintsColumnNamesRowsAndTheRowCount) {
    ProbeResult run = RunProbe({"sql", Dir(), "SELECT k, name AS Who, note, k * 10 FROM p ORDER BY k DESC"});
    ASSERT_EQ(run.Status, 0) << run.Output;
    EXPECT_EQ(run.Output, "k|Who|note|Expression\n3|three|1|30\n2|||20\n1|one|5|10\nROWS 3\n");
}

TEST_F(SelectProbeTest, PlansOfLiveAndCannedResults) {
    ProbeResult canned = RunProbe({"sql", Dir(), "SELECT name FROM p WHERE k >= 2 ORDER BY name DESC", "--plan"});
    ASSERT_EQ(canned.Status, 0) << canned.Output;
    for (const char* line : {"name\nthree\n\nROWS 2\n", "Result set will be canned\n",
                             "case-sensitive \ntemporary index:\n\nname DESC\n",
                             "WHERE Clause Execution (Optimized Only)\n", ">>>>> 2 rows affected in "}) {
        EXPECT_NE(canned.Output.find(line), std::string::npos) << line << "\n" << canned.Output;
    }
    // The probe asks for canned results only; a sub-select is live when an
    // index serves its order.
    ProbeResult sub = RunProbe(
        {"sql", Dir(), "SELECT k FROM p WHERE k IN (SELECT k FROM p WHERE name IS NOT NULL)", "--plan"});
    ASSERT_EQ(sub.Status, 0) << sub.Output;
    for (const char* line : {"k\n1\n3\nROWS 2\n", "Sub-query\n", "Result set will be live\n",
                             "Result set will be ordered by the primary index for the table p\n",
                             "Sub-Query Execution\n"}) {
        EXPECT_NE(sub.Output.find(line), std::string::npos) << line << "\n" << sub.Output;
    }
}

TEST_F(SelectProbeTest, AResultIsSavedIntoATableOfItsOwn) {
    Prepare("SELECT k, note FROM p WHERE k <> 2 ORDER BY k DESC");
    Execute();
    statement_->SaveResultToTable("", "saved", false);
    ProbeResult rows = RunProbe({"rows", Dir(), "saved", "--index", "-"});
    EXPECT_EQ(rows.Output, "3|1\n1|5\nCOUNT 2\n");
    // A live result is the driver's own cursor, saved under its filter.
    Prepare("SELECT k, name FROM p WHERE k > 1", true);
    Execute();
    ASSERT_TRUE(statement_->InPlaceResult());
    statement_->SaveResultToTable("", "savedlive", false);
    EXPECT_EQ(RunProbe({"rows", Dir(), "savedlive", "--index", "-"}).Output, "2|\n3|three\nCOUNT 2\n");
}

TEST_F(SelectProbeTest, WritesOfAnotherProcessAreSeenByTheNextStatement) {
    // A statement kept prepared holds the table open, so the blocks this
    // process reads stay cached between statements.
    TVORKELStatementManager held(&S().Database());
    held.PrepareStatement("SELECT k, name FROM p WHERE k = 4", 1, 1);
    auto executeHeld = [&] {
        vorkelen::TVORKELCursor* result = nullptr;
        std::string plan;
        held.ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
        return RowsOf(result);
    };
    auto select = [&](const std::string& Sql) { return Sql.empty() ? executeHeld() : Select(Sql); };
    struct Case {
        const char* Write;   // run by vorkel-probe
        const char* Query;   // empty: the held statement again
        const char* Before;  // the rows read before the write, which cache its blocks
        const char* After;
    };
    const Case cases[] = {
        {"INSERT INTO p (k, name) VALUES (4, 'four')", "", "", "4|four"},
        // A key read through the primary index, a filter without an index,
        // the whole table in key order.
        {"UPDATE p SET name = 'TWO' WHERE k = 2", "SELECT name FROM p WHERE k = 2", "-", "TWO"},
        {"INSERT INTO p (k, name) VALUES (5, 'five')", "SELECT k FROM p WHERE name = 'five'", "", "5"},
        {"DELETE FROM p WHERE k = 1", "SELECT k FROM p", "1,2,3,4,5", "2,3,4,5"},
        {"INSERT INTO p (k, name) VALUES (0, 'zero')", "SELECT k FROM p WHERE k < 3", "2", "0,2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Write);
        ASSERT_EQ(select(c.Query), c.Before);
        const ProbeResult write = RunProbe({"sql", Dir(), c.Write});
        ASSERT_EQ(write.Output, "ROWS 1\n");
        EXPECT_EQ(select(c.Query), c.After);
    }
    // The plan counts the rows the other process left.
    ASSERT_EQ(RunProbe({"sql", Dir(), "DELETE FROM p WHERE k = 0"}).Output, "ROWS 1\n");
    Prepare("SELECT k FROM p WHERE k = 3");
    EXPECT_EQ(RowsOf(Execute(true)), "3");
    EXPECT_NE(plan_.find("p (p) table opened shared, has 4 rows"), std::string::npos) << plan_;
}

}  // namespace
}  // namespace selecttest
