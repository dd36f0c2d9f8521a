// The diary end to end: the diary, cash-book and account tables made as the
// diary program makes them, the cash book linked to the diary as detail,
// with a lookup of account names; changes seen by and made in another
// process (vorkel-probe).
#include <gtest/gtest.h>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/database/database.h"
#include "platform/db/defs/field_defs.h"
#include "platform/db/fields/field_classes.h"
#include "platform/db/links/data_link.h"
#include "tests/engine/dataset/table/table_test_support.h"

namespace dataset_test {
namespace {

using namespace platform;
using vorkeltb::TVORKELTable;

// The cash book's primary key starts with the date and adds an autoincrement counter, so one day
// can hold several lines and the table can be linked by date alone. The account table has one name
// per code, which the lookup relies on.
constexpr const char* kMakeTables =
    "CREATE TABLE IF NOT EXISTS \"JPDiary\" (\"Date\" DATE, \"Weather\" VARCHAR(40), \"Received\" VARCHAR(80), "
    "\"Sent\" VARCHAR(80), \"Diary\" MEMO, \"Picture\" GRAPHIC, PRIMARY KEY (\"Date\") COMPRESS NONE "
    "USER MAJOR VERSION 1);"
    "CREATE TABLE IF NOT EXISTS \"KINSEN\" (\"年月日\" DATE, \"カウンタ\" AUTOINC, \"コード\" CHARACTER(4), "
    "\"区分\" CHARACTER(10), \"摘要\" CHARACTER(40), \"入金\" FLOAT, \"出金\" FLOAT, \"残高\" FLOAT, "
    "PRIMARY KEY (\"年月日\",\"カウンタ\") USER MAJOR VERSION 1);"
    "CREATE INDEX IF NOT EXISTS \"コードカウント\" ON \"KINSEN\" (\"コード\",\"年月日\",\"カウンタ\");"
    "CREATE INDEX IF NOT EXISTS \"コード\" ON \"KINSEN\" (\"コード\");"
    "CREATE INDEX IF NOT EXISTS \"カウンタ\" ON \"KINSEN\" (\"カウンタ\");"
    "CREATE TABLE IF NOT EXISTS \"KAMOKU\" (\"コード\" CHARACTER(4), \"勘定科目\" CHARACTER(20), "
    "PRIMARY KEY (\"コード\"))";

// Three tables wired together: the diary is the master, the cash book shows the lines of the
// diary's current day, and each line looks up its account name by code. Tests move the diary with
// GotoDay, read or position the cash book with Lines and LineID, and check the file through
// another process.
class TableDiaryTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        Probe({"sql", Dir(), kMakeTables});
        for (const char* day : {"2024-03-01", "2024-03-02", "2024-03-03"}) {
            Insert("JPDiary", std::string("Date=") + day + ";Weather=fine");
        }
        Insert("KAMOKU", "コード=A1;勘定科目=食費");
        Insert("KAMOKU", "コード=B2;勘定科目=交通費");
        Insert("KINSEN", "年月日=2024-03-01;コード=A1;摘要=lunch;出金=800");
        Insert("KINSEN", "年月日=2024-03-02;コード=B2;摘要=train;出金=300");
        Insert("KINSEN", "年月日=2024-03-02;コード=A1;摘要=dinner;出金=1200");
        Insert("KINSEN", "年月日=2024-03-03;コード=A1;摘要=coffee;出金=400");
        // The engine's retries stay short.
        Default().SetLockRetryCount(2);
        // Keeps the test with a record held by another process from waiting long before its Edit
        // fails.
        Default().SetLockWaitTime(20);

        diary_ = NewTable("JPDiary");
        diary_->SetIndexFieldNames(u"Date");
        kamoku_ = NewTable("KAMOKU");
        kinsen_ = NewTable("KINSEN");
        diarySource_ = std::make_unique<TDataSource>(nullptr);
        diarySource_->SetDataSet(diary_.get());
        kinsen_->SetIndexFieldNames(u"年月日");
        kinsen_->SetMasterSource(diarySource_.get());
        kinsen_->SetMasterFields(u"Date");
        // Persistent fields of the cash book with the account-name lookup.
        kinsen_->FieldDefs().Update();
        // Makes a field object for each stored column before the lookup field joins them, so that
        // Lines can read the summary and the account name by field name alike.
        for (int i = 0; i < kinsen_->TDataSet::FieldDefs().Count(); ++i) {
            kinsen_->TDataSet::FieldDefs().Items(i)->CreateField(kinsen_.get());
        }
        // The line's code is searched in the account table's code column and the name found there
        // becomes the value: A1 gives 食費, B2 gives 交通費. The field is owned by kinsen_, so it is
        // not freed here.
        auto* name = new TStringField(kinsen_.get());
        name->SetSize(20);
        name->SetFieldName(u"勘定科目");
        name->SetFieldKind(fkLookup);
        name->SetLookupDataSet(kamoku_.get());
        name->SetKeyFields(u"コード");
        name->SetLookupKeyFields(u"コード");
        name->SetLookupResultField(u"勘定科目");
        name->SetDataSet(kinsen_.get());
        // The cash book opens last, because it needs the diary's current date for its range and
        // the open account table for its names.
        diary_->Open();
        kamoku_->Open();
        kinsen_->Open();
    }
    void TearDown() override {
        // The cash book goes first, since it refers to both the account table and the diary's data
        // source.
        kinsen_.reset();
        kamoku_.reset();
        diarySource_.reset();
        diary_.reset();
        TableTest::TearDown();
    }
    // The cash lines shown: summary and account name, in index order.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        kinsen_->First();
        while (!kinsen_->Eof()) {
            lines.push_back(Trimmed(kinsen_->FieldByName(u"摘要")->AsString()) + "/" +
                            Trimmed(kinsen_->FieldByName(u"勘定科目")->AsString()));
            kinsen_->Next();
        }
        return lines;
    }
    // The line of the probe's rows output that holds Text.
    static std::string LineOf(const std::string& Rows, const std::string& Text) {
        std::size_t start = 0;
        while (start < Rows.size()) {
            // A last line without a line break ends at the end of the text. If no line matches,
            // the result is empty, which makes the callers' checks for a column value fail instead
            // of passing by accident.
            std::size_t end = Rows.find('\n', start);
            if (end == std::string::npos) end = Rows.size();
            const std::string line = Rows.substr(start, end - start);
            if (line.find(Text) != std::string::npos) return line;
            start = end + 1;
        }
        return {};
    }
    // The diary's days in order: 0 is 2024-03-01.
    void GotoDay(int Day) {
        // Starting from the first day makes the position absolute, whatever the diary showed
        // before. The cash book follows to that day's lines.
        diary_->First();
        diary_->MoveBy(Day);
    }
    static std::string Trimmed(const UnicodeString& Text) {
        std::string text = U8(Text);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }
    // The record ID of the shown line with that summary (the detail moves to it).
    int32_t LineID(const std::string& Summary) {
        // Searches only the current day's lines, so GotoDay has to come first. Several tests
        // ignore the returned ID and call this just to make the line current for an edit.
        for (kinsen_->First(); !kinsen_->Eof(); kinsen_->Next()) {
            if (Trimmed(kinsen_->FieldByName(u"摘要")->AsString()) == Summary) return kinsen_->RecordID();
        }
        ADD_FAILURE() << "no line " << Summary;
        return 0;
    }

    std::unique_ptr<TVORKELTable> diary_, kamoku_, kinsen_;
    std::unique_ptr<TDataSource> diarySource_;
};

TEST_F(TableDiaryTest, MovingTheMasterShowsThatDaysLinesWithAccountNames) {
    diary_->First();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"lunch/食費"}));
    diary_->Next();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"train/交通費", "dinner/食費"}));
    diary_->Last();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"coffee/食費"}));
    EXPECT_TRUE(kinsen_->Ranged());
    // The link carries the master's Date to the detail's index field.
    std::vector<TField*> masterFields, detailFields;
    kinsen_->GetDetailLinkFields(masterFields, detailFields);
    // Asserted rather than expected, because the lines below index the first element.
    ASSERT_EQ(masterFields.size(), 1u);
    EXPECT_EQ(U8(masterFields[0]->FieldName()), "Date");
    EXPECT_EQ(U8(detailFields[0]->FieldName()), "年月日");
}

TEST_F(TableDiaryTest, AppendOnTheDetailTakesTheMastersDateAndIsSeenByAnotherProcess) {
    GotoDay(1);
    kinsen_->Append();
    // Checked before any field is assigned: Append itself has filled in the date from the master.
    // Without it the new line would not belong to the day shown.
    EXPECT_EQ(U8(kinsen_->FieldByName(u"年月日")->AsString()), U8(diary_->FieldByName(u"Date")->AsString()));
    kinsen_->FieldByName(u"コード")->SetAsString(u"B2");
    kinsen_->FieldByName(u"摘要")->SetAsString(u"bus");
    kinsen_->FieldByName(u"出金")->SetAsFloat(210);
    kinsen_->Post();
    // Day 2 had train and dinner; with bus it has three, so the new line falls into the linked
    // range.
    EXPECT_EQ(Lines().size(), 3u);

    // An edit posted here is seen by another process.
    LineID("train");
    kinsen_->Edit();
    kinsen_->FieldByName(u"出金")->SetAsFloat(350);
    kinsen_->Post();
    const std::string rows = Rows("KINSEN");
    // The separators on both sides make the match cover the whole column, so a value such as 1350
    // would not pass for 350.
    EXPECT_NE(LineOf(rows, "train").find("|350|"), std::string::npos) << rows;
    // Searching backwards from position 0 can only match at the very start, so this tests that the
    // line begins with the master's date.
    EXPECT_EQ(LineOf(rows, "bus").rfind("2024-03-02|", 0), 0u) << rows;
    EXPECT_NE(LineOf(rows, "bus").find("|210|"), std::string::npos) << rows;
}

TEST_F(TableDiaryTest, ALineChangedElsewhereIsRefusedUntilRefreshed) {
    GotoDay(1);
    const int32_t id = LineID("dinner");
    Probe({"update", Dir(), "KINSEN", std::to_string(id), "出金=1500"});
    // The conflict is reported by Edit already, before anything is typed, and the table stays in
    // browse state instead of being left half in edit.
    EXPECT_EQ(CodeOf([&] { kinsen_->Edit(); }), 8708);
    EXPECT_EQ(kinsen_->State(), dsBrowse);
    kinsen_->Refresh();
    // Finds the line again after the refresh, so that the value check and the edit work on dinner
    // whatever record Refresh left current.
    LineID("dinner");
    EXPECT_EQ(kinsen_->FieldByName(u"出金")->AsFloat(), 1500);
    kinsen_->Edit();
    kinsen_->FieldByName(u"出金")->SetAsFloat(1600);
    kinsen_->Post();
    EXPECT_NE(LineOf(Rows("KINSEN"), "dinner").find("|1600|"), std::string::npos);
}

TEST_F(TableDiaryTest, ALineEditedElsewhereCannotBeEditedHere) {
    GotoDay(0);
    const int32_t id = LineID("lunch");
    probe_test::ProbeProcess holder({"edit", Dir(), "KINSEN", std::to_string(id), "20000"});
    // Waits until the other process reports that it holds the record. Without this the Edit below
    // could come first and succeed.
    ASSERT_EQ(holder.ReadLine(), "EDITING");
    // A record held in edit elsewhere gives a different code from one already changed elsewhere,
    // which is 8708. Here too the failed Edit leaves the table in browse state.
    EXPECT_EQ(CodeOf([&] { kinsen_->Edit(); }), 10258);
    EXPECT_EQ(kinsen_->State(), dsBrowse);
    holder.Stop();
}

}  // namespace
}  // namespace dataset_test
