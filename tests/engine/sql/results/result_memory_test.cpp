// Canned results in memory: a small result leaves no file in the private
// folder, and a result past the memory limit moves there and reads back
// exactly as one held in memory, for every stage that writes a result.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/files/cache/result_files.h"
#include "platform/core/byte_image.h"
#include "tests/engine/sql/execute/select_test_support.h"

namespace selecttest {
namespace {

constexpr int kRows = 600;

// The memo of row Id: about 1.5 KB, different in every row and position.
std::string Note(int Id) {
    std::string note = "note " + std::to_string(Id) + ":";
    for (int i = 0; note.size() < 1500; ++i) note += static_cast<char>('a' + (Id * 7 + i * 13) % 26);
    return note;
}
std::string Name(int Id) { return "n" + std::to_string((Id * 37) % 101); }

class ResultMemoryTest : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        private_ = Dir() + "/private";
        std::filesystem::create_directory(private_);
        S().Session().SetPrivateDirectory(private_);
        Run("CREATE TABLE t (id INTEGER, grp INTEGER, name VARCHAR(20), note MEMO, PRIMARY KEY (id))");
        std::vector<std::vector<std::string>> rows;
        for (int id = 1; id <= kRows; ++id) {
            rows.push_back({std::to_string(id), std::to_string(id % 10), Name(id), Note(id)});
        }
        Fill("t", rows);
    }
    void TearDown() override {
        vorkelen::SetResultMemoryLimit(vorkelen::DefaultResultMemoryLimit);
        SelectTest::TearDown();
    }

    // The names of the files in Folder, sorted.
    static std::vector<std::string> FilesOf(const std::string& Folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
            if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> PrivateFiles() const { return FilesOf(private_); }

    // Executes Statement with its one INTEGER parameter set to Value; the rows.
    std::string ExecuteWith(TVORKELStatementManager& Statement, int32_t Value) {
        return RowsOf(ExecuteCursor(Statement, Value));
    }
    // The same; the result's cursor.
    vorkelen::TVORKELCursor* ExecuteCursor(TVORKELStatementManager& Statement, int32_t Value) {
        std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> definitions;
        std::vector<uint8_t> buffer;
        std::vector<uint32_t> handles;
        uint16_t blobs = 0;
        Statement.GetStatementParameters(definitions, buffer, blobs, handles);
        for (uint32_t handle : handles) Statement.FreeParamBlock(handle);
        EXPECT_EQ(definitions.size(), 1u);
        vorkelcn::TVORKELFieldDefinition& d = *definitions.at(0);
        d.Offset = 0;
        d.DataType = vorkelcn::dtInteger;
        d.DataSize = 4;
        buffer.assign(5, 0);
        buffer[0] = 1;
        platform::WriteLE<int32_t>(buffer.data() + 1, 0, Value);
        vorkelcn::pVORKELFieldDefinition pointer = &d;
        vorkelen::TVORKELCursor* result = nullptr;
        std::string plan;
        Statement.ExecuteStatement(result, 1, &pointer, buffer.data(), false, plan, false, false, false);
        return result;
    }

    // The rows of Result from its end to its start, as RowsOf gives them.
    static std::string RowsBackwards(vorkelen::TVORKELCursor& Result) {
        std::string text;
        std::vector<uint8_t> record(Result.GetRecordSize());
        Result.SetToEnd();
        while (Result.GetPriorRecord(record.data()) == 0) {
            std::string line;
            for (uint16_t field = 1; field <= Result.GetFieldCount(); ++field) {
                if (Result.GetFieldDefinition(field)->Hidden) continue;
                if (!line.empty()) line += "|";
                line += FieldText(Result, field, record.data());
            }
            text = text.empty() ? line : line + "," + text;
        }
        return text;
    }

    std::string private_;
};

TEST_F(ResultMemoryTest, APointSelectAndOtherSmallResultsCreateNoFile) {
    // A private folder of its own, and the tables' own folder (open as a
    // database on disk at the same time).
    for (const std::string& folder : {private_, Dir()}) {
        S().Session().SetPrivateDirectory(folder);
        const std::vector<std::string> before = FilesOf(folder);
        for (const std::string& sql : {std::string("SELECT id, name, note FROM t WHERE id = 2"),
                                       std::string("SELECT grp, COUNT(*) FROM t WHERE id < 30 GROUP BY grp"),
                                       std::string("SELECT name FROM t WHERE id < 5 ORDER BY name DESC")}) {
            Prepare(sql);
            vorkelen::TVORKELCursor* result = Execute();
            ASSERT_NE(result, nullptr) << sql;
            EXPECT_EQ(FilesOf(folder), before) << sql << " in " << folder;
            // The folder asked for as a database is the one on disk, not the
            // results' database in memory.
            vorkelen::TVORKELDatabaseManager* disk = S().Session().OpenDatabase("", folder, false, false, false);
            EXPECT_FALSE(disk->InMemory());
            S().Session().CloseDatabase(disk, false);
            if (sql.find("id = 2") != std::string::npos) {
                EXPECT_EQ(RowsOf(result), "2|" + Name(2) + "|<" + Note(2) + ">");
            }
        }
        statement_.reset();
        EXPECT_EQ(FilesOf(folder), before);
    }
}

TEST_F(ResultMemoryTest, AResultPastTheLimitSpillsAndReadsBackAsInMemory) {
    std::string expected;
    for (int id = 1; id <= kRows; ++id) {
        if (!expected.empty()) expected += ",";
        expected += std::to_string(id) + "|" + std::to_string(id % 10) + "|" + Name(id) + "|<" + Note(id) + ">";
    }
    const std::vector<std::string> queries = {
        "SELECT id, grp, name, note FROM t ORDER BY id",
        "SELECT id, grp, name, note FROM t ORDER BY name DESC, id",
        "SELECT grp, COUNT(*), SUM(id), MIN(name), MAX(name), LIST(name) FROM t GROUP BY grp",
        "SELECT DISTINCT grp, name FROM t",
        "SELECT a.id, b.id, b.note FROM t a INNER JOIN t b ON b.id = a.grp + 1 ORDER BY a.id",
        "SELECT id, note FROM t WHERE id IN (SELECT id FROM t WHERE grp = 3 OR name = 'n5')",
        "SELECT id, name, note FROM t ORDER BY name DESC, id TOP 5",
    };
    // Each query once in memory, once past a limit of 128 KiB.
    std::vector<std::string> inMemory;
    for (const std::string& sql : queries) {
        Prepare(sql);
        inMemory.push_back(RowsOf(Execute()));
        EXPECT_EQ(PrivateFiles(), std::vector<std::string>{}) << sql;
    }
    EXPECT_EQ(inMemory[0], expected);

    vorkelen::SetResultMemoryLimit(128 * 1024);
    for (std::size_t i = 0; i < queries.size(); ++i) {
        Prepare(queries[i]);
        vorkelen::TVORKELCursor* result = Execute();
        if (i == 0) {
            EXPECT_FALSE(PrivateFiles().empty()) << "the whole table's memos stayed in memory";
        }
        EXPECT_EQ(RowsOf(result), inMemory[i]) << queries[i];
    }
    statement_.reset();
    EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});

    // INSERT ... SELECT reads a spilled result into a table.
    Run("CREATE TABLE u (id INTEGER, grp INTEGER, name VARCHAR(20), note MEMO, PRIMARY KEY (id))");
    Run("INSERT INTO u SELECT id, grp, name, note FROM t ORDER BY name");
    vorkelen::SetResultMemoryLimit(vorkelen::DefaultResultMemoryLimit);
    EXPECT_EQ(Select("SELECT id, grp, name, note FROM u ORDER BY id"), expected);
    statement_.reset();
    EXPECT_EQ(PrivateFiles(), std::vector<std::string>{});
}

// Prepared statements executed again and again, their results past the
// limit at one execution and small at the next: every execution reads
// exactly its own rows, every column, whatever the one before it left in
// the result (on disk or in memory).
TEST_F(ResultMemoryTest, PreparedStatementsAlternatingLargeAndSmallResultsReadTheirOwnRows) {
    vorkelen::SetResultMemoryLimit(128 * 1024);
    auto row = [](int Id) {
        return std::to_string(Id) + "|" + std::to_string(Id % 10) + "|" + Name(Id) + "|<" + Note(Id) + ">";
    };
    // Rows with id >= From, by grp and id.
    auto from = [&](int From) {
        std::string rows;
        for (int grp = 0; grp < 10; ++grp) {
            for (int id = std::max(From, 1); id <= kRows; ++id) {
                if (id % 10 != grp) continue;
                if (!rows.empty()) rows += ",";
                rows += row(id);
            }
        }
        return rows;
    };
    TVORKELStatementManager range(&S().Database());
    range.PrepareStatement("SELECT id, grp, name, note FROM t WHERE id >= ? ORDER BY grp, id", 1, 1);
    TVORKELStatementManager point(&S().Database());
    point.PrepareStatement("SELECT id, grp, name, note FROM t WHERE id = ?", 1, 1);
    for (int start : {1, 598, 1, kRows, kRows + 1, 300, 1, 2, kRows + 1}) {
        SCOPED_TRACE(start);
        EXPECT_EQ(ExecuteWith(range, start), from(start));
        if (start == 1) {
            EXPECT_FALSE(PrivateFiles().empty()) << "the whole table's memos stayed in memory";
        }
        EXPECT_EQ(ExecuteWith(point, start), start <= kRows ? row(start) : "");
        EXPECT_EQ(ExecuteWith(point, kRows + 1 - start), start <= kRows ? row(kRows + 1 - start) : "");
    }
}

// One prepared statement whose result holds no row, one row or every row
// (past the limit, so on disk) in turn: at each execution the result is
// emptied of the last one's rows and holds its own alone, read whole from
// either end, and counts them.
TEST_F(ResultMemoryTest, APreparedResultEmptiedBetweenExecutionsHoldsAndCountsItsOwnRows) {
    vorkelen::SetResultMemoryLimit(128 * 1024);
    auto upTo = [](int Last) {
        std::string rows;
        for (int id = 1; id <= std::min(Last, kRows); ++id) {
            if (!rows.empty()) rows += ",";
            rows += std::to_string(id) + "|" + std::to_string(id % 10) + "|" + Name(id) + "|<" + Note(id) + ">";
        }
        return rows;
    };
    TVORKELStatementManager statement(&S().Database());
    statement.PrepareStatement("SELECT id, grp, name, note FROM t WHERE id <= ? ORDER BY id", 1, 1);
    bool spilled = false;
    for (int last : {0, 1, kRows, 0, 1, 2, kRows, kRows - 1, 3, 0, 1}) {
        SCOPED_TRACE(last);
        vorkelen::TVORKELCursor* result = ExecuteCursor(statement, last);
        ASSERT_NE(result, nullptr);
        const int rows = std::clamp(last, 0, kRows);
        EXPECT_EQ(result->GetRecordCount(), rows);
        EXPECT_EQ(statement.RowsAffected(), rows);
        EXPECT_EQ(RowsOf(result), upTo(last));
        EXPECT_EQ(RowsBackwards(*result), upTo(last));
        spilled = spilled || !PrivateFiles().empty();
    }
    EXPECT_TRUE(spilled) << "the whole table's memos stayed in memory";
}

}  // namespace
}  // namespace selecttest
