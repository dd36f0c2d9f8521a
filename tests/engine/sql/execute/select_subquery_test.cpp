// IN and NOT IN (SELECT ...), joins, the identity row, plans of live and
// canned results, and executing a prepared SELECT again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/storage/os/error_codes.h"
#include "tests/engine/expr/expr_test_support.h"
#include "tests/engine/sql/execute/select_test_support.h"

namespace selecttest {
namespace {

// Runs SELECT statements over a few hand-filled tables and compares the rows, joined into one
// text, with expected texts. The set-up gives cust and ixcust the same rows but indexes only
// ixcust, so one query can be put to both and must answer alike. Tests of rows go through Select;
// tests of plans call Prepare and Execute(true), then search the plan text which that execution
// left behind. Two tests keep a single prepared statement and execute it repeatedly, with new
// parameter values or after the table under its sub-query has grown.
class SelectSubQueryTest : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        Run("CREATE TABLE orders (id INTEGER, cust INTEGER, item VARCHAR(10), PRIMARY KEY (id))");
        Run("CREATE TABLE cust (cid INTEGER, cname VARCHAR(10), region INTEGER)");
        Run("CREATE TABLE ixcust (cid INTEGER, cname VARCHAR(10), region INTEGER)");
        Run("CREATE INDEX ByCid ON ixcust (cid)");
        // Orders 4 and 5 are the rows without a partner: customer 30 is in neither customer table,
        // and the empty text makes the cust of order 5 NULL. The capital in Pad gives the UPPER
        // case something to fold.
        Fill("orders", {{"1", "10", "pen"}, {"2", "20", "ink"}, {"3", "10", "Pad"}, {"4", "30", "cup"}, {"5", "", "box"}});
        const std::vector<std::vector<std::string>> customers = {
            {"10", "Ann", "1"}, {"20", "bob", "2"}, {"40", "Cy", "1"}};
        Fill("cust", customers);
        Fill("ixcust", customers);
    }
};

TEST_F(SelectSubQueryTest, InAndNotInSubSelectsWithAndWithoutAnIndex) {
    struct Case {
        const char* Sql;
        const char* Rows;
    };
    // NOT IN is expected to return order 5 although its cust is NULL: a NULL counts here as not
    // found, where standard SQL would drop the row. In the cid * 2 case the sub-query yields 20,
    // 40 and 80, so order 2 alone matches.
    const Case cases[] = {
        {"SELECT id FROM orders WHERE cust IN (SELECT cid FROM cust)", "1,2,3"},
        {"SELECT id FROM orders WHERE cust IN (SELECT cid FROM ixcust)", "1,2,3"},
        {"SELECT id FROM orders WHERE cust NOT IN (SELECT cid FROM cust)", "4,5"},
        {"SELECT id FROM orders WHERE cust NOT IN (SELECT cid FROM ixcust)", "4,5"},
        // The sub-query's own condition narrows what the outer rows find.
        {"SELECT id FROM orders WHERE cust IN (SELECT cid FROM cust WHERE region = 2)", "2"},
        {"SELECT id FROM orders WHERE cust IN (SELECT cid FROM ixcust WHERE region = 1)", "1,3"},
        {"SELECT id FROM orders WHERE cust + 0 IN (SELECT cid FROM cust) AND id > 1", "2,3"},
        {"SELECT id FROM orders WHERE cust IN (SELECT cid * 2 FROM cust)", "2"},
        {"SELECT item FROM orders WHERE UPPER(item) IN (SELECT UPPER(item) FROM orders WHERE id = 3)", "Pad"},
    };
    // The queries have no ORDER BY, so the expected texts also rely on rows coming back in id
    // order.
    for (const Case& c : cases) EXPECT_EQ(Select(c.Sql), c.Rows) << c.Sql;
}

TEST_F(SelectSubQueryTest, SubSelectPlanShowsItsFilterOnce) {
    Prepare("SELECT id FROM orders WHERE cust IN (SELECT cid FROM ixcust)");
    EXPECT_EQ(RowsOf(Execute(true)), "1,2,3");
    const std::vector<std::string> lines = PlanLines();
    // Whole lines are counted, so a sub-query or its execution reported twice in the plan fails
    // the test.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Sub-query"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Sub-Query Execution"), 1);
    EXPECT_TRUE(PlanHas("cust IN SELECT cid FROM ixcust")) << plan_;
    // Either wording is accepted, and just the start of the line is compared, because an estimated
    // cost may follow. Calling rfind with position 0 can match at the start only, which makes it a
    // prefix test.
    const auto rewritten = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("is OPTIMIZED and is estimated to cost ", 0) == 0 ||
               l.rfind("has been rewritten and is OPTIMIZED", 0) == 0;
    });
    EXPECT_NE(rewritten, lines.end()) << plan_;
}

TEST_F(SelectSubQueryTest, JoinedRows) {
    struct Case {
        const char* Sql;
        const char* Rows;
    };
    // Inner joins lose orders 4 and 5, while the left outer join keeps them with a NULL name. In
    // the three-table case the sum of the two regions and the id is 1+1+1=3 for order 1, which
    // fails > 3, 2+2+2=6 for order 2 and 1+1+3=5 for order 3.
    const Case cases[] = {
        {"SELECT o.id, c.cname FROM orders o INNER JOIN cust c ON o.cust = c.cid ORDER BY o.id", "1|Ann,2|bob,3|Ann"},
        {"SELECT o.id, c.cname FROM orders o LEFT OUTER JOIN ixcust c ON o.cust = c.cid ORDER BY o.id",
         "1|Ann,2|bob,3|Ann,4|-,5|-"},
        {"SELECT o.id, c.cname FROM orders o, cust c WHERE o.cust = c.cid AND c.region = 1 ORDER BY o.id",
         "1|Ann,3|Ann"},
        {"SELECT c.cname, o.item FROM cust c JOIN orders o ON c.cid = o.cust ORDER BY c.cname, o.item",
         "Ann|Pad,Ann|pen,bob|ink"},
        // A condition on the outer join's target is tested on each joined row.
        {"SELECT o.id, c.cname FROM orders o LEFT OUTER JOIN ixcust c ON o.cust = c.cid WHERE c.region = 1 "
         "ORDER BY o.id",
         "1|Ann,3|Ann"},
        {"SELECT o.id FROM orders o JOIN cust c ON o.cust = c.cid WHERE o.item + c.cname <> 'penAnn' ORDER BY o.id",
         "2,3"},
        // Values of three tables read in turn in one expression and one
        // condition: each column comes from its own table's current row.
        {"SELECT o.id, o.item + c.cname + x.cname FROM orders o JOIN cust c ON o.cust = c.cid "
         "JOIN ixcust x ON x.cid = c.cid WHERE c.region + x.region + o.id > 3 ORDER BY o.id",
         "2|inkbobbob,3|PadAnnAnn"},
    };
    for (const Case& c : cases) EXPECT_EQ(Select(c.Sql), c.Rows) << c.Sql;
}

TEST_F(SelectSubQueryTest, LiveAndCannedPlans) {
    Prepare("SELECT id, item FROM orders WHERE id > 3", true);
    vorkelen::TVORKELCursor* live = Execute(true);
    // The plan checks below read plan_, which the next Execute clears, so they have to stay ahead
    // of it.
    EXPECT_EQ(RowsOf(live), "4|cup,5|box");
    EXPECT_TRUE(PlanHas("Result set will be live")) << plan_;
    EXPECT_TRUE(PlanHas("Result set will be in physical record order for the table orders")) << plan_;
    const std::vector<std::string> lines = PlanLines();
    // The rest of this line is the elapsed time, which differs from run to run, so the prefix
    // alone is compared.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind(">>>>> 2 rows affected in ", 0) == 0; }))
        << plan_;
    // A live result ordered through an index names it.
    Prepare("SELECT cid FROM ixcust ORDER BY cid", true);
    EXPECT_EQ(RowsOf(Execute(true)), "10,20,40");
    EXPECT_TRUE(PlanHas("Result set will be ordered by the secondary index ByCid for the table ixcust")) << plan_;

    Prepare("SELECT DISTINCT cust FROM orders WHERE item <> 'ink' ORDER BY cust DESC");
    // Without order 2 the cust values are 10, 10, 30 and NULL. DISTINCT merges the two tens, and
    // the descending order puts the NULL last.
    EXPECT_EQ(RowsOf(Execute(true)), "30,10,-");
    EXPECT_TRUE(PlanHas("Result set will be canned")) << plan_;
    EXPECT_TRUE(PlanHas("Result set will consist of one or more distinct rows")) << plan_;
    EXPECT_TRUE(PlanHas("cust DESC")) << plan_;
    EXPECT_TRUE(PlanHas("WHERE Clause Execution (Optimized Only)")) << plan_;
}

TEST_F(SelectSubQueryTest, ExecutingAgainWithNewParametersGivesFreshResults) {
    Prepare("SELECT id FROM orders WHERE cust = ? ORDER BY id");
    std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> definitions;
    std::vector<uint8_t> buffer;
    uint16_t blobCount = 0;
    std::vector<uint32_t> blobs;
    ASSERT_EQ(statement_->GetStatementParameters(definitions, buffer, blobCount, blobs), 1);
    const vorkelcn::TVORKELFieldDefinition& param = *definitions[0];
    // The lambda below writes four bytes by hand, so the type and size are asserted before
    // anything relies on them.
    ASSERT_EQ(param.DataType, vorkelcn::dtInteger);
    ASSERT_EQ(param.DataSize, 4);
    vorkelcn::pVORKELFieldDefinition pointers[] = {definitions[0].get()};
    auto runWith = [&](int32_t Value) {
        // A parameter's slot is one leading byte, set to 1 when a value is given, followed by the
        // value itself. That is why the integer goes to Offset + 1.
        buffer[param.Offset] = 1;
        platform::WriteLE<int32_t>(buffer.data(), param.Offset + 1u, Value);
        vorkelen::TVORKELCursor* result = nullptr;
        std::string plan;
        // The Execute helper passes no parameters, so the statement is called directly.
        statement_->ExecuteStatement(result, 1, pointers, buffer.data(), false, plan, false, false, false);
        return RowsOf(result);
    };
    EXPECT_EQ(runWith(10), "1,3");
    EXPECT_EQ(runWith(20), "2");
    EXPECT_EQ(runWith(99), "");
    // The first value comes back after a run that found nothing, which shows that no earlier
    // result or parameter value lingers.
    EXPECT_EQ(runWith(10), "1,3");
}

TEST_F(SelectSubQueryTest, SubSelectsAreReEvaluatedOnEachExecution) {
    Prepare("SELECT id FROM orders WHERE cust IN (SELECT cid FROM ixcust WHERE region = 1)");
    EXPECT_EQ(RowsOf(Execute()), "1,3");
    // Customer 30 now exists with region 1, so order 4 joins the result. The statement is not
    // prepared again, so a sub-query result kept from the first execution would still give 1,3.
    Fill("ixcust", {{"30", "Dee", "1"}});
    EXPECT_EQ(RowsOf(Execute()), "1,3,4");
}

TEST_F(SelectSubQueryTest, IdentityRowAndBlobColumns) {
    Run("CREATE TABLE notes (nid AUTOINC, body MEMO, title VARCHAR(8))");
    // The empty nid is written as NULL and the engine numbers the rows itself, 1 to 3. The empty
    // body of row b is a NULL too, hence "-" and not "<>".
    Fill("notes", {{"", "first note", "a"}, {"", "", "b"}, {"", "third", "c"}});
    EXPECT_EQ(Select("SELECT title, body FROM notes ORDER BY title DESC"), "c|<third>,b|-,a|<first note>");
    // Select makes a new statement manager, so the last number must outlive the statement that
    // asks for it.
    EXPECT_EQ(Select("SELECT @@IDENTITY"), "3");
}

}  // namespace
}  // namespace selecttest
