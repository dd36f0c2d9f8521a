// The table component's opening, index selection, name properties and the
// information getters of open and closed tables.
#include <gtest/gtest.h>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/database/database.h"
#include "platform/db/defs/field_defs.h"
#include "platform/db/links/data_link.h"
#include "tests/engine/dataset/table/table_test_support.h"

namespace dataset_test {
namespace {

using namespace platform;
using vorkeltb::TVORKELTable;

class TableOpenTest : public TableTest {
protected:
    // T: ID, Date, Line, Name; index "ByDateLine" on Date;Line and an index
    // named "Name" on ID, so that a name and a field list of the same text
    // mean different indexes.
    void MakeIndexedTable() {
        Probe({"create", Dir(), "T", "ID:INTEGER,Date:DATE,Line:INTEGER,Name:VARCHAR(20)", "--index",
               "ByDateLine:Date;Line", "--index", "Name:ID", "--index", "ByName:Name"});
        // The three rows come out differently by each index: IDs 3, 2, 1 by ByDateLine, 1, 2, 3 by
        // Name and 2, 3, 1 by ByName. The tests tell from the order which index is in use, so
        // changed values must keep the orders distinct.
        Insert("T", "ID=1;Date=2024-01-02;Line=1;Name=c");
        Insert("T", "ID=2;Date=2024-01-01;Line=2;Name=a");
        Insert("T", "ID=3;Date=2024-01-01;Line=1;Name=b");
    }
    // Reads in the order of the index in use. It starts with First, so the position before the
    // call does not matter, and it leaves the table at the end.
    static std::vector<int> IDs(TVORKELTable& Table) {
        std::vector<int> ids;
        Table.First();
        while (!Table.Eof()) {
            ids.push_back(Table.FieldByName(u"ID")->AsInteger());
            Table.Next();
        }
        return ids;
    }
};

// The name is checked when the table is opened, not when it is set up, and the refusal must leave
// nothing open.
TEST_F(TableOpenTest, MissingTableNameIsRefused) {
    TVORKELTable table;
    table.SetDatabaseName(U16(Dir()));
    EXPECT_EQ(MessageOf([&] { table.Open(); }), "Missing table name");
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.DBFlags(), 0);
}

TEST_F(TableOpenTest, IndexFieldNamesMatchWholeLeadingFieldNames) {
    MakeIndexedTable();
    auto table = NewTable("T");
    // Date is the first whole field of Date;Line, so that index serves although the list names
    // only part of its fields.
    table->SetIndexFieldNames(u"Date");
    table->Open();
    EXPECT_EQ(table->Handle()->GetIndexName(), "ByDateLine");
    EXPECT_EQ(IDs(*table), (std::vector<int>{3, 2, 1}));
    // The property gives back the list as it was set, not the full field list of the index found
    // for it.
    EXPECT_EQ(U8(table->IndexFieldNames()), "Date");
    EXPECT_EQ(U8(table->IndexName()), "");
    table->Close();

    // "Dat" begins the text "Date;Line" but is not a complete field name, so a plain comparison of
    // leading characters would wrongly accept it.
    table->SetIndexFieldNames(u"Dat");
    EXPECT_EQ(MessageOf([&] { table->Open(); }), "項目 'Dat' のインデックスを持っていません");
    EXPECT_FALSE(table->Active());
    EXPECT_EQ(table->DBFlags(), 0);
}

TEST_F(TableOpenTest, IndexNameAndFieldListOfTheSameTextResolveAnew) {
    MakeIndexedTable();
    auto table = NewTable("T");
    table->Open();
    // As an index name, "Name" is the index on ID, hence the order 1, 2, 3.
    table->SetIndexName(u"Name");
    EXPECT_EQ(IDs(*table), (std::vector<int>{1, 2, 3}));
    // As a field list the same text means the field Name, so ByName is chosen and the index name
    // is cleared: only one of the two properties holds a value at a time.
    table->SetIndexFieldNames(u"Name");
    EXPECT_EQ(table->Handle()->GetIndexName(), "ByName");
    EXPECT_EQ(IDs(*table), (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(U8(table->IndexName()), "");
    // The stored text is "Name" already, but as a field list. Comparing the text alone would see
    // no change and stay on ByName.
    table->SetIndexName(u"Name");
    EXPECT_EQ(table->Handle()->GetIndexName(), "Name");
    // An empty name goes back to the primary order.
    table->SetIndexName(u"");
    EXPECT_EQ(table->Handle()->GetIndexPos(), vorkelen::PrimaryIndexPosition);
}

TEST_F(TableOpenTest, SettingTheCurrentIndexNameChangesNothing) {
    MakeIndexedTable();
    auto table = NewTable("T");
    table->SetIndexName(u"ByName");
    table->Open();
    TDataSource source(nullptr);
    int changes = 0;
    source.OnDataChange = [&changes](TDataSource*, TField*) { ++changes; };
    source.SetDataSet(table.get());
    // Moves from ID 2 to ID 3 in name order. Standing off the first record makes a jump back to
    // the start visible in the ID check at the end.
    table->Next();
    changes = 0;
    table->Edit();
    // Line is not part of ByName, so posting the change does not move the record within the
    // current order.
    table->FieldByName(u"Line")->SetAsInteger(7);
    table->SetIndexName(u"ByName");
    // Browse mode is still checked (the edit is posted), but no resync follows.
    EXPECT_EQ(table->State(), dsBrowse);
    // The post may cause events of its own, so the count is taken after it and only the second,
    // idle call is measured.
    const int afterPost = changes;
    table->SetIndexName(u"ByName");
    EXPECT_EQ(changes, afterPost);
    EXPECT_EQ(table->FieldByName(u"ID")->AsInteger(), 3);
    source.SetDataSet(nullptr);
}

TEST_F(TableOpenTest, OpenModesAndNameChangeOnlyWhileClosed) {
    CreateTable("T");
    auto table = NewTable("T");
    table->SetReadOnly(true);
    table->Open();
    EXPECT_FALSE(table->CanModify());
    // Each change would need the table to be opened differently, so each is refused while it is
    // open.
    for (const auto& change : std::vector<std::function<void()>>{
             [&] { table->SetExclusive(true); }, [&] { table->SetReadOnly(false); },
             [&] { table->SetTableName(u"Other"); }}) {
        EXPECT_THROW(change(), EDatabaseError);
    }
    // Unchanged values are no change.
    table->SetReadOnly(true);
    table->SetTableName(u"T");
    table->Close();
    table->SetReadOnly(false);
    table->Open();
    EXPECT_TRUE(table->CanModify());
}

// The name is split after the last separator. The directory part replaces the database name, with
// forward slashes turned into backslashes and the last one kept; a name without a path leaves
// "start" alone.
TEST_F(TableOpenTest, TableNamePathSetsDatabaseName) {
    struct TCase {
        std::string value, database, table;
    };
    for (const TCase& c : std::vector<TCase>{{"C:\\Data\\Diary\\JPDiary", "C:\\Data\\Diary\\", "JPDiary"},
                                             {"/home/user/Table/KINSEN", "\\home\\user\\Table\\", "KINSEN"},
                                             {"KAMOKU", "start", "KAMOKU"}}) {
        TVORKELTable table;
        table.SetDatabaseName(u"start");
        table.SetTableName(U16(c.value));
        EXPECT_EQ(U8(table.DatabaseName()), c.database) << c.value;
        EXPECT_EQ(U8(table.TableName()), c.table) << c.value;
    }
}

TEST_F(TableOpenTest, TableFoundThroughAPathOpens) {
    CreateTable("T");
    Insert("T", "ID=5;Name=x");
    TVORKELTable table;
    // No database name is set; the directory in front of the table name supplies it.
    table.SetTableName(U16(Dir() + "/T"));
    table.Open();
    EXPECT_EQ(table.FieldByName(u"ID")->AsInteger(), 5);
    // The database name already ends in a backslash, so the table name is added without a
    // separator.
    EXPECT_EQ(U8(table.FullTableName()), platform::Utf16ToUtf8(table.DatabaseName()) + "T");
}

TEST_F(TableOpenTest, ExistsOfOpenClosedMissingAndUnnamedTables) {
    CreateTable("T");
    auto table = NewTable("T");
    EXPECT_TRUE(table->Exists());
    EXPECT_EQ(table->DBFlags(), 0);
    table->Open();
    EXPECT_TRUE(table->Exists());
    table->Close();
    EXPECT_FALSE(NewTable("Missing")->Exists());
    // An empty name is simply a table that does not exist; unlike Open, Exists does not raise an
    // error for it.
    EXPECT_FALSE(NewTable("")->Exists());
}

TEST_F(TableOpenTest, FullTableNameIsTheDirectoryAndTheName) {
    CreateTable("T");
    vorkeltb::TVORKELDatabase database(&Default());
    database.SetDatabaseName(u"Data");
    database.SetDirectory(U16(Dir()));
    TVORKELTable table;
    table.SetDatabaseName(u"Data");
    table.SetTableName(u"T");
    // "Data" is the name of a database component and not a directory. The closed table has no
    // database to ask for the directory, so the full name is refused until it is open.
    EXPECT_THROW(table.FullTableName(), EDatabaseError);
    table.Open();
    std::string directory = Dir();
    for (char& c : directory) {
        // Full names use backslashes whatever the platform, so the expected directory is converted
        // first.
        if (c == '/') c = '\\';
    }
    EXPECT_EQ(U8(table.FullTableName()), directory + "\\T");
    table.Close();
}

TEST_F(TableOpenTest, HeaderInformationOfClosedAndOpenTables) {
    Probe({"create", Dir(), "T", "ID:AUTOINC,Name:VARCHAR(20)"});
    Insert("T", "Name=a");
    Insert("T", "Name=b");
    auto table = NewTable("T");
    // Closed first, then open, on the same object: the getters must give the same answers either
    // way.
    for (bool open : {false, true}) {
        SCOPED_TRACE(open ? "open" : "closed");
        if (open) table->Open();
        EXPECT_EQ(table->IndexPageSize(), 4096);
        EXPECT_EQ(table->BlobBlockSize(), 512);
        // The two inserts leave out ID, so the counter has handed out 1 and 2.
        EXPECT_EQ(table->LastAutoIncValue(), 2);
        EXPECT_EQ(table->UserMajorVersion(), 1);
        EXPECT_FALSE(table->Encrypted());
        EXPECT_FALSE(table->VersionNum().empty());
        EXPECT_EQ(table->Ranged(), false);
        // An open table rightly holds its database, so the flags are compared only in the closed
        // round.
        if (!open) {
            EXPECT_EQ(table->DBFlags(), 0);
        }
    }
    EXPECT_EQ(table->PhysicalRecordCount(), 2);
    EXPECT_GT(table->TableSize(), 0);
    table->Close();
    // The table was still open after the loop. Unlike the header getters above, this count is not
    // available from a closed table.
    EXPECT_THROW(table->PhysicalRecordCount(), EDatabaseError);
}

TEST_F(TableOpenTest, DefinitionsOfAClosedTable) {
    MakeIndexedTable();
    auto table = NewTable("T");
    std::vector<UnicodeString> names;
    table->GetIndexNames(names);
    // The unnamed primary index has no name to list.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(U8(names[0]), "ByDateLine");
    // One more than the names listed: the automatic primary index stands at position 0, followed
    // by the three named ones.
    ASSERT_EQ(table->IndexDefs().Count(), 4);
    EXPECT_NE(table->IndexDefs().Items(0)->Options() & ixPrimary, 0);
    EXPECT_EQ(U8(table->IndexDefs().Items(1)->Fields()), "Date;Line");
    ASSERT_EQ(table->FieldDefs().Count(), 4);
    EXPECT_EQ(U8(table->FieldDefs().Items(2)->Name()), "Line");
    // Filling its own lists does not make the table store them.
    EXPECT_FALSE(table->StoreDefs());
    EXPECT_EQ(table->DBFlags(), 0);
    EXPECT_FALSE(table->Active());
}

}  // namespace
}  // namespace dataset_test
