// Values handed to a prepared statement's `?` parameters the way a caller of
// the statement manager hands them: the slots GetStatementParameters
// describes, filled and passed back to ExecuteStatement. A parameter is as
// large as the column or operand it meets, so strings arrive whole; and
// vorkel-probe's `sql --params` writes every type in its native form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/values/data_types.h"
#include "platform/core/byte_image.h"
#include "tests/engine/sql/execute/select_test_support.h"
#include "tests/engine/sql/sql_test_support.h"

namespace selecttest {
namespace {

using sqltest::ProbeResult;
using sqltest::RunProbe;

class ParameterValuesTest : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        Run("CREATE TABLE orders (order_id INTEGER, cust_id INTEGER, status VARCHAR(10), PRIMARY KEY (order_id))");
        Fill("orders", {{"1", "1", "open"}, {"2", "1", "open"}, {"3", "2", "held"}});
        Run("CREATE TABLE customers (cust_id INTEGER, name VARCHAR(30), PRIMARY KEY (cust_id))");
        Fill("customers", {{"1", "Anna Berg"}, {"2", "Bo Alm"}, {"3", "Alva Holm"}});
    }

    // The prepared statement's parameter definitions and value buffer as it
    // describes them.
    void Describe() {
        definitions_.clear();
        std::vector<uint32_t> handles;
        uint16_t blobs = 0;
        statement_->GetStatementParameters(definitions_, buffer_, blobs, handles);
        for (uint32_t handle : handles) statement_->FreeParamBlock(handle);
    }

    // Executes the prepared statement with one text per parameter, written
    // as a string or an INTEGER as the statement describes the slot.
    vorkelen::TVORKELCursor* ExecuteWith(const std::vector<std::string>& Values) {
        Describe();
        EXPECT_EQ(definitions_.size(), Values.size());
        std::vector<vorkelcn::pVORKELFieldDefinition> pointers;
        for (std::size_t i = 0; i < definitions_.size() && i < Values.size(); ++i) {
            const vorkelcn::TVORKELFieldDefinition& d = *definitions_[i];
            pointers.push_back(definitions_[i].get());
            uint8_t* slot = buffer_.data() + d.Offset;
            slot[0] = 1;
            std::memset(slot + 1, 0, d.DataSize);
            if (d.DataType == vorkelcn::dtString) {
                std::memcpy(slot + 1, Values[i].data(), std::min<std::size_t>(Values[i].size(), d.DataSize - 1u));
            } else {
                EXPECT_EQ(d.DataType, vorkelcn::dtInteger);
                platform::WriteLE<int32_t>(slot + 1, 0, std::stoi(Values[i]));
            }
        }
        vorkelen::TVORKELCursor* result = nullptr;
        statement_->ExecuteStatement(result, static_cast<uint16_t>(pointers.size()), pointers.data(), buffer_.data(),
                                     false, plan_, false, false, false);
        return result;
    }

    std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> definitions_;
    std::vector<uint8_t> buffer_;
};

TEST_F(ParameterValuesTest, AStringParameterTakesTheSizeOfItsColumn) {
    Prepare("UPDATE orders SET status = ? WHERE order_id = ?");
    Describe();
    ASSERT_EQ(definitions_.size(), 2u);
    // VARCHAR(10): ten characters and the terminating zero.
    EXPECT_EQ(definitions_[0]->DataType, vorkelcn::dtString);
    EXPECT_EQ(definitions_[0]->DataSize, 11);
    EXPECT_EQ(definitions_[1]->DataType, vorkelcn::dtInteger);
    EXPECT_EQ(definitions_[1]->DataSize, 4);
    EXPECT_EQ(definitions_[1]->Offset, 12);
    EXPECT_EQ(buffer_.size(), 17u);

    ExecuteWith({"done", "2"});
    EXPECT_EQ(statement_->RowsAffected(), 1);
    // Ten characters fill the column exactly.
    Prepare("UPDATE orders SET status = ? WHERE order_id = ?");
    ExecuteWith({"cancelled!", "3"});
    EXPECT_EQ(Select("SELECT order_id, cust_id, status FROM orders ORDER BY order_id"),
              "1|1|open,2|1|done,3|2|cancelled!");
}

TEST_F(ParameterValuesTest, StringParametersOfConditionsFindTheirRows) {
    struct Case {
        std::string Sql;
        std::string Value;
        std::string Rows;
    };
    const Case cases[] = {
        {"SELECT cust_id, name FROM customers WHERE name LIKE ? ORDER BY cust_id", "A%", "1|Anna Berg,3|Alva Holm"},
        {"SELECT cust_id, name FROM customers WHERE name = ? ORDER BY cust_id", "Alva Holm", "3|Alva Holm"},
        {"SELECT order_id FROM orders WHERE status <> ? ORDER BY order_id", "open", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        Prepare(c.Sql);
        EXPECT_EQ(RowsOf(ExecuteWith({c.Value})), c.Rows);
    }
}

TEST_F(ParameterValuesTest, TheProbeWritesEveryParameterTypeInItsNativeForm) {
    Run("CREATE TABLE ev (k INTEGER, d DATE, t TIME, s VARCHAR(8), n SMALLINT)");
    ProbeResult insert = RunProbe({"sql", Dir(), "INSERT INTO ev (k, d, t, s, n) VALUES (?, ?, ?, ?, ?)", "--params",
                                   "7;2000-12-25;13:45:10;abcdefgh;-32768"});
    ASSERT_EQ(insert.Status, 0) << insert.Output;
    EXPECT_EQ(insert.Output, "ROWS 1\n");
    ProbeResult rows = RunProbe({"rows", Dir(), "ev"});
    EXPECT_EQ(rows.Output, "7|2000-12-25|13:45:10|abcdefgh|-32768\nCOUNT 1\n");
    // A condition on a DATE and a TIME finds the row by the same values.
    ProbeResult found = RunProbe(
        {"sql", Dir(), "SELECT k FROM ev WHERE d = ? AND t = ?", "--params", "2000-12-25;13:45:10"});
    EXPECT_EQ(found.Output, "k\n7\nROWS 1\n");
    // A number its parameter cannot hold is refused, not wrapped.
    ProbeResult wide = RunProbe({"sql", Dir(), "UPDATE ev SET n = ?", "--params", "70000"});
    EXPECT_NE(wide.Status, 0) << wide.Output;
    EXPECT_EQ(RunProbe({"rows", Dir(), "ev"}).Output, rows.Output);
}

}  // namespace
}  // namespace selecttest

namespace selecttest {
namespace {

// A statement prepared once and run again with new values gives, at every
// run, exactly what the same text prepared afresh for those values gives:
// the rows, the count of rows affected and the tables afterwards.
class ReexecutionTest : public ParameterValuesTest {
protected:
    // Every row of both tables, read through a statement of its own.
    std::string Tables() {
        std::string text;
        for (const char* sql : {"SELECT * FROM orders ORDER BY order_id", "SELECT * FROM customers ORDER BY cust_id"}) {
            TVORKELStatementManager reader(&S().Database());
            reader.SetWantLiveResult(false);
            reader.PrepareStatement(sql, 1, 1);
            vorkelen::TVORKELCursor* result = nullptr;
            std::string plan;
            reader.ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
            text += RowsOf(result) + ";";
        }
        return text;
    }
    void Restore() {
        for (const char* sql : {"DELETE FROM orders", "DELETE FROM customers"}) {
            TVORKELStatementManager statement(&S().Database());
            statement.PrepareStatement(sql, 1, 1);
            vorkelen::TVORKELCursor* result = nullptr;
            std::string plan;
            statement.ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
        }
        Fill("orders", {{"1", "1", "open"}, {"2", "1", "open"}, {"3", "2", "held"}});
        Fill("customers", {{"1", "Anna Berg"}, {"2", "Bo Alm"}, {"3", "Alva Holm"}});
    }
    // What one run shows: its rows (a SELECT), the rows affected and the
    // tables.
    std::string Outcome(vorkelen::TVORKELCursor* Result) {
        const bool select = statement_->StatementType() == qtSelect;
        return (select ? RowsOf(Result) : std::string("-")) + " / " + std::to_string(statement_->RowsAffected()) +
               " / " + Tables();
    }
};

TEST_F(ReexecutionTest, RunningAgainWithNewValuesGivesWhatAFreshPreparationGives) {
    struct Case {
        const char* Sql;
        std::vector<std::vector<std::string>> Runs;
    };
    const Case cases[] = {
        {"SELECT o.order_id, c.name FROM orders o INNER JOIN customers c ON c.cust_id = o.cust_id "
         "WHERE o.cust_id = ? ORDER BY o.order_id",
         {{"1"}, {"2"}, {"3"}, {"1"}}},
        {"SELECT c.cust_id, c.name, o.status FROM customers c LEFT OUTER JOIN orders o ON o.cust_id = c.cust_id "
         "AND o.status = ? ORDER BY c.cust_id",
         {{"open"}, {"held"}, {"none"}}},
        {"SELECT order_id, status FROM orders WHERE status = ? AND order_id > ?", {{"open", "1"}, {"held", "0"}, {"open", "0"}}},
        {"SELECT COUNT(*) FROM orders WHERE cust_id = ?", {{"1"}, {"2"}, {"9"}}},
        {"SELECT order_id FROM orders WHERE cust_id = ? ORDER BY order_id DESC TOP 1", {{"1"}, {"2"}}},
        {"UPDATE orders SET status = ? WHERE order_id = ?", {{"done", "1"}, {"lost", "3"}, {"done", "9"}, {"open", "1"}}},
        {"UPDATE orders SET status = ? WHERE cust_id IN (SELECT cust_id FROM customers WHERE name = ?)",
         {{"vip", "Bo Alm"}, {"old", "Anna Berg"}}},
        {"DELETE FROM orders WHERE cust_id = ?", {{"2"}, {"9"}, {"1"}}},
        {"INSERT INTO orders (order_id, cust_id, status) VALUES (?, ?, ?)",
         {{"10", "3", "new"}, {"11", "1", "new"}, {"12", "2", "late"}}},
        {"INSERT INTO customers (cust_id, name) SELECT order_id + 100, status FROM orders WHERE cust_id = ?",
         {{"1"}, {"2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        // Prepared once.
        Restore();
        Prepare(c.Sql);
        std::vector<std::string> reused;
        for (const auto& values : c.Runs) reused.push_back(Outcome(ExecuteWith(values)));
        // Prepared afresh for each run.
        Restore();
        std::vector<std::string> fresh;
        for (const auto& values : c.Runs) {
            Prepare(c.Sql);
            fresh.push_back(Outcome(ExecuteWith(values)));
        }
        EXPECT_EQ(reused, fresh);
    }
}

}  // namespace
}  // namespace selecttest
