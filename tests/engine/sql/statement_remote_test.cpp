// The statement manager of a remote session over an in-memory transport with
// scripted replies: the requests of create, prepare, execute, save and free
// with the fields each server version takes, the replies read back, the
// server's callbacks and their answers, and the client side of transactions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "tests/engine/storage/remote/remote_test_support.h"

namespace {

using namespace vorkelsq;
using remote_test::BuildReply;
using remote_test::Bytes;
using remote_test::Le;
using remote_test::MemoryLine;
using remote_test::MemorySocket;
using remote_test::ParseRequests;
using remote_test::SentRequest;
using remote_test::Str;

// Drives a remote session's statement manager over an in-memory line and checks both directions of
// the traffic. A test queues the server's reply bytes, runs one client call, then parses what the
// call wrote into request codes and parameters. The fixture owns the line, the session and the
// statement, so every step depends on the state left by the one before: connect, open the
// database, create the statement, prepare, execute, free. The version given at connect decides
// which fields later requests carry. Handles invented in the replies, 77 for the database and 5
// for the statement, are expected back in later requests.
Bytes Flag(int Value) { return Bytes{static_cast<uint8_t>(Value)}; }
// Joins messages in the given order into one incoming stream, for calls that read several messages
// before they return.
Bytes Concat(std::initializer_list<Bytes> Parts) {
    Bytes all;
    for (const Bytes& part : Parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
// A callback message of the server: result code 11284, the type, its values.
Bytes Callback(uint16_t Type, std::vector<Bytes> Params) {
    // The type goes ahead of the callback's own values, as a 16-bit number.
    Params.insert(Params.begin(), Le<uint16_t>(Type));
    return BuildReply(vorkelcn::VORKEL_REMOTECALLBACK, Params, nullptr);
}

class RemoteStatementTest : public ::testing::Test {
protected:
    RemoteStatementTest() {
        session_.SetIsRemote(true);
        session_.SetTimeOut(1);
        session_.SetHost("kura");
        // Each socket the session asks for works on the same line_, so the tests can queue replies
        // and read requests without holding the socket.
        session_.SetClientSocketFactory([this] { return std::make_unique<MemorySocket>(line_); });
    }
    ~RemoteStatementTest() override {
        // The statement was built on database_, so it goes before the database is closed, and the
        // session disconnects last. database_ is still null if a test never got as far as opening
        // it.
        statement_.reset();
        if (database_ != nullptr) session_.CloseDatabase(database_, true);
        session_.Disconnect();
    }

    void ConnectTo(int64_t Version) {
        // The reply is queued before Connect because the call reads it while running. The second
        // value is the server version that the tests vary.
        line_.Incoming = BuildReply(0, {Le<int32_t>(1), Le<int64_t>(Version), Le<int32_t>(6), Str(""), Str("U")},
                                    nullptr);
        session_.Connect();
        // 77 becomes the database handle, which Create expects as the only parameter of its
        // request.
        line_.Incoming = BuildReply(0, {Le<int32_t>(77), Flag(0)}, nullptr);
        database_ = session_.OpenDatabase("Diary", "", false, false, false);
    }
    // Runs Op against the queued messages and returns the requests it sent.
    std::vector<SentRequest> Exchange(const std::function<void()>& Op, const Bytes& Messages) {
        // Bytes from earlier calls, such as connect and open, are dropped so that the parsed
        // requests are those of Op alone. Incoming is replaced rather than appended to, so an
        // unread reply never leaks into the next exchange.
        line_.Outgoing.clear();
        line_.Incoming = Messages;
        Op();
        return ParseRequests(line_.Outgoing);
    }
    void Create() {
        auto sent = Exchange([&] { statement_.reset(new TVORKELStatementManager(database_)); },
                             BuildReply(0, {Le<int32_t>(5)}, nullptr));
        // Stops before sent[0] is read from an empty vector. A fatal assertion leaves only this
        // helper, and the calling test carries on.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Code, 790);
        EXPECT_EQ(sent[0].Params, (std::vector<Bytes>{Le<int32_t>(77)}));
    }
    // Kind comes back through StatementType and Table through TableName; the values between them
    // stay zero in these tests.
    Bytes PrepareReply(uint8_t Kind, const std::string& Table) {
        return BuildReply(0, {Flag(Kind), Flag(0), Flag(0), Flag(0), Le<int32_t>(0), Str(Table)}, nullptr);
    }
    std::vector<SentRequest> Execute(const Bytes& Messages, bool Plan, std::string& PlanText) {
        return Exchange(
            [&] {
                // Starts null and must stay null, since none of the scripted replies describes a
                // cursor.
                vorkelen::TVORKELCursor* result = nullptr;
                statement_->ExecuteStatement(result, 0, nullptr, nullptr, Plan, PlanText, true, false, true);
                EXPECT_EQ(result, nullptr);
            },
            Messages);
    }

    // Declared before session_ so that it is destroyed after it: the sockets made for the session
    // refer to this object.
    MemoryLine line_;
    vorkelen::TVORKELSessionManager session_{&vorkelen::GetEngineManager()};
    vorkelen::TVORKELDatabaseManager* database_ = nullptr;
    std::unique_ptr<TVORKELStatementManager> statement_;
};

TEST_F(RemoteStatementTest, PrepareExecuteAndFreeSendTheirRequests) {
    ConnectTo(45000);
    Create();
    const std::string text = "DROP TABLE IF EXISTS JPDiary";
    auto sent = Exchange([&] { statement_->PrepareStatement(text, 3, 7); }, PrepareReply(14, "JPDiary"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Code, 800);
    // The text is preceded by its length, here 28, and the script position 3, 7 closes the list.
    EXPECT_EQ(sent[0].Params, (std::vector<Bytes>{Le<int32_t>(5), Le<int32_t>(static_cast<int32_t>(text.size())),
                                                  Str(text), Flag(0), Le<int32_t>(-1), Le<int32_t>(3),
                                                  Le<int32_t>(7)}));
    EXPECT_EQ(statement_->StatementType(), 14);
    EXPECT_EQ(statement_->TableName(), "JPDiary");

    std::string plan;
    // Execution time, rows affected, then the plan as its length 4 and its text. 0.25 is exact in
    // binary, so the time can be compared with plain equality.
    sent = Execute(BuildReply(0, {Le<double>(0.25), Le<int32_t>(3), Le<int32_t>(4), Str("plan")}, nullptr), true,
                   plan);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Code, 810);
    EXPECT_EQ(sent[0].Params, (std::vector<Bytes>{Le<int32_t>(5), Le<uint16_t>(0), Flag(1), Flag(1), Flag(0),
                                                  Flag(1)}));
    EXPECT_EQ(statement_->ExecutionTime(), 0.25);
    EXPECT_EQ(statement_->RowsAffected(), 3);
    EXPECT_EQ(plan, "plan");

    sent = Exchange([&] { statement_.reset(); }, BuildReply(0, {}, nullptr));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Code, 820);
    EXPECT_EQ(sent[0].Params, (std::vector<Bytes>{Le<int32_t>(5)}));
}

TEST_F(RemoteStatementTest, AnOlderServerGetsNoScriptPositionAndNoPlanFlag) {
    ConnectTo(40800);
    Create();
    auto sent = Exchange([&] { statement_->PrepareStatement("COMMIT", 3, 7); },
                         BuildReply(0, {Flag(20), Flag(0), Flag(0), Flag(0), Le<int32_t>(0), Str("")}, nullptr));
    ASSERT_EQ(sent.size(), 1u);
    // Five instead of seven: the two script position numbers, 3 and 7, are not sent to version
    // 40800.
    EXPECT_EQ(sent[0].Params.size(), 5u);
    std::string plan;
    // A plan is asked for, yet the reply ends after the row count. The client must not try to read
    // a plan from this version, and the text stays empty.
    sent = Execute(BuildReply(0, {Le<double>(0), Le<int32_t>(0)}, nullptr), true, plan);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Params, (std::vector<Bytes>{Le<int32_t>(5), Le<uint16_t>(0), Flag(1), Flag(0), Flag(1)}));
    EXPECT_EQ(plan, "");
}

TEST_F(RemoteStatementTest, CallbacksReachTheStatementsHandlersAndAreAnswered) {
    ConnectTo(45000);
    Create();
    Exchange([&] { statement_->PrepareStatement("ALTER TABLE t ENCRYPTED WITH 'x'", 1, 1); },
             PrepareReply(6, "t"));
    std::vector<std::string> seen;
    statement_->OnProgress = [&](uint16_t Percent) { seen.push_back("progress " + std::to_string(Percent)); };
    // Setting Abort is what turns the answer to this callback into Flag(1).
    statement_->OnAbortProgress = [&](uint16_t Percent, bool& Abort) {
        seen.push_back("abort " + std::to_string(Percent));
        Abort = true;
    };
    statement_->OnSteppedProgress = [&](const std::string& Step, uint16_t Percent) {
        seen.push_back(Step + " " + std::to_string(Percent));
    };
    statement_->OnLog = [&](const std::string& Line) { seen.push_back("log " + Line); };
    statement_->OnDataLost = [&](uint8_t Cause, const std::string& Context, bool& Continue, bool& StopAsking) {
        // Continue is recorded before it is overwritten, so "go" shows that the server's own value
        // 1 reached the handler.
        seen.push_back("lost " + std::to_string(Cause) + " " + Context + (Continue ? " go" : " stop"));
        Continue = false;
        StopAsking = true;
    };
    // The callbacks stand ahead of the final reply, so one execute call has to work through all
    // five before it finds its result.
    const Bytes messages = Concat({
        Callback(2, {Le<int32_t>(10)}),
        Callback(3, {Le<int32_t>(20)}),
        Callback(4, {Str("Copying"), Le<int32_t>(30)}),
        Callback(5, {Str("line")}),
        Callback(6, {Flag(3), Str("field b"), Flag(1), Flag(0)}),
        BuildReply(0, {Le<double>(0), Le<int32_t>(0)}, nullptr),
    });
    std::string plan;
    auto sent = Execute(messages, false, plan);
    EXPECT_EQ(seen, (std::vector<std::string>{"progress 10", "abort 20", "Copying 30", "log line",
                                              "lost 3 field b go"}));
    // One execute request and two answers: only the abort and data lost callbacks are answered,
    // while types 2, 4 and 5 send nothing back.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].Code, 810);
    EXPECT_EQ(sent[1].Code, 780);
    EXPECT_EQ(sent[1].Params, (std::vector<Bytes>{Flag(1)}));
    EXPECT_EQ(sent[2].Code, 780);
    // Continue comes first and StopAsking second, both reversed by the handler from the 1 and 0
    // the server sent.
    EXPECT_EQ(sent[2].Params, (std::vector<Bytes>{Flag(0), Flag(1)}));
}

TEST_F(RemoteStatementTest, TransactionsFollowTheServerOnTheClientSide) {
    ConnectTo(45000);
    Create();
    Exchange([&] { statement_->PrepareStatement("START TRANSACTION WITH a", 1, 1); }, PrepareReply(18, ""));
    std::string plan;
    Execute(BuildReply(0, {Le<double>(0), Le<int32_t>(0), Le<int32_t>(1), Str("a")}, nullptr), false, plan);
    EXPECT_TRUE(database_->InTransaction());
    EXPECT_TRUE(database_->RestrictedTransaction());

    // Freed in its own exchange. Passing the new statement straight to reset would construct it
    // before the old one is destroyed, mixing two requests over one queued reply.
    Exchange([&] { statement_.reset(); }, BuildReply(0, {}, nullptr));
    Exchange([&] { statement_.reset(new TVORKELStatementManager(database_)); },
             BuildReply(0, {Le<int32_t>(6)}, nullptr));
    Exchange([&] { statement_->PrepareStatement("COMMIT", 1, 1); }, PrepareReply(20, ""));
    Execute(BuildReply(0, {Le<double>(0), Le<int32_t>(0)}, nullptr), false, plan);
    EXPECT_FALSE(database_->InTransaction());
}

TEST_F(RemoteStatementTest, TheServersErrorPassesAndAFreeFailureIsIgnored) {
    ConnectTo(45000);
    Create();
    const std::vector<Bytes> error = {Str(""), Str("Diary"), Str(""), Str(""), Str(""), Str(""),
                                      Str("Table missing"), Str(""), Le<int32_t>(0), Le<int32_t>(0)};
    // Starts at 0 so that a prepare that fails to throw is caught by the comparison below.
    int code = 0;
    Exchange(
        [&] {
            // Caught inside the operation, because an exception leaving it would skip the rest of
            // Exchange and end the test.
            try {
                statement_->PrepareStatement("DROP TABLE t", 1, 1);
            } catch (const vorkelen::EVORKELEngineError& e) {
                code = e.ErrorCode;
            }
        },
        BuildReply(vorkelcn::VORKEL_SQLEXEC, error, nullptr));
    EXPECT_EQ(code, vorkelcn::VORKEL_SQLEXEC);
    // The free request is still sent, but its error must stay inside the destructor: an exception
    // escaping from there would normally terminate the program.
    auto sent = Exchange([&] { statement_.reset(); }, BuildReply(vorkelcn::VORKEL_SQLEXEC, error, nullptr));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Code, 820);
}

}  // namespace
