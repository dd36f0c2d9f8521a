// The engine manager's session list: session managers started, closed and
// cleared, Reset freeing every session with its databases while the files and
// locales they use are still there, and a shutdown that leaves no lock for
// another process to wait for.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/files/file_registry.h"
#include "engine/storage/manager/services/dataset_services.h"
#include "platform/core/string_list.h"
#include "tests/engine/storage/database/lock_test_support.h"

namespace {

using namespace lock_test;
using os_test::RunProbe;

// An engine instance of the test's own, so that resetting its manager leaves
// the process-wide default manager alone.
class TTestEngineInstance : public TVORKELEngineInstanceServices {
public:
    TVORKELEngineManager& EngineManager() override { return Manager; }
    TVORKELEngineManager Manager;
};

// Given to a session manager as its callback object: writes "free NAME" to
// the log when the session manager frees it, after running OnFree.
class TFreeMarker : public vorkellb::TVORKELBaseObject {
public:
    TFreeMarker(std::vector<std::string>& Log, std::string Name, std::function<void()> OnFree)
        : log_(Log), name_(std::move(Name)), on_free_(std::move(OnFree)) {}
    ~TFreeMarker() override {
        if (on_free_) on_free_();
        log_.push_back("free " + name_);
    }

private:
    std::vector<std::string>& log_;
    std::string name_;
    std::function<void()> on_free_;
};

class EngineSessionsTest : public LockTest {
protected:
    void SetUp() override {
        SetGlobalEngineInstance(&instance_);
        LockTest::SetUp();
    }
    void TearDown() override {
        Manager().Reset();
        LockTest::TearDown();
        SetGlobalEngineInstance(nullptr);
    }

    TVORKELEngineManager& Manager() { return instance_.Manager; }

    // A started session whose freeing is logged under Name.
    TVORKELSessionManager* Start(const std::string& Name, std::function<void()> OnFree = {}) {
        TVORKELSessionManager* session = nullptr;
        Manager().StartSession(session);
        EXPECT_NE(session, nullptr);
        session->SetName(Name);
        session->SetCallbackSessionObject(std::make_unique<TFreeMarker>(log_.Lines, Name, std::move(OnFree)));
        return session;
    }

    // Whether the registry holds an operating-system file of that name.
    bool Registered(const std::string& Name) {
        TVORKELFileRegistry& registry = Manager().FileRegistry();
        registry.WriteLockPhysicalFileList();
        int32_t position = 0;
        const bool found = registry.FindFile(Name, false, position);
        registry.WriteUnlockPhysicalFileList();
        return found;
    }

    TTestEngineInstance instance_;
    TTableLog log_;
};

TEST_F(EngineSessionsTest, SessionsAreFreedByCloseOrResetOnlyWhileListed) {
    // Steps: "start X", "close X" (a started session), "close outside" (a
    // session manager the engine manager did not start), "close null",
    // "reset", "initialize". Every case ends with a reset.
    const struct {
        const char* what;
        std::vector<std::string> steps;
        std::vector<std::string> freed;
    } cases[] = {
        {"closing one frees only it; reset frees the rest, first started first",
         {"start A", "start B", "start C", "close B"},
         {"free B", "free A", "free C"}},
        {"a session manager that is not listed is left alone",
         {"start A", "close outside", "close null"},
         {"free A"}},
        {"closing every session leaves nothing to reset", {"start A", "start B", "close A", "close B"},
         {"free A", "free B"}},
        {"reset without sessions frees nothing", {"reset"}, {}},
        {"sessions start again after a reset", {"start A", "reset", "initialize", "start B", "close B"},
         {"free A", "free B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log_.Lines.clear();
        TVORKELSessionManager outside(&Manager());
        std::map<std::string, TVORKELSessionManager*> started;
        for (const std::string& step : c.steps) {
            const std::string argument = step.substr(step.find(' ') + 1);
            if (step.starts_with("start ")) {
                started[argument] = Start(argument);
            } else if (step == "close outside") {
                Manager().CloseSession(&outside);
            } else if (step == "close null") {
                Manager().CloseSession(nullptr);
            } else if (step.starts_with("close ")) {
                Manager().CloseSession(started.at(argument));
            } else if (step == "reset") {
                Manager().Reset();
            } else if (step == "initialize") {
                Manager().Initialize("vorkel.lck");
            }
        }
        Manager().Reset();
        EXPECT_EQ(log_.Lines, c.freed);
        EXPECT_EQ(outside.EngineManager(), &Manager());
        Manager().Initialize("vorkel.lck");
    }
}

TEST_F(EngineSessionsTest, StartedSessionBelongsToTheEngineManagerAndOpensDatabases) {
    TVORKELSessionManager* first = Start("First");
    TVORKELSessionManager* second = Start("Second");
    EXPECT_NE(first, second);
    EXPECT_EQ(first->EngineManager(), &Manager());
    EXPECT_EQ(first->LockRetries(), 15);
    EXPECT_FALSE(first->IsRemote());
    // Each session has databases of its own, even on one directory.
    TVORKELDatabaseManager* a = first->OpenDatabase("", Dir(), false, false, false);
    TVORKELDatabaseManager* b = second->OpenDatabase("", Dir(), false, false, false);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->SessionManager(), first);
    Manager().CloseSession(first);
    EXPECT_EQ(log_.Lines, std::vector<std::string>{"free First"});
    EXPECT_EQ(b->UseCount(), 1);
    EXPECT_TRUE(second->GetHasOpenDirectories());
}

TEST_F(EngineSessionsTest, ResetFreesEachSessionWithItsDatabasesBeforeFilesAndLocalesGo) {
    UseFakeTables(&log_);
    MakeTables({"JPDiary", "KINSEN"});
    TVORKELSessionManager* one = Start("One");
    TVORKELSessionManager* two = Start("Two");
    TVORKELDatabaseManager* diary = one->OpenDatabase("", Dir(), false, false, false);
    TVORKELDatabaseManager* cash = two->OpenDatabase("", Dir(), false, false, false);
    const std::string lock_file = diary->Directory() + Manager().LockFileName();
    TVORKELDatabaseTableServices* jpdiary = diary->OpenTable("JPDiary", "", false, false, false, false, false, true);
    TVORKELDatabaseTableServices* kinsen = cash->OpenTable("KINSEN", "", false, false, false, false, false, true);
    cash->StartTransaction(false);
    ASSERT_TRUE(Registered(lock_file));

    // What each table finds while it is freed.
    std::vector<std::string> seen;
    auto look = [&](TFakeTable& table) {
        seen.push_back(table.GetTableName() + (Manager().Initialized() ? " active" : " inactive") +
                       (Manager().LocaleList().empty() ? " no locales" : " locales") +
                       (Registered(lock_file) ? " lock file" : " no lock file"));
    };
    Fake(jpdiary).on_free = look;
    Fake(kinsen).on_free = look;
    log_.Lines.clear();
    Manager().Reset();

    EXPECT_EQ(log_.Lines, (std::vector<std::string>{"reset JPDiary", "free One", "free JPDiary", "rollback KINSEN",
                                                    "reset KINSEN", "free Two", "free KINSEN"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"JPDiary active locales lock file", "KINSEN active locales lock file"}));
    EXPECT_FALSE(Manager().Initialized());
    EXPECT_TRUE(Manager().LocaleList().empty());
    EXPECT_FALSE(Registered(lock_file));
    ExpectNoProtocolLock(LockPath());
}

TEST_F(EngineSessionsTest, SessionClosedWhileAnotherIsFreedIsFreedOnce) {
    // As a cursor's private session is closed while its own session goes.
    TVORKELSessionManager* inner = Start("Inner");
    TVORKELSessionManager* outer = nullptr;
    outer = Start("Outer", [&] {
        Manager().CloseSession(inner);
        Manager().CloseSession(outer);  // no longer listed: nothing happens
    });
    Manager().CloseSession(outer);
    EXPECT_EQ(log_.Lines, (std::vector<std::string>{"free Inner", "free Outer"}));

    // A reset frees the oldest first: the private session, started after
    // its owner's, is closed by the owner and not freed a second time.
    log_.Lines.clear();
    outer = Start("Outer", [&] { Manager().CloseSession(inner); });
    inner = Start("Inner");
    Start("Last");
    Manager().Reset();
    EXPECT_EQ(log_.Lines, (std::vector<std::string>{"free Inner", "free Outer", "free Last"}));
}

TEST_F(EngineSessionsTest, SessionListLockIsReentrantForItsHolder) {
    Manager().LockSessionManagerList();
    TVORKELSessionManager* session = Start("Locked");
    Manager().CloseSession(session);
    Manager().UnlockSessionManagerList();
    EXPECT_EQ(log_.Lines, std::vector<std::string>{"free Locked"});
}

TEST_F(EngineSessionsTest, ShutdownLeavesNoLockForAnotherProcess) {
    UseFakeTables(&log_);
    MakeTables({"JPDiary", "KINSEN"});
    TVORKELSessionManager* session = Start("Default_-1");
    TVORKELDatabaseManager* database = session->OpenDatabase("", Dir(), false, false, false);
    ASSERT_NE(database->LockManager(), nullptr);
    ASSERT_FALSE(database->ReadOnly());
    database->LockManager()->AddTable("KINSEN")->WriteLock(true);
    database->OpenTable("JPDiary", "", false, false, false, false, false, true);
    platform::TStringList tables;
    tables.Add("JPDiary");
    database->StartTransaction(false, &tables);

    EXPECT_EQ(RunProbe({"try", Dir(), "KINSEN", "write", "--timeout-ms", "200"}).Lines,
              std::vector<std::string>{"ERROR 10227 VORKEL Engine Error # 10227 Cannot write lock the table 'KINSEN'"});
    Manager().Reset();
    ExpectNoProtocolLock(LockPath());
    EXPECT_EQ(RunProbe({"try", Dir(), "KINSEN", "write", "--timeout-ms", "200"}).Lines,
              std::vector<std::string>{"OK"});
    EXPECT_EQ(RunProbe({"try", Dir(), "JPDiary", "trans", "--timeout-ms", "200"}).Lines,
              std::vector<std::string>{"OK"});
}

}  // namespace
