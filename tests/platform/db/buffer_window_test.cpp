// The buffer window as a data link of five buffers sees it, bookmarks, and
// calculated and lookup fields.
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/db/fields/field_classes.h"
#include "tests/platform/db/memory_dataset.h"

namespace platform::testing {
namespace {

// Records every event a link hears.
class RecordingLink : public TDataLink {
public:
    std::vector<std::string> Events;

protected:
    void ActiveChanged() override { Events.push_back("active"); }
    void DataSetChanged() override { Events.push_back("change"); }
    void DataSetScrolled(int Distance) override { Events.push_back("scroll " + std::to_string(Distance)); }
    void RecordChanged(TField*) override { Events.push_back("record"); }
};

// Twenty rows with IDs 1 to 20 behind a link of five buffers. The dataset is left closed, so a
// test decides when the window is first filled.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        data = std::make_unique<TMemoryDataSet>(nullptr, std::vector<Column>{{u"ID", ftInteger}});
        for (int i = 1; i <= 20; ++i) data->AddRow({i});
        source = std::make_unique<TDataSource>(nullptr);
        source->SetDataSet(data.get());
        // The link states its size before the dataset opens, so Open fills the window in one go
        // with five fetches.
        link.SetBufferCount(5);
        link.SetDataSource(source.get());
    }
    // Detaches while the link is still a whole RecordingLink: once destruction has reached
    // TDataLink, virtual calls no longer arrive at the overrides above.
    void TearDown() override { link.SetDataSource(nullptr); }
    int Id() { return data->FieldByName(u"ID")->AsInteger(); }

    std::unique_ptr<TMemoryDataSet> data;
    std::unique_ptr<TDataSource> source;
    RecordingLink link;
};

TEST_F(WindowTest, FiveBufferWindowFetchesOnlyAtItsEdge) {
    data->Open();
    EXPECT_EQ(data->BufferCount(), 5);
    EXPECT_EQ(data->BufferRecordCount(), 5);
    EXPECT_EQ(data->Fetches, 5);
    EXPECT_EQ(link.RecordCount(), 5);

    data->Fetches = 0;
    // Open leaves ID 1 active at index 0. Four moves reach index 4, the last loaded buffer, so
    // nothing has to be read.
    for (int i = 0; i < 4; ++i) data->Next();
    EXPECT_EQ(data->Fetches, 0);  // inside the window
    EXPECT_EQ(Id(), 5);
    EXPECT_EQ(data->ActiveRecord(), 4);

    data->Next();  // at its edge: one record read, the window slides
    EXPECT_EQ(data->Fetches, 1);
    EXPECT_EQ(Id(), 6);
    EXPECT_EQ(data->ActiveRecord(), 4);
    // The distance is negative because the contents shift up one place: the window goes from IDs 1
    // to 5 to IDs 2 to 6, and index 4 stays active.
    EXPECT_EQ(link.Events.back(), "scroll -1");

    data->Fetches = 0;
    // With two records on either side of ID 6, the window now holds IDs 4 to 8.
    data->Resync(rmExact | rmCenter);
    EXPECT_EQ(data->ActiveRecord(), 2);  // centred
    EXPECT_EQ(Id(), 6);
    EXPECT_EQ(data->BufferRecordCount(), 5);

    data->Last();
    data->Next();  // Eof is reported, nothing raises
    EXPECT_TRUE(data->Eof());
    EXPECT_EQ(Id(), 20);
    // From ID 20 there are just 19 records to step back over, so the result is the distance really
    // moved, with its sign, and not the -100 asked for.
    EXPECT_EQ(data->MoveBy(-100), -19);
    EXPECT_TRUE(data->Bof());
    EXPECT_EQ(Id(), 1);
}

TEST_F(WindowTest, DisabledControlsHearOneDataSetChangeWhenEnabled) {
    data->Open();
    // Drops whatever Open reported, so the log holds the events of the moves below and nothing
    // else.
    link.Events.clear();
    data->DisableControls();
    data->Next();
    data->Last();
    data->First();
    EXPECT_TRUE(link.Events.empty());
    // The three moves are not replayed one by one; the link is told once that the data changed and
    // has to reread its whole window.
    data->EnableControls();
    EXPECT_THAT(link.Events, ::testing::ElementsAre("change"));
}

TEST_F(WindowTest, BookmarksRoundTripAndCompare) {
    data->Open();
    // Open stands on ID 1, so 7 steps lead to ID 8 and 3 more to ID 11.
    data->MoveBy(7);
    const TBookmark eighth = data->GetBookmark();
    data->MoveBy(3);
    const TBookmark eleventh = data->GetBookmark();
    EXPECT_EQ(data->CompareBookmarks(eighth, eleventh), -1);
    EXPECT_EQ(data->CompareBookmarks(eleventh, eighth), 1);
    EXPECT_EQ(data->CompareBookmarks(eighth, eighth), 0);
    EXPECT_EQ(data->CompareBookmarks({}, {}), 0);
    // An empty bookmark sorts after a real one, and two empty ones count as equal.
    EXPECT_EQ(data->CompareBookmarks(eighth, {}), -1);
    EXPECT_EQ(data->CompareBookmarks({}, eighth), 1);
    data->First();
    data->GotoBookmark(eighth);
    EXPECT_EQ(Id(), 8);
    EXPECT_EQ(data->ActiveRecord(), 2);  // centred in the window
    EXPECT_TRUE(data->BookmarkValid(eighth));
    data->Delete();
    EXPECT_FALSE(data->BookmarkValid(eighth));
    // A value that no GetBookmark call returned is refused too, not just the bookmark of a deleted
    // row.
    EXPECT_FALSE(data->BookmarkValid(TBookmark{1, 2}));
}

// Filling a window backwards (Last, going to a bookmark, Append, a smaller
// window) puts the records in table order with the right one active, as
// large windows do too, and leaves the cursor where the next move expects it.
TEST(BackwardFillTest, TheWindowHoldsTheRecordsInOrderWithTheRightOneActive) {
    // One way to fill the window, and the state expected afterwards. The closing move matters
    // because it often leaves the window: it reaches the right ID only if the fill left the
    // dataset's cursor matching the buffers. A MoveBy of 0 skips that step.
    struct Case {
        const char* Name;
        int Buffers;
        std::function<void(TMemoryDataSet&, TDataLink&)> Action;
        std::vector<int> Window;  // IDs of the buffers in order; 0: the new record
        int Active;
        int MoveBy, IdAfterMove;  // a move afterwards and the record it reaches
    };
    // Both ends are included, so ids(13, 20) has eight entries.
    auto ids = [](int From, int To) {
        std::vector<int> v;
        for (int i = From; i <= To; ++i) v.push_back(i);
        return v;
    };
    // Goes to the end first, so that the bookmark has to bring the window back. With 8 buffers, ID
    // 10 lands at index 3 of IDs 7 to 14; with 30 buffers the whole table fits and it stands at
    // index 9.
    auto at10 = [](TMemoryDataSet& D, TDataLink&) {
        D.First();
        D.MoveBy(9);
        const TBookmark tenth = D.GetBookmark();
        D.Last();
        D.GotoBookmark(tenth);
    };
    auto last = [](TMemoryDataSet& D, TDataLink&) { D.Last(); };
    // With 8 buffers the new record takes index 7, and the seven records before it, IDs 14 to 20,
    // fill the rest.
    std::vector<int> appended = ids(14, 20);
    appended.push_back(0);
    // As an example, Last with 8 buffers loads IDs 13 to 20. Moving by -9 from ID 20 must reach ID
    // 11, which lies above the window, so IDs 12 and 11 have to be read from the right place.
    const Case cases[] = {
        {"Last, small window", 8, last, ids(13, 20), 7, -9, 11},
        {"Last, window larger than the table", 30, last, ids(1, 20), 19, -19, 1},
        {"bookmark, small window", 8, at10, ids(7, 14), 3, -5, 5},
        {"bookmark, window larger than the table", 30, at10, ids(1, 20), 9, 10, 20},
        {"Append", 8, [](TMemoryDataSet& D, TDataLink&) { D.Append(); }, appended, 7, 0, 0},
        {"window made smaller at the end", 30,
         [](TMemoryDataSet& D, TDataLink& L) {
             D.Last();
             // Shrinking from 30 to 5 must not lose the active record: ID 20 moves from index 19
             // to index 4, and IDs 16 to 19 stay above it.
             L.SetBufferCount(5);
         },
         ids(16, 20), 4, -6, 14},
        {"a record that cannot be read", 8,
         [](TMemoryDataSet& D, TDataLink&) {
             // The fill runs backwards from ID 20 and stops at the failed read above ID 17, so
             // four of the eight buffers are filled. Last itself does not throw; the error goes to
             // OnReadAheadError.
             D.FailPriorAt = 15;
             D.Last();
             // Cleared again so that the later move by -5 can pass ID 16 and reach ID 15.
             D.FailPriorAt = -1;
         },
         ids(17, 20), 3, -5, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryDataSet data(nullptr, {{u"ID", ftInteger}});
        for (int i = 1; i <= 20; ++i) data.AddRow({i});
        TDataSource source(nullptr);
        source.SetDataSet(&data);
        TDataLink link;
        link.SetBufferCount(c.Buffers);
        link.SetDataSource(&source);
        std::vector<std::string> errors;
        // Collects the errors met while filling the window. Just the damaged record case expects
        // an entry; in the others the list must stay empty.
        OnReadAheadError = [&](TDataSet*, const EDatabaseError& E) { errors.push_back(E.Message()); };
        data.Open();
        c.Action(data, link);
        // The handler holds a reference to errors, which dies at the end of this pass, so the hook
        // must be emptied before then.
        OnReadAheadError = nullptr;
        TField* id = data.FieldByName(u"ID");
        std::vector<int> window;
        // Fields read from the link's active record, so the loop points the link at one buffer
        // after another. The index is saved here and put back afterwards, because the checks and
        // the move below start from it.
        const int active = link.ActiveRecord();
        for (int i = 0; i < link.RecordCount(); ++i) {
            link.SetActiveRecord(i);
            // An ID is null just in the appended record, whose place in the expected window is
            // written as 0.
            window.push_back(id->IsNull() ? 0 : id->AsInteger());
        }
        link.SetActiveRecord(active);
        EXPECT_EQ(window, c.Window);
        EXPECT_EQ(data.ActiveRecord(), c.Active);
        // Name is a char pointer, so one side is made a std::string to compare the text and not
        // the addresses.
        EXPECT_EQ(errors, c.Name == std::string("a record that cannot be read") ? std::vector<std::string>{"damaged record"}
                                                                                 : std::vector<std::string>{});
        if (c.MoveBy != 0) {
            data.MoveBy(c.MoveBy);
            EXPECT_EQ(id->AsInteger(), c.IdAfterMove);
        }
        // The Append case is still inserting at this point, and its new record is dropped before
        // the dataset goes away.
        if (data.State() == dsInsert) data.Cancel();
        link.SetDataSource(nullptr);
    }
}

TEST(CalculatedFieldsTest, CalcEventOncePerFetchAndLookupShowsTheLookupValue) {
    TMemoryDataSet names(nullptr, {{u"CODE", ftInteger}, {u"TITLE", ftString, 10}});
    names.AddRow({1, u"one"});
    names.AddRow({2, u"two"});
    names.Open();

    TMemoryDataSet data(nullptr, {{u"ID", ftInteger}, {u"CODE", ftInteger}});
    // The codes are 2, 1 and 3. The first two have a title in names and the third has none, which
    // gives the null lookup below.
    data.AddRow({10, 2});
    data.AddRow({20, 1});
    data.AddRow({30, 3});
    // Persistent fields: two data fields, one calculated, one lookup.
    auto* id = new TIntegerField(&data);
    // Passing data to the constructor makes it the owner, so nothing here deletes the fields.
    // SetDataSet is a separate step that attaches the field to the dataset.
    id->SetFieldName(u"ID");
    id->SetDataSet(&data);
    auto* code = new TIntegerField(&data);
    code->SetFieldName(u"CODE");
    code->SetDataSet(&data);
    auto* twice = new TIntegerField(&data);
    twice->SetFieldName(u"TWICE");
    twice->SetFieldKind(fkCalculated);
    twice->SetDataSet(&data);
    auto* title = new TStringField(&data);
    title->SetSize(10);
    title->SetFieldName(u"TITLE");
    title->SetFieldKind(fkLookup);
    // The CODE of the current row is searched for in the CODE column of names, and the TITLE found
    // there becomes the value: code 2 gives two.
    title->SetLookupDataSet(&names);
    title->SetKeyFields(u"CODE");
    title->SetLookupKeyFields(u"CODE");
    title->SetLookupResultField(u"TITLE");
    title->SetDataSet(&data);

    int calcs = 0;
    data.OnCalcFields = [&](TDataSet* ds) {
        ++calcs;
        ds->FieldByName(u"TWICE")->SetAsInteger(ds->FieldByName(u"ID")->AsInteger() * 2);
    };
    data.Open();
    // Compared with the fetch counter and not with a fixed number, so the check holds however many
    // records the window reads ahead.
    EXPECT_EQ(calcs, data.Fetches);
    EXPECT_LT(twice->FieldNo(), 0);
    EXPECT_LT(title->FieldNo(), 0);
    // A field takes one flag byte and then its data: 4 bytes for the integer, 10 characters and a
    // NUL for the string. That makes 5 + 12 = 17 bytes, and puts the second field at offset 5.
    EXPECT_EQ(data.CalcFieldsSize(), (4 + 1) + (11 + 1));
    EXPECT_EQ(twice->AsInteger(), 20);
    EXPECT_EQ(title->AsString(), u"two");
    // Both live behind the record image, in the calculated region.
    EXPECT_EQ(twice->Offset(), 0);
    EXPECT_EQ(title->Offset(), 5);
    // The region starts right after the record image. Byte 0 is the flag of TWICE, bytes 1 to 4
    // hold 20, byte 5 is the flag of TITLE and its text starts at byte 6.
    const uint8_t* calc = data.Buffer(data.ActiveRecord()) + data.RecordSizeOf();
    EXPECT_EQ(calc[0], 1);
    EXPECT_EQ(ReadLE<int32_t>(calc, 1), 20);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(calc + 6)), "two");

    data.Next();
    EXPECT_EQ(calcs, data.Fetches);
    EXPECT_EQ(title->AsString(), u"one");
    data.Next();
    EXPECT_TRUE(title->IsNull());  // no code 3 in the lookup dataset
    EXPECT_EQ(twice->AsInteger(), 60);
}

}  // namespace
}  // namespace platform::testing
