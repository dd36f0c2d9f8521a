// A prepared SELECT of one row by its key, executed again and again with
// new parameter values: every execution gives exactly the rows of the
// condition for the value it was given (present, absent, NULL, the ends of
// the column's range, a value of another type), whatever the executions
// before it read, and sees the changes made to the table between two
// executions by this session or by another one. The rows read with the plan
// asked for (which shows the condition as a filter) are the reference.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/storage/values/data_types.h"
#include "platform/core/byte_image.h"
#include "tests/engine/expr/expr_test_support.h"
#include "tests/engine/sql/execute/select_test_support.h"
#include "tests/engine/sql/sql_test_support.h"

namespace selecttest {
namespace {

// A parameter value: NULL, an INTEGER, a FLOAT or a VARCHAR.
struct TParam {
    bool Null = false;
    bool Float = false;
    int64_t Integer = 0;
    double Real = 0;
    const char* Text = nullptr;
};
TParam Int(int64_t Value) { return {false, false, Value, 0}; }
TParam Real(double Value) { return {false, true, 0, Value}; }
TParam Text(const char* Value) { return {false, false, 0, 0, Value}; }
const TParam kNull{true, false, 0, 0};

class PointSelectTest : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        Run("CREATE TABLE items (id INTEGER, code LARGEINT, name VARCHAR(20), qty SMALLINT, grp INTEGER, "
            "PRIMARY KEY (id))");
        Run("CREATE UNIQUE INDEX ByCode ON items (code)");
        Run("CREATE INDEX ByGrp ON items (grp)");
        Fill("items", {{"-2147483648", "-9223372036854775808", "lowest", "1", "1"},
                       {"1", "10", "one", "", "1"},
                       {"2", "20", "", "-5", "2"},
                       {"5", "50", "five", "5", "2"},
                       {"7", "70", "seven", "7", "1"},
                       {"2147483647", "9223372036854775807", "highest", "9", "3"}});
    }

    // Executes the prepared statement with Values, each written in the slot
    // the statement describes (the type overridden for a FLOAT value); the
    // rows as text, read with or without the plan.
    std::string ExecuteWith(const std::vector<TParam>& Values, bool Plan = false) {
        return ExecuteOn(*statement_, Values, Plan);
    }
    std::string ExecuteOn(TVORKELStatementManager& Statement, const std::vector<TParam>& Values, bool Plan = false) {
        std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> definitions;
        std::vector<uint8_t> buffer;
        std::vector<uint32_t> handles;
        uint16_t blobs = 0;
        Statement.GetStatementParameters(definitions, buffer, blobs, handles);
        for (uint32_t handle : handles) Statement.FreeParamBlock(handle);
        EXPECT_EQ(definitions.size(), Values.size());
        // Eight bytes a number, and room for a text of up to 20 characters.
        buffer.assign(Values.size() * 22, 0);
        std::vector<vorkelcn::pVORKELFieldDefinition> pointers;
        uint16_t offset = 0;
        for (std::size_t i = 0; i < definitions.size() && i < Values.size(); ++i) {
            vorkelcn::TVORKELFieldDefinition& d = *definitions[i];
            const TParam& value = Values[i];
            d.Offset = offset;
            uint8_t* slot = buffer.data() + offset;
            slot[0] = value.Null ? 0 : 1;
            // The slot takes the type of this value: the statement describes
            // the type its parameter was last given.
            if (value.Text != nullptr) {
                d.DataType = vorkelcn::dtString;
                d.SubType = 0;
                d.DataSize = 21;
                std::memcpy(slot + 1, value.Text, std::strlen(value.Text));
            } else if (value.Float) {
                d.DataType = vorkelcn::dtFloat;
                d.DataSize = 8;
                platform::WriteLE<double>(slot + 1, 0, value.Real);
            } else if (d.DataType == vorkelcn::dtBoolean) {
                d.DataSize = 2;
                platform::WriteLE<uint16_t>(slot + 1, 0, static_cast<uint16_t>(value.Integer));
            } else if (d.DataType == vorkelcn::dtLargeInt) {
                platform::WriteLE<int64_t>(slot + 1, 0, value.Integer);
            } else {
                d.DataType = vorkelcn::dtInteger;
                d.DataSize = 4;
                platform::WriteLE<int32_t>(slot + 1, 0, static_cast<int32_t>(value.Integer));
            }
            offset = static_cast<uint16_t>(offset + d.DataSize + 1);
            pointers.push_back(&d);
        }
        vorkelen::TVORKELCursor* result = nullptr;
        plan_.clear();
        Statement.ExecuteStatement(result, static_cast<uint16_t>(pointers.size()), pointers.data(), buffer.data(), Plan,
                                   plan_, false, false, false);
        return RowsOf(result);
    }

    // Runs a statement other than SELECT in another session.
    static void WriteIn(table_manager_test::TTestSession& Session, const std::string& Sql) {
        TVORKELStatementManager statement(&Session.Database());
        statement.PrepareStatement(Sql, 1, 1);
        vorkelen::TVORKELCursor* ignored = nullptr;
        std::string plan;
        statement.ExecuteStatement(ignored, 0, nullptr, nullptr, false, plan, false, false, false);
    }

    // The rows of the prepared statement for Values, checked against the
    // rows read with the plan asked for.
    std::string Rows(const std::vector<TParam>& Values) {
        const std::string rows = ExecuteWith(Values);
        EXPECT_EQ(ExecuteWith(Values, true), rows);
        return rows;
    }
};

const char kRowOne[] = "1|10|one|-|1";
const char kRowTwo[] = "2|20|-|-5|2";
const char kRowFive[] = "5|50|five|5|2";
const char kRowSeven[] = "7|70|seven|7|1";
const char kRowLowest[] = "-2147483648|-9223372036854775808|lowest|1|1";
const char kRowHighest[] = "2147483647|9223372036854775807|highest|9|3";

TEST_F(PointSelectTest, OneStatementReadsEachValueItIsGivenInTurn) {
    struct Case {
        TParam Value;
        const char* Expected;
    };
    // In an order that moves between present and absent keys, the ends of
    // the range, NULL and values of another type, so that no execution
    // depends on the one before it.
    const Case cases[] = {
        {Int(5), kRowFive},
        {Int(6), ""},
        {Int(1), kRowOne},
        {Int(0), ""},
        {Int(7), kRowSeven},
        {Int(8), ""},
        {kNull, ""},
        {Int(2), kRowTwo},
        {Int(std::numeric_limits<int32_t>::min()), kRowLowest},
        {Int(std::numeric_limits<int32_t>::max()), kRowHighest},
        {Int(std::numeric_limits<int32_t>::min() + 1), ""},
        {Real(5.0), kRowFive},
        // A fraction is no whole key, however near one.
        {Real(5.5), ""},
        {Int(5), kRowFive},
        {Real(4.5), ""},
        {Real(6.999), ""},
        {Int(7), kRowSeven},
    };
    Prepare("SELECT id, code, name, qty, grp FROM items WHERE id = ?");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value.Null ? std::string("NULL")
                     : c.Value.Float ? std::to_string(c.Value.Real)
                                     : std::to_string(c.Value.Integer));
        EXPECT_EQ(ExecuteWith({c.Value}), c.Expected);
        EXPECT_EQ(statement_->RowsAffected(), *c.Expected == '\0' ? 0 : 1);
    }
    // The same values with the plan asked for give the same rows.
    for (const Case& c : cases) EXPECT_EQ(Rows({c.Value}), c.Expected);
}

TEST_F(PointSelectTest, EveryShapeOfTheConditionReadsTheSameRows) {
    struct Case {
        const char* Sql;
        std::vector<TParam> Values;
        const char* Expected;
    };
    const Case cases[] = {
        {"SELECT * FROM items WHERE ? = id", {Int(7)}, kRowSeven},
        {"SELECT name, id FROM items WHERE id = 2", {}, "-|2"},
        {"SELECT * FROM items WHERE id = 3", {}, ""},
        // A unique secondary index of a LARGEINT column, both ends included.
        {"SELECT * FROM items WHERE code = ?", {Int(50)}, kRowFive},
        {"SELECT * FROM items WHERE code = ?", {Int(std::numeric_limits<int64_t>::max())}, kRowHighest},
        {"SELECT * FROM items WHERE code = ?", {Int(std::numeric_limits<int64_t>::min())}, kRowLowest},
        {"SELECT * FROM items WHERE code = ?", {Int(51)}, ""},
        // An index that is not unique, and a column without an index.
        {"SELECT id, grp FROM items WHERE grp = ?", {Int(2)}, "2|2,5|2"},
        {"SELECT id, qty FROM items WHERE qty = 7", {}, "7|7"},
        // More than the equality, other comparisons, an order, a limit.
        {"SELECT id FROM items WHERE id = ? AND grp = 2", {Int(5)}, "5"},
        {"SELECT id FROM items WHERE id = ? AND grp = 1", {Int(5)}, ""},
        {"SELECT id FROM items WHERE id >= ?", {Int(7)}, "7,2147483647"},
        {"SELECT id, name FROM items WHERE id = ? ORDER BY name", {Int(1)}, "1|one"},
        {"SELECT DISTINCT grp FROM items WHERE id = ?", {Int(1)}, "1"},
        {"SELECT COUNT(*) FROM items WHERE id = ?", {Int(5)}, "1"},
        {"SELECT COUNT(*) FROM items WHERE id = ?", {Int(6)}, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        Prepare(c.Sql);
        EXPECT_EQ(Rows(c.Values), c.Expected);
        // Executed again, the statement reads the rows again.
        EXPECT_EQ(ExecuteWith(c.Values), c.Expected);
    }
}

TEST_F(PointSelectTest, ChangesBetweenExecutionsAreSeen) {
    // The point read keeps its own statement; Run prepares others.
    TVORKELStatementManager point(&S().Database());
    point.PrepareStatement("SELECT id, code, name, qty, grp FROM items WHERE id = ?", 1, 1);
    auto read = [&](int64_t Key) {
        const std::string rows = ExecuteOn(point, {Int(Key)});
        EXPECT_EQ(ExecuteOn(point, {Int(Key)}, true), rows);
        return rows;
    };
    ASSERT_EQ(read(5), kRowFive);
    ASSERT_EQ(read(3), "");

    // Changed by this session through other statements.
    Run("INSERT INTO items (id, code, name, qty, grp) VALUES (3, 30, 'three', 3, 3)");
    EXPECT_EQ(read(3), "3|30|three|3|3");
    Run("UPDATE items SET name = 'FIVE', id = 6 WHERE id = 5");
    EXPECT_EQ(read(5), "");
    EXPECT_EQ(read(6), "6|50|FIVE|5|2");
    Run("DELETE FROM items WHERE id = 3");
    EXPECT_EQ(read(3), "");

    // Changed by another session on the same folder.
    {
        table_manager_test::TTestSession other(Dir());
        other.Session().SetPrivateDirectory(Dir());
        WriteIn(other, "UPDATE items SET qty = 70 WHERE id = 7");
        EXPECT_EQ(read(7), "7|70|seven|70|1");
        WriteIn(other, "DELETE FROM items WHERE id = 1");
        EXPECT_EQ(read(1), "");
        WriteIn(other, "DELETE FROM items");
        EXPECT_EQ(read(7), "");
    }
    EXPECT_EQ(read(std::numeric_limits<int32_t>::max()), "");
}

// The checks of a condition that a parameter's type decides are skipped
// only while every parameter keeps the type of the last check that passed:
// a value of a type its column cannot be compared with is refused at every
// execution that gives it, whatever ran before, and the next value of a
// fitting type reads its rows again; for a canned and for a live result.
TEST_F(PointSelectTest, AParameterGivenAnotherTypeIsCheckedAgainAtEachExecution) {
    struct Step {
        TParam Value;
        const char* Expected;  // null: refused
    };
    struct Case {
        const char* Sql;
        std::vector<Step> Steps;
    };
    const std::vector<Step> byId = {{Int(5), kRowFive},   {Text("5"), nullptr},  {Int(7), kRowSeven},
                                    {Text("7"), nullptr}, {Real(5.0), kRowFive}, {Real(5.5), ""},
                                    {Text("5"), nullptr}, {Text("5"), nullptr},  {Int(7), kRowSeven}};
    const Case cases[] = {
        {"SELECT id, code, name, qty, grp FROM items WHERE id = ?", byId},
        {"SELECT id, code, name, qty, grp FROM items WHERE ? = id", byId},
        {"SELECT id, code, name, qty, grp FROM items WHERE name = ?",
         {{Text("five"), kRowFive},
          {Int(5), nullptr},
          {Text("seven"), kRowSeven},
          {Int(7), nullptr},
          {Int(7), nullptr},
          {Text("six"), ""},
          {Text("five"), kRowFive}}},
    };
    for (const bool live : {false, true}) {
        for (const Case& c : cases) {
            Prepare(c.Sql, live);
            int step = 0;
            for (const Step& s : c.Steps) {
                SCOPED_TRACE(std::string(c.Sql) + (live ? ", live" : ", canned") + ", step " + std::to_string(step++));
                std::string rows;
                const auto error = exprtest::CatchEngineError([&] { rows = ExecuteWith({s.Value}); });
                if (s.Expected == nullptr) {
                    ASSERT_TRUE(error.has_value()) << "read " << rows;
                    EXPECT_EQ(error->Code, vorkelcn::VORKEL_SQLPARSE) << error->Message;
                } else {
                    ASSERT_FALSE(error.has_value()) << error->Message;
                    EXPECT_EQ(rows, s.Expected);
                }
            }
        }
    }
}

// A prepared INSERT whose parameters change type between executions: a value
// its column cannot take is refused at every execution that gives it, a
// fitting one is converted and stored, and the refusals leave the table as
// it was.
TEST_F(PointSelectTest, APreparedInsertGivenAnotherTypeIsCheckedAgainAtEachExecution) {
    struct Step {
        std::vector<TParam> Values;
        bool Refused;
    };
    struct Case {
        const char* Sql;
        std::vector<Step> Steps;
        const char* Rows;  // every row of items afterwards, in key order
    };
    const char* const before =
        "-2147483648|-9223372036854775808|lowest|1|1,1|10|one|-|1,2|20|-|-5|2,5|50|five|5|2,7|70|seven|7|1,";
    const std::string highest = "2147483647|9223372036854775807|highest|9|3";
    const std::string idRows =
        std::string(before) + "10|1000|added|-|4,11|1100|added|-|4,12|1200|added|-|4,13|1300|added|-|4," + highest;
    const std::string nameRows = std::string(before) + "20|2000|twenty|-|4,21|2100|x|-|4," + highest;
    // The unique index ByCode takes one NULL only: every row gets a code.
    const Case cases[] = {
        {"INSERT INTO items (id, code, name, grp) VALUES (?, ?, 'added', 4)",
         {{{Int(10), Int(1000)}, false},
          {{Text("11"), Int(1100)}, true},
          {{Int(11), Int(1100)}, false},
          {{Text("12"), Int(1200)}, true},
          {{Real(12.0), Int(1200)}, false},
          {{Text("13"), Int(1300)}, true},
          {{Text("13"), Int(1300)}, true},
          {{Int(13), Int(1300)}, false}},
         idRows.c_str()},
        {"INSERT INTO items (id, code, name, grp) VALUES (?, ?, ?, 4)",
         {{{Int(20), Int(2000), Text("twenty")}, false},
          {{Int(21), Int(2100), Int(5)}, true},
          {{Int(21), Int(2100), Text("x")}, false},
          {{Int(22), Int(2200), Int(6)}, true},
          {{Int(22), Int(2200), Int(6)}, true}},
         nameRows.c_str()},
    };
    const std::string all = "SELECT id, code, name, qty, grp FROM items ORDER BY id";
    for (const Case& c : cases) {
        TVORKELStatementManager insert(&S().Database());
        insert.PrepareStatement(c.Sql, 1, 1);
        int step = 0;
        for (const Step& s : c.Steps) {
            SCOPED_TRACE(std::string(c.Sql) + ", step " + std::to_string(step++));
            const std::string rowsBefore = Select(all);
            const auto error = exprtest::CatchEngineError([&] { ExecuteOn(insert, s.Values); });
            if (s.Refused) {
                ASSERT_TRUE(error.has_value()) << "stored: " << Select(all);
                EXPECT_EQ(error->Code, vorkelcn::VORKEL_SQLPARSE) << error->Message;
                EXPECT_EQ(Select(all), rowsBefore);
            } else {
                ASSERT_FALSE(error.has_value()) << error->Code << " " << error->Message;
                EXPECT_EQ(insert.RowsAffected(), 1);
            }
        }
        EXPECT_EQ(Select(all), c.Rows);
        Run("DELETE FROM items WHERE grp = 4");
    }
}

// A row another session inserts while this session holds the table open
// (its blocks cached) is found by a new statement and by the held one.
TEST_F(PointSelectTest, RowsInsertedByAnotherSessionAreSeen) {
    TVORKELStatementManager point(&S().Database());
    point.PrepareStatement("SELECT id, code, name, qty, grp FROM items WHERE id = ?", 1, 1);
    EXPECT_EQ(ExecuteOn(point, {Int(4)}), "");
    table_manager_test::TTestSession other(Dir());
    other.Session().SetPrivateDirectory(Dir());
    WriteIn(other, "INSERT INTO items (id, code, name, qty, grp) VALUES (4, 40, 'four', 4, 4)");
    EXPECT_EQ(Select("SELECT * FROM items WHERE id = 4"), "4|40|four|4|4");
    EXPECT_EQ(ExecuteOn(point, {Int(4)}), "4|40|four|4|4");
}

TEST_F(PointSelectTest, AFourTableJoinReadsItsRowsWhenPreparedAndExecutedAgain) {
    Run("CREATE TABLE orders (order_id INTEGER, item_id INTEGER, PRIMARY KEY (order_id))");
    Run("CREATE TABLE stock (item_id INTEGER, place VARCHAR(10), PRIMARY KEY (item_id))");
    Run("CREATE TABLE places (place VARCHAR(10), town VARCHAR(10), PRIMARY KEY (place))");
    Fill("orders", {{"100", "5"}, {"101", "7"}, {"102", "1"}, {"103", "5"}, {"104", "9"}});
    Fill("stock", {{"1", "north"}, {"5", "south"}, {"7", "north"}, {"9", "east"}});
    Fill("places", {{"north", "Oslo"}, {"south", "Rome"}});
    Prepare(
        "SELECT o.order_id, i.name, s.place, p.town FROM orders o, items i, stock s, places p "
        "WHERE o.item_id = i.id AND i.id = s.item_id AND s.place = p.place AND o.order_id >= ? "
        "ORDER BY o.order_id");
    const char* const all = "100|five|south|Rome,101|seven|north|Oslo,102|one|north|Oslo,103|five|south|Rome";
    EXPECT_EQ(ExecuteWith({Int(0)}), all);
    EXPECT_EQ(ExecuteWith({Int(102)}), "102|one|north|Oslo,103|five|south|Rome");
    EXPECT_EQ(ExecuteWith({Int(200)}), "");
    EXPECT_EQ(ExecuteWith({Int(0)}, true), all);
}

// A prepared join executed again after the joined table changed, through
// this session and through another one: each execution reads the joined
// rows as the table stands then, through the unique key and through the
// key with duplicates, missing and NULL keys included.
TEST_F(PointSelectTest, APreparedJoinSeesTheJoinedTableAsItStandsAtEachExecution) {
    Run("CREATE TABLE picks (pick INTEGER, item_id INTEGER, grp INTEGER, PRIMARY KEY (pick))");
    Fill("picks", {{"1", "5", "2"}, {"2", "7", "1"}, {"3", "4", ""}, {"4", "5", "3"}, {"5", "", "9"}});
    TVORKELStatementManager byKey(&S().Database());
    byKey.PrepareStatement(
        "SELECT p.pick, i.id, i.name FROM picks p LEFT OUTER JOIN items i ON i.id = p.item_id WHERE p.pick >= ? "
        "ORDER BY p.pick",
        1, 1);
    TVORKELStatementManager byGroup(&S().Database());
    byGroup.PrepareStatement(
        "SELECT p.pick, i.id FROM picks p INNER JOIN items i ON i.grp = p.grp WHERE p.pick >= ? "
        "ORDER BY p.pick, i.id",
        1, 1);
    EXPECT_EQ(ExecuteOn(byKey, {Int(0)}), "1|5|five,2|7|seven,3|-|-,4|5|five,5|-|-");
    EXPECT_EQ(ExecuteOn(byGroup, {Int(0)}), "1|2,1|5,2|-2147483648,2|1,2|7,4|2147483647");

    Run("INSERT INTO items (id, code, name, qty, grp) VALUES (4, 40, 'four', 4, 2)");
    Run("DELETE FROM items WHERE id = 7");
    EXPECT_EQ(ExecuteOn(byKey, {Int(2)}), "2|-|-,3|4|four,4|5|five,5|-|-");
    EXPECT_EQ(ExecuteOn(byGroup, {Int(0)}), "1|2,1|4,1|5,2|-2147483648,2|1,4|2147483647");

    table_manager_test::TTestSession other(Dir());
    other.Session().SetPrivateDirectory(Dir());
    WriteIn(other, "UPDATE items SET name = 'FIVE', grp = 3 WHERE id = 5");
    WriteIn(other, "INSERT INTO items (id, code, name, qty, grp) VALUES (7, 77, 'again', 7, 9)");
    WriteIn(other, "UPDATE items SET grp = NULL WHERE id = 2");
    EXPECT_EQ(ExecuteOn(byKey, {Int(0)}), "1|5|FIVE,2|7|again,3|4|four,4|5|FIVE,5|-|-");
    EXPECT_EQ(ExecuteOn(byGroup, {Int(0)}), "1|4,2|-2147483648,2|1,3|2,4|5,4|2147483647,5|7");
    WriteIn(other, "DELETE FROM items");
    EXPECT_EQ(ExecuteOn(byKey, {Int(0)}), "1|-|-,2|-|-,3|-|-,4|-|-,5|-|-");
    EXPECT_EQ(ExecuteOn(byGroup, {Int(0)}), "");
}

// A prepared join on the whole of a unique key (the primary key, and a
// unique key of another width) executed again after another session moved
// key values from one record to another and this session deleted one: each
// execution finds the records by their keys as they stand then.
TEST_F(PointSelectTest, APreparedJoinOnAWholeUniqueKeyFollowsKeysMovedBetweenExecutions) {
    Run("CREATE TABLE picks (pick INTEGER, item_id INTEGER, code LARGEINT, PRIMARY KEY (pick))");
    Fill("picks", {{"1", "5", "50"}, {"2", "7", "70"}, {"3", "6", "60"}, {"4", "", ""}, {"5", "1", "10"}});
    TVORKELStatementManager byId(&S().Database());
    byId.PrepareStatement(
        "SELECT p.pick, i.id, i.name FROM picks p LEFT OUTER JOIN items i ON i.id = p.item_id WHERE p.pick >= ? "
        "ORDER BY p.pick",
        1, 1);
    TVORKELStatementManager byCode(&S().Database());
    byCode.PrepareStatement(
        "SELECT p.pick, i.code, i.name FROM picks p INNER JOIN items i ON i.code = p.code WHERE p.pick >= ? "
        "ORDER BY p.pick",
        1, 1);
    EXPECT_EQ(ExecuteOn(byId, {Int(0)}), "1|5|five,2|7|seven,3|-|-,4|-|-,5|1|one");
    EXPECT_EQ(ExecuteOn(byCode, {Int(0)}), "1|50|five,2|70|seven,5|10|one");

    table_manager_test::TTestSession other(Dir());
    other.Session().SetPrivateDirectory(Dir());
    WriteIn(other, "UPDATE items SET id = 6, code = 60 WHERE id = 5");
    WriteIn(other, "UPDATE items SET id = 5, code = 50, name = 'new five' WHERE id = 7");
    EXPECT_EQ(ExecuteOn(byId, {Int(0)}), "1|5|new five,2|-|-,3|6|five,4|-|-,5|1|one");
    EXPECT_EQ(ExecuteOn(byCode, {Int(0)}), "1|50|new five,3|60|five,5|10|one");

    Run("DELETE FROM items WHERE id = 6");
    Run("UPDATE items SET code = 70 WHERE id = 1");
    EXPECT_EQ(ExecuteOn(byId, {Int(2)}), "2|-|-,3|-|-,4|-|-,5|1|one");
    EXPECT_EQ(ExecuteOn(byCode, {Int(0)}), "1|50|new five,2|70|one");
}

// The point read kept prepared, executed before and after each write of
// another statement of this session or of another process, reads what the
// same statement prepared afresh reads, and the rows the writes leave. The
// table spans several index leaves, and the writes split the leaf of the
// keys read (many keys inserted beside them), empty it and move keys.
TEST_F(PointSelectTest, AKeptPointReadSeesWhatAFreshOneSeesAroundWritesOfOthers) {
    std::vector<std::vector<std::string>> rows;
    for (int32_t i = 100; i < 700; ++i) {
        const std::string key = std::to_string(i * 10);
        rows.push_back({key, key, "r" + std::to_string(i), "1", "4"});
    }
    Fill("items", rows);
    const char* text = "SELECT id, code, name, qty, grp FROM items WHERE id = ?";
    TVORKELStatementManager kept(&S().Database());
    kept.PrepareStatement(text, 1, 1);
    auto read = [&](int64_t Key) {
        const std::string rows = ExecuteOn(kept, {Int(Key)});
        TVORKELStatementManager fresh(&S().Database());
        fresh.PrepareStatement(text, 1, 1);
        EXPECT_EQ(ExecuteOn(fresh, {Int(Key)}), rows) << Key;
        return rows;
    };
    struct Case {
        const char* Write;
        bool OtherProcess;
        int64_t Key;  // read before and after the write
        const char* Before;
        const char* After;
    };
    const Case cases[] = {
        {"UPDATE items SET name = 'changed' WHERE id = 3000", true, 3000, "3000|3000|r300|1|4",
         "3000|3000|changed|1|4"},
        {"DELETE FROM items WHERE id = 3000", true, 3000, "3000|3000|changed|1|4", ""},
        {"INSERT INTO items (id, code, name, qty, grp) VALUES (3000, 3000, 'back', 2, 4)", false, 3000, "",
         "3000|3000|back|2|4"},
        // A key beside each key from 2000 to 4000: the leaves there split.
        {"INSERT INTO items (id, code, name, qty, grp) SELECT id + 1, code + 1, name, 3, grp FROM items "
         "WHERE id BETWEEN 2000 AND 4000",
         true, 3010, "3010|3010|r301|1|4", "3010|3010|r301|1|4"},
        {"UPDATE items SET name = 'also' WHERE id = 3011", false, 3011, "3011|3011|r301|3|4",
         "3011|3011|also|3|4"},
        // The keys of the leaf read deleted, then a key moved into its place.
        {"DELETE FROM items WHERE id BETWEEN 2500 AND 3500", true, 3011, "3011|3011|also|3|4", ""},
        {"UPDATE items SET id = 3011 WHERE id = 5000", true, 3011, "", "3011|5000|r500|1|4"},
        {"DELETE FROM items WHERE id = 3011", false, 3011, "3011|5000|r500|1|4", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Write);
        EXPECT_EQ(read(c.Key), c.Before);
        if (c.OtherProcess) {
            const sqltest::ProbeResult write = sqltest::RunProbe({"sql", Dir(), c.Write});
            ASSERT_EQ(write.Status, 0) << write.Output;
        } else {
            Run(c.Write);
        }
        EXPECT_EQ(read(c.Key), c.After);
        // A key of another leaf read in between, and the key again.
        EXPECT_EQ(read(6000), "6000|6000|r600|1|4");
        EXPECT_EQ(read(c.Key), c.After);
    }
}

}  // namespace
}  // namespace selecttest

namespace selecttest {
namespace {

// A BOOLEAN parameter standing alone under AND, OR or NOT: each execution
// takes the value it is given, not the first one's.
TEST_F(PointSelectTest, ABooleanParameterUnderALogicalOperatorTakesEachValue) {
    struct Case {
        const char* Sql;
        const char* IfTrue;
        const char* IfFalse;
    };
    const Case cases[] = {
        {"SELECT id FROM items WHERE ? AND id >= 1", "1,2,5,7,2147483647", ""},
        {"SELECT id FROM items WHERE id >= 1 AND ?", "1,2,5,7,2147483647", ""},
        {"SELECT id FROM items WHERE ? OR id = 1", "-2147483648,1,2,5,7,2147483647", "1"},
    };
    for (const Case& c : cases) {
        Prepare(c.Sql);
        for (const bool value : {true, false, false, true, false}) {
            SCOPED_TRACE(std::string(c.Sql) + (value ? ", TRUE" : ", FALSE"));
            EXPECT_EQ(Rows({Int(value ? 1 : 0)}), value ? c.IfTrue : c.IfFalse);
        }
    }
}

}  // namespace
}  // namespace selecttest
