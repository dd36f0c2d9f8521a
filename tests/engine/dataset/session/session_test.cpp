/*
 * Drives dataset sessions from the outside and checks what the engine underneath received. Tests
 * make sessions with NewSession or under an owner component, set properties and events, then
 * compare the session's getters, the session manager behind Handle(), or the text and code of a
 * raised error. Opening a session also starts the engine and the default session, so the order of
 * setting, opening and closing decides which calls are accepted. The password tests add an
 * encrypted table and count how often a handler or the shared password dialog is asked for the
 * missing password.
 */
#include "engine/dataset/session/session.h"

#include <memory>
#include <string>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/database/database.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "platform/db/session/db_session.h"
#include "tests/engine/dataset/dataset_test_support.h"
#include "tests/engine/dataset/datasets/test_table.h"

namespace {

using namespace dataset_test;

class SessionTest : public DatasetTest {
protected:
    void TearDown() override {
        // The dialog hook belongs to no single session, and tests store lambdas in it that capture
        // their own locals by reference. It is cleared before the base teardown so that none of
        // them can be called after the test body has ended.
        platform::PasswordDialog() = nullptr;
        DatasetTest::TearDown();
    }
    // A session without owner; the engine frees it at shut-down.
    TVORKELSession& NewSession(const platform::UnicodeString& Name) {
        auto* session = new TVORKELSession(nullptr);
        session->SetSessionName(Name);
        return *session;
    }
};

TEST_F(SessionTest, ActivationStartsTheEngineAndDefaultFirst) {
    TVORKELSession& work = NewSession(u"Work");
    std::vector<std::string> order;
    Engine().Events().OnStartup = [&](TVORKELEngineInstance*) { order.push_back("engine"); };
    Default().OnStartup = [&](TVORKELSession*) { order.push_back("Default"); };
    work.OnStartup = [&](TVORKELSession*) { order.push_back("Work"); };
    work.SetActive(true);
    // One SetActive call on Work fires three events: the engine's first, then Work's own, then the
    // default session's. The default session is therefore started as a side effect, after Work has
    // reported its start.
    EXPECT_EQ(order, (std::vector<std::string>{"engine", "Work", "Default"}));
    EXPECT_TRUE(Engine().Active());
    EXPECT_TRUE(Default().Active());
    EXPECT_EQ(work.Handle()->Name(), "Work_-1");
    EXPECT_EQ(Default().Handle()->Name(), "Default_-1");
    EXPECT_TRUE(work.Handle()->InsideEngine());
    EXPECT_FALSE(work.Handle()->IsRemote());
    int shutdowns = 0;
    // The handler is attached only after the start, so the count of 1 comes from Close alone.
    work.OnShutdown = [&](TVORKELSession*) { ++shutdowns; };
    work.Close();
    EXPECT_FALSE(work.Active());
    EXPECT_EQ(shutdowns, 1);
}

// Databases and datasets that name a session by its old name follow its
// rename, so that they still open through it.
TEST_F(SessionTest, RenamingASessionTakesItsDatabasesAndDatasetsAlong) {
    CreateTable("T");
    auto owner = std::make_unique<platform::TComponent>(nullptr);
    auto* work = new TVORKELSession(owner.get());
    work->SetSessionName(u"Work");
    auto* database = new TVORKELDatabase(owner.get());
    database->SetDatabaseName(u"Mine");
    database->SetDirectory(U16(Dir()));
    database->SetSessionName(u"Work");
    auto* table = new TTestTable(owner.get());
    // The lower-case spelling is deliberate: the table must still be matched to the session named
    // Work and receive the new name, so the comparison of session names ignores case.
    table->SetSessionName(u"work");
    table->SetDatabaseName(u"Mine");
    table->TableName = "T";
    // This table names no session. It shows that a rename touches only components that carried the
    // old name: its session name must stay empty.
    auto* elsewhere = new TTestTable(owner.get());
    elsewhere->SetDatabaseName(U16(Dir()));
    elsewhere->TableName = "T";

    work->SetSessionName(u"Renamed");
    EXPECT_EQ(database->SessionName(), u"Renamed");
    EXPECT_EQ(table->SessionName(), u"Renamed");
    EXPECT_EQ(elsewhere->SessionName(), u"");
    // Nothing has opened the session so far. Opening the table has to find database Mine through
    // the new name and activate the session on the way, which the next two checks confirm.
    table->Open();
    EXPECT_TRUE(work->Active());
    EXPECT_EQ(table->Database(), database);
    table->Close();
}

TEST_F(SessionTest, SettingsReachTheSessionManagerOnlyWhileActive) {
    TVORKELSession& work = NewSession(u"Work");
    work.SetLockRetryCount(0);
    work.SetLockWaitTime(7);
    work.SetLockProtocol(lpOptimistic);
    // A value of 101 is not taken and the property reads 20. The same rule shows again below,
    // where 200 on the open session leaves the manager at the earlier 10.
    work.SetProgressSteps(101);
    EXPECT_EQ(work.ProgressSteps(), 20);
    work.SetProgressSteps(10);
    work.SetForceBufferFlush(true);
    work.SetPrivateDir(U16(Dir()));
    work.Open();
    // Everything set before Open must have been handed to the manager by now. The pointer is kept
    // so that the later setters can be seen acting on the same running manager, without reopening
    // the session.
    vorkelen::TVORKELSessionManager* manager = work.Handle();
    EXPECT_EQ(manager->LockRetries(), 0);
    EXPECT_EQ(manager->LockWait(), 7);
    EXPECT_EQ(manager->LockProtocol(), vorkelen::lpOptimistic);
    EXPECT_EQ(manager->Progress(), 10);
    EXPECT_TRUE(manager->ForceBufferFlush());
    EXPECT_FALSE(manager->StrictChangeDetection());
    // The manager reports the directory with a trailing backslash added, although it was set
    // without one.
    EXPECT_EQ(manager->GetPrivateDirectory(), Dir() + "\\");
    work.SetStrictChangeDetection(true);
    work.SetLockWaitTime(9);
    work.SetProgressSteps(200);
    EXPECT_TRUE(manager->StrictChangeDetection());
    EXPECT_EQ(manager->LockWait(), 9);
    EXPECT_EQ(manager->Progress(), 10);
}

TEST_F(SessionTest, PrivateDirDefaultsToTheTemporaryFolder) {
    EXPECT_FALSE(Default().PrivateDir().empty());
    EXPECT_EQ(Default().PrivateDir().back(), u'/');
    // Two calls must give the same manager, not a new one each time. The default session is active
    // afterwards although the test never opens it explicitly.
    EXPECT_EQ(Default().Handle(), Default().Handle());
    EXPECT_TRUE(Default().Active());
}

TEST_F(SessionTest, FailureMessages) {
    TVORKELSession& work = NewSession(u"Work");
    struct TCase {
        const char* what;
        std::function<void()> act;
        std::string message;
    };
    // The cases share one session and depend on their order. The first three need it inactive;
    // "name while active" opens it through the comma expression before renaming, and it stays open
    // for the two cases after it. DEFAULT collides with the existing Default because case is
    // ignored.
    const std::vector<TCase> cases = {
        {"name of another session", [&] { work.SetSessionName(u"DEFAULT"); }, "Session name 'DEFAULT' already exists"},
        {"password while inactive", [&] { work.AddPassword(u"x"); },
         "Cannot perform this operation on an inactive session"},
        {"remove password while inactive", [&] { work.RemoveAllPasswords(); },
         "Cannot perform this operation on an inactive session"},
        {"name while active", [&] { work.Open(), work.SetSessionName(u"Other"); },
         "Cannot perform this operation on an active session"},
        {"session type while active", [&] { work.SetSessionType(stRemote); },
         "Cannot perform this operation on an active session"},
        {"auto-session while active", [&] { work.SetAutoSessionName(true); },
         "Cannot perform this operation on an active session"},
    };
    for (const TCase& c : cases) EXPECT_EQ(MessageOf(c.act), c.message) << c.what;
}

TEST_F(SessionTest, AFailingActivationLeavesTheSessionInactive) {
    auto* unnamed = new TVORKELSession(nullptr);
    EXPECT_EQ(MessageOf([&] { unnamed->Open(); }), "Session name is missing");
    EXPECT_FALSE(unnamed->Active());
    TVORKELSession& work = NewSession(u"Work");
    // An exception from the startup handler must reach the caller of Open with its text unchanged,
    // and the half-finished activation must be undone, so Active is false afterwards.
    work.OnStartup = [](TVORKELSession*) { throw platform::EDatabaseError("refused"); };
    EXPECT_EQ(MessageOf([&] { work.Open(); }), "refused");
    EXPECT_FALSE(work.Active());
}

TEST_F(SessionTest, AutomaticNaming) {
    platform::TComponent form(nullptr);
    auto* session = new TVORKELSession(&form);
    session->SetName(u"Session1");
    session->SetAutoSessionName(true);
    // The automatic name is the component's name, an underscore and a number: Session1 gives
    // Session1_1. It follows later changes of the component name, and setting it by hand is
    // refused.
    EXPECT_EQ(session->SessionName(), u"Session1_1");
    EXPECT_EQ(MessageOf([&] { session->SetSessionName(u"Mine"); }),
              "Cannot perform this operation on the active auto-session");
    session->SetName(u"Main");
    EXPECT_EQ(session->SessionName(), u"Main_1");
    // The constructor itself throws, because a form that holds an auto-session accepts no second
    // session.
    EXPECT_EQ(MessageOf([&] { new TVORKELSession(&form); }), "This auto-session already exists");
    // A database of the same owner follows the session's name.
    auto* database = new TVORKELDatabase(&form);
    session->SetName(u"Renamed");
    EXPECT_EQ(database->SessionName(), u"Renamed_1");
    EXPECT_EQ(database->Session(), session);

    platform::TComponent other_form(nullptr);
    auto* first = new TVORKELSession(&other_form);
    auto* second = new TVORKELSession(&other_form);
    second->SetName(u"S");
    // The same rule from the other side: two ordinary sessions may share a form, but then neither
    // can turn into the auto-session.
    EXPECT_EQ(MessageOf([&] { second->SetAutoSessionName(true); }),
              "The active auto-session can be the only active session");
    (void)first;

    // Numbers: the freed auto-session's number goes to the next one.
    platform::TComponent third_form(nullptr);
    auto* next = new TVORKELSession(&third_form);
    next->SetName(u"N");
    next->SetAutoSessionName(true);
    EXPECT_EQ(next->SessionName(), u"N_2");
    // Deleting the session while its form still lives gives number 1 back. N took 2 because 1 was
    // in use, and R now gets 1, the free number, instead of 3.
    delete session;
    platform::TComponent fourth_form(nullptr);
    auto* reuse = new TVORKELSession(&fourth_form);
    reuse->SetName(u"R");
    reuse->SetAutoSessionName(true);
    EXPECT_EQ(reuse->SessionName(), u"R_1");
}

// ---- Passwords of an encrypted table --------------------------------------------------------

class SessionPasswordTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // The last argument is the password the table is encrypted with, the same "pw" the cases
        // add.
        CreateTable("Secret", "ID:INTEGER", "pw");
    }
    // Opens the encrypted table through a cursor on a database of Session;
    // the engine error code, 0 when it opens.
    int OpenSecret(TVORKELSession& Session) {
        TVORKELDatabase database(&Session);
        database.SetDatabaseName(u"Data");
        database.SetDirectory(U16(Dir()));
        // Most cases hand over a session that was never opened, and adding a password to an
        // inactive one fails. Opening the database must therefore activate the session before any
        // handler is asked.
        database.Open();
        return CodeOf([&] {
            // The cursor lives inside the lambda, so it is freed before the database goes out of
            // scope, also when OpenCursor throws.
            std::unique_ptr<vorkelen::TVORKELCursor> cursor(new vorkelen::TVORKELCursor(database.Handle(), false));
            cursor->SetTableName("Secret");
            cursor->OpenCursor(false, false);
        });
    }
};

TEST_F(SessionPasswordTest, CasesOfAskingForThePassword) {
    struct TCase {
        const char* what;
        std::function<void(TVORKELSession&, int& asked)> arrange;
        int code;
        int asked;
    };
    const std::vector<TCase> cases = {
        {"added before", [](TVORKELSession& s, int& asked) {
             s.Open();
             s.AddPassword(u"pw");
             s.OnPassword = [&asked](TVORKELSession*, bool&) { ++asked; };
         }, 0, 0},
        {"OnPassword adds it and continues", [](TVORKELSession& s, int& asked) {
             s.OnPassword = [&asked](TVORKELSession* sender, bool& proceed) {
                 ++asked;
                 sender->AddPassword(u"pw");
                 proceed = true;
             };
         }, 0, 1},
        {"OnPassword does not continue", [](TVORKELSession& s, int& asked) {
             // Adding the right password is not enough: proceed is left untouched, which counts as
             // giving up, and the open fails.
             s.OnPassword = [&asked](TVORKELSession* sender, bool&) {
                 ++asked;
                 sender->AddPassword(u"pw");
             };
         }, 10498, 1},
        {"dialog adds it and answers OK", [](TVORKELSession& s, int& asked) {
             platform::PasswordDialog() = [&asked, &s](platform::IDBSession& session) {
                 ++asked;
                 EXPECT_EQ(&session, static_cast<platform::IDBSession*>(&s));
                 session.AddPassword(u"pw");
                 return true;
             };
         }, 0, 1},
        {"dialog cancelled", [](TVORKELSession&, int& asked) {
             platform::PasswordDialog() = [&asked](platform::IDBSession&) {
                 ++asked;
                 return false;
             };
         }, 10498, 1},
        {"no handler and no dialog", [](TVORKELSession&, int&) {}, 10498, 0},
        {"wrong password given up after one more ask", [](TVORKELSession& s, int& asked) {
             s.OnPassword = [&asked](TVORKELSession* sender, bool& proceed) {
                 sender->AddPassword(u"wrong");
                 // The first ask makes asked 1 and proceeds, the wrong password fails again, and
                 // the second ask makes it 2 and stops: two asks, then the error.
                 proceed = ++asked < 2;
             };
         }, 10498, 2},
    };
    int number = 0;
    for (const TCase& c : cases) {
        // Drops the dialog of the previous case, otherwise "no handler and no dialog" would still
        // find one.
        platform::PasswordDialog() = nullptr;
        TVORKELSession& session = NewSession(U16("P" + std::to_string(++number)));
        int asked = 0;
        c.arrange(session, asked);
        EXPECT_EQ(OpenSecret(session), c.code) << c.what;
        EXPECT_EQ(asked, c.asked) << c.what;
        // The handlers refer to this round's asked counter, so the session must not outlive the
        // round.
        delete &session;
    }
}

TEST_F(SessionPasswordTest, PasswordsGoWithTheDeactivatedSession) {
    TVORKELSession& session = NewSession(u"P");
    session.Open();
    session.AddPassword(u"pw");
    EXPECT_EQ(OpenSecret(session), 0);
    // Closing forgets the passwords. With no handler and no dialog set, the reopened session fails
    // at once with the missing-password code.
    session.Close();
    session.Open();
    EXPECT_EQ(OpenSecret(session), 10498);
    session.AddPassword(u"pw");
    session.RemovePassword(u"pw");
    EXPECT_EQ(OpenSecret(session), 10498);
}

}  // namespace
