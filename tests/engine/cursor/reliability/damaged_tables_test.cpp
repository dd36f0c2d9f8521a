// Damaged tables: for a table with BLOBs, the same table encrypted and a
// table without BLOBs, single-byte changes over every kind of page (the data
// file's header and definitions, the record slots, the index file's header,
// definitions and pages of every index, the BLOB file's header and blocks)
// and truncations of the files are opened and read whole through the
// consistency check. A damaged header, definition or first index page ends
// in an engine error or in reading the table's true rows. A damaged record
// slot, later index page or BLOB block may read as changed values, but a
// lookup of each row by its key answers with that row, none, or an engine
// error: never another row. No case crashes or hangs. The short form tries
// every 37th byte of the headers, definitions and first index pages, every
// 111th byte beyond them and every 111th length; the long form every byte and
// every third length. The sweep runs on the operating-system layer's memory
// files, which another test shows to give the disk's bytes and results.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "tests/engine/cursor/reliability/reliability_test_support.h"
#include "engine/storage/os/files/os_memory_files.h"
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
    // With FMemory the table lives in the memory files from the set-up on.
    void SetUp() override {
        if (FMemory) vorkellb::OSUseMemoryFiles(true);
        ReliabilityTest::SetUp();
    }
    void TearDown() override {
        ReliabilityTest::TearDown();
        if (FMemory) {
            vorkellb::OSUseMemoryFiles(false);
            vorkellb::OSClearMemoryFiles();
        }
    }
    void WriteFile(const std::string& Path, const std::string& Bytes) const {
        if (FMemory) return vorkellb::OSWriteMemoryFile(Path, Bytes);
        std::ofstream out(Path, std::ios::binary | std::ios::trunc);
        out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    }
    std::string ReadFile(const std::string& Path) const {
        std::string bytes;
        if (FMemory) return vorkellb::OSReadMemoryFile(Path, bytes) ? bytes : std::string();
        return os_test::ReadBytes(Path);
    }
    bool FMemory = false;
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

class DamagedTablesTest : public DamagedTableFixture, public ::testing::WithParamInterface<TKind> {
protected:
    DamagedTablesTest() { FMemory = true; }
};

TEST_P(DamagedTablesTest, EveryDamageEndsInAnErrorOrTheTrueRows) {
    const TKind kind = GetParam();
    const table_check::TCheckResult sound = CreateFilledTable(kind);
    ASSERT_TRUE(sound.Sound());

    std::vector<std::string> files = {"R.dat", "R.idx"};
    if (kind.Memo) files.push_back("R.blb");
    std::map<std::string, std::string> original;
    for (const std::string& f : files) original[f] = ReadFile(Path(f));
    const std::size_t stride = LongTests() ? 1 : 37;
    int64_t cases = 0, errors = 0, correct = 0, lookupsOnly = 0;
    std::vector<std::string> wrong;
    // Cases and outcomes per kind of page.
    std::map<std::string, std::map<std::string, int64_t>> byKind;
    // Each true row looked up through the primary index: the row asked for,
    // none or an engine error; anything else names the row found instead.
    auto lookupsAnswerTheRowAskedFor = [&](std::string& Problem) {
        if (*kind.Password != '\0') S().Session().AddPassword(kind.Password);
        TVORKELCursor* cursor = nullptr;
        try {
            cursor = &Open(work_table::kTable);
        } catch (const EVORKELEngineError&) {
            return true;
        }
        bool right = true;
        for (const auto& [recordID, row] : sound.Rows) {
            const int32_t id = IDOf(row);
            std::vector<uint8_t> found;
            try {
                if (!work_table::Find(*cursor, id, found)) continue;
            } catch (const EVORKELEngineError&) {
                continue;
            }
            int32_t foundID = 0;
            bool blank = false;
            cursor->GetField(work_table::kFieldID, found.data(), &foundID, blank);
            if (foundID != id) {
                Problem = "lookup of row " + std::to_string(id) + " answered row " + std::to_string(foundID);
                right = false;
                break;
            }
        }
        Free(*cursor);
        return right;
    };
    auto judge = [&](const std::string& Kind, const std::string& what, bool Strict) {
        ++cases;
        const table_check::TCheckResult r = table_check::CheckTable(Dir(), work_table::kTable, kind.Password);
        const bool engineError = !r.Opened || std::any_of(r.Problems.begin(), r.Problems.end(), [](const std::string& p) {
            return p.find("VORKEL Engine Error") != std::string::npos;
        });
        std::string problem;
        if (engineError) {
            ++errors;
            ++byKind[Kind]["engine error"];
        } else if (r.Sound() && SameRows(r, sound)) {
            ++correct;
            ++byKind[Kind]["true rows"];
        } else if (!Strict && lookupsAnswerTheRowAskedFor(problem)) {
            // Changed values read back, but every lookup found its own row.
            ++lookupsOnly;
            ++byKind[Kind]["changed values, lookups right"];
        } else {
            // Anything else was read as if it were the table: a record count,
            // an index or rows that the damage changed and nothing refused,
            // or a lookup that answered with another row.
            ++byKind[Kind]["wrong"];
            wrong.push_back(what + (!problem.empty() ? ": " + problem
                                    : r.Problems.empty() ? std::string(": rows differ")
                                                         : ": " + r.Problems.front()));
        }
    };
    const std::size_t fields = kind.Memo ? 4 : 3;
    for (const std::string& f : files) {
        const std::string& bytes = original.at(f);
        // The stretch where a damage must end in an error or the true rows:
        // the data file's header and definitions, the index file's header,
        // definitions and first pages, the BLOB file's header. Beyond it lie
        // record slots, later index pages and BLOB blocks.
        const std::size_t strict = std::min<std::size_t>(
            bytes.size(), f == "R.dat" ? 512 + 768 * fields : f == "R.idx" ? 512 + 6 * 1024 : 512);
        auto kindAt = [&](std::size_t at) -> std::string {
            if (f == "R.dat") return at < 512 ? "data header" : at < strict ? "field definitions" : "record slots";
            if (f == "R.idx") return at < 512 ? "index header" : at < strict ? "index definitions and first pages"
                                                                             : "later index pages";
            return at < 512 ? "BLOB header" : "BLOB blocks";
        };
        // The short form also tries the bytes an open may not see damaged:
        // the record count, the primary index's root pointer and the flags
        // of the secondary index's definition.
        std::set<std::size_t> offsets;
        for (std::size_t at = 0; at < strict; at += stride) offsets.insert(at);
        // Record slots, later pages and blocks: more sparsely in the short
        // form, whose page kinds are all still met.
        for (std::size_t at = strict; at < bytes.size(); at += LongTests() ? 1 : 3 * stride) offsets.insert(at);
        if (f == "R.dat") offsets.insert(41);
        if (f == "R.idx") {
            for (std::size_t at : {34, 512 + 768 + 126, 512 + 768 + 127, 512 + 768 + 131}) offsets.insert(at);
        }
        for (std::size_t at : offsets) {
            std::string damaged = bytes;
            damaged[at] = static_cast<char>(damaged[at] ^ (at % 2 == 0 ? 0x01 : 0xA5));
            WriteFile(Path(f), damaged);
            judge(kindAt(at), f + " byte " + std::to_string(at), at < strict);
        }
        for (std::size_t length = 0; length < bytes.size(); length += stride * 3) {
            WriteFile(Path(f), bytes.substr(0, length));
            judge(f + " cut short", f + " cut at " + std::to_string(length), length < strict);
        }
        WriteFile(Path(f), bytes);
    }
    std::printf("%s: %lld damaged cases, %lld engine errors, %lld true rows, %lld changed values with right lookups, "
                "%zu wrong data\n",
                kind.Name, static_cast<long long>(cases), static_cast<long long>(errors),
                static_cast<long long>(correct), static_cast<long long>(lookupsOnly), wrong.size());
    for (const auto& [pageKind, outcomes] : byKind) {
        std::printf("  %s:", pageKind.c_str());
        for (const auto& [outcome, count] : outcomes) std::printf(" %s %lld;", outcome.c_str(), static_cast<long long>(count));
        std::printf("\n");
    }
    for (std::size_t i = 0; i < wrong.size() && i < 20; ++i) std::printf("  %s\n", wrong[i].c_str());
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " cases read wrong data, first: " << wrong.front();
}

// The check that reads every value without keeping it (as the fuzz targets
// run it on their damaged tables) finds the same problems, in the same order,
// and the same rows by ID and record number as the check that keeps the
// values, whatever else it reads: on the sound table and on a damaged byte
// of each file, BLOB chains and index pages among them. With its problem
// texts limited to one (as the fuzz targets also run it), it writes the
// first of those problems, counts the others and tells soundness alike.
class CheckValuesTest : public DamagedTableFixture {
protected:
    CheckValuesTest() { FMemory = true; }
};

TEST_F(CheckValuesTest, TheCheckWithoutValuesFindsWhatTheCheckWithThemFinds) {
    const TKind kind{"Blobs", true, ""};
    ASSERT_TRUE(CreateFilledTable(kind).Sound());
    struct TCase {
        const char* What;
        const char* File;  // nullptr: the sound table
        std::size_t Offset;
        uint8_t Byte;
        std::size_t Length = 1;  // the bytes damaged from Offset on
    };
    const TCase cases[] = {
        {"the sound table", nullptr, 0, 0},
        {"a first BLOB block's chain", "R.blb", 512, 0xff},
        {"a BLOB block's length", "R.blb", 520, 0x7f},
        {"a later BLOB block", "R.blb", 1536 + 4, 0x01},
        {"a BLOB block's text", "R.blb", 1024 + 40, 'Z'},
        {"an index page", "R.idx", 1024 + 10, 0xff},
        {"a later index page", "R.idx", 3072 + 20, 0x00},
        {"a record slot", "R.dat", 4000, 0xff},
        {"several records' BLOB blocks", "R.blb", 512, 0x01, 3584},
    };
    const std::map<std::string, std::string> pristine = {
        {"R.dat", ReadFile(Path("R.dat"))}, {"R.idx", ReadFile(Path("R.idx"))}, {"R.blb", ReadFile(Path("R.blb"))}};
    const table_check::TCheckParts parts[] = {{}, {.Blobs = true, .Indexes = false}, {.Blobs = false, .Indexes = true}};
    int damagedReports = 0;
    int limitedReports = 0;  // damages whose check found more problems than it wrote
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        if (c.File != nullptr) {
            std::string damaged = pristine.at(c.File);
            ASSERT_LE(c.Offset + c.Length, damaged.size());
            for (std::size_t at = c.Offset; at < c.Offset + c.Length; ++at) {
                damaged[at] = static_cast<char>(damaged[at] == static_cast<char>(c.Byte) ? ~c.Byte : c.Byte);
            }
            WriteFile(Path(c.File), damaged);
        }
        for (const table_check::TCheckParts& kept : parts) {
            table_check::TCheckParts read = kept;
            read.Values = false;
            table_check::TCheckResult withValues, withoutValues, limited;
            limited.ProblemLimit = 1;
            for (auto [result, what] :
                 {std::pair{&withValues, kept}, std::pair{&withoutValues, read}, std::pair{&limited, read}}) {
                try {
                    TVORKELCursor& cursor = Open(work_table::kTable);
                    table_check::CheckOpenTable(cursor, *result, what);
                    Free(cursor);
                } catch (const EVORKELEngineError& e) {
                    result->Problems.push_back(std::string("open: ") + e.what());
                }
            }
            EXPECT_EQ(withoutValues.Problems, withValues.Problems);
            EXPECT_EQ(withoutValues.Unwritten, 0);
            const std::size_t written = std::min<std::size_t>(withValues.Problems.size(), 1);
            EXPECT_EQ(limited.Problems,
                      std::vector<std::string>(withValues.Problems.begin(), withValues.Problems.begin() + written));
            EXPECT_EQ(limited.Unwritten, static_cast<int32_t>(withValues.Problems.size() - written));
            EXPECT_EQ(limited.Sound(), withValues.Sound());
            EXPECT_EQ(limited.Rows.size(), withValues.Rows.size());
            if (limited.Unwritten > 0) ++limitedReports;
            ASSERT_EQ(withoutValues.Rows.size(), withValues.Rows.size());
            for (const auto& [id, row] : withValues.Rows) {
                const auto other = withoutValues.Rows.find(id);
                ASSERT_NE(other, withoutValues.Rows.end()) << "record ID " << id;
                EXPECT_EQ(other->second.RecordNumber, row.RecordNumber) << "record ID " << id;
                EXPECT_TRUE(other->second.Fields.empty()) << "record ID " << id;
                EXPECT_EQ(row.Fields.size(), 4u) << "record ID " << id;
            }
            if (c.File == nullptr) {
                EXPECT_TRUE(withValues.Problems.empty()) << withValues.Report();
                EXPECT_EQ(withValues.Rows.size(), 11u);
            } else if (!withValues.Problems.empty()) {
                ++damagedReports;
            }
        }
        if (c.File != nullptr) WriteFile(Path(c.File), pristine.at(c.File));
    }
    // The damages do reach the check's reports, so the problems compared
    // above are not all empty lists.
    EXPECT_GT(damagedReports, 3);
    EXPECT_GT(limitedReports, 0);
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

// The memory files stand in for the disk: the same table made, written and
// damaged in the same ways on disk and in memory has the same bytes in every
// file and reads back with the same outcome each time (open error, problems
// and every field of every row).
class DiskAndMemoryTest : public DamagedTableFixture, public ::testing::WithParamInterface<TKind> {
protected:
    // Everything the check read, as one text.
    static std::string Outcome(const table_check::TCheckResult& Result) {
        std::string text = Result.Report();
        for (const auto& [id, row] : Result.Rows) {
            text += "row " + std::to_string(id) + " at " + std::to_string(row.RecordNumber) + ":";
            for (const std::string& field : row.Fields) text += " [" + field + "]";
            text += "\n";
        }
        return text;
    }
    // A file's bytes without the clock time of the data file's last update,
    // which the two runs write at different moments.
    static std::string Stable(const std::string& File, std::string Bytes) {
        constexpr std::size_t kLastUpdated = 63;
        if (File == "R.dat" && Bytes.size() >= kLastUpdated + 8) Bytes.replace(kLastUpdated, 8, 8, '\0');
        return Bytes;
    }
    // The table made and then damaged case by case; the files' bytes after
    // the making and the outcome of each case.
    std::vector<std::string> Run(const TKind& Kind) {
        std::vector<std::string> trace;
        const table_check::TCheckResult sound = CreateFilledTable(Kind);
        trace.push_back("sound: " + Outcome(sound));
        std::vector<std::string> files = {"R.dat", "R.idx"};
        if (Kind.Memo) files.push_back("R.blb");
        std::map<std::string, std::string> original;
        for (const std::string& f : files) {
            original[f] = ReadFile(Path(f));
            trace.push_back(f + " bytes: " + Stable(f, original[f]));
        }
        struct TDamage {
            const char* File;
            std::size_t Offset;  // past the end: cut the file there
            int Mask;  // the XOR mask, or the length the file is cut to
        };
        const TDamage damages[] = {
            {"R.dat", 41, 0x01},   {"R.dat", 600, 0xA5},   {"R.dat", 3000, 0x10}, {"R.dat", 3300, 0xFF},
            {"R.idx", 34, 0x01},   {"R.idx", 1300, 0x40},  {"R.idx", 5000, 0x02}, {"R.idx", 9000, 0x80},
            {"R.blb", 20, 0x04},   {"R.blb", 700, 0x20},   {"R.blb", 1500, 0xFF}, {"R.dat", 1u << 30, 2000},
            {"R.idx", 1u << 30, 7000}, {"R.blb", 1u << 30, 1000},
        };
        for (const TDamage& d : damages) {
            if (original.count(d.File) == 0) continue;
            std::string bytes = original.at(d.File);
            if (d.Offset >= (1u << 30)) {
                bytes.resize(std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(d.Mask)));
            } else if (d.Offset < bytes.size()) {
                bytes[d.Offset] = static_cast<char>(bytes[d.Offset] ^ d.Mask);
            }
            WriteFile(Path(d.File), bytes);
            trace.push_back(std::string(d.File) + " " + std::to_string(d.Offset) + ": " +
                            Outcome(table_check::CheckTable(Dir(), work_table::kTable, Kind.Password)));
            WriteFile(Path(d.File), original.at(d.File));
        }
        // Written to once more through the engine after the damages.
        if (*Kind.Password != '\0') S().Session().AddPassword(Kind.Password);
        TVORKELCursor& c = Open(work_table::kTable);
        work_table::Append(c, 40);
        work_table::Increment(c, 4);
        work_table::Delete(c, 2);
        Free(c);
        trace.push_back("written: " + Outcome(table_check::CheckTable(Dir(), work_table::kTable, Kind.Password)));
        for (const std::string& f : files) trace.push_back(f + " bytes after: " + Stable(f, ReadFile(Path(f))));
        return trace;
    }
};

TEST_P(DiskAndMemoryTest, TheSameTableAndDamagesGiveTheSameBytesAndOutcomes) {
    const std::vector<std::string> disk = Run(GetParam());
    TearDown();
    FMemory = true;
    SetUp();
    const std::vector<std::string> memory = Run(GetParam());
    ASSERT_EQ(memory.size(), disk.size());
    for (std::size_t i = 0; i < disk.size(); ++i) EXPECT_EQ(memory[i], disk[i]) << "step " << i;
}

INSTANTIATE_TEST_SUITE_P(Kinds, DiskAndMemoryTest,
                         ::testing::Values(TKind{"Blobs", true, ""}, TKind{"Encrypted", true, "secret"},
                                           TKind{"Plain", false, ""}),
                         [](const ::testing::TestParamInfo<TKind>& info) { return std::string(info.param.Name); });

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedTablesTest,
                         ::testing::Values(TKind{"Blobs", true, ""}, TKind{"Encrypted", true, "secret"},
                                           TKind{"Plain", false, ""}),
                         [](const ::testing::TestParamInfo<TKind>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace reliability_test
