// Plain columns of a canned result (a source field carried unchanged into a
// result field of its own type) hold, byte for byte, what the same values
// hold when they are stored as values first: the result of MIN over groups
// of one row each, whose columns are laid out alike. Every field with its
// null flag and the record's hash are compared, for every type a plain
// column can have, with NULLs, empty and double-byte texts, duplicates, an
// empty result, and results moved out of memory while they are filled.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/files/cache/result_files.h"
#include "tests/engine/sql/execute/select_test_support.h"

namespace selecttest {
namespace {

// Rows of t as INSERT values: id, s VARCHAR(12), c CHAR(6), b BOOLEAN,
// d DATE, tm TIME, ts TIMESTAMP, n DECIMAL(12,2), f FLOAT, si SMALLINT,
// w WORD, li LARGEINT, m MEMO, bl BLOB. Texts in the engine's code page:
// "\x93\xfa\x8b\x4c" is a word of two double-byte characters.
const char* const kRows[] = {
    "1, 'plain', 'ab', TRUE, '2024-02-29', '23:59:58', '2024-02-29 23:59:58', 12.34, 0.5, "
    "-7, 65535, 9000000000, 'a memo', CAST('blob bytes' AS BLOB)",
    "2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
    "3, '\x93\xfa\x8b\x4c', '\x93\xfa', FALSE, '1999-12-31', '00:00:00', '1999-12-31 00:00:00', "
    "-12.34, -1.25e10, 32767, 0, -9000000000, '\x93\xfa\x8b\x4c memo', CAST('' AS BLOB)",
    "4, '', '', FALSE, '2000-01-01', '12:00:00', '2000-01-01 12:00:00', 0, 0, 0, 0, 0, '', NULL",
    // Duplicates of the first row's values under another key.
    "5, 'plain', 'ab', TRUE, '2024-02-29', '23:59:58', '2024-02-29 23:59:58', 12.34, 0.5, "
    "-7, 65535, 9000000000, 'a memo', CAST('blob bytes' AS BLOB)",
    "6, 'twelve chars', 'six ch', TRUE, NULL, '01:02:03', NULL, 9999999999.99, NULL, -32768, 1, NULL, NULL, "
    "CAST('x' AS BLOB)",
};

// The columns compared (MIN takes no BOOLEAN: b is read as text below).
constexpr const char* kColumns = "s, c, d, tm, ts, n, f, si, w, li";
constexpr const char* kMinColumns =
    "MIN(s), MIN(c), MIN(d), MIN(tm), MIN(ts), MIN(n), MIN(f), MIN(si), MIN(w), MIN(li)";

// One result record: each visible field's null flag and bytes, and the
// record's hash.
struct TStoredRow {
    std::vector<std::vector<uint8_t>> Fields;
    std::vector<uint8_t> Hash;
};

class ResultPlainColumnsTest : public SelectTest {
protected:
    void SetUp() override {
        SelectTest::SetUp();
        Run("CREATE TABLE t (id INTEGER, s VARCHAR(12), c CHAR(6), b BOOLEAN, d DATE, tm TIME, ts TIMESTAMP, "
            "n DECIMAL(12,2), f FLOAT, si SMALLINT, w WORD, li LARGEINT, m MEMO, bl BLOB, PRIMARY KEY (id))");
        for (const char* row : kRows) Run(std::string("INSERT INTO t VALUES (") + row + ")");
        // Enough rows for a result larger than the data cache (32 KiB): the
        // rows again under new keys, six times over.
        for (int shift = 100; shift <= 3200; shift *= 2) {
            Run("INSERT INTO t SELECT id + " + std::to_string(shift) + ", s, c, b, d, tm, ts, n, f, si, w, li, m, bl FROM t");
        }
    }
    void TearDown() override {
        vorkelen::SetResultMemoryLimit(vorkelen::DefaultResultMemoryLimit);
        SelectTest::TearDown();
    }

    // The rows of Result by their first column (the key), with the layout
    // of its fields as "offset:size:type" for each.
    static std::map<int32_t, TStoredRow> Stored(vorkelen::TVORKELCursor& Result, std::string& Layout) {
        Layout.clear();
        for (uint16_t field = 1; field <= Result.GetFieldCount(); ++field) {
            const vorkelcn::TVORKELFieldDefinition& f = *Result.GetFieldDefinition(field);
            Layout += std::to_string(f.Offset) + ":" + std::to_string(f.DataSize) + ":" + std::to_string(f.DataType) +
                      " ";
        }
        std::map<int32_t, TStoredRow> rows;
        std::vector<uint8_t> record(Result.GetRecordSize());
        Result.SetToBegin();
        while (Result.GetNextRecord(record.data()) == 0) {
            TStoredRow row;
            for (uint16_t field = 1; field <= Result.GetFieldCount(); ++field) {
                const vorkelcn::TVORKELFieldDefinition& f = *Result.GetFieldDefinition(field);
                const uint8_t* at = record.data() + f.Offset;
                row.Fields.emplace_back(at, at + f.DataSize + 1);
            }
            const vorkellb::TMD5Digest hash = vorkelen::TVORKELCursor::GetRecordHash(record.data());
            row.Hash.assign(hash.Bytes.begin(), hash.Bytes.end());
            int32_t id = 0;
            std::memcpy(&id, row.Fields[0].data() + 1, sizeof id);
            EXPECT_TRUE(rows.emplace(id, std::move(row)).second) << "key " << id << " twice";
        }
        return rows;
    }
};

TEST_F(ResultPlainColumnsTest, PlainColumnsHoldWhatTheirValuesStoredOneByOneHold) {
    struct TCase {
        const char* Label;
        std::string Plain;   // the columns carried as they are
        std::string Values;  // the same columns stored as values
        int32_t Rows;
    };
    const std::string all = std::string("SELECT id, ") + kColumns + " FROM t";
    const std::string grouped = std::string("SELECT id, ") + kMinColumns + " FROM t";
    const TCase cases[] = {
        {"every row", all, grouped + " GROUP BY id", 6 * 64},
        // Keys 3 to 6, then each of the six under 100 to 1600.
        {"a range of the key", all + " WHERE id BETWEEN 3 AND 1606",
         grouped + " WHERE id BETWEEN 3 AND 1606 GROUP BY id", 4 + 16 * 6},
        // Duplicate keys in the result's own order.
        {"ordered by texts with ties", all + " ORDER BY s DESC, c", grouped + " GROUP BY id", 6 * 64},
        {"nothing", all + " WHERE id > 100000", grouped + " WHERE id > 100000 GROUP BY id", 0},
    };
    for (const TCase& c : cases) {
        // In memory, and past a limit that moves the result to disk while
        // it is filled.
        for (const int64_t limit : {vorkelen::DefaultResultMemoryLimit, int64_t{2} * 1024}) {
            SCOPED_TRACE(std::string(c.Label) + ", memory limit " + std::to_string(limit));
            vorkelen::SetResultMemoryLimit(limit);
            Prepare(c.Values);
            vorkelen::TVORKELCursor* values = Execute();
            ASSERT_NE(values, nullptr);
            std::string valuesLayout;
            const std::map<int32_t, TStoredRow> expected = Stored(*values, valuesLayout);
            Prepare(c.Plain);
            vorkelen::TVORKELCursor* plain = Execute();
            ASSERT_NE(plain, nullptr);
            std::string plainLayout;
            const std::map<int32_t, TStoredRow> actual = Stored(*plain, plainLayout);
            ASSERT_EQ(plainLayout, valuesLayout);
            ASSERT_EQ(actual.size(), static_cast<std::size_t>(c.Rows));
            ASSERT_EQ(expected.size(), actual.size());
            for (const auto& [id, row] : expected) {
                const auto found = actual.find(id);
                ASSERT_NE(found, actual.end()) << "key " << id;
                for (std::size_t field = 0; field < row.Fields.size(); ++field) {
                    EXPECT_EQ(found->second.Fields[field], row.Fields[field]) << "key " << id << " field " << field + 1;
                }
                EXPECT_EQ(found->second.Hash, row.Hash) << "key " << id;
            }
        }
    }
}

TEST_F(ResultPlainColumnsTest, MemoBlobAndBooleanColumnsBesidePlainOnesKeepTheirValues) {
    using namespace std::string_literals;
    Prepare("SELECT id, m, s, bl, b FROM t WHERE id < 100 ORDER BY id");
    // A text cast to BLOB keeps its terminator; an empty one is NULL.
    EXPECT_EQ(RowsOf(Execute()),
              "1|<a memo>|plain|<blob bytes\0>|TRUE,"
              "2|-|-|-|-,"
              "3|<\x93\xfa\x8b\x4c memo>|\x93\xfa\x8b\x4c|-|FALSE,"
              "4|-|-|-|FALSE,"
              "5|<a memo>|plain|<blob bytes\0>|TRUE,"
              "6|-|twelve chars|<x\0>|TRUE"s);
}

}  // namespace
}  // namespace selecttest
