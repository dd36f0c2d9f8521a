// Ranges on the current index: inclusive and open ends, ranges set through
// the set-key state, a range sent to the cursor once until the key buffers
// come back from being set aside, CancelRange, and master-detail ranges.
#include <gtest/gtest.h>

#include "tests/engine/dataset/keys/keys_test_support.h"

namespace dataset_test {
namespace {

using namespace platform;

TEST_F(KeysTest, SetRangeEndsAreInclusiveAndOpenWithoutValues) {
    struct Row {
        const char* Case;
        std::vector<Variant> Start;
        std::vector<Variant> End;
        std::vector<int> IDs;
    };
    const Row rows[] = {
        {"both ends inclusive", {1}, {2}, {1, 2, 3, 4}},
        {"one value", {2}, {2}, {3, 4}},
        {"no start value: open start", {}, {1}, {1, 2}},
        {"no end value: open end", {3}, {}, {5, 6, 7}},
        {"two key fields", {2, 4}, {3, 5}, {4, 5}},
        {"start above end", {3}, {2}, {}},
    };
    TTestTable table;
    OpenT(table);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Case);
        table.SetRange(row.Start, row.End);
        EXPECT_TRUE(table.Ranged());
        EXPECT_EQ(Ids(table), row.IDs);
        EXPECT_EQ(table.RecordCount(), static_cast<int>(row.IDs.size()));
    }
    table.CancelRange();
    EXPECT_FALSE(table.Ranged());
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(table.RecordCount(), 7);
}

TEST_F(KeysTest, OpenEndsOfADescendingIndexReachItsEnds) {
    const auto [output, status] =
        probe_test::RunProbeOutput({"sql", Dir(), "CREATE INDEX ByGrpDesc ON T (Grp DESC, ID)"});
    ASSERT_EQ(status, 0) << output;
    TTestTable table;
    OpenT(table, "ByGrpDesc");
    EXPECT_EQ(Ids(table), (std::vector<int>{7, 5, 6, 3, 4, 1, 2}));
    table.SetRange({}, {2});
    EXPECT_EQ(Ids(table), (std::vector<int>{7, 5, 6, 3, 4}));
    table.SetRange({2}, {});
    EXPECT_EQ(Ids(table), (std::vector<int>{3, 4, 1, 2}));
}

TEST_F(KeysTest, RangeThroughTheSetKeyState) {
    TTestTable table;
    OpenT(table);
    table.SetRangeStart();
    table.FieldByName(u"Grp")->SetAsInteger(2);
    table.SetKeyFieldCount(1);
    table.SetRangeEnd();
    table.FieldByName(u"Grp")->SetAsInteger(3);
    table.SetKeyFieldCount(1);
    table.ApplyRange();
    EXPECT_EQ(Ids(table), (std::vector<int>{3, 4, 5, 6}));
    // Only the end changes.
    table.EditRangeEnd();
    EXPECT_EQ(table.FieldByName(u"Grp")->AsInteger(), 3);
    table.FieldByName(u"Grp")->SetAsInteger(2);
    table.ApplyRange();
    EXPECT_EQ(Ids(table), (std::vector<int>{3, 4}));
    // A start left without a value is open.
    table.SetRangeStart();
    table.ApplyRange();
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(KeysTest, TheSameRangeReachesTheCursorOnce) {
    TTestTable table;
    OpenT(table);
    table.SetRange({1}, {2});
    MoveToId(table, 3);
    // Applied again: nothing is sent and the dataset stays where it is.
    table.SetRange({1}, {2});
    EXPECT_EQ(Id(table), 3);
    EXPECT_FALSE(table.SetCursorRange());
    // Set aside and back (cached updates): the range is sent again.
    table.SaveKeyBuffers();
    table.RestoreKeyBuffers();
    EXPECT_TRUE(table.SetCursorRange());
    EXPECT_FALSE(table.SetCursorRange());
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 2, 3, 4}));
    // A different range is sent and moves to its first record.
    MoveToId(table, 3);
    table.SetRange({1}, {3});
    EXPECT_EQ(Id(table), 1);
}

TEST_F(KeysTest, MasterDetailRangeShowsTheMatchingRecords) {
    MakeTable("M", {{1, 2, "two"}, {2, 3, "three"}, {3, 9, "none"}});
    TTestTable master;
    master.Bind(Dir(), "M");
    master.Open();
    TTestTable detail;
    OpenT(detail);
    const std::vector<TField*> link{master.FieldByName(u"Grp")};
    const std::vector<std::vector<int>> expected{{3, 4}, {5, 6}, {}};
    for (const auto& ids : expected) {
        SCOPED_TRACE(master.FieldByName(u"Grp")->AsInteger());
        detail.SetLinkRanges(link);
        detail.ApplyRange();
        EXPECT_EQ(Ids(detail), ids);
        master.Next();
    }
}

}  // namespace
}  // namespace dataset_test

namespace dataset_test {
namespace {

// An index key of 4,105 bytes (plus the record ID of a non-unique index)
// goes through GotoKey and the range bounds whole.
TEST_F(KeysTest, LongestKeysSearchAndBoundRanges) {
    const auto [output, status] = probe_test::RunProbeOutput(
        {"sql", Dir(),
         "CREATE TABLE Big (A VARCHAR(512), B VARCHAR(512), C VARCHAR(512), D VARCHAR(512), E VARCHAR(512), "
         "F VARCHAR(512), G VARCHAR(512), H VARCHAR(505) INDEX PAGE SIZE 16384); "
         "CREATE INDEX ByAll ON Big (A, B, C, D, E, F, G, H)"});
    ASSERT_EQ(status, 0) << output;
    const char16_t* names[] = {u"A", u"B", u"C", u"D", u"E", u"F", u"G", u"H"};
    auto values = [](char16_t Last) {
        std::vector<platform::Variant> result(7, platform::Variant(platform::UnicodeString(512, u'x')));
        result.push_back(platform::Variant(platform::UnicodeString(504, u'x') + Last));
        return result;
    };
    TTestTable table;
    table.Bind(Dir(), "Big");
    table.IndexName = "ByAll";
    table.Open();
    for (char16_t last : {u'a', u'b', u'c'}) {
        table.Append();
        const std::vector<platform::Variant> row = values(last);
        for (int i = 0; i < 8; ++i) table.FieldByName(names[i])->SetValue(row[static_cast<std::size_t>(i)]);
        table.Post();
    }
    EXPECT_GT(table.KeySize(), 4096 - 4);
    EXPECT_TRUE(table.FindKey(values(u'b')));
    EXPECT_EQ(table.FieldByName(u"H")->AsString().back(), u'b');
    table.SetRange(values(u'b'), values(u'c'));
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_EQ(table.FieldByName(u"H")->AsString().back(), u'b');
}

}  // namespace
}  // namespace dataset_test
