// Database server administration in both forms: on the engine manager of a
// server engine, against fake server services (forwarding, refusals turned
// into engine errors, nothing outside server mode, notifications and server
// procedures), and on a remote session over an in-memory transport (the
// exact request parameters, the replies read back, server errors, damaged
// replies and the rules for older servers).
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/values/field_definition.h"
#include "engine/storage/remote/remote_wire.h"
#include "engine/storage/manager/services/server_services.h"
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
using vorkelen::TVORKELEngineManager;
using vorkelen::TVORKELLogRecord;
using vorkelen::TVORKELParameterList;
using vorkelen::TVORKELServerEventSettings;
using vorkelen::TVORKELSessionManager;

// Copies the list into a vector so that one EXPECT_EQ can compare the whole contents and order,
// and print both sides when they differ.
std::vector<std::string> Items(const platform::TStringList& List) {
    std::vector<std::string> items;
    for (int i = 0; i < List.Count(); ++i) items.push_back(List[i]);
    return items;
}

// The code an action raises (0 for none) and the error itself.
struct Raised {
    int Code = 0;
    std::string What;
    std::string Remote, User, Database, Procedure, Event;
};
// Turns a throw into a value, so a table of cases can compare the code and names of an error
// without a try block per case. Only engine errors are caught. Any other exception passes through
// and fails the test, so a Code of 0 means that the action finished without throwing.
Raised Catch(const std::function<void()>& Action) {
    Raised raised;
    try {
        Action();
    } catch (const EVORKELEngineError& e) {
        // The braces fill Raised by position, so this order must match the declaration: code,
        // text, remote, user, database, procedure, event. Five of the seven are strings side by
        // side after the text, so a swapped pair would still compile.
        raised = {e.ErrorCode,         e.what(),           e.ErrorRemoteName,    e.ErrorUserName,
                  e.ErrorDatabaseName, e.ErrorProcedureName, e.ErrorEventName};
    }
    return raised;
}

// ---- Engine manager in server mode ---------------------------------------------------------

// Server services that log every call with its arguments and answer as told.
class FakeServices : public vorkelen::TVORKELServerServices {
public:
    // Calls in the order they arrived, with the arguments joined by commas. Comparing the whole
    // vector shows missing, extra and reordered calls alike, so a test has to clear it between
    // cases.
    std::vector<std::string> Calls;
    bool Accept = true;          // answer of every get, add, modify and delete
    // Goes out through the last parameter of AddDatabase and ModifyDatabase and is independent of
    // Accept. A case that wants a bad directory sets both, because Accept decides the returned
    // answer and this flag only its cause.
    bool DirectoryError = false;
    // Answers FindDatabase alone. Keeping it apart from Accept lets a test tell a missing database
    // from a database whose user is missing.
    bool DatabaseExists = true;
    bool ProcedureExists = true;

    // Not logged, so the engine may ask for the name while it builds an error without disturbing
    // the expected call lists.
    std::string ServerName() const override { return "Srv"; }

    // Adds without clearing first, as the other name getters here do. A stale entry in the
    // caller's list therefore disappears only if the engine manager cleared the list itself.
    void GetUserNames(platform::TStringList& List) override { Log("GetUserNames"), List.Add("u1"); }
    bool GetUser(const std::string& N, std::string& P, std::string& D, bool& A, uint16_t& M) override {
        Log("GetUser " + N);
        // The outputs are written only when the call is accepted, so after a refusal the caller's
        // variables still hold what they held before.
        if (Accept) P = "pw", D = "desc", A = true, M = 7;
        return Accept;
    }
    bool AddUser(const std::string& N, const std::string& P, const std::string& D, bool A, uint16_t M) override {
        // std::to_string turns the bool into an int, so the flag is logged as 1 or 0: adding ann
        // with pw, d, true and 12 gives "AddUser ann,pw,d,1,12".
        return Answer("AddUser " + N + "," + P + "," + D + "," + std::to_string(A) + "," + std::to_string(M));
    }
    bool ModifyUser(const std::string& N, const std::string& P, const std::string& D, bool A, uint16_t M) override {
        return Answer("ModifyUser " + N + "," + P + "," + D + "," + std::to_string(A) + "," + std::to_string(M));
    }
    bool ModifyUserPassword(const std::string& N, const std::string& P) override {
        return Answer("ModifyUserPassword " + N + "," + P);
    }
    bool DeleteUser(const std::string& N) override { return Answer("DeleteUser " + N); }

    void GetDatabaseNames(platform::TStringList& List) override { Log("GetDatabaseNames"), List.Add("d1"); }
    // The comma operator logs the lookup first and then yields the flag as the result, so the
    // lookup shows in Calls whichever way it is answered.
    bool FindDatabase(const std::string& N) override { return Log("FindDatabase " + N), DatabaseExists; }
    bool GetDatabase(const std::string& N, std::string& D, std::string& P) override {
        Log("GetDatabase " + N);
        if (Accept) D = "desc", P = "/srv/d";
        return Accept;
    }
    bool AddDatabase(const std::string& N, const std::string& D, const std::string& P, bool& E) override {
        // Written on every call, accepted or not, so the caller never reads a flag left over from
        // an earlier call.
        E = DirectoryError;
        return Answer("AddDatabase " + N + "," + D + "," + P);
    }
    bool ModifyDatabase(const std::string& N, const std::string& D, const std::string& P, bool& E) override {
        E = DirectoryError;
        return Answer("ModifyDatabase " + N + "," + D + "," + P);
    }
    bool DeleteDatabase(const std::string& N) override { return Answer("DeleteDatabase " + N); }
    void GetDatabaseUserNames(const std::string& N, platform::TStringList& List) override {
        Log("GetDatabaseUserNames " + N), List.Add("du");
    }
    bool GetDatabaseUser(const std::string& N, const std::string& U, int32_t& R) override {
        // GetProcedureUser gives 3 instead of 5. The two values differ so that a test sharing one
        // rights variable can see which getter wrote last.
        if (Accept) R = 5;
        return Answer("GetDatabaseUser " + N + "," + U);
    }
    bool AddDatabaseUser(const std::string& N, const std::string& U, int32_t R) override {
        return Answer("AddDatabaseUser " + N + "," + U + "," + std::to_string(R));
    }
    bool ModifyDatabaseUser(const std::string& N, const std::string& U, int32_t R) override {
        return Answer("ModifyDatabaseUser " + N + "," + U + "," + std::to_string(R));
    }
    bool DeleteDatabaseUser(const std::string& N, const std::string& U) override {
        return Answer("DeleteDatabaseUser " + N + "," + U);
    }

    void GetProcedureNames(platform::TStringList& List) override { Log("GetProcedureNames"), List.Add("p1"); }
    bool FindProcedure(const std::string& N) override { return Log("FindProcedure " + N), ProcedureExists; }
    bool GetProcedure(const std::string& N, std::string& D) override {
        if (Accept) D = "pdesc";
        return Answer("GetProcedure " + N);
    }
    bool AddProcedure(const std::string& N, const std::string& D) override { return Answer("AddProcedure " + N + "," + D); }
    bool ModifyProcedure(const std::string& N, const std::string& D) override {
        return Answer("ModifyProcedure " + N + "," + D);
    }
    bool DeleteProcedure(const std::string& N) override { return Answer("DeleteProcedure " + N); }
    void GetProcedureUserNames(const std::string& N, platform::TStringList& List) override {
        Log("GetProcedureUserNames " + N), List.Add("pu");
    }
    bool GetProcedureUser(const std::string& N, const std::string& U, int32_t& R) override {
        if (Accept) R = 3;
        return Answer("GetProcedureUser " + N + "," + U);
    }
    bool AddProcedureUser(const std::string& N, const std::string& U, int32_t R) override {
        return Answer("AddProcedureUser " + N + "," + U + "," + std::to_string(R));
    }
    bool ModifyProcedureUser(const std::string& N, const std::string& U, int32_t R) override {
        return Answer("ModifyProcedureUser " + N + "," + U + "," + std::to_string(R));
    }
    bool DeleteProcedureUser(const std::string& N, const std::string& U) override {
        return Answer("DeleteProcedureUser " + N + "," + U);
    }

    void GetEventNames(platform::TStringList& List) override { Log("GetEventNames"), List.Add("e1"); }
    bool GetEvent(const std::string& N, TVORKELServerEventSettings& S, double& L, bool& P) override {
        // Sets the description and interval and leaves the other settings as the caller had them.
        // AddEvent and ModifyEvent log these same two fields, so an event read here can be
        // recognised when it is sent back.
        if (Accept) S.EventDescription = "edesc", S.EventInterval = 9, L = 4.5, P = true;
        return Answer("GetEvent " + N);
    }
    bool AddEvent(const std::string& N, const TVORKELServerEventSettings& S) override {
        return Answer("AddEvent " + N + "," + S.EventDescription + "," + std::to_string(S.EventInterval));
    }
    bool ModifyEvent(const std::string& N, const TVORKELServerEventSettings& S) override {
        return Answer("ModifyEvent " + N + "," + S.EventDescription + "," + std::to_string(S.EventInterval));
    }
    bool DeleteEvent(const std::string& N) override { return Answer("DeleteEvent " + N); }

    void GetConfig(bool& Deny, uint16_t& Max, uint16_t& Timeout, uint16_t& Interval, uint16_t& Expires,
                   uint16_t& MaxDead, std::string& Temp, platform::TStringList& Authorized,
                   platform::TStringList& Blocked) override {
        Log("GetConfig");
        // The five numbers all differ, so a value delivered to the wrong output can be noticed.
        // GetConfig ignores Accept, since it has no result to refuse with.
        Deny = true, Max = 10, Timeout = 120, Interval = 30, Expires = 300, MaxDead = 64, Temp = "/tmp/x";
        Authorized.Add("10.0.0.*");
        Blocked.Add("10.0.0.9");
    }
    void ModifyConfig(bool Deny, uint16_t Max, uint16_t Timeout, uint16_t Interval, uint16_t Expires,
                      uint16_t MaxDead, const std::string& Temp, const platform::TStringList& Authorized,
                      const platform::TStringList& Blocked) override {
        // The address lists are logged as their sizes, not their contents: one authorised and no
        // blocked address ends the entry with ",1,0".
        Log("ModifyConfig " + std::to_string(Deny) + "," + std::to_string(Max) + "," + std::to_string(Timeout) + "," +
            std::to_string(Interval) + "," + std::to_string(Expires) + "," + std::to_string(MaxDead) + "," + Temp +
            "," + std::to_string(Authorized.Count()) + "," + std::to_string(Blocked.Count()));
    }
    void SetDeadSessionCheckInterval(uint32_t Ms) override { Log("SetDeadSessionCheckInterval " + std::to_string(Ms)); }

    int32_t GetSessionCount() override { return Log("GetSessionCount"), 4; }
    int32_t GetConnectedSessionCount() override { return Log("GetConnectedSessionCount"), 2; }
    bool GetSessionInfo(int32_t Num, int32_t& ID, double& Created, double& Last, std::string& User,
                        std::string& Address, bool& Encrypted, std::string& LastAddress) override {
        Log("GetSessionInfo " + std::to_string(Num));
        // Leaves before any output is written, so a refusal cannot alter the caller's variables.
        // The attempt is already in the log by then.
        if (!Accept) return false;
        ID = 31, Created = 1.5, Last = 2.5, User = "ann", Address = "10.0.0.2", Encrypted = true, LastAddress = "a";
        return true;
    }
    bool DisconnectSession(int32_t ID) override { return Answer("DisconnectSession " + std::to_string(ID)); }
    bool RemoveSession(int32_t ID) override { return Answer("RemoveSession " + std::to_string(ID)); }
    // The value needs more than 32 bits (2^32 is 4294967296), so cutting it to a 32-bit integer
    // anywhere on the way would change it and fail the comparison.
    int64_t GetUpTime() override { return Log("GetUpTime"), 123456789012LL; }
    // This and the date below are exact in binary (2.25 and 46000.5), which is why the tests can
    // compare the doubles for equality.
    double GetMemoryUsage() override { return Log("GetMemoryUsage"), 2.25; }
    double GetUTCDateTime() override { return Log("GetUTCDateTime"), 46000.5; }
    void StartMainServer() override { Log("StartMainServer"); }
    void StopMainServer() override { Log("StopMainServer"); }
    void StartAdminServer() override { Log("StartAdminServer"); }
    void StopAdminServer() override { Log("StopAdminServer"); }

private:
    void Log(const std::string& Call) { Calls.push_back(Call); }
    // Logs before answering, so a refused call is recorded as well. The refusal tests rely on this
    // to show what was asked before the error was raised.
    bool Answer(const std::string& Call) { return Log(Call), Accept; }
};

// GoogleTest builds a new fixture for each test, so flags, hooks and logged calls do not carry
// over from one test to the next.
class ServerModeTest : public ::testing::Test {
protected:
    ServerModeTest() {
        engine_.SetIsServer(true);
        // The engine gets the address of a member, which the fixture keeps owning. Tests may
        // change the fake in place and the engine sees the change at its next call.
        engine_.SetServerServices(&services_);
    }
    // Declared before the engine because members are destroyed in reverse order: the engine goes
    // first, while the services it points to still exist.
    FakeServices services_;
    TVORKELEngineManager engine_;
};

// Runs one operation after another on shared variables. The order of the table matters, because
// later cases send or overwrite what earlier ones stored, and the checks after the loop look at
// the last value written.
TEST_F(ServerModeTest, EachOperationForwardsItsArgumentsAndResults) {
    std::string password, description, path;
    bool admin = false;
    uint16_t maxConnections = 0;
    int32_t rights = 0;
    TVORKELServerEventSettings event;
    // These two values never reach the log. GetServerEvent runs before AddServerEvent and replaces
    // them with "edesc" and 9, which is why the table expects "AddEvent ev,edesc,9".
    event.EventDescription = "nightly";
    event.EventInterval = 15;
    double lastRun = 0;
    platform::TStringList list;
    // Would survive to the end if no getter cleared the list, because the fake only adds.
    list.Add("stale");
    struct Case {
        std::function<void()> Op;
        std::vector<std::string> Calls;
    };
    // Most operations make one call on the services. Those on the users of a database or procedure
    // make two, with the lookup of the owner first. The lambdas capture by reference, so they work
    // on the variables above at the time they run.
    const std::vector<Case> cases = {
        {[&] { engine_.GetServerUserNames(list); }, {"GetUserNames"}},
        {[&] { engine_.GetServerUser("ann", password, description, admin, maxConnections); }, {"GetUser ann"}},
        {[&] { engine_.AddServerUser("ann", "pw", "d", true, 12); }, {"AddUser ann,pw,d,1,12"}},
        {[&] { engine_.ModifyServerUser("ann", "pw2", "d2", false, 3); }, {"ModifyUser ann,pw2,d2,0,3"}},
        {[&] { engine_.ModifyServerUserPassword("ann", "pw3"); }, {"ModifyUserPassword ann,pw3"}},
        {[&] { engine_.DeleteServerUser("ann"); }, {"DeleteUser ann"}},
        {[&] { engine_.GetServerDatabaseNames(list); }, {"GetDatabaseNames"}},
        {[&] { engine_.GetServerDatabase("db", description, path); }, {"GetDatabase db"}},
        {[&] { engine_.AddServerDatabase("db", "d", "/p"); }, {"AddDatabase db,d,/p"}},
        {[&] { engine_.ModifyServerDatabase("db", "d", "/q"); }, {"ModifyDatabase db,d,/q"}},
        {[&] { engine_.DeleteServerDatabase("db"); }, {"DeleteDatabase db"}},
        {[&] { engine_.GetServerDatabaseUserNames("db", list); }, {"FindDatabase db", "GetDatabaseUserNames db"}},
        {[&] { engine_.GetServerDatabaseUser("db", "ann", rights); }, {"FindDatabase db", "GetDatabaseUser db,ann"}},
        {[&] { engine_.AddServerDatabaseUser("db", "ann", 2047); },
         {"FindDatabase db", "AddDatabaseUser db,ann,2047"}},
        {[&] { engine_.ModifyServerDatabaseUser("db", "ann", 1); },
         {"FindDatabase db", "ModifyDatabaseUser db,ann,1"}},
        {[&] { engine_.DeleteServerDatabaseUser("db", "ann"); }, {"FindDatabase db", "DeleteDatabaseUser db,ann"}},
        {[&] { engine_.GetServerProcedureNames(list); }, {"GetProcedureNames"}},
        {[&] { engine_.GetServerProcedure("pr", description); }, {"GetProcedure pr"}},
        {[&] { engine_.AddServerProcedure("pr", "d"); }, {"AddProcedure pr,d"}},
        {[&] { engine_.ModifyServerProcedure("pr", "e"); }, {"ModifyProcedure pr,e"}},
        {[&] { engine_.DeleteServerProcedure("pr"); }, {"DeleteProcedure pr"}},
        {[&] { engine_.GetServerProcedureUserNames("pr", list); }, {"FindProcedure pr", "GetProcedureUserNames pr"}},
        {[&] { engine_.GetServerProcedureUser("pr", "ann", rights); },
         {"FindProcedure pr", "GetProcedureUser pr,ann"}},
        {[&] { engine_.AddServerProcedureUser("pr", "ann", 1); }, {"FindProcedure pr", "AddProcedureUser pr,ann,1"}},
        {[&] { engine_.ModifyServerProcedureUser("pr", "ann", 0); },
         {"FindProcedure pr", "ModifyProcedureUser pr,ann,0"}},
        {[&] { engine_.DeleteServerProcedureUser("pr", "ann"); },
         {"FindProcedure pr", "DeleteProcedureUser pr,ann"}},
        {[&] { engine_.GetServerEventNames(list); }, {"GetEventNames"}},
        {[&] { engine_.GetServerEvent("ev", event, lastRun); }, {"GetEvent ev"}},
        {[&] { engine_.AddServerEvent("ev", event); }, {"AddEvent ev,edesc,9"}},
        {[&] { engine_.ModifyServerEvent("ev", event); }, {"ModifyEvent ev,edesc,9"}},
        {[&] { engine_.DeleteServerEvent("ev"); }, {"DeleteEvent ev"}},
        {[&] { engine_.StartMainServer(); }, {"StartMainServer"}},
        {[&] { engine_.StopMainServer(); }, {"StopMainServer"}},
        {[&] { engine_.StartAdminServer(); }, {"StartAdminServer"}},
        {[&] { engine_.StopAdminServer(); }, {"StopAdminServer"}},
        {[&] { EXPECT_TRUE(engine_.DisconnectServerSession(31)); }, {"DisconnectSession 31"}},
        {[&] { EXPECT_TRUE(engine_.RemoveServerSession(32)); }, {"RemoveSession 32"}},
        {[&] { EXPECT_EQ(engine_.GetServerSessionCount(), 4); }, {"GetSessionCount"}},
        {[&] { EXPECT_EQ(engine_.GetServerConnectedSessionCount(), 2); }, {"GetConnectedSessionCount"}},
        {[&] { EXPECT_EQ(engine_.GetServerUpTime(), 123456789012LL); }, {"GetUpTime"}},
        {[&] { EXPECT_EQ(engine_.GetServerMemoryUsage(), 2.25); }, {"GetMemoryUsage"}},
        {[&] { EXPECT_EQ(engine_.GetServerUTCDateTime(), 46000.5); }, {"GetUTCDateTime"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Without this the calls of earlier cases would still be in the log and the comparison
        // would fail from the second case on.
        services_.Calls.clear();
        EXPECT_EQ(Catch(cases[i].Op).Code, 0) << "case " << i;
        EXPECT_EQ(services_.Calls, cases[i].Calls) << "case " << i;
    }
    // The results the services gave reach the caller; lists were cleared first.
    EXPECT_EQ(password, "pw");
    EXPECT_TRUE(admin);
    EXPECT_EQ(maxConnections, 7);
    EXPECT_EQ(path, "/srv/d");
    // Three getters write this variable in turn: the user and the database give "desc", then the
    // procedure gives "pdesc". The last one stays.
    EXPECT_EQ(description, "pdesc");
    // The database user set this to 5 and the procedure user, later in the table, to 3.
    EXPECT_EQ(rights, 3);
    EXPECT_EQ(lastRun, 4.5);
    // Six getters used this list, the event names last. A single entry shows that neither the
    // stale one nor the names of the earlier getters remained.
    EXPECT_EQ(Items(list), std::vector<std::string>{"e1"});
}

// Checks how a plain false from the services becomes a specific error. The operation decides the
// meaning: a refused add says that the name already exists, while a refused get, modify or delete
// says that it does not exist.
TEST_F(ServerModeTest, RefusalsBecomeTheErrorOfTheirKindWithTheNamesConcerned) {
    int32_t rights = 0;
    std::string text, path;
    bool flag = false;
    uint16_t number = 0;
    TVORKELServerEventSettings event;
    double lastRun = 0;
    platform::TStringList list;
    struct Case {
        const char* Name;
        // May be null when the defaults of the fake are enough, as in the cases where the name is
        // rejected before the services are reached.
        std::function<void()> Setup;
        std::function<void()> Op;
        int Code;
        // The message without its "VORKEL Engine Error # code" prefix. An empty string means that
        // the case checks the code but not the wording.
        std::string What;
        std::vector<std::string> Calls;  // what the services were asked
    };
    auto refuse = [&] { services_.Accept = false; };
    auto noDatabase = [&] { services_.DatabaseExists = false; };
    auto noProcedure = [&] { services_.ProcedureExists = false; };
    // Both flags are needed. A refusal with the directory flag gives 11293, and the same refusal
    // without it gives 11295 when adding and 11294 when modifying.
    auto directory = [&] { services_.Accept = false, services_.DirectoryError = true; };
    // An empty list of calls shows that a name was turned down before the services were asked. For
    // databases that covers the blank name and also "memory" and "REMOTE_QUERY", which give the
    // same code, 11293, as a bad directory.
    const std::vector<Case> cases = {
        {"missing user", refuse, [&] { engine_.GetServerUser("ann", text, text, flag, number); }, 11291,
         "The user 'ann' does not exist on the database server at 'Srv'", {"GetUser ann"}},
        {"empty user name", nullptr, [&] { engine_.AddServerUser("", "pw", "", false, 1); }, 11290,
         "The user name is either invalid or blank", {}},
        {"existing user", refuse, [&] { engine_.AddServerUser("ann", "pw", "", false, 1); }, 11292,
         "The user 'ann' already exists on the database server at 'Srv'", {"AddUser ann,pw,,0,1"}},
        {"modify missing user", refuse, [&] { engine_.ModifyServerUserPassword("bo", "x"); }, 11291, "",
         {"ModifyUserPassword bo,x"}},
        {"database 'memory'", nullptr, [&] { engine_.AddServerDatabase("memory", "", "/p"); }, 11293,
         "The database name or directory is either invalid or blank", {}},
        {"database 'REMOTE_QUERY'", nullptr, [&] { engine_.AddServerDatabase("REMOTE_QUERY", "", "/p"); }, 11293, "",
         {}},
        {"empty database name", nullptr, [&] { engine_.AddServerDatabase("", "", "/p"); }, 11293, "", {}},
        {"bad directory on add", directory, [&] { engine_.AddServerDatabase("db", "", "/p"); }, 11293, "",
         {"AddDatabase db,,/p"}},
        {"existing database", refuse, [&] { engine_.AddServerDatabase("db", "", "/p"); }, 11295,
         "The database 'db' already exists on the database server at 'Srv'", {"AddDatabase db,,/p"}},
        {"bad directory on modify", directory, [&] { engine_.ModifyServerDatabase("db", "", "/p"); }, 11293, "",
         {"ModifyDatabase db,,/p"}},
        {"modify missing database", refuse, [&] { engine_.ModifyServerDatabase("db", "", "/p"); }, 11294, "",
         {"ModifyDatabase db,,/p"}},
        {"missing database", refuse, [&] { engine_.GetServerDatabase("db", text, path); }, 11294,
         "The database 'db' does not exist on the database server at 'Srv'", {"GetDatabase db"}},
        // The database is looked up first even when the user exists.
        {"user of a missing database", noDatabase, [&] { engine_.GetServerDatabaseUser("db", "ann", rights); },
         11294, "", {"FindDatabase db"}},
        {"users of a missing database", noDatabase, [&] { engine_.GetServerDatabaseUserNames("db", list); }, 11294,
         "", {"FindDatabase db"}},
        {"missing database user", refuse, [&] { engine_.DeleteServerDatabaseUser("db", "ann"); }, 11297,
         "The database user 'ann' does not exist for the database 'db' on the database server at 'Srv'",
         {"FindDatabase db", "DeleteDatabaseUser db,ann"}},
        {"existing database user", refuse, [&] { engine_.AddServerDatabaseUser("db", "ann", 1); }, 11298, "",
         {"FindDatabase db", "AddDatabaseUser db,ann,1"}},
        {"empty procedure name", nullptr, [&] { engine_.AddServerProcedure("", ""); }, 11299,
         "The procedure name is either invalid or blank", {}},
        {"existing procedure", refuse, [&] { engine_.AddServerProcedure("pr", ""); }, 11301, "",
         {"AddProcedure pr,"}},
        {"missing procedure", refuse, [&] { engine_.DeleteServerProcedure("pr"); }, 11300,
         "The procedure 'pr' does not exist on the database server at 'Srv'", {"DeleteProcedure pr"}},
        {"user of a missing procedure", noProcedure, [&] { engine_.ModifyServerProcedureUser("pr", "ann", 1); },
         11300, "", {"FindProcedure pr"}},
        {"missing procedure user", refuse, [&] { engine_.GetServerProcedureUser("pr", "ann", rights); }, 11303,
         "The procedure user 'ann' does not exist for the procedure 'pr' on the database server at 'Srv'",
         {"FindProcedure pr", "GetProcedureUser pr,ann"}},
        {"existing procedure user", refuse, [&] { engine_.AddServerProcedureUser("pr", "ann", 1); }, 11304, "",
         {"FindProcedure pr", "AddProcedureUser pr,ann,1"}},
        {"empty event name", nullptr, [&] { engine_.AddServerEvent("", event); }, 11305,
         "The event name is either invalid or blank", {}},
        {"existing event", refuse, [&] { engine_.AddServerEvent("ev", event); }, 11307,
         "The event 'ev' already exists on the database server at 'Srv'", {"AddEvent ev,,0"}},
        {"missing event", refuse, [&] { engine_.GetServerEvent("ev", event, lastRun); }, 11306, "",
         {"GetEvent ev"}},
    };
    for (const Case& c : cases) {
        // Assigns over the existing object instead of replacing it, so its address, which the
        // engine holds, stays valid while flags and calls go back to their defaults.
        services_ = FakeServices{};
        // Calling an empty std::function throws std::bad_function_call, so cases without a setup
        // have to be skipped here.
        if (c.Setup) c.Setup();
        const Raised raised = Catch(c.Op);
        EXPECT_EQ(raised.Code, c.Code) << c.Name;
        // Every refusal names the server, including those raised before any logged call. The name
        // comes from ServerName of the fake.
        EXPECT_EQ(raised.Remote, "Srv") << c.Name;
        if (!c.What.empty()) {
            // For the missing user this builds "VORKEL Engine Error # 11291 The user 'ann' does
            // not exist on the database server at 'Srv'".
            EXPECT_EQ(raised.What, "VORKEL Engine Error # " + std::to_string(c.Code) + " " + c.What) << c.Name;
        }
        EXPECT_EQ(services_.Calls, c.Calls) << c.Name;
    }
    // A refused get leaves the results untouched.
    EXPECT_EQ(rights, 0);
    EXPECT_EQ(lastRun, 0);
}

// Server mode needs both the flag and the services. The loop takes away one at a time and expects
// the same result: lists emptied, other outputs kept, numbers zero, no errors.
TEST_F(ServerModeTest, OutsideServerModeNothingActsOrFails) {
    for (const bool serverWithoutServices : {false, true}) {
        // In the first pass the flag is off and the services are present. In the second the flag
        // is on and the services are null, so a missing null check would show up there.
        engine_.SetIsServer(serverWithoutServices);
        engine_.SetServerServices(serverWithoutServices ? nullptr : &services_);
        services_.Calls.clear();
        platform::TStringList list;
        list.Add("stale");
        std::string text = "kept";
        int32_t rights = 9;
        int32_t id = 8;
        // The list is emptied although nobody is asked, so a caller does not mistake old names for
        // an answer.
        engine_.GetServerUserNames(list);
        EXPECT_EQ(list.Count(), 0);
        // Put back because the call above emptied the list. Otherwise the next check would pass
        // without proving anything.
        list.Add("stale");
        engine_.GetServerDatabaseUserNames("db", list);
        EXPECT_EQ(list.Count(), 0);
        engine_.GetServerProcedure("pr", text);
        engine_.GetServerDatabaseUser("db", "ann", rights);
        engine_.AddServerUser("", "", "", false, 0);  // no 11290 either
        // In server mode a blank name gives 11290 for a user, and the reserved database name
        // "memory" gives 11293. Neither may be raised here, since these calls are not wrapped in
        // Catch and an exception would fail the test.
        engine_.AddServerDatabase("Memory", "", "");
        EXPECT_EQ(text, "kept");
        EXPECT_EQ(rights, 9);
        EXPECT_EQ(engine_.GetServerSessionCount(), 0);
        EXPECT_EQ(engine_.GetServerUpTime(), 0);
        EXPECT_EQ(engine_.GetServerUTCDateTime(), 0);
        EXPECT_FALSE(engine_.DisconnectServerSession(1));
        double d = 7;
        bool b = true;
        // One variable stands in for several outputs, which is harmless because none of them may
        // be written when the result is false. The checks on id and on the calls follow from that.
        EXPECT_FALSE(engine_.GetServerSessionInfo(0, id, d, d, text, text, b, text));
        EXPECT_EQ(id, 8);
        EXPECT_TRUE(services_.Calls.empty());
    }
}

// Covers the two things the engine adds to a plain forward: a lower bound on the connect timeout,
// and a second call that passes the dead session interval on in milliseconds.
TEST_F(ServerModeTest, ModifyServerConfigRaisesAShortConnectTimeoutAndSetsTheDeadSessionCheck) {
    platform::TStringList authorized, blocked;
    authorized.Add("10.0.0.*");
    // The timeout of 30 lies below the bound and is forwarded as 60. The interval of 45 is
    // forwarded unchanged and then again as 45000.
    engine_.ModifyServerConfig(false, 20, 30, 45, 600, 8, "/t", authorized, blocked);
    // A timeout of 90 is above the bound and passes unchanged, and the interval of 1 becomes 1000.
    // Together with the call above this exercises both sides of the bound.
    engine_.ModifyServerConfig(true, 20, 90, 1, 600, 8, "/t", authorized, blocked);
    // The order is part of the expectation: each configuration is stored first and its interval is
    // set directly afterwards.
    EXPECT_EQ(services_.Calls, (std::vector<std::string>{"ModifyConfig 0,20,60,45,600,8,/t,1,0",
                                                         "SetDeadSessionCheckInterval 45000",
                                                         "ModifyConfig 1,20,90,1,600,8,/t,1,0",
                                                         "SetDeadSessionCheckInterval 1000"}));
    bool deny = false;
    // Filled in parameter order: maximum connections, connect timeout, dead session interval,
    // expiry and maximum dead sessions. Index 1 is therefore the timeout, which the fake reports
    // as 120.
    uint16_t values[5] = {};
    std::string temp;
    platform::TStringList a, b;
    engine_.GetServerConfig(deny, values[0], values[1], values[2], values[3], values[4], temp, a, b);
    EXPECT_TRUE(deny);
    EXPECT_EQ(values[1], 120);
    EXPECT_EQ(temp, "/tmp/x");
    EXPECT_EQ(Items(a), std::vector<std::string>{"10.0.0.*"});
    EXPECT_EQ(Items(b), std::vector<std::string>{"10.0.0.9"});
}

// Sends the same series of notifications twice, first with server mode off and then with it on,
// through hooks that note what they receive. The hooks also change their reference parameters, to
// show that such changes get back to the caller.
TEST_F(ServerModeTest, NotificationsReachTheirHooksOnlyInServerMode) {
    std::vector<std::string> heard;
    engine_.OnServerStart = [&] { heard.push_back("start"); };
    engine_.OnServerStop = [&] { heard.push_back("stop"); };
    engine_.OnServerLogEvent = [&](const TVORKELLogRecord& R) { heard.push_back("log " + R.Text); };
    // The count arrives as 0 and the hook adds to it, so a result of 12 proves both the starting
    // value and the way back.
    engine_.OnServerLogCount = [&](int32_t& Count) {
        heard.push_back("count " + std::to_string(Count));
        Count += 12;
    };
    // The record arrives blank and the hook fills in only the user. The text is noted on entry, so
    // leftovers from the entry logged before would be visible.
    engine_.OnServerLogRecord = [&](int32_t Number, TVORKELLogRecord& R) {
        heard.push_back("record " + std::to_string(Number) + " " + R.Text);
        R.ClientUser = "ann";
    };
    // Only the address matters: it serves as a recognisable user data pointer that the connect
    // hook hands out and the login hook compares with.
    static int userData = 0;
    engine_.OnServerConnect = [&](bool Encrypted, const std::string& Address, void*& Data) {
        heard.push_back("connect " + std::to_string(Encrypted) + " " + Address + " " + std::to_string(Data == nullptr));
        Data = &userData;
    };
    engine_.OnServerLogin = [&](const std::string& User, void* Data) {
        heard.push_back("login " + User + " " + std::to_string(Data == &userData));
    };
    // Takes the pointer by reference, so clearing it here has to reach the variable that was
    // passed to ServerLogout.
    engine_.OnServerLogout = [&](void*& Data) {
        heard.push_back("logout");
        Data = nullptr;
    };
    engine_.OnServerScheduledEvent = [&](const std::string& Name, bool& Completed) {
        heard.push_back("event " + Name);
        Completed = true;
    };

    TVORKELLogRecord entry;
    entry.Text = "hello";
    auto notifyAll = [&] {
        engine_.ServerStart();
        engine_.LogServerEvent(entry);
        // ServerStart and LogServerEvent have already run, so heard is empty only when the hooks
        // are silent. The same line thus expects 0 outside server mode and 12 inside it.
        EXPECT_EQ(engine_.GetServerLogCount(), heard.empty() ? 0 : 12);
        const TVORKELLogRecord record = engine_.GetServerLogRecord(5);
        // The pointer returned here is the one the connect hook stored. It is handed on to login
        // and logout, as a server would do for one connection.
        void* data = engine_.ServerConnect(true, "10.0.0.2");
        engine_.ServerLogin("ann", data);
        engine_.ServerLogout(data);
        // Holds in both passes for different reasons: outside server mode the pointer was never
        // set, and inside it the logout hook cleared it.
        EXPECT_EQ(data, nullptr);
        bool completed = false;
        engine_.ServerScheduledEvent("nightly", completed);
        engine_.ServerStop();
        return record;
    };
    // The silent pass has to come first, because notifyAll judges the mode by whether anything has
    // been heard yet.
    engine_.SetIsServer(false);
    notifyAll();
    EXPECT_TRUE(heard.empty());

    engine_.SetIsServer(true);
    const TVORKELLogRecord record = notifyAll();
    // "record 5 " ends in a space because the text of the blank record is empty.
    EXPECT_EQ(heard, (std::vector<std::string>{"start", "log hello", "count 0", "record 5 ", "connect 1 10.0.0.2 1",
                                               "login ann 1", "logout", "event nightly", "stop"}));
    EXPECT_EQ(record.ClientUser, "ann");
    EXPECT_EQ(record.Text, "");  // zero-filled before the hook

    // Stopping also needs the server object.
    heard.clear();
    // The server flag stays on and only the services go away. The stop hook then stays silent
    // while the start hook still fires, so the two notifications have different conditions.
    engine_.SetServerServices(nullptr);
    engine_.ServerStop();
    engine_.ServerStart();
    EXPECT_EQ(heard, std::vector<std::string>{"start"});
}

// Follows one procedure call through the session to the engine's hook: outputs are cleared first,
// the hook runs with the session marked as inside the engine, and the mark is taken off again
// whether the hook returns or throws.
TEST_F(ServerModeTest, ServerProceduresRunInsideTheEngineAndClearTheirOutputs) {
    TVORKELSessionManager session(&engine_);
    TVORKELParameterList in, out;
    in.Count = 0;
    out.Count = 3;
    // The list starts with values and blob blocks from an imagined earlier call, so that clearing
    // has something to remove even when no hook is set.
    out.Values = {1, 2, 3};
    out.BlobBlocks.resize(2);
    // Without a hook the procedure returns no outputs.
    session.ServerProcedure("p", in, out);
    EXPECT_EQ(out.Count, 0);
    EXPECT_TRUE(out.Values.empty());
    EXPECT_TRUE(out.BlobBlocks.empty());

    std::vector<std::string> seen;
    engine_.OnServerProcedure = [&](TVORKELSessionManager* S, const std::string& Name, const TVORKELParameterList&,
                                    TVORKELParameterList& Out) {
        // Notes the size of the output values on entry. A 0 shows that they were cleared before
        // the hook ran and not merely overwritten by it.
        seen.push_back(Name + (S == &session ? " same" : " other") + (S->InsideEngine() ? " inside" : " outside") +
                       " " + std::to_string(Out.Values.size()));
        // Thrown after the entry has been noted and before any output is set, so the log still
        // shows how the failing call began.
        if (Name == "fails") throw std::runtime_error("procedure failed");
        Out.Values = {9};
    };
    // Filled again so that the 0 noted by the hook comes from clearing in this call and not from
    // the call above.
    out.Values = {1, 2, 3};
    session.ServerProcedure("p", in, out);
    EXPECT_EQ(out.Values, std::vector<uint8_t>{9});
    EXPECT_FALSE(session.InsideEngine());
    // The exception arrives with its own type and is not turned into an engine error. The outputs
    // still held the 9 of the previous call, and the hook notes 0 for them here as well.
    EXPECT_THROW(session.ServerProcedure("fails", in, out), std::runtime_error);
    EXPECT_FALSE(session.InsideEngine());  // reset on the error path too
    EXPECT_EQ(seen, (std::vector<std::string>{"p same inside 0", "fails same inside 0"}));

    // Not a server: the hook is not called.
    engine_.SetIsServer(false);
    seen.clear();
    session.ServerProcedure("p", in, out);
    EXPECT_TRUE(seen.empty());
}

// Pins the byte layout of a log record, which travels between server and client as one block. A
// moved field would make the two sides read different things, even though writing and reading in
// the same program would still agree.
TEST(LogRecordImage, FieldsSitAtTheirOffsetsAndDamagedLengthsStayInTheirField) {
    TVORKELLogRecord record;
    record.DateTime = 46000.25;
    record.Category = vorkelen::lcWarning;
    record.EventType = vorkelen::leLogin;
    // Longer than a one-byte length can express. The image keeps the first 255 characters, as the
    // length at offset 10 and the text read back show.
    record.Text = std::string(300, 't');
    record.ServerVersion = 45000;
    record.ClientVersion = 40900;
    record.ClientAddress = "10.0.0.2";
    record.ClientEncrypted = true;
    record.ClientUser = "ann";
    record.ClientRequest = 890;
    record.ClientRequestName = "REQUEST_GETUSER";
    record.ClientThread = -5;
    record.ClientSession = 77;
    uint8_t image[vorkelen::LogRecordSize];
    record.WriteImage(image);
    // The offsets follow from the field sizes. A date of 8 bytes and two single bytes put the text
    // length at 10; its 255 characters end at 265, so the server version starts at 266 and the
    // client version at 274.
    EXPECT_EQ(platform::ReadLE<double>(image, 0), 46000.25);
    // The raw numbers are checked here, so renumbering the category or event type constants would
    // be noticed.
    EXPECT_EQ(image[8], 1);
    EXPECT_EQ(image[9], 6);
    EXPECT_EQ(image[10], 255);
    EXPECT_EQ(platform::ReadLE<int64_t>(image, 266), 45000);
    EXPECT_EQ(platform::ReadLE<int64_t>(image, 274), 40900);
    EXPECT_EQ(image[282], 8);
    // The address has its length at 282 and room for 60 characters from 283 to 342, which puts the
    // encryption flag at 343.
    EXPECT_EQ(image[343], 1);
    // Strings are stored as a length byte followed by the characters, without a terminator, so the
    // length has to be passed explicitly.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image + 345), image[344]), "ann");
    EXPECT_EQ(platform::ReadLE<uint16_t>(image, 375), 890);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image + 378), image[377]), "REQUEST_GETUSER");
    EXPECT_EQ(platform::ReadLE<int32_t>(image, 408), -5);
    // The last field. Its 4 bytes end at 416, the full size of the image.
    EXPECT_EQ(platform::ReadLE<int32_t>(image, 412), 77);
    TVORKELLogRecord back;
    back.ReadImage(image);
    EXPECT_EQ(back.Text, std::string(255, 't'));
    EXPECT_EQ(back.ClientRequestName, "REQUEST_GETUSER");
    EXPECT_EQ(back.ClientSession, 77);
    // A length byte beyond its room reads only the room.
    image[344] = 200;
    back.ReadImage(image);
    // The user name has the bytes from 345 to 374, before the request code at 375, which makes 30.
    // Taking the length of 200 at its word would read up to offset 544, past the end of the
    // 416-byte image.
    EXPECT_EQ(back.ClientUser.size(), 30u);
}

// ---- Remote administration -------------------------------------------------------------------

Bytes Flags(std::initializer_list<int> Values) {
    // The result is one parameter with a byte per value, not one parameter per value: a week of
    // seven flags becomes a single parameter of seven bytes.
    Bytes bytes;
    for (int v : Values) bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}

// Runs a real remote session without a network. The socket it creates reads from and writes to
// line_, so a test puts the server's reply there before an operation and inspects the bytes sent
// afterwards.
class RemoteAdminTest : public ::testing::Test {
protected:
    RemoteAdminTest() {
        session_.SetIsRemote(true);
        session_.SetTimeOut(1);
        session_.SetHost("kura");
        // The lambda captures this and hands line_ to each socket it makes, so the test and the
        // session work on the same line.
        session_.SetClientSocketFactory([this] { return std::make_unique<MemorySocket>(line_); });
    }
    // Connects to a server of the given version.
    void ConnectTo(int64_t Version) {
        // From version 43800 on the connect reply has five parameters, below that three. A test on
        // 45000 uses the long form and one on 40800 the short form, and the session has to read
        // either.
        line_.Incoming = Version >= 43800
                             ? BuildReply(0, {Le<int32_t>(1), Le<int64_t>(Version), Le<int32_t>(6), Str(""), Str("U")},
                                          nullptr)
                             : BuildReply(0, {Le<int32_t>(1), Le<int64_t>(Version), Str("")}, nullptr);
        // Connect reads its reply on this same thread, so the reply has to be on the line already.
        session_.Connect();
        // Shows that the version was read from the reply. A failed ASSERT leaves only this helper,
        // not the test that called it.
        ASSERT_EQ(session_.RemoteEngineVersion(), Version);
    }
    // Runs Op against a queued reply and returns the one request it sent.
    SentRequest Exchange(const std::function<void()>& Op, const std::vector<Bytes>& Reply = {},
                         uint16_t ResultCode = 0) {
        // Drops what was sent before, including the connect request, so that the parsed result
        // holds nothing but the request of Op.
        line_.Outgoing.clear();
        // Queued before Op runs, because the operation sends and then reads within one call. The
        // default is an empty reply with result code 0, which suits operations that only need a
        // confirmation.
        line_.Incoming = BuildReply(ResultCode, Reply, nullptr);
        Op();
        const std::vector<SentRequest> requests = ParseRequests(line_.Outgoing);
        EXPECT_EQ(requests.size(), 1u);
        // With nothing sent, an empty request is returned instead of indexing an empty vector. The
        // test then fails on its comparisons and goes on to the next case.
        return requests.empty() ? SentRequest{} : requests[0];
    }
    // Runs before the members are destroyed, so the session can still use its socket and the line
    // while disconnecting.
    ~RemoteAdminTest() override { session_.Disconnect(); }

    // Declared before the session so that it is destroyed after it, since the session's socket
    // refers to it.
    MemoryLine line_;
    TVORKELSessionManager session_{&GetEngineManager()};
};

// Compares each request byte for byte. Besides the order this fixes the width of each value:
// rights take 4 bytes, connection limits 2 and flags 1.
TEST_F(RemoteAdminTest, RequestsCarryTheirCodeAndParametersInOrder) {
    ConnectTo(45000);
    TVORKELServerEventSettings event;
    event.EventDescription = "nightly";
    event.EventRunType = 2;
    event.EventStartDate = 1.0;
    event.EventEndDate = 2.0;
    event.EventStartTime = 0.25;
    event.EventEndTime = 0.75;
    event.EventInterval = 30;
    // The first and last day are set, so a packing that is shifted or too short changes the bytes.
    // The months use the same pattern over twelve entries.
    event.EventDays = {true, false, false, false, false, false, true};
    event.EventDayOfMonth = 31;
    event.EventDayOfWeek = 7;
    event.EventMonths = {true, false, false, false, false, false, false, false, false, false, false, true};
    // Two authorised addresses against one blocked, so lists sent in the wrong order would also
    // show in the counts.
    platform::TStringList authorized, blocked;
    authorized.Add("10.0.0.*");
    authorized.Add("192.168.1.1");
    blocked.Add("10.0.0.9");
    struct Case {
        const char* Name;
        std::function<void()> Op;
        uint16_t Code;
        std::vector<Bytes> Params;
    };
    // An empty string is still sent as a parameter of its own, as the description of
    // ModifyRemoteUser shows. In ModifyRemoteConfig each address list goes as a 4-byte count
    // followed by one string per entry.
    const std::vector<Case> cases = {
        {"AddRemoteUser", [&] { session_.AddRemoteUser("ann", "pw", "desc", true, 12); }, 860,
         {Str("ann"), Str("pw"), Str("desc"), Flags({1}), Le<uint16_t>(12)}},
        {"ModifyRemoteUser", [&] { session_.ModifyRemoteUser("ann", "pw", "", false, 3); }, 870,
         {Str("ann"), Str("pw"), Str(""), Flags({0}), Le<uint16_t>(3)}},
        {"ModifyRemoteUserPassword", [&] { session_.ModifyRemoteUserPassword("ann", "new"); }, 840,
         {Str("ann"), Str("new")}},
        {"DeleteRemoteUser", [&] { session_.DeleteRemoteUser("ann"); }, 880, {Str("ann")}},
        {"AddRemoteDatabase", [&] { session_.AddRemoteDatabase("db", "main", "/srv/db"); }, 910,
         {Str("db"), Str("main"), Str("/srv/db")}},
        {"ModifyRemoteDatabase", [&] { session_.ModifyRemoteDatabase("db", "m", "/p"); }, 920,
         {Str("db"), Str("m"), Str("/p")}},
        {"DeleteRemoteDatabase", [&] { session_.DeleteRemoteDatabase("db"); }, 930, {Str("db")}},
        {"AddRemoteDatabaseUser", [&] { session_.AddRemoteDatabaseUser("db", "ann", 2047); }, 960,
         {Str("db"), Str("ann"), Le<int32_t>(2047)}},
        {"ModifyRemoteDatabaseUser", [&] { session_.ModifyRemoteDatabaseUser("db", "ann", 1); }, 970,
         {Str("db"), Str("ann"), Le<int32_t>(1)}},
        {"DeleteRemoteDatabaseUser", [&] { session_.DeleteRemoteDatabaseUser("db", "ann"); }, 980,
         {Str("db"), Str("ann")}},
        {"AddRemoteProcedure", [&] { session_.AddRemoteProcedure("pr", "d"); }, 911, {Str("pr"), Str("d")}},
        {"ModifyRemoteProcedure", [&] { session_.ModifyRemoteProcedure("pr", "e"); }, 921, {Str("pr"), Str("e")}},
        {"DeleteRemoteProcedure", [&] { session_.DeleteRemoteProcedure("pr"); }, 931, {Str("pr")}},
        {"AddRemoteProcedureUser", [&] { session_.AddRemoteProcedureUser("pr", "ann", 4); }, 961,
         {Str("pr"), Str("ann"), Le<int32_t>(4)}},
        {"ModifyRemoteProcedureUser", [&] { session_.ModifyRemoteProcedureUser("pr", "ann", 5); }, 971,
         {Str("pr"), Str("ann"), Le<int32_t>(5)}},
        {"DeleteRemoteProcedureUser", [&] { session_.DeleteRemoteProcedureUser("pr", "ann"); }, 981,
         {Str("pr"), Str("ann")}},
        {"AddRemoteEvent", [&] { session_.AddRemoteEvent("ev", event); }, 1010,
         {Str("ev"), Str("nightly"), Flags({2}), Le<double>(1.0), Le<double>(2.0), Le<double>(0.25),
          Le<double>(0.75), Le<uint16_t>(30), Flags({1, 0, 0, 0, 0, 0, 1}), Flags({31}), Flags({7}),
          Flags({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})}},
        {"DeleteRemoteEvent", [&] { session_.DeleteRemoteEvent("ev"); }, 1030, {Str("ev")}},
        {"ModifyRemoteConfig",
         [&] { session_.ModifyRemoteConfig(true, 50, 120, 30, 600, 8, "/tmp", authorized, blocked); }, 1050,
         {Flags({1}), Le<uint16_t>(50), Le<uint16_t>(120), Le<uint16_t>(30), Le<uint16_t>(600), Le<uint16_t>(8),
          Str("/tmp"), Le<int32_t>(2), Str("10.0.0.*"), Str("192.168.1.1"), Le<int32_t>(1), Str("10.0.0.9")}},
        {"StartRemoteServer", [&] { session_.StartRemoteServer(); }, 1110, {}},
        {"StopRemoteServer", [&] { session_.StopRemoteServer(); }, 1120, {}},
    };
    for (const Case& c : cases) {
        const SentRequest sent = Exchange(c.Op);
        EXPECT_EQ(sent.Code, c.Code) << c.Name;
        EXPECT_EQ(sent.Params, c.Params) << c.Name;
    }
    // ModifyRemoteEvent packs as AddRemoteEvent does.
    const SentRequest add = Exchange([&] { session_.AddRemoteEvent("ev", event); });
    // Uses the same name and event as the request before, so the two parameter lists can be
    // compared directly and only the code differs.
    const SentRequest modify = Exchange([&] { session_.ModifyRemoteEvent("ev", event); });
    EXPECT_EQ(modify.Code, 1020);
    EXPECT_EQ(modify.Params, add.Params);
}

// The opposite direction: hand-built replies are queued and the values have to end up in the right
// outputs. Request codes and names are checked along the way.
TEST_F(RemoteAdminTest, RepliesAreReadIntoTheResults) {
    ConnectTo(45000);
    platform::TStringList list;
    list.Add("stale");
    // A list of names arrives as a 4-byte count followed by that many strings. The stale entry
    // must be gone afterwards.
    SentRequest sent = Exchange([&] { session_.GetRemoteUserNames(list); },
                                {Le<int32_t>(2), Str("ann"), Str("bo")});
    EXPECT_EQ(sent.Code, 850);
    EXPECT_TRUE(sent.Params.empty());
    EXPECT_EQ(Items(list), (std::vector<std::string>{"ann", "bo"}));

    // These getters share one reply format, so a single loop covers them and only the request code
    // differs.
    const std::vector<std::pair<uint16_t, std::function<void(platform::TStringList&)>>> namesLists = {
        {900, [&](platform::TStringList& L) { session_.GetRemoteDatabaseNames(L); }},
        {901, [&](platform::TStringList& L) { session_.GetRemoteProcedureNames(L); }},
        {950, [&](platform::TStringList& L) { session_.GetRemoteDatabaseUserNames("db", L); }},
        {951, [&](platform::TStringList& L) { session_.GetRemoteProcedureUserNames("pr", L); }},
        {1000, [&](platform::TStringList& L) { session_.GetRemoteEventNames(L); }},
    };
    for (const auto& [code, op] : namesLists) {
        list.Clear();
        list.Add("stale");
        // The init capture is needed because op is a structured binding, which C++17 does not
        // allow a lambda to capture directly.
        sent = Exchange([&, &op = op] { op(list); }, {Le<int32_t>(1), Str("x")});
        EXPECT_EQ(sent.Code, code);
        EXPECT_EQ(Items(list), std::vector<std::string>{"x"}) << code;
    }

    std::string password, description, path;
    bool admin = false;
    uint16_t maxConnections = 0;
    // The reply holds only the user's properties, in the order password, description,
    // administrator flag and connection limit. The name is sent but does not come back.
    sent = Exchange([&] { session_.GetRemoteUser("ann", password, description, admin, maxConnections); },
                    {Str("pw"), Str("desc"), Flags({1}), Le<uint16_t>(12)});
    EXPECT_EQ(sent.Code, 890);
    EXPECT_EQ(sent.Params, std::vector<Bytes>{Str("ann")});
    EXPECT_EQ(password, "pw");
    EXPECT_EQ(description, "desc");
    EXPECT_TRUE(admin);
    EXPECT_EQ(maxConnections, 12);

    sent = Exchange([&] { session_.GetRemoteDatabase("db", description, path); }, {Str("main"), Str("/srv/db")});
    EXPECT_EQ(sent.Code, 940);
    EXPECT_EQ(description, "main");
    EXPECT_EQ(path, "/srv/db");

    int32_t rights = 0;
    sent = Exchange([&] { session_.GetRemoteProcedureUser("pr", "ann", rights); }, {Le<int32_t>(6)});
    EXPECT_EQ(sent.Code, 991);
    EXPECT_EQ(sent.Params, (std::vector<Bytes>{Str("pr"), Str("ann")}));
    EXPECT_EQ(rights, 6);

    TVORKELServerEventSettings event;
    double lastRun = 0;
    // The fields come in the order AddRemoteEvent sends them, without the name and with the time
    // of the last run added at the end.
    sent = Exchange([&] { session_.GetRemoteEvent("ev", event, lastRun); },
                    {Str("nightly"), Flags({3}), Le<double>(1.0), Le<double>(2.0), Le<double>(0.25), Le<double>(0.5),
                     Le<uint16_t>(15), Flags({0, 1, 0, 0, 0, 0, 0}), Flags({4}), Flags({2}),
                     Flags({0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}), Le<double>(3.5)});
    EXPECT_EQ(sent.Code, 1040);
    EXPECT_EQ(event.EventDescription, "nightly");
    EXPECT_EQ(event.EventRunType, 3);
    EXPECT_EQ(event.EventEndTime, 0.5);
    EXPECT_EQ(event.EventInterval, 15);
    // Checks a set day next to a clear one, so an index off by one would fail here.
    EXPECT_TRUE(event.EventDays[1]);
    EXPECT_FALSE(event.EventDays[0]);
    EXPECT_EQ(event.EventDayOfMonth, 4);
    EXPECT_EQ(event.EventDayOfWeek, 2);
    EXPECT_TRUE(event.EventMonths[2]);
    EXPECT_EQ(lastRun, 3.5);

    // The address lists are added to, not cleared; authorised ones come first.
    bool deny = false;
    uint16_t v[5] = {};
    std::string temp;
    platform::TStringList authorized, blocked;
    authorized.Add("kept");
    sent = Exchange([&] { session_.GetRemoteConfig(deny, v[0], v[1], v[2], v[3], v[4], temp, authorized, blocked); },
                    {Flags({1}), Le<uint16_t>(50), Le<uint16_t>(120), Le<uint16_t>(30), Le<uint16_t>(600),
                     Le<uint16_t>(8), Str("/tmp"), Le<int32_t>(1), Str("10.0.0.*"), Le<int32_t>(1), Str("10.0.0.9")});
    EXPECT_EQ(sent.Code, 1060);
    EXPECT_TRUE(deny);
    // The five numbers are compared together and are all different, so two outputs in the wrong
    // order would fail.
    EXPECT_EQ((std::vector<uint16_t>{v[0], v[1], v[2], v[3], v[4]}), (std::vector<uint16_t>{50, 120, 30, 600, 8}));
    EXPECT_EQ(temp, "/tmp");
    EXPECT_EQ(Items(authorized), (std::vector<std::string>{"kept", "10.0.0.*"}));
    EXPECT_EQ(Items(blocked), std::vector<std::string>{"10.0.0.9"});

    // Single values.
    int32_t i32 = 0;
    sent = Exchange([&] { i32 = session_.GetRemoteLogCount(); }, {Le<int32_t>(42)});
    EXPECT_EQ(sent.Code, 1070);
    EXPECT_EQ(i32, 42);
    int64_t upTime = 0;
    // 2^40 does not fit into 32 bits, so a narrower read would lose it.
    sent = Exchange([&] { upTime = session_.GetRemoteUpTime(); }, {Le<int64_t>(1LL << 40)});
    EXPECT_EQ(sent.Code, 1130);
    EXPECT_EQ(upTime, 1LL << 40);
    double memory = 0;
    sent = Exchange([&] { memory = session_.GetRemoteMemoryUsage(); }, {Le<double>(3.75)});
    EXPECT_EQ(sent.Code, 1140);
    EXPECT_EQ(memory, 3.75);
    double now = 0;
    // Local and UTC time have separate request codes, 1240 and 1250. The two replies differ by a
    // quarter of a day, so a leftover from the first call would not pass for the second.
    sent = Exchange([&] { now = session_.GetRemoteDateTime(); }, {Le<double>(46000.5)});
    EXPECT_EQ(sent.Code, 1240);
    EXPECT_EQ(now, 46000.5);
    sent = Exchange([&] { now = session_.GetRemoteUTCDateTime(); }, {Le<double>(46000.25)});
    EXPECT_EQ(sent.Code, 1250);
    EXPECT_EQ(now, 46000.25);
    std::string text;
    sent = Exchange([&] { text = session_.GetRemoteServerName(); }, {Str("kura")});
    EXPECT_EQ(sent.Code, 1090);
    EXPECT_EQ(text, "kura");
    sent = Exchange([&] { text = session_.GetRemoteAdminAddress(); }, {Str("10.0.0.1")});
    EXPECT_EQ(sent.Code, 1180);
    EXPECT_EQ(text, "10.0.0.1");
    sent = Exchange([&] { i32 = session_.GetRemoteMainThreadCacheSize(); }, {Le<int32_t>(10)});
    EXPECT_EQ(sent.Code, 1171);
    EXPECT_EQ(i32, 10);
    sent = Exchange([&] { i32 = session_.GetRemoteConnectedSessionCount(); }, {Le<int32_t>(3)});
    EXPECT_EQ(sent.Code, 1200);
    EXPECT_EQ(i32, 3);
    bool done = false;
    sent = Exchange([&] { done = session_.RemoveRemoteSession(31); }, {Flags({1})});
    EXPECT_EQ(sent.Code, 1230);
    EXPECT_EQ(sent.Params, std::vector<Bytes>{Le<int32_t>(31)});
    EXPECT_TRUE(done);

    // The log record travels whole.
    TVORKELLogRecord entry;
    entry.Text = "started";
    entry.ClientSession = 9;
    Bytes image(vorkelen::LogRecordSize);
    // The reply is made by WriteImage itself, so this part tests only the transport. The layout of
    // the image is fixed by the LogRecordImage test.
    entry.WriteImage(image.data());
    TVORKELLogRecord record;
    sent = Exchange([&] { record = session_.GetRemoteLogRecord(4); }, {image});
    EXPECT_EQ(sent.Code, 1080);
    EXPECT_EQ(sent.Params, std::vector<Bytes>{Le<int32_t>(4)});
    EXPECT_EQ(record.Text, "started");
    EXPECT_EQ(record.ClientSession, 9);
}

// The first value of the reply tells whether a session was found. The rest is read only if it is
// 1, and otherwise the caller's variables keep their contents.
TEST_F(RemoteAdminTest, SessionInfoIsReadOnlyWhenFound) {
    ConnectTo(45000);
    // Starting values that no reply here contains, so a write to an output would be seen.
    int32_t id = -1;
    double created = -1, last = -1;
    std::string user = "u", address = "a", lastAddress = "l";
    bool encrypted = false;
    bool found = true;
    // The reply ends after the flag. Reading on for an id or a name would find nothing there.
    SentRequest sent = Exchange(
        [&] { found = session_.GetRemoteSessionInfo(99, id, created, last, user, address, encrypted, lastAddress); },
        {Flags({0})});
    EXPECT_EQ(sent.Code, 1210);
    EXPECT_EQ(sent.Params, std::vector<Bytes>{Le<int32_t>(99)});
    EXPECT_FALSE(found);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(user, "u");
    EXPECT_EQ(lastAddress, "l");

    // With the flag at 1, seven more values follow, in the same order as the outputs of the
    // method.
    sent = Exchange(
        [&] { found = session_.GetRemoteSessionInfo(0, id, created, last, user, address, encrypted, lastAddress); },
        {Flags({1}), Le<int32_t>(31), Le<double>(1.5), Le<double>(2.5), Str("ann"), Str("10.0.0.2"), Flags({1}),
         Str("10.0.0.3")});
    EXPECT_TRUE(found);
    EXPECT_EQ(id, 31);
    EXPECT_EQ(created, 1.5);
    EXPECT_EQ(last, 2.5);
    EXPECT_EQ(user, "ann");
    EXPECT_EQ(address, "10.0.0.2");
    EXPECT_TRUE(encrypted);
    EXPECT_EQ(lastAddress, "10.0.0.3");
}

// The connection limit per user is missing from the protocol of such a server, so it is neither
// expected in a reply nor sent in a request.
TEST_F(RemoteAdminTest, AServerOlderThan409HasNoConnectionLimitPerUser) {
    ConnectTo(40800);
    std::string password, description;
    bool admin = false;
    uint16_t maxConnections = 0;
    // The reply has three parameters instead of four. The limit starts at 0 and comes back as 100,
    // so the session fills it in itself.
    Exchange([&] { session_.GetRemoteUser("ann", password, description, admin, maxConnections); },
             {Str("pw"), Str("d"), Flags({0})});
    EXPECT_EQ(maxConnections, 100);
    EXPECT_EQ(password, "pw");
    // The limit of 12 is dropped without an error, and the request ends with the administrator
    // flag.
    SentRequest sent = Exchange([&] { session_.AddRemoteUser("ann", "pw", "d", false, 12); });
    EXPECT_EQ(sent.Params, (std::vector<Bytes>{Str("ann"), Str("pw"), Str("d"), Flags({0})}));
    sent = Exchange([&] { session_.ModifyRemoteUser("ann", "pw", "d", true, 12); });
    EXPECT_EQ(sent.Code, 870);
    EXPECT_EQ(sent.Params.size(), 4u);
}

// The reply has a result code other than 0, and its parameters describe an error instead of a
// user. They must not be read as a password and description, although strings would fit those
// places.
TEST_F(RemoteAdminTest, TheServersErrorIsRaisedAndTheResultsStayUntouched) {
    ConnectTo(45000);
    std::string password = "kept", description = "kept";
    bool admin = false;
    uint16_t maxConnections = 5;
    Raised raised;
    // Catch sits inside the operation, so the exception does not leave Exchange, which still has
    // to parse the request that was sent.
    Exchange(
        [&] {
            raised = Catch([&] { session_.GetRemoteUser("ann", password, description, admin, maxConnections); });
        },
        {Str("ann"), Str(""), Str(""), Str(""), Str(""), Str(""), Str(""), Str(""), Le<int32_t>(0), Le<int32_t>(0)},
        vorkelcn::VORKEL_REMOTENOTADMIN);
    EXPECT_EQ(raised.Code, 11289);
    // Taken from the first string of the reply, the only one there that is not blank.
    EXPECT_EQ(raised.User, "ann");
    EXPECT_EQ(raised.What,
              "VORKEL Engine Error # 11289 The user 'ann' is not authorized to perform administration functions on the "
              "database server at 'kura'");
    // This name is not in the reply: it is the host that the fixture gave the session.
    EXPECT_EQ(raised.Remote, "kura");
    EXPECT_EQ(password, "kept");
    EXPECT_EQ(maxConnections, 5);
    // An error reported by the server is a complete answer, so the connection stays usable.
    EXPECT_TRUE(session_.Connected());
}

// Replies whose counts or sizes do not match their contents have to end in error 15002, without
// half of the data reaching the caller.
TEST_F(RemoteAdminTest, ADamagedReplyRaises15002AndChangesNothing) {
    ConnectTo(45000);
    struct Case {
        const char* Name;
        std::vector<Bytes> Reply;
    };
    // The count is wrong in three ways: far larger than the reply, below zero, and one more than
    // the strings that follow. In the last case two names could be read before the shortage is
    // noticed.
    const std::vector<Case> cases = {
        {"count beyond the reply", {Le<int32_t>(1000000)}},
        {"negative count", {Le<int32_t>(-1)}},
        {"count larger than the strings", {Le<int32_t>(3), Str("a"), Str("b")}},
    };
    for (const Case& c : cases) {
        platform::TStringList list;
        list.Add("stale");
        Raised raised;
        Exchange([&] { raised = Catch([&] { session_.GetRemoteEventNames(list); }); }, c.Reply);
        EXPECT_EQ(raised.Code, 15002) << c.Name;
        // Neither the stale entry nor names read before the error are left: the list ends up
        // empty.
        EXPECT_EQ(list.Count(), 0) << c.Name;
    }
    // A log record longer than its 416 bytes.
    Raised raised;
    // One byte more than a log record. The size has to match exactly, so surplus bytes are not
    // silently ignored.
    Exchange([&] { raised = Catch([&] { session_.GetRemoteLogRecord(1); }); }, {Bytes(417, 1)});
    EXPECT_EQ(raised.Code, 15002);
    // An event whose weekday parameter is short.
    TVORKELServerEventSettings event;
    event.EventDescription = "kept";
    double lastRun = 0;
    // The weekdays have 3 bytes instead of 7. The description and dates before them are well
    // formed, so the error appears only after part of the event has been read.
    Exchange([&] { raised = Catch([&] { session_.GetRemoteEvent("ev", event, lastRun); }); },
             {Str("x"), Flags({3}), Le<double>(1.0), Le<double>(2.0), Le<double>(0.25), Le<double>(0.5),
              Le<uint16_t>(15), Flags({0, 1, 0}), Flags({4}), Flags({2}), Flags({0}), Le<double>(3.5)});
    EXPECT_EQ(raised.Code, 15002);
    // The reply's "x" came before the damaged parameter and still did not reach the event, so the
    // caller never sees a partly filled one.
    EXPECT_EQ(event.EventDescription, "kept");
}

// A session that is not remote answers the remote calls by itself: lists and outputs are emptied,
// other variables stay as they were, and numbers and flags are zero. No connection is opened for
// it.
TEST_F(RemoteAdminTest, ALocalSessionSendsNothing) {
    session_.SetIsRemote(false);
    platform::TStringList list;
    list.Add("stale");
    session_.GetRemoteUserNames(list);
    EXPECT_EQ(list.Count(), 0);
    std::string text = "kept";
    session_.GetRemoteProcedure("pr", text);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(session_.GetRemoteServerName(), "");
    EXPECT_EQ(session_.GetRemoteSessionCount(), 0);
    EXPECT_FALSE(session_.DisconnectRemoteSession(1));
    const TVORKELLogRecord record = session_.GetRemoteLogRecord(1);
    // The record returned is blank, so a caller cannot tell it from a remote record without
    // contents by the result alone.
    EXPECT_EQ(record.DateTime, 0);
    EXPECT_EQ(record.Text, "");
    TVORKELParameterList in, out;
    out.Count = 2;
    out.Values = {1};
    // The outputs are cleared although nothing was called, so values of an earlier call cannot be
    // taken for results.
    session_.CallRemoteProcedure("pr", in, out);
    EXPECT_EQ(out.Count, 0);
    EXPECT_TRUE(out.Values.empty());
    // Together with the next check this shows that none of the calls above connected on demand.
    EXPECT_TRUE(line_.Outgoing.empty());
    EXPECT_FALSE(session_.Connected());
}

// Procedure parameters have a packing of their own. The test lets the wire class pack the expected
// lists and compares, so it checks that the session sends the name followed by the inputs, not the
// packing itself.
TEST_F(RemoteAdminTest, CallRemoteProcedureSendsTheNameAndInputsAndReadsTheOutputs) {
    ConnectTo(45000);
    // The parameter lists as the wire packs them: count 0 (no outputs).
    vorkelen::TVORKELRemoteWire reference;
    // The three calls belong in this order: begin, add the parameters, then end. Only after that
    // are the send buffer and the total size in the header read.
    reference.BeginPack();
    reference.PackParameters(TVORKELParameterList{});
    reference.EndPack({});
    Bytes packed(reference.GetSendBuffer(), reference.GetSendBuffer() + reference.RequestHeader().TotalRequestSize);
    // Taking the buffer apart again gives the bare parameters, without the request header, ready
    // for use in a reply or an expected request.
    const std::vector<Bytes> emptyList = ParseRequests(packed).at(0).Params;

    TVORKELParameterList in, out;
    out.Count = 5;
    out.Values = {1, 2};
    out.BlobBlocks.resize(1);
    // The empty list serves twice: as the reply with no outputs and, below, as the expected
    // inputs, because in is empty too.
    SentRequest sent = Exchange([&] { session_.CallRemoteProcedure("proc1", in, out); }, emptyList);
    EXPECT_EQ(sent.Code, 1251);
    std::vector<Bytes> expected{Str("proc1")};
    expected.insert(expected.end(), emptyList.begin(), emptyList.end());
    EXPECT_EQ(sent.Params, expected);
    EXPECT_EQ(out.Count, 0);
    EXPECT_TRUE(out.Values.empty());
    EXPECT_TRUE(out.BlobBlocks.empty());

    // One integer in, one integer out: the inputs go as the wire packs them,
    // the outputs come back in a fresh layout.
    const auto integerList = [](int32_t Value) {
        // Builds a list with one 4-byte integer. Its value block has 5 bytes: byte 0 is set to 1
        // and the integer fills bytes 1 to 4, although the field's own offset is 0.
        TVORKELParameterList list;
        list.Count = 1;
        auto definition = std::make_unique<vorkelcn::TVORKELFieldDefinition>();
        definition->FieldName = "Amount";
        definition->DataType = vorkelcn::dtInteger;
        definition->DataSize = 4;
        definition->Offset = 0;
        // The list owns its definitions through unique_ptr, so the definition is moved in and the
        // finished list is moved, not copied, to the caller.
        list.Definitions.push_back(std::move(definition));
        list.Values.assign(5, 0);
        list.Values[0] = 1;
        platform::WriteLE<int32_t>(list.Values.data(), 1, Value);
        return list;
    };
    // Does for any list what was done above for the empty one: pack it on a fresh wire and return
    // the parameters alone.
    const auto packedParams = [](const TVORKELParameterList& List) {
        vorkelen::TVORKELRemoteWire wire;
        wire.BeginPack();
        wire.PackParameters(List);
        wire.EndPack({});
        const Bytes bytes(wire.GetSendBuffer(), wire.GetSendBuffer() + wire.RequestHeader().TotalRequestSize);
        return ParseRequests(bytes).at(0).Params;
    };
    const TVORKELParameterList input = integerList(-7);
    // The reply carries 1234 while the input is -7, so returning the input as the output would not
    // pass.
    sent = Exchange([&] { session_.CallRemoteProcedure("proc2", input, out); }, packedParams(integerList(1234)));
    expected = {Str("proc2")};
    const std::vector<Bytes> inputParams = packedParams(input);
    expected.insert(expected.end(), inputParams.begin(), inputParams.end());
    EXPECT_EQ(sent.Params, expected);
    // This and the size checks below use ASSERT because the lines after them index into these
    // vectors, and going on with empty ones would read out of bounds.
    ASSERT_EQ(out.Count, 1);
    ASSERT_EQ(out.Definitions.size(), 1u);
    EXPECT_EQ(out.Definitions[0]->FieldName, "Amount");
    ASSERT_EQ(out.Values.size(), 5u);
    // Read from byte 1, where integerList wrote it, so the value block has come back in the same
    // arrangement.
    EXPECT_EQ(platform::ReadLE<int32_t>(out.Values.data(), 1), 1234);
}

}  // namespace
