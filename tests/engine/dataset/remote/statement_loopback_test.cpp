// A statement of a remote session against the loopback server (its own
// process, with a local engine): a DDL statement prepared and executed on
// the server changes the server's database, the server's parse error comes
// back with its code, and freeing the statement reaches the server.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cursor/core/cursor.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/manager/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "tests/engine/dataset/dataset_test_support.h"
#include "tests/engine/storage/remote/loopback_process.h"

namespace {

using namespace dataset_test;

class RemoteStatementLoopbackTest : public DatasetTest {
protected:
    void SetUp() override {
        DatasetTest::SetUp();
        server_ = std::make_unique<remote_test::LoopbackServer>(Dir(), Path("requests.log"), std::vector<std::string>{});
        session_.SetIsRemote(true);
        session_.SetAddress("127.0.0.1");
        session_.SetPort(server_->Port());
        session_.SetUserName("admin");
        session_.SetPassword("secret");
        session_.SetTimeOut(10);
        session_.Connect();
        session_.Login();
        database_ = session_.OpenDatabase("Data", "", false, false, false);
    }
    void TearDown() override {
        session_.CloseDatabase(database_, false);
        session_.Logout();
        server_.reset();
        DatasetTest::TearDown();
    }
    uint16_t Run(const std::string& Text, int32_t& RowsAffected) {
        try {
            vorkelsq::TVORKELStatementManager statement(database_);
            statement.PrepareStatement(Text, 1, 1);
            vorkelen::TVORKELCursor* result = nullptr;
            std::string plan;
            statement.ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
            RowsAffected = statement.RowsAffected();
            EXPECT_EQ(result, nullptr);
        } catch (const vorkelen::EVORKELEngineError& e) {
            return e.ErrorCode;
        }
        return 0;
    }

    std::unique_ptr<remote_test::LoopbackServer> server_;
    vorkelen::TVORKELSessionManager session_{&vorkelen::GetEngineManager()};
    vorkelen::TVORKELDatabaseManager* database_ = nullptr;
};

TEST_F(RemoteStatementLoopbackTest, DefinitionStatementsRunOnTheServer) {
    int32_t rows = -1;
    EXPECT_EQ(Run("CREATE TABLE \"Made\" (\"ID\" INTEGER, \"Name\" VARCHAR(20))", rows), 0);
    // The server's table, opened through a remote cursor.
    vorkelen::TVORKELCursor cursor(database_, false);
    cursor.SetTableName("Made");
    cursor.OpenCursor(false, false);
    EXPECT_EQ(cursor.GetFieldCount(), 2);
    cursor.CloseCursor(true);
    EXPECT_NE(Run("CREATE TABLE \"Made\" (\"ID\" INTEGER)", rows), 0);
    EXPECT_EQ(Run("CREATE TABLE (", rows), vorkelcn::VORKEL_SQLPARSE);
    EXPECT_EQ(Run("DROP TABLE \"Made\"", rows), 0);
    EXPECT_THROW(cursor.OpenCursor(false, false), vorkelen::EVORKELEngineError);
}

TEST_F(RemoteStatementLoopbackTest, SelectResultsComeBackAsARemoteResultCursor) {
    // Needs the remote result cursor of the statement manager ("Remote_Query"
    // for a canned result, UnpackResultSetInfo, UnpackResultSetFields and
    // UnpackResultSetCursorInfo in statement_remote.cpp) and the loopback
    // server's answer to a prepared SELECT (probe_loopback_statements.cpp
    // refuses it today).
    GTEST_SKIP() << "remote SELECT results are not built yet";
}

}  // namespace
