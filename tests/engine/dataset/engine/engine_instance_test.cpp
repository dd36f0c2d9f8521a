/*
 * Checks the engine component, the instance shared behind it and the storage manager below that,
 * from start-up through settings and activation to shutdown. A setting made on the component lands
 * in the shared instance and is normally passed on to the manager at once; the lock file name
 * waits until activation. Activating initializes the manager, and deactivating closes the sessions
 * the engine runs itself. The engine, its instance and the default session are global state, so a
 * test that needs fresh defaults shuts the components down and starts them again, in that order.
 */
#include "engine/dataset/engine/engine_instance.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/dataset/database/database.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "tests/engine/dataset/dataset_test_support.h"

namespace {

using namespace dataset_test;

// Compared as a whole, so the exact wording is part of what the settings test checks.
constexpr const char* kEngineActive = "Cannot perform this operation when the engine is active";

// Adds access to the manager under the instance, so a test can compare the value a component
// reports with the one the storage layer works with.
class EngineInstanceTest : public DatasetTest {
protected:
    vorkelen::TVORKELEngineManager& Manager() { return *Instance().Handle(); }
};

TEST_F(EngineInstanceTest, StartUpMakesTheEngineAndDefaultSessionAndTouchesNothing) {
    EXPECT_NE(GetGlobalEngine(), nullptr);
    ASSERT_NE(GetDefaultSession(), nullptr);
    EXPECT_EQ(Default().SessionName(), u"Default");
    EXPECT_TRUE(Default().IsDefault());
    EXPECT_FALSE(Default().Active());
    EXPECT_FALSE(Engine().Active());
    EXPECT_EQ(Engine().SessionCount(), 1);
    EXPECT_EQ(&vorkelen::GetEngineManager(), Instance().Handle());
    // Start-up alone must not write to disk, so the test folder has to be empty, without even a
    // lock file.
    EXPECT_TRUE(std::filesystem::is_empty(Dir()));
    EXPECT_EQ(Engine().EngineVersion(), u"4.50 Build 6");
    // Assigning the version is accepted without an exception but has no effect; the value below
    // must be unchanged.
    Engine().SetEngineVersion(u"9.99");
    EXPECT_EQ(Engine().EngineVersion(), u"4.50 Build 6");
}

TEST_F(EngineInstanceTest, SettingsAsStoredAndAsPushed) {
    // One setting to try: set runs against an engine restarted with its defaults, and read then
    // joins the component's value and mostly the manager's as "component/manager". A null read
    // marks a case in which set has to raise an exception, and expected then holds its message.
    struct TCase {
        const char* what;
        bool active;
        std::function<void(TVORKELEngine&)> set;
        std::function<std::string(TVORKELEngine&, vorkelen::TVORKELEngineManager&)> read;
        std::string expected;  // what read gives, or the message raised
    };
    auto num = [](auto v) { return std::to_string(v); };
    // Values out of range are treated in two ways. Buffer sizes and counts are raised to their
    // minimum, so 1000 becomes 8192 and -5 becomes 8, while a threshold of 150 or a read-lock
    // count of 0 is dropped and the default stays. The lock file name is the pair whose halves
    // differ, as the manager still has the old name.
    const std::vector<TCase> cases = {
        {"data buffer size below minimum", false, [](auto& e) { e.SetMaxTableDataBufferSize(1000); },
         [&](auto& e, auto& m) { return num(e.MaxTableDataBufferSize()) + "/" + num(m.MaxDataBufferSize()); },
         "8192/8192"},
        {"index buffer size below minimum", false, [](auto& e) { e.SetMaxTableIndexBufferSize(1000); },
         [&](auto& e, auto& m) { return num(e.MaxTableIndexBufferSize()) + "/" + num(m.MaxIndexBufferSize()); },
         "32768/32768"},
        {"blob buffer count below minimum", false, [](auto& e) { e.SetMaxTableBlobBufferCount(3); },
         [&](auto& e, auto& m) { return num(e.MaxTableBlobBufferCount()) + "/" + num(m.MaxBlobBufferCount()); },
         "32/32"},
        {"index buffer count below minimum", false, [](auto& e) { e.SetMaxTableIndexBufferCount(-5); },
         [&](auto& e, auto& m) { return num(e.MaxTableIndexBufferCount()) + "/" + num(m.MaxIndexBufferCount()); },
         "8/8"},
        {"extension without a point", false, [](auto& e) { e.SetTableDataExtension(u"tbl"); },
         [](auto& e, auto& m) { return U8(e.TableDataExtension()) + "/" + m.DataExtension(); }, ".tbl/.tbl"},
        {"extension with a point", false, [](auto& e) { e.SetTableBlobBackupExtension(u".bb2"); },
         [](auto& e, auto& m) { return U8(e.TableBlobBackupExtension()) + "/" + m.BlobBackupExtension(); },
         ".bb2/.bb2"},
        {"threshold above 100 ignored", false, [](auto& e) { e.SetTableFilterIndexThreshhold(150); },
         [&](auto& e, auto& m) { return num(e.TableFilterIndexThreshhold()) + "/" + num(m.FilterIndexThreshhold()); },
         "1/1"},
        {"threshold of 100 taken", false, [](auto& e) { e.SetTableFilterIndexThreshhold(100); },
         [&](auto& e, auto& m) { return num(e.TableFilterIndexThreshhold()) + "/" + num(m.FilterIndexThreshhold()); },
         "100/100"},
        {"read-lock count 0 ignored", false, [](auto& e) { e.SetTableMaxReadLockCount(0); },
         [&](auto& e, auto& m) { return num(e.TableMaxReadLockCount()) + "/" + num(m.MaxReadLockCount()); },
         "100/100"},
        {"timeout", false, [](auto& e) { e.SetTableWriteLockTimeout(5); },
         [&](auto& e, auto& m) { return num(e.TableWriteLockTimeout()) + "/" + num(m.WriteLockTimeout()); }, "5/5"},
        {"engine type", false, [](auto& e) { e.SetEngineType(etServer); },
         [&](auto& e, auto& m) { return num(int(e.EngineType())) + "/" + num(int(m.IsServer())); }, "1/1"},
        {"signature", false, [](auto& e) { e.SetEngineSignature(u"MYSIG"); },
         [](auto& e, auto& m) { return U8(e.EngineSignature()) + "/" + m.Signature(); }, "MYSIG/MYSIG"},
        {"lock file name waits for Initialize", false, [](auto& e) { e.SetLockFileName(u"other.lck"); },
         [](auto& e, auto& m) { return U8(e.LockFileName()) + "/" + m.LockFileName(); }, "other.lck/vorkel.lck"},
        {"filter record counts while active", true, [](auto& e) { e.SetFilterRecordCounts(false); },
         [&](auto& e, auto&) { return num(int(e.FilterRecordCounts())); }, "0"},
        {"buffer size while active", true, [](auto& e) { e.SetMaxTableDataBufferSize(65536); }, nullptr,
         kEngineActive},
        {"extension while active", true, [](auto& e) { e.SetTableIndexExtension(u".ix"); }, nullptr, kEngineActive},
        {"server port while active", true, [](auto& e) { e.SetServerMainPort(1); }, nullptr, kEngineActive},
        {"same value while active", true, [](auto& e) { e.SetTableReadLockTimeout(90); },
         [&](auto& e, auto&) { return num(e.TableReadLockTimeout()); }, "90"},
    };
    for (const TCase& c : cases) {
        // A restart before each case brings the defaults back. Otherwise a value from an earlier
        // case would remain in the shared instance and spoil expectations such as "1/1", and an
        // engine activated by one case would refuse the settings of the next.
        ShutDownDatasetComponents();
        StartDatasetComponents();
        if (c.active) Engine().SetActive(true);
        const std::string message = MessageOf([&] { c.set(Engine()); });
        if (!c.read) {
            EXPECT_EQ(message, c.expected) << c.what;
            // Nothing changed, here or in the manager.
            EXPECT_EQ(Engine().MaxTableDataBufferSize(), 32768) << c.what;
            // Every refused case checks all four values, whichever setter ran, so each setter is
            // covered and a side effect on another setting shows up too.
            EXPECT_EQ(Manager().MaxDataBufferSize(), 32768) << c.what;
            EXPECT_EQ(Engine().TableIndexExtension(), u".idx") << c.what;
            EXPECT_EQ(Engine().ServerMainPort(), 12005) << c.what;
            continue;
        }
        // Dropped and adjusted values must pass silently, and so must assigning the current value
        // while the engine is active.
        EXPECT_EQ(message, "") << c.what;
        EXPECT_EQ(c.read(Engine(), Manager()), c.expected) << c.what;
    }
}

TEST_F(EngineInstanceTest, LockFileNameReachesTheManagerAtActivation) {
    Engine().SetLockFileName(u"other.lck");
    // Activation is the moment the stored name is handed down; until then the manager keeps its
    // previous one.
    Engine().SetActive(true);
    EXPECT_EQ(Manager().LockFileName(), "other.lck");
}

TEST_F(EngineInstanceTest, TwoEngineComponentsShareOneInstance) {
    auto second = std::make_unique<TVORKELEngine>(nullptr);
    EXPECT_EQ(&second->Instance(), &Engine().Instance());
    // Set through one component and read through the other, which works because the value lives in
    // the instance and not in the component.
    second->SetTableReadLockTimeout(7);
    EXPECT_EQ(Engine().TableReadLockTimeout(), 7);
    second.reset();
    // Freeing one of two components must leave the instance and its settings alive; it goes away
    // with the last component.
    ASSERT_NE(GetGlobalEngineInstance(), nullptr);
    EXPECT_EQ(Engine().TableReadLockTimeout(), 7);
    EXPECT_EQ(TVORKELEngine::ComponentCount(), 1);
}

TEST_F(EngineInstanceTest, FreeingTheLastEngineFreesEverySessionAndClearsTheReferences) {
    // Not deleted in this test: the shutdown frees the session along with the engine, so the
    // pointer must not be used after that.
    auto* work = new TVORKELSession(nullptr);
    work->SetSessionName(u"Work");
    work->SetActive(true);
    auto database = std::make_unique<TVORKELDatabase>(nullptr);
    database->SetDatabaseName(u"Data");
    database->SetDirectory(U16(Dir()));
    database->SetConnected(true);
    // The lock file shows that the database is really connected; without it the release checked
    // further down would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(Path("vorkel.lck")));
    ShutDownDatasetComponents();
    EXPECT_EQ(GetGlobalEngine(), nullptr);
    EXPECT_EQ(GetGlobalEngineInstance(), nullptr);
    EXPECT_EQ(GetDefaultSession(), nullptr);
    // The database outlives its session. It has to be disconnected and its session pointer
    // cleared, or destroying it later would reach into a freed object.
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(database->Session(), nullptr);
    // The lock file is let go: another process takes the table's folder exclusively.
    CreateTable("T");
    EXPECT_EQ(probe_test::RunProbeOutput({"try", Dir(), "T", "exclusive"}).first, "OK\n");
    // The database goes before the components return, so it never meets the new engine.
    database.reset();
    StartDatasetComponents();
}

TEST_F(EngineInstanceTest, ActivatingTwiceStartsOnce) {
    int startups = 0;
    int shutdowns = 0;
    // Both handlers hold references to the local counters, so the engine must be inactive again
    // before the test ends.
    Engine().Events().OnStartup = [&](TVORKELEngineInstance* sender) {
        EXPECT_EQ(sender, &Instance());
        ++startups;
    };
    Engine().Events().OnShutdown = [&](TVORKELEngineInstance*) { ++shutdowns; };
    Engine().SetActive(true);
    Engine().SetActive(true);
    EXPECT_EQ(startups, 1);
    EXPECT_TRUE(Manager().Initialized());
    Default().SetActive(true);
    // Deactivating the engine takes the open default session down with it.
    Engine().SetActive(false);
    EXPECT_FALSE(Default().Active());
    EXPECT_FALSE(Manager().Initialized());
    // The engine is already inactive, so this call must not raise a second shutdown event.
    Engine().SetActive(false);
    EXPECT_EQ(shutdowns, 1);
}

TEST_F(EngineInstanceTest, AnAcquiredSessionSurvivesCloseSessions) {
    Engine().SetActive(true);
    vorkelen::TVORKELSessionManager* manager = nullptr;
    // StartSession takes the pointer by reference and fills it in. The session is opened directly
    // at the manager, so no component knows of it yet.
    Manager().StartSession(manager);
    manager->SetName("Outer_3");
    manager->SetLockRetries(4);
    auto wrapper = std::make_unique<TVORKELSession>(nullptr);
    // The wrapper becomes active at once and reports the name and the retry count set on the
    // acquired session, not defaults of its own.
    wrapper->AcquireHandle(manager);
    Default().SetActive(true);
    EXPECT_TRUE(wrapper->Active());
    EXPECT_EQ(wrapper->SessionName(), u"Outer_3");
    EXPECT_EQ(wrapper->LockRetryCount(), 4);
    // Closes the default session, which the component opened itself, but passes over the wrapper,
    // whose handle came from outside.
    Instance().CloseSessions();
    EXPECT_FALSE(Default().Active());
    EXPECT_TRUE(wrapper->Active());
    EXPECT_EQ(wrapper->Handle(), manager);
    wrapper->SetActive(false);
    EXPECT_FALSE(wrapper->Active());
    // Deactivating the wrapper only detached it. Whoever started the session closes it, and does
    // so after the wrapper has let go.
    Manager().CloseSession(manager);
}

TEST_F(EngineInstanceTest, SessionRegistry) {
    auto* work = new TVORKELSession(nullptr);
    work->SetSessionName(u"Work");
    struct TCase {
        const char* name;
        TVORKELSession* found;
    };
    // An empty name stands for the default session, case is ignored, and an unknown name gives
    // null. SessionByName raises an exception for the same unknown name.
    const TCase cases[] = {{"", &Default()}, {"default", &Default()}, {"WORK", work}, {"Nobody", nullptr}};
    for (const TCase& c : cases) EXPECT_EQ(Engine().FindSession(U16(c.name)), c.found) << c.name;
    EXPECT_EQ(MessageOf([&] { Engine().SessionByName(u"Nobody"); }), "Session name 'Nobody' is not valid");
    platform::TStringList names;
    Engine().GetSessionNames(names);
    ASSERT_EQ(names.Count(), 2);
    EXPECT_EQ(names[0], "Default");
    EXPECT_EQ(names[1], "Work");

    // No session is called X yet, so OpenSession creates and activates one. The second call with
    // "x" must return that same object, which keeps the count at 3: Default, Work and X.
    TVORKELSession* opened = Engine().OpenSession(u"X");
    EXPECT_TRUE(opened->Active());
    EXPECT_EQ(opened->SessionName(), u"X");
    EXPECT_EQ(Engine().OpenSession(u"x"), opened);
    EXPECT_EQ(Engine().SessionCount(), 3);
    // Deleting a session also takes it out of the engine's list.
    delete opened;
    EXPECT_EQ(Engine().SessionCount(), 2);
}

TEST_F(EngineInstanceTest, SessionNumbersAreReusedLowestFirst) {
    EXPECT_EQ(Engine().AllocateSessionNumber(), 0);
    EXPECT_EQ(Engine().AllocateSessionNumber(), 1);
    EXPECT_EQ(Engine().AllocateSessionNumber(), 2);
    // 1 is released before 0, yet 0 must be handed out first: the lowest free number counts, not
    // the one released earliest.
    Engine().ReleaseSessionNumber(1);
    Engine().ReleaseSessionNumber(0);
    // A negative number must be ignored; were it taken as free, the next allocation would return
    // -1.
    Engine().ReleaseSessionNumber(-1);
    EXPECT_EQ(Engine().AllocateSessionNumber(), 0);
    EXPECT_EQ(Engine().AllocateSessionNumber(), 1);
    // 2 was never released, so once 0 and 1 are taken again the next number is 3.
    EXPECT_EQ(Engine().AllocateSessionNumber(), 3);
}

TEST_F(EngineInstanceTest, LocaleLookupsNeedTheActiveEngine) {
    // Even ID 0, which is valid once the engine runs, raises an exception before activation.
    EXPECT_EQ(MessageOf([&] { Engine().IsValidLocale(0); }),
              "Cannot perform this operation when the engine is not active");
    Engine().SetActive(true);
    EXPECT_TRUE(Engine().IsValidLocale(0));
    const platform::UnicodeString name = Engine().ConvertIDToLocaleConstant(0);
    EXPECT_EQ(name, u"ANSI Standard");
    // Locale names are matched without regard to case, and the name converts back to the ID it
    // came from.
    EXPECT_TRUE(Engine().IsValidLocaleConstant(u"ansi standard"));
    EXPECT_EQ(Engine().ConvertLocaleConstantToID(name), 0);
    platform::TStringList names;
    Engine().GetLocaleNames(names);
    EXPECT_GT(names.Count(), 1);
}

}  // namespace
