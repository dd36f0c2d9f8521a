// A WHERE comparison with a constant its column's type cannot hold (beyond
// the type's range, a fraction against an integer column, more decimals than
// a DECIMAL column keeps) finds exactly the rows the same condition finds
// when it is computed in the select list, with and without an index on the
// column, for every comparison, BETWEEN and IN, the constant on either side;
// and so do the values a join or a sub-query takes from another row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/sql/execute/select_test_support.h"

namespace selecttest {
namespace {

class LossyConstantTest : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        Run("CREATE TABLE t (id INTEGER, s SMALLINT, i INTEGER, w WORD, l LARGEINT, b DECIMAL(18,2))");
        const char* rows[] = {
            "1, -32768, -2147483648, 0, -9223372036854775807, -99999999.99",
            "2, -1, -1, 1, -1, -0.01",
            "3, 0, 0, 0, 0, 0",
            "4, 3, 3, 3, 3, 3.25",
            "5, 4, 4, 4, 4, 3.26",
            "6, 32767, 2147483647, 65535, 9223372036854775807, 99999999.99",
            "7, NULL, NULL, NULL, NULL, NULL",
        };
        for (const char* row : rows) Run(std::string("INSERT INTO t (id, s, i, w, l, b) VALUES (") + row + ")");
    }

    // The ids for which Condition holds, computed row by row in the select
    // list, where nothing is folded.
    std::string RowsWhereTrue(const std::string& Condition) {
        const std::string marks = Select("SELECT id, " + Condition + " FROM t ORDER BY id");
        std::string ids;
        std::size_t start = 0;
        while (start < marks.size()) {
            std::size_t end = marks.find(',', start);
            if (end == std::string::npos) end = marks.size();
            const std::string row = marks.substr(start, end - start);
            const std::size_t bar = row.find('|');
            if (row.substr(bar + 1) == "TRUE") ids += (ids.empty() ? "" : ",") + row.substr(0, bar);
            start = end + 1;
        }
        return ids;
    }

    std::string RowsWhere(const std::string& Condition) {
        return Select("SELECT id FROM t WHERE " + Condition + " ORDER BY id");
    }

    // Every condition over Column with each of Constants, on either side.
    static std::vector<std::string> Conditions(const std::string& Column, const std::vector<std::string>& Constants) {
        std::vector<std::string> out;
        for (const std::string& c : Constants) {
            for (const char* op : {"=", "<>", "<", "<=", ">", ">="}) {
                out.push_back(Column + " " + op + " " + c);
                out.push_back(c + " " + op + " " + Column);
            }
            out.push_back(Column + " BETWEEN " + c + " AND 5");
            out.push_back(Column + " BETWEEN -5 AND " + c);
            out.push_back(Column + " NOT BETWEEN " + c + " AND 5");
            out.push_back(Column + " NOT BETWEEN -5 AND " + c);
            out.push_back(Column + " BETWEEN " + c + " AND " + c);
            out.push_back(Column + " IN (1, " + c + ")");
            out.push_back(Column + " IN (" + c + ")");
            out.push_back(Column + " NOT IN (1, " + c + ")");
            out.push_back(Column + " NOT IN (" + c + ")");
            out.push_back(Column + " NOT IN (" + c + ", NULL)");
        }
        return out;
    }

    static std::vector<std::string> AllConditions() {
        std::vector<std::string> all;
        const auto add = [&all](const std::string& Column, const std::vector<std::string>& Constants) {
            for (std::string& c : Conditions(Column, Constants)) all.push_back(std::move(c));
        };
        add("s", {"100000", "-40000", "32768", "-32769", "32767.5", "-32768.5", "3.7", "-0.5", "3", "1e20"});
        add("i", {"3000000000", "-3000000000", "2147483647.5", "-2147483648.5", "3.7", "-0.5", "4.0", "-1e30"});
        add("w", {"70000", "-1", "-0.5", "65535.5", "3.7", "0"});
        add("l", {"1e19", "-1e19", "9.3e18", "3.7", "-0.5", "2.0"});
        add("b", {"3.255", "0.005", "-0.005", "1e16", "-1e16", "3.25", "3", "100000000"});
        return all;
    }

    void ExpectWhereMatchesSelectList() {
        for (const std::string& condition : AllConditions()) {
            EXPECT_EQ(RowsWhere(condition), RowsWhereTrue(condition)) << condition;
        }
    }
};

TEST_F(LossyConstantTest, ConstantsTheColumnCannotHoldFindTheRowsTheValuesDo) {
    // Known answers, so that the select list itself is checked.
    EXPECT_EQ(RowsWhere("s = 100000"), "");
    EXPECT_EQ(RowsWhere("s < -40000"), "");
    EXPECT_EQ(RowsWhere("s <= 100000"), "1,2,3,4,5,6");
    EXPECT_EQ(RowsWhere("i = 3.7"), "");
    EXPECT_EQ(RowsWhere("i < 3.7"), "1,2,3,4");
    EXPECT_EQ(RowsWhere("i >= 3.7"), "5,6");
    EXPECT_EQ(RowsWhere("s IN (1, 100000)"), "");
    // A NULL column is unequal to any value, so NOT IN and <> hold for it.
    EXPECT_EQ(RowsWhere("s NOT IN (0, 100000)"), "1,2,4,5,6,7");
    EXPECT_EQ(RowsWhere("s <> 100000"), "1,2,3,4,5,6,7");
    EXPECT_EQ(RowsWhere("w = -1"), "");
    EXPECT_EQ(RowsWhere("w > -1"), "1,2,3,4,5,6");
    EXPECT_EQ(RowsWhere("b > 3.255"), "5,6");
    EXPECT_EQ(RowsWhere("b BETWEEN 3.251 AND 3.259"), "");
    EXPECT_EQ(RowsWhere("i BETWEEN 3.2 AND 4.5"), "5");
    ExpectWhereMatchesSelectList();
}

TEST_F(LossyConstantTest, IndexedColumnsFindTheSameRows) {
    for (const char* column : {"s", "i", "w", "l", "b"}) {
        Run(std::string("CREATE INDEX ix_") + column + " ON t (" + column + ")");
    }
    EXPECT_EQ(RowsWhere("s = 100000"), "");
    EXPECT_EQ(RowsWhere("s > 32767.5"), "");
    EXPECT_EQ(RowsWhere("i >= 3.7"), "5,6");
    EXPECT_EQ(RowsWhere("l < -1e19"), "");
    ExpectWhereMatchesSelectList();
}

// A join and a sub-query compare the detail column with a constant the
// engine refreshes from each master row. A master value the detail column's
// type cannot hold finds the rows that value does, not those of the value
// clamped into the type; the answer changes back for the next master row.
class LinkedLossyConstantTest : public LossyConstantTest {
protected:
    void SetUp() override {
        LossyConstantTest::SetUp();
        Run("CREATE TABLE m (k INTEGER, f FLOAT)");
        // Inside the SMALLINT range and outside it, in turns, so that each
        // refresh goes from one kind to the other.
        const char* rows[] = {"4, 3.7",        "100000, 32767.5", "32767, 32767", "-40000, -1e20",
                              "3, -0.5",       "70000, 1e20",     "-32768, -32768.5", "NULL, NULL"};
        for (const char* row : rows) Run(std::string("INSERT INTO m (k, f) VALUES (") + row + ")");
    }

    // The master key and detail id of every pair for which Condition holds,
    // computed in the select list of the unconditioned pairs.
    std::string PairsWhereTrue(const std::string& Condition) {
        const std::string marks = Select("SELECT m.k, t.id, " + Condition + " FROM m, t ORDER BY m.k, t.id");
        std::string pairs;
        std::size_t start = 0;
        while (start < marks.size()) {
            std::size_t end = marks.find(',', start);
            if (end == std::string::npos) end = marks.size();
            const std::string row = marks.substr(start, end - start);
            const std::size_t bar = row.rfind('|');
            if (row.substr(bar + 1) == "TRUE") pairs += (pairs.empty() ? "" : ",") + row.substr(0, bar);
            start = end + 1;
        }
        return pairs;
    }

    std::string JoinedOn(const std::string& Condition) {
        return Select("SELECT m.k, t.id FROM m JOIN t ON " + Condition + " ORDER BY m.k, t.id");
    }

    void ExpectJoinsMatchSelectList() {
        for (const char* master : {"m.k", "m.f"}) {
            for (const char* op : {"=", "<>", "<", "<=", ">", ">="}) {
                const std::string condition = std::string("t.s ") + op + " " + master;
                const std::string expected = PairsWhereTrue(condition);
                EXPECT_EQ(JoinedOn(condition), expected) << condition;
                EXPECT_EQ(Select("SELECT m.k, t.id FROM m, t WHERE " + condition + " ORDER BY m.k, t.id"), expected)
                    << condition;
                // The master column on the left: the comparison is turned.
                const std::string turned = std::string(master) + " " + op + " t.s";
                EXPECT_EQ(JoinedOn(turned), PairsWhereTrue(turned)) << turned;
            }
        }
    }

    void ExpectWrittenAnswers() {
        // (The NULL master row is left to the comparisons with the select list.)
        const std::string known = " AND m.k IS NOT NULL";
        EXPECT_EQ(JoinedOn("t.s = m.k" + known), "-32768|1,3|4,4|5,32767|6");
        EXPECT_EQ(JoinedOn("t.s < m.k" + known),
                  "3|1,3|2,3|3,4|1,4|2,4|3,4|4,32767|1,32767|2,32767|3,32767|4,32767|5,"
                  "70000|1,70000|2,70000|3,70000|4,70000|5,70000|6,"
                  "100000|1,100000|2,100000|3,100000|4,100000|5,100000|6");
        EXPECT_EQ(JoinedOn("t.s > m.k" + known),
                  "-40000|1,-40000|2,-40000|3,-40000|4,-40000|5,-40000|6,"
                  "-32768|2,-32768|3,-32768|4,-32768|5,-32768|6,3|5,3|6,4|6");
        EXPECT_EQ(JoinedOn("t.s <> m.k" + known + " AND t.id = 6"),
                  "-40000|6,-32768|6,3|6,4|6,70000|6,100000|6");
        EXPECT_EQ(JoinedOn("t.s = m.f" + known), "32767|6");
        EXPECT_EQ(JoinedOn("t.s >= m.f" + known),
                  "-40000|1,-40000|2,-40000|3,-40000|4,-40000|5,-40000|6,"
                  "-32768|1,-32768|2,-32768|3,-32768|4,-32768|5,-32768|6,"
                  "3|3,3|4,3|5,3|6,4|5,4|6,32767|6");
        // The master row of 100000 finds no detail row: not the 32767 row.
        EXPECT_EQ(Select("SELECT m.k FROM m WHERE m.k IN (SELECT t.s FROM t WHERE t.s IS NOT NULL) ORDER BY m.k"),
                  "-32768,3,4,32767");
        EXPECT_EQ(Select("SELECT m.k FROM m WHERE m.k IS NOT NULL AND "
                         "m.k NOT IN (SELECT t.s FROM t WHERE t.s IS NOT NULL) ORDER BY m.k"),
                  "-40000,70000,100000");
    }
};

TEST_F(LinkedLossyConstantTest, MasterValuesTheDetailColumnCannotHold) {
    ExpectWrittenAnswers();
    ExpectJoinsMatchSelectList();
}

TEST_F(LinkedLossyConstantTest, MasterValuesTheIndexedDetailColumnCannotHold) {
    Run("CREATE INDEX ix_s ON t (s)");
    ExpectWrittenAnswers();
    ExpectJoinsMatchSelectList();
}

}  // namespace
}  // namespace selecttest
