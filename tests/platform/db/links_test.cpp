// Master-detail links, circular links and field data links.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/platform/db/memory_dataset.h"

namespace platform::testing {
namespace {

using ::testing::HasSubstr;

// Connects in-memory datasets to link objects through a data source, then opens, scrolls, posts
// and closes them and checks what the links report. The fixture wires a detail to a four-row
// master while both are closed and counts the link's two callbacks. The later tests build their
// own datasets and follow a single field's value, the size of the record window and the freeing of
// a dataset. Objects refer to each other by plain pointers, so the order of detaching and freeing
// matters throughout.
class MasterLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        master = std::make_unique<TMemoryDataSet>(nullptr, std::vector<Column>{{u"ID", ftInteger}});
        for (int i = 1; i <= 4; ++i) master->AddRow({i});
        detail = std::make_unique<TMemoryDataSet>(nullptr, std::vector<Column>{{u"MASTER", ftInteger}});
        masterSource = std::make_unique<TDataSource>(nullptr);
        masterSource->SetDataSet(master.get());
        link = std::make_unique<TMasterDataLink>(detail.get());
        link->OnMasterChange = [this](TMasterDataLink*) { ++changes; };
        link->OnMasterDisable = [this](TMasterDataLink*) { ++disables; };
        link->SetFieldNames(u"ID");
        link->SetDataSource(masterSource.get());
        detail->MasterSource = masterSource.get();
    }
    // The link refers to detail and masterSource, so it is released while both still exist.
    void TearDown() override { link.reset(); }

    std::unique_ptr<TMemoryDataSet> master, detail;
    std::unique_ptr<TDataSource> masterSource;
    std::unique_ptr<TMasterDataLink> link;
    int changes = 0, disables = 0;
};

TEST_F(MasterLinkTest, OneMasterChangePerScrollAndDisableOnClose) {
    detail->Open();
    master->Open();
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(link->Fields().size(), 1u);
    EXPECT_EQ(link->Fields()[0]->AsInteger(), 1);
    changes = 0;
    // The counter was reset after opening, so this scroll counts 1 and the next two bring the
    // total to 3.
    master->Next();
    EXPECT_EQ(changes, 1);
    master->Next();
    master->Prior();
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(disables, 0);
    master->Close();
    EXPECT_EQ(disables, 1);
}

TEST_F(MasterLinkTest, CircularLinkIsRefused) {
    // The detail follows masterSource; make the master follow the detail.
    TDataSource detailSource(nullptr);
    detailSource.SetDataSet(detail.get());
    // MasterSource is a plain field, so this assignment runs no check; the refusal has to come
    // from SetDataSet below.
    master->MasterSource = &detailSource;
    EXPECT_TRUE(master->IsLinkedTo(masterSource.get()));
    // The fixture attached master before the circle existed. Emptying the source first makes the
    // next SetDataSet a new attachment, and a refusal must leave the source empty.
    masterSource->SetDataSet(nullptr);
    try {
        masterSource->SetDataSet(master.get());
        FAIL() << "circular link accepted";
    } catch (const EDatabaseError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Circular data links are not allowed"));
    }
    EXPECT_EQ(masterSource->DataSet(), nullptr);
    // detailSource is local while master lives on in the fixture, so the pointer is cleared before
    // it dangles.
    master->MasterSource = nullptr;
}

TEST(FieldDataLinkTest, FollowsItsFieldAndPostsControlValues) {
    TMemoryDataSet data(nullptr, {{u"NAME", ftString, 10}});
    data.AddRow({u"a"});
    data.AddRow({u"b"});
    TDataSource source(nullptr);
    source.SetDataSet(&data);
    TFieldDataLink link;
    std::vector<UnicodeString> shown;
    UnicodeString control;
    link.OnDataChange = [&](TFieldDataLink* l) {
        // The link can report a change while it has no field, so the handler tests for one before
        // reading.
        if (l->Field() != nullptr) shown.push_back(l->Field()->AsString());
    };
    link.OnUpdateData = [&](TFieldDataLink* l) { l->Field()->SetAsString(control); };
    link.SetFieldName(u"NAME");
    link.SetDataSource(&source);
    data.Open();
    data.Next();
    // Opening shows row "a" and Next shows row "b"; a repeated notification would add an extra
    // entry and fail here.
    EXPECT_EQ(shown, (std::vector<UnicodeString>{u"a", u"b"}));
    EXPECT_TRUE(link.Edit());
    control = u"typed";
    // The typed text is still only in control. Post must fetch it through OnUpdateData for row
    // index 1, the current row, to hold it.
    link.Modify();
    data.Post();
    EXPECT_EQ(data.RowValue(1, u"NAME").AsString(), u"typed");
    // shown and control are declared after link and so destroyed before it; detaching now keeps
    // the callbacks from reaching them too late.
    link.SetDataSource(nullptr);
}

TEST(BufferCountTest, WindowFollowsTheLargestLink) {
    TMemoryDataSet data(nullptr, {{u"ID", ftInteger}});
    for (int i = 1; i <= 10; ++i) data.AddRow({i});
    TDataSource source(nullptr);
    source.SetDataSet(&data);
    data.Open();
    EXPECT_EQ(data.BufferCount(), 1);
    TDataLink grid, edit;
    grid.SetDataSource(&source);
    edit.SetDataSource(&source);
    // The window grows to the largest count among the links. Ten rows are enough to fill all 4
    // buffers.
    grid.SetBufferCount(4);
    EXPECT_EQ(data.BufferCount(), 4);
    EXPECT_EQ(data.BufferRecordCount(), 4);
    // Only edit remains, so the window shrinks to 1 again, and the current record must still be ID
    // 1.
    grid.SetDataSource(nullptr);
    EXPECT_EQ(data.BufferCount(), 1);
    EXPECT_EQ(data.FieldByName(u"ID")->AsInteger(), 1);
    edit.SetDataSource(nullptr);
}

TEST(DataSourceTest, DataSetFreedBeforeItsSourceLeavesTheSourceEmpty) {
    TDataSource source(nullptr);
    TDataLink link;
    link.SetDataSource(&source);
    {
        // The inner block destroys the dataset while source and link are alive, so both must have
        // dropped it by the checks below.
        TMemoryDataSet data(nullptr, {{u"ID", ftInteger}});
        data.AddRow({1});
        source.SetDataSet(&data);
        data.Open();
        EXPECT_TRUE(link.Active());
    }
    EXPECT_EQ(source.DataSet(), nullptr);
    EXPECT_FALSE(link.Active());
    link.SetDataSource(nullptr);
}

}  // namespace
}  // namespace platform::testing
