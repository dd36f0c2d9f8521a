// A remote session component against the loopback server (its own
// process): connection settings and their write rules, login through the
// event, through the platform's dialog hook and refused, trace records, and
// the administration operations with their conversions.
#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/params/vorkel_params.h"
#include "engine/dataset/session/session.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/os/error_codes.h"
#include "platform/core/exceptions.h"
#include "platform/db/session/db_session.h"
#include "tests/engine/dataset/dataset_test_support.h"
#include "tests/engine/storage/remote/loopback_process.h"

namespace {

using namespace dataset_test;

// Gives each test a loopback server of its own and a session component set up to reach it. The
// session stays inactive until the test activates it, because the connection settings can be
// written only before that.
class RemoteSessionTest : public DatasetTest {
protected:
    void TearDown() override {
        // The dialog hook outlives a test, and the lambda stored in it refers to the test's
        // locals, so it is dropped before anything else.
        platform::RemoteLoginDialog() = nullptr;
        // The session disconnects while its server still runs, so the server is stopped only
        // afterwards. The pointer stays null in a test that never called NewRemoteSession.
        if (session_ != nullptr) session_->SetActive(false);
        server_.reset();
        DatasetTest::TearDown();
    }
    // Starts the server first, because its port is known only then. A second call overwrites
    // session_ without deleting the old component, so a test that needs several sessions must
    // delete and null it between calls, as the login test does.
    TVORKELSession& NewRemoteSession(bool WithCredentials = true) {
        server_ = std::make_unique<remote_test::LoopbackServer>(Dir(), Path("requests.log"),
                                                                std::vector<std::string>{"--user", "admin:secret"});
        session_ = new TVORKELSession(nullptr);
        session_->SetSessionName(u"Remote");
        session_->SetSessionType(stRemote);
        session_->SetRemoteAddress(u"127.0.0.1");
        session_->SetRemotePort(server_->Port());
        // Without credentials the activation has to ask for them, which is what the login test
        // needs.
        if (WithCredentials) {
            session_->SetRemoteUser(u"admin");
            session_->SetRemotePassword(u"secret");
        }
        return *session_;
    }

    std::unique_ptr<remote_test::LoopbackServer> server_;
    TVORKELSession* session_ = nullptr;
};

TEST_F(RemoteSessionTest, SettingsHaveTheirDefaultsClampsAndWriteRules) {
    TVORKELSession& session = NewRemoteSession();
    // The defaults are read from an untouched component, since the helper has already changed
    // address, port and user on the other one.
    TVORKELSession fresh(nullptr);
    EXPECT_EQ(fresh.RemoteEncryptionPassword(), u"brindlewisp");
    EXPECT_EQ(fresh.RemoteAddress(), u"127.0.0.1");
    EXPECT_EQ(fresh.RemotePort(), 12005);
    EXPECT_EQ(fresh.RemoteTimeout(), 300);
    EXPECT_TRUE(fresh.RemotePing());
    EXPECT_EQ(fresh.RemotePingInterval(), 60);
    // A value below the minimum is raised, not refused: a timeout of 10 becomes 60, and a ping
    // interval of 5 becomes 30 below.
    session.SetRemoteTimeout(10);
    EXPECT_EQ(session.RemoteTimeout(), 60);
    session.SetRemotePingInterval(5);
    EXPECT_EQ(session.RemotePingInterval(), 30);
    session.SetRemotePing(false);
    session.SetActive(true);
    EXPECT_EQ(session.CurrentRemoteUser(), u"admin");
    EXPECT_NE(session.CurrentRemoteID(), 0);
    // Connection settings only while inactive; the five others reach the session manager.
    EXPECT_THROW(session.SetRemoteHost(u"elsewhere"), platform::EDatabaseError);
    EXPECT_THROW(session.SetRemotePort(1), platform::EDatabaseError);
    EXPECT_THROW(session.SetRemoteUser(u"x"), platform::EDatabaseError);
    // These setters are accepted on the active session. Reading the values back through Handle()
    // shows that they reached the running session manager and not just the component's fields; 120
    // is above the minimum of 60 and so arrives unchanged.
    session.SetRemoteTimeout(120);
    session.SetRemoteCompression(6);
    session.SetRemoteTrace(true);
    EXPECT_EQ(session.Handle()->TimeOut(), 120);
    EXPECT_EQ(session.Handle()->Compression(), 6);
    EXPECT_TRUE(session.Handle()->Tracing());
    // The current user and ID describe the login, not the settings, so they fall back to empty and
    // 0 when the session is deactivated.
    session.SetActive(false);
    EXPECT_EQ(session.CurrentRemoteUser(), u"");
    EXPECT_EQ(session.CurrentRemoteID(), 0);
}

TEST_F(RemoteSessionTest, RemoteOperationsAreRefusedWhileInactive) {
    // Never activated and without a server: the check for an active session has to come before any
    // attempt to send.
    TVORKELSession session(nullptr);
    platform::TStringList list;
    platform::UnicodeString text;
    TDatabaseRights rights;
    TEventSettings event;
    double when = 0;
    const std::vector<std::function<void()>> operations = {
        [&] { session.GetRemoteUserNames(list); },
        [&] { session.AddRemoteUser(u"u", u"p", 1, false, u""); },
        [&] { session.GetRemoteDatabase(u"d", text, text); },
        [&] { session.GetRemoteDatabaseUser(u"d", u"u", rights); },
        [&] { session.AddRemoteProcedure(u"p", u""); },
        [&] { session.GetRemoteEvent(u"e", event, when); },
        [&] { session.GetRemoteLogCount(); },
        [&] { session.GetRemoteSessionCount(); },
        [&] { session.GetRemoteServerName(); },
        [&] { session.RemoveAllRemoteMemoryTables(); },
        [&] { session.CallRemoteProcedure(u"Echo"); },
    };
    for (const auto& operation : operations) {
        try {
            operation();
            ADD_FAILURE() << "an inactive session sent a request";
        } catch (const platform::EDatabaseError& e) {
            // The exact text is compared, so the refusal must come from the active check and not
            // from a later database error.
            EXPECT_STREQ(e.what(), "Cannot perform this operation on an inactive session");
        }
    }
}

TEST_F(RemoteSessionTest, LoginGoesThroughTheEventTheDialogHookOrIsRefused) {
    struct Case {
        bool Event;
        bool Hook;
        bool Accept;
    };
    // Four rounds: the event accepts, the hook accepts, the event declines, and nobody is there to
    // ask.
    for (const Case c : {Case{true, false, true}, Case{false, true, true}, Case{true, false, false},
                         Case{false, false, false}}) {
        TVORKELSession& session = NewRemoteSession(false);
        int asked = 0;
        if (c.Event) {
            // The event answers through its reference parameters, with Continue as the verdict;
            // the dialog hook below fills in the same two strings but gives its verdict as the
            // return value.
            session.OnRemoteLogin = [&](TVORKELSession*, platform::UnicodeString& User, platform::UnicodeString& Password,
                                        bool& Continue) {
                ++asked;
                // Valid credentials are filled in even in the declining round, so it is Continue
                // alone that stops the login.
                User = u"admin";
                Password = u"secret";
                Continue = c.Accept;
            };
        }
        if (c.Hook) {
            platform::RemoteLoginDialog() = [&](platform::UnicodeString& User, platform::UnicodeString& Password) {
                ++asked;
                User = u"admin";
                Password = u"secret";
                return c.Accept;
            };
        }
        if (c.Accept) {
            session.SetActive(true);
            EXPECT_TRUE(session.Active());
            EXPECT_EQ(session.CurrentRemoteUser(), u"admin");
            // The login relay is gone once the login is over.
            EXPECT_FALSE(static_cast<bool>(session.Handle()->OnLogin));
            session.SetActive(false);
        } else {
            // A declined login and one with nobody to ask end alike: EAbort is thrown and the
            // session stays inactive.
            EXPECT_THROW(session.SetActive(true), platform::EAbort);
            EXPECT_FALSE(session.Active());
        }
        // The condition groups as (Event or Hook) ? 1 : 0. Exactly one question is expected, so a
        // declined login must not ask again.
        EXPECT_EQ(asked, c.Event || c.Hook ? 1 : 0);
        // The hook and the event hold references to this round's locals, so both go before the
        // round ends. The session is deleted while its server still runs, and the pointer is
        // nulled so that TearDown does not touch a deleted component.
        platform::RemoteLoginDialog() = nullptr;
        delete session_;
        session_ = nullptr;
        server_.reset();
    }
}

TEST_F(RemoteSessionTest, TraceRecordsDescribeConnectRequestReplyAndDisconnect) {
    TVORKELSession& session = NewRemoteSession();
    session.SetRemoteTrace(true);
    std::vector<TTraceRecord> records;
    // The handler stores copies in a local vector by reference, so the session must be deactivated
    // inside the test, while that vector still exists; this also yields the closing disconnect
    // record.
    session.OnRemoteTrace = [&](TVORKELSession*, const TTraceRecord& Record) { records.push_back(Record); };
    session.SetActive(true);
    session.GetRemoteLogCount();
    session.SetActive(false);
    // One request, one reply and the disconnect are the least that can arrive. ASSERT stops the
    // test here, since back() below needs a vector that is not empty.
    ASSERT_GE(records.size(), 3u);
    // The connection happens before the relay is installed; requests and
    // replies follow, and the deactivation's disconnect comes last.
    bool sawRequest = false;
    bool sawReply = false;
    for (const TTraceRecord& record : records) {
        EXPECT_EQ(record.RemoteAddress(), "127.0.0.1");
        EXPECT_EQ(record.RemotePort(), server_->Port());
        EXPECT_EQ(record.RemoteUser(), "admin");
        // Other requests may be traced too, so the one sent by GetRemoteLogCount is picked out by
        // its ID before its name and size are checked.
        if (record.EventType() == teRequest && record.RemoteRequestID() == 1070) {
            sawRequest = true;
            EXPECT_EQ(record.RemoteRequestName(), "REQUEST_GETLOGCOUNT");
            EXPECT_EQ(record.RemoteRequestSize(), 32);
        }
        if (record.EventType() == teReply) {
            sawReply = true;
            EXPECT_EQ(record.RemoteReplyResultID(), 0);
            EXPECT_GE(record.RemoteReplySize(), 27);  // after decompression, without the fill
        }
    }
    EXPECT_TRUE(sawRequest);
    EXPECT_TRUE(sawReply);
    EXPECT_EQ(records.back().EventType(), teDisconnect);
}

TEST_F(RemoteSessionTest, RightsAndDaysConvertBothWaysAndServerErrorsKeepTheirCodes) {
    TVORKELSession& session = NewRemoteSession();
    session.SetActive(true);
    // The session manager under the component gives access to the raw words and day numbers, so
    // each conversion can be checked from one side at a time.
    vorkelen::TVORKELSessionManager& manager = *session.Handle();
    session.AddRemoteDatabase(u"Data", u"the data", u"/srv/data");
    platform::UnicodeString description;
    platform::UnicodeString path;
    session.GetRemoteDatabase(u"Data", description, path);
    EXPECT_EQ(description, u"the data");
    EXPECT_EQ(path, u"/srv/data");
    // Rights: a set goes out as bits 0 to 10, a word comes back as the set.
    session.AddRemoteDatabaseUser(u"Data", u"ann", {drRestore});
    int32_t word = 0;
    manager.GetRemoteDatabaseUser("Data", "ann", word);
    EXPECT_EQ(word, 1 << 10);
    // The way back: 5 is 1 + 4, bits 0 and 2, which the component must return as drRead and
    // drUpdate.
    manager.ModifyRemoteDatabaseUser("Data", "ann", 5);
    TDatabaseRights rights;
    session.GetRemoteDatabaseUser(u"Data", u"ann", rights);
    EXPECT_EQ(rights, (TDatabaseRights{drRead, drUpdate}));
    session.AddRemoteProcedure(u"Echo", u"");
    session.AddRemoteProcedureUser(u"Echo", u"ann", {prExecute});
    TProcedureRights procedureRights;
    session.GetRemoteProcedureUser(u"Echo", u"ann", procedureRights);
    EXPECT_EQ(procedureRights, TProcedureRights{prExecute});
    manager.GetRemoteProcedureUser("Echo", "ann", word);
    EXPECT_EQ(word, 1);
    // Days: the component counts from 0, the engine from 1.
    TEventSettings event;
    // Both ends of the shift by one are covered: wdSunday goes out as 0 + 1 = 1, mdLastDayOfWeek
    // as 35 + 1 = 36, and an engine day of 7 comes back as 6, wdSaturday.
    event.EventDayOfWeek = wdSunday;
    event.EventDayOfMonth = mdLastDayOfWeek;
    // The eighth flag is set on purpose, so that its loss on the way shows in the comparison
    // below.
    event.EventDays = {true, false, false, false, false, false, true, true};
    session.AddRemoteEvent(u"Nightly", event);
    vorkelen::TVORKELServerEventSettings engine;
    double lastRun = 0;
    manager.GetRemoteEvent("Nightly", engine, lastRun);
    EXPECT_EQ(engine.EventDayOfWeek, 1);
    EXPECT_EQ(engine.EventDayOfMonth, 36);
    // Only the weekday changes in the settings just read, so the day of the month and the day
    // flags must survive the second write.
    engine.EventDayOfWeek = 7;
    manager.ModifyRemoteEvent("Nightly", engine);
    TEventSettings back;
    session.GetRemoteEvent(u"Nightly", back, lastRun);
    EXPECT_EQ(back.EventDayOfWeek, wdSaturday);
    EXPECT_EQ(back.EventDayOfMonth, mdLastDayOfWeek);
    // Seven days travel; the eighth reads back false.
    EXPECT_EQ(back.EventDays, (TEventDays{true, false, false, false, false, false, true, false}));
    // Lists are cleared first.
    platform::TStringList names;
    names.Add("stale");
    session.GetRemoteEventNames(names);
    ASSERT_EQ(names.Count(), 1);
    EXPECT_EQ(names[0], "Nightly");
    // The server's refusals keep their codes.
    struct Refusal {
        std::function<void()> Call;
        uint16_t Code;
    };
    // The second case repeats the database added at the top of this test, the third names one that
    // was never added, and the fourth passes an empty user name. Each must arrive as an engine
    // error with the server's own code.
    for (const Refusal& r : {Refusal{[&] { session.AddRemoteDatabase(u"memory", u"", u""); }, 11293},
                             Refusal{[&] { session.AddRemoteDatabase(u"Data", u"", u""); }, 11295},
                             Refusal{[&] { session.GetRemoteDatabaseUser(u"None", u"ann", rights); }, 11294},
                             Refusal{[&] { session.AddRemoteUser(u"", u"p", 1, false, u""); }, 11290}}) {
        try {
            r.Call();
            ADD_FAILURE() << "accepted";
        } catch (const vorkelen::EVORKELEngineError& e) {
            EXPECT_EQ(e.ErrorCode, r.Code);
        }
    }
}

TEST_F(RemoteSessionTest, ProceduresTakeRemoteParamsAndGiveTheirOutputsBack) {
    TVORKELSession& session = NewRemoteSession();
    session.SetActive(true);
    TVORKELParams& params = session.RemoteParams();
    const platform::UnicodeString memo(600, u'm');
    params.CreateParam(platform::ftInteger, u"Count")->SetAsInteger(7);
    params.CreateParam(platform::ftString, u"Name")->SetAsString(u"ann");
    params.CreateParam(platform::ftMemo, u"Notes")->SetAsMemo(memo);
    // A cleared parameter is still sent and counted: it must come back as null, not as 0, and it
    // is the fourth of the four outputs.
    params.CreateParam(platform::ftInteger, u"Empty")->Clear();
    // The loopback's "Echo" gives its inputs back as outputs.
    session.CallRemoteProcedure(u"Echo");
    ASSERT_EQ(params.Count(), 4);
    EXPECT_EQ(session.RemoteParamByName(u"Count")->AsInteger(), 7);
    EXPECT_EQ(session.RemoteParamByName(u"Name")->AsString(), u"ann");
    EXPECT_EQ(session.RemoteParamByName(u"Notes")->AsString(), memo);
    EXPECT_TRUE(session.RemoteParamByName(u"Empty")->IsNull());
    // More outputs than there is room for: refused, the parameters kept.
    try {
        // The current parameters may be replaced only once the whole reply has been accepted;
        // clearing them earlier would lose the caller's four inputs when the reply is refused.
        session.CallRemoteProcedure(u"Many");
        ADD_FAILURE() << "1,025 outputs were taken";
    } catch (const vorkelen::EVORKELEngineError& e) {
        EXPECT_EQ(e.ErrorCode, vorkelcn::VORKEL_UNCOMPRESS);
    }
    EXPECT_EQ(params.Count(), 4);
    // A procedure without outputs leaves none.
    session.CallRemoteProcedure(u"Quiet");
    EXPECT_EQ(params.Count(), 0);
    EXPECT_THROW(session.RemoteParamByName(u"Count"), platform::EDatabaseError);
    // Progress reports belong to a server engine's procedures.
    bool abort = false;
    session.SendProcedureProgress(u"Step", 50, abort);
    EXPECT_FALSE(abort);
}

TEST_F(RemoteSessionTest, LogRecordsArriveByteForByte) {
    TVORKELSession& session = NewRemoteSession();
    session.SetActive(true);
    EXPECT_EQ(session.GetRemoteLogCount(), 1);
    // Log records are numbered from 1, so this is the only one the server holds.
    const TLogRecord record = session.GetRemoteLogRecord(1);
    // 45000.25 has an exact binary form, so a plain equality check is enough to notice a changed
    // byte.
    EXPECT_EQ(record.DateTime(), 45000.25);
    EXPECT_EQ(record.Category(), lcWarning);
    EXPECT_EQ(record.EventType(), 6);
    EXPECT_EQ(record.Text(), "Logged in");
    EXPECT_EQ(record.ServerVersion(), 45000);
    EXPECT_EQ(record.ClientAddress(), "127.0.0.1");
    EXPECT_EQ(record.ClientUser(), "admin");
    EXPECT_EQ(record.ClientRequest(), 20);
    EXPECT_EQ(record.ClientRequestName(), "REQUEST_LOGIN");
    // The session ID is given at login and not fixed in the test, so the record is compared with
    // the ID this session reports for itself.
    EXPECT_EQ(record.ClientSession(), session.CurrentRemoteID());
}

}  // namespace
