// Many writers on one table: four processes make random appends, increments
// (under record locks) and deletes on the work table, pessimistically and
// then optimistically (a refused post retried); each logs what succeeded.
// Afterwards the table passes the consistency check, equals what the logs
// say (the shared counters sum exactly the increments logged: no lost
// update), and a fresh process gets every table lock.
#include <map>
#include <memory>
#include <sstream>

#include "tests/engine/cursor/reliability/reliability_test_support.h"

namespace reliability_test {
namespace {

constexpr int32_t kShared = 8;
constexpr int kWriters = 4;

class ManyWritersTest : public ReliabilityTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ManyWritersTest, FourProcessesLoseNothing) {
    const bool optimistic = GetParam();
    const int64_t ops = LongTests() ? 10000 : 250;
    CreateWorkTable();
    {
        TVORKELCursor& c = Open(work_table::kTable);
        for (int32_t id = 1; id <= kShared; ++id) work_table::Append(c, id);
        Free(c);
    }
    std::vector<std::unique_ptr<TProbeChild>> writers;
    for (int w = 0; w < kWriters; ++w) {
        std::vector<std::string> args = {"churn", Dir(), std::to_string(1000 + w), std::to_string(ops),
                                         std::to_string(kShared), std::to_string(100000 * (w + 1))};
        if (optimistic) args.push_back("--optimistic");
        writers.push_back(std::make_unique<TProbeChild>(args));
    }
    std::map<int32_t, int32_t> expected;
    for (int32_t id = 1; id <= kShared; ++id) expected[id] = 0;
    std::map<int32_t, int32_t> increments;
    int64_t logged = 0, retries = 0;
    for (auto& writer : writers) {
        std::string line;
        bool done = false;
        while (writer->ReadLine(line)) {
            std::istringstream in(line);
            std::string kind;
            int32_t id = 0, counter = 0;
            in >> kind >> id >> counter;
            if (kind == "A") {
                expected[id] = 0;
            } else if (kind == "I" && id <= kShared) {
                ++increments[id];
            } else if (kind == "I") {
                expected[id] = counter;
            } else if (kind == "D") {
                expected.erase(id);
            } else if (kind == "DONE") {
                done = true;
                retries += id;
                continue;
            } else {
                ADD_FAILURE() << "writer said: " << line;
                continue;
            }
            ++logged;
        }
        EXPECT_EQ(writer->Wait(), 0);
        EXPECT_TRUE(done);
    }
    for (const auto& [id, count] : increments) expected[id] = count;
    const table_check::TCheckResult check = Check();
    ASSERT_TRUE(check.Sound()) << check.Report();
    const std::vector<std::string> lost = Differences(check, expected);
    EXPECT_TRUE(lost.empty()) << lost.size() << " differences, first: " << lost.front();
    EXPECT_TRUE(LocksFree({1, 2, 3, 4, 5, 6, 7, 8}));
    std::printf("%s: %d writers, %lld operations logged, %lld retries, %zu rows\n",
                optimistic ? "optimistic" : "pessimistic", kWriters, static_cast<long long>(logged),
                static_cast<long long>(retries), check.Rows.size());
}

INSTANTIATE_TEST_SUITE_P(Locking, ManyWritersTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Optimistic" : "Pessimistic";
                         });

}  // namespace
}  // namespace reliability_test
