// The fixture of the remote cursor tests: a loopback server (vorkel-probe
// loopback-server, its own process) on a folder holding the same "Items"
// table as the local session's, a remote session logged in to it, and the
// server's request log read back as codes and item sizes.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/os/error_codes.h"
#include "tests/engine/cursor/btree/btree_test_support.h"
#include "tests/engine/cursor/cursor_test_support.h"
#include "tests/engine/storage/remote/loopback_process.h"

namespace cursor_test {

using table_manager_test::TTestSession;

// One line of the server's log: the request code, the byte size of each item in the order sent,
// and the answer as text.
struct LoggedRequest {
    uint16_t Code = 0;
    std::vector<int> Sizes;
    std::string Answer;
};

// The tables exist after SetUp, but nothing remote does. A test may first fill the server's table,
// then calls StartServer and only then OpenRemote, since each step uses what the one before it set
// up.
class RemoteCursorTest : public CursorTest {
protected:
    void SetUp() override {
        CursorTest::SetUp();
        serverDir_ = Path("server");
        std::filesystem::create_directories(serverDir_);
        logPath_ = Path("requests.log");
        // This session on the server's folder ends with SetUp, before a test starts the server
        // process on the same files.
        TTestSession serverSide(serverDir_);
        serverSide.Create("Items", ItemsSpec());
        S().Create("Items", ItemsSpec());
    }
    // Takes things down in the reverse order of their creation: cursor, database, session, server,
    // then the base fixture. The logout still needs a running server. The checks cover tests that
    // never opened a cursor or started a server.
    void TearDown() override {
        if (cursor_ != nullptr) delete cursor_;
        cursor_ = nullptr;
        if (database_ != nullptr) session_->CloseDatabase(database_, false);
        if (session_) session_->Logout();
        session_.reset();
        server_.reset();
        CursorTest::TearDown();
    }
    static TTableSpec ItemsSpec() {
        TTableSpec spec = Spec({Field("ID", vorkelcn::dtInteger), Field("Name", vorkelcn::dtString, 0, 20)});
        // A secondary index on field 2, the name, gives the tests a second order besides that of
        // the records.
        spec.Secondary = {btree_test::IndexOn("ByName", spec.Fields, {2}, false)};
        return spec;
    }
    // Fills the server's copy with Count records before the server starts.
    void FillServerTable(int Count) {
        TTestSession serverSide(serverDir_);
        auto* cursor = new TVORKELCursor(&serverSide.Database(), false);
        cursor->SetTableName("Items");
        cursor->OpenCursor(false, false);
        for (int i = 1; i <= Count; ++i) {
            std::vector<uint8_t> record = Record(*cursor, i, "n" + std::to_string(i));
            cursor->AppendRecord(record.data(), false, true, false, false, false);
        }
        // Deleted by hand before serverSide, whose database it uses, goes out of scope.
        delete cursor;
    }
    static std::vector<uint8_t> Record(TVORKELCursor& Cursor, int32_t ID, const std::string& Name) {
        std::vector<uint8_t> record(Cursor.GetRecordSize());
        // The buffer is initialised before any field is put into it; the other order would risk
        // losing the values.
        Cursor.InitRecord(record.data());
        Cursor.PutField(1, record.data(), &ID, false, false);
        char name[21] = {};
        // Cuts the name to 20 characters and always terminates it, so a longer one can't overrun
        // the buffer.
        std::snprintf(name, sizeof name, "%s", Name.c_str());
        Cursor.PutField(2, record.data(), name, false, false);
        return record;
    }
    static int32_t IDOf(TVORKELCursor& Cursor, const std::vector<uint8_t>& Record) {
        int32_t id = 0;
        bool blank = false;
        Cursor.GetField(1, Record.data(), &id, blank);
        return id;
    }
    // Extra goes to the server process as additional arguments. The server is created first
    // because the session needs its port, and the database is opened only after the login.
    void StartServer(const std::vector<std::string>& Extra = {}) {
        server_ = std::make_unique<remote_test::LoopbackServer>(serverDir_, logPath_, Extra);
        session_ = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
        session_->SetIsRemote(true);
        session_->SetAddress("127.0.0.1");
        session_->SetPort(server_->Port());
        session_->SetUserName("admin");
        session_->SetPassword("secret");
        session_->SetTimeOut(10);
        session_->Connect();
        session_->Login();
        database_ = session_->OpenDatabase("Data", "", false, false, false);
    }
    // Stores the cursor in cursor_, which TearDown deletes. There is room for one, so a test calls
    // this or another opener once.
    TVORKELCursor& OpenRemote() {
        cursor_ = new TVORKELCursor(database_, false);
        cursor_->SetTableName("Items");
        cursor_->OpenCursor(false, false);
        return *cursor_;
    }
    // Reads the whole log again on each call, so it includes what the server has written up to
    // then. A log that can't be opened gives an empty list.
    std::vector<LoggedRequest> Logged() const {
        std::vector<LoggedRequest> requests;
        std::ifstream in(logPath_);
        std::string line;
        while (std::getline(in, line)) {
            LoggedRequest request;
            std::istringstream fields(line);
            std::string sizes;
            // The three parts are split at white space and the sizes then at commas: "12 4,4,0 ok"
            // gives code 12, sizes 4, 4 and 0, and the answer "ok".
            fields >> request.Code >> sizes >> request.Answer;
            std::istringstream list(sizes);
            std::string size;
            while (std::getline(list, size, ',')) request.Sizes.push_back(std::stoi(size));
            requests.push_back(request);
        }
        return requests;
    }
    int CountLogged(uint16_t Code) const {
        int count = 0;
        for (const auto& request : Logged()) count += request.Code == Code;
        return count;
    }

    std::string serverDir_;
    std::string logPath_;
    std::unique_ptr<remote_test::LoopbackServer> server_;
    std::unique_ptr<TVORKELSessionManager> session_;
    // Belongs to the session and is closed through it, not deleted here.
    TVORKELDatabaseManager* database_ = nullptr;
    TVORKELCursor* cursor_ = nullptr;
};

}  // namespace cursor_test
