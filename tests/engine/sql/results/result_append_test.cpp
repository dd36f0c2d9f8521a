// Rows written into a private result table: the table a SELECT makes in
// memory (and past the memory limit on disk) holds exactly what the same
// SELECT writes INTO a table of the database, where each row goes through
// the cursor's full write: the same record numbers, record IDs, hashes and
// fields, the same order in every index and the same BLOB contents.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/files/cache/result_files.h"
#include "tests/engine/sql/execute/select_test_support.h"

namespace selecttest {
namespace {

constexpr int kRows = 300;

// Memos of different lengths, some empty or missing, most past a block.
std::string Note(int Id) {
    if (Id % 17 == 0) return "";
    std::string note = "note ";
    note += std::to_string(Id);
    note += ":";
    const std::size_t length = 40 + static_cast<std::size_t>(Id * 53 % 1900);
    for (int i = 0; note.size() < length; ++i) note += static_cast<char>('a' + (Id * 7 + i * 13) % 26);
    return note;
}
// Names with ties, and missing in some rows.
std::string Name(int Id) {
    std::string name;
    if (Id % 13 != 0) name = std::string("n") + std::to_string((Id * 37) % 23);
    return name;
}
std::string Group(int Id) { return Id % 11 == 0 ? "" : std::to_string(Id % 7); }

class ResultAppendTest : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        Run("CREATE TABLE t (id INTEGER, grp INTEGER, name VARCHAR(20), note MEMO, PRIMARY KEY (id))");
        std::vector<std::vector<std::string>> rows;
        for (int id = 1; id <= kRows; ++id) rows.push_back({std::to_string(id), Group(id), Name(id), Note(id)});
        Fill("t", rows);
    }
    void TearDown() override {
        vorkelen::SetResultMemoryLimit(vorkelen::DefaultResultMemoryLimit);
        SelectTest::TearDown();
    }

    // The table as the engine gives it, one line per record read: in
    // physical order and then in the order of each index, forwards and
    // backwards, the record's number, its place in the index, and its whole
    // logical record in hex (status, record ID, hash, every field with its
    // null flag, BLOB references), followed by the contents of its BLOB
    // fields.
    static std::vector<std::string> Image(vorkelen::TVORKELCursor& Table) {
        std::vector<std::string> lines;
        std::vector<uint8_t> record(Table.GetRecordSize());
        auto walk = [&](uint8_t Position, const std::string& Label, bool Backwards) {
            Table.SetIndexPos(Position);
            if (Backwards) {
                Table.SetToEnd();
            } else {
                Table.SetToBegin();
            }
            while ((Backwards ? Table.GetPriorRecord(record.data()) : Table.GetNextRecord(record.data())) == 0) {
                std::string line = Label + " #" + std::to_string(Table.GetPhysicalRecordNumber()) + " at " +
                                   std::to_string(Table.GetRecordNumber()) + " ";
                for (uint8_t byte : record) {
                    char hex[3];
                    std::snprintf(hex, sizeof hex, "%02x", byte);
                    line += hex;
                }
                for (uint16_t field = 1; field <= Table.GetFieldCount(); ++field) {
                    if (Table.GetFieldDefinition(field)->DataType == vorkelcn::dtBlob) {
                        line += ' ';
                        line += FieldText(Table, field, record.data());
                    }
                }
                lines.push_back(line);
            }
        };
        walk(vorkelen::PhysicalOrder, "physical", false);
        for (uint8_t index = 0; index <= Table.GetIndexCount(); ++index) {
            walk(index, std::string("index ") + std::to_string(index), false);
            walk(index, std::string("index back ") + std::to_string(index), true);
        }
        Table.SetIndexPos(vorkelen::PrimaryIndexPosition);
        return lines;
    }
};

TEST_F(ResultAppendTest, APrivateResultHoldsWhatTheFullWriteOfEachRowMakes) {
    // Each query with "<into>" where the INTO clause goes.
    const std::vector<std::string> queries = {
        // Ties, missing values and a descending key, with a memo.
        "SELECT id, name, note<into> FROM t ORDER BY name DESC, id",
        "SELECT name, grp, note<into> FROM t ORDER BY grp DESC, name",
        // TOP after a temporary order: rows go in and the last goes out.
        "SELECT name, grp, id<into> FROM t WHERE id > 20 ORDER BY grp, name TOP 9",
        "SELECT DISTINCT grp, name<into> FROM t",
        "SELECT grp, COUNT(*), SUM(id), MIN(name), LIST(name)<into> FROM t GROUP BY grp",
        // The driver's own record IDs and primary key order.
        "SELECT id, name, note<into> FROM t WHERE id BETWEEN 40 AND 160",
        "SELECT a.id, b.name, b.note<into> FROM t a INNER JOIN t b ON b.id = a.grp + 1 ORDER BY a.id DESC",
        "SELECT id, note<into> FROM t WHERE id > 100000 ORDER BY id DESC",
        "SELECT id, name<into> FROM t WHERE id > 100000",
        // Fewer rows than a bulk write of the keys is worth, and rows that
        // come in the order of the result's key from a backward walk.
        "SELECT id, name<into> FROM t WHERE id BETWEEN 5 AND 9 ORDER BY name, id",
        "SELECT id, name, grp<into> FROM t WHERE id BETWEEN 30 AND 250 ORDER BY id DESC",
        // Many rows without a BLOB, in a temporary order and in the driver's.
        "SELECT grp, name, id<into> FROM t ORDER BY grp DESC, name",
        "SELECT id, grp<into> FROM t WHERE id > 3",
    };
    int number = 0;
    for (std::string sql : queries) {
        const std::size_t into = sql.find("<into>");
        ASSERT_NE(into, std::string::npos) << sql;
        const std::string table = std::string("written") + std::to_string(++number);
        std::string intoSql = sql;
        intoSql.replace(into, 6, " INTO " + table);
        sql.erase(into, 6);

        Run(intoSql);
        statement_.reset();
        vorkelen::TVORKELCursor& written = Open(table);
        const std::vector<std::string> expected = Image(written);
        const int32_t count = written.GetRecordCount();
        Free(written);
        if (sql.find("100000") == std::string::npos) {
            EXPECT_GT(count, 0) << sql;
        } else {
            EXPECT_EQ(count, 0) << sql;
        }

        // In memory, then past a limit that moves most results to disk, and
        // one so small that the keys of a result pass it while it is filled.
        for (const int64_t limit : {vorkelen::DefaultResultMemoryLimit, int64_t{64} * 1024, int64_t{2} * 1024}) {
            vorkelen::SetResultMemoryLimit(limit);
            // A new statement takes the table its predecessor left to the
            // session; run again, it empties its own result and fills it
            // anew. (A result with a BLOB column, emptied by its statement,
            // numbers its BLOB blocks from the first again, which the table
            // made afresh does not: only the first run of those is compared.)
            Prepare(sql);
            for (const char* run : {"first run", "second run"}) {
                vorkelen::TVORKELCursor* result = Execute();
                ASSERT_NE(result, nullptr) << sql;
                EXPECT_EQ(result->GetRecordCount(), count) << sql << " limit " << limit << ", " << run;
                EXPECT_EQ(Image(*result), expected) << sql << " limit " << limit << ", " << run;
                if (result->GetBlobFieldCount() != 0) break;
            }
        }
        vorkelen::SetResultMemoryLimit(vorkelen::DefaultResultMemoryLimit);
    }
}

// A SELECT the driver's cursor can answer in place gives the same rows
// when it is asked for a result table instead, row by row in the same
// order, whether that table stays in memory or moves to disk while filled.
TEST_F(ResultAppendTest, ALiveAndACannedResultReadAlike) {
    const std::vector<std::string> queries = {
        "SELECT id, name, note FROM t WHERE id BETWEEN 40 AND 160",
        "SELECT * FROM t WHERE grp = 3",
        "SELECT id, grp FROM t",
        "SELECT id, name FROM t WHERE id > 100000",
    };
    for (const std::string& sql : queries) {
        Prepare(sql, true);
        vorkelen::TVORKELCursor* live = Execute();
        ASSERT_NE(live, nullptr) << sql;
        const std::string rows = RowsOf(live);
        const int32_t count = live->GetRecordCount();
        for (const int64_t limit : {vorkelen::DefaultResultMemoryLimit, int64_t{2} * 1024}) {
            vorkelen::SetResultMemoryLimit(limit);
            Prepare(sql, false);
            vorkelen::TVORKELCursor* canned = Execute();
            ASSERT_NE(canned, nullptr) << sql;
            EXPECT_EQ(canned->GetRecordCount(), count) << sql << " limit " << limit;
            EXPECT_EQ(RowsOf(canned), rows) << sql << " limit " << limit;
        }
        vorkelen::SetResultMemoryLimit(vorkelen::DefaultResultMemoryLimit);
    }
}

}  // namespace
}  // namespace selecttest
