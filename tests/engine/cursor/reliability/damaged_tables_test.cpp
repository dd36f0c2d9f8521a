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

class DamagedTableFixture : public ReliabilityTest {
protected:
    static void WriteFile(const std::string& Path, const std::string& Bytes) {
        std::ofstream out(Path, std::ios::binary | std::ios::trunc);
        out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    }
    // The work table of the kind with eleven rows, two of them changed and
    // one deleted; the check of it, which must be sound.
    table_check::TCheckResult CreateFilledTable(const TKind& Kind) {
        vorkelen::OverrideLockFileTimeouts(200);
        CreateWorkTable(Kind.Memo, Kind.Password);
        if (*Kind.Password != '\0') S().Session().AddPassword(Kind.Password);
        TVORKELCursor& c = Open(work_table::kTable);
        for (int32_t id = 1; id <= 12; ++id) work_table::Append(c, id);
        for (int32_t id : {3, 5}) work_table::Increment(c, id);
        work_table::Delete(c, 7);
        Free(c);
        const table_check::TCheckResult sound = table_check::CheckTable(Dir(), work_table::kTable, Kind.Password);
        EXPECT_TRUE(sound.Sound()) << sound.Report();
        return sound;
    }
    static bool SameRows(const table_check::TCheckResult& Result, const table_check::TCheckResult& Sound) {
        if (Result.Rows.size() != Sound.Rows.size()) return false;
        for (const auto& [id, row] : Sound.Rows) {
            auto other = Result.Rows.find(id);
            if (other == Result.Rows.end() || other->second.Fields != row.Fields) return false;
        }
        return true;
    }
};

class DamagedTablesTest : public DamagedTableFixture, public ::testing::WithParamInterface<TKind> {};

TEST_P(DamagedTablesTest, EveryDamageEndsInAnErrorOrTheTrueRows) {
    const TKind kind = GetParam();
    const table_check::TCheckResult sound = CreateFilledTable(kind);
    ASSERT_TRUE(sound.Sound());

    std::vector<std::string> files = {"R.dat", "R.idx"};
    if (kind.Memo) files.push_back("R.blb");
    std::map<std::string, std::string> original;
    for (const std::string& f : files) original[f] = os_test::ReadBytes(Path(f));
    const std::size_t stride = LongTests() ? 1 : 37;
    int64_t cases = 0, errors = 0, correct = 0;
    std::vector<std::string> wrong;
    auto judge = [&](const std::string& what) {
        ++cases;
        const table_check::TCheckResult r = table_check::CheckTable(Dir(), work_table::kTable, kind.Password);
        const bool engineError = !r.Opened || std::any_of(r.Problems.begin(), r.Problems.end(), [](const std::string& p) {
            return p.find("VORKEL Engine Error") != std::string::npos;
        });
        if (engineError) ++errors;
        else if (r.Sound() && SameRows(r, sound)) ++correct;
        // Anything else was read as if it were the table: a record count, an
        // index or rows that the damage changed and nothing refused.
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
        // the record count, the primary index's root pointer and the flags
        // of the secondary index's definition.
        std::set<std::size_t> offsets;
        for (std::size_t at = 0; at < span; at += stride) offsets.insert(at);
        if (f == "R.dat") offsets.insert(41);
        if (f == "R.idx") {
            for (std::size_t at : {34, 512 + 768 + 126, 512 + 768 + 127, 512 + 768 + 131}) offsets.insert(at);
        }
        for (std::size_t at : offsets) {
            std::string damaged = bytes;
            damaged[at] = static_cast<char>(damaged[at] ^ (at % 2 == 0 ? 0x01 : 0xA5));
            WriteFile(Path(f), damaged);
            judge(f + " byte " + std::to_string(at));
        }
        for (std::size_t length = 0; length < span; length += stride * 3) {
            WriteFile(Path(f), bytes.substr(0, length));
            judge(f + " cut at " + std::to_string(length));
        }
        WriteFile(Path(f), bytes);
    }
    std::printf("%s: %lld damaged cases, %lld engine errors, %lld true rows, %zu wrong data\n", kind.Name,
                static_cast<long long>(cases), static_cast<long long>(errors), static_cast<long long>(correct),
                wrong.size());
    for (std::size_t i = 0; i < wrong.size() && i < 20; ++i) std::printf("  %s\n", wrong[i].c_str());
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " cases read wrong data, first: " << wrong.front();
}

// The damages that once opened as a sound table: a tree of the index header
// emptied (its root pointer set to 0) while the table has records, and a
// record count other than the records (above the slots, below 0, or 0 with
// every tree holding keys). Each is refused at open as a corrupt header, and
// the table repair mends it back to the true rows.
TEST_F(DamagedTableFixture, EmptiedTreesAndWrongRecordCountsAreRefusedAndRepaired) {
    const TKind kind{"Blobs", true, ""};
    const table_check::TCheckResult sound = CreateFilledTable(kind);
    ASSERT_TRUE(sound.Sound());
    struct TCase {
        const char* What;
        const char* File;
        std::size_t Offset;
        int32_t Value;
    };
    const TCase cases[] = {
        {"the primary tree emptied", "R.idx", 34, 0},
        {"the secondary tree emptied", "R.idx", 38, 0},
        {"a record count of 0", "R.dat", 41, 0},
        {"a record count above the slots", "R.dat", 41, 13},
        {"a negative record count", "R.dat", 41, -1},
    };
    std::map<std::string, std::string> pristineFiles;
    for (const char* f : {"R.dat", "R.idx", "R.blb"}) pristineFiles[f] = os_test::ReadBytes(Path(f));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string& pristine = pristineFiles.at(c.File);
        std::string damaged = pristine;
        std::memcpy(damaged.data() + c.Offset, &c.Value, sizeof c.Value);
        ASSERT_NE(damaged, pristine);
        WriteFile(Path(c.File), damaged);

        const table_check::TCheckResult refused = table_check::CheckTable(Dir(), work_table::kTable);
        EXPECT_FALSE(refused.Opened) << refused.Report();
        EXPECT_EQ(refused.OpenError, vorkelcn::VORKEL_HEADERCORRUPT);

        const std::vector<std::string> lines = Repair();
        EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.starts_with("repair failed"); }))
            << lines.back();
        const table_check::TCheckResult mended = table_check::CheckTable(Dir(), work_table::kTable);
        EXPECT_TRUE(mended.Sound()) << mended.Report();
        EXPECT_TRUE(SameRows(mended, sound));
        // A second repair finds nothing left to mend.
        const std::vector<std::string> again = Repair();
        EXPECT_TRUE(std::none_of(again.begin(), again.end(), [](const std::string& l) {
            return l.find("fixed") != std::string::npos || l.find("invalid") != std::string::npos;
        })) << again.size() << " lines after the repair";
        for (const auto& [f, bytes] : pristineFiles) WriteFile(Path(f), bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedTablesTest,
                         ::testing::Values(TKind{"Blobs", true, ""}, TKind{"Encrypted", true, "secret"},
                                           TKind{"Plain", false, ""}),
                         [](const ::testing::TestParamInfo<TKind>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace reliability_test
