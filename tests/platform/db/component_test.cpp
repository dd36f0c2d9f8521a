// Components, collections, connections, parameters and the session hooks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "platform/db/connection/custom_connection.h"
#include "platform/db/params/params.h"
#include "platform/db/session/db_session.h"
#include "tests/platform/db/memory_dataset.h"

namespace platform::testing {
namespace {

using ::testing::ElementsAre;

// Points to the log of the running test. It must be set before a LoggingComponent is destroyed or
// loaded, since both write through it without a check.
std::vector<std::string>* g_log = nullptr;
// Tags by address: a removal is announced while the removed component is
// being destroyed, so its own members are gone.
std::map<const TComponent*, std::string> g_tags;

// Writes its own destruction, loading and the removals it hears of to g_log, so that a test can
// compare the whole order as one list.
class LoggingComponent : public TComponent {
public:
    // A later component at a reused address overwrites the old tag, so entries need not be erased.
    LoggingComponent(TComponent* Owner, std::string Tag) : TComponent(Owner), FTag(std::move(Tag)) { g_tags[this] = FTag; }
    // Runs before the TComponent destructor, which is why a component's free line comes before the
    // lines of those who hear of its removal.
    ~LoggingComponent() override { g_log->push_back("free " + FTag); }
    void Loaded() override {
        TComponent::Loaded();
        g_log->push_back("loaded " + FTag);
    }
    void Notification(TComponent* AComponent, TOperation Operation) override {
        TComponent::Notification(AComponent, Operation);
        // The component's own removal is left out. AComponent serves just as a key into g_tags and
        // is not dereferenced.
        if (Operation == opRemove && AComponent != this) {
            g_log->push_back(FTag + " hears removal of " + g_tags[AComponent]);
        }
    }

private:
    std::string FTag;
};

TEST(ComponentTest, OwnedComponentsFreedLastCreatedFirstWithNotifications) {
    std::vector<std::string> log;
    g_log = &log;
    {
        LoggingComponent owner(nullptr, "owner");
        new LoggingComponent(&owner, "a");
        auto* b = new LoggingComponent(&owner, "b");
        b->SetName(u"B");
        // Names are compared without regard to case: B is found as b.
        EXPECT_EQ(owner.FindComponent(u"b"), b);
        // The name is refused because b has it, but by then c has been built and belongs to owner.
        // It therefore lives on and appears in both logs below.
        EXPECT_THROW((new LoggingComponent(&owner, "c"))->SetName(u"B"), EComponentError);
        LoggingComponent watcher(nullptr, "watcher");
        // The watcher has no owner in common with b, so it hears of the removal only because it
        // asks for it here.
        watcher.FreeNotification(b);
        log.clear();
        delete b;
        // The owner passes the news to what it owns, then hears it itself.
        EXPECT_THAT(log, ElementsAre("free b", "watcher hears removal of b", "a hears removal of b",
                                     "c hears removal of b", "owner hears removal of b"));
        // What follows comes from leaving the scope. The watcher was declared last and goes first.
        // Owner then logs its own line before its base destructor frees c and a, and it hears of
        // neither, because its override is gone by then.
        log.clear();
    }
    // c, created after a, goes first; a hears of it.
    EXPECT_THAT(log, ElementsAre("free watcher", "free owner", "a hears removal of c", "free c", "free a"));
    g_log = nullptr;
}

TEST(ComponentTest, LoadedRunsOnceAndStreamedActiveOpens) {
    std::vector<std::string> log;
    g_log = &log;
    {
        LoggingComponent c(nullptr, "c");
        // Set by hand, as no stream is read here; Loaded clears it through TComponent::Loaded.
        c.SetComponentState(csLoading, true);
        EXPECT_TRUE(c.HasState(csLoading));
        c.Loaded();
        EXPECT_FALSE(c.HasState(csLoading));
    }
    EXPECT_THAT(log, ElementsAre("loaded c", "free c"));
    g_log = nullptr;

    TMemoryDataSet data(nullptr, {{u"ID", ftInteger}});
    data.SetComponentState(csLoading, true);
    data.SetActive(true);  // kept until loading ends
    EXPECT_FALSE(data.Active());
    data.Loaded();
    EXPECT_TRUE(data.Active());
}

// A connection whose link is just a flag. Its hooks write to the same log as the events, so one
// list shows how the two interleave.
class TestConnection : public TCustomConnection {
public:
    using TCustomConnection::TCustomConnection;
    std::vector<std::string> Log;

protected:
    void DoConnect() override {
        Log.push_back("DoConnect");
        FConnected = true;
    }
    void DoDisconnect() override {
        // The datasets close before the line is logged and the flag drops, so their AfterClose
        // handlers run while the connection still counts as connected.
        CloseDataSets();
        Log.push_back("DoDisconnect");
        FConnected = false;
    }
    bool GetConnected() const override { return FConnected; }

private:
    bool FConnected = false;
};

TEST(ConnectionTest, ConnectsInOrderAndClosesItsDataSetsBeforeDisconnecting) {
    TestConnection connection(nullptr);
    connection.BeforeConnect = [&](TCustomConnection*) { connection.Log.push_back("BeforeConnect"); };
    connection.AfterConnect = [&](TCustomConnection*) { connection.Log.push_back("AfterConnect"); };
    connection.BeforeDisconnect = [&](TCustomConnection*) { connection.Log.push_back("BeforeDisconnect"); };
    connection.AfterDisconnect = [&](TCustomConnection*) { connection.Log.push_back("AfterDisconnect"); };
    // Held by pointer so that it can be freed while the connection lives, to show that a destroyed
    // client drops out of the list.
    auto first = std::make_unique<TMemoryDataSet>(nullptr, std::vector<Column>{{u"ID", ftInteger}});
    TMemoryDataSet second(nullptr, {{u"ID", ftInteger}});
    connection.RegisterClient(first.get(), [&](TCustomConnection*, bool on) {
        connection.Log.push_back(on ? "notify connect" : "notify disconnect");
    });
    // The callback is optional: this client gives none, but it is counted and closed like the
    // other.
    connection.RegisterClient(&second);
    EXPECT_EQ(connection.DataSetCount(), 2);
    connection.Open();
    first->Open();
    second.Open();
    first->AfterClose = [&](TDataSet*) { connection.Log.push_back("first closed"); };
    second.AfterClose = [&](TDataSet*) { connection.Log.push_back("second closed"); };
    connection.Close();
    // Clients hear of the connection between DoConnect and AfterConnect, and of its end before
    // their datasets are closed. The datasets close in reverse order of registration, second
    // before first.
    EXPECT_THAT(connection.Log,
                ElementsAre("BeforeConnect", "DoConnect", "notify connect", "AfterConnect", "BeforeDisconnect",
                            "notify disconnect", "second closed", "first closed", "DoDisconnect", "AfterDisconnect"));
    first.reset();  // a freed client leaves the list
    EXPECT_EQ(connection.DataSetCount(), 1);
    connection.UnRegisterClient(&second);
    EXPECT_EQ(connection.DataSetCount(), 0);
}

TEST(CollectionTest, ItemsHaveLastingIdsAndUpdatesAreBracketed) {
    TParams params;
    TParam* a = params.CreateParam(ftInteger, u"A", ptInput);
    TParam* b = params.CreateParam(ftString, u"B", ptInput);
    // Delete takes a position, here that of A. B moves to position 0 but keeps ID 1, and C gets ID
    // 2: an ID that was given out is not used again.
    params.Delete(0);
    TParam* c = params.CreateParam(ftString, u"C", ptInput);
    EXPECT_EQ(b->ID(), 1);
    EXPECT_EQ(c->ID(), 2);
    EXPECT_EQ(params.FindItemID(0), nullptr);
    (void)a;
    // The lookup ignores case, so c finds C.
    EXPECT_EQ(params.ParamByName(u"c"), c);
    EXPECT_THROW(params.ParamByName(u"A"), EDatabaseError);
    c->SetAsInteger(7);
    EXPECT_TRUE(c->Bound());
    TParams other;
    other.CreateParam(ftUnknown, u"C", ptInput);
    // Values are matched by name: C in other has no type of its own and takes the 7, while B has
    // no counterpart there and adds nothing.
    other.AssignValues(params);
    EXPECT_EQ(other.ParamByName(u"C")->AsInteger(), 7);
}

TEST(SessionHooksTest, PasswordDialogIsUnsetUntilSetAndAddsThroughTheSession) {
    // The hook is returned by reference and tests false while it holds no function.
    EXPECT_FALSE(PasswordDialog());
    EXPECT_FALSE(RemoteLoginDialog());
    // Keeps the passwords it is given, so the test can see that the dialog hands them over through
    // the session interface.
    struct Session : IDBSession {
        std::vector<UnicodeString> passwords;
        void AddPassword(const UnicodeString& p) override { passwords.push_back(p); }
        void RemovePassword(const UnicodeString&) override {}
        void RemoveAllPasswords() override { passwords.clear(); }
    } session;
    PasswordDialog() = [](IDBSession& s) {
        s.AddPassword(u"secret");
        return true;
    };
    EXPECT_TRUE(PasswordDialog()(session));
    EXPECT_EQ(session.passwords, std::vector<UnicodeString>{u"secret"});
    // The hook outlives this test, and the first check above relies on finding it empty, as on a
    // repeated run.
    PasswordDialog() = nullptr;
}

}  // namespace
}  // namespace platform::testing
