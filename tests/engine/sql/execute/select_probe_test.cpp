// SELECT through vorkel-probe in another process: the printed result (column
// names, rows as `rows` prints fields, ROWS n) and the plans of live and
// canned results; and a result saved into a table of its own.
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

}  // namespace
}  // namespace selecttest
