// A statement of a remote session against the loopback server (its own
// process, with a local engine): a DDL statement prepared and executed on
// the server changes the server's database, the server's parse error comes
// back with its code, freeing the statement reaches the server, and a
// SELECT's result comes back as a remote result cursor.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cursor/core/cursor.h"
#include "engine/expr/tree/expr_token.h"
#include "engine/dataset/database/database.h"
#include "engine/dataset/query/vorkel_query.h"
#include "engine/dataset/session/session.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "tests/engine/dataset/dataset_test_support.h"
#include "platform/db/fields/field.h"
#include "tests/engine/storage/remote/loopback_process.h"

namespace {

using namespace dataset_test;

class RemoteStatementLoopbackTest : public DatasetTest {
protected:
    void SetUp() override {
        DatasetTest::SetUp();
        server_ = std::make_unique<remote_test::LoopbackServer>(Dir(), Path("requests.log"), ServerArgs());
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
    virtual std::vector<std::string> ServerArgs() const { return {}; }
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

    uint16_t RunOn(vorkelen::TVORKELDatabaseManager* Database, const std::string& Text, int32_t& RowsAffected) {
        try {
            vorkelsq::TVORKELStatementManager statement(Database);
            statement.PrepareStatement(Text, 1, 1);
            vorkelen::TVORKELCursor* result = nullptr;
            std::string plan;
            statement.ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
            RowsAffected = statement.RowsAffected();
        } catch (const vorkelen::EVORKELEngineError& e) {
            return e.ErrorCode;
        }
        return 0;
    }
    // A local database beside the server's, both given the table Items with
    // one row for each ID of Ids (named by the letter of Names at its place).
    vorkelen::TVORKELDatabaseManager* LocalBesideRemoteItems(std::initializer_list<int> Ids, const char* Names) {
        Default().SetActive(true);
        std::filesystem::create_directories(Path("local"));
        vorkelen::TVORKELDatabaseManager* local =
            Default().Handle()->OpenDatabase("Local", Path("local"), false, false, false);
        std::vector<std::string> texts = {"CREATE TABLE \"Items\" (\"ID\" INTEGER, \"Name\" VARCHAR(20))"};
        std::size_t at = 0;
        for (int id : Ids) {
            texts.push_back("INSERT INTO \"Items\" VALUES (" + std::to_string(id) + ", '" + Names[at++] + "')");
        }
        int32_t rows = 0;
        for (const std::string& text : texts) {
            EXPECT_EQ(Run(text, rows), 0) << text;
            EXPECT_EQ(RunOn(local, text, rows), 0) << text;
        }
        return local;
    }

    // The field names, then each row: its INTEGER and VARCHAR values.
    static std::vector<std::string> Lines(vorkelen::TVORKELCursor& Cursor) {
        std::vector<std::string> lines;
        std::string names;
        for (uint16_t i = 1; i <= Cursor.GetFieldCount(); ++i) names += Cursor.GetFieldDefinition(i)->FieldName + ";";
        lines.push_back(names);
        std::vector<uint8_t> record(Cursor.GetRecordSize());
        Cursor.SetToBegin();
        while (Cursor.GetNextRecord(record.data()) == 0) {
            std::string line;
            for (uint16_t i = 1; i <= Cursor.GetFieldCount(); ++i) {
                const vorkelcn::TVORKELFieldDefinition& field = *Cursor.GetFieldDefinition(i);
                bool blank = false;
                if (field.DataType == vorkelcn::dtString) {
                    std::vector<char> text(field.DataSize + 1u, 0);
                    Cursor.GetField(i, record.data(), text.data(), blank);
                    line += std::string(text.data()) + ";";
                } else {
                    int32_t value = 0;
                    Cursor.GetField(i, record.data(), &value, blank);
                    line += std::to_string(value) + ";";
                }
            }
            lines.push_back(line);
        }
        return lines;
    }
    struct TSelected {
        std::vector<std::string> Lines;
        bool Live = false;
        int32_t RowsAffected = -1;
        // The token types of each computed column's tree, node before its
        // left and right operands and its arguments.
        std::string TreeTypes;
    };
    static void AddTreeTypes(const vorkellb::TVORKELExprToken* Token, std::string& Types) {
        if (Token == nullptr) return;
        Types += std::to_string(static_cast<int>(Token->TokenType)) + " ";
        AddTreeTypes(Token->LeftExpToken, Types);
        AddTreeTypes(Token->RightExpToken, Types);
        for (const vorkellb::TVORKELExprToken* argument : Token->ArgumentExpTokens) AddTreeTypes(argument, Types);
    }
    static TSelected Select(vorkelen::TVORKELDatabaseManager* Database, const std::string& Text, bool Live) {
        TSelected selected;
        vorkelsq::TVORKELStatementManager statement(Database);
        statement.SetWantLiveResult(Live);
        statement.PrepareStatement(Text, 1, 1);
        selected.Live = statement.IsLiveResult();
        vorkelen::TVORKELCursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
        EXPECT_NE(result, nullptr) << Text;
        if (result != nullptr) {
            selected.Lines = Lines(*result);
            for (uint16_t i = 1; i <= result->GetFieldCount(); ++i) {
                const vorkelcn::TVORKELFieldDefinition& field = *result->GetFieldDefinition(i);
                if (field.ExpressionField) AddTreeTypes(field.ExpressionTokens, selected.TreeTypes);
                if (field.ExpressionField) selected.TreeTypes += "| ";
            }
        }
        selected.RowsAffected = statement.RowsAffected();
        return selected;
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

// A SELECT through the remote session gives the rows a local session gives
// for the same statements, canned and live, with the same result kind; the
// result comes back as a cursor the client reads with the cursor requests.
TEST_F(RemoteStatementLoopbackTest, SelectResultsComeBackAsARemoteResultCursor) {
    vorkelen::TVORKELDatabaseManager* localDatabase = LocalBesideRemoteItems({3, 1, 4, 2}, "cdab");
    ASSERT_FALSE(HasFailure());
    const struct {
        const char* Text;
        bool Live;
        bool ExpectLive;
        std::size_t Rows;
    } cases[] = {
        {"SELECT \"Name\", \"ID\" * 2 AS \"Twice\" FROM \"Items\" WHERE \"ID\" > 1 ORDER BY \"Name\"", false,
         false, 3},
        {"SELECT * FROM \"Items\"", true, true, 4},
        {"SELECT \"Name\", \"ID\" FROM \"Items\" WHERE \"ID\" >= 2", true, true, 3},
        {"SELECT \"ID\" FROM \"Items\" WHERE \"ID\" = 99", false, false, 0},
    };
    for (const auto& c : cases) {
        const TSelected remote = Select(database_, c.Text, c.Live);
        const TSelected here = Select(localDatabase, c.Text, c.Live);
        EXPECT_EQ(remote.Lines, here.Lines) << c.Text;
        EXPECT_EQ(remote.Live, c.ExpectLive) << c.Text;
        EXPECT_EQ(here.Live, c.ExpectLive) << c.Text;
        EXPECT_EQ(remote.Lines.size(), c.Rows + 1) << c.Text;
        EXPECT_EQ(remote.RowsAffected, here.RowsAffected) << c.Text;
    }
    Default().Handle()->CloseDatabase(localDatabase, false);
}

class RemoteResultVersionTest : public RemoteStatementLoopbackTest, public ::testing::WithParamInterface<const char*> {
protected:
    std::vector<std::string> ServerArgs() const override { return {"--version", GetParam()}; }
};

// The computed columns of a live result travel as packed trees, from a
// server up to 4.05 with the older token types: the client's trees have the
// types of the local result's either way, and the rows are the local ones.
TEST_P(RemoteResultVersionTest, ComputedColumnsOfALiveResultHaveTheLocalTrees) {
    vorkelen::TVORKELDatabaseManager* localDatabase = LocalBesideRemoteItems({3, 1, 2}, "cdb");
    ASSERT_FALSE(HasFailure());
    const char* text = "SELECT \"ID\" * 2 + 1 AS \"Odd\", UPPER(\"Name\") AS \"Up\" FROM \"Items\" WHERE \"ID\" >= 2";
    const TSelected remote = Select(database_, text, true);
    const TSelected here = Select(localDatabase, text, true);
    EXPECT_EQ(remote.Lines, here.Lines);
    EXPECT_TRUE(remote.Live);
    EXPECT_EQ(remote.TreeTypes, here.TreeTypes);
    // Both columns are computed: a function and columns among their tokens.
    EXPECT_NE(here.TreeTypes.find("8 5 |"), std::string::npos) << here.TreeTypes;
    EXPECT_EQ(std::count(here.TreeTypes.begin(), here.TreeTypes.end(), '|'), 2) << here.TreeTypes;
    Default().Handle()->CloseDatabase(localDatabase, false);
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteResultVersionTest, ::testing::Values("45000", "40500"));

// Executing again refills the same result cursor; freeing the statement
// closes it without asking the server to free a cursor of its own.
TEST_F(RemoteStatementLoopbackTest, ASecondExecutionRefreshesTheResultCursor) {
    int32_t rows = 0;
    ASSERT_EQ(Run("CREATE TABLE \"Items\" (\"ID\" INTEGER, \"Name\" VARCHAR(20))", rows), 0);
    ASSERT_EQ(Run("INSERT INTO \"Items\" VALUES (1, 'a')", rows), 0);
    {
        vorkelsq::TVORKELStatementManager statement(database_);
        statement.PrepareStatement("SELECT \"ID\", \"Name\" FROM \"Items\" ORDER BY \"ID\"", 1, 1);
        vorkelen::TVORKELCursor* first = nullptr;
        std::string plan;
        statement.ExecuteStatement(first, 0, nullptr, nullptr, false, plan, false, false, false);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->GetCursorRecordCount(), 1);
        EXPECT_EQ(statement.ResultCursor(), first);
        ASSERT_EQ(Run("INSERT INTO \"Items\" VALUES (2, 'b')", rows), 0);
        vorkelen::TVORKELCursor* second = nullptr;
        statement.ExecuteStatement(second, 0, nullptr, nullptr, false, plan, false, false, false);
        EXPECT_EQ(second, first);
        EXPECT_EQ(Lines(*second).size(), 3u);  // the names and two rows
        EXPECT_EQ(statement.RowsAffected(), 2);
    }
    std::ifstream log(Path("requests.log"));
    std::string line;
    int freed = 0;
    while (std::getline(log, line)) freed += line.rfind(std::to_string(vorkelcn::REQUEST_FREECURSOR) + " ", 0) == 0;
    EXPECT_EQ(freed, 0);
}

// TVORKELQuery on a remote session's database component: the rows of a
// canned and of a live result, as a dataset.
TEST_F(RemoteStatementLoopbackTest, AQueryComponentReadsTheRemoteResult) {
    int32_t rows = 0;
    ASSERT_EQ(Run("CREATE TABLE \"Items\" (\"ID\" INTEGER, \"Name\" VARCHAR(20))", rows), 0);
    ASSERT_EQ(Run("INSERT INTO \"Items\" VALUES (2, 'b')", rows), 0);
    ASSERT_EQ(Run("INSERT INTO \"Items\" VALUES (1, 'a')", rows), 0);
    // The loopback server serves one connection at a time: the fixture's
    // session leaves before the component's connects.
    session_.CloseDatabase(database_, false);
    database_ = nullptr;
    session_.Logout();
    TVORKELSession session(nullptr);
    session.SetSessionName(u"Remote");
    session.SetSessionType(stRemote);
    session.SetRemoteAddress(u"127.0.0.1");
    session.SetRemotePort(server_->Port());
    session.SetRemoteUser(u"admin");
    session.SetRemotePassword(u"secret");
    TVORKELDatabase database(nullptr);
    database.SetSessionName(u"Remote");
    database.SetDatabaseName(u"RDb");
    database.SetRemoteDatabase(u"Data");
    for (const bool live : {false, true}) {
        TVORKELQuery query(nullptr);
        query.SetSessionName(u"Remote");
        query.SetDatabaseName(u"RDb");
        query.SetRequestLive(live);
        query.SetSQL(u"SELECT \"ID\", \"Name\" FROM \"Items\" ORDER BY \"ID\"");
        query.Open();
        std::vector<std::string> seen;
        for (query.First(); !query.Eof(); query.Next()) {
            seen.push_back(U8(query.Fields().Fields(0)->AsString()) + "|" +
                           U8(query.Fields().Fields(1)->AsString()));
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"1|a", "2|b"})) << live;
        query.Close();
    }
    database.Close();
    session.SetActive(false);
}

}  // namespace
