/*
 * Runs the database component against a real scratch folder: how it stores names and paths, opens
 * and closes, handles transactions, backs up and restores, and belongs to a session. Named
 * databases come from one helper that points them at that folder, and tables are made by a
 * separate probe process. Failures are compared as exact message texts or engine codes, which
 * helpers obtain by catching the exception. Database objects held by a test body are destroyed
 * before the fixture shuts the dataset components down, while temporary databases are left to the
 * session that made them.
 */
#include "engine/dataset/database/database.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/support/path_utils.h"
#include "tests/engine/dataset/dataset_test_support.h"
#include "tests/support/folder_files.h"

namespace {

using namespace dataset_test;

class DatabaseTest : public DatasetTest {
protected:
    // A database of the default session on the scratch folder; freed by the test.
    std::unique_ptr<TVORKELDatabase> NewDatabase(const platform::UnicodeString& Name = u"Data") {
        // The owner is null, so the returned pointer alone decides when the component goes. It is
        // returned closed, because name and directory can no longer be set once it is open.
        auto database = std::make_unique<TVORKELDatabase>(nullptr);
        database->SetDatabaseName(Name);
        database->SetDirectory(U16(Dir()));
        return database;
    }
    // Opens a table through a cursor on the database; the engine error code, 0 when it opens.
    static int OpenTable(TVORKELDatabase& Database, const std::string& Table) {
        // The cursor lives inside the lambda, so it is destroyed before the code is returned,
        // whether or not the open failed, and a second call starts fresh. Callers open the
        // database first, since the cursor is built on its handle.
        return CodeOf([&] {
            std::unique_ptr<vorkelen::TVORKELCursor> cursor(new vorkelen::TVORKELCursor(Database.Handle(), false));
            cursor->SetTableName(Table);
            cursor->OpenCursor(false, false);
        });
    }
};

TEST_F(DatabaseTest, DirectoryIsStoredWithBackslashesAndWithoutATrailingOne) {
    TVORKELDatabase database(nullptr);
    // The blanks have to go before the last slash can count as trailing; both are dropped and the
    // remaining slashes are turned round.
    database.SetDirectory(u" C:/data/Hanakiro/ ");
    EXPECT_EQ(database.Directory(), u"C:\\data\\Hanakiro");
    // A remote name loses its leading separator as well as the trailing one, since it is no path
    // from a root.
    database.SetRemoteDatabase(u"/Remote/Db/");
    EXPECT_EQ(database.RemoteDatabase(), u"Remote\\Db");
    // No session name was set, yet the component already belongs to the default session.
    EXPECT_EQ(database.Session(), &Default());
    EXPECT_EQ(database.SessionName(), u"Default");
    EXPECT_EQ(database.EngineVersion(), u"4.50 Build 6");
}

TEST_F(DatabaseTest, ConnectingOpensTheFolderAndCreatesTheLockFile) {
    auto database = NewDatabase();
    // Checked before opening, so that the lock file found later can only come from Open.
    EXPECT_FALSE(std::filesystem::exists(Path("vorkel.lck")));
    database->Open();
    EXPECT_TRUE(database->Connected());
    // Nobody opened the session; connecting the database activated it.
    EXPECT_TRUE(Default().Active());
    EXPECT_TRUE(std::filesystem::exists(Path("vorkel.lck")));
    EXPECT_EQ(database->Handle()->ProperDatabaseName(), vorkellb::ConvertForwardSlashes(Dir()));
    // An open database refuses changes to its directory, its name and its keep-open setting alike.
    EXPECT_EQ(MessageOf([&] { database->SetDirectory(u"/elsewhere"); }),
              "Cannot perform this operation on an open database");
    EXPECT_EQ(MessageOf([&] { database->SetDatabaseName(u"Other"); }),
              "Cannot perform this operation on an open database");
    EXPECT_EQ(MessageOf([&] { database->SetKeepTablesOpen(true); }),
              "Cannot perform this operation on an open database");
    database->Close();
    EXPECT_EQ(database->Handle(), nullptr);
}

TEST_F(DatabaseTest, NamesThatAreRefused) {
    // Has to stay alive through the loop, because it holds the name that the duplicate case runs
    // into.
    auto first = NewDatabase(u"Data");
    TVORKELDatabase second(nullptr);
    struct TCase {
        const char* what;
        std::function<void()> act;
        std::string message;
    };
    // The cases share one component and run in order. The first three names are refused and leave
    // it nameless, which is what the fourth case needs; the last one then sets a valid name, so
    // that only the session can be at fault. "DATA" collides with "Data", so names are compared
    // without regard to case.
    const std::vector<TCase> cases = {
        {"path-like name", [&] { second.SetDatabaseName(u"C:\\data"); }, "Database name 'C:\\data' is not valid"},
        {"slashed path", [&] { second.SetDatabaseName(u"/tmp/data"); }, "Database name '\\tmp\\data' is not valid"},
        {"duplicate name", [&] { second.SetDatabaseName(u"DATA"); }, "Database name 'DATA' already exists"},
        {"connect without a name", [&] { second.Open(); }, "Database name is missing"},
        {"session of no name", [&] { second.SetDatabaseName(u"Free"), second.SetSessionName(u"Nobody"), second.Open(); },
         "Session name 'Nobody' is not valid"},
    };
    for (const TCase& c : cases) EXPECT_EQ(MessageOf(c.act), c.message) << c.what;
    EXPECT_FALSE(second.Connected());
}

TEST_F(DatabaseTest, ATemporaryDatabaseWithoutUsersGivesWayToANamedOne) {
    // No component has this name, so the session makes a temporary database for it.
    TVORKELDatabase* temporary = Default().OpenDatabase(u"Shared");
    EXPECT_TRUE(temporary->Temporary());
    // A plain name without a component: the current directory.
    EXPECT_TRUE(std::filesystem::exists(Path("vorkel.lck")));
    // Ends the only use, but the session keeps the database, as the lookup in another letter case
    // shows.
    Default().CloseDatabase(temporary);
    ASSERT_EQ(Default().FindDatabase(u"shared"), temporary);
    // Taking the name would normally fail as a duplicate. An unused temporary database yields
    // instead, and the count of 1 shows that it left the session rather than staying beside the
    // new one.
    auto named = NewDatabase(u"Shared");
    EXPECT_EQ(Default().FindDatabase(u"Shared"), named.get());
    EXPECT_EQ(Default().DatabaseCount(), 1);
}

TEST_F(DatabaseTest, TransactionMessagesAndEvents) {
    CreateTable("T");
    auto database = NewDatabase();
    std::vector<std::string> events;
    // Handlers are attached before the first refused call, so an event fired by a refusal would
    // show up in the final list.
    database->OnStartTransaction = [&](TVORKELDatabase* sender) {
        EXPECT_EQ(sender, database.get());
        events.push_back("start");
    };
    database->OnCommit = [&](TVORKELDatabase*) { events.push_back("commit"); };
    database->OnRollback = [&](TVORKELDatabase*) { events.push_back("rollback"); };
    // A closed database is reported as closed, ahead of any word about a missing transaction.
    EXPECT_EQ(MessageOf([&] { database->StartTransaction(); }), "Cannot perform this operation on a closed database");
    EXPECT_EQ(MessageOf([&] { database->Commit(); }), "Cannot perform this operation on a closed database");
    database->Open();
    EXPECT_EQ(MessageOf([&] { database->Commit(); }), "Database 'Data' has no active transaction");
    EXPECT_EQ(MessageOf([&] { database->Rollback(); }), "Database 'Data' has no active transaction");
    database->StartTransaction();
    EXPECT_TRUE(database->InTransaction());
    EXPECT_EQ(MessageOf([&] { database->StartTransaction(); }), "Database 'Data' already has an active transaction");
    database->Commit(true);
    EXPECT_FALSE(database->InTransaction());
    platform::TStringList tables;
    tables.Add("T");
    // Passing a table list limits the transaction to those tables, which the handle reports as
    // restricted.
    database->StartTransaction(&tables);
    EXPECT_TRUE(database->Handle()->RestrictedTransaction());
    database->Rollback();
    EXPECT_FALSE(database->InTransaction());
    // Nine calls were made and five refused, so exactly four events remain, in call order.
    EXPECT_EQ(events, (std::vector<std::string>{"start", "commit", "start", "rollback"}));
}

TEST_F(DatabaseTest, ATableHeldExclusivelyElsewhereIsRefused) {
    CreateTable("KINSEN");
    auto database = NewDatabase();
    database->Open();
    probe_test::ProbeProcess holder({"hold", Dir(), "KINSEN", "exclusive", "20000"});
    // Waits until the other process reports the table as held; without this the open below could
    // get there first and succeed.
    ASSERT_EQ(holder.ReadLine(), "HELD");
    EXPECT_EQ(OpenTable(*database, "KINSEN"), 11013);
    // Opening works once the holder is gone, which ties the earlier code to the exclusive hold and
    // not to the table itself.
    holder.Stop();
    EXPECT_EQ(OpenTable(*database, "KINSEN"), 0);
}

TEST_F(DatabaseTest, BackupThenRestoreOfTwoTables) {
    CreateTable("KINSEN");
    CreateTable("KAMOKU", "Code:INTEGER,Name:VARCHAR(30),Memo:MEMO");
    // Reference contents, taken before the backup and compared byte for byte after the restore.
    // KAMOKU has a memo field, hence its BLOB file.
    const std::string kinsen = test_support::FileBytes(Path("KINSEN.dat"));
    const std::string kamoku = test_support::FileBytes(Path("KAMOKU.blb"));
    auto database = NewDatabase();
    database->Open();
    platform::TStringList tables;
    tables.Add("KINSEN");
    tables.Add("KAMOKU");
    std::vector<std::string> steps;
    database->OnBackupProgress = [&](TVORKELDatabase* sender, const platform::UnicodeString& step, uint16_t) {
        EXPECT_EQ(sender, database.get());
        steps.push_back(U8(step));
    };
    const std::string backup = Path("all.bkp");
    ASSERT_TRUE(database->Backup(U16(backup), u"both", tables, 6));
    EXPECT_FALSE(steps.empty());
    // Callbacks set on the handle for the duration of a backup must be cleared again, or the
    // handle would keep calling into the component.
    EXPECT_FALSE(database->Handle()->OnSteppedProgress);
    EXPECT_FALSE(database->Handle()->OnLog);

    platform::UnicodeString description;
    platform::TStringList listed;
    double when = 0;
    ASSERT_TRUE(database->BackupInfo(U16(backup), description, listed, when));
    EXPECT_EQ(description, u"both");
    EXPECT_EQ(listed.Count(), 2);
    EXPECT_GT(when, 0);

    // One file of each table is deleted, so the comparison below can only succeed if Restore wrote
    // it back.
    std::filesystem::remove(Path("KINSEN.dat"));
    std::filesystem::remove(Path("KAMOKU.blb"));
    std::vector<std::string> log;
    database->OnRestoreLog = [&](TVORKELDatabase*, const platform::UnicodeString& line) { log.push_back(U8(line)); };
    ASSERT_TRUE(database->Restore(U16(backup), tables));
    EXPECT_EQ(test_support::FileBytes(Path("KINSEN.dat")), kinsen);
    EXPECT_EQ(test_support::FileBytes(Path("KAMOKU.blb")), kamoku);
    EXPECT_EQ(OpenTable(*database, "KAMOKU"), 0);
}

TEST_F(DatabaseTest, NoRelayIsLeftAfterAFailingBackup) {
    auto database = NewDatabase();
    database->Open();
    std::vector<std::string> log;
    database->OnBackupLog = [&](TVORKELDatabase*, const platform::UnicodeString& line) { log.push_back(U8(line)); };
    platform::TStringList tables;
    tables.Add("Missing");
    // A backup that fails while the database is open returns false and writes to the log; it does
    // not raise. The callbacks on the handle have to be cleared on this path too.
    EXPECT_FALSE(database->Backup(U16(Path("no/such/folder/x.bkp")), u"", tables, 0));
    EXPECT_FALSE(log.empty());
    EXPECT_FALSE(database->Handle()->OnSteppedProgress);
    EXPECT_FALSE(database->Handle()->OnLog);
    database->Close();
    // On a closed database the same call raises instead of returning false.
    EXPECT_EQ(MessageOf([&] { database->Backup(u"x", u"", tables, 0); }),
              "Cannot perform this operation on a closed database");
}

TEST_F(DatabaseTest, OpenDatabaseOfAFolderMakesATemporaryDatabase) {
    const platform::UnicodeString folder = U16(Dir());
    TVORKELDatabase* temporary = Default().OpenDatabase(folder);
    EXPECT_TRUE(temporary->Temporary());
    EXPECT_TRUE(temporary->Connected());
    EXPECT_EQ(temporary->RefCount(), 1);
    EXPECT_EQ(temporary->Owner(), &Default());
    // Opening the same folder again returns the same object and counts one more user, so each open
    // needs its own CloseDatabase: here 2, then 1, then 0.
    EXPECT_EQ(Default().OpenDatabase(folder), temporary);
    EXPECT_EQ(temporary->RefCount(), 2);
    Default().CloseDatabase(temporary);
    Default().CloseDatabase(temporary);
    // KeepConnections (the default): still there and open.
    ASSERT_EQ(Default().DatabaseCount(), 1);
    EXPECT_TRUE(temporary->Connected());
    // Removes the kept database that has no users; the old pointer is not used again until it is
    // assigned anew.
    Default().DropConnections();
    EXPECT_EQ(Default().DatabaseCount(), 0);

    // With this off, a temporary database made afterwards leaves the session as soon as its last
    // user closes it.
    Default().SetKeepConnections(false);
    temporary = Default().OpenDatabase(folder);
    EXPECT_FALSE(temporary->KeepConnection());
    Default().CloseDatabase(temporary);
    EXPECT_EQ(Default().DatabaseCount(), 0);
}

TEST_F(DatabaseTest, DatabaseNamesAreSortedWithoutTemporaryOnes) {
    // Created out of order and in mixed case: a plain byte comparison would put "alpha" last,
    // after "Zeta".
    auto zeta = NewDatabase(u"Zeta");
    auto alpha = NewDatabase(u"alpha");
    auto mid = NewDatabase(u"Mid");
    Default().OpenDatabase(U16(Dir()));
    platform::TStringList names;
    // Must be gone afterwards, as the list is replaced and not added to.
    names.Add("stale");
    Default().GetDatabaseNames(names);
    ASSERT_EQ(names.Count(), 3);
    EXPECT_EQ(names[0], "alpha");
    EXPECT_EQ(names[1], "Mid");
    EXPECT_EQ(names[2], "Zeta");

    CreateTable("KINSEN");
    CreateTable("KAMOKU");
    platform::TStringList tables;
    // Zeta was never opened by this test, so the call has to reach the folder by itself. The
    // result is sorted because its order is not relied on.
    Default().GetTableNames(u"Zeta", tables);
    tables.Sort();
    ASSERT_EQ(tables.Count(), 2);
    EXPECT_EQ(tables[0], "KAMOKU");
    EXPECT_EQ(tables[1], "KINSEN");
}

TEST_F(DatabaseTest, AFreedSessionRebindsItsDatabaseToTheDefault) {
    // Held by a raw pointer because the test deletes the session while its database is still open.
    auto* work = new TVORKELSession(nullptr);
    work->SetSessionName(u"Work");
    auto database = NewDatabase();
    // The session is found regardless of letter case, and the database moves over to it, leaving
    // the default session with none.
    database->SetSessionName(u"work");
    EXPECT_EQ(database->Session(), work);
    EXPECT_EQ(Default().DatabaseCount(), 0);
    database->Open();
    EXPECT_TRUE(work->Active());
    // Closes the database, clears its session name and hands it back to the default session, all
    // without the component being destroyed.
    delete work;
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(database->SessionName(), u"");
    EXPECT_EQ(database->Session(), &Default());
    EXPECT_EQ(Default().DatabaseCount(), 1);
    database->Open();
    EXPECT_TRUE(database->Connected());
}

}  // namespace
