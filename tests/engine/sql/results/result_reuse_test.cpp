// Result tables a session keeps for reuse: a statement whose result has the
// shape of one freed before gets that table emptied, and whatever it reads
// (the table's name, its fields and indexes, every field and record ID of
// every row) is what a result made afresh in a new session gives.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/sql/execute/select_test_support.h"

namespace selecttest {
namespace {

class ResultReuseTest : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        Run("CREATE TABLE t (id INTEGER, grp INTEGER, name VARCHAR(10), v FLOAT, PRIMARY KEY (id))");
        Run("CREATE TABLE u (id INTEGER, x INTEGER, PRIMARY KEY (id))");
        Fill("t", {{"1", "1", "ant", "2.5"},
                   {"2", "2", "bee", ""},
                   {"3", "1", "cat", "7"},
                   {"4", "3", "", "-1.25"},
                   {"5", "2", "eel", "10"}});
        Fill("u", {{"1", "10"}, {"3", "30"}, {"5", "50"}, {"6", "60"}});
        statement_.reset();
    }

    // A session of its own on the same folders, as another user of the
    // process would have.
    std::unique_ptr<table_manager_test::TTestSession> NewSession() {
        auto session = std::make_unique<table_manager_test::TTestSession>(Dir());
        session->Session().SetPrivateDirectory(Dir());
        return session;
    }

    static std::unique_ptr<TVORKELStatementManager> Execute(vorkelen::TVORKELDatabaseManager& Database,
                                                            const std::string& Sql,
                                                            vorkelen::TVORKELCursor*& Result) {
        auto statement = std::make_unique<TVORKELStatementManager>(&Database);
        statement->SetWantLiveResult(false);
        statement->PrepareStatement(Sql, 1, 1);
        std::string plan;
        Result = nullptr;
        statement->ExecuteStatement(Result, 0, nullptr, nullptr, false, plan, false, false, false);
        return statement;
    }

    // Everything a caller reads of a result: its name, every field's
    // definition, every index's keys, and each row in the primary order with
    // its record ID and every field, hidden ones too.
    static std::string Whole(vorkelen::TVORKELCursor& Result) {
        std::string text = Result.GetTableName() + " / " + Result.GetErrorTableName() + "\n";
        for (uint16_t f = 1; f <= Result.GetFieldCount(); ++f) {
            const vorkelcn::TVORKELFieldDefinition& d = *Result.GetFieldDefinition(f);
            text += d.FieldName + ":" + std::to_string(d.DataType) + "/" + std::to_string(d.SubType) + ":" +
                    std::to_string(d.DataSize) + (d.Hidden ? ":hidden" : "") + ":" + d.FieldOrigin + " ";
        }
        for (uint8_t i = 0; i <= Result.GetIndexCount(); ++i) {
            const vorkelcn::TVORKELIndexDefinition& index = *Result.GetIndexDefinition(i);
            text += "\n[" + index.IndexName + (index.KeyUnique ? " unique" : "");
            for (uint8_t k = 0; k < index.KeyFieldCount; ++k) {
                text += " " + std::to_string(index.KeyFields[k]) + (index.KeyDescendingFields[k] ? "d" : "");
            }
            text += "]";
        }
        text += "\n" + std::to_string(Result.GetRecordCount()) + " rows:";
        std::vector<uint8_t> record(Result.GetRecordSize());
        Result.SetToBegin();
        while (Result.GetNextRecord(record.data()) == 0) {
            text += "\n#" + std::to_string(vorkelen::TVORKELCursor::GetRecordID(record.data()));
            for (uint16_t f = 1; f <= Result.GetFieldCount(); ++f) text += "|" + FieldText(Result, f, record.data());
        }
        return text;
    }

    static std::string WithoutName(const std::string& Text) { return Text.substr(Text.find('\n')); }

    // The whole result of Sql as a new session makes it.
    std::string Fresh(const std::string& Sql) {
        std::unique_ptr<table_manager_test::TTestSession> session = NewSession();
        vorkelen::TVORKELCursor* result = nullptr;
        std::unique_ptr<TVORKELStatementManager> statement = Execute(session->Database(), Sql, result);
        return Whole(*result);
    }
    // The whole result of Sql run in the test's session and freed.
    std::string Here(const std::string& Sql) {
        vorkelen::TVORKELCursor* result = nullptr;
        std::unique_ptr<TVORKELStatementManager> statement = Execute(S().Database(), Sql, result);
        return Whole(*result);
    }
};

// One session runs the statements in turn, each freed before the next, so
// that a shape seen before finds its table kept, and a shape that differs
// only in one argument of the creation (an index direction, a field type or
// size, a hidden column) does not.
TEST_F(ResultReuseTest, EveryResultReadsAsAFreshOne) {
    const std::vector<std::string> statements = {
        "SELECT id, name, v FROM t WHERE id = 2",
        "SELECT id, name, v FROM t WHERE id = 3",
        "SELECT id, name, v FROM t WHERE id > 1",
        "SELECT id, name, v FROM t WHERE id = 9",
        "SELECT name, id FROM t ORDER BY name DESC",
        "SELECT name, id FROM t ORDER BY name",
        "SELECT id, grp FROM t ORDER BY grp, id",
        "SELECT id, grp FROM t ORDER BY grp DESC, id",
        "SELECT grp, COUNT(*), SUM(v) FROM t GROUP BY grp",
        "SELECT grp, COUNT(*), SUM(v) FROM t WHERE id > 2 GROUP BY grp",
        "SELECT AVG(v), COUNT(*) FROM t",
        "SELECT AVG(v), COUNT(*) FROM t WHERE grp = 2",
        "SELECT DISTINCT grp FROM t",
        "SELECT DISTINCT grp FROM t WHERE id > 3",
        "SELECT t.name, u.x FROM t INNER JOIN u ON u.id = t.id",
        "SELECT t.name, u.x FROM t INNER JOIN u ON u.id = t.id WHERE u.x > 20",
        "SELECT t.name, u.x FROM t LEFT OUTER JOIN u ON u.id = t.id",
        "SELECT id FROM t WHERE id IN (SELECT id FROM u)",
        "SELECT id FROM t UNION SELECT id FROM u",
        "SELECT id FROM t UNION ALL SELECT id FROM u",
        "SELECT id, name, v FROM t ORDER BY v DESC TOP 2",
        "SELECT id, name, v FROM t ORDER BY v DESC TOP 3",
        "SELECT id, name, v FROM t WHERE id = 5",
    };
    for (const std::string& sql : statements) {
        SCOPED_TRACE(sql);
        // Twice: after another shape and after its own.
        const std::string first = Here(sql);
        EXPECT_EQ(first, Fresh(sql));
        EXPECT_EQ(Here(sql), first);
    }
}

// A result the caller still reads is never taken: the next statement of the
// same shape gets a table of its own (the next name), and the first result
// reads as before. Once both are freed, the lowest name is taken again.
TEST_F(ResultReuseTest, AResultStillReadIsNotTaken) {
    const std::string kFirst = "SELECT id, name, v FROM t WHERE id <= 3";
    const std::string kSecond = "SELECT id, name, v FROM t WHERE id >= 3";
    const std::string before = Here(kFirst);  // kept
    vorkelen::TVORKELCursor* first = nullptr;
    std::unique_ptr<TVORKELStatementManager> held = Execute(S().Database(), kFirst, first);
    EXPECT_EQ(Whole(*first), before);
    vorkelen::TVORKELCursor* second = nullptr;
    std::unique_ptr<TVORKELStatementManager> next = Execute(S().Database(), kSecond, second);
    EXPECT_NE(second->GetTableName(), first->GetTableName());
    const std::string secondWhole = Whole(*second);
    EXPECT_EQ(WithoutName(secondWhole), WithoutName(Fresh(kSecond)));
    EXPECT_EQ(Whole(*first), before);
    // Running the first statement again refills its own table only.
    std::string plan;
    held->ExecuteStatement(first, 0, nullptr, nullptr, false, plan, false, false, false);
    EXPECT_EQ(Whole(*first), before);
    EXPECT_EQ(Whole(*second), secondWhole);
    next.reset();
    held.reset();
    EXPECT_EQ(Here(kSecond), Fresh(kSecond));
}

// A kept table of a source table whose structure changed since (a field's
// type, then a field added) is not taken.
TEST_F(ResultReuseTest, ATableChangedSinceGetsANewResult) {
    Run("CREATE TABLE w (id INTEGER, v INTEGER, PRIMARY KEY (id))");
    Fill("w", {{"1", "11"}, {"2", "22"}});
    statement_.reset();
    const std::string kAll = "SELECT * FROM w ORDER BY id";
    EXPECT_EQ(Here(kAll), Fresh(kAll));
    Run("DROP TABLE w");
    Run("CREATE TABLE w (id INTEGER, v VARCHAR(6), PRIMARY KEY (id))");
    Fill("w", {{"1", "eleven"}, {"2", "twenty"}});
    statement_.reset();
    EXPECT_EQ(Here(kAll), Fresh(kAll));
    Run("ALTER TABLE w ADD z INTEGER NOBACKUP");
    statement_.reset();
    EXPECT_EQ(Here(kAll), Fresh(kAll));
}

// Two sessions of the same thread on the same private folder: each names its
// results as if the other kept nothing, and neither takes the other's table.
TEST_F(ResultReuseTest, TwoSessionsNeverShareAKeptTable) {
    const std::string kPoint = "SELECT id, name, v FROM t WHERE id = 4";
    const std::string kJoin = "SELECT t.name, u.x FROM t INNER JOIN u ON u.id = t.id";
    const std::string point = Fresh(kPoint);
    const std::string join = Fresh(kJoin);
    std::unique_ptr<table_manager_test::TTestSession> other = NewSession();
    auto there = [&](const std::string& Sql) {
        vorkelen::TVORKELCursor* result = nullptr;
        std::unique_ptr<TVORKELStatementManager> statement = Execute(other->Database(), Sql, result);
        return Whole(*result);
    };
    EXPECT_EQ(Here(kPoint), point);
    EXPECT_EQ(there(kPoint), point);
    EXPECT_EQ(Here(kPoint), point);
    EXPECT_EQ(there(kJoin), join);
    EXPECT_EQ(Here(kJoin), join);
    // A session that goes with a kept table frees it.
    EXPECT_EQ(there(kPoint), point);
    other.reset();
    EXPECT_EQ(Here(kPoint), point);
}

}  // namespace
}  // namespace selecttest
