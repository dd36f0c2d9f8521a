// Requests of a remote session for its table passwords, for opening and
// closing databases, and of a remote database for its table names,
// transactions, backups and restores, over an in-memory transport: the exact request parameters,
// the replies read back, the server's callbacks, errors and damaged replies.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/database/database_manager.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/remote/remote_wire.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "platform/core/byte_image.h"
#include "platform/core/string_list.h"
#include "tests/engine/storage/remote/remote_test_support.h"

namespace {

using remote_test::BuildReply;
using remote_test::Bytes;
using remote_test::Le;
using remote_test::MemoryLine;
using remote_test::MemorySocket;
using remote_test::ParseRequests;
using remote_test::SentRequest;
using remote_test::Str;
using vorkelen::EVORKELEngineError;
using vorkelen::GetEngineManager;
using vorkelen::TVORKELDatabaseManager;
using vorkelen::TVORKELSessionManager;

// One-byte parameter, used for booleans and other small values; the wire compares by exact length,
// so it is not interchangeable with Le<int32_t>.
Bytes Flag(int Value) { return Bytes{static_cast<uint8_t>(Value)}; }

// The parameters of an error reply from a server of 4.09 or later.
std::vector<Bytes> ErrorParams(const std::string& Database) {
    // Ten parameters, eight texts followed by two numbers, of which only the second text, the
    // database name, is filled in here.
    return {Str(""), Str(Database), Str(""), Str(""), Str(""), Str(""), Str(""), Str(""), Le<int32_t>(0),
            Le<int32_t>(0)};
}

// The code an action raises, 0 for none.
int CodeOf(const std::function<void()>& Action) {
    // Only engine errors are turned into a number; any other exception passes through and fails
    // the test.
    try {
        Action();
    } catch (const EVORKELEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

// Runs a remote session over an in-memory line: a test queues the server's reply, performs one
// operation and then examines the bytes that were sent. The line is declared before the session,
// so it outlives the session and the sockets that refer to it.
class RemoteRequestsTest : public ::testing::Test {
protected:
    RemoteRequestsTest() {
        session_.SetIsRemote(true);
        session_.SetTimeOut(1);
        session_.SetHost("kura");
        // Each socket the session creates is attached to the same line, so a test can disconnect
        // and connect again and still control the traffic.
        session_.SetClientSocketFactory([this] { return std::make_unique<MemorySocket>(line_); });
    }
    ~RemoteRequestsTest() override { session_.Disconnect(); }

    void ConnectTo(int64_t Version) {
        // The connect reply depends on the version: from 43800 on it carries another number and
        // another text. So 45000 uses the long form, while 41600 and 40500 use the short one.
        line_.Incoming = Version >= 43800
                             ? BuildReply(0, {Le<int32_t>(1), Le<int64_t>(Version), Le<int32_t>(6), Str(""), Str("U")},
                                          nullptr)
                             : BuildReply(0, {Le<int32_t>(1), Le<int64_t>(Version), Str("")}, nullptr);
        // The reply has to be queued before this call, because the session reads the answer within
        // Connect.
        session_.Connect();
        // A failed ASSERT only leaves this helper, so the calling test would carry on after it.
        ASSERT_EQ(session_.RemoteEngineVersion(), Version);
    }
    // Runs Op against the queued reply message and returns the requests it sent.
    std::vector<SentRequest> ExchangeMessage(const std::function<void()>& Op, const Bytes& Reply) {
        // Drops what earlier steps sent, such as the connect request, so only the requests of Op
        // are parsed.
        line_.Outgoing.clear();
        line_.Incoming = Reply;
        Op();
        return ParseRequests(line_.Outgoing);
    }
    // As ExchangeMessage, for a reply of these parameters; expects one request.
    SentRequest Exchange(const std::function<void()>& Op, const std::vector<Bytes>& Reply = {},
                         uint16_t ResultCode = 0) {
        const std::vector<SentRequest> requests = ExchangeMessage(Op, BuildReply(ResultCode, Reply, nullptr));
        EXPECT_EQ(requests.size(), 1u);
        // An empty request keeps a missing one from being read out of range; the comparisons that
        // follow then fail normally.
        return requests.empty() ? SentRequest{} : requests[0];
    }

    MemoryLine line_;
    TVORKELSessionManager session_{&GetEngineManager()};
};

// A remote session forwards each password operation as one request and keeps no list of its own.
// Even an empty password is sent, whereas a local session would skip it.
TEST_F(RemoteRequestsTest, PasswordsAreSentToTheServerAndNotKeptHere) {
    ConnectTo(45000);
    struct Case {
        const char* Name;
        std::function<void()> Op;
        uint16_t Code;
        std::vector<Bytes> Params;
    };
    const std::vector<Case> cases = {
        {"AddPassword", [&] { session_.AddPassword("Hanakiro"); }, 80, {Str("Hanakiro")}},
        {"AddPassword empty", [&] { session_.AddPassword(""); }, 80, {Str("")}},
        {"DeletePassword", [&] { session_.DeletePassword("Hanakiro"); }, 90, {Str("Hanakiro")}},
        {"DeleteAllPasswords", [&] { session_.DeleteAllPasswords(); }, 100, {}},
    };
    for (const Case& c : cases) {
        // No reply parameters are given, so the operation must be content with a bare success
        // result.
        const SentRequest sent = Exchange(c.Op);
        EXPECT_EQ(sent.Code, c.Code) << c.Name;
        EXPECT_EQ(sent.Params, c.Params) << c.Name;
    }
    Exchange([&] { session_.AddPassword("Hanakiro"); });
    // Although the server accepted the password, the local list must not know it.
    EXPECT_FALSE(session_.CheckForPassword("Hanakiro"));
}

// Follows one server handle through its life: read from the open reply, kept over a second open,
// and sent back by the last close only.
TEST_F(RemoteRequestsTest, OpenDatabaseReadsTheServersHandleAndCloseSendsItBack) {
    ConnectTo(45000);
    TVORKELDatabaseManager* database = nullptr;
    // The reply holds the server's handle 77 and the read-only flag 1. The directory argument is
    // dropped: it is neither sent nor kept, because the server resolves the name itself.
    SentRequest sent = Exchange([&] { database = session_.OpenDatabase("Diary", "/ignored", true, false, false); },
                                {Le<int32_t>(77), Flag(1)});
    EXPECT_EQ(sent.Code, 60);
    EXPECT_EQ(sent.Params, (std::vector<Bytes>{Str("Diary"), Flag(1)}));
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(database->RemoteID(), 77);
    EXPECT_TRUE(database->ReadOnly());
    EXPECT_TRUE(database->KeepTablesOpen());
    EXPECT_EQ(database->UseCount(), 1);
    EXPECT_EQ(database->Directory(), "");

    // A second open asks the server again and takes the registered manager by
    // its name; the reply's parameters are not read then.
    TVORKELDatabaseManager* again = nullptr;
    sent = Exchange([&] { again = session_.OpenDatabase(" DIARY ", "", false, false, false); });
    // The name goes out exactly as typed, while the local search ignores its blanks and letter
    // case and finds the manager registered as Diary.
    EXPECT_EQ(sent.Params, (std::vector<Bytes>{Str(" DIARY "), Flag(0)}));
    EXPECT_EQ(again, database);
    EXPECT_EQ(database->UseCount(), 2);
    EXPECT_EQ(database->RemoteID(), 77);

    // The first close only lowers the use count; the last one tells the server.
    EXPECT_TRUE(ExchangeMessage([&] { session_.CloseDatabase(database, false); }, {}).empty());
    // The manager must survive the first close, since the second user still holds it.
    EXPECT_EQ(database->UseCount(), 1);
    sent = Exchange([&] { session_.CloseDatabase(database, false); });
    EXPECT_EQ(sent.Code, 70);
    EXPECT_EQ(sent.Params, (std::vector<Bytes>{Le<int32_t>(77)}));
    EXPECT_FALSE(session_.GetHasOpenDirectories());
}

// Version 41600 lies below the limit for the flag, so the request consists of the name alone. The
// setting is still kept on the local manager.
TEST_F(RemoteRequestsTest, AServerBefore417GetsNoKeepTablesOpenFlag) {
    ConnectTo(41600);
    TVORKELDatabaseManager* database = nullptr;
    const SentRequest sent = Exchange(
        [&] { database = session_.OpenDatabase("Diary", "", true, false, false); }, {Le<int32_t>(5), Flag(0)});
    EXPECT_EQ(sent.Params, (std::vector<Bytes>{Str("Diary")}));
    ASSERT_NE(database, nullptr);
    EXPECT_FALSE(database->ReadOnly());
    EXPECT_TRUE(database->KeepTablesOpen());
    // Passing true closes the database locally without a request, so no reply has to be queued.
    session_.CloseDatabase(database, true);
}

// The fourth argument of OpenDatabase and the second of CloseDatabase suppress the remote call.
// Without a reply there is no server handle, so RemoteID stays 0.
TEST_F(RemoteRequestsTest, WithoutARemoteCallNothingIsSent) {
    ConnectTo(45000);
    TVORKELDatabaseManager* database = nullptr;
    EXPECT_TRUE(
        ExchangeMessage([&] { database = session_.OpenDatabase("Diary", "", false, true, false); }, {}).empty());
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(database->RemoteID(), 0);
    EXPECT_TRUE(ExchangeMessage([&] { session_.CloseDatabase(database, true); }, {}).empty());
    EXPECT_FALSE(session_.GetHasOpenDirectories());
}

// Errors on open and on password requests reach the caller, but an error on close is swallowed:
// the caller is finished with the database, and its manager has to leave the registry whatever the
// server says.
TEST_F(RemoteRequestsTest, TheServersErrorIsRaisedButNeverKeepsADatabaseOpen) {
    ConnectTo(45000);
    int code = 0;
    // CodeOf catches the error inside the exchange; if it escaped, Exchange would be left before
    // it could parse the request.
    Exchange([&] { code = CodeOf([&] { session_.OpenDatabase("Diary", "", false, false, false); }); },
             ErrorParams("Diary"), vorkelcn::VORKEL_REMOTENODB);
    EXPECT_EQ(code, 11294);
    EXPECT_FALSE(session_.GetHasOpenDirectories());
    Exchange([&] { code = CodeOf([&] { session_.AddPassword("Hanakiro"); }); }, ErrorParams(""),
             vorkelcn::VORKEL_REMOTENOTAUTH);
    EXPECT_EQ(code, 11288);
    // An error reply is still a complete answer, so it must not cost the session its connection.
    EXPECT_TRUE(session_.Connected());

    // A close the server refuses, or one that cannot reach it, still frees the manager.
    TVORKELDatabaseManager* database = nullptr;
    Exchange([&] { database = session_.OpenDatabase("Diary", "", false, false, false); }, {Le<int32_t>(9), Flag(0)});
    // The server refuses this close with an error, yet the call returns normally and the code
    // stays 0.
    Exchange([&] { EXPECT_EQ(CodeOf([&] { session_.CloseDatabase(database, false); }), 0); }, ErrorParams("Diary"),
             vorkelcn::VORKEL_REMOTENODB);
    EXPECT_FALSE(session_.GetHasOpenDirectories());
    Exchange([&] { database = session_.OpenDatabase("Diary", "", false, false, false); }, {Le<int32_t>(9), Flag(0)});
    // With the connection gone and the line refusing to open again, the next close cannot even
    // send its request.
    session_.Disconnect();
    line_.FailOpen = true;
    EXPECT_EQ(CodeOf([&] { session_.CloseDatabase(database, false); }), 0);
    EXPECT_FALSE(session_.GetHasOpenDirectories());
    // The same unreachable server does raise 11280 for an ordinary request, so the silence is
    // particular to closing.
    EXPECT_EQ(CodeOf([&] { session_.DeleteAllPasswords(); }), 11280);
}

// The open reply must hold exactly a four-byte handle and a one-byte flag. Every other shape has
// to be rejected before a manager is registered, or a database with a meaningless handle would
// remain open.
TEST_F(RemoteRequestsTest, ADamagedOpenReplyRaises15002AndRegistersNothing) {
    ConnectTo(45000);
    struct Case {
        const char* Name;
        Bytes Reply;
    };
    Bytes lengthBeyondReply = BuildReply(0, {Le<int32_t>(3), Flag(0)}, nullptr);
    // Overwrites the length of the first parameter, which stands directly behind the header, with
    // a value far larger than the message.
    platform::WriteLE<int32_t>(lengthBeyondReply.data(), vorkelen::RemoteHeaderSize, 0x7ffffff0);
    Bytes negativeLength = BuildReply(0, {Le<int32_t>(3), Flag(0)}, nullptr);
    // Each parameter is a four-byte length followed by its data. The handle takes 4 + 4 = 8 bytes,
    // so the length of the flag starts 8 bytes behind the header.
    platform::WriteLE<int32_t>(negativeLength.data(), vorkelen::RemoteHeaderSize + 8, -1);
    const std::vector<Case> cases = {
        {"no parameters", BuildReply(0, {}, nullptr)},
        {"read-only flag missing", BuildReply(0, {Le<int32_t>(3)}, nullptr)},
        {"handle too short", BuildReply(0, {Le<int16_t>(3), Flag(0)}, nullptr)},
        {"read-only flag too long", BuildReply(0, {Le<int32_t>(3), Le<int32_t>(1)}, nullptr)},
        {"length beyond the reply", lengthBeyondReply},
        {"negative length", negativeLength},
    };
    for (const Case& c : cases) {
        int code = 0;
        ExchangeMessage([&] { code = CodeOf([&] { session_.OpenDatabase("Diary", "", false, false, false); }); },
                        c.Reply);
        EXPECT_EQ(code, 15002) << c.Name;
        // Checked after each case, since a manager left over from one would hide what the next one
        // does.
        EXPECT_FALSE(session_.GetHasOpenDirectories()) << c.Name;
    }
}

// Adds a database that is already open, for tests of the requests a database manager sends itself.
class RemoteDatabaseTest : public RemoteRequestsTest {
protected:
    // A database the server knows as 77.
    TVORKELDatabaseManager* Open() {
        // Stays null if the open fails, which the tests check before using the result. The session
        // keeps the manager; closing it is still up to the test.
        TVORKELDatabaseManager* database = nullptr;
        Exchange([&] { database = session_.OpenDatabase("Diary", "", false, false, false); },
                 {Le<int32_t>(77), Flag(0)});
        return database;
    }
};

// Walks through the table list, the existence check and the transactions, checking for each that
// the handle 77 comes first and that the reply changes the local state.
TEST_F(RemoteDatabaseTest, RequestsCarryTheDatabasesHandleAndReadTheirReplies) {
    ConnectTo(45000);
    TVORKELDatabaseManager* database = Open();
    ASSERT_NE(database, nullptr);
    // The old entry shows that the list is replaced and not added to.
    std::vector<std::string> names{"stale"};
    // The reply starts with the number of names, and the names follow as separate texts.
    SentRequest sent = Exchange([&] { database->ListTableNames(names, false); },
                                {Le<int32_t>(2), Str("Kinsen"), Str("Tori")});
    EXPECT_EQ(sent.Code, 50);
    EXPECT_EQ(sent.Params, (std::vector<Bytes>{Le<int32_t>(77)}));
    EXPECT_EQ(names, (std::vector<std::string>{"Kinsen", "Tori"}));

    for (const int answer : {1, 0}) {
        // Starts as the opposite of the expected answer, so the check passes only if the value is
        // really taken from the reply.
        bool exists = !answer;
        sent = Exchange([&] { exists = database->TableExists("Kinsen", false, false); }, {Flag(answer)});
        EXPECT_EQ(sent.Code, 450);
        EXPECT_EQ(sent.Params, (std::vector<Bytes>{Le<int32_t>(77), Str("Kinsen")}));
        EXPECT_EQ(exists, answer == 1);
    }

    sent = Exchange([&] { database->StartTransaction(false); });
    EXPECT_EQ(sent.Code, 110);
    // The zero is the number of tables in the transaction's table list; none were named, so no
    // names follow.
    EXPECT_EQ(sent.Params, (std::vector<Bytes>{Le<int32_t>(77), Le<int32_t>(0)}));
    EXPECT_TRUE(database->InTransaction());
    // An intermediate commit keeps the transaction running.
    sent = Exchange([&] { database->CommitTransaction(true, false, false); });
    EXPECT_EQ(sent.Code, 120);
    // The first two arguments travel in reverse order: the call passes true, false and the request
    // holds 0, 1. The final commit below passes false, true and sends 1, 0.
    EXPECT_EQ(sent.Params, (std::vector<Bytes>{Le<int32_t>(77), Flag(0), Flag(1)}));
    EXPECT_TRUE(database->InTransaction());
    sent = Exchange([&] { database->CommitTransaction(false, true, false); });
    EXPECT_EQ(sent.Params, (std::vector<Bytes>{Le<int32_t>(77), Flag(1), Flag(0)}));
    EXPECT_FALSE(database->InTransaction());
    // The commit ended the transaction, so another one has to be started before a rollback can be
    // tested.
    Exchange([&] { database->StartTransaction(false); });
    sent = Exchange([&] { database->RollbackTransaction(false); });
    EXPECT_EQ(sent.Code, 130);
    EXPECT_EQ(sent.Params, (std::vector<Bytes>{Le<int32_t>(77)}));
    EXPECT_FALSE(database->InTransaction());
    Exchange([&] { session_.CloseDatabase(database, false); });
}

// For a server at 40500 the request is just the handle, without even a zero table count.
TEST_F(RemoteDatabaseTest, AServerBefore406GetsNoTableListWithATransaction) {
    ConnectTo(40500);
    TVORKELDatabaseManager* database = Open();
    ASSERT_NE(database, nullptr);
    const SentRequest sent = Exchange([&] { database->StartTransaction(false); });
    EXPECT_EQ(sent.Params, (std::vector<Bytes>{Le<int32_t>(77)}));
    Exchange([&] { database->RollbackTransaction(false); });
    Exchange([&] { session_.CloseDatabase(database, false); });
}

// While it waits for an answer, the session must handle callback messages that arrive first and
// pass them to the events of the database that made the request.
TEST_F(RemoteDatabaseTest, ProgressAndLogCallbacksReachTheDatabasesEvents) {
    ConnectTo(45000);
    TVORKELDatabaseManager* database = Open();
    ASSERT_NE(database, nullptr);
    std::vector<std::string> events;
    database->OnSteppedProgress = [&](const std::string& Step, uint16_t Percent) {
        events.push_back(Step + " " + std::to_string(Percent));
    };
    database->OnLog = [&](const std::string& Line) { events.push_back("log " + Line); };
    // Callback kind 4 carries a step text and a percentage, kind 5 a log line. Both are queued
    // ahead of the real answer as one stream of bytes, so each message must be read to exactly its
    // own end.
    Bytes replies = BuildReply(vorkelcn::VORKEL_REMOTECALLBACK, {Le<uint16_t>(4), Str("Copying"), Le<int32_t>(40)},
                               nullptr);
    const Bytes log = BuildReply(vorkelcn::VORKEL_REMOTECALLBACK, {Le<uint16_t>(5), Str("done")}, nullptr);
    const Bytes last = BuildReply(0, {Flag(1)}, nullptr);
    replies.insert(replies.end(), log.begin(), log.end());
    replies.insert(replies.end(), last.begin(), last.end());
    bool exists = false;
    const std::vector<SentRequest> sent =
        ExchangeMessage([&] { exists = database->TableExists("Kinsen", false, false); }, replies);
    // Neither callback causes a further request; the session just reads on until the final reply.
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(exists);
    EXPECT_EQ(events, (std::vector<std::string>{"Copying 40", "log done"}));
    // The session's own handler is back in place afterwards.
    EXPECT_FALSE(session_.OnRemoteCallback);
    // The close of the database gets its callbacks too.
    replies = BuildReply(vorkelcn::VORKEL_REMOTECALLBACK, {Le<uint16_t>(5), Str("closed")}, nullptr);
    // The bare success reply comes after the log callback, so the database's events must still be
    // connected while its close is under way.
    const Bytes closed = BuildReply(0, {}, nullptr);
    replies.insert(replies.end(), closed.begin(), closed.end());
    EXPECT_EQ(ExchangeMessage([&] { session_.CloseDatabase(database, false); }, replies).size(), 1u);
    EXPECT_EQ(events.back(), "log closed");
    EXPECT_FALSE(session_.GetHasOpenDirectories());
}

// A failed request must not leave the local side half changed: the transaction is not marked as
// running, and a table list is either complete or empty.
TEST_F(RemoteDatabaseTest, ErrorsAndDamagedRepliesChangeNothing) {
    ConnectTo(45000);
    TVORKELDatabaseManager* database = Open();
    ASSERT_NE(database, nullptr);
    int code = 0;
    Exchange([&] { code = CodeOf([&] { database->StartTransaction(false); }); }, ErrorParams("Diary"),
             vorkelcn::VORKEL_REMOTENODB);
    EXPECT_EQ(code, 11294);
    EXPECT_FALSE(database->InTransaction());

    // The counts are wrong in four ways: far more than the reply holds, negative, three announced
    // with two present, and stored in two bytes instead of four.
    const std::vector<std::vector<Bytes>> damaged = {
        {Le<int32_t>(1000000)}, {Le<int32_t>(-1)}, {Le<int32_t>(3), Str("a"), Str("b")}, {Le<int16_t>(1)}};
    for (const auto& reply : damaged) {
        // Filled anew for each case, so an empty result proves that the old entry was removed even
        // though the reply was rejected.
        std::vector<std::string> names{"stale"};
        Exchange([&] { code = CodeOf([&] { database->ListTableNames(names, false); }); }, reply);
        EXPECT_EQ(code, 15002);
        EXPECT_TRUE(names.empty());
    }
    // A four-byte answer where a one-byte flag is expected is refused, not shortened.
    Exchange([&] { code = CodeOf([&] { database->TableExists("Kinsen", false, false); }); }, {Le<int32_t>(1)});
    EXPECT_EQ(code, 15002);
    Exchange([&] { session_.CloseDatabase(database, false); });
}

// The paths and table names are passed on as given, since the server does the work on its own
// files; only the result comes back.
TEST_F(RemoteDatabaseTest, BackupRestoreAndBackupInfoAreRunByTheServer) {
    ConnectTo(45000);
    TVORKELDatabaseManager* database = Open();
    ASSERT_NE(database, nullptr);
    platform::TStringList tables;
    tables.Add("Kinsen");
    tables.Add("Tori.vdt");
    bool result = false;
    SentRequest sent = Exchange(
        [&] { result = database->Backup("/bk/a.vbk", "nightly", 6, tables, true, false); }, {Flag(1)});
    EXPECT_EQ(sent.Code, 131);
    // The table list is written as its count, 2, followed by the names, with "Tori.vdt" keeping
    // its extension. The value 6 travels as one byte, and the two flags follow in the order of the
    // arguments.
    EXPECT_EQ(sent.Params, (std::vector<Bytes>{Le<int32_t>(77), Str("/bk/a.vbk"), Str("nightly"), Flag(6),
                                               Le<int32_t>(2), Str("Kinsen"), Str("Tori.vdt"), Flag(1), Flag(0)}));
    EXPECT_TRUE(result);

    // The server answers 0, which is a normal negative result and must not raise an error; result
    // was true before, so the change is visible.
    sent = Exchange([&] { result = database->Restore("/bk/a.vbk", tables, false, true); }, {Flag(0)});
    EXPECT_EQ(sent.Code, 133);
    EXPECT_EQ(sent.Params, (std::vector<Bytes>{Le<int32_t>(77), Str("/bk/a.vbk"), Le<int32_t>(2), Str("Kinsen"),
                                               Str("Tori.vdt"), Flag(0), Flag(1)}));
    EXPECT_FALSE(result);

    std::string description = "stale";
    double taken = 0;
    platform::TStringList names;
    names.Add("stale");
    // The reply is read in this order: result, description, date as a double, number of tables and
    // their names. The stale values set above must all be replaced.
    sent = Exchange([&] { result = database->BackupInfo("/bk/a.vbk", description, taken, names); },
                    {Flag(1), Str("nightly"), Le<double>(46000.5), Le<int32_t>(2), Str("Kinsen"), Str("Tori")});
    EXPECT_EQ(sent.Code, 132);
    EXPECT_EQ(sent.Params, (std::vector<Bytes>{Le<int32_t>(77), Str("/bk/a.vbk")}));
    EXPECT_TRUE(result);
    EXPECT_EQ(description, "nightly");
    EXPECT_EQ(taken, 46000.5);
    // Has to stop the test on a wrong count, because the next lines read both entries by index.
    ASSERT_EQ(names.Count(), 2);
    EXPECT_EQ(names[0], "Kinsen");
    EXPECT_EQ(names[1], "Tori");

    // A damaged answer leaves the description and date as they were.
    const std::vector<std::vector<Bytes>> damaged = {
        {Flag(1), Str("x"), Le<double>(1.0), Le<int32_t>(5), Str("a")},
        {Flag(1), Str("x"), Le<double>(1.0), Le<int32_t>(-2)},
        {Flag(1), Str("x"), Le<int32_t>(1), Le<int32_t>(0)},
        {Flag(1), Str("x")},
    };
    // In the first case the description and date are intact and only the names are short, yet
    // neither may be taken over: they are assigned only after the whole reply has been read. The
    // name list, however, is emptied in each case.
    for (const auto& reply : damaged) {
        int code = 0;
        Exchange([&] { code = CodeOf([&] { database->BackupInfo("/bk/a.vbk", description, taken, names); }); },
                 reply);
        EXPECT_EQ(code, 15002);
        EXPECT_EQ(description, "nightly");
        EXPECT_EQ(taken, 46000.5);
        EXPECT_EQ(names.Count(), 0);
    }
    int code = 0;
    // A refusal by the server is raised as an error, unlike the 0 answer to Restore above.
    Exchange([&] { code = CodeOf([&] { database->Backup("/bk/a.vbk", "", 0, tables, false, false); }); },
             ErrorParams("Diary"), vorkelcn::VORKEL_REMOTENODB);
    EXPECT_EQ(code, 11294);
    Exchange([&] { session_.CloseDatabase(database, false); });
}

}  // namespace
