// Dataset filters on the cursor: the filter text and options, Filtered,
// OnFilterRecord (also when it raises), each filter rebuilt on its own,
// record search with and without Filtered, and the optimise level.
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/db/errors/db_errors.h"
#include "tests/engine/dataset/keys/keys_test_support.h"

namespace dataset_test {
namespace {

using namespace platform;

using FiltersTest = KeysTest;

TEST_F(FiltersTest, FilterTextTakesEffectWhenFilteredIsSet) {
    TTestTable table;
    OpenT(table);
    // Moved off the first record, so that a filter setter that repositions the dataset would show
    // in the ID check below.
    MoveToId(table, 4);
    table.SetFilter(u"Grp = 1");
    // Stored only: nothing reaches the cursor and the dataset stays put.
    EXPECT_EQ(table.FExprFilter, 0);
    EXPECT_EQ(table.Handle()->GetFilterCount(), 0);
    EXPECT_EQ(Id(table), 4);
    EXPECT_EQ(table.RecordCount(), 7);

    table.SetFilteredProperty(true);
    // A handle other than 0 means the expression is now installed on the cursor. Activation also
    // goes to the first matching record, hence ID 1 instead of 4.
    EXPECT_NE(table.FExprFilter, 0);
    EXPECT_EQ(Id(table), 1);
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 2}));
    // Set again to true: still back to the first record.
    table.Next();
    EXPECT_EQ(Id(table), 2);
    table.SetFilteredProperty(true);
    EXPECT_EQ(Id(table), 1);
    // A new text applies at once.
    table.SetFilter(u"Grp = 2");
    // With Filtered already on, the setter installs the new text and moves to its first match.
    // Group 2 holds IDs 3 and 4, so the count is 2.
    EXPECT_EQ(Id(table), 3);
    EXPECT_EQ(table.RecordCount(), 2);

    table.SetFilteredProperty(false);
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    // An empty text filters nothing.
    table.SetFilter(u"");
    table.SetFilteredProperty(true);
    // Filtered is on, but no expression filter is created for an empty text, so the handle stays
    // 0.
    EXPECT_EQ(table.FExprFilter, 0);
    EXPECT_EQ(table.RecordCount(), 7);
}

TEST_F(FiltersTest, OpeningFilteredActivatesTheFilter) {
    TTestTable table;
    // Both properties are set while there is no cursor yet, so opening has to install the filter
    // from the stored values.
    table.SetFilter(u"Grp = 3");
    table.SetFilteredProperty(true);
    OpenT(table);
    EXPECT_EQ(Ids(table), (std::vector<int>{5, 6}));
    table.Close();
    // Closing resets the handle, which belonged to the old cursor. Text and Filtered survive, and
    // the next Open builds the filter from them again.
    EXPECT_EQ(table.FExprFilter, 0);
    table.Open();
    EXPECT_EQ(Ids(table), (std::vector<int>{5, 6}));
}

TEST_F(FiltersTest, FilterOptionsReachTheExpressionFilter) {
    struct Row {
        const char* Case;
        const char16_t* Text;
        TFilterOptions Options;
        std::vector<int> IDs;
    };
    // The expected IDs follow from the names: record 1 equals "apple" when case is ignored and
    // starts with "ap" as written, while record 2 starts with "ap" only when case is ignored. With
    // foNoPartialCompare the asterisk is no wildcard any more, so nothing matches.
    const Row rows[] = {
        {"exact case", u"Name = 'APPLE'", 0, {}},
        {"case-insensitive", u"Name = 'APPLE'", foCaseInsensitive, {1}},
        {"partial compare", u"Name = 'ap*'", 0, {1}},
        {"partial compare, case-insensitive", u"Name = 'ap*'", foCaseInsensitive, {1, 2}},
        {"no partial compare", u"Name = 'ap*'", foNoPartialCompare, {}},
    };
    TTestTable table;
    OpenT(table);
    // Switched on before the loop, so each setter call in it acts on the live filter. The text is
    // set first and for a moment runs with the options of the previous row, which is why the IDs
    // are read only after both calls.
    table.SetFilteredProperty(true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Case);
        table.SetFilter(row.Text);
        table.SetFilterOptionsProperty(row.Options);
        EXPECT_EQ(Ids(table), row.IDs);
    }
}

TEST_F(FiltersTest, EachFilterIsRebuiltOnItsOwn) {
    TTestTable table;
    OpenT(table);
    table.SetFilter(u"Grp <= 2");
    table.SetOnFilterRecordProperty(
        [](TDataSet* DataSet, bool& Accept) { Accept = DataSet->FieldByName(u"ID")->AsInteger() % 2 == 0; });
    table.SetFilteredProperty(true);
    // Both filters have to accept a record: the text passes 1 to 4, and the handler keeps the even
    // ones of those.
    EXPECT_EQ(Ids(table), (std::vector<int>{2, 4}));
    const int32_t callback = table.FFuncFilter;
    ASSERT_NE(callback, 0);

    // Comparing handles is how this test tells a rebuilt filter from one left alone: a changed
    // handle means rebuilt, an equal one means untouched.
    int32_t expression = table.FExprFilter;
    // 6 failed only the old text, so the handler never judged it before.
    table.SetFilter(u"Grp >= 2");
    EXPECT_NE(table.FExprFilter, expression);
    EXPECT_EQ(table.FFuncFilter, callback);
    EXPECT_EQ(Ids(table), (std::vector<int>{4, 6}));

    expression = table.FExprFilter;
    table.SetFilterOptionsProperty(foCaseInsensitive);
    EXPECT_NE(table.FExprFilter, expression);
    EXPECT_EQ(table.FFuncFilter, callback);
    // The same options again change nothing.
    expression = table.FExprFilter;
    table.SetFilterOptionsProperty(foCaseInsensitive);
    EXPECT_EQ(table.FExprFilter, expression);

    table.SetOnFilterRecordProperty(
        [](TDataSet* DataSet, bool& Accept) { Accept = DataSet->FieldByName(u"ID")->AsInteger() % 2 == 1; });
    EXPECT_EQ(table.FExprFilter, expression);
    EXPECT_NE(table.FFuncFilter, callback);
    // The text passes 3 to 7 and the new handler keeps the odd IDs. Had the old handler still been
    // active as well, nothing would be left.
    EXPECT_EQ(Ids(table), (std::vector<int>{3, 5, 7}));
    table.SetOnFilterRecordProperty(nullptr);
    EXPECT_EQ(table.FFuncFilter, 0);
    EXPECT_EQ(Ids(table), (std::vector<int>{3, 4, 5, 6, 7}));
    // Only the expression filter remains on the cursor; the handler's filter was dropped and not
    // just switched off.
    EXPECT_EQ(table.Handle()->GetFilterCount(), 1);
}

TEST_F(FiltersTest, ABadFilterTextKeepsTheOldFilter) {
    TTestTable table;
    OpenT(table);
    table.SetFilter(u"Grp = 2");
    table.SetFilteredProperty(true);
    const int32_t handle = table.FExprFilter;
    // The first text breaks off before its operand. The second is complete but yields a number and
    // not a condition. Both have to be refused before the stored text or the installed filter is
    // touched, so text, handle and visible records stay as they were.
    EXPECT_THROW(table.SetFilter(u"Grp = "), Exception);
    EXPECT_THROW(table.SetFilter(u"Grp + 1"), Exception);
    EXPECT_EQ(table.Filter(), u"Grp = 2");
    EXPECT_EQ(table.FExprFilter, handle);
    EXPECT_EQ(Ids(table), (std::vector<int>{3, 4}));
}

TEST_F(FiltersTest, AHandlerThatRaisesLeavesTheOthersFiltered) {
    std::vector<std::string> shown;
    const TExceptionHandler previous =
        SetApplicationExceptionHandler([&](TComponent*, std::exception_ptr E) {
            // An exception_ptr gives no access to its message, so it is rethrown here and caught
            // again to read it.
            try {
                std::rethrow_exception(E);
            } catch (const std::exception& e) {
                shown.push_back(e.what());
            }
        });
    TTestTable table;
    OpenT(table);
    // Even IDs pass; 3 raises before judging (accepted), 5 after rejecting.
    table.SetOnFilterRecordProperty([](TDataSet* DataSet, bool& Accept) {
        const int id = DataSet->FieldByName(u"ID")->AsInteger();
        // Raised before Accept is assigned, so the record keeps the value the handler was entered
        // with, which is true. For 5 the assignment comes first, so it stays rejected.
        if (id == 3) throw std::runtime_error("three");
        Accept = id % 2 == 0;
        if (id == 5) throw std::runtime_error("five");
    });
    table.SetFilteredProperty(true);
    EXPECT_EQ(Ids(table), (std::vector<int>{2, 3, 4, 6}));
    EXPECT_FALSE(shown.empty());
    // Looks for the message instead of counting, because the handler may run more than once for a
    // record.
    EXPECT_NE(std::find(shown.begin(), shown.end(), "three"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "five"), shown.end());
    // The dataset has to leave its filtering state even when the handler ends with an exception.
    EXPECT_EQ(table.State(), dsBrowse);
    // The installed handler writes to the local list above, so the previous one has to be put back
    // before that list goes out of scope.
    SetApplicationExceptionHandler(previous);
}

TEST_F(FiltersTest, RecordSearchWithTheFilterOfAnUnfilteredDataset) {
    TTestTable table;
    OpenT(table);
    table.SetFilter(u"Grp = 2");
    int scrolls = 0;
    table.AfterScroll = [&](TDataSet*) { ++scrolls; };
    struct Step {
        const char* Case;
        bool (TDataSet::*Find)();
        bool Found;
        int ID;
    };
    // The steps depend on each other, as every search starts where the one before left the
    // dataset. The matches are 3 and 4: first gives 3, next gives 4, next fails and stays on 4,
    // prior gives 3, prior fails and stays on 3, last gives 4.
    const Step steps[] = {
        {"FindFirst", &TDataSet::FindFirst, true, 3},
        {"FindNext", &TDataSet::FindNext, true, 4},
        {"FindNext past the last match", &TDataSet::FindNext, false, 4},
        {"FindPrior", &TDataSet::FindPrior, true, 3},
        {"FindPrior before the first match", &TDataSet::FindPrior, false, 3},
        {"FindLast", &TDataSet::FindLast, true, 4},
    };
    int expectedScrolls = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Case);
        EXPECT_EQ((table.*step.Find)(), step.Found);
        EXPECT_EQ(table.Found(), step.Found);
        EXPECT_EQ(Id(table), step.ID);
        // A search that finds nothing leaves the position alone and must not fire AfterScroll
        // either.
        if (step.Found) ++expectedScrolls;
        EXPECT_EQ(scrolls, expectedScrolls);
        // The filter is only borrowed for the search. Afterwards the internal flag is off and all
        // 7 records count again.
        EXPECT_FALSE(table.FInternalFiltered);
        EXPECT_EQ(table.RecordCount(), 7);
    }
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));

    // A filtered dataset searches within its filter.
    table.SetFilter(u"Grp >= 2");
    table.SetFilteredProperty(true);
    EXPECT_TRUE(table.FindLast());
    EXPECT_EQ(Id(table), 7);
    EXPECT_TRUE(table.FindFirst());
    EXPECT_EQ(Id(table), 3);
    // IDs 3 to 7 pass the filter. The count stays at 5, so searching leaves the filter of a
    // filtered dataset active.
    EXPECT_EQ(table.RecordCount(), 5);
}

TEST_F(FiltersTest, FilterOptimizeLevel) {
    TTestTable table;
    OpenT(table);
    EXPECT_EQ(table.FilterOptimizeLevel(), foNone);
    table.SetFilter(u"Grp = 2");
    table.SetFilteredProperty(true);
    EXPECT_EQ(table.FilterOptimizeLevel(), foFull);
    // The time may round down to 0 for so few records, so only a negative value would be wrong.
    EXPECT_GE(table.FilterExecutionTime(), 0);
    table.SetFilter(u"Notes IS NULL");
    // The level follows the current text. A filter is active here as well, so foNone does not mean
    // that no filter is set.
    EXPECT_EQ(table.FilterOptimizeLevel(), foNone);
}

}  // namespace
}  // namespace dataset_test
