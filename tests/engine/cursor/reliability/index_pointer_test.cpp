// A record reached through an index key carries that key: one changed byte
// in a leaf of the primary index makes the key of K = 2 point at the record
// with K = 239. Every lookup through that key and every write through it
// ends in 8965 naming the table, never in the other record, and the table's
// records stay as they were. That holds as well for a filter's result, whose
// record set comes from index ranges alone: counting it reads no record, and
// a record read through it must carry a key of the ranges.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/engine/cursor/reliability/reliability_test_support.h"
#include "tests/engine/storage/os/os_test_support.h"

namespace reliability_test {
namespace {

constexpr int32_t kRows = 282;
constexpr int32_t kAsked = 2;
constexpr int32_t kOther = 239;
const std::string kDamaged = "ERROR 8965 VORKEL Engine Error # 8965 Index page buffers corrupt in the table 'T'";

class IndexPointerTest : public ReliabilityTest {
protected:
    void SetUp() override {
        ReliabilityTest::SetUp();
        std::string script = "CREATE TABLE T (K INTEGER, V INTEGER, S VARCHAR(10), PRIMARY KEY (K))";
        for (int32_t k = 1; k <= kRows; ++k) {
            script += "; INSERT INTO T VALUES (" + std::to_string(k) + ", " + std::to_string(k * 10) + ", 's" +
                      std::to_string(k) + "')";
        }
        ASSERT_EQ(probe_test::RunProbeOutput({"sql", Dir(), script}).second, 0);
        FRows = Rows();
        ASSERT_EQ(FRows.size(), static_cast<std::size_t>(kRows) + 1);
        PointKeyAtOtherRecord();
    }

    // Every record in physical order, as another process reads it.
    std::vector<std::string> Rows() const {
        return os_test::RunProbe({"rows", Dir(), "T", "--index", "-"}).Lines;
    }
    std::vector<std::string> Sql(const std::string& Script) const {
        return os_test::RunProbe({"sql", Dir(), Script}).Lines;
    }

    // The leaf slot of K = 2 gets the record number of K = 239 (2 becomes
    // 239: one byte of the index file).
    void PointKeyAtOtherRecord() {
        const std::string before = os_test::ReadBytes(Path("T.idx"));
        TVORKELCursor& cursor = Open("T", true);
        cursor.SetIndexPos(0);
        std::vector<uint8_t> buffer = NewBuffer(cursor);
        const int32_t k = kAsked;
        cursor.PutField(1, buffer.data(), &k, false, false);
        ASSERT_TRUE(cursor.Find(false, buffer.data(), 0, false, 0, nullptr));
        const int32_t pageNumber = cursor.GetCurrentPage()->Number();
        const int32_t slot = cursor.GetCurKeyCounter();
        TVORKELPage* page = nullptr;
        ASSERT_TRUE(cursor.GetTableManager()->GetPage(&cursor, 0, pageNumber, page));
        ASSERT_EQ(page->GetRecordNumber(slot), kAsked);
        page->SetRecordNumber(slot, kOther);
        cursor.GetTableManager()->PutPage(page);
        Free(cursor);
        // Of what the engine wrote back, only the record number's byte is
        // kept: the file as it was with that one byte changed.
        const std::string after = os_test::ReadBytes(Path("T.idx"));
        ASSERT_EQ(after.size(), before.size());
        std::vector<std::size_t> pointer;
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (before[i] == kAsked && after[i] == static_cast<char>(kOther)) pointer.push_back(i);
        }
        ASSERT_EQ(pointer.size(), 1u);
        std::string damaged = before;
        damaged[pointer[0]] = static_cast<char>(kOther);
        os_test::WriteBytes(Path("T.idx"), damaged);
    }

    std::vector<std::string> FRows;
};

TEST_F(IndexPointerTest, SqlLookupsAndWritesThroughTheKeyRaiseInsteadOfReachingAnotherRecord) {
    const struct {
        const char* Script;
    } cases[] = {
        {"SELECT K, V FROM T WHERE K = 2"},
        {"UPDATE T SET V = 999 WHERE K = 2"},
        {"DELETE FROM T WHERE K = 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Script);
        EXPECT_EQ(Sql(c.Script), std::vector<std::string>{kDamaged});
        EXPECT_EQ(Rows(), FRows);
    }
    // Keys that lead to their own records still answer.
    EXPECT_EQ(Sql("SELECT K, V FROM T WHERE K = 239"), (std::vector<std::string>{"K|V", "239|2390", "ROWS 1"}));
}

TEST_F(IndexPointerTest, CursorLookupsAndWritesThroughTheKeyRaiseInsteadOfReachingAnotherRecord) {
    auto keyBuffer = [](TVORKELCursor& Cursor) {
        std::vector<uint8_t> buffer = NewBuffer(Cursor);
        const int32_t k = kAsked;
        Cursor.PutField(1, buffer.data(), &k, false, false);
        return buffer;
    };
    std::vector<std::pair<const char*, std::function<void(TVORKELCursor&)>>> cases = {
        {"Find", [&](TVORKELCursor& c) { c.Find(false, keyBuffer(c).data(), 0, false, 0, nullptr); }},
        {"nearest Find", [&](TVORKELCursor& c) { c.Find(false, keyBuffer(c).data(), 0, true, 0, nullptr); }},
        {"Locate",
         [&](TVORKELCursor& c) {
             const int16_t fields[] = {1};
             std::vector<uint8_t> found = NewBuffer(c);
             c.Locate(1, fields, keyBuffer(c).data(), false, 0, found.data());
         }},
        {"range of the key",
         [&](TVORKELCursor& c) {
             std::vector<uint8_t> bound = keyBuffer(c);
             c.SetRange(false, bound.data(), 0, bound.data(), 0);
             std::vector<uint8_t> record = NewBuffer(c);
             c.SetToBegin();
             c.GetNextRecord(record.data());
         }},
        {"walk in key order",
         [&](TVORKELCursor& c) {
             std::vector<uint8_t> record = NewBuffer(c);
             c.SetToBegin();
             for (int i = 0; i < kAsked; ++i) c.GetNextRecord(record.data());
         }},
    };
    // A filter's result walked in record order, as SQL reads it: the
    // record with K = 239 comes through the key of K = 2 (or record 2 through
    // the complement of that key) within Steps records.
    auto walkFilter = [](const char* Text, int Steps) {
        return [Text, Steps](TVORKELCursor& c) {
            const std::string text = Text;
            int32_t handle = 0;
            c.AddFilter(&text, nullptr, false, {}, false, true, false, false, handle);
            c.ActivateFilter(handle);
            c.SetIndexPos(PhysicalOrder);
            std::vector<uint8_t> record = NewBuffer(c);
            c.SetToBegin();
            for (int i = 0; i < Steps; ++i) c.GetNextRecord(record.data());
        };
    };
    cases.push_back({"filter K = 2", walkFilter("K = 2", 1)});
    cases.push_back({"filter K BETWEEN 2 AND 3", walkFilter("K BETWEEN 2 AND 3", 2)});
    cases.push_back({"filter K IN (1, 2)", walkFilter("K IN (1, 2)", 2)});
    cases.push_back({"filter K < 5 AND V > 0", walkFilter("K < 5 AND V > 0", 4)});
    cases.push_back({"filter NOT (K = 2)", walkFilter("NOT (K = 2)", 2)});
    for (const auto& [what, operation] : cases) {
        SCOPED_TRACE(what);
        TVORKELCursor& cursor = Open("T");
        cursor.SetIndexPos(0);
        try {
            operation(cursor);
            ADD_FAILURE() << "no error";
        } catch (const EVORKELEngineError& error) {
            EXPECT_EQ(error.ErrorCode, vorkelcn::VORKEL_INDEXCORRUPT);
            EXPECT_STREQ(error.what(), kDamaged.substr(11).c_str());
            // The key that led to the other record names the record meant.
            if (!std::string(what).starts_with("filter")) {
                EXPECT_EQ(error.ErrorKeyValues, std::vector<std::string>{"2"});
            }
        }
        Free(cursor);
        EXPECT_EQ(Rows(), FRows);
    }
}

// A filter's count comes from the index: building the result reads no
// record of the data file, beyond the one record the cursor then stands on,
// however many records the ranges hold.
TEST_F(IndexPointerTest, FilterResultsAreBuiltWithoutReadingTheirRecords) {
    const struct {
        const char* Filter;
        int32_t Count;
    } cases[] = {
        {"K >= 100 AND K <= 250", 151},
        {"K = 5 OR K > 200", 83},
        {"K IN (1, 7, 9)", 3},
        {"K < 200", 199},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Filter);
        TVORKELCursor& cursor = Open("T");
        cursor.SetIndexPos(PhysicalOrder);
        TVORKELDataFile& data = cursor.GetTableManager()->GetDataFile();
        const std::string text = c.Filter;
        int32_t handle = 0;
        cursor.AddFilter(&text, nullptr, false, {}, false, true, false, false, handle);
        const int32_t before = data.CacheHits() + data.CacheMisses();
        cursor.ActivateFilter(handle);
        EXPECT_EQ(cursor.GetRecordCount(), c.Count);
        EXPECT_LE(data.CacheHits() + data.CacheMisses() - before, 1) << "records of the result were read";
        Free(cursor);
    }
}

}  // namespace
}  // namespace reliability_test
