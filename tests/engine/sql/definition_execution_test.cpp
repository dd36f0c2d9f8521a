// CREATE INDEX, DROP INDEX, ALTER TABLE, EXPORT TABLE and IMPORT TABLE on a
// real database: in this process through a statement manager, and across
// processes through vorkel-probe (Kagiban's re-encryption of the diary,
// and the refusal while another program holds the table).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/os/error_codes.h"
#include "tests/engine/cursor/cursor_test_support.h"
#include "tests/engine/expr/expr_test_support.h"
#include "tests/engine/sql/sql_test_support.h"
#include "tests/support/folder_files.h"
#include "tests/tools/probe_runner.h"

namespace {

using namespace vorkelsq;
using exprtest::CatchEngineError;
using probe_test::ProbeProcess;
using sqltest::ProbeResult;
using sqltest::RunProbe;
using test_support::FileBytes;
using test_support::FolderFiles;

class DefinitionExecutionTest : public cursor_test::CursorTest {
protected:
    // Prepares and executes one statement; the rows affected.
    int32_t Run(const std::string& Text) {
        std::unique_ptr<TVORKELStatementManager> statement(new TVORKELStatementManager(&S().Database()));
        statement->PrepareStatement(Text, 1, 1);
        vorkelen::TVORKELCursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
        EXPECT_EQ(result, nullptr);
        return statement->RowsAffected();
    }
    std::optional<exprtest::CaughtError> RunError(const std::string& Text) {
        return CatchEngineError([&] { Run(Text); });
    }
    std::string Rows(const std::string& Table, const std::string& Index = "") {
        std::vector<std::string> args{"rows", Dir(), Table};
        if (!Index.empty()) args.insert(args.end(), {"--index", Index});
        return RunProbe(args).Output;
    }
    void Insert(const std::string& Table, const std::string& Row) {
        ProbeResult run = RunProbe({"insert", Dir(), Table, Row});
        ASSERT_EQ(run.Status, 0) << run.Output;
    }
    // Table t (a INTEGER, b VARCHAR(20)) with three records.
    void MakeTable(const std::string& Primary = "") {
        Run("CREATE TABLE t (a INTEGER, b VARCHAR(20)" + (Primary.empty() ? "" : ", " + Primary) + ")");
        Insert("t", "a=3;b=three");
        Insert("t", "a=1;b=one");
        Insert("t", "a=2;b=two");
    }
};

TEST_F(DefinitionExecutionTest, CreateIndexBuildsOnceAndIfNotExistsChangesNothing) {
    MakeTable();
    EXPECT_EQ(Run("CREATE INDEX byA ON t (a)"), 0);
    EXPECT_EQ(Rows("t", "byA"), "1|one\n2|two\n3|three\nCOUNT 3\n");
    const auto before = FolderFiles(Dir(), true);
    EXPECT_EQ(Run("CREATE INDEX IF NOT EXISTS BYA ON t (b)"), 0);
    EXPECT_EQ(FolderFiles(Dir(), true), before);
    // Without IF NOT EXISTS the cursor refuses the duplicate name; the cursor
    // was closed again, so the table opens exclusively afterwards.
    auto duplicate = RunError("CREATE INDEX byA ON t (b)");
    ASSERT_TRUE(duplicate);
    EXPECT_EQ(FolderFiles(Dir(), true), before);
    EXPECT_EQ(RunProbe({"try", Dir(), "t", "exclusive"}).Output, "OK\n");
    // A new index needs the table to itself: while another program has it
    // open, the statement fails and changes nothing.
    {
        ProbeProcess holder({"hold", Dir(), "t", "record:1", "20000"});
        ASSERT_EQ(holder.ReadLine(), "HELD");
        auto held = RunError("CREATE INDEX IF NOT EXISTS byB ON t (b)");
        ASSERT_TRUE(held);
        EXPECT_EQ(held->Code, 11013) << held->Message;
        holder.Stop();
        EXPECT_EQ(FolderFiles(Dir(), true), before);
    }
    // A unique index over duplicate keys: with no one to ask, the later
    // duplicate leaves the table.
    Insert("t", "a=2;b=again");
    EXPECT_EQ(Run("CREATE UNIQUE INDEX uA ON t (a)"), 0);
    EXPECT_EQ(Rows("t", "uA"), "1|one\n2|two\n3|three\nCOUNT 3\n");
}

TEST_F(DefinitionExecutionTest, CreateIndexIfNotExistsOnAnExistingIndexWhileAnotherProgramHasTheTableOpen) {
    // Hanakiro's start-up runs its CREATE INDEX IF NOT EXISTS statements
    // while another copy of the program may have the tables open.
    MakeTable();
    EXPECT_EQ(Run("CREATE INDEX byA ON t (a)"), 0);
    const auto before = FolderFiles(Dir(), true);
    for (const char* lock : {"record:1", "read"}) {
        ProbeProcess holder({"hold", Dir(), "t", lock, "20000"});
        ASSERT_EQ(holder.ReadLine(), "HELD");
        EXPECT_EQ(Run("CREATE INDEX IF NOT EXISTS byA ON t (a)"), 0) << lock;
        EXPECT_EQ(Run("CREATE INDEX IF NOT EXISTS BYA ON t (b)"), 0) << lock;
        holder.Stop();
        EXPECT_EQ(FolderFiles(Dir(), true), before) << lock;
    }
    EXPECT_EQ(Rows("t", "byA"), "1|one\n2|two\n3|three\nCOUNT 3\n");
}

TEST_F(DefinitionExecutionTest, CreateIndexInADatabaseThatKeepsTablesOpen) {
    S().Database().SetKeepTablesOpen(true);
    MakeTable();
    EXPECT_EQ(Run("CREATE INDEX byA ON t (a)"), 0);
    EXPECT_EQ(Run("CREATE INDEX IF NOT EXISTS byA ON t (b)"), 0);
    // A table that a closed cursor left open for the database is released
    // for the index build too.
    vorkelen::TVORKELCursor& cursor = Open("t");
    EXPECT_EQ(cursor.GetRecordCount(), 3);
    Free(cursor);
    EXPECT_EQ(Run("CREATE INDEX byB ON t (b)"), 0);
    // One still open in this process keeps the build out.
    vorkelen::TVORKELCursor& open = Open("t");
    auto held = RunError("CREATE INDEX byAB ON t (a, b)");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->Code, 11013) << held->Message;
    Free(open);
    S().Database().SetKeepTablesOpen(false);
    EXPECT_EQ(Rows("t", "byA"), "1|one\n2|two\n3|three\nCOUNT 3\n");
    EXPECT_EQ(Rows("t", "byB"), "1|one\n3|three\n2|two\nCOUNT 3\n");
}

TEST_F(DefinitionExecutionTest, CreateIndexRoutesProgressAndDataLossToTheStatement) {
    MakeTable();
    Insert("t", "a=2;b=again");
    const auto before = FolderFiles(Dir(), true);
    std::unique_ptr<TVORKELStatementManager> statement(new TVORKELStatementManager(&S().Database()));
    std::vector<uint16_t> seen;
    std::vector<std::string> asked;
    statement->OnProgress = [&](uint16_t Percent) { seen.push_back(Percent); };
    // The handler stops the build at the first duplicate: the table stays as it was.
    statement->OnDataLost = [&](uint8_t, const std::string& Context, bool& Continue, bool&) {
        asked.push_back(Context);
        Continue = false;
    };
    statement->PrepareStatement("CREATE UNIQUE INDEX uA ON t (a)", 1, 1);
    vorkelen::TVORKELCursor* result = nullptr;
    std::string plan;
    statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
    EXPECT_EQ(asked, std::vector<std::string>{"uA"});
    EXPECT_EQ(FolderFiles(Dir(), true), before);
    // A build that completes reports up to 100 percent.
    statement.reset(new TVORKELStatementManager(&S().Database()));
    statement->OnProgress = [&](uint16_t Percent) { seen.push_back(Percent); };
    statement->PrepareStatement("CREATE INDEX byB ON t (b)", 1, 1);
    statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    EXPECT_EQ(Rows("t", "byB"), "2|again\n1|one\n3|three\n2|two\nCOUNT 4\n");
}

TEST_F(DefinitionExecutionTest, DropIndexOfNamedAndPrimaryIndexes) {
    struct Case {
        std::string Primary;  // the table's primary key clause, empty for the automatic one
        std::string Statement;
        bool Changes;        // whether the files change
        bool AutoAfter;      // the primary index is the automatic one afterwards
        bool ByBAfter;       // index byB exists afterwards
    };
    const Case cases[] = {
        {"", "DROP INDEX IF EXISTS t.PRIMARY", false, true, true},
        {"", "DROP INDEX IF EXISTS t.nope", false, true, true},
        {"PRIMARY KEY (a)", "DROP INDEX IF EXISTS t.primary", true, true, true},
        {"PRIMARY KEY (a)", "DROP INDEX t.PRIMARY", true, true, true},
        {"PRIMARY KEY (a)", "DROP INDEX t.byB", true, false, false},
        {"PRIMARY KEY (a)", "DROP INDEX IF EXISTS t.BYB", true, false, false},
        {"", "DROP INDEX t.byB", true, true, false},
        // The automatic primary index stays the primary index.
        {"", "DROP INDEX t.PRIMARY", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Statement + " / " + c.Primary);
        MakeTable(c.Primary);
        Run("CREATE INDEX byB ON t (b)");
        const auto before = FolderFiles(Dir(), true);
        EXPECT_EQ(Run(c.Statement), 0);
        EXPECT_EQ(FolderFiles(Dir(), true) != before, c.Changes);
        {
            vorkelen::TVORKELCursor& cursor = Open("t");
            EXPECT_EQ(cursor.GetAutoPrimaryIndex(), c.AutoAfter);
            EXPECT_EQ(cursor.IndexExists("byB"), c.ByBAfter);
            EXPECT_EQ(cursor.GetRecordCount(), 3);
            Free(cursor);
        }
        // Every record is still reachable through the primary index.
        const std::string rows = Rows("t");
        EXPECT_NE(rows.find("COUNT 3"), std::string::npos) << rows;
        EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 4) << rows;
        Run("DROP TABLE t");
    }
    // An index that does not exist, without IF EXISTS.
    MakeTable();
    auto missing = RunError("DROP INDEX t.nope");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->Code, vorkelcn::VORKEL_INVALIDINDEXNAME);
    EXPECT_EQ(RunProbe({"try", Dir(), "t", "exclusive"}).Output, "OK\n");
}

TEST_F(DefinitionExecutionTest, ExportThenImportRoundTrips) {
    MakeTable();
    Run("CREATE TABLE u (a INTEGER, b VARCHAR(20))");
    const std::string file = Path("out.txt");
    EXPECT_EQ(Run("EXPORT TABLE t TO \"" + file + "\" WITH HEADERS"), 3);
    EXPECT_EQ(Run("IMPORT TABLE u FROM \"" + file + "\" WITH HEADERS"), 3);
    EXPECT_EQ(Rows("u", "-"), Rows("t", "-"));
    // A column list fixes the columns and their order in both directions.
    const std::string partial = Path("b.txt");
    EXPECT_EQ(Run("EXPORT TABLE t TO \"" + partial + "\" DELIMITER ';' COLUMNS (b, a)"), 3);
    EXPECT_EQ(FileBytes(partial), "\"three\";3\r\n\"one\";1\r\n\"two\";2\r\n");
    EXPECT_EQ(Run("IMPORT TABLE u FROM \"" + partial + "\" DELIMITER ';' COLUMNS (b, a)"), 3);
    EXPECT_EQ(Rows("u", "-"), "3|three\n1|one\n2|two\n3|three\n1|one\n2|two\nCOUNT 6\n");
    // A column that does not exist: 9985, nothing written, the table closed.
    auto unknown = RunError("EXPORT TABLE t TO \"" + Path("x.txt") + "\" COLUMNS (a, nope)");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->Code, vorkelcn::VORKEL_OUTOFRANGE);
    EXPECT_FALSE(std::filesystem::exists(Path("x.txt")));
    EXPECT_EQ(RunProbe({"try", Dir(), "t", "exclusive"}).Output, "OK\n");
    // IF EXISTS on a missing table does nothing.
    EXPECT_EQ(Run("EXPORT TABLE IF EXISTS missing TO \"" + Path("y.txt") + "\""), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("y.txt")));
}

TEST_F(DefinitionExecutionTest, AlterTableAddsAColumnAndKeepsTheRecords) {
    MakeTable();
    EXPECT_EQ(Run("ALTER TABLE t ADD c INTEGER, ADD PRIMARY KEY (a) NOBACKUP"), 0);
    EXPECT_EQ(Rows("t"), "1|one|\n2|two|\n3|three|\nCOUNT 3\n");
    for (const char* backup : {"t.dbk", "t.ibk"}) EXPECT_FALSE(std::filesystem::exists(Path(backup))) << backup;
}

// Numbers written by the cursor itself rather than by an SQL expression:
// a line of an imported file, a column's new type in ALTER TABLE, a
// column's default, and the probe's own field writes. A number the field
// cannot hold is refused, never stored wrapped, and the table keeps what it
// had.
TEST_F(DefinitionExecutionTest, NumbersAFieldCannotHoldAreRefusedWhereTheCursorWritesThem) {
    Run("CREATE TABLE n (k INTEGER, s SMALLINT, w WORD, i INTEGER)");
    Insert("n", "k=1;s=-32768;w=65535;i=100000");
    const std::string before = "1|-32768|65535|100000\nCOUNT 1\n";
    ASSERT_EQ(Rows("n"), before);
    const char* const lines[] = {"2,70000,1,1", "2,-32769,1,1", "2,1,-1,1", "2,1,65536,1", "2,1,1,3000000000"};
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        const std::string file = Path("in.txt");
        std::ofstream(file, std::ios::binary) << line << "\r\n";
        bool refused = false;
        try {
            Run("IMPORT TABLE n FROM \"" + file + "\"");
        } catch (const std::exception&) {
            refused = true;
        }
        EXPECT_TRUE(refused);
        EXPECT_EQ(Rows("n"), before);
    }
    for (const char* row : {"k=3;s=70000", "k=3;s=-32769", "k=3;w=-1", "k=3;w=65536", "k=3;i=2147483648"}) {
        SCOPED_TRACE(row);
        const ProbeResult run = RunProbe({"insert", Dir(), "n", row});
        EXPECT_NE(run.Status, 0) << run.Output;
        EXPECT_EQ(Rows("n"), before);
    }
    // i holds 100000, which a SMALLINT cannot: a value that does not
    // convert, which the new table holds as NULL, as it does any other.
    EXPECT_EQ(Run("ALTER TABLE n REDEFINE i SMALLINT"), 0);
    EXPECT_EQ(Rows("n"), "1|-32768|65535|\nCOUNT 1\n");
    // Defaults beyond the field's range: the table is refused.
    for (const char* column : {"s SMALLINT DEFAULT 70000", "s SMALLINT DEFAULT -32769", "w WORD DEFAULT -1",
                               "w WORD DEFAULT 65536"}) {
        SCOPED_TRACE(column);
        auto refused = RunError(std::string("CREATE TABLE d (k INTEGER, ") + column + ")");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->Code, 10006);
        EXPECT_EQ(refused->What, std::string("VORKEL Engine Error # 10006 Invalid default expression or min/max "
                                             "constraint specified for the field '") +
                                     column[0] + "' in the table 'd'");
        EXPECT_FALSE(std::filesystem::exists(Path("d.dat")));
    }
    Run("CREATE TABLE d (k INTEGER, s SMALLINT DEFAULT -32768, w WORD DEFAULT 65535)");
    Run("INSERT INTO d (k) VALUES (1)");
    EXPECT_EQ(Rows("d"), "1|-32768|65535\nCOUNT 1\n");
}

// The same for decimal and FLOAT fields: a decimal holds four places up to
// 922337203685477.5807, a FLOAT any finite double. Beyond that a line of an
// imported file and a default are refused, and ALTER TABLE holds the value as
// NULL; at the ends of the range the value is kept exactly.
TEST_F(DefinitionExecutionTest, DecimalAndFloatNumbersAFieldCannotHoldAreRefusedWhereTheCursorWritesThem) {
    Run("CREATE TABLE m (k INTEGER, b NUMERIC(18,4), f FLOAT)");
    const auto import = [&](const std::string& Line) {
        const std::string file = Path("in.txt");
        std::ofstream(file, std::ios::binary) << Line << "\r\n";
        return RunError("IMPORT TABLE m FROM \"" + file + "\"");
    };
    for (const char* line : {"1,922337203685477.5807,1.7976931348623157e308",
                             "2,-922337203685477.5808,-1.7976931348623157e308", "3,0.0001,4.9e-324"}) {
        EXPECT_FALSE(import(line)) << line;
    }
    const std::string before =
        "1|922337203685477.5807|1.79769313486232E308\n2|-922337203685477.5808|-1.79769313486232E308\n"
        "3|0.0001|4.94065645841247E-324\nCOUNT 3\n";
    ASSERT_EQ(Rows("m"), before);
    for (const char* line : {"4,922337203685477.5808,1", "4,-922337203685477.5809,1", "4,1e20,1",
                             "4,99999999999999999999,1", "4,1,1e309", "4,1,-1e400", "4,1,nan", "4,1,inf",
                             "4,1,-inf"}) {
        SCOPED_TRACE(line);
        const auto refused = import(line);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->Code, 11309);
        EXPECT_EQ(Rows("m"), before);
    }

    // A new type that cannot hold the value: NULL, as any value that does
    // not convert. The largest whole FLOAT a decimal holds stays whole.
    Run("CREATE TABLE a (k INTEGER, f FLOAT, l LARGEINT, t VARCHAR(30), g FLOAT, s VARCHAR(10))");
    Run("INSERT INTO a VALUES (1, 1e300, 9223372036854775807, '99999999999999999999', 1e300, '1e999')");
    Run("INSERT INTO a VALUES (2, 922337203685477, 922337203685477, '-922337203685477.5808', -2147483648.5, 'nan')");
    Run("INSERT INTO a VALUES (3, -922337203685477, -922337203685477, '0.0001', 2147483647.5, 'inf')");
    Run("INSERT INTO a VALUES (4, 2.5, 1, '1', 2147483648, '-1e308')");
    EXPECT_EQ(Run("ALTER TABLE a REDEFINE f NUMERIC(18,4), REDEFINE l NUMERIC(18,2), REDEFINE t NUMERIC(18,4), "
                  "REDEFINE g INTEGER, REDEFINE s FLOAT NOBACKUP"),
              0);
    EXPECT_EQ(Rows("a"),
              "1|||||\n"
              "2|922337203685477|922337203685477|-922337203685477.5808|-2147483648|\n"
              "3|-922337203685477|-922337203685477|0.0001|2147483647|\n"
              "4|2.5|1|1||-1E308\nCOUNT 4\n");

    // Defaults beyond the range: the table is refused.
    for (const char* column : {"f FLOAT DEFAULT 1e999", "f FLOAT DEFAULT -1e999", "b NUMERIC(10,2) DEFAULT 1e30",
                               "b NUMERIC(18,4) DEFAULT 922337203685477.5808",
                               "b NUMERIC(18,4) DEFAULT -922337203685477.5809"}) {
        SCOPED_TRACE(column);
        auto refused = RunError(std::string("CREATE TABLE d (k INTEGER, ") + column + ")");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->Code, 10006);
        EXPECT_FALSE(std::filesystem::exists(Path("d.dat")));
    }
    Run("CREATE TABLE d (k INTEGER, b NUMERIC(18,4) DEFAULT -922337203685477.5808, f FLOAT DEFAULT 1e308)");
    Run("INSERT INTO d (k) VALUES (1)");
    EXPECT_EQ(Rows("d"), "1|-922337203685477.5808|1E308\nCOUNT 1\n");
}

// ALTER TABLE builds the new table in the session's private folder. The
// folder's lock file goes with the work database, but never from under
// another program that has the folder open: that program's table locks go
// on excluding a third one, and its lock file stays.
TEST_F(DefinitionExecutionTest, AlterTableLeavesNoLockFileInThePrivateFolderThatNobodyHolds) {
    MakeTable();
    const std::string scratch = Path("private");
    std::filesystem::create_directory(scratch);
    S().Session().SetPrivateDirectory(scratch);
    const std::string lockFile = scratch + "/vorkel.lck";
    ASSERT_EQ(RunProbe({"create", scratch, "other", "n:INTEGER"}).Status, 0);
    {
        ProbeProcess holder({"hold", scratch, "other", "write", "20000"});
        ASSERT_EQ(holder.ReadLine(), "HELD");
        EXPECT_EQ(Run("ALTER TABLE t ADD c INTEGER NOBACKUP"), 0);
        EXPECT_TRUE(std::filesystem::exists(lockFile));
        const ProbeResult third = RunProbe({"try", scratch, "other", "write", "--timeout-ms", "200"});
        EXPECT_EQ(third.Status, 1) << third.Output;
        EXPECT_EQ(third.Output.rfind("ERROR 10227 ", 0), 0u) << third.Output;
        holder.Stop();
    }
    EXPECT_EQ(Run("ALTER TABLE t ADD d INTEGER NOBACKUP"), 0);
    EXPECT_FALSE(std::filesystem::exists(lockFile));
    EXPECT_EQ(Rows("t"), "3|three||\n1|one||\n2|two||\nCOUNT 3\n");
    // The next program to open the folder makes the lock file afresh.
    EXPECT_EQ(RunProbe({"try", scratch, "other", "write"}).Output, "OK\n");
    EXPECT_TRUE(std::filesystem::exists(lockFile));
}

// ---- Table maintenance ----------------------------------------------------------------

TEST_F(DefinitionExecutionTest, MaintenanceStatementsAndTheirRowsAffected) {
    struct Case {
        std::string Statement;
        int32_t Rows;
        std::string After;  // rows of t in physical order afterwards
        std::vector<std::string> Backups;
    };
    const std::string all = "3|three\n1|one\n2|two\nCOUNT 3\n";
    const Case cases[] = {
        {"EMPTY TABLE t", 3, "COUNT 0\n", {}},
        {"EMPTY TABLE IF EXISTS t", 3, "COUNT 0\n", {}},
        // The records are rewritten in the order of the named index.
        {"OPTIMIZE TABLE t ON byA", 3, "1|one\n2|two\n3|three\nCOUNT 3\n", {"t.dbk", "t.ibk"}},
        {"OPTIMIZE TABLE t NOBACKUP", 3, all, {}},
        {"VERIFY TABLE t", 0, all, {}},
        {"REPAIR TABLE t", 0, all, {}},
        {"REPAIR TABLE t FORCEINDEXREBUILD", 0, all, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Statement);
        MakeTable();
        Run("CREATE INDEX byA ON t (a)");
        EXPECT_EQ(Run(c.Statement), c.Rows);
        EXPECT_EQ(Rows("t", "-"), c.After);
        for (const std::string backup : {"t.dbk", "t.ibk"}) {
            const bool expected = std::find(c.Backups.begin(), c.Backups.end(), backup) != c.Backups.end();
            EXPECT_EQ(std::filesystem::exists(Path(backup)), expected) << backup;
        }
        // The cursor was closed again.
        EXPECT_EQ(RunProbe({"try", Dir(), "t", "exclusive"}).Output, "OK\n");
        for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
            if (entry.path().filename() != "vorkel.lck") std::filesystem::remove(entry.path());
        }
    }
}

TEST_F(DefinitionExecutionTest, VerifyAndRepairReportTheirFindingsOnlyAsLogLines) {
    MakeTable();
    {
        vorkelen::TVORKELCursor& cursor = Open("t", true);
        cursor.SetTotalRecordCount(9);
        Free(cursor);
    }
    auto run = [&](const std::string& Text, std::vector<std::string>& Log, std::vector<std::string>& Steps) {
        std::unique_ptr<TVORKELStatementManager> statement(new TVORKELStatementManager(&S().Database()));
        statement->OnLog = [&](const std::string& Line) { Log.push_back(Line); };
        statement->OnSteppedProgress = [&](const std::string& Step, uint16_t) { Steps.push_back(Step); };
        statement->PrepareStatement(Text, 1, 1);
        vorkelen::TVORKELCursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
        return statement->RowsAffected();
    };
    const auto damaged = FolderFiles(Dir(), true);
    std::vector<std::string> log;
    std::vector<std::string> steps;
    EXPECT_EQ(run("VERIFY TABLE t", log, steps), 0);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "Invalid total record count of 9");
    EXPECT_FALSE(steps.empty());
    EXPECT_EQ(FolderFiles(Dir(), true), damaged);

    log.clear();
    EXPECT_EQ(run("REPAIR TABLE t", log, steps), 0);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "Invalid total record count of 9, error fixed");
    log.clear();
    run("VERIFY TABLE t", log, steps);
    // Only the start and end lines remain.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].starts_with("Verification of table t started at ")) << log[0];
    EXPECT_EQ(RunProbe({"rows", Dir(), "t", "--index", "-"}).Output, "3|three\n1|one\n2|two\nCOUNT 3\n");
}

// ---- Across processes ---------------------------------------------------------------

const std::string kDiaryScript =
    "CREATE TABLE IF NOT EXISTS \"JPDiary\"\r(\r   \"Date\" DATE,\r   \"Weather\" VARCHAR(40),\r"
    "   \"Received\" VARCHAR(80),\r   \"Sent\" VARCHAR(80),\r   \"Diary\" MEMO,\r   \"Picture\" GRAPHIC,\r"
    "   PRIMARY KEY (\"Date\") COMPRESS NONE\rUSER MAJOR VERSION 1\r);";

class DiaryEncryptionTest : public DefinitionExecutionTest {
protected:
    void SetUp() override {
        DefinitionExecutionTest::SetUp();
        ASSERT_EQ(RunProbe({"sql", Dir(), kDiaryScript}).Output, "ROWS 0\n");
        Insert("JPDiary", "Date=2026-12-01;Weather=Fine;Received=letter");
        Insert("JPDiary", "Date=2026-12-02;Weather=Rain");
    }
    static constexpr const char* kRows = "2026-12-01|Fine|letter|||\n2026-12-02|Rain||||\nCOUNT 2\n";
};

TEST_F(DiaryEncryptionTest, EncryptedWithSetsAndRemovesThePassword) {
    ASSERT_EQ(Rows("JPDiary"), kRows);
    const auto plain = FolderFiles(Dir(), true);
    ProbeResult set = RunProbe({"sql", Dir(), "ALTER TABLE JpDiary ENCRYPTED WITH 'pw'"});
    ASSERT_EQ(set.Output, "ROWS 0\n");
    // The plain files stay beside the new table as its backups.
    const auto encrypted = FolderFiles(Dir(), true);
    EXPECT_EQ(encrypted.at("jpdiary.dbk"), plain.at("jpdiary.dat"));
    EXPECT_EQ(encrypted.at("jpdiary.ibk"), plain.at("jpdiary.idx"));
    EXPECT_EQ(encrypted.at("jpdiary.bbk"), plain.at("jpdiary.blb"));
    EXPECT_NE(encrypted.at("jpdiary.dat"), plain.at("jpdiary.dat"));
    EXPECT_EQ(encrypted.at("jpdiary.dat").find("Fine"), std::string::npos);

    ProbeResult locked = RunProbe({"rows", Dir(), "JPDiary"});
    EXPECT_EQ(locked.Status, 1);
    EXPECT_TRUE(locked.Output.starts_with("ERROR 10498 ")) << locked.Output;
    EXPECT_EQ(RunProbe({"rows", Dir(), "JPDiary", "--password", "pw"}).Output, kRows);

    ProbeResult removed = RunProbe({"sql", Dir(), "ALTER TABLE JpDiary ENCRYPTED WITH ''", "--password", "pw"});
    ASSERT_EQ(removed.Output, "ROWS 0\n");
    EXPECT_EQ(Rows("JPDiary"), kRows);
    EXPECT_NE(FolderFiles(Dir(), true).at("jpdiary.dat").find("Fine"), std::string::npos);
}

TEST_F(DiaryEncryptionTest, EncryptedWithFailsWhileAnotherProgramHoldsTheTable) {
    for (const std::string hold : {"exclusive", "record:1"}) {
        SCOPED_TRACE(hold);
        const auto before = FolderFiles(Dir(), true);
        ProbeProcess holder({"hold", Dir(), "JPDiary", hold, "20000"});
        ASSERT_EQ(holder.ReadLine(), "HELD");
        ProbeResult alter = RunProbe({"sql", Dir(), "ALTER TABLE JpDiary ENCRYPTED WITH 'pw'"});
        EXPECT_EQ(alter.Status, 1);
        EXPECT_TRUE(alter.Output.starts_with("ERROR 11013 ")) << alter.Output;
        holder.Stop();
        EXPECT_EQ(FolderFiles(Dir(), true), before);
    }
    EXPECT_EQ(Rows("JPDiary"), kRows);
}

}  // namespace
