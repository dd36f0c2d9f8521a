// Provider support of the table, the update object link and GotoCurrent.
#include <gtest/gtest.h>

#include "engine/dataset/errors/engine_error.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/links/data_link.h"
#include "platform/db/params/params.h"
#include "tests/engine/dataset/table/table_test_support.h"

namespace dataset_test {
namespace {

using namespace platform;
using vorkeltb::TVORKELDataSet;
using vorkeltb::TVORKELTable;

// T declares no primary key, so its primary order is an automatic one, while ByCode is a unique
// index on a real field. Code 2 is inserted before code 1, which keeps the primary order apart
// from the order by code.
class TableProviderTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        Probe({"create", Dir(), "T", "Code:INTEGER,Name:VARCHAR(20)", "--index", "ByName:Name", "--index",
               "ByCode:Code:unique"});
        Insert("T", "Code=2;Name=b");
        Insert("T", "Code=1;Name=a");
    }
};

// An update object that only remembers its dataset.
class TTestUpdateObject : public vorkeltb::TVORKELDataSetUpdateObject {
public:
    TTestUpdateObject() : TVORKELDataSetUpdateObject(nullptr) {}
    TVORKELDataSet* GetDataSet() const override { return FDataSet; }
    void SetDataSet(TVORKELDataSet* Value) override { FDataSet = Value; }

private:
    // A plain pointer without ownership; the dataset has to clear it before it goes away.
    TVORKELDataSet* FDataSet = nullptr;
};

TEST_F(TableProviderTest, AnUpdateObjectServesOneDatasetAtATime) {
    TTestUpdateObject update;
    auto first = NewTable("T");
    auto second = NewTable("T");
    first->SetUpdateObject(&update);
    EXPECT_EQ(update.GetDataSet(), first.get());
    // The link is kept on both sides, so handing the object to a second dataset must also clear it
    // in the first.
    second->SetUpdateObject(&update);
    EXPECT_EQ(update.GetDataSet(), second.get());
    EXPECT_EQ(first->UpdateObject(), nullptr);
    EXPECT_EQ(second->UpdateObject(), &update);
    // A dataset that goes leaves its update object without a dataset.
    second.reset();
    EXPECT_EQ(update.GetDataSet(), nullptr);
}

TEST_F(TableProviderTest, UpdateRecordAndUpdateErrors) {
    auto table = NewTable("T");
    // Without a handler nothing has been applied, so the answer is false and the caller has to do
    // the update itself.
    EXPECT_FALSE(table->PSUpdateRecord(ukModify, nullptr));
    for (TUpdateAction answer : {uaFail, uaSkip, uaApplied}) {
        // Starts with a kind other than the one passed below, so the later check fails if the
        // handler was never called.
        TUpdateKind seen = ukDelete;
        table->OnUpdateRecord = [&](TDataSet*, TUpdateKind Kind, TUpdateAction& Action) {
            seen = Kind;
            EXPECT_EQ(Action, uaFail);
            Action = answer;
        };
        // Only uaApplied counts as done; uaFail and uaSkip both come back as false.
        EXPECT_EQ(table->PSUpdateRecord(ukInsert, nullptr), answer == uaApplied);
        EXPECT_EQ(seen, ukInsert);
    }

    // Its code 77 must reappear as the previous error of the new exception, which links the errors
    // of one update together.
    const EUpdateError previous("before", "", 77, 0, nullptr);
    const auto engineError = std::make_exception_ptr(vorkeltb::EVORKELEngineError(11013));
    try {
        // The method returns the exception without throwing it, so it is thrown here to look at
        // its type and members.
        std::rethrow_exception(table->PSGetUpdateException(engineError, &previous));
    } catch (const EUpdateError& e) {
        EXPECT_EQ(e.ErrorCode(), 11013);
        EXPECT_EQ(e.PreviousError(), 77);
        EXPECT_TRUE(e.Context().empty());
        EXPECT_NE(std::string(e.what()).find("11013"), std::string::npos);
        // The original is kept as the same exception object, not as a copy.
        EXPECT_EQ(e.OriginalException(), engineError);
    }
    // Other database errors get the platform's answer.
    const auto plain = std::make_exception_ptr(EDatabaseError("plain"));
    try {
        std::rethrow_exception(table->PSGetUpdateException(plain, nullptr));
    } catch (const EUpdateError& e) {
        EXPECT_EQ(e.ErrorCode(), 0);
        EXPECT_STREQ(e.what(), "plain");
    }
    EXPECT_TRUE(table->PSIsSQLSupported());
}

TEST_F(TableProviderTest, KeyFieldsDefaultOrderAndIndexDefinitions) {
    auto table = NewTable("T");
    // An empty command text leaves the table name as it is.
    table->PSSetCommandText(u"");
    EXPECT_EQ(U8(table->PSGetTableName()), "T");
    table->Open();
    // Primary order on the automatic index: no key field of the dataset, so
    // the first unique index whose fields the dataset has.
    EXPECT_EQ(U8(table->PSGetKeyFields()), "Code");
    auto order = table->PSGetDefaultOrder();
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(U8(order->Items(0)->Name()), "ByCode");
    table->SetIndexName(u"ByName");
    // With an index chosen, the default order follows that index and no longer the unique one.
    order = table->PSGetDefaultOrder();
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(U8(order->Items(0)->Name()), "ByName");

    // 0 sets no filter: the automatic primary index, ByName and ByCode make three.
    auto all = table->PSGetIndexDefs(0);
    EXPECT_EQ(all->Count(), 3);
    auto unique = table->PSGetIndexDefs(ixUnique);
    for (int i = 0; i < unique->Count(); ++i) EXPECT_NE(unique->Items(i)->Options() & ixUnique, 0);
    EXPECT_NE(unique->IndexOf(u"ByCode"), -1);
    EXPECT_EQ(unique->IndexOf(u"ByName"), -1);
    // The table has to be closed first, because a command text that is not empty becomes the table
    // name.
    table->Close();
    table->PSSetCommandText(u"Other");
    EXPECT_EQ(U8(table->TableName()), "Other");
}

TEST_F(TableProviderTest, GotoCurrentMovesToTheOtherTablesRecord) {
    auto first = NewTable("T");
    auto second = NewTable("T");
    second->SetIndexName(u"ByName");
    first->Open();
    second->Open();
    // By name the last record is "b", which has code 2.
    second->Last();
    EXPECT_EQ(second->FieldByName(u"Code")->AsInteger(), 2);
    first->GotoCurrent(*second);
    EXPECT_EQ(first->FieldByName(u"Code")->AsInteger(), 2);

    // U is a different table, so a record of it has no counterpart in T and the move is refused.
    CreateTable("U");
    auto other = NewTable("U");
    other->Open();
    EXPECT_EQ(MessageOf([&] { first->GotoCurrent(*other); }), "Source and destination tables are incompatible");
    // The same table named with its data extension and another letter case.
    auto named = NewTable("t.DAT");
    named->Open();
    named->First();
    first->GotoCurrent(*named);
    EXPECT_EQ(first->FieldByName(u"Code")->AsInteger(), 2);
}

}  // namespace
}  // namespace dataset_test

namespace dataset_test {
namespace {

TEST_F(TableProviderTest, ProviderParametersBecomeARange) {
    Insert("T", "Code=3;Name=c");
    auto table = NewTable("T");
    table->SetIndexName(u"ByCode");
    TParams params;
    // Unnamed: the index field of the same position.
    params.AddParameter()->SetValue(Variant(2));
    // The table was never opened, so PSSetParams opens it as well as setting the range, here from
    // code 2 to code 2 with one record in it.
    table->PSSetParams(&params);
    ASSERT_TRUE(table->Active());
    EXPECT_TRUE(table->Ranged());
    EXPECT_EQ(table->RecordCount(), 1);
    EXPECT_EQ(table->FieldByName(u"Name")->AsString(), u"b");
    // Named: the field of that name.
    params.Items(0)->SetName(u"Code");
    params.Items(0)->SetValue(Variant(3));
    table->PSSetParams(&params);
    EXPECT_EQ(table->FieldByName(u"Name")->AsString(), u"c");
    // An empty list is not the same as no call: it removes the range, and all three records are
    // back.
    TParams none;
    table->PSSetParams(&none);
    EXPECT_FALSE(table->Ranged());
    EXPECT_EQ(table->RecordCount(), 3);
}

TEST_F(TableProviderTest, MasterSourceRefusesACircleAndAClosedMasterDropsTheRange) {
    auto master = NewTable("T");
    auto detail = NewTable("T");
    TDataSource masterSource(nullptr), detailSource(nullptr);
    masterSource.SetDataSet(master.get());
    detailSource.SetDataSet(detail.get());
    detail->SetIndexName(u"ByCode");
    detail->SetMasterSource(&masterSource);
    detail->SetMasterFields(u"Code");
    // The path would run from master through detailSource to detail and from there through
    // masterSource back to master. The refusal leaves the property as it was.
    EXPECT_EQ(MessageOf([&] { master->SetMasterSource(&detailSource); }), "Circular data links are not allowed");
    EXPECT_EQ(master->MasterSource(), nullptr);
    master->Open();
    detail->Open();
    EXPECT_TRUE(detail->Ranged());
    // The master stands on one record, and codes are unique, so exactly one detail record matches.
    EXPECT_EQ(detail->RecordCount(), 1);
    master->Close();
    // Without an open master there is no value to limit by, so the detail shows both records
    // again.
    EXPECT_FALSE(detail->Ranged());
    EXPECT_EQ(detail->RecordCount(), 2);
    detail->Close();
    // The sources are declared after the tables and are destroyed before them, so the detail lets
    // go of its source while it still exists.
    detail->SetMasterSource(nullptr);
}

}  // namespace
}  // namespace dataset_test
