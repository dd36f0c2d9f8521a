// Opening and closing a cursor: the stored table name, the use of the table
// manager, the field map, the read-only rules, the failures of the table's
// open passing through with nothing held, a failure after the open closing
// the cursor again, and a cursor that its database manager reset.
#include <filesystem>
#include <string>

#include "tests/engine/cursor/cursor_test_support.h"

namespace {

using namespace cursor_test;
namespace fs = std::filesystem;

class CursorOpenTest : public CursorTest {
protected:
    void SetUp() override {
        CursorTest::SetUp();
        S().Create("Diary", table_manager_test::SimpleTable());
    }
};

TEST_F(CursorOpenTest, TableNameIsStoredBareAndCut) {
    TVORKELCursor& cursor = NewCursor("x");
    cursor.SetTableName("C:\\data\\sub/Diary.dat");
    EXPECT_EQ(cursor.GetTableName(), "Diary");
    cursor.SetTableName(std::string(70, 'N'));
    EXPECT_EQ(cursor.GetTableName(), std::string(60, 'N'));
    // 表 is 95 5C: its second byte is no path delimiter, and a cut at 60
    // bytes never keeps half of it.
    const std::string hyou = "\x95\x5C";
    cursor.SetTableName("dir\\" + hyou + ".dat");
    EXPECT_EQ(cursor.GetTableName(), hyou);
    std::string longName(59, 'a');
    longName += hyou;
    cursor.SetTableName(longName);
    EXPECT_EQ(cursor.GetTableName(), std::string(59, 'a'));
    cursor.SetErrorTableName("Result");
    EXPECT_EQ(cursor.GetProperTableName(), "Result");
}

TEST_F(CursorOpenTest, OpenBuildsTheFieldMapAndCloseHandsTheTableBack) {
    TVORKELCursor& cursor = Open("diary.dat");
    ASSERT_TRUE(cursor.GetIsOpen());
    TVORKELTableManager* table = cursor.GetTableManager();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetUseCount(), 1);
    EXPECT_EQ(cursor.GetFieldCount(), 2);
    EXPECT_EQ(cursor.GetRecordSize(), table->GetRecordSize());
    EXPECT_EQ(cursor.GetIndexPos(), PrimaryIndexPosition);
    EXPECT_EQ(cursor.GetKeySize(), 5);
    EXPECT_TRUE(cursor.GetIsBOF());
    EXPECT_FALSE(cursor.GetIsEOF());
    const auto* name = cursor.GetFieldDefinitionByPos(2);
    EXPECT_EQ(name->FieldOrigin, "diary.Name");
    EXPECT_EQ(name->OriginFieldNum, 2);
    EXPECT_EQ(name->FieldDatabaseOrigin, S().Database().Directory());
    EXPECT_NE(cursor.GetCurrentRecord(), nullptr);
    EXPECT_NE(cursor.GetCurrentPage(), nullptr);
    EXPECT_GT(cursor.GetTableSize(), 0);

    cursor.OpenCursor(false, false);  // a second open does nothing
    EXPECT_EQ(table->GetUseCount(), 1);
    EXPECT_EQ(10031, ErrorCodeOf([&] { cursor.SetTableName("Other"); }));

    cursor.CloseCursor(false);
    EXPECT_FALSE(cursor.GetIsOpen());
    EXPECT_EQ(cursor.GetTableManager(), nullptr);
    EXPECT_EQ(cursor.GetCurrentRecord(), nullptr);
    EXPECT_EQ(cursor.GetFieldCount(), 0);
    EXPECT_EQ(cursor.GetTableSize(), 0);
    EXPECT_TRUE(S().Database().TableManagers().empty());
    cursor.CloseCursor(false);  // a second close does nothing
    // A closed cursor answers from the data header.
    EXPECT_EQ(cursor.GetIndexPageSize(), 4096);
    EXPECT_EQ(cursor.GetUserMajorVersion(), 1);
    EXPECT_EQ(cursor.GetVersionNum(), "4.00");
    EXPECT_TRUE(S().Database().TableManagers().empty());
}

TEST_F(CursorOpenTest, SourceTableOpensInPhysicalOrderAndRepairingChoosesNoIndex) {
    TVORKELCursor& source = NewCursor("Diary");
    source.SetSourceTable(true);
    source.SetResultSet(true);
    source.OpenCursor(false, false);
    EXPECT_TRUE(source.GetIsPhysicalNavigation());
    EXPECT_TRUE(source.GetFieldDefinitionByPos(1)->FieldOrigin.empty());
}

TEST_F(CursorOpenTest, ReadOnlyTableMakesTheCursorReadOnly) {
    TVORKELCursor& first = Open("Diary");
    first.GetTableManager()->SetReadOnly(true);
    TVORKELCursor& second = Open("Diary");
    EXPECT_TRUE(second.GetReadOnly());
    EXPECT_FALSE(first.GetReadOnly());
}

TEST_F(CursorOpenTest, FailuresOfTheTableOpenPassThroughWithNothingHeld) {
    const std::string data = Path("Diary.dat");
    struct TCase {
        const char* what;
        uint16_t code;
        std::function<void()> arrange;
    };
    S().Create("Locked", table_manager_test::SimpleTable());
    TTableSpec secret = table_manager_test::SimpleTable();
    secret.Password = "pw";
    S().Create("Secret", secret);
    S().Session().DeleteAllPasswords();
    const uint8_t oldVersion = 3;
    const uint8_t badSignature = 0xEE;
    TVORKELCursor& holder = Open("Locked", true);
    const std::vector<std::pair<std::string, uint16_t>> cases = {
        {"Missing", 11010}, {"Locked", 11013}, {"Old", 12035}, {"Bad", 12036}, {"Secret", 10498}};
    S().Create("Old", table_manager_test::SimpleTable());
    PatchFile(Path("Old.dat"), 8, &oldVersion, 1);
    S().Create("Bad", table_manager_test::SimpleTable());
    PatchFile(Path("Bad.dat"), 9, &badSignature, 1);
    for (const auto& [name, code] : cases) {
        TVORKELCursor& cursor = NewCursor(name);
        EXPECT_EQ(code, ErrorCodeOf([&] { cursor.OpenCursor(false, false); })) << name;
        EXPECT_FALSE(cursor.GetIsOpen()) << name;
        EXPECT_EQ(cursor.GetTableManager(), nullptr) << name;
    }
    // Only the exclusive holder's table is still open.
    ASSERT_EQ(S().Database().TableManagers().size(), 1u);
    EXPECT_EQ(holder.GetTableManager()->GetUseCount(), 1);
}

TEST_F(CursorOpenTest, FailureAfterTheTableOpenClosesTheCursor) {
    TVORKELCursor& first = Open("Diary");
    TVORKELTableManager* table = first.GetTableManager();
    // Another session writes the table; under strict change detection the
    // new cursor's first read waits for the read lock and gives up.
    table_manager_test::TTestSession writer(Dir());
    TVORKELTableManager* other = writer.Open("Diary");
    other->WriteLockTable();
    S().Session().SetStrictChangeDetection(true);
    TVORKELCursor& second = NewCursor("Diary");
    EXPECT_EQ(10225, ErrorCodeOf([&] { second.OpenCursor(false, false); }));
    EXPECT_FALSE(second.GetIsOpen());
    EXPECT_EQ(second.GetTableManager(), nullptr);
    EXPECT_EQ(table->GetUseCount(), 1);
    other->WriteUnlockTable();
    writer.Close(other);
    second.OpenCursor(false, false);
    EXPECT_EQ(table->GetUseCount(), 2);
}

TEST_F(CursorOpenTest, ResetByTheDatabaseThenFreedByTheHolder) {
    TVORKELCursor& cursor = Open("Diary");
    S().Database().Reset(true);
    EXPECT_FALSE(cursor.GetIsOpen());
    EXPECT_TRUE(cursor.GetIsReset());
    EXPECT_TRUE(S().Database().TableManagers().empty());
    cursor.Reset();  // the second run does nothing
    EXPECT_EQ(11014, ErrorCodeOf([&] { cursor.OpenCursor(false, false); }));
    EXPECT_EQ(11014, ErrorCodeOf([&] { cursor.GetTextIndexParams(); }));
    Free(cursor);
    EXPECT_TRUE(S().Database().Cursors().empty());
}

TEST_F(CursorOpenTest, DatabaseFreesTheCursorsStillListed) {
    Open("Diary");
    EXPECT_EQ(S().Database().Cursors().size(), 1u);
    // The fixture's list lets go of it: the session's database frees it.
    cursors_.clear();
}

}  // namespace
