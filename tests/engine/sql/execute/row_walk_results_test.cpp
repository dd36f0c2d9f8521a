// Whole results of the row generators where their walk keeps work out of
// the row: grouped rows merged in memory (and, past the memory they may
// take, through the result's "GroupBy" index) must give the rows, values,
// record numbers and record IDs the index gives row by row; joins whose
// tables keep their read locks for a stretch of rows must give every joined
// row, also when the stretches are a few rows long; a SELECT of any shape
// leaves no read lock behind, and its walk still ends its stretches.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/storage/database/lock_file.h"
#include "engine/storage/database/table_manager/table_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "tests/engine/sql/execute/aggregate_test_support.h"

namespace {

using aggregate_test::SqlResultTest;
using vorkelen::TVORKELCursor;

class RowWalkResultsTest : public SqlResultTest {
protected:
    // The result of Text in the order its rows were written (physical
    // order), each row led by its record number and record ID.
    std::string SelectWritten(const std::string& Text, std::size_t* RecordSize = nullptr) {
        auto statement = std::make_unique<vorkelsq::TVORKELStatementManager>(&S().Database());
        statement->PrepareStatement(Text, 1, 1);
        TVORKELCursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
        if (result == nullptr) return "<no result>";
        if (RecordSize != nullptr) *RecordSize = result->GetRecordSize();
        result->SetIndexPos(vorkelen::PhysicalOrder);
        std::string out;
        std::vector<uint8_t> record(result->GetRecordSize());
        result->SetToBegin();
        while (result->GetNextRecord(record.data()) == 0) {
            out += std::to_string(result->GetPhysicalRecordNumber()) + ":" +
                   std::to_string(TVORKELCursor::GetRecordID(record.data()));
            for (uint16_t field = 1; field <= result->GetFieldCount(); ++field) {
                if (result->GetFieldDefinition(field)->Hidden) continue;
                out += "|" + FieldText(*result, field, record.data());
            }
            out += "\n";
        }
        return out;
    }
};

// Row k of the grouped table: keys with ties and NULLs in both key columns,
// groups met again long after their first row.
struct GroupedRow {
    std::optional<std::string> Name;
    std::optional<int> Number;
    std::optional<int> Value;
};

GroupedRow GroupedRowOf(int K) {
    GroupedRow row;
    if (K % 7 != 3) row.Name = std::string(1, static_cast<char>('a' + (K * 5) % 9));
    if (K % 11 != 5) row.Number = (K * 3) % 4 - 1;
    if (K % 13 != 0) row.Value = (K * 37) % 101 - 50;
    return row;
}

std::string Text(const std::optional<std::string>& Value) { return Value ? *Value : "NULL"; }
std::string Text(const std::optional<int>& Value) { return Value ? std::to_string(*Value) : "NULL"; }

TEST_F(RowWalkResultsTest, GroupedRowsKeepTheOrderNumbersAndValuesOfTheirFirstRows) {
    Run("CREATE TABLE g (name VARCHAR(5), num INTEGER, val INTEGER)");
    constexpr int kRows = 900;
    std::vector<Row> rows;
    // The reference: groups in the order of their first rows.
    struct Group {
        std::optional<std::string> Name;
        std::optional<int> Number;
        std::optional<long long> Sum;
        std::optional<int> Min;
        std::optional<int> Max;
        int Count = 0;
        int CountAll = 0;
    };
    std::vector<Group> groups;
    std::map<std::tuple<bool, std::string, bool, int>, std::size_t> byKey;
    for (int k = 0; k < kRows; ++k) {
        const GroupedRow row = GroupedRowOf(k);
        rows.push_back({row.Name, row.Number ? std::optional<std::string>(std::to_string(*row.Number)) : std::nullopt,
                        row.Value ? std::optional<std::string>(std::to_string(*row.Value)) : std::nullopt});
        const auto key = std::make_tuple(row.Name.has_value(), row.Name.value_or(""), row.Number.has_value(),
                                         row.Number.value_or(0));
        auto [it, added] = byKey.try_emplace(key, groups.size());
        if (added) groups.push_back({row.Name, row.Number, {}, {}, {}, 0, 0});
        Group& group = groups[it->second];
        ++group.CountAll;
        if (!row.Value) continue;
        const int v = *row.Value;
        ++group.Count;
        group.Sum = group.Sum.value_or(0) + v;
        group.Min = group.Min ? std::min(*group.Min, v) : v;
        group.Max = group.Max ? std::max(*group.Max, v) : v;
    }
    Fill("g", rows);
    std::string expected;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const Group& group = groups[i];
        const std::string sum = group.Sum ? std::to_string(*group.Sum) : "NULL";
        expected += std::to_string(i + 1) + ":" + std::to_string(i + 1) + "|" + Text(group.Name) + "|" +
                    Text(group.Number) + "|" + sum + "|" + Text(group.Min) + "|" + Text(group.Max) + "|" +
                    std::to_string(group.Count) + "|" + std::to_string(group.CountAll) + "\n";
    }
    ASSERT_GT(groups.size(), 40u);
    EXPECT_EQ(SelectWritten("SELECT name, num, SUM(val), MIN(val), MAX(val), COUNT(val), COUNT(*) FROM g "
                            "GROUP BY name, num"),
              expected);
    // The same groups through the result's order, with HAVING on the merged
    // counts and a descending order.
    std::vector<const Group*> kept;
    for (const Group& group : groups) {
        if (group.CountAll > 20) kept.push_back(&group);
    }
    std::sort(kept.begin(), kept.end(), [](const Group* A, const Group* B) {
        // NULL names sort first; DESC turns the whole order round.
        return std::make_tuple(A->Name.has_value(), A->Name.value_or(""), A->Number.has_value(),
                               A->Number.value_or(0)) > std::make_tuple(B->Name.has_value(), B->Name.value_or(""),
                                                                        B->Number.has_value(), B->Number.value_or(0));
    });
    std::string ordered;
    for (const Group* group : kept) {
        if (!ordered.empty()) ordered += "\n";
        ordered += Text(group->Name) + "|" + Text(group->Number) + "|" + std::to_string(group->CountAll);
    }
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(Select("SELECT name, num, COUNT(*) FROM g GROUP BY name, num HAVING COUNT(*) > 20 "
                     "ORDER BY name DESC, num DESC"),
              ordered);
    EXPECT_EQ(Select("SELECT name, COUNT(*) FROM g WHERE val > 1000 GROUP BY name"), "");
}

TEST_F(RowWalkResultsTest, GroupsBeyondTheMemoryTheyMayTakeGoOnThroughTheIndex) {
    // Result rows of about 4 KiB: about 4,000 groups fill the memory the
    // walk keeps them in; every group comes twice, the second time after
    // the rows kept so far were written to the result.
    Run("CREATE TABLE wide (k INTEGER, s VARCHAR(512))");
    constexpr int kGroups = 4400;
    std::vector<Row> rows;
    rows.reserve(2 * kGroups);
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < kGroups; ++k) {
            const int key = (k * 7919) % kGroups;
            rows.push_back({std::to_string(key), std::string(round == 0 ? "b" : "a") + std::to_string(key % 10)});
        }
    }
    Fill("wide", rows);
    std::string expected;
    for (int k = 0; k < kGroups; ++k) {
        const int key = (k * 7919) % kGroups;
        const std::string digit = std::to_string(key % 10);
        expected += std::to_string(k + 1) + ":" + std::to_string(k + 1) + "|" + std::to_string(key);
        for (int pair = 0; pair < 4; ++pair) expected += "|b" + digit + "|a" + digit;
        expected += "|2\n";
    }
    std::size_t recordSize = 0;
    EXPECT_EQ(SelectWritten("SELECT k, MAX(s), MIN(s), MAX(s), MIN(s), MAX(s), MIN(s), MAX(s), MIN(s), COUNT(*) "
                            "FROM wide GROUP BY k",
                            &recordSize),
              expected);
    // The groups' rows take more than the 16 MiB the walk keeps in memory.
    EXPECT_GT(recordSize * kGroups, std::size_t{16} * 1024 * 1024);
}

TEST_F(RowWalkResultsTest, JoinsGiveEveryRowWhateverTheStretchOfTheirReadLocks) {
    Run("CREATE TABLE u (k INTEGER, x INTEGER, PRIMARY KEY (k))");
    Run("CREATE TABLE t (k INTEGER, n VARCHAR(8), PRIMARY KEY (n))");
    Run("CREATE INDEX ByK ON t (k)");
    constexpr int kOuter = 60;
    std::vector<Row> outer;
    std::vector<Row> inner;
    for (int k = 1; k <= kOuter; ++k) {
        outer.push_back({std::to_string(k), k % 9 == 0 ? std::optional<std::string>() : std::to_string(k * 2)});
        // k % 3 == 0: no row; k % 3 == 1: one row; k % 3 == 2: three rows.
        const int matches = k % 3 == 0 ? 0 : (k % 3 == 1 ? 1 : 3);
        for (int m = 0; m < matches; ++m) inner.push_back({std::to_string(k), "n" + std::to_string(k * 10 + m)});
    }
    inner.push_back({{}, "nnull"});
    Fill("u", outer);
    Fill("t", inner);
    std::string innerRows;
    std::string outerRows;
    std::string expressionRows;
    for (int k = 1; k <= kOuter; ++k) {
        const std::string x = k % 9 == 0 ? "NULL" : std::to_string(k * 2);
        const int matches = k % 3 == 0 ? 0 : (k % 3 == 1 ? 1 : 3);
        if (matches == 0) outerRows += std::to_string(k) + "|" + x + "|NULL\n";
        for (int m = 0; m < matches; ++m) {
            const std::string row = std::to_string(k) + "|" + x + "|n" + std::to_string(k * 10 + m) + "\n";
            innerRows += row;
            outerRows += row;
        }
        // u.k = t.k - 1: the rows of t with k + 1.
        const int next = k + 1;
        const int nextMatches = next > kOuter || next % 3 == 0 ? 0 : (next % 3 == 1 ? 1 : 3);
        for (int m = 0; m < nextMatches; ++m) {
            expressionRows += std::to_string(k) + "|" + x + "|n" + std::to_string(next * 10 + m) + "\n";
        }
    }
    const auto trimmed = [](std::string Text) {
        if (!Text.empty()) Text.pop_back();
        return Text;
    };
    vorkelen::TVORKELEngineManager& engine = vorkelen::GetEngineManager();
    const uint16_t before = engine.MaxReadLockCount();
    for (const uint16_t count : {uint16_t{1}, uint16_t{7}, uint16_t{100}, uint16_t{1000}}) {
        engine.SetMaxReadLockCount(count);
        EXPECT_EQ(Select("SELECT u.k, u.x, t.n FROM u INNER JOIN t ON t.k = u.k ORDER BY u.k, t.n"),
                  trimmed(innerRows))
            << count;
        EXPECT_EQ(Select("SELECT u.k, u.x, t.n FROM u LEFT OUTER JOIN t ON t.k = u.k ORDER BY u.k, t.n"),
                  trimmed(outerRows))
            << count;
        EXPECT_EQ(Select("SELECT u.k, u.x, t.n FROM u INNER JOIN t ON u.k = t.k - 1 ORDER BY u.k, t.n"),
                  trimmed(expressionRows))
            << count;
        EXPECT_EQ(Select("SELECT u.k, COUNT(*) FROM u INNER JOIN t ON t.k = u.k WHERE u.k > 50 GROUP BY u.k"),
                  "52|1\n53|3\n55|1\n56|3\n58|1\n59|3")
            << count;
    }
    engine.SetMaxReadLockCount(before);
}

// A SELECT reads from its start to its row walk under one read lock per
// table; whatever its shape, and also when it fails or is aborted, no lock
// is left once it returns, and the walk's stretches end as before: with a
// stretch of one row the table is unlocked between rows.
TEST_F(RowWalkResultsTest, ASelectLeavesNoReadLockAndItsWalkStillEndsItsStretches) {
    Run("CREATE TABLE u (k INTEGER, x INTEGER, PRIMARY KEY (k))");
    Run("CREATE TABLE t (k INTEGER, n VARCHAR(8), PRIMARY KEY (k))");
    Run("CREATE INDEX ByN ON t (n)");
    std::vector<Row> outer;
    std::vector<Row> inner;
    for (int k = 1; k <= 20; ++k) {
        outer.push_back({std::to_string(k), std::to_string(k % 4)});
        inner.push_back({std::to_string(k), "n" + std::to_string(k % 5)});
    }
    Fill("u", outer);
    Fill("t", inner);
    TVORKELCursor& held = Open("t");
    vorkelen::TVORKELTableLockManager* locks = held.GetTableManager()->GetTableLockManager();
    ASSERT_NE(locks, nullptr);
    const auto locked = [locks] { return locks->LockStates().Contains(vorkelen::lsReadLocked); };
    // Run with a progress report at every percent; the lock seen at each.
    std::vector<bool> lockedAtReports;
    const auto run = [&](const std::string& Text, bool AbortAtSecond = false, bool Live = false) {
        lockedAtReports.clear();
        auto statement = std::make_unique<vorkelsq::TVORKELStatementManager>(&S().Database());
        statement->SetWantLiveResult(Live);
        statement->PrepareStatement(Text, 1, 1);
        statement->ProgressPercent = 1;
        statement->OnAbortProgress = [&](uint16_t, bool& Abort) {
            lockedAtReports.push_back(locked());
            Abort = AbortAtSecond && lockedAtReports.size() == 2;
        };
        TVORKELCursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
        return result == nullptr ? std::string("<no result>") : Render(*result);
    };
    struct Case {
        const char* Text;
        const char* Rows;
    };
    const Case cases[] = {
        {"SELECT k, n FROM t WHERE k = 7", "7|n2"},
        {"SELECT k, n FROM t WHERE k = 70", ""},
        {"SELECT k FROM t WHERE n = 'n3' ORDER BY k DESC", "18\n13\n8\n3"},
        {"SELECT COUNT(*), MAX(k) FROM t WHERE k > 15", "5|20"},
        {"SELECT n, COUNT(*) FROM t WHERE k <= 10 GROUP BY n", "n0|2\nn1|2\nn2|2\nn3|2\nn4|2"},
        {"SELECT DISTINCT x FROM u WHERE k > 16 ORDER BY x", "0\n1\n2\n3"},
        {"SELECT u.k, t.n FROM u INNER JOIN t ON t.k = u.k + 10 WHERE u.k BETWEEN 8 AND 10",
         "8|n3\n9|n4\n10|n0"},
        {"SELECT k FROM t WHERE k < 3 UNION SELECT k FROM u WHERE k > 19", "1\n2\n20"},
        // More sources than the walk holds in place.
        {"SELECT a.k, e.n FROM u a INNER JOIN u b ON b.k = a.k INNER JOIN u c ON c.k = b.k "
         "INNER JOIN t d ON d.k = c.k INNER JOIN t e ON e.k = d.k + 1 INNER JOIN t f ON f.k = e.k "
         "WHERE a.k BETWEEN 2 AND 4",
         "2|n3\n3|n4\n4|n0"},
        {"SELECT k, n FROM t ORDER BY n DESC, k TOP 2", "4|n4\n9|n4"},
    };
    vorkelen::TVORKELEngineManager& engine = vorkelen::GetEngineManager();
    const uint16_t before = engine.MaxReadLockCount();
    for (const uint16_t count : {uint16_t{1}, uint16_t{1000}}) {
        engine.SetMaxReadLockCount(count);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Text) + " / " + std::to_string(count));
            EXPECT_EQ(run(c.Text), c.Rows);
            EXPECT_FALSE(locked());
        }
        // Stretches of one row: between two rows no lock is held.
        EXPECT_EQ(run("SELECT k, n FROM t WHERE k BETWEEN 3 AND 12"),
                  "3|n3\n4|n4\n5|n0\n6|n1\n7|n2\n8|n3\n9|n4\n10|n0\n11|n1\n12|n2");
        ASSERT_FALSE(lockedAtReports.empty());
        if (count == 1000) {
            EXPECT_NE(std::count(lockedAtReports.begin(), lockedAtReports.end(), false), 0);
        }
        EXPECT_FALSE(locked());
        // A live result: the table's own cursor, without a walk.
        EXPECT_EQ(run("SELECT k, n FROM t WHERE k > 18", false, true), "19|n4\n20|n0");
        EXPECT_FALSE(locked());
        // Aborted in its walk, and failing in its start.
        EXPECT_EQ(run("SELECT k FROM t ORDER BY k", true), "1");
        EXPECT_FALSE(locked());
        EXPECT_TRUE(exprtest::CatchEngineError([&] { run("SELECT k FROM t WHERE n = CAST('x' AS INTEGER) + 1"); }));
        EXPECT_FALSE(locked());
    }
    engine.SetMaxReadLockCount(before);
    // The table is free for a writer at once.
    TVORKELCursor& writer = Open("u");
    std::vector<uint8_t> record(writer.GetRecordSize());
    ASSERT_EQ(writer.GetFirstRecord(record.data()), 0);
    writer.DeleteRecord(record.data(), false);
    EXPECT_EQ(run("SELECT COUNT(*) FROM u"), "19");
}

}  // namespace
