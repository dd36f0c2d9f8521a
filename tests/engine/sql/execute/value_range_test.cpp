// Numbers stored into a column or cast to a type that cannot hold them: the
// statement is refused with the conversion's error and the table stays as it
// was; values at the edges of each range are stored exactly; arithmetic
// inside an expression keeps its 32-bit wrap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/os/error_codes.h"
#include "engine/storage/values/data_types.h"
#include "platform/core/byte_image.h"
#include "tests/engine/expr/expr_test_support.h"
#include "tests/engine/sql/execute/select_test_support.h"

namespace selecttest {
namespace {

using exprtest::CatchEngineError;

// Checks that a number too large or too small for its target stops the statement with an exact
// error and leaves the table as it was. The set-up fills two rows with one column per numeric
// type, chosen so that copying one column into another goes out of range. Tests take the table's
// text through Table, run the refused statement inside CatchEngineError, and then compare code,
// message and table text. Other tests cover the values that just fit, a parameter wider than its
// column, and CAST.
class ValueRangeTest : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        Run("CREATE TABLE t (k INTEGER, s SMALLINT, i INTEGER, w WORD, l LARGEINT, b DECIMAL(10,2), f FLOAT, "
            "PRIMARY KEY (k))");
        Run("INSERT INTO t (k, s, i, w, l, b, f) VALUES (1, 5, 1000, 7, 3000000000, 1.5, 2.5)");
        // Row 2 has the troublesome values: 100000 is above the SMALLINT limit of 32767, -5 is
        // below the WORD minimum of 0, and 1e300 is beyond every type here but FLOAT.
        Run("INSERT INTO t (k, s, i, w, l, b, f) VALUES (2, -5, 100000, 8, -3000000000, 2.25, 1e300)");
    }
    // Sorted by key so that two texts can be compared directly. It prepares a statement of its
    // own, which replaces the one held in statement_.
    std::string Table() { return Select("SELECT * FROM t ORDER BY k"); }
};

TEST_F(ValueRangeTest, AValueTheColumnCannotHoldRefusesTheStatement) {
    const std::string before = Table();
    // Fixes the starting text itself, so the later comparisons with it cannot pass on a table that
    // was filled wrongly.
    ASSERT_EQ(before, "1|5|1000|7|3000000000|1.5|2.5,2|-5|100000|8|-3000000000|2.25|1E300");
    struct Case {
        std::string Sql;
        std::string Message;
    };
    const std::string insert = " in INSERT statement";
    const std::string update = " in UPDATE statement";
    // The message shows the value and not its spelling, so 2.5e10 is reported as 25000000000. In
    // the f * 1e10 case row 2 reaches 1e310, past the largest double, and becomes infinite. In the
    // last case row 1 gives 11 and 1000, which fits, and row 2 gives 12 and 100000, which does
    // not; neither row may remain.
    const Case cases[] = {
        {"INSERT INTO t (k, i) VALUES (3, 99999999999)", "column i and constant value 99999999999" + insert},
        {"INSERT INTO t (k, i) VALUES (3, -2147483649)", "column i and constant value -2147483649" + insert},
        {"UPDATE t SET i = 3000000000", "column i and constant value 3000000000" + update},
        {"INSERT INTO t (k, s) VALUES (3, 70000)", "column s and constant value 70000" + insert},
        {"INSERT INTO t (k, w) VALUES (3, -1)", "column w and constant value -1" + insert},
        {"INSERT INTO t (k, w) VALUES (3, 65536)", "column w and constant value 65536" + insert},
        {"INSERT INTO t (k, i) VALUES (3, 2.5e10)", "column i and constant value 25000000000" + insert},
        {"INSERT INTO t (k, s) VALUES (3, CAST(40000.5 AS DECIMAL(10,1)))", "column s and constant value 40000.5" + insert},
        // Row 1 fits, row 2 does not: the change of row 1 is taken back.
        {"UPDATE t SET s = i", "column s and constant value 100000" + update},
        {"UPDATE t SET i = l", "column i and constant value 3000000000" + update},
        {"UPDATE t SET w = s", "column w and constant value -5" + update},
        {"UPDATE t SET s = f WHERE k = 2", "column s and constant value 1E300" + update},
        {"UPDATE t SET f = f * 1e10", "column f and constant value INF" + update},
        {"INSERT INTO t (k, s) SELECT DISTINCT k + 10, i FROM t", "column s and constant value 100000" + insert},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        auto error = CatchEngineError([&] { Run(c.Sql); });
        // An assertion, since the lines below read the error and there would be nothing to read.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Code, vorkelcn::VORKEL_SQLEXEC);
        if (c.Sql.find("f * 1e10") == std::string::npos) {
            EXPECT_EQ(error->Message, "Internal error: type mismatch between " + c.Message);
        } else {
            // The text of an infinite double is the platform's own.
            EXPECT_EQ(error->Message.rfind("Internal error: type mismatch between column f and constant value ", 0), 0u)
                << error->Message;
        }
        // Compared after each case, which also lets the cases share one table and use key 3 again
        // and again.
        EXPECT_EQ(Table(), before);
    }
}

TEST_F(ValueRangeTest, ValuesAtTheEdgesOfEachRangeAreStoredExactly) {
    Run("INSERT INTO t (k, s, i, w) VALUES (3, 32767, 2147483647, 65535)");
    Run("INSERT INTO t (k, s, i, w) VALUES (4, -32768, -2147483648, 0)");
    // The sum passes through 40000, above the SMALLINT limit, but its result 32767 is what gets
    // checked. The fraction of 2147483647.9 is cut off; rounding would give 2147483648, one too
    // many for an INTEGER.
    Run("UPDATE t SET s = 40000 - 7233, i = 2147483647.9 WHERE k = 1");
    EXPECT_EQ(Table(),
              "1|32767|2147483647|7|3000000000|1.5|2.5,2|-5|100000|8|-3000000000|2.25|1E300,"
              "3|32767|2147483647|65535|-|-|-,4|-32768|-2147483648|0|-|-|-");
}

TEST_F(ValueRangeTest, AParameterValueTheColumnCannotHoldIsRefused) {
    // Taken before Prepare, because Table would replace the prepared statement.
    const std::string before = Table();
    Prepare("UPDATE t SET s = ? WHERE k = 1");
    std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> definitions;
    std::vector<uint8_t> buffer;
    std::vector<uint32_t> handles;
    uint16_t blobs = 0;
    ASSERT_EQ(statement_->GetStatementParameters(definitions, buffer, blobs, handles), 1);
    // The parameter takes its type from column s. This makes sure that the INTEGER handed over
    // below really differs from what the statement expects.
    ASSERT_EQ(definitions[0]->DataType, vorkelcn::dtSmallInt);
    // The caller hands the value as an INTEGER of its own.
    vorkelcn::TVORKELFieldDefinition wide = *definitions[0];
    wide.DataType = vorkelcn::dtInteger;
    wide.DataSize = 4;
    // One leading byte set to 1 for a value that is present, then the four bytes of the integer.
    // The value 70000 does not fit in 16 bits, so reading the slot as a SMALLINT would lose part
    // of it.
    std::vector<uint8_t> slot(5, 0);
    slot[0] = 1;
    platform::WriteLE<int32_t>(slot.data(), 1, 70000);
    // Points at the altered local copy, not at the statement's own definition, so the engine sees
    // an INTEGER arriving for a SMALLINT column.
    vorkelcn::pVORKELFieldDefinition pointers[] = {&wide};
    auto error = CatchEngineError([&] {
        vorkelen::TVORKELCursor* result = nullptr;
        statement_->ExecuteStatement(result, 1, pointers, slot.data(), false, plan_, false, false, false);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, vorkelcn::VORKEL_SQLEXEC);
    EXPECT_EQ(error->Message,
              "Internal error: type mismatch between column s and constant value 70000 in UPDATE statement");
    // Comes last, as reading the table discards the statement under test.
    EXPECT_EQ(Table(), before);
}

TEST_F(ValueRangeTest, CastRefusesAValueItsTypeCannotHold) {
    struct Case {
        std::string Expression;
        std::string Type;
        std::string Value;
    };
    // A cast of a column fails at the first row that does not fit. For i as SMALLINT row 1 has
    // 1000 and passes, so the message names the 100000 of row 2; for l as INTEGER row 1 already
    // fails with 3000000000.
    const Case cases[] = {
        {"CAST(99999999999 AS INTEGER)", "INTEGER", "99999999999"},
        {"CAST(70000 AS SMALLINT)", "SMALLINT", "70000"},
        {"CAST(i AS SMALLINT)", "SMALLINT", "100000"},
        {"CAST(l AS INTEGER)", "INTEGER", "3000000000"},
        {"CAST('-40000' AS SMALLINT)", "SMALLINT", "-40000"},
        {"CAST(f AS LARGEINT)", "LARGEINT", "1E300"},
        // A packed decimal holds what the currency form holds.
        // (The cast's value keeps no precision: the type is checked by its
        // name only.)
        {"CAST(f AS DECIMAL(10,2))", "DECIMAL", "1E300"},
        {"CAST(1e300 AS DECIMAL(10,2))", "DECIMAL", "1E300"},
        {"CAST(9000000000000000000 AS DECIMAL(20,2))", "DECIMAL", "9000000000000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expression);
        auto error = CatchEngineError([&] { Select("SELECT k, " + c.Expression + " FROM t ORDER BY k"); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Code, vorkelcn::VORKEL_SQLEXEC);
        if (c.Type == "DECIMAL") {
            // The message is checked from both ends, leaving the precision between the bracket and
            // the comma open.
            const std::string head = "Internal error: type mismatch between CAST to DECIMAL(";
            const std::string tail = ",2) and constant value " + c.Value;
            EXPECT_EQ(error->Message.rfind(head, 0), 0u) << error->Message;
            // The length is tested first because the subtraction is unsigned: for a shorter
            // message it would wrap to a huge position and compare would throw.
            EXPECT_TRUE(error->Message.size() > tail.size() &&
                        error->Message.compare(error->Message.size() - tail.size(), tail.size(), tail) == 0)
                << error->Message;
        } else {
            EXPECT_EQ(error->Message,
                      "Internal error: type mismatch between CAST to " + c.Type + " and constant value " + c.Value);
        }
    }
    // Values that fit are cast as before; integer arithmetic still wraps.
    EXPECT_EQ(Select("SELECT k, CAST(i AS INTEGER), CAST(w AS SMALLINT), CAST(i AS LARGEINT) * 100000, "
                     "i * 100000 FROM t WHERE k = 2"),
              "2|100000|8|10000000000|1410065408");
}

}  // namespace
}  // namespace selecttest
