// The server administration of the engine component and instance: refused
// while the engine is inactive, and without effect in a client engine.
#include <functional>
#include <string>
#include <vector>

#include "engine/dataset/engine/engine_component.h"
#include "engine/dataset/session/session.h"
#include "platform/core/exceptions.h"
#include "tests/engine/dataset/dataset_test_support.h"

namespace {

using namespace dataset_test;

// Runs on the engine component that the shared dataset fixture supplies, without a server or
// settings of its own.
class EngineServerTest : public DatasetTest {};

TEST_F(EngineServerTest, ServerOperationsNeedAnActiveEngineAndDoNothingInAClient) {
    platform::TStringList list;
    platform::UnicodeString text = u"untouched";
    TDatabaseRights rights{drRead};
    TEventSettings event;
    double when = 0;
    TVORKELEngine& engine = Engine();
    // The lambdas capture the locals by reference, so one list of calls can be run twice: first
    // expecting a refusal from each, then expecting each to return quietly.
    const std::vector<std::function<void()>> operations = {
        [&] { engine.GetServerUserNames(list); },
        [&] { engine.AddServerUser(u"u", u"p", 1, false, u""); },
        [&] { engine.GetServerDatabase(u"d", text, text); },
        [&] { engine.GetServerDatabaseUser(u"d", u"u", rights); },
        [&] { engine.AddServerEvent(u"e", event); },
        [&] { engine.GetServerEvent(u"e", event, when); },
        [&] { engine.StartMainServer(); },
        [&] { engine.GetServerSessionCount(); },
    };
    engine.SetActive(false);
    // ADD_FAILURE is reached only when a call returns normally; an exception of another type
    // leaves the test body and fails the test as well.
    for (const auto& operation : operations) {
        try {
            operation();
            ADD_FAILURE() << "an inactive engine served";
        } catch (const platform::EDatabaseError& e) {
            EXPECT_STREQ(e.what(), "Cannot perform this operation when the engine is not active");
        }
    }
    engine.SetActive(true);
    // Filled only after the refused pass, so the count of 0 below shows that the active client
    // engine still empties the caller's list before it returns.
    list.Add("stale");
    for (const auto& operation : operations) operation();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(engine.GetServerLogCount(), 0);
    EXPECT_EQ(engine.GetServerSessionCount(), 0);
    EXPECT_EQ(engine.GetServerUpTime(), 0);
    EXPECT_EQ(engine.GetServerLogRecord(1).Text(), "");
    // A start value other than 0 shows that the refused lookup leaves the output as it was.
    int32_t id = 5;
    double created = 0;
    double last = 0;
    platform::UnicodeString user = u"x";
    bool encrypted = false;
    EXPECT_FALSE(engine.GetServerSessionInfo(1, id, created, last, user, user, encrypted, user));
    EXPECT_EQ(id, 5);
    EXPECT_FALSE(engine.DisconnectServerSession(1));
}

}  // namespace
