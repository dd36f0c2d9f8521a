// Binding of engine datasets to a database by name: database-use marks,
// temporary databases for folder paths, the name setters and their guards,
// and provider transactions.
#include <memory>

#include <gtest/gtest.h>

#include "engine/dataset/database/database.h"
#include "tests/engine/dataset/datasets/test_table.h"

namespace dataset_test {
namespace {

using namespace platform;

// Registers a database named Diary on the fixture's folder and counts its connects and
// disconnects. The cases reach it by name through a table, so the counters show when use by the
// table opens or closes it.
class DBDataSetTest : public DatasetTest {
protected:
    void SetUp() override {
        // The base goes first, because CreateTable and Dir depend on what it prepares.
        DatasetTest::SetUp();
        CreateTable("T");
        database_ = std::make_unique<TVORKELDatabase>(nullptr);
        database_->SetDatabaseName(u"Diary");
        database_->SetDirectory(U16(Dir()));
        // Without a kept connection the database closes once its last user is gone, which the
        // disconnect checks rely on.
        database_->SetKeepConnection(false);
        database_->AfterConnect = [this](TCustomConnection*) { ++connects_; };
        database_->AfterDisconnect = [this](TCustomConnection*) { ++disconnects_; };
    }
    void TearDown() override {
        // The database goes before the base tears down. Its handlers point into this fixture and
        // may still count a disconnect while it is destroyed.
        database_.reset();
        DatasetTest::TearDown();
    }
    std::unique_ptr<TVORKELDatabase> database_;
    int connects_ = 0;
    int disconnects_ = 0;
};

TEST_F(DBDataSetTest, OpenAndCloseOpenAndCloseTheDatabase) {
    TTestTable table;
    table.SetDatabaseName(u"Diary");
    table.TableName = "T";
    // No session name was set, so the table belongs to the default session.
    EXPECT_EQ(table.DBSession(), &Default());
    table.Open();
    EXPECT_TRUE(database_->Connected());
    EXPECT_EQ(table.Database(), database_.get());
    EXPECT_EQ(table.DBHandle(), database_->Handle());
    // Opening the table sets a mark of its own, value 1, and closing removes it along with the
    // link to the database.
    EXPECT_EQ(table.DBFlags(), 1u);
    table.Close();
    EXPECT_FALSE(database_->Connected());
    EXPECT_EQ(table.Database(), nullptr);
    EXPECT_EQ(table.DBFlags(), 0u);
    EXPECT_EQ(connects_, 1);
    EXPECT_EQ(disconnects_, 1);
}

TEST_F(DBDataSetTest, MarksOpenTheDatabaseOnceAndCloseItWithTheLast) {
    TTestTable table;
    table.SetDatabaseName(u"Diary");
    table.TableName = "T";
    for (int i = 0; i < 2; ++i) {
        // SetDBFlag returns whether the mark was already set: false then true when setting it
        // twice, true then false when clearing it twice.
        EXPECT_FALSE(table.SetDBFlag(3, true));
        EXPECT_TRUE(table.SetDBFlag(3, true));
        EXPECT_TRUE(database_->Connected());
        EXPECT_TRUE(table.SetDBFlag(3, false));
        EXPECT_FALSE(table.SetDBFlag(3, false));
        EXPECT_FALSE(database_->Connected());
    }
    // Two passes give two connects, although the mark was set twice in each, so a repeated mark is
    // not counted.
    EXPECT_EQ(connects_, 2);
    EXPECT_EQ(disconnects_, 2);

    // Opening under mark 3 does not open the database again.
    table.SetDBFlag(3, true);
    table.Open();
    EXPECT_EQ(connects_, 3);
    // Two guards protect the name. This one answers for the open dataset; once it is closed, the
    // mark still held brings a different message.
    EXPECT_EQ(MessageOf([&] { table.SetDatabaseName(u"Other"); }),
              U8(u"開いているデータセットではこの操作はできません"));
    table.Close();
    // Close gives up just the dataset's own mark, so mark 3 keeps the database open.
    EXPECT_TRUE(database_->Connected());
    // A name change under a mark of a closed dataset is refused.
    EXPECT_EQ(MessageOf([&] { table.SetDatabaseName(u"Other"); }),
              "Cannot perform this operation on an open database");
    EXPECT_EQ(U8(table.DatabaseName()), "Diary");
    table.SetDBFlag(3, false);
    EXPECT_FALSE(database_->Connected());
    // With the last mark gone the same call is accepted.
    table.SetDatabaseName(u"Other");
    EXPECT_EQ(U8(table.DatabaseName()), "Other");
}

TEST_F(DBDataSetTest, AFolderPathWorksThroughATemporaryDatabase) {
    TTestTable table;
    table.Bind(Dir(), "T");
    EXPECT_EQ(U8(table.DatabaseName()).find('/'), std::string::npos);  // stored with backslashes
    table.Open();
    // An assertion that stops the test, since the next lines dereference the pointer.
    ASSERT_NE(table.Database(), nullptr);
    EXPECT_TRUE(table.Database()->Temporary());
    EXPECT_EQ(table.Database()->Session(), &Default());
    EXPECT_EQ(table.RecordCount(), 0);
    table.Close();
    EXPECT_EQ(table.Database(), nullptr);
}

TEST_F(DBDataSetTest, AFailedOpenAddsNoMark) {
    TTestTable table;
    table.SetDatabaseName(u"Diary");
    table.SetSessionName(u"Nope");
    table.TableName = "T";
    // The session lookup fails before any mark is recorded. A mark left behind would block later
    // name changes, as the previous cases show.
    EXPECT_EQ(MessageOf([&] { table.Open(); }), "Session name 'Nope' is not valid");
    EXPECT_EQ(table.DBFlags(), 0u);
    EXPECT_EQ(MessageOf([&] { table.SetDBFlag(3, true); }), "Session name 'Nope' is not valid");
    EXPECT_EQ(table.DBFlags(), 0u);
    EXPECT_EQ(table.Database(), nullptr);
    table.SetSessionName(u"");
    // The same dataset object opens normally after the two failures, so they left nothing behind.
    table.Open();
    EXPECT_TRUE(table.Active());
}

TEST_F(DBDataSetTest, ProviderTransactions) {
    TTestTable table;
    table.SetDatabaseName(u"Diary");
    EXPECT_FALSE(table.PSIsSQLBased());
    EXPECT_EQ(U8(table.PSGetQuoteChar()), "\"");
    EXPECT_FALSE(table.PSInTransaction());
    // The table is never opened here: starting the transaction has to open the database itself,
    // and ending it must release that use so the database closes again.
    table.PSStartTransaction();
    EXPECT_TRUE(database_->Connected());
    EXPECT_TRUE(table.PSInTransaction());
    table.PSEndTransaction(true);
    EXPECT_FALSE(table.PSInTransaction());
    EXPECT_EQ(table.DBFlags(), 0u);
    EXPECT_FALSE(database_->Connected());
}

}  // namespace
}  // namespace dataset_test
