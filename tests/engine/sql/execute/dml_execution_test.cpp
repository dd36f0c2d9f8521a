// INSERT, UPDATE and DELETE executed through the statement manager on a real
// database: the values stored, the rows affected, the statement's own
// transaction with its commit interval, an abort through the progress
// callback, an outer transaction, and the failures that roll back (a key
// violation, and a record locked by another process).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/values/data_types.h"
#include "platform/core/byte_image.h"
#include "tests/engine/cursor/cursor_test_support.h"
#include "tests/engine/expr/expr_test_support.h"
#include "tests/engine/sql/sql_test_support.h"
#include "tests/tools/probe_runner.h"

namespace {

using namespace vorkelsq;
using exprtest::CatchEngineError;
using probe_test::ProbeProcess;
using sqltest::ProbeResult;
using sqltest::RunProbe;

class DmlExecutionTest : public cursor_test::CursorTest {
protected:
    // The statement leaves the database's list before the session goes.
    void TearDown() override {
        statement_.reset();
        CursorTest::TearDown();
    }
    // Prepares and executes one statement; the rows affected. Progress goes
    // to OnAbort when given.
    int32_t Run(const std::string& Text, const std::function<void(uint16_t, bool&)>& OnAbort = {}) {
        statement_.reset(new TVORKELStatementManager(&S().Database()));
        if (OnAbort) statement_->OnAbortProgress = OnAbort;
        statement_->PrepareStatement(Text, 1, 1);
        vorkelen::TVORKELCursor* result = nullptr;
        statement_->ExecuteStatement(result, 0, nullptr, nullptr, true, plan_, false, false, false);
        return statement_->RowsAffected();
    }
    // The plan's lines of the last statement that are section titles, in order.
    std::vector<std::string> PlanSections() const {
        std::vector<std::string> titles;
        std::string previous;
        std::size_t start = 0;
        while (start <= plan_.size()) {
            std::size_t end = plan_.find("\r\n", start);
            if (end == std::string::npos) end = plan_.size();
            const std::string line = plan_.substr(start, end - start);
            if (!line.empty() && line.find_first_not_of('-') == std::string::npos && !previous.empty()) {
                titles.push_back(previous);
            }
            previous = line;
            start = end + 2;
        }
        return titles;
    }
    std::optional<exprtest::CaughtError> RunError(const std::string& Text) {
        return CatchEngineError([&] { Run(Text); });
    }
    // The rows affected the failed statement's query reports.
    int32_t QueryRowsAffected() const { return statement_->QueryManager()->RowsAffected(); }
    std::string Rows(const std::string& Table, const std::string& Index = "") {
        std::vector<std::string> args{"rows", Dir(), Table};
        if (!Index.empty()) args.insert(args.end(), {"--index", Index});
        return RunProbe(args).Output;
    }
    // Table t (k INTEGER, v INTEGER) holding k = 1..Count and v = 0 in
    // physical order.
    void MakeNumbers(int Count, const std::string& Extra = "") {
        Run("CREATE TABLE t (k INTEGER, v INTEGER" + Extra + ")");
        for (int k = 1; k <= Count; ++k) Run("INSERT INTO t (k, v) VALUES (" + std::to_string(k) + ", 0)");
    }
    static std::string NumberRows(const std::vector<std::pair<int, int>>& Rows) {
        std::string out;
        for (const auto& [k, v] : Rows) out += std::to_string(k) + "|" + std::to_string(v) + "\n";
        return out + "COUNT " + std::to_string(Rows.size()) + "\n";
    }
    // k = 1..10 with v = 1 for the first Changed rows, 0 after them.
    static std::string FirstChanged(int Changed) {
        std::vector<std::pair<int, int>> rows;
        for (int k = 1; k <= 10; ++k) rows.emplace_back(k, k <= Changed ? 1 : 0);
        return NumberRows(rows);
    }

    std::unique_ptr<TVORKELStatementManager> statement_;
    std::string plan_;
};

TEST_F(DmlExecutionTest, InsertValuesStoresConvertedValuesAndCountsOneRow) {
    Run("CREATE TABLE a (id AUTOINC, name VARCHAR(4), f FLOAT, d DATE, PRIMARY KEY (id))");
    EXPECT_EQ(Run("INSERT INTO a (name, f, d) VALUES ('one', 2, '2024-02-29')"), 1);
    // An integer into a FLOAT column is converted; a text longer than the
    // column is cut to its length; a missing column stays NULL.
    EXPECT_EQ(Run("INSERT INTO a (name, f) VALUES ('second', 1.5)"), 1);
    EXPECT_EQ(Run("INSERT INTO a (name, f, d) VALUES (NULL, NULL, NULL)"), 1);
    EXPECT_EQ(Rows("a"), "1|one|2|2024-02-29\n2|seco|1.5|\n3|||\nCOUNT 3\n");
}

TEST_F(DmlExecutionTest, AValueThatDoesNotConvertFailsTheStatementWithItsText) {
    Run("CREATE TABLE t (k INTEGER, i INTEGER, f FLOAT)");
    Run("INSERT INTO t (k, i, f) VALUES (1, 0, 2)");
    Run("INSERT INTO t (k, i, f) VALUES (2, 0, 1e300)");
    const std::string before = Rows("t");
    struct Case {
        std::string Statement;
        std::string Message;
    };
    const Case cases[] = {
        {"INSERT INTO t (k, i) VALUES (3, 1e20)",
         "Internal error: type mismatch between column i and constant value 1E20 in INSERT "
         "statement"},
        // The first row converts; the second fails and its transaction
        // takes the first row's change back.
        {"UPDATE t SET i = f",
         "Internal error: type mismatch between column i and constant value 1E300 in UPDATE "
         "statement"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Statement);
        auto error = RunError(c.Statement);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Code, vorkelcn::VORKEL_SQLEXEC);
        EXPECT_EQ(error->Message, c.Message);
        EXPECT_EQ(Rows("t"), before);
    }
}

// One prepared INSERT executed again and again with new parameters, its
// writes interleaved with writes to another table, a key violation among
// them, slots freed by a DELETE taken again, and a long run rolled back:
// every row reads as if each had been written by a statement of its own,
// in the primary and in the secondary index's order, by another process.
TEST_F(DmlExecutionTest, APreparedInsertRunAgainWritesEachRowAsAStatementOfItsOwn) {
    Run("CREATE TABLE a (id AUTOINC, k INTEGER, name VARCHAR(8), PRIMARY KEY (id))");
    Run("CREATE UNIQUE INDEX byK ON a (k)");
    Run("CREATE TABLE b (k INTEGER, PRIMARY KEY (k))");
    TVORKELStatementManager insert(&S().Database());
    insert.PrepareStatement("INSERT INTO a (k, name) VALUES (?, ?)", 1, 1);
    std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> definitions;
    std::vector<uint8_t> buffer;
    std::vector<uint32_t> handles;
    uint16_t blobs = 0;
    ASSERT_EQ(insert.GetStatementParameters(definitions, buffer, blobs, handles), 2);
    ASSERT_EQ(definitions[0]->DataType, vorkelcn::dtInteger);
    ASSERT_EQ(definitions[1]->DataType, vorkelcn::dtString);
    // An empty name is bound as NULL.
    auto execute = [&](int32_t K, const std::string& Name) {
        std::vector<vorkelcn::pVORKELFieldDefinition> pointers{definitions[0].get(), definitions[1].get()};
        uint8_t* key = buffer.data() + definitions[0]->Offset;
        uint8_t* name = buffer.data() + definitions[1]->Offset;
        key[0] = 1;
        platform::WriteLE<int32_t>(key + 1, 0, K);
        std::memset(name, 0, definitions[1]->DataSize + 1u);
        name[0] = Name.empty() ? 0 : 1;
        std::memcpy(name + 1, Name.data(), std::min<std::size_t>(Name.size(), definitions[1]->DataSize - 1u));
        vorkelen::TVORKELCursor* result = nullptr;
        std::string plan;
        insert.ExecuteStatement(result, 2, pointers.data(), buffer.data(), false, plan, false, false, false);
        EXPECT_EQ(result, nullptr);
        return insert.RowsAffected();
    };
    // Rows of a as "id|k|name", in the order given.
    auto rows = [](const std::vector<std::tuple<int, int, std::string>>& Rows) {
        std::string out;
        for (const auto& [id, k, name] : Rows) {
            out += std::to_string(id) + "|" + std::to_string(k) + "|" + name + "\n";
        }
        return out + "COUNT " + std::to_string(Rows.size()) + "\n";
    };

    Run("START TRANSACTION");
    const int keys[] = {50, 10, 40, 20, 30};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(execute(keys[i], i == 2 ? "" : "n" + std::to_string(keys[i])), 1);
        Run("INSERT INTO b (k) VALUES (" + std::to_string(i) + ")");
        if (i % 2 == 1) Run("DELETE FROM b WHERE k = " + std::to_string(i - 1));
    }
    // A key already there fails that row alone and uses no AUTOINC value.
    auto error = CatchEngineError([&] { execute(40, "twice"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, vorkelcn::VORKEL_KEYVIOL) << error->Message;
    EXPECT_EQ(execute(60, "n60"), 1);
    Run("COMMIT");
    const std::string written = rows({{1, 50, "n50"}, {2, 10, "n10"}, {3, 40, ""}, {4, 20, "n20"}, {5, 30, "n30"},
                                      {6, 60, "n60"}});
    EXPECT_EQ(Rows("a"), written);
    EXPECT_EQ(Rows("a", "byK"), rows({{2, 10, "n10"}, {4, 20, "n20"}, {5, 30, "n30"}, {3, 40, ""}, {1, 50, "n50"},
                                      {6, 60, "n60"}}));
    EXPECT_EQ(Rows("b"), "1\n3\n4\nCOUNT 3\n");

    // The slots of deleted rows are taken again; AUTOINC goes on counting.
    EXPECT_EQ(Run("DELETE FROM a WHERE k <= 30"), 3);
    EXPECT_EQ(execute(25, "n25"), 1);
    EXPECT_EQ(execute(15, "n15"), 1);
    const std::string refilled = rows({{1, 50, "n50"}, {3, 40, ""}, {6, 60, "n60"}, {7, 25, "n25"}, {8, 15, "n15"}});
    EXPECT_EQ(Rows("a"), refilled);
    EXPECT_EQ(Rows("a", "byK"),
              rows({{8, 15, "n15"}, {7, 25, "n25"}, {3, 40, ""}, {1, 50, "n50"}, {6, 60, "n60"}}));

    // A long run in a transaction, rolled back, leaves the table as it was,
    // and the next row written takes up where the committed rows ended.
    Run("START TRANSACTION");
    for (int k = 1000; k < 1400; ++k) ASSERT_EQ(execute(k, "r"), 1);
    Run("ROLLBACK");
    EXPECT_EQ(Rows("a"), refilled);
    EXPECT_EQ(execute(5, "n5"), 1);
    EXPECT_EQ(Rows("a", "byK"), rows({{9, 5, "n5"}, {8, 15, "n15"}, {7, 25, "n25"}, {3, 40, ""}, {1, 50, "n50"},
                                      {6, 60, "n60"}}));
}

// A transaction over the whole database on a lock file replaced under its
// name holds its locks where nobody else looks: with a table open the start
// is refused; with none open the first table it meets is refused as it
// registers, so nothing is read or written without exclusion.
TEST_F(DmlExecutionTest, ATransactionOnAReplacedLockFileReadsAndWritesNoTable) {
    MakeNumbers(3);
    const std::string before = Rows("t");
    vorkelen::TVORKELCursor& open = Open("t");
    const std::string lock = Dir() + "/vorkel.lck";
    std::filesystem::copy_file(lock, lock + ".copy");
    std::filesystem::rename(lock + ".copy", lock);
    auto refused = [&](const std::string& Statement) {
        SCOPED_TRACE(Statement);
        const auto error = RunError(Statement);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Code, vorkelcn::VORKEL_OSENOTSAM);
    };
    refused("START TRANSACTION");
    Free(open);
    EXPECT_EQ(Run("START TRANSACTION"), 0);
    refused("INSERT INTO t (k, v) VALUES (4, 0)");
    refused("UPDATE t SET v = 1");
    refused("SELECT k, v FROM t");
    EXPECT_EQ(Run("ROLLBACK"), 0);
    EXPECT_EQ(Rows("t"), before);
}

TEST_F(DmlExecutionTest, UpdateOfThePrimaryKeyChangesEachRowOnce) {
    MakeNumbers(5, ", PRIMARY KEY (k)");
    EXPECT_EQ(Run("UPDATE t SET k = k + 1000"), 5);
    EXPECT_EQ(Rows("t"), NumberRows({{1001, 0}, {1002, 0}, {1003, 0}, {1004, 0}, {1005, 0}}));
    // With a WHERE clause only the matching rows change; the value reads
    // the row's own columns.
    EXPECT_EQ(Run("UPDATE t SET v = k - 1000 WHERE k > 1003"), 2);
    EXPECT_EQ(Rows("t"), NumberRows({{1001, 0}, {1002, 0}, {1003, 0}, {1004, 4}, {1005, 5}}));
}

TEST_F(DmlExecutionTest, APreparedUpdateRunsAgainOnTheRowsAsTheyAreNow) {
    MakeNumbers(4);
    Run("UPDATE t SET v = v + k WHERE k > 2");
    vorkelen::TVORKELCursor* result = nullptr;
    std::string plan;
    statement_->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
    EXPECT_EQ(statement_->RowsAffected(), 2);
    EXPECT_FALSE(statement_->QueryManager()->MasterSourceTable()->Cursor()->GetNoCursorChangeDetection());
    EXPECT_EQ(Rows("t"), NumberRows({{1, 0}, {2, 0}, {3, 6}, {4, 8}}));
}

TEST_F(DmlExecutionTest, DeleteReportsTheRowsDeleted) {
    MakeNumbers(6);
    EXPECT_EQ(Run("DELETE FROM t WHERE k >= 3 AND k <= 4"), 2);
    EXPECT_EQ(Rows("t"), NumberRows({{1, 0}, {2, 0}, {5, 0}, {6, 0}}));
    EXPECT_EQ(Run("DELETE FROM t"), 4);
    EXPECT_EQ(Rows("t"), "COUNT 0\n");
    EXPECT_EQ(Run("DELETE FROM t"), 0);
}

TEST_F(DmlExecutionTest, JoinedUpdateAndDeleteWorkEachJoinedRowOfTheTarget) {
    MakeNumbers(5);
    Run("CREATE TABLE o (k INTEGER, x INTEGER)");
    for (const char* row : {"2, 20", "3, 30", "4, 40", "4, 41"}) Run(std::string("INSERT INTO o VALUES (") + row + ")");
    // Every joined row is one change: k = 4 is changed twice.
    EXPECT_EQ(Run("UPDATE t SET v = o.x FROM t INNER JOIN o ON t.k = o.k"), 4);
    EXPECT_EQ(Rows("t"), NumberRows({{1, 0}, {2, 20}, {3, 30}, {4, 41}, {5, 0}}));
    EXPECT_EQ(PlanSections(), (std::vector<std::string>{"Tables Involved", "Join Ordering", "Join Execution"}));
    // After a delete the walk goes on from the row that took its place, so
    // the second joined row of a deleted record is not deleted again.
    EXPECT_EQ(Run("DELETE FROM t INNER JOIN o ON t.k = o.k WHERE o.x >= 30"), 2);
    EXPECT_EQ(Rows("t"), NumberRows({{1, 0}, {2, 20}, {5, 0}}));
    EXPECT_EQ(PlanSections(),
              (std::vector<std::string>{"Tables Involved", "WHERE Clause Execution (Optimized Only)", "Join Ordering",
                                        "WHERE Clause Execution (Optimized and Un-Optimized)", "Join Execution"}));
}

TEST_F(DmlExecutionTest, InsertSelectFromItsOwnTargetInsertsTheRowsItFound) {
    MakeNumbers(3);
    // The query's result is made before the first row is inserted, so the
    // new rows are not read again.
    EXPECT_EQ(Run("INSERT INTO t (k, v) SELECT k + 10, v + 1 FROM t"), 3);
    EXPECT_EQ(Rows("t"), NumberRows({{1, 0}, {2, 0}, {3, 0}, {11, 1}, {12, 1}, {13, 1}}));
    // Six result rows: once the query has made them (its progress ends at
    // 100), the report at the third row aborts; the interval of two was
    // committed.
    bool queried = false;
    EXPECT_EQ(Run("INSERT INTO t SELECT * FROM t COMMIT INTERVAL 2",
                  [&](uint16_t Percent, bool& Abort) {
                      Abort = queried && Percent >= 50;
                      queried = queried || Percent == 100;
                  }),
              2);
    EXPECT_EQ(Rows("t"), NumberRows({{1, 0}, {2, 0}, {3, 0}, {11, 1}, {12, 1}, {13, 1}, {1, 0}, {2, 0}}));
}

TEST_F(DmlExecutionTest, BlobValuesAreWrittenAndANullUpdateEmptiesThem) {
    Run("CREATE TABLE m (k INTEGER, note MEMO)");
    EXPECT_EQ(Run("INSERT INTO m (k, note) VALUES (1, 'hello')"), 1);
    EXPECT_EQ(Run("INSERT INTO m (k, note) VALUES (2, NULL)"), 1);
    EXPECT_EQ(Rows("m"), "1|5\n2|\nCOUNT 2\n");
    // A shorter value replaces the whole old one.
    EXPECT_EQ(Run("UPDATE m SET note = 'abc' WHERE k = 1"), 1);
    EXPECT_EQ(Rows("m"), "1|3\n2|\nCOUNT 2\n");
    // An emptied BLOB reads as NULL.
    EXPECT_EQ(Run("UPDATE m SET note = NULL WHERE k = 1"), 1);
    EXPECT_EQ(Rows("m"), "1|\n2|\nCOUNT 2\n");
}

TEST_F(DmlExecutionTest, CommitIntervalKeepsTheCommittedRowsOfAnAbortedUpdate) {
    struct Case {
        std::string Clause;
        int32_t BufferSize;   // the engine's MaxDataBufferSize, -1 as it is
        int32_t BufferCount;  // the engine's MaxDataBufferCount, -1 as it is
        uint16_t AbortAt;     // the first percentage that aborts; 0 never
        int32_t RowsAffected;
        bool Completed;
    };
    // Ten rows, one per ten percent: the report before row 8 aborts with
    // rows 1 to 7 changed, and the rows after the last commit are rolled
    // back. An interval below 1, written or computed, is one row.
    const Case cases[] = {
        {"COMMIT INTERVAL 3", -1, -1, 80, 6, false}, {"COMMIT INTERVAL 3", -1, -1, 40, 3, false},
        {"COMMIT INTERVAL 3", -1, -1, 20, 0, false}, {"COMMIT INTERVAL 3", -1, -1, 0, 10, true},
        {"COMMIT INTERVAL 0", -1, -1, 80, 7, false}, {"", -1, 4, 80, 4, false},
        {"", 0, -1, 80, 7, false},
    };
    vorkelen::TVORKELEngineManager& engine = vorkelen::GetEngineManager();
    const int32_t size = engine.MaxDataBufferSize();
    const int32_t count = engine.MaxDataBufferCount();
    // The engine's settings are given back however the case ends.
    struct TRestore {
        vorkelen::TVORKELEngineManager& Engine;
        int32_t Size;
        int32_t Count;
        ~TRestore() {
            Engine.SetMaxDataBufferSize(Size);
            Engine.SetMaxDataBufferCount(Count);
        }
    } restore{engine, size, count};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Clause + " " + std::to_string(c.BufferSize) + " " + std::to_string(c.BufferCount) + " " +
                     std::to_string(c.AbortAt));
        MakeNumbers(10);
        engine.SetMaxDataBufferSize(c.BufferSize >= 0 ? c.BufferSize : size);
        engine.SetMaxDataBufferCount(c.BufferCount >= 0 ? c.BufferCount : count);
        std::vector<uint16_t> seen;
        const int32_t affected = Run("UPDATE t SET v = 1 " + c.Clause, [&](uint16_t Percent, bool& Abort) {
            seen.push_back(Percent);
            if (c.AbortAt != 0 && Percent >= c.AbortAt) Abort = true;
        });
        engine.SetMaxDataBufferSize(size);
        engine.SetMaxDataBufferCount(count);
        EXPECT_EQ(affected, c.RowsAffected);
        EXPECT_EQ(Rows("t"), FirstChanged(c.RowsAffected));
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back() == 100, c.Completed);
        Run("DROP TABLE t");
    }
}

TEST_F(DmlExecutionTest, AnOuterTransactionIsLeftOpenAndRollbackUndoesTheRows) {
    MakeNumbers(10);
    Run("START TRANSACTION");
    EXPECT_EQ(Run("UPDATE t SET v = 1 WHERE k <= 5"), 5);
    EXPECT_TRUE(S().Database().InTransaction());
    EXPECT_EQ(Run("DELETE FROM t WHERE k > 8"), 2);
    Run("ROLLBACK");
    EXPECT_EQ(Rows("t"), FirstChanged(0));
    // An abort inside the outer transaction leaves its rows in it.
    Run("START TRANSACTION");
    EXPECT_EQ(Run("UPDATE t SET v = 1", [](uint16_t Percent, bool& Abort) { Abort = Percent >= 50; }), 4);
    EXPECT_TRUE(S().Database().InTransaction());
    Run("COMMIT");
    EXPECT_EQ(Rows("t"), FirstChanged(4));
    // With COMMIT INTERVAL the outer transaction is committed at each
    // interval and stays open: a ROLLBACK takes back only the rows after
    // the last interval.
    Run("UPDATE t SET v = 0");
    Run("START TRANSACTION");
    EXPECT_EQ(Run("UPDATE t SET v = 1 COMMIT INTERVAL 4"), 10);
    EXPECT_TRUE(S().Database().InTransaction());
    Run("ROLLBACK");
    EXPECT_EQ(Rows("t"), FirstChanged(8));
}

TEST_F(DmlExecutionTest, AKeyViolationRollsBackTheOpenIntervalOnly) {
    // u + 10 of the seventh row meets the tenth row's 17.
    Run("CREATE TABLE t (k INTEGER, u INTEGER)");
    const int u[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 17};
    for (int k = 1; k <= 10; ++k) {
        Run("INSERT INTO t (k, u) VALUES (" + std::to_string(k) + ", " + std::to_string(u[k - 1]) + ")");
    }
    Run("CREATE UNIQUE INDEX byU ON t (u)");
    auto error = RunError("UPDATE t SET u = u + 10 COMMIT INTERVAL 3");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, vorkelcn::VORKEL_KEYVIOL) << error->Message;
    EXPECT_EQ(QueryRowsAffected(), 6);
    EXPECT_FALSE(S().Database().InTransaction());
    // The statement's cursor on its target detects changes again.
    EXPECT_FALSE(statement_->QueryManager()->MasterSourceTable()->Cursor()->GetNoCursorChangeDetection());
    EXPECT_EQ(Rows("t", "-"), NumberRows({{1, 11}, {2, 12}, {3, 13}, {4, 14}, {5, 15}, {6, 16}, {7, 7}, {8, 8},
                                          {9, 9}, {10, 17}}));
}

// Text INSERTs, UPDATEs and DELETEs interleaved on two indexed tables inside
// one transaction, with statements that a duplicate key stops in the middle:
// a stopped statement changes nothing and leaves the transaction open; a
// process reading beside it sees the tables as they were until the commit;
// ROLLBACK takes every change back and COMMIT keeps every one, in every
// field and in every index.
TEST_F(DmlExecutionTest, InterleavedWritesOnTwoTablesInATransactionRollBackOrCommitWhole) {
    Run("CREATE TABLE a (k INTEGER, u INTEGER, n VARCHAR(10), PRIMARY KEY (k))");
    Run("CREATE TABLE b (k INTEGER, x INTEGER, PRIMARY KEY (k))");
    for (int k = 1; k <= 8; ++k) {
        Run("INSERT INTO a (k, u, n) VALUES (" + std::to_string(k) + ", " + std::to_string(k * 10) + ", 'a" +
            std::to_string(k) + "')");
    }
    for (int k = 1; k <= 6; ++k) {
        Run("INSERT INTO b (k, x) VALUES (" + std::to_string(k) + ", " + std::to_string(k % 3) + ")");
    }
    Run("CREATE UNIQUE INDEX byU ON a (u)");
    Run("CREATE INDEX byN ON a (n)");
    Run("CREATE INDEX byX ON b (x)");
    // Each table read by another process in key order, in each index's
    // order and in physical order.
    auto tables = [&] {
        return Rows("a") + Rows("a", "byU") + Rows("a", "byN") + Rows("a", "-") + Rows("b") + Rows("b", "byX") +
               Rows("b", "-");
    };
    const std::string before = tables();
    ASSERT_EQ(Rows("a"), "1|10|a1\n2|20|a2\n3|30|a3\n4|40|a4\n5|50|a5\n6|60|a6\n7|70|a7\n8|80|a8\nCOUNT 8\n");
    ASSERT_EQ(Rows("b"), "1|1\n2|2\n3|0\n4|1\n5|2\n6|0\nCOUNT 6\n");

    struct TStep {
        std::string Statement;
        int32_t Affected;  // -1: stopped by a duplicate key
    };
    const std::vector<TStep> steps = {
        {"INSERT INTO a (k, u, n) VALUES (9, 5, 'new')", 1},
        {"UPDATE b SET x = x + 10 WHERE k <= 2", 2},
        {"DELETE FROM a WHERE k = 3", 1},
        {"INSERT INTO a (k, u, n) VALUES (10, 20, 'dup')", -1},  // u of row 2
        {"INSERT INTO b (k, x) VALUES (7, 1)", 1},
        {"UPDATE a SET u = u + 1, n = 'changed' WHERE k BETWEEN 6 AND 8", 3},
        {"UPDATE a SET u = 40 WHERE k = 5", -1},  // u of row 4
        {"INSERT INTO a (k, u, n) VALUES (4, 45, 'dup')", -1},  // k of row 4
        {"DELETE FROM b WHERE x = 0", 2},
        {"UPDATE a SET n = 'third' WHERE k = 9", 1},
        {"INSERT INTO a (k, u, n) VALUES (3, 30, 'again')", 1},  // the deleted row's keys
    };
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "COMMIT" : "ROLLBACK");
        Run("START TRANSACTION");
        for (const TStep& step : steps) {
            SCOPED_TRACE(step.Statement);
            if (step.Affected >= 0) {
                EXPECT_EQ(Run(step.Statement), step.Affected);
            } else {
                auto error = RunError(step.Statement);
                ASSERT_TRUE(error);
                EXPECT_EQ(error->Code, vorkelcn::VORKEL_KEYVIOL) << error->Message;
            }
            EXPECT_TRUE(S().Database().InTransaction());
        }
        EXPECT_EQ(tables(), before);
        Run(commit ? "COMMIT" : "ROLLBACK");
        EXPECT_FALSE(S().Database().InTransaction());
        if (!commit) {
            EXPECT_EQ(tables(), before);
            continue;
        }
        EXPECT_EQ(Rows("a"),
                  "1|10|a1\n2|20|a2\n3|30|again\n4|40|a4\n5|50|a5\n6|61|changed\n7|71|changed\n8|81|changed\n"
                  "9|5|third\nCOUNT 9\n");
        EXPECT_EQ(Rows("a", "byU"),
                  "9|5|third\n1|10|a1\n2|20|a2\n3|30|again\n4|40|a4\n5|50|a5\n6|61|changed\n7|71|changed\n"
                  "8|81|changed\nCOUNT 9\n");
        EXPECT_EQ(Rows("a", "byN"),
                  "1|10|a1\n2|20|a2\n4|40|a4\n5|50|a5\n3|30|again\n6|61|changed\n7|71|changed\n8|81|changed\n"
                  "9|5|third\nCOUNT 9\n");
        EXPECT_EQ(Rows("b"), "1|11\n2|12\n4|1\n5|2\n7|1\nCOUNT 5\n");
        EXPECT_EQ(Rows("b", "byX"), "4|1\n7|1\n5|2\n1|11\n2|12\nCOUNT 5\n");
    }
}

TEST_F(DmlExecutionTest, ARecordLockedByAnotherProcessFailsTheUpdateAndChangesNothing) {
    MakeNumbers(6);
    const std::string before = Rows("t");
    ProbeProcess holder({"hold", Dir(), "t", "record:4", "20000"});
    ASSERT_EQ(holder.ReadLine(), "HELD");
    auto error = RunError("UPDATE t SET v = 1");
    holder.Stop();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, vorkelcn::VORKEL_RECLOCKFAILED) << error->What;
    EXPECT_EQ(QueryRowsAffected(), 0);
    EXPECT_FALSE(S().Database().InTransaction());
    EXPECT_EQ(Rows("t"), before);
    // The statement left no lock behind.
    EXPECT_EQ(Run("UPDATE t SET v = 1"), 6);
}

}  // namespace

namespace {

// What another process's lock attempts meet while an UPDATE or DELETE
// writes its rows (tried from the progress callback at 100 %, after the
// last row and before the commit) and after the statement. A change of up
// to 256 rows locks each record it changes, so other records stay free
// while it runs; a larger change in its own transaction holds the table,
// which refuses every record to others until the commit. Writes wait for
// the transaction either way; afterwards everything is free again.
class DmlLockingTest : public DmlExecutionTest {
protected:
    struct TAttempt {
        std::string Lock;  // the probe's lock kind
        bool Refused;
    };
    // The probe's answer to one attempt: OK, or the error code it met.
    std::string Attempt(const std::string& Lock) {
        ProbeResult result = RunProbe({"try", Dir(), "t", Lock, "--timeout-ms", "200"});
        return result.Output.rfind("OK", 0) == 0 ? "OK" : result.Output.substr(0, result.Output.find('\n'));
    }
    void ExpectAttempts(const std::vector<TAttempt>& Attempts) {
        for (const TAttempt& attempt : Attempts) {
            SCOPED_TRACE(attempt.Lock);
            const std::string answer = Attempt(attempt.Lock);
            if (attempt.Refused) {
                EXPECT_NE(answer, "OK");
            } else {
                EXPECT_EQ(answer, "OK");
            }
        }
    }
    // Table t with k = 1..Count, v = 0, filled through one cursor.
    void MakeMany(int Count) {
        Run("CREATE TABLE t (k INTEGER, v INTEGER)");
        vorkelen::TVORKELCursor& cursor = Open("t");
        std::vector<uint8_t> record(cursor.GetRecordSize());
        for (int32_t k = 1; k <= Count; ++k) {
            const int32_t v = 0;
            cursor.InitRecord(record.data());
            cursor.PutField(1, record.data(), &k, false, false);
            cursor.PutField(2, record.data(), &v, false, false);
            cursor.AppendRecord(record.data(), false, true, false, false, false);
        }
        cursor.CloseCursor(false);
        Free(cursor);
    }
};

TEST_F(DmlLockingTest, OtherProcessesMeetTheSameLocksDuringAndAfterAChange) {
    constexpr int kRows = 400;
    struct Case {
        std::string Statement;
        int Changed;  // rows k = 1..Changed change
        bool Deletes;
        std::vector<TAttempt> During;
    };
    const Case cases[] = {
        {"UPDATE t SET v = k + 1 WHERE k <= 4", 4, false, {{"record:2", true}, {"record:390", false}}},
        {"UPDATE t SET v = k + 1 WHERE k <= 300", 300, false,
         {{"record:2", true}, {"record:390", true}, {"write", true}}},
        {"DELETE FROM t WHERE k <= 300", 300, true, {{"record:390", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Statement);
        MakeMany(kRows);
        bool tried = false;
        const int32_t affected = Run(c.Statement, [&](uint16_t Percent, bool&) {
            if (Percent != 100 || tried) return;
            tried = true;
            ASSERT_TRUE(S().Database().InTransaction());
            ExpectAttempts(c.During);
        });
        EXPECT_TRUE(tried);
        EXPECT_EQ(affected, c.Changed);
        EXPECT_FALSE(S().Database().InTransaction());
        ExpectAttempts({{"record:2", false}, {"record:390", false}});
        std::vector<std::pair<int, int>> expected;
        for (int k = 1; k <= kRows; ++k) {
            if (k > c.Changed) {
                expected.emplace_back(k, 0);
            } else if (!c.Deletes) {
                expected.emplace_back(k, k + 1);
            }
        }
        EXPECT_EQ(Rows("t", "-"), NumberRows(expected));
        Run("DROP TABLE t");
    }
}

TEST_F(DmlLockingTest, ALargeChangeBesideARecordAnotherProcessHoldsLocksRecordByRecord) {
    // The table cannot be had while another process edits record 390, so
    // the change locks its records one by one, as a small one does: it
    // succeeds beside the held record and fails on it.
    MakeMany(400);
    ProbeProcess holder({"hold", Dir(), "t", "record:390", "20000"});
    ASSERT_EQ(holder.ReadLine(), "HELD");
    EXPECT_EQ(Run("UPDATE t SET v = 1 WHERE k <= 300"), 300);
    auto error = RunError("UPDATE t SET v = 2");
    holder.Stop();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Code, vorkelcn::VORKEL_RECLOCKFAILED) << error->What;
    EXPECT_FALSE(S().Database().InTransaction());
    std::vector<std::pair<int, int>> expected;
    for (int k = 1; k <= 400; ++k) expected.emplace_back(k, k <= 300 ? 1 : 0);
    EXPECT_EQ(Rows("t", "-"), NumberRows(expected));
}

}  // namespace
