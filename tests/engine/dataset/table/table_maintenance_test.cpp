// The table component's maintenance operations on open and closed tables,
// CreateTable and AlterTable from the definition collections, index
// creation and removal, locks across processes, and Encrypted of a closed
// table.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/params/vorkel_params.h"
#include "platform/db/defs/field_defs.h"
#include "platform/db/values/stream.h"
#include "tests/engine/dataset/table/table_test_support.h"

namespace dataset_test {
namespace {

using namespace platform;
using vorkeltb::TVORKELTable;

// Sets only these four attributes; anything else in the value struct keeps what its constructor
// gave it. Size stays 0 for types without a length, such as ftInteger.
vorkeltb::TVORKELFieldValues Field(const UnicodeString& Name, TFieldType Type, int Size = 0, bool Required = false) {
    vorkeltb::TVORKELFieldValues values;
    values.Name = Name;
    values.DataType = Type;
    values.Size = Size;
    values.Required = Required;
    return values;
}

// Options is a bit set, so ixPrimary | ixUnique gives both at once; the default 0 describes a
// plain secondary index.
vorkeltb::TVORKELIndexValues Index(const UnicodeString& Name, const UnicodeString& Fields, TIndexOptions Options = 0) {
    vorkeltb::TVORKELIndexValues values;
    values.Name = Name;
    values.Fields = Fields;
    values.Options = Options;
    return values;
}

// Each test starts with table T holding exactly the rows 1/a and 2/b. The literal row lists and
// counts in the tests depend on these two rows.
class TableMaintenanceTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        CreateTable("T");
        Insert("T", "ID=1;Name=a");
        Insert("T", "ID=2;Name=b");
    }
    // Nothing holds the table once an operation is over: another process
    // can open it exclusively.
    void ExpectReleased(const std::string& Table) {
        // An exclusive open fails while anyone else has the table open, so "OK" proves that this
        // process kept no handle. The comparison includes the newline the probe prints.
        EXPECT_EQ(ProbeAnyway({"try", Dir(), Table, "exclusive"}), "OK\n");
    }
};

// A parameter takes a table's stream as a BLOB value and loads it into
// another table, which then holds the same rows.
TEST_F(TableMaintenanceTest, AParameterCarriesATableStreamBetweenTables) {
    // Made with the same default columns as T, so the stream of one table fits the structure of
    // the other.
    CreateTable("U");
    auto source = NewTable("T");
    source->Open();
    vorkeltb::TVORKELParam param(nullptr);
    param.Assign(source.get());
    EXPECT_FALSE(param.IsNull());
    EXPECT_EQ(param.DataType(), ftBlob);
    auto target = NewTable("U");
    target->Open();
    // The reverse of Assign: the BLOB value is loaded into the open target. U was empty, so its
    // rows afterwards come only from the stream.
    param.AssignTo(target.get());
    target->Close();
    source->Close();
    // T itself serves as the expected value, which also shows that the source was not changed by
    // being read.
    EXPECT_EQ(Rows("U"), Rows("T"));
}

// Every case runs twice, first on an open table and then on a closed one. The order of the cases
// matters: the export writes the file the import reads, and the rename and the delete come last
// because the others need T.
TEST_F(TableMaintenanceTest, OperationsOnOpenAndClosedTables) {
    struct TCase {
        const char* name;
        // True when an open table must refuse the operation with EDatabaseError; false when the
        // operation has to work in both states.
        bool needsClosed;
        std::function<void(TVORKELTable&)> run;
    };
    const std::string copyDir = Dir() + "/copy";
    // Records in T: import and stream load add as many again.
    int32_t records = 2;
    // Both passes copy into this one directory under the name C, so the second copy has to replace
    // the first.
    std::filesystem::create_directory(copyDir);
    const std::vector<TCase> cases = {
        {"VerifyTable", true, [](TVORKELTable& t) { EXPECT_TRUE(t.VerifyTable()); }},
        {"RepairTable", true, [](TVORKELTable& t) { EXPECT_TRUE(t.RepairTable(false)); }},
        {"OptimizeTable", true, [](TVORKELTable& t) { t.OptimizeTable(u"", true); }},
        {"UpgradeTable", true, [](TVORKELTable& t) { t.UpgradeTable(); }},
        {"CopyTable", false, [&](TVORKELTable& t) { t.CopyTable(U16(copyDir), u"C", true); }},
        {"ExportTable", false,
         [&](TVORKELTable& t) {
             // Returns the number of records written. The second pass writes to the same out.txt,
             // which must be replaced and not appended to, or the import after it would return too
             // many.
             EXPECT_EQ(t.ExportTable(U16(Dir() + "/out.txt"), u',', true, nullptr, u"yyyy-mm-dd", u"hh:nn:ss", u'.'),
                       records);
         }},
        {"ImportTable", false,
         [&](TVORKELTable& t) {
             // The return value is the number of records added, not the total afterwards, so it is
             // compared with the count from before the doubling.
             EXPECT_EQ(t.ImportTable(U16(Dir() + "/out.txt"), u',', true, nullptr, u"yyyy-mm-dd", u"hh:nn:ss", u'.'),
                       records);
             // The count goes from 2 to 4 here and to 8 in the stream case of the open pass, then
             // to 16 and 32 in the closed pass. Any new case that adds or removes records in T
             // must keep this variable in step.
             records *= 2;
         }},
        {"SaveToStream and LoadFromStream", false,
         [&](TVORKELTable& t) {
             TMemoryStream stream;
             t.SaveToStream(stream);
             EXPECT_GT(stream.Size(), 0);
             // The table takes in its own rows a second time. They come back with the same ID
             // values, so the case relies on T having no unique key on ID.
             t.LoadFromStream(stream);
             records *= 2;
         }},
        {"CreateTable", true,
         [](TVORKELTable& t) {
             // The closed pass uses a fresh object for a table that does not exist, so there are
             // no definitions to build from until one is added. The condition leaves alone any
             // definitions an open T already has.
             if (t.FieldDefs().Count() == 0) t.FieldDefs().Add(Field(u"A", ftInteger));
             t.CreateTable();
         }},
        {"AlterTable", true,
         [](TVORKELTable& t) {
             // The definitions the table has now, unchanged.
             t.FieldDefs().Update();
             // AlterTable works from both collections, so the index definitions are read back as
             // well as the fields to make this a change of nothing.
             t.IndexDefs().Update();
             t.AlterTable({}, true);
         }},
        {"RenameTable", true, [](TVORKELTable& t) { t.RenameTable(u"Other"); }},
        {"DeleteTable", true, [](TVORKELTable& t) { t.DeleteTable(); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto open = NewTable("T");
        open->Open();
        // A refusal must come as an exception and must not close the table as a side effect.
        // Because the rename and the delete are refused here, T is still in place for the closed
        // pass.
        if (c.needsClosed) {
            EXPECT_THROW(c.run(*open), EDatabaseError);
            EXPECT_TRUE(open->Active());
        } else {
            c.run(*open);
        }
        open->Close();
        // Whatever an operation set for its own use of the database must be gone once the table is
        // closed.
        EXPECT_EQ(open->DBFlags(), 0);
    }
    // Closed: each runs with the database opened for it and released after.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // CreateTable needs a name that is not taken, hence "New"; every other case works on the
        // existing T.
        auto closed = NewTable(std::string(c.name) == "CreateTable" ? "New" : "T");
        c.run(*closed);
        EXPECT_EQ(closed->DBFlags(), 0);
        // The operation had to find and open a database by itself, and the closed table must not
        // stay attached to it.
        EXPECT_EQ(closed->Database(), nullptr);
        // The object follows the rename, so its TableName is already "Other". Renaming back is
        // needed because the DeleteTable case that follows looks for T again.
        if (std::string(c.name) == "RenameTable") {
            EXPECT_EQ(U8(closed->TableName()), "Other");
            closed->RenameTable(u"T");
        }
        // After the delete there is no table left to open. For the rename the name is T again by
        // now, and for CreateTable it is New.
        if (std::string(c.name) != "DeleteTable") ExpectReleased(U8(closed->TableName()));
    }
    // Proves the closed DeleteTable really removed the files, since all the other cases leave T in
    // place.
    EXPECT_FALSE(NewTable("T")->Exists());
    // The copy was taken before the closed import doubled the records.
    const std::string copied = ProbeAnyway({"rows", copyDir, "C"});
    // Eight characters are exactly the first two lines, "1|a" and "2|b" with their newlines; the
    // rows behind them are only counted.
    EXPECT_EQ(copied.substr(0, 8), "1|a\n2|b\n");
    EXPECT_NE(copied.find("COUNT 8\n"), std::string::npos) << copied;
}

// The same release rule as for successful operations, on the error path: each call opens the
// database for itself, fails on the missing table and has to undo what it opened before the
// exception leaves.
TEST_F(TableMaintenanceTest, FailingOperationsReleaseTheDatabase) {
    const std::vector<std::pair<const char*, std::function<void(TVORKELTable&)>>> cases = {
        {"DeleteTable", [](TVORKELTable& t) { t.DeleteTable(); }},
        {"VerifyTable", [](TVORKELTable& t) { t.VerifyTable(); }},
        {"EmptyTable", [](TVORKELTable& t) { t.EmptyTable(); }},
        {"Description", [](TVORKELTable& t) { t.Description(); }},
        {"AddIndex", [](TVORKELTable& t) { t.AddIndex(u"X", u"ID", 0); }},
    };
    for (const auto& [name, run] : cases) {
        SCOPED_TRACE(name);
        // A new object for each case, so that something left behind by one operation cannot show
        // up in the checks of the next.
        auto missing = NewTable("Missing");
        // Any standard exception will do here; what counts is the state after it, not its type or
        // code.
        EXPECT_THROW(run(*missing), std::exception);
        EXPECT_EQ(missing->DBFlags(), 0);
        EXPECT_EQ(missing->Database(), nullptr);
    }
}

TEST_F(TableMaintenanceTest, EmptyTableOfAnOpenTableShowsNoRecords) {
    auto table = NewTable("T");
    table->Open();
    table->Edit();
    table->FieldByName(u"Name")->SetAsString(u"z");
    // The edit is posted first; the engine wants the table to itself.
    EXPECT_EQ(CodeOf([&] { table->EmptyTable(); }), 10253);
    // The pending edit was posted before the engine refused, so a failed EmptyTable still leaves
    // the table in browse mode with the change saved.
    EXPECT_EQ(table->State(), dsBrowse);
    // Both records survive the refused call, and the first shows the posted "z" in place of "a".
    EXPECT_EQ(Rows("T"), "1|z\n2|b\nCOUNT 2\n");
    table->Close();
    auto exclusive = NewTable("T");
    // Exclusive can only be changed while the table is closed, so it is set before Open.
    exclusive->SetExclusive(true);
    exclusive->Open();
    exclusive->EmptyTable();
    // The open cursor itself must notice that the records are gone, without closing and opening
    // again.
    EXPECT_TRUE(exclusive->IsEmpty());
    exclusive->Close();
    EXPECT_EQ(Rows("T"), "COUNT 0\n");
}

// The primary definition is added second on purpose. CreateTable has to move it to position 0 in
// the collection itself, not just in what it hands to the engine, and the checks read the
// collection afterwards.
TEST_F(TableMaintenanceTest, CreateTableTakesAPrimaryDefinitionFirst) {
    auto table = NewTable("New");
    table->FieldDefs().Add(Field(u"Code", ftInteger, 0, true));
    table->FieldDefs().Add(Field(u"Name", ftString, 20));
    table->IndexDefs().Add(Index(u"ByName", u"Name"));
    table->IndexDefs().Add(Index(u"Key", u"Code", ixPrimary | ixUnique));
    table->CreateTable();
    EXPECT_EQ(U8(table->IndexDefs().Items(0)->Name()), "Key");
    EXPECT_EQ(U8(table->IndexDefs().Items(1)->Name()), "ByName");
    // Field numbers count from 1 while positions count from 0, so the second definition gets
    // number 2.
    EXPECT_EQ(table->FieldDefs().Items(1)->FieldNo(), 2);

    // The higher code goes in first, so that key order (1, 2) differs from the order of insertion
    // (2, 1).
    Insert("New", "Code=2;Name=a");
    Insert("New", "Code=1;Name=b");
    EXPECT_EQ(Rows("New"), "1|b\n2|a\nCOUNT 2\n");
    // By name, "a" comes first and belongs to code 2, so the two listings run in opposite
    // directions and an ignored index would be seen.
    EXPECT_EQ(Rows("New", {"--index", "ByName"}), "2|a\n1|b\nCOUNT 2\n");
    // The primary key refuses a duplicate.
    EXPECT_NE(ProbeAnyway({"insert", Dir(), "New", "Code=1;Name=c"}).find("ERROR"), std::string::npos);
}

TEST_F(TableMaintenanceTest, CreateTableRefusesWhatTheEngineArraysCannotHold) {
    struct TCase {
        const char* what;
        // Adds to the two fields A and B that the loop below has already defined; it does not call
        // CreateTable itself.
        std::function<void(TVORKELTable&)> arrange;
        std::string message;
        // 0 selects a comparison of the message text; any other value is the engine error code
        // expected, and the message is then unused.
        int code;
    };
    const std::vector<TCase> cases = {
        {"two primary definitions, the first at position 0",
         [](TVORKELTable& t) {
             t.IndexDefs().Add(Index(u"P1", u"A", ixPrimary));
             t.IndexDefs().Add(Index(u"P2", u"B", ixPrimary));
         },
         "Only one primary index allowed per table", 0},
        {"two primary definitions behind a secondary one",
         [](TVORKELTable& t) {
             // Here the first primary definition sits at position 1, the position from which
             // CreateTable moves it to the front. The second one must still be noticed.
             t.IndexDefs().Add(Index(u"S", u"A"));
             t.IndexDefs().Add(Index(u"P1", u"A", ixPrimary));
             t.IndexDefs().Add(Index(u"P2", u"B", ixPrimary));
         },
         "Only one primary index allowed per table", 0},
        {"1,025 fields",
         [](TVORKELTable& t) {
             // Starts at 3 because A and B exist already: 1,023 more fields make 1,025.
             for (int i = 3; i <= 1025; ++i) t.FieldDefs().Add(Field(U16("F" + std::to_string(i)), ftInteger));
         },
         "", 9492},
        {"31 secondary definitions",
         [](TVORKELTable& t) {
             // All 31 have option 0, so none of them is taken as the primary index.
             for (int i = 1; i <= 31; ++i) t.IndexDefs().Add(Index(U16("I" + std::to_string(i)), u"A"));
         },
         "", 9487},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto table = NewTable("Limits");
        table->FieldDefs().Add(Field(u"A", ftInteger));
        table->FieldDefs().Add(Field(u"B", ftInteger));
        c.arrange(*table);
        if (c.code != 0) {
            EXPECT_EQ(CodeOf([&] { table->CreateTable(); }), c.code);
        } else {
            EXPECT_EQ(MessageOf([&] { table->CreateTable(); }), c.message);
        }
        // A refused definition must leave no half-made table behind and no hold on the database.
        EXPECT_FALSE(table->Exists());
        EXPECT_EQ(table->DBFlags(), 0);
    }
}

// After Update the numbers are ID 1 and Name 2. With Extra inserted in front the collection reads
// Extra, ID, Name, and the highest number in use is 2, so Extra receives 3 although it stands
// first.
TEST_F(TableMaintenanceTest, AlterTableKeepsFieldNumbersAndNumbersNewFieldsAfterTheHighest) {
    auto table = NewTable("T");
    table->FieldDefs().Update();
    ASSERT_EQ(table->FieldDefs().Count(), 2);
    // A new field placed first; the old ones keep their numbers and values.
    table->FieldDefs().Insert(0, Field(u"Extra", ftInteger));
    // Position 2 is Name now, because the insertion moved it up by one. The wider size must not
    // cost its contents.
    table->FieldDefs().Items(2)->SetSize(30);
    table->AlterTable({}, true);
    EXPECT_EQ(table->FieldDefs().Items(0)->FieldNo(), 3);
    EXPECT_EQ(table->FieldDefs().Items(1)->FieldNo(), 1);
    // Columns are listed by position, not by field number: the new field comes first and is empty
    // in the old rows, hence the leading bar.
    EXPECT_EQ(Rows("T"), "|1|a\n|2|b\nCOUNT 2\n");
    EXPECT_EQ(table->DBFlags(), 0);
}

// Index names are matched without regard to case: the index is created as ByName, selected as
// byname and deleted as BYNAME.
TEST_F(TableMaintenanceTest, IndexesAddedAndDeletedThroughTheTable) {
    auto table = NewTable("T");
    table->AddIndex(u"ByName", u"Name", ixDescending);
    EXPECT_EQ(Rows("T", {"--index", "ByName"}), "2|b\n1|a\nCOUNT 2\n");
    table->Open();
    std::vector<UnicodeString> names;
    table->GetIndexNames(names);
    // Only ByName is listed; the primary index has no name and does not count.
    EXPECT_EQ(names.size(), 1u);
    table->SetIndexName(u"byname");
    table->First();
    EXPECT_EQ(table->FieldByName(u"ID")->AsInteger(), 2);
    // Deleting needs the table to itself.
    table->Close();
    // The mode has to be set while the table is closed. The index name set earlier stays, so the
    // table opens again on the index that is about to be deleted.
    table->SetExclusive(true);
    table->Open();
    table->DeleteIndex(u"BYNAME");
    // Deleting the index in use clears the name and puts the cursor back on the primary order, so
    // that the table does not go on reading through an index that is gone.
    EXPECT_EQ(U8(table->IndexName()), "");
    EXPECT_EQ(table->Handle()->GetIndexPos(), vorkelen::PrimaryIndexPosition);
    table->First();
    EXPECT_EQ(table->FieldByName(u"ID")->AsInteger(), 1);
    table->GetIndexNames(names);
    // The vector still held one name from the earlier call, so GetIndexNames replaces the contents
    // and does not append.
    EXPECT_TRUE(names.empty());
}

TEST_F(TableMaintenanceTest, DeleteAllIndexesOfAClosedTableKeepsItsIndexName) {
    auto table = NewTable("T");
    table->AddIndex(u"ByName", u"Name", 0);
    table->SetIndexName(u"ByName");
    table->DeleteAllIndexes();
    // Through a temporary cursor the table's own choice is not touched.
    EXPECT_EQ(U8(table->IndexName()), "ByName");
    // The index is really gone, even though the table object goes on naming it: another process
    // that asks for it gets an error.
    EXPECT_NE(ProbeAnyway({"rows", Dir(), "T", "--index", "ByName"}).find("ERROR"), std::string::npos);
}

TEST_F(TableMaintenanceTest, LockTableKeepsAnotherProcessFromLockingARecord) {
    auto table = NewTable("T");
    table->Open();
    EXPECT_FALSE(table->TableIsLocked());
    table->LockTable();
    EXPECT_TRUE(table->TableIsLocked());
    // The short timeout makes the probe give up after 200 ms, so the expected failure does not
    // hold up the test.
    const std::string busy = ProbeAnyway({"try", Dir(), "T", "record:1", "--timeout-ms", "200"});
    EXPECT_NE(busy.find("ERROR"), std::string::npos) << busy;
    table->UnlockTable();
    // The same request succeeds once the table lock is released, which shows that the lock alone
    // was the cause of the failure.
    EXPECT_EQ(ProbeAnyway({"try", Dir(), "T", "record:1"}), "OK\n");
    EXPECT_TRUE(table->LockSemaphore(5));
    EXPECT_TRUE(table->UnlockSemaphore(5));
    table->Edit();
    // No lock call was made for the record; Edit takes the lock itself.
    EXPECT_TRUE(table->RecordIsLocked());
    table->Cancel();
}

class TableEncryptedTest : public TableTest {};

// Encrypted has to open the table to answer, so on a closed table it runs into the password
// request of the session.
TEST_F(TableEncryptedTest, EncryptedOfAClosedTableAsksForThePassword) {
    CreateTable("Plain", "ID:INTEGER");
    CreateTable("Secret", "ID:INTEGER", "pw");
    int asked = 0;
    // Only counts and leaves Continue as it was handed in, which is taken as giving up after one
    // question.
    Default().OnPassword = [&asked](vorkeltb::TVORKELSession*, bool&) { ++asked; };
    EXPECT_FALSE(NewTable("Plain")->Encrypted());
    EXPECT_EQ(asked, 0);

    // Given up: 10498, and nothing stays held.
    auto secret = NewTable("Secret");
    EXPECT_EQ(CodeOf([&] { secret->Encrypted(); }), 10498);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(secret->DBFlags(), 0);

    // Wrong, then right: asked until the right one is there, which stays.
    asked = 0;
    // The first question adds a wrong password and the second the right one. Continue = true asks
    // for another attempt, so two questions are expected.
    Default().OnPassword = [&asked](vorkeltb::TVORKELSession* Sender, bool& Continue) {
        Sender->AddPassword(++asked == 1 ? u"wrong" : u"pw");
        Continue = true;
    };
    EXPECT_TRUE(secret->Encrypted());
    EXPECT_EQ(asked, 2);
    // Without a handler nobody can be asked any more. The next table object still gets its answer,
    // which therefore comes from the password the session has kept.
    Default().OnPassword = nullptr;
    EXPECT_TRUE(NewTable("Secret")->Encrypted());
    secret->Open();
    EXPECT_TRUE(secret->Encrypted());
    // The test never set a password on the table; it holds the one that opened it.
    EXPECT_EQ(U8(secret->Password()), "pw");
}

}  // namespace
}  // namespace dataset_test

namespace dataset_test {
namespace {

class TableCreateTest : public TableTest {};

TEST_F(TableCreateTest, CreateTableWritesTheHeaderAndFullTextParameters) {
    auto table = NewTable("Diary");
    table->FieldDefs().Add(Field(u"Day", ftDate, 0, true));
    table->FieldDefs().Add(Field(u"Text", ftString, 40));
    table->IndexDefs().Add(Index(u"Key", u"Day", ixPrimary));
    // Passed to the options as a pointer, so the list has to live until CreateTable has returned.
    TStringList stopWords;
    stopWords.Add("the");
    stopWords.Add("and");
    vorkeltb::TVORKELTableCreateOptions options;
    options.UserMajorVersion = 3;
    options.UserMinorVersion = 2;
    // Text outside ASCII, to show that the description survives being stored and read back.
    options.Description = u"日記";
    options.IndexPageSize = 8192;
    options.BlobBlockSize = 1024;
    options.LastAutoIncValue = 41;
    options.TextIndexFields = u"Text";
    options.TextIndexStopWords = &stopWords;
    options.TextIndexSpaceChars = u" ,.";
    options.TextIndexIncludeChars = u"abc";
    table->CreateTable(options);

    // A second object, so that the values have to come from the stored table and not from what the
    // first one remembers.
    auto reopened = NewTable("Diary");
    EXPECT_EQ(reopened->UserMajorVersion(), 3);
    EXPECT_EQ(reopened->UserMinorVersion(), 2);
    EXPECT_EQ(U8(reopened->Description()), "日記");
    EXPECT_EQ(reopened->IndexPageSize(), 8192);
    EXPECT_EQ(reopened->BlobBlockSize(), 1024);
    EXPECT_EQ(reopened->LastAutoIncValue(), 41);
    EXPECT_EQ(U8(reopened->TextIndexFields()), "Text");
    const TStringList& words = reopened->TextIndexStopWords();
    // The words are looked up without relying on their order.
    ASSERT_EQ(words.Count(), 2);
    EXPECT_NE(words.IndexOf("the"), -1);
    EXPECT_EQ(U8(reopened->TextIndexSpaceChars()), " ,.");
    EXPECT_EQ(U8(reopened->TextIndexIncludeChars()), "abc");
    // All the getters above ran on a closed table, and none of them may leave a flag behind.
    EXPECT_EQ(reopened->DBFlags(), 0);
    reopened->Open();
    reopened->IndexDefs().Update();
    EXPECT_EQ(U8(reopened->IndexDefs().Items(0)->Fields()), "Day");
    // The same getter once more, now answered through the open table.
    EXPECT_EQ(U8(reopened->TextIndexFields()), "Text");
}

// No table needs to exist for this: adding a definition through the collection is enough to switch
// StoreDefs on.
TEST_F(TableCreateTest, DefinitionsChangedFromOutsideMarkThemStored) {
    auto table = NewTable("T");
    EXPECT_FALSE(table->StoreDefs());
    EXPECT_FALSE(table->FieldDefsStored());
    table->FieldDefs().Add(Field(u"A", ftInteger));
    EXPECT_TRUE(table->StoreDefs());
    EXPECT_TRUE(table->FieldDefsStored());
    // StoreDefs is on for the table as a whole, but the index collection is still empty and so is
    // not marked as stored.
    EXPECT_FALSE(table->IndexDefsStored());
}

TEST_F(TableCreateTest, IndexCreationReportsProgressThroughTheTable) {
    CreateTable("T");
    // The names run from n0 to n6, so each occurs seven or eight times in the 50 records. The
    // unique index further down needs these duplicates.
    for (int i = 1; i <= 50; ++i) Insert("T", "ID=" + std::to_string(i) + ";Name=n" + std::to_string(i % 7));
    auto table = NewTable("T");
    std::vector<uint16_t> percents;
    table->OnIndexProgress = [&](vorkeltb::TVORKELDataSet* Sender, uint16_t Percent) {
        // The table stays closed, yet the event must name the component the caller used as its
        // sender.
        EXPECT_EQ(Sender, table.get());
        percents.push_back(Percent);
    };
    table->AddIndex(u"ByName", u"Name", ixCaseInsensitive);
    // Stops the test here if nothing was reported, because back() on an empty vector is undefined.
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    // A unique index over duplicates asks OnDataLost; declining keeps the table as it was.
    int asked = 0;
    table->OnDataLost = [&](vorkeltb::TVORKELDataSet*, vorkeltb::TDataLossCause, const UnicodeString&, bool& Continue,
                            bool&) {
        ++asked;
        Continue = false;
    };
    // Declining does not raise an exception: the call returns normally, and only the missing index
    // shows that nothing was built.
    table->AddIndex(u"UniqueName", u"Name", ixUnique);
    EXPECT_GE(asked, 1);
    EXPECT_EQ(table->DBFlags(), 0);
    std::vector<UnicodeString> names;
    table->GetIndexNames(names);
    // ByName from the first call is the only one; UniqueName was not added.
    EXPECT_EQ(names.size(), 1u);
}

// At design time opening an in-memory table creates it from its field definitions, which is why
// Open is refused until there is at least one.
TEST_F(TableCreateTest, DesignTimeTableOfTheInMemoryDatabase) {
    TVORKELTable table;
    table.SetComponentState(csDesigning, true);
    table.SetDatabaseName(u"Memory");
    table.SetTableName(u"Scratch");
    EXPECT_EQ(MessageOf([&] { table.Open(); }),
              "You must define at least one field before you can open an in-memory table at design-time");
    table.FieldDefs().Add(Field(u"A", ftInteger));
    table.Open();
    // A record is added and posted to show that the table created by Open can really be written
    // to.
    table.Append();
    table.FieldByName(u"A")->SetAsInteger(5);
    table.Post();
    table.Close();
    // Closing deletes the design-time table again.
    EXPECT_FALSE(table.Exists());
}

}  // namespace
}  // namespace dataset_test
