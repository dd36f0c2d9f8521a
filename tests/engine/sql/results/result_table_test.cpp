// Result tables: the layout of fields and indexes a canned result gets, its
// password, its limits, INTO a table the statement reads, and temporary
// names that two statements or two processes never share, and the result
// tables of a process that was killed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "engine/storage/database/leftover_temp_tables.h"
#include "engine/storage/files/cache/result_files.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/tables/data_file.h"
#include "tests/engine/sql/sources/source_test_support.h"

namespace sourcetest {
namespace {

// Results kept in memory only up to no bytes at all: each goes to the
// private folder with its first write, as a large result does.
struct ResultsOnDisk {
    // The limit is a setting of the whole process, not of one session, so a test holds this object
    // for as long as its results must go to disk.
    ResultsOnDisk() { vorkelen::SetResultMemoryLimit(0); }
    // Puts back the default rather than the value found before, so nested objects would end the
    // effect with the inner one.
    ~ResultsOnDisk() { vorkelen::SetResultMemoryLimit(vorkelen::DefaultResultMemoryLimit); }
    // A copy would reset the limit when it is destroyed, while the first object is still meant to
    // hold it at 0.
    ResultsOnDisk(const ResultsOnDisk&) = delete;
    ResultsOnDisk& operator=(const ResultsOnDisk&) = delete;
};

// Builds the source tables and creates result tables from them without running the query, so a
// result made by Create has its full layout but no rows. Keys and Fields turn that layout into
// short text for comparison.
class ResultTableTest : public SourceTest {
protected:
    void SetUp() override {
        SourceTest::SetUp();
        S().Session().SetPrivateDirectory(Dir());
        IntTable("A", {"X"});
        IntTable("B", {"X", "Y"});
        Rows("A", {{1}, {2}, {3}});
        // K: a primary key on its second field.
        std::vector<vorkelcn::TVORKELFieldDefinition> fields = {cursor_test::Field("N", vorkelcn::dtInteger),
                                                                cursor_test::Field("K", vorkelcn::dtInteger)};
        table_test::LayOut(fields);
        vorkelcn::TVORKELIndexDefinition primary = table_test::Index("", fields, {2}, true, 0);
        // Key arrays count from 0 while field numbers count from 1: slot 0 holds field 2, which is
        // K. Making it descending lets the tests see that the direction is carried over, as "2d".
        primary.KeyDescendingFields[0] = true;
        vorkelcn::TVORKELIndexDefinition text = vorkelen::MakeTextIndexDefinition();
        vorkelen::TVORKELTableCreateParams params;
        params.UserMajorVersion = 1;
        params.IndexPageSize = 4096;
        params.BlobBlockSize = 512;
        // The parameters keep pointers into the local vector and to the local index definitions,
        // so these must stay in place until CreateTable has returned.
        for (auto& field : fields) params.FieldDefinitions.push_back(&field);
        params.IndexDefinitions[vorkelcn::PrimaryIndexPos] = &primary;
        params.IndexDefinitions[vorkelcn::TextIndexPos] = &text;
        // CreateTable hands back an open table, which is closed at once so that the statements
        // open it for themselves.
        S().Close(static_cast<vorkelen::TVORKELTableManager*>(S().Database().CreateTable("K", false, params)));
    }

    // Analyses Sql and creates its result table.
    vorkelen::TVORKELCursor& Create(const std::string& Sql) {
        Prepare(Sql, false);
        query_->AnalyzeSelectList();
        // The checks of ORDER BY and GROUP BY run after the select list is analysed and before the
        // result is laid out.
        if (query_->FOrderByFields.GetCount() != 0) query_->CheckOrderBy();
        if (query_->FGroupByFields.GetCount() != 0) query_->CheckGroupBy();
        // A single-row result counts as grouped even when there are no GROUP BY fields. This is
        // settled before the result table is prepared.
        query_->FGroupedResult = query_->FGroupByFields.GetCount() != 0 || query_->IsSingleRowResult();
        query_->PrepareResultTable();
        query_->CreateResultTable();
        return Result();
    }
    // The cursor exists, with a table name chosen, once PrepareResultTable has run, but it is open
    // only after CreateResultTable succeeds. The cast is unchecked, so it must not be called
    // before the first of these.
    vorkelen::TVORKELCursor& Result() { return *static_cast<vorkelen::TVORKELCursor*>(query_->FResultCursor); }

    // Key fields as "f,f,-1" with "d" after descending ones.
    static std::string Keys(const vorkelcn::TVORKELIndexDefinition& Index) {
        std::string text;
        // Key fields 2, 1 and -1 with only the first descending give "2d,1,-1". The entry -1 is
        // the record ID and not a column.
        for (uint8_t k = 0; k < Index.KeyFieldCount; ++k) {
            if (!text.empty()) text += ",";
            text += std::to_string(Index.KeyFields[k]);
            if (Index.KeyDescendingFields[k]) text += "d";
        }
        return text;
    }
    static std::string Fields(vorkelen::TVORKELCursor& Cursor) {
        std::string text;
        // Walks the physical fields, counted from 1, so that hidden columns are listed too: a
        // hidden count of type 6 ends in ":6h".
        for (uint16_t f = 1; f <= Cursor.GetPhysicalFieldCount(); ++f) {
            const vorkelcn::TVORKELFieldDefinition* field = Cursor.GetPhysicalFieldDefinitionByPos(f);
            if (!text.empty()) text += "|";
            text += field->FieldName + ":" + std::to_string(field->DataType) + (field->Hidden ? "h" : "");
        }
        return text;
    }
};

TEST_F(ResultTableTest, OrderByKeysCarryTheirDirectionsAndTheRecordId) {
    vorkelen::TVORKELCursor& result = Create("SELECT X, Y FROM B ORDER BY Y DESC, X");
    EXPECT_TRUE(result.GetIsOpen());
    EXPECT_TRUE(result.GetExclusive());
    EXPECT_TRUE(result.GetTemporary());
    EXPECT_TRUE(result.GetResultSet());
    const vorkelcn::TVORKELIndexDefinition& primary = *result.GetIndexDefinition(0);
    // Y is result column 2 and descending, X is column 1. The record ID at the end tells rows with
    // equal Y and X apart, which is what lets the key be unique.
    EXPECT_EQ(Keys(primary), "2d,1,-1");
    EXPECT_TRUE(primary.KeyUnique);
    EXPECT_EQ(primary.KeyCompressionType, vorkelcn::icFull);
    EXPECT_EQ(Fields(result), "X:6|Y:6");
    EXPECT_EQ(result.GetFieldDefinitionByPos(1)->FieldOrigin, "B.X");
    EXPECT_NE(result.GetErrorTableName().find("query ("), std::string::npos);
}

TEST_F(ResultTableTest, WithoutOrderByTheDriversPrimaryKeyOrdersTheResult) {
    vorkelen::TVORKELCursor& result = Create("SELECT N, K FROM K");
    // K is the second column both in the table and in this result, and its descending order comes
    // along.
    EXPECT_EQ(Keys(*result.GetIndexDefinition(0)), "2d,-1");
    // K is not selected here, so the driver's key has no result column to stand on and only the
    // record ID is left. The call also sets up a new query, so the reference above is not used
    // again.
    EXPECT_EQ(Keys(*Create("SELECT N FROM K").GetIndexDefinition(0)), "-1");
}

TEST_F(ResultTableTest, GroupByAndDistinctIndexes) {
    vorkelen::TVORKELCursor& grouped = Create("SELECT X, COUNT(*) FROM B GROUP BY X");
    // The count leaves out the primary index, although GetIndexDefinition(0) returns it.
    ASSERT_EQ(grouped.GetIndexCount(), 1);
    EXPECT_EQ(grouped.GetIndexDefinition(1)->IndexName, "GroupBy");
    EXPECT_EQ(Keys(*grouped.GetIndexDefinition(1)), "1");
    // The group index may hold equal keys; the primary key covers the same column but adds the
    // record ID and is unique.
    EXPECT_FALSE(grouped.GetIndexDefinition(1)->KeyUnique);
    EXPECT_EQ(Keys(*grouped.GetIndexDefinition(0)), "1,-1");
    EXPECT_TRUE(grouped.GetIndexDefinition(0)->KeyUnique);

    // The second Create replaces the query that owns the grouped cursor, so every check on grouped
    // stands above this line.
    vorkelen::TVORKELCursor& distinct = Create("SELECT DISTINCT X FROM B");
    ASSERT_EQ(distinct.GetIndexCount(), 1);
    EXPECT_EQ(distinct.GetIndexDefinition(1)->IndexName, "Distinct");
    // The key is the single special entry -2, neither the selected column's number 1 nor the
    // record ID's -1.
    EXPECT_EQ(Keys(*distinct.GetIndexDefinition(1)), "-2");
    EXPECT_EQ(distinct.GetIndexDefinition(1)->KeyCompressionType, vorkelcn::icDuplicateByte);
}

TEST_F(ResultTableTest, HiddenAuxiliaryColumnsOfAvgAndStdDev) {
    // The average is field 1, so its hidden count becomes field 2, and that number ends the
    // column's name.
    EXPECT_EQ(Fields(Create("SELECT AVG(X) FROM A")), "Average Of X:18|Sys__Avg__Count2:6h");
    EXPECT_EQ(query_->ResultField(0)->CountNum, 2);
    EXPECT_EQ(Fields(Create("SELECT AVG(X), STDDEV(Y) FROM B")),
              "Average Of X:18|StdDev Of Y:7|Sys__Avg__Count3:6h|Sys__StdDev__Count4:6h|Sys__StdDev__Sum5:7h");
    // Hidden columns follow all visible ones: fields 1 and 2 are the results, 3 is the count for
    // AVG, 4 and 5 are the count and the sum for STDDEV. CountNum and SumNum hold these field
    // numbers.
    EXPECT_EQ(query_->ResultField(1)->CountNum, 4);
    EXPECT_EQ(query_->ResultField(1)->SumNum, 5);
}

TEST_F(ResultTableTest, LongOrderByAndGroupByKeepKeyRoomForTheRecordId) {
    std::vector<std::string> columns;
    // 130 columns are more than a key can take, so both queries below reach the limit of 128 key
    // fields.
    for (int i = 1; i <= 130; ++i) columns.push_back("C" + std::to_string(i));
    IntTable("W", columns);
    std::string order;
    for (const std::string& column : columns) order += (order.empty() ? "" : ", ") + column;
    vorkelen::TVORKELCursor& ordered = Create("SELECT * FROM W ORDER BY " + order);
    const vorkelcn::TVORKELIndexDefinition& primary = *ordered.GetIndexDefinition(0);
    EXPECT_EQ(primary.KeyFieldCount, 128);
    // Slots 0 to 126 take the first 127 columns and slot 127 the record ID, so C128 to C130 drop
    // out of the key. Without the room kept for the ID, rows equal in the leading columns would
    // collide in a unique key.
    EXPECT_EQ(primary.KeyFields[126], 127);
    EXPECT_EQ(primary.KeyFields[127], -1);

    std::string group;
    for (int i = 0; i < 128; ++i) group += (group.empty() ? "" : ", ") + columns[static_cast<std::size_t>(i)];
    vorkelen::TVORKELCursor& grouped = Create("SELECT " + group + ", COUNT(*) FROM W GROUP BY " + group);
    // The group index carries no record ID, so all 128 group columns fit. The primary key below
    // has to give up the last of them for its -1.
    EXPECT_EQ(grouped.GetIndexDefinition(1)->KeyFieldCount, 128);
    EXPECT_EQ(grouped.GetIndexDefinition(0)->KeyFieldCount, 128);
    EXPECT_EQ(grouped.GetIndexDefinition(0)->KeyFields[127], -1);
}

TEST_F(ResultTableTest, EncryptedResultLeavesTheSessionsPasswordsAsTheyWere) {
    const std::size_t before = S().Session().PasswordList().size();
    Prepare("SELECT X FROM A", false);
    query_->AnalyzeSelectList();
    // Encryption is set by hand before the result is prepared, since the statement's text does not
    // ask for it.
    query_->FEncrypted = true;
    query_->FEncryptionPassword = "secret";
    query_->PrepareResultTable();
    query_->CreateResultTable();
    vorkelcn::TVORKELDataHeader header;
    std::string password;
    Result().GetDataHeader(header, password);
    EXPECT_TRUE(header.Encrypted);
    // Creating an encrypted table must not leave its password with the session: neither the length
    // of the list nor a lookup may show a trace of it.
    EXPECT_EQ(S().Session().PasswordList().size(), before);
    EXPECT_FALSE(S().Session().CheckForPassword("secret"));
}

TEST_F(ResultTableTest, AuxiliaryColumnsPastTheFieldLimitFailCleanly) {
    std::string sql = "SELECT X AS c0";
    // This makes c0 to c1022, 1023 columns, and the average is the 1024th. The hidden count that
    // AVG needs would be the 1025th, so the error arises only when the table is created and not
    // while the select list is analysed.
    for (int i = 1; i < 1023; ++i) sql += ", X AS c" + std::to_string(i);
    sql += ", AVG(X) AS a FROM A GROUP BY c0";
    Prepare(sql, false);
    query_->AnalyzeSelectList();
    query_->FEncrypted = true;
    query_->FEncryptionPassword = "limit";
    query_->PrepareResultTable();
    EXPECT_EQ(table_test::ErrorCodeOf([&] { query_->CreateResultTable(); }), vorkelcn::VORKEL_FLDLIMIT);
    // A failed creation leaves the cursor closed, and the password is gone from the session on
    // this path as well.
    EXPECT_FALSE(Result().GetIsOpen());
    EXPECT_FALSE(S().Session().CheckForPassword("limit"));
}

TEST_F(ResultTableTest, IntoATableTheStatementReadsIsRefused) {
    Prepare("SELECT X INTO A FROM A", false);
    query_->AnalyzeSelectList();
    query_->PrepareResultTable();
    EXPECT_EQ(table_test::ErrorCodeOf([&] { query_->CreateResultTable(); }), vorkelcn::VORKEL_OSEACCES);
    // Gives up the statement's hold on A before the table is opened again to see that its three
    // rows and one field are unchanged.
    query_.reset();
    vorkelen::TVORKELCursor& cursor = Open("A");
    EXPECT_EQ(cursor.GetRecordCount(), 3);
    EXPECT_EQ(cursor.GetFieldCount(), 1);
}

TEST_F(ResultTableTest, TwoStatementsThatChoseOneTemporaryNameGetTwoTables) {
    // Both choose a name before either creates its table.
    Prepare("SELECT X FROM A", false);
    query_->AnalyzeSelectList();
    query_->PrepareResultTable();
    // The first query and its statement are moved aside so that they stay alive while Prepare sets
    // up the second pair in the fixture.
    auto first = std::move(query_);
    auto firstStatement = std::move(statement_);
    Prepare("SELECT X, X FROM A", false);
    query_->AnalyzeSelectList();
    query_->PrepareResultTable();
    auto* firstCursor = static_cast<vorkelen::TVORKELCursor*>(first->FResultCursor);
    // Neither table exists yet, so nothing tells the second query that the name is already chosen.
    EXPECT_EQ(firstCursor->GetTableName(), Result().GetTableName());

    first->CreateResultTable();
    query_->CreateResultTable();
    // The clash has to be settled at creation, where one of the two takes another name. The field
    // counts below, 1 and 2, show that each cursor is on its own table.
    EXPECT_NE(firstCursor->GetTableName(), Result().GetTableName());
    EXPECT_EQ(firstCursor->GetFieldCount(), 1);
    EXPECT_EQ(Result().GetFieldCount(), 2);
    // The name used in error messages has to follow the final table name, not the one chosen
    // first.
    EXPECT_NE(Result().GetErrorTableName().find(Result().GetTableName()), std::string::npos);
    // Locals are destroyed in reverse order, which would free the statement before its query. The
    // two resets put the query first.
    first.reset();
    firstStatement.reset();
}

TEST_F(ResultTableTest, TwoProcessesCreatingTemporaryResultsGetDifferentTables) {
    // Set before the fork, so that the child inherits the limit and both results appear as files
    // in the folder.
    const ResultsOnDisk onDisk;
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The exit code tells the parent what happened: 0 for success, 1 for a failed transfer
        // through a pipe, 2 for an exception.
        int status = 1;
        try {
            Create("SELECT X FROM A");
            const std::string name = Result().GetTableName() + "\n";
            if (write(toParent[1], name.data(), name.size()) == static_cast<ssize_t>(name.size())) status = 0;
            char go = 0;
            // Keeps the child, and with it its result table, alive until the parent has looked at
            // both files.
            if (read(toChild[0], &go, 1) != 1) status = 1;
        } catch (...) {
            status = 2;
        }
        // Ends the child without unwinding the fixture or returning into the test runner, which
        // the parent is still running.
        _exit(status);
    }
    // Two columns here against one in the child, so the field count below would show if both had
    // ended up on one table.
    vorkelen::TVORKELCursor& mine = Create("SELECT X, X FROM A");
    std::string theirs;
    char c = 0;
    while (read(toParent[0], &c, 1) == 1 && c != '\n') theirs += c;
    EXPECT_FALSE(theirs.empty());
    EXPECT_NE(theirs, mine.GetTableName());
    const std::string extension = vorkelen::GetEngineManager().DataTempExtension();
    EXPECT_TRUE(std::filesystem::exists(Dir() + "/" + theirs + extension));
    EXPECT_TRUE(std::filesystem::exists(Dir() + "/" + mine.GetTableName() + extension));
    EXPECT_EQ(mine.GetFieldCount(), 2);
    // The child may go only now, after both files were seen to exist at the same time.
    ASSERT_EQ(write(toChild[1], "g", 1), 1);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

TEST(TempTableNames, CarryTheProcessThatMadeThem) {
    struct Case {
        const char* Name;
        // The expected process number, or 0 for a name that carries none.
        uint32_t Process;
    };
    // An accepted name has five digits, then the process number, an underscore and more digits,
    // with or without an extension: 12345678_17.idx splits into 12345 and 678. The others give 0
    // because the number is missing (12345_0) or starts with a zero (1234501_0), a part is not all
    // digits, or there is no underscore with digits after it.
    const Case cases[] = {
        {"012341234_0.dat", 1234}, {"12345678_17.idx", 678}, {"4242442424_3.blb", 42424},
        {"0000199_0", 99},          {"12345_0.dat", 0},       {"123456_.dat", 0},
        {"1234501_0.dat", 0},       {"notes_0.dat", 0},       {"12a45678_0.dat", 0},
        {"12345678.dat", 0},        {"12345678_0x.dat", 0},   {"KINSEN.dat", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(vorkelen::TempTableProcessID(c.Name), c.Process) << c.Name;
}

// A forked process that makes a canned result in the private folder, says
// its table's name and waits to be told to end (or is killed).
class ResultHolder {
public:
    // Returns in the parent once the child has sent its table name or has ended without one, in
    // which case TableName() stays empty. MakeResult runs only in the child, so the parent's
    // fixture keeps its own query.
    explicit ResultHolder(const std::function<std::string()>& MakeResult) {
        if (pipe(FToParent) != 0 || pipe(FToChild) != 0) throw std::runtime_error("pipe failed");
        FPid = fork();
        if (FPid < 0) throw std::runtime_error("fork failed");
        if (FPid == 0) {
            int status = 1;
            try {
                const std::string name = MakeResult() + "\n";
                if (write(FToParent[1], name.data(), name.size()) == static_cast<ssize_t>(name.size())) status = 0;
                char go = 0;
                // The child blocks here with its result table still open, which is the state a
                // kill is meant to interrupt.
                if (read(FToChild[0], &go, 1) != 1) status = 1;
            } catch (...) {
                status = 2;
            }
            _exit(status);
        }
        // Only the child writes to the parent: a child that fails ends the read.
        close(FToParent[1]);
        // Marks the descriptor as closed. Closing it again in the destructor could hit an
        // unrelated file that was given the same number since.
        FToParent[1] = -1;
        char c = 0;
        while (read(FToParent[0], &c, 1) == 1 && c != '\n') FTableName += c;
    }
    ~ResultHolder() {
        if (FPid > 0) Kill();
        for (int fd : {FToParent[0], FToParent[1], FToChild[0], FToChild[1]}) {
            if (fd >= 0) close(fd);
        }
    }
    const std::string& TableName() const { return FTableName; }
    void Kill() {
        // SIGKILL cannot be caught, so the child runs no clean-up and its result files stay
        // behind.
        kill(FPid, SIGKILL);
        int status = 0;
        // Until it is reaped, a killed child keeps its process number. Only after this call can
        // others find the process gone.
        waitpid(FPid, &status, 0);
        // Zero keeps the destructor from killing twice, and kill(0, ...) would signal the test's
        // whole process group.
        FPid = 0;
    }

private:
    int FToParent[2] = {-1, -1};
    int FToChild[2] = {-1, -1};
    pid_t FPid = 0;
    std::string FTableName;
};

TEST_F(ResultTableTest, TheNextProcessRemovesTheResultTablesOfAKilledOne) {
    const ResultsOnDisk onDisk;
    // The files of the private folder that belong to a result table.
    auto filesOf = [&](const std::string& Table) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
            const std::string name = entry.path().filename().string();
            // The dot closes the table name, so "A" matches A.dat but not a longer name that
            // begins with A. What is kept is the rest, such as ".dat".
            if (name.rfind(Table + ".", 0) == 0) names.push_back(name.substr(Table.size()));
        }
        // A directory is listed in no fixed order, so the names are sorted to compare with the
        // expected list.
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> withoutBlobs = {".dat", ".idx"};
    IntTable("M", {"X"});
    // Both children are forked before this process makes a result of its own, so the clean-up
    // under test has not yet been set off from here.
    ResultHolder running([&] { return Create("SELECT X, X AS T FROM A").GetTableName(); });
    ResultHolder killed([&] { return Create("SELECT X FROM A").GetTableName(); });
    ASSERT_FALSE(running.TableName().empty());
    ASSERT_FALSE(killed.TableName().empty());
    killed.Kill();
    // The files are still there after the kill, so their absence below is the work of the next
    // Create and not of the dying process.
    EXPECT_EQ(filesOf(killed.TableName()), withoutBlobs);

    // This process makes its first result in the folder.
    vorkelen::TVORKELCursor& mine = Create("SELECT X FROM A");
    EXPECT_EQ(filesOf(killed.TableName()), std::vector<std::string>{});
    // The other child is still alive, waiting in its read, so its files must survive the same
    // clean-up.
    EXPECT_EQ(filesOf(running.TableName()), withoutBlobs);
    EXPECT_EQ(filesOf(mine.GetTableName()), withoutBlobs);
    EXPECT_EQ(mine.GetRecordCount(), 0);
    // The tables of the folder are untouched.
    EXPECT_EQ(filesOf("A"), withoutBlobs);
    EXPECT_EQ(filesOf("M"), withoutBlobs);
    EXPECT_EQ(Open("A").GetRecordCount(), 3);
}

}  // namespace
}  // namespace sourcetest
