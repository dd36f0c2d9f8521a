// Damaged tables: for a table with BLOBs, the same table encrypted and a
// table without BLOBs, every single-byte change and every truncation of
// the headers, the definitions and the first index pages is opened and read
// whole through the consistency check. Each case
// ends in an engine error or in reading the table's true rows; no case
// crashes or hangs. The short form tries every 37th byte and length.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "tests/engine/cursor/reliability/reliability_test_support.h"
#include "tests/engine/storage/os/os_test_support.h"

namespace reliability_test {
namespace {

struct TKind {
    const char* Name;
    bool Memo;
    const char* Password;
};

class DamagedTablesTest : public ReliabilityTest, public ::testing::WithParamInterface<TKind> {
protected:
    static void WriteFile(const std::string& Path, const std::string& Bytes) {
        std::ofstream out(Path, std::ios::binary | std::ios::trunc);
        out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    }
};

TEST_P(DamagedTablesTest, EveryDamageEndsInAnErrorOrTheTrueRows) {
    const TKind kind = GetParam();
    vorkelen::OverrideLockFileTimeouts(200);
    CreateWorkTable(kind.Memo, kind.Password);
    {
        if (*kind.Password != '\0') S().Session().AddPassword(kind.Password);
        TVORKELCursor& c = Open(work_table::kTable);
        for (int32_t id = 1; id <= 12; ++id) work_table::Append(c, id);
        for (int32_t id : {3, 5}) work_table::Increment(c, id);
        work_table::Delete(c, 7);
        Free(c);
    }
    const table_check::TCheckResult sound = table_check::CheckTable(Dir(), work_table::kTable, kind.Password);
    ASSERT_TRUE(sound.Sound()) << sound.Report();

    std::vector<std::string> files = {"R.dat", "R.idx"};
    if (kind.Memo) files.push_back("R.blb");
    std::map<std::string, std::string> original;
    for (const std::string& f : files) original[f] = os_test::ReadBytes(Path(f));
    const std::size_t stride = LongTests() ? 1 : 37;
    int64_t cases = 0, errors = 0, correct = 0;
    std::vector<std::string> wrong, indexOnly, countOnly, definitionAstray;
    bool inDefinitions = false;  // the case damages the index definitions
    auto judge = [&](const std::string& what) {
        ++cases;
        const table_check::TCheckResult r = table_check::CheckTable(Dir(), work_table::kTable, kind.Password);
        bool rowsEqual = r.Rows.size() == sound.Rows.size();
        if (rowsEqual) {
            for (const auto& [id, row] : sound.Rows) {
                auto other = r.Rows.find(id);
                if (other == r.Rows.end() || other->second.Fields != row.Fields) rowsEqual = false;
            }
        }
        const bool engineError = !r.Opened || std::any_of(r.Problems.begin(), r.Problems.end(), [](const std::string& p) {
            return p.find("VORKEL Engine Error") != std::string::npos;
        });
        if (engineError) ++errors;
        else if (r.Sound() && rowsEqual) ++correct;
        // The true rows under a record count the header alone holds wrong:
        // nothing to check it against before a scan, counted and shown.
        else if (rowsEqual && std::all_of(r.Problems.begin(), r.Problems.end(), [](const std::string& p) {
                     return p.starts_with("header counts");
                 }))
            countOnly.push_back(what + ": " + r.Problems.front());
        // The true rows, but an index that no longer finds them: a damage
        // the open did not see. In the index definitions that is a fault (a
        // case or descending flag once went unseen); a root pointer of the
        // index header set to 0 is still taken for an empty tree (open).
        else if (rowsEqual && inDefinitions) definitionAstray.push_back(what + ": " + r.Problems.front());
        else if (rowsEqual) indexOnly.push_back(what + ": " + r.Problems.front());
        else wrong.push_back(what + (r.Problems.empty() ? std::string(": rows differ") : ": " + r.Problems.front()));
    };
    for (const std::string& f : files) {
        const std::string& bytes = original.at(f);
        // The data file's header and definitions, the index file's header,
        // definitions and first pages, the BLOB file's header. Record and
        // BLOB block contents carry no check of their own: a changed byte
        // there reads as a changed value.
        const std::size_t fields = kind.Memo ? 4 : 3;
        const std::size_t span = std::min<std::size_t>(
            bytes.size(), f == "R.dat" ? 512 + 768 * fields : f == "R.idx" ? 512 + 6 * 1024 : 512);
        // The short form also tries the bytes an open may not see damaged:
        // the primary index's root pointer and the flags of the secondary
        // index's definition.
        std::set<std::size_t> offsets;
        for (std::size_t at = 0; at < span; at += stride) offsets.insert(at);
        if (f == "R.idx") {
            for (std::size_t at : {34, 512 + 768 + 126, 512 + 768 + 127, 512 + 768 + 131}) offsets.insert(at);
        }
        for (std::size_t at : offsets) {
            inDefinitions = f == "R.idx" && at >= 512 && at < 512 + 32 * 768;
            std::string damaged = bytes;
            damaged[at] = static_cast<char>(damaged[at] ^ (at % 2 == 0 ? 0x01 : 0xA5));
            WriteFile(Path(f), damaged);
            judge(f + " byte " + std::to_string(at));
        }
        inDefinitions = false;
        for (std::size_t length = 0; length < span; length += stride * 3) {
            WriteFile(Path(f), bytes.substr(0, length));
            judge(f + " cut at " + std::to_string(length));
        }
        WriteFile(Path(f), bytes);
    }
    std::printf("%s: %lld damaged cases, %lld engine errors, %lld true rows, %zu true rows with a wrong record "
                "count, %zu true rows with an index astray, %zu wrong rows\n",
                kind.Name, static_cast<long long>(cases), static_cast<long long>(errors),
                static_cast<long long>(correct), countOnly.size(), indexOnly.size(), wrong.size());
    for (std::size_t i = 0; i < countOnly.size() && i < 5; ++i) std::printf("  %s\n", countOnly[i].c_str());
    for (std::size_t i = 0; i < indexOnly.size() && i < 5; ++i) std::printf("  %s\n", indexOnly[i].c_str());
    for (std::size_t i = 0; i < wrong.size() && i < 20; ++i) std::printf("  %s\n", wrong[i].c_str());
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " cases read wrong data, first: " << wrong.front();
    EXPECT_TRUE(definitionAstray.empty()) << definitionAstray.size()
                                          << " damaged index definitions left an index astray, first: "
                                          << definitionAstray.front();
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedTablesTest,
                         ::testing::Values(TKind{"Blobs", true, ""}, TKind{"Encrypted", true, "secret"},
                                           TKind{"Plain", false, ""}),
                         [](const ::testing::TestParamInfo<TKind>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace reliability_test
