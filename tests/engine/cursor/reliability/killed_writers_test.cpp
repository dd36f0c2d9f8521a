// Killed writers: a child process appends and increments rows of the work
// table in a loop, printing each row after its call returns, and is killed
// with SIGKILL at a random moment, again and again on the same table. After
// each kill the table passes the consistency check, holds every row the
// child printed with every field and its memo (an unprinted call in flight
// is there whole or not at all), with no repair, and no lock of the killed
// process stays held.
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/engine/cursor/reliability/reliability_test_support.h"

namespace reliability_test {
namespace {

class KilledWritersTest : public ReliabilityTest {};

TEST_F(KilledWritersTest, EveryPrintedRowSurvivesAKill) {
    const int kills = LongTests() ? 200 : 12;
    CreateWorkTable();
    std::mt19937 random(31);
    std::map<int32_t, int32_t> table;  // the rows as the last check read them
    int64_t printed = 0, inFlightSeen = 0;
    for (int kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const int32_t start = 1 + kill * 100000;
        std::map<int32_t, int32_t> expected = table;
        std::map<int32_t, int32_t> either;
        int32_t last = start - 1;
        int lines = 0;
        {
            TProbeChild writer({"writer", Dir(), std::to_string(start)});
            auto take = [&](const std::string& text) {
                std::istringstream in(text);
                std::string kind;
                int32_t id = 0, counter = 0;
                in >> kind >> id >> counter;
                if (kind == "A") {
                    expected[id] = 0;
                    last = id;
                } else if (kind == "I") {
                    expected[id] = counter;
                } else {
                    ADD_FAILURE() << "writer said: " << text;
                }
                ++printed;
            };
            // A random moment: after some lines, then a little more; the
            // lines printed before the kill stay in the pipe to be read.
            lines = static_cast<int>(random() % 40);
            std::string line;
            for (int i = 0; i < lines && writer.ReadLine(line); ++i) take(line);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            writer.Kill();
            while (writer.ReadLine(line)) take(line);
            // The call in flight when the child died: the next append, or an
            // increment of any row of this run.
            either[last + 1] = 0;
            for (const auto& [id, counter] : expected)
                if (id >= start) either[id] = counter + 1;
        }
        // The killed call's changes are there whole or not at all: the
        // table opens sound, and every row the child printed is there with
        // every field and its memo as printed.
        const table_check::TCheckResult check = Check();
        ASSERT_TRUE(LocksFree());
        ASSERT_TRUE(check.Sound()) << check.Report();
        const int32_t inFlight = last + 1;
        if (ByID(check).contains(inFlight)) ++inFlightSeen;
        const std::vector<std::string> lost = Differences(check, expected, either);
        ASSERT_TRUE(lost.empty()) << lost.front() << " (last row printed " << last << ", " << lines
                                  << " lines read before the kill)";
        // The next run starts from the table as it stands.
        table.clear();
        for (const auto& [id, row] : ByID(check)) table[id] = CounterOf(row);
    }
    std::printf("%d kills, %lld rows printed, %zu rows in the table, %lld appends in flight found\n", kills,
                static_cast<long long>(printed), table.size(), static_cast<long long>(inFlightSeen));
}

}  // namespace
}  // namespace reliability_test
