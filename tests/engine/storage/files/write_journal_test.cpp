// The write journal of one file, driven write by write: an operation of two
// writes of the file, the second one not announced and falling anywhere
// (elsewhere in the file, over the first and on, over the old end, past it,
// within the first), is put back to exactly the bytes and size the file had
// before it, both by the writer's own rollback and, from the journal file
// it left behind, by another journal that finds it hot.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/files/engine_file.h"
#include "engine/storage/files/writes/write_journal.h"
#include "tests/engine/storage/os/os_test_support.h"

namespace vorkelen {
namespace {

constexpr int32_t kFileSize = 4096;

std::vector<uint8_t> Original() {
    std::vector<uint8_t> bytes(kFileSize);
    for (int32_t k = 0; k < kFileSize; ++k) bytes[static_cast<std::size_t>(k)] = static_cast<uint8_t>(k * 7 + 1);
    return bytes;
}

// The file's whole content as it is on disk now.
std::vector<uint8_t> Content(TVORKELEngineFile& File) {
    std::vector<uint8_t> bytes(static_cast<std::size_t>(File.GetSize()));
    EXPECT_EQ(File.ReadAt(0, bytes.data(), static_cast<int32_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
    return bytes;
}

void WriteAt(TVORKELEngineFile& File, int64_t Offset, int32_t Count, uint8_t Fill) {
    const std::vector<uint8_t> bytes(static_cast<std::size_t>(Count), Fill);
    File.Seek(Offset, 0);
    File.Write(bytes.data(), Count);
}

struct TCase {
    const char* Name;
    int64_t FirstAt;
    int32_t FirstCount;
    int64_t SecondAt;
    int32_t SecondCount;
};

const TCase kCases[] = {
    {"a second write elsewhere in the file", 0, 100, 2000, 300},
    {"a second write over the first and on", 50, 100, 100, 400},
    {"a second write over the old end", 100, 50, 4000, 300},
    {"a second write past the old end", 0, 100, 5000, 500},
    {"the first range written again", 300, 100, 300, 100},
    {"a second write within the first", 0, 1000, 200, 100},
    {"a second write just before the first", 1000, 100, 900, 100},
};

TEST(WriteJournalTest, AnOperationsWritesArePutBackExactlyWhereverTheyFall) {
    for (const bool hot : {false, true}) {
        for (const TCase& c : kCases) {
            SCOPED_TRACE(std::string(c.Name) + (hot ? ", put back from the journal file" : ", rolled back"));
            os_test::ScratchDir dir{std::filesystem::temp_directory_path()};
            const std::string journalName = dir / "t.jnl";
            TVORKELEngineFile file;
            file.SetFileName(dir / "t.dat");
            file.CreateFile();
            const std::vector<uint8_t> original = Original();
            file.Write(original.data(), kFileSize);

            TVORKELWriteJournal journal;
            journal.Start(journalName);
            journal.SetFile(0, &file);
            file.SetJournal(&journal, 0);
            WriteAt(file, c.FirstAt, c.FirstCount, 'F');
            WriteAt(file, c.SecondAt, c.SecondCount, 'S');
            ASSERT_NE(Content(file), original);
            if (!hot) {
                journal.Rollback();
                EXPECT_FALSE(journal.Pending());
            } else {
                // The writer stops half-way: its journal file stays behind.
                journal.Stop();
                file.SetJournal(nullptr, 0);
                TVORKELWriteJournal other;
                other.Start(journalName);
                other.SetFile(0, &file);
                ASSERT_TRUE(other.IsHot());
                other.RecoverHot();
                EXPECT_FALSE(other.IsHot());
                other.Stop();
            }
            EXPECT_EQ(file.GetSize(), kFileSize);
            EXPECT_TRUE(Content(file) == original) << "the file's bytes differ from those before the operation";
            file.SetJournal(nullptr, 0);
            journal.Stop();
            file.CloseFile();
        }
    }
}

}  // namespace
}  // namespace vorkelen
