// Key search through the set-key state: FindKey and GotoKey on leading key
// fields, nearest searches, the visible record after a failed search, Cancel
// and Post of a key, and the key errors.
#include <functional>

#include <gtest/gtest.h>

#include "tests/engine/dataset/keys/keys_test_support.h"

namespace dataset_test {
namespace {

using namespace platform;

TEST_F(KeysTest, SearchesByCaseAndResult) {
    struct Row {
        const char* Case;
        std::function<bool(TTestTable&)> Search;
        bool Result;
        int ID;  // the visible record afterwards (searches start on ID 2)
        int Scrolls;
    };
    auto setKey = [](TTestTable& T, int Grp, int ID) {
        T.SetKey();
        T.FieldByName(u"Grp")->SetAsInteger(Grp);
        if (ID != 0) T.FieldByName(u"ID")->SetAsInteger(ID);
    };
    const Row rows[] = {
        {"FindKey on the leading field", [](TTestTable& T) { return T.FindKey({2}); }, true, 3, 1},
        {"FindKey on both fields", [](TTestTable& T) { return T.FindKey({2, 4}); }, true, 4, 1},
        {"FindKey without a match", [](TTestTable& T) { return T.FindKey({9}); }, false, 2, 0},
        {"FindKey of a missing second field", [](TTestTable& T) { return T.FindKey({1, 5}); }, false, 2, 0},
        // Without a KeyFieldCount every key field must match, an unset one too.
        {"GotoKey with one of two fields set",
         [&](TTestTable& T) {
             setKey(T, 3, 0);
             return T.GotoKey();
         },
         false, 2, 0},
        {"GotoKey on both fields",
         [&](TTestTable& T) {
             setKey(T, 3, 6);
             return T.GotoKey();
         },
         true, 6, 1},
        {"GotoKey with KeyFieldCount 1",
         [&](TTestTable& T) {
             setKey(T, 3, 6);
             T.SetKeyFieldCount(1);
             return T.GotoKey();
         },
         true, 5, 1},
        {"GotoNearest between keys",
         [&](TTestTable& T) {
             setKey(T, 2, 99);
             T.GotoNearest();
             return true;
         },
         true, 5, 1},
        {"FindNearest below a key",
         [](TTestTable& T) {
             T.FindNearest({2, 0});
             return true;
         },
         true, 3, 1},
        {"Cancel restores the key of before",
         [&](TTestTable& T) {
             setKey(T, 2, 3);
             T.Post();
             T.EditKey();
             EXPECT_EQ(T.FieldByName(u"Grp")->AsInteger(), 2);
             T.FieldByName(u"Grp")->SetAsInteger(3);
             T.Cancel();
             EXPECT_EQ(T.State(), dsBrowse);
             return T.GotoKey();
         },
         true, 3, 1},
        {"EditKey keeps the key's field count",
         [&](TTestTable& T) {
             setKey(T, 3, 6);
             T.SetKeyFieldCount(1);
             T.Post();
             T.EditKey();
             EXPECT_EQ(T.KeyFieldCount(), 1);
             T.Post();
             return T.GotoKey();
         },
         true, 5, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Case);
        TTestTable table;
        OpenT(table);
        MoveToId(table, 2);
        int scrolls = 0;
        table.AfterScroll = [&](TDataSet*) { ++scrolls; };
        EXPECT_EQ(row.Search(table), row.Result);
        EXPECT_EQ(Id(table), row.ID);
        EXPECT_EQ(scrolls, row.Scrolls);
        // The next move starts from the visible record.
        table.Next();
        if (row.ID < 7) {
            EXPECT_EQ(Id(table), row.ID + 1);
        }
    }
}

TEST_F(KeysTest, KeyErrors) {
    TTestTable table;
    OpenT(table);
    const std::string notEditing = "Dataset is not in edit or insert mode";
    struct Row {
        const char* Case;
        std::function<void(TTestTable&)> Action;
        std::string Message;
    };
    const Row rows[] = {
        {"non-index field in the set-key state",
         [](TTestTable& T) {
             T.SetKey();
             T.FieldByName(u"Name")->SetAsString(u"x");
         },
         "Field 'Name' is not in the current index"},
        {"KeyFieldCount read outside the set-key state", [](TTestTable& T) { T.KeyFieldCount(); }, notEditing},
        {"KeyFieldCount written outside the set-key state", [](TTestTable& T) { T.SetKeyFieldCount(1); },
         notEditing},
        {"more values than key fields", [](TTestTable& T) { T.FindKey({1, 2, 3}); }, "Field index out of range"},
        {"key position below 0", [](TTestTable& T) { T.GetIndexField(-1); }, "Field index out of range"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Case);
        EXPECT_EQ(MessageOf([&] { row.Action(table); }), row.Message);
        if (table.State() == dsSetKey) table.Cancel();
        EXPECT_EQ(table.State(), dsBrowse);
    }

    // The automatic primary index's key is the record ID, which no field shows.
    TTestTable byRecordID;
    OpenT(byRecordID, "");
    EXPECT_EQ(byRecordID.IndexFieldCount(), 1);
    EXPECT_EQ(MessageOf([&] { byRecordID.FindKey({1}); }), "Cannot access index field 'RecordID'");
    EXPECT_EQ(byRecordID.State(), dsBrowse);

    // Physical order has no index and so no key fields.
    byRecordID.Handle()->SetIndexPos(vorkelen::PhysicalOrder);
    byRecordID.GetIndexInfo();
    EXPECT_EQ(byRecordID.IndexFieldCount(), 0);
    EXPECT_EQ(MessageOf([&] { byRecordID.SetRange({1}, {2}); }), "No fields defined for the current index");
    EXPECT_EQ(byRecordID.State(), dsBrowse);
}

TEST_F(KeysTest, SetKeyStateShowsTheKeyBuffer) {
    TTestTable table;
    OpenT(table);
    MoveToId(table, 4);
    table.SetKey();
    EXPECT_EQ(table.State(), dsSetKey);
    // A cleared key: the fields read the key buffer, not the record.
    EXPECT_TRUE(table.FieldByName(u"Grp")->IsNull());
    EXPECT_FALSE(table.Modified());
    table.FieldByName(u"Grp")->SetAsInteger(3);
    EXPECT_TRUE(table.Modified());
    table.FieldByName(u"ID")->SetAsInteger(5);
    // Leaving through CheckBrowseMode (a navigation) keeps the key.
    table.First();
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(Id(table), 1);
    EXPECT_TRUE(table.GotoKey());
    EXPECT_EQ(Id(table), 5);
    // Closing in the set-key state cancels it.
    table.SetKey();
    table.Close();
    EXPECT_EQ(table.State(), dsInactive);
}

}  // namespace
}  // namespace dataset_test
