// The record numbers a table manager holds locked, kept as runs: numbers
// added in any order join their neighbours, ranges taken out trim, split or
// drop runs, and membership stays that of a plain set of numbers.
#include "engine/storage/database/table_manager/record_lock_set.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using vorkelen::TVORKELRecordLockSet;

// The runs as text: "2-5,8,10-11".
std::string RunsText(const TVORKELRecordLockSet& Set) {
    std::string text;
    for (const TVORKELRecordLockSet::TRun& run : Set.Runs()) {
        if (!text.empty()) text += ',';
        text += std::to_string(run.First);
        if (run.Last != run.First) text += '-' + std::to_string(run.Last);
    }
    return text;
}

struct TSetCase {
    const char* What;
    std::vector<int32_t> Added;
    std::vector<std::pair<int32_t, int32_t>> Removed;
    const char* Runs;
};

const TSetCase kSetCases[] = {
    {"rising numbers make one run", {1, 2, 3, 4, 5}, {}, "1-5"},
    {"falling numbers make one run", {9, 8, 7, 6}, {}, "6-9"},
    {"a number closing a gap joins two runs", {1, 2, 4, 5, 3}, {}, "1-5"},
    {"numbers apart stay apart", {10, 3, 7, 5}, {}, "3,5,7,10"},
    {"a number added twice counts once", {4, 4, 5, 4}, {}, "4-5"},
    {"the first of a run taken out", {1, 2, 3}, {{1, 1}}, "2-3"},
    {"the last of a run taken out", {1, 2, 3}, {{3, 3}}, "1-2"},
    {"one from the inside splits the run", {1, 2, 3, 4, 5}, {{3, 3}}, "1-2,4-5"},
    {"a whole run taken out", {1, 2, 3, 7}, {{1, 3}}, "7"},
    {"a range across runs and gaps", {1, 2, 3, 5, 6, 8, 9, 10}, {{2, 9}}, "1,10"},
    {"a range of numbers not in", {1, 2, 8}, {{3, 7}, {20, 30}}, "1-2,8"},
    {"a range over everything", {1, 5, 9, 10}, {{0, 100}}, ""},
    {"the inside, then the end taken out", {1, 2, 3, 4}, {{2, 3}, {4, 4}}, "1"},
    {"the largest numbers", {INT32_MAX, INT32_MAX - 1, 1}, {{INT32_MAX, INT32_MAX}}, "1,2147483646"},
};

TEST(RecordLockSetTest, RunsAndMembersFollowEveryAddAndRemove) {
    for (const TSetCase& c : kSetCases) {
        SCOPED_TRACE(c.What);
        TVORKELRecordLockSet set;
        std::set<int32_t> model;
        for (int32_t record : c.Added) {
            set.Add(record);
            model.insert(record);
        }
        for (const auto& [first, last] : c.Removed) {
            set.Remove(first, last);
            for (auto it = model.lower_bound(first); it != model.end() && *it <= last;) it = model.erase(it);
        }
        EXPECT_EQ(RunsText(set), c.Runs);
        EXPECT_EQ(set.Numbers(), std::vector<int32_t>(model.begin(), model.end()));
        EXPECT_EQ(set.Empty(), model.empty());
        for (int32_t record = -1; record <= 40; ++record) {
            EXPECT_EQ(set.Contains(record), model.count(record) == 1) << record;
        }
        for (int32_t record : {INT32_MAX - 1, INT32_MAX}) EXPECT_EQ(set.Contains(record), model.count(record) == 1);
    }
}

// A record locked and unlocked again and again beside a run, as each append
// of a transaction is: the run and the set stay as they should.
TEST(RecordLockSetTest, ARecordAddedAndRemovedBesideARunLeavesTheRunAlone) {
    TVORKELRecordLockSet set;
    for (int32_t record = 10; record <= 20; ++record) set.Add(record);
    for (int32_t record = 30; record <= 35; ++record) {
        set.Add(record);
        EXPECT_TRUE(set.Contains(record));
        set.Remove(record);
    }
    set.Add(21);
    set.Remove(15);
    EXPECT_EQ(RunsText(set), "10-14,16-21");
    set.Clear();
    EXPECT_TRUE(set.Empty());
    EXPECT_EQ(RunsText(set), "");
}

}  // namespace
