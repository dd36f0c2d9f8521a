// Filters across processes: another process's insert, update and delete
// are corrected by change detection; a long record-by-record evaluation
// lets a writer in between its batches; vorkel-probe filter and rows
// --filter print what the cursor computes.

#include <functional>

#include "engine/storage/manager/engine_manager.h"
#include "tests/engine/cursor/filters/filter_test_support.h"
#include "tests/tools/probe_runner.h"

namespace filter_test {
namespace {

using probe_test::RunProbeOutput;

class FilterProcessesTest : public FilterTest {
protected:
    // Runs Change in a forked child with its own copy of the engine: to this
    // process it is another process writing the table's files.
    void InAnotherProcess(const std::function<void(TVORKELCursor& Writer)>& Change) {
        ASSERT_TRUE(WrittenByAnotherProcess([&] { Change(*writer_); }));
    }
    bool WriteLockFree() {
        return RunProbeOutput({"try", Dir(), "F", "write", "--timeout-ms", "100"}).first == "OK\n";
    }
};

TEST_F(FilterProcessesTest, AnotherProcessesWritesAreCorrectedByChangeDetection) {
    for (int32_t i = 0; i < 40; ++i) Append({.I = i % 5, .S = "s" + std::to_string(i), .N = i});
    TVORKELCursor& cursor = Open("F");
    cursor.SetIndexPos(ByS);
    const int32_t handle = AddText(cursor, "I = 2 AND N > 10");
    cursor.ActivateFilter(handle);
    vorkellb::TVORKELExprToken* tree = cursor.FindFilter(handle)->GetFilterTokens();
    const std::set<int32_t> before = WalkSet(cursor);
    ASSERT_EQ(before.size(), 6u);
    for (const bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict" : "lazy");
        S().Session().SetStrictChangeDetection(strict);
        const int32_t first = *WalkSet(cursor).begin();
        InAnotherProcess([&](TVORKELCursor& Writer) {
            AppendWith(Writer, {.I = 2, .S = "new", .N = 50});
            ModifyWith(Writer, first, {.I = 2, .S = "changed", .N = 1});
        });
        InAnotherProcess([&](TVORKELCursor& Writer) { DeleteWith(Writer, *std::prev(WalkSet(cursor).end())); });
        if (!strict) cursor.Refresh();
        const std::set<int32_t> after = WalkSet(cursor);
        EXPECT_EQ(after, EvaluatedSet(cursor, tree));
        EXPECT_FALSE(after.contains(first));
        EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(after.size()));
    }
    S().Session().SetStrictChangeDetection(false);
}

// SetToBegin stands before the first record that passes the filter as the
// table stands after another process made the first passing record fail
// and removed the second: nothing before it, nothing current, the next
// record that one, and every passing record after it in the index order.
TEST_F(FilterProcessesTest, SetToBeginStandsBeforeTheFirstRecordThatStillPasses) {
    for (int32_t i = 0; i < 40; ++i) Append({.I = i % 5, .S = "s" + std::to_string(100 + i), .N = i});
    TVORKELCursor& cursor = Open("F");
    cursor.SetIndexPos(ByS);
    const int32_t handle = AddText(cursor, "I = 2");
    cursor.ActivateFilter(handle);
    vorkellb::TVORKELExprToken* tree = cursor.FindFilter(handle)->GetFilterTokens();
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    const std::vector<uint8_t> zeros(cursor.GetRecordSize(), 0);
    for (const bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict" : "lazy");
        S().Session().SetStrictChangeDetection(strict);
        const std::vector<int32_t> before = Walk(cursor);
        ASSERT_GE(before.size(), 3u);
        InAnotherProcess([&](TVORKELCursor& Writer) {
            const int32_t i = before[0] - 1;
            ModifyWith(Writer, before[0], {.I = 3, .S = "s" + std::to_string(100 + i), .N = i});
            DeleteWith(Writer, before[1]);
        });
        if (!strict) cursor.Refresh();
        const std::vector<int32_t> expected(before.begin() + 2, before.end());
        cursor.SetToBegin();
        EXPECT_TRUE(cursor.GetIsBOF());
        EXPECT_FALSE(cursor.GetIsEOF());
        std::fill(buffer.begin(), buffer.end(), 0xAB);
        EXPECT_EQ(cursor.GetCurrentRecord(buffer.data(), false), vorkelcn::VORKEL_BOF);
        EXPECT_EQ(buffer, zeros);
        EXPECT_EQ(cursor.GetPriorRecord(buffer.data()), vorkelcn::VORKEL_BOF);
        cursor.SetToBegin();
        ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
        EXPECT_EQ(cursor.GetPhysicalRecordNumber(), expected.front());
        EXPECT_EQ(cursor.GetPriorRecord(buffer.data()), vorkelcn::VORKEL_BOF);
        EXPECT_EQ(Walk(cursor), expected);
        const std::set<int32_t> evaluated = EvaluatedSet(cursor, tree);
        EXPECT_EQ(std::set<int32_t>(expected.begin(), expected.end()), evaluated);
        EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(expected.size()));
    }
    S().Session().SetStrictChangeDetection(false);
}

TEST_F(FilterProcessesTest, ALongEvaluationReleasesTheReadLockBetweenBatches) {
    for (int32_t i = 0; i < 1000; ++i) Append({.I = i});
    TVORKELCursor& cursor = Open("F");
    ASSERT_EQ(GetEngineManager().MaxReadLockCount(), 100);
    // 1,000 candidates and MaxReadLockCount 100: released every 10 records.
    int32_t seen = 0;
    bool heldWithinBatch = true;
    bool freeAfterBatch = false;
    int32_t handle = 0;
    cursor.AddFilter(nullptr, nullptr, false,
                     [&](TVORKELCursorServices*, int32_t, const uint8_t*, int32_t) {
                         ++seen;
                         if (seen == 2) {
                             // As a read from disk does: the read lock is taken.
                             cursor.ReadLockTableCheckChanges();
                         } else if (seen == 5) {
                             heldWithinBatch = !WriteLockFree();
                         } else if (seen == 12) {
                             freeAfterBatch = WriteLockFree();
                         }
                         return true;
                     },
                     false, false, false, false, handle);
    cursor.ActivateFilter(handle);
    EXPECT_TRUE(heldWithinBatch);
    EXPECT_TRUE(freeAfterBatch);
    EXPECT_EQ(cursor.GetRecordCount(), 1000);
    // Nothing is left behind.
    EXPECT_TRUE(WriteLockFree());
}

TEST_F(FilterProcessesTest, ProbeFilterPrintsTheLevelAndTheCount) {
    for (int32_t i = 0; i < 30; ++i) Append({.I = i % 4, .S = "s" + std::to_string(i % 7), .N = i});
    struct TCase {
        const char* Text;
        const char* Output;
    };
    const std::vector<TCase> cases = {{"I = 1", "olFull COUNT 8\n"},
                                      {"I = 1 AND N > 20", "olPartial COUNT 3\n"},
                                      {"N > 20 OR I = 1", "olNone COUNT 14\n"},
                                      {"I > 100", "olFull COUNT 0\n"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const auto [output, status] = RunProbeOutput({"filter", Dir(), "F", c.Text});
        EXPECT_EQ(status, 0);
        EXPECT_EQ(output, c.Output);
    }
    const auto [output, status] = RunProbeOutput({"rows", Dir(), "F", "--index", "ByI", "--filter", "I = 3 AND N < 12"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "3||s3|||3|\n3||s0|||7|\n3||s4|||11|\nCOUNT 3\n");
    const auto [error, failed] = RunProbeOutput({"filter", Dir(), "F", "I = = 1"});
    EXPECT_NE(failed, 0);
    EXPECT_NE(error.find("ERROR 10051"), std::string::npos) << error;
}

}  // namespace
}  // namespace filter_test
