// The write journal of one file, driven write by write: an operation of two
// writes of the file, the second one not announced and falling anywhere
// (elsewhere in the file, over the first and on, over the old end, past it,
// within the first), is put back to exactly the bytes and size the file had
// before it, both by the writer's own rollback and, from the journal file
// it left behind, by another journal that finds it hot. Within a write
// lock's window, a write over bytes the table file read in that window
// takes their old bytes from that read, without asking the disk again, and
// one over bytes the reads of the window do not all hold takes the rest from
// the disk; either way the operation is put back exactly. Blocks the last
// operation wrote one by one serve a write over them all at once, only once
// the next window's change detection has found no other writer since. A long write keeps
// no copy of its bytes, and the next operation's write over them takes
// their old bytes from the disk, never from a copy older than that write.
// A range announced again while the operation's images hold it whole adds
// nothing; one they hold only in part has its image taken with the next
// record, as any announced range.
// A write refused because the disk would not give its old bytes leaves the
// operation to be put back exactly, whatever the table does after it.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/files/engine_file.h"
#include "engine/storage/files/writes/journal_plan.h"
#include "engine/storage/files/writes/write_journal.h"
#include "engine/storage/os/files/os_fault_plan.h"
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

// Bytes for a file of Size that differ from one 4 KiB stretch to the next.
std::vector<uint8_t> Pattern(int64_t Size) {
    std::vector<uint8_t> bytes(static_cast<std::size_t>(Size));
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k * 7 + k / 4093 + 1);
    return bytes;
}

// A file in a scratch folder holding Bytes, with a journal started beside it
// that every write of the file reports to.
struct TJournalledFile {
    explicit TJournalledFile(const std::vector<uint8_t>& Bytes) {
        File.SetFileName(Dir / "t.dat");
        File.CreateFile();
        File.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
        Journal.Start(JournalName);
        Journal.SetFile(0, &File);
        File.SetJournal(&Journal, 0);
    }
    os_test::ScratchDir Dir{std::filesystem::temp_directory_path()};
    std::string JournalName = Dir / "t.jnl";
    TVORKELEngineFile File;
    TVORKELWriteJournal Journal;
};

// Puts the pending operation back: rolled back by the writer itself, or
// (Hot) left behind by a writer that stops half-way and put back by another
// journal that finds it hot.
void PutBack(TVORKELWriteJournal& Journal, TVORKELEngineFile& File, const std::string& JournalName, bool Hot) {
    if (!Hot) {
        Journal.Rollback();
        EXPECT_FALSE(Journal.Pending());
        return;
    }
    Journal.Stop();
    File.SetJournal(nullptr, 0);
    TVORKELWriteJournal other;
    other.Start(JournalName);
    other.SetFile(0, &File);
    ASSERT_TRUE(other.IsHot());
    other.RecoverHot();
    EXPECT_FALSE(other.IsHot());
    other.Stop();
}

// The reads of the disk that a write of Count bytes of Fill at Offset makes
// for the old bytes it journals.
int64_t DiskReadsOfWrite(TVORKELEngineFile& File, int64_t Offset, int32_t Count, uint8_t Fill) {
    vorkellb::OSSetFaultPlan(vorkellb::TOSFaultPlan{vorkellb::TOSFaultKind::Read, 0, EIO, false, false, false});
    WriteAt(File, Offset, Count, Fill);
    const int64_t reads = vorkellb::OSFaultCallCount(vorkellb::TOSFaultKind::Read);
    vorkellb::OSClearFaultPlan();
    return reads;
}

// Puts the pending operation back as PutBack does and closes its window;
// the file must then hold Expected. The journal and the file end there.
void PutBackAndExpect(TJournalledFile& T, bool Hot, const std::vector<uint8_t>& Expected, const char* Differs) {
    PutBack(T.Journal, T.File, T.JournalName, Hot);
    CloseJournalWindow(T.Journal);
    EXPECT_EQ(T.File.GetSize(), static_cast<int64_t>(Expected.size()));
    EXPECT_TRUE(Content(T.File) == Expected) << Differs;
    T.File.SetJournal(nullptr, 0);
    T.Journal.Stop();
    T.File.CloseFile();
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
            const std::vector<uint8_t> original = Original();
            TJournalledFile t(original);
            TVORKELEngineFile& file = t.File;
            TVORKELWriteJournal& journal = t.Journal;
            const std::string& journalName = t.JournalName;
            WriteAt(file, c.FirstAt, c.FirstCount, 'F');
            WriteAt(file, c.SecondAt, c.SecondCount, 'S');
            ASSERT_NE(Content(file), original);
            PutBack(journal, file, journalName, hot);
            EXPECT_EQ(file.GetSize(), kFileSize);
            EXPECT_TRUE(Content(file) == original) << "the file's bytes differ from those before the operation";
            file.SetJournal(nullptr, 0);
            journal.Stop();
            file.CloseFile();
        }
    }
}

struct TWindowCase {
    const char* Name;
    // The file's size (the original bytes, repeated, up to it).
    int64_t FileSize;
    // Ranges read through the file within the window, in order.
    std::vector<std::pair<int64_t, int32_t>> Reads;
    int64_t WriteAt;
    int32_t WriteCount;
    // Whether the reads hold all of the write's old bytes, each byte taken
    // from the latest read touching it.
    bool FromRead;
};

// Count reads of Each bytes side by side from From, in order.
std::vector<std::pair<int64_t, int32_t>> SideBySide(int64_t From, int32_t Each, int Count) {
    std::vector<std::pair<int64_t, int32_t>> reads;
    for (int k = 0; k < Count; ++k) reads.emplace_back(From + int64_t{k} * Each, Each);
    return reads;
}

// Far enough into the file that a map of its 4 KiB stretches by number,
// kept small, comes round to the start again.
constexpr int64_t kFar = int64_t{16} << 20;

const TWindowCase kWindowCases[] = {
    {"within one read", 8192, {{0, 4096}}, 100, 100, true},
    {"a read's last bytes", 8192, {{0, 4096}}, 3996, 100, true},
    {"across a 4 KiB boundary inside one read", 16384, {{4000, 300}}, 4090, 20, true},
    {"the second 4 KiB of a read that starts before it", 16384, {{4000, 8192}}, 8192, 512, true},
    {"an older read, a later one elsewhere", 16384, {{512, 4096}, {9000, 100}}, 600, 64, true},
    {"an older read, a later one beside it in the same 4 KiB", 16384, {{0, 1000}, {2000, 100}}, 100, 200, true},
    {"a read as far in as the map wraps", kFar + 8192, {{kFar + 512, 4096}}, kFar + 1024, 256, true},
    {"a read near the start, the write as far on as the map wraps", kFar + 8192, {{512, 4096}}, kFar + 512, 64, false},
    {"a read elsewhere", 16384, {{0, 100}}, 5000, 100, false},
    {"a read that holds only part of it", 16384, {{0, 4096}}, 4000, 200, false},
    {"two reads side by side that hold it together", 16384, {{0, 4096}, {4096, 4096}}, 4000, 200, true},
    {"a later read over part of it, an older one holding the rest", 16384, {{0, 4096}, {2000, 100}}, 1900, 300, true},
    {"reads side by side, the write over all of them", 16384, {{0, 4096}, {4096, 4096}, {8192, 4096}}, 0, 12288, true},
    {"reads side by side but for a gap under the write", 16384, {{0, 4096}, {8192, 4096}}, 2000, 8000, false},
    {"a later read over the middle, nothing older under the rest", 16384, {{2000, 100}}, 1900, 300, false},
    {"forty reads side by side, the write over them all", 16384, SideBySide(1000, 100, 40), 1000, 4000, true},
    {"a hundred reads side by side, the write over them all", 16384, SideBySide(1000, 100, 100), 1000, 10000, false},
};

TEST(WriteJournalTest, AWriteOverBytesReadInItsWindowTakesThemFromThatReadAndIsPutBackExactly) {
    for (const bool hot : {false, true}) {
        for (const TWindowCase& c : kWindowCases) {
            SCOPED_TRACE(std::string(c.Name) + (hot ? ", put back from the journal file" : ", rolled back"));
            const std::vector<uint8_t> original = Pattern(c.FileSize);
            TJournalledFile t(original);
            TVORKELEngineFile& file = t.File;
            TVORKELWriteJournal& journal = t.Journal;
            // An earlier operation leaves the journal file, which the look
            // for a left journal at the lock then reads, as a writer's does.
            WriteAt(file, 0, 1, original[0]);
            journal.Commit();
            OpenJournalWindow(journal);
            ASSERT_FALSE(journal.IsHot());
            NoteJournalFileSize(journal, 0, c.FileSize);
            for (const auto& [at, count] : c.Reads) {
                std::vector<uint8_t> bytes(static_cast<std::size_t>(count));
                file.Seek(at, 0);
                ASSERT_EQ(file.Read(bytes.data(), count, false), count);
            }
            // Reads only counted from here: the write's own.
            const int64_t diskReads = DiskReadsOfWrite(file, c.WriteAt, c.WriteCount, 'W');
            if (c.FromRead) {
                EXPECT_EQ(diskReads, 0) << "the old bytes were read from the disk again";
            } else {
                EXPECT_GT(diskReads, 0) << "the old bytes were taken from a read that does not hold them";
            }
            PutBackAndExpect(t, hot, original, "the file's bytes differ from those before the operation");
        }
    }
}

TEST(WriteJournalTest, AWriteOverALongWriteOfTheLastOperationTakesItsOldBytesFromTheDisk) {
    for (const bool hot : {false, true}) {
        SCOPED_TRACE(hot ? "put back from the journal file" : "rolled back");
        constexpr int32_t kSize = 65536;
        TJournalledFile t(Pattern(kSize));
        TVORKELEngineFile& file = t.File;
        TVORKELWriteJournal& journal = t.Journal;
        // The first operation reads the whole file within its window, then
        // writes a long stretch over part of it and commits.
        OpenJournalWindow(journal);
        NoteJournalFileSize(journal, 0, kSize);
        std::vector<uint8_t> bytes(kSize);
        file.Seek(0, 0);
        ASSERT_EQ(file.Read(bytes.data(), kSize, false), kSize);
        WriteAt(file, 1000, 40000, 'L');
        journal.Commit();
        EndJournalWindow(journal, true);
        const std::vector<uint8_t> afterFirst = Content(file);

        // The next operation, its copies confirmed, writes within that stretch.
        OpenJournalWindow(journal);
        ASSERT_FALSE(journal.IsHot());
        ConfirmJournalCopies(journal);
        NoteJournalFileSize(journal, 0, kSize);
        const int64_t diskReads = DiskReadsOfWrite(file, 5000, 100, 'W');
        EXPECT_GT(diskReads, 0) << "the old bytes were taken from a copy made before the long write";
        PutBackAndExpect(t, hot, afterFirst, "the file's bytes differ from those the first operation left");
    }
}

struct TAnnouncedAgainCase {
    const char* Name;
    // Announced once the first write's record holds [0, 4096) and [8192, 12288).
    int64_t At;
    int64_t Length;
};

const TAnnouncedAgainCase kAnnouncedAgainCases[] = {
    {"a range the images hold whole", 1000, 2000},
    {"a range starting in what they hold and reaching past it", 2048, 4096},
    {"a range starting before what they hold and ending in it", 6144, 4096},
    {"a range bridging two held spans", 2048, 8192},
    {"a range just past what they hold", 4096, 4096},
};

TEST(WriteJournalTest, ARangeAnnouncedAgainIsTakenWithTheNextRecordUnlessTheImagesHoldItWhole) {
    for (const bool hot : {false, true}) {
        for (const TAnnouncedAgainCase& c : kAnnouncedAgainCases) {
            SCOPED_TRACE(std::string(c.Name) + (hot ? ", put back from the journal file" : ", rolled back"));
            const std::vector<uint8_t> original = Pattern(16384);
            TJournalledFile t(original);
            TVORKELEngineFile& file = t.File;
            TVORKELWriteJournal& journal = t.Journal;
            AnnounceJournalRange(journal, 0, file, 8192, 4096);
            WriteAt(file, 0, 4096, 'F');
            // Announced again, then a write elsewhere: its record takes what
            // the images do not hold of the range yet.
            AnnounceJournalRange(journal, 0, file, c.At, c.Length);
            WriteAt(file, 14000, 100, 'E');
            // The range's own write then finds it held and writes no record:
            // one system write, its own.
            vorkellb::OSSetFaultPlan(vorkellb::TOSFaultPlan{vorkellb::TOSFaultKind::Write, 0, EIO, false, false, false});
            WriteAt(file, c.At, static_cast<int32_t>(c.Length), 'S');
            const int64_t writes = vorkellb::OSFaultCallCount(vorkellb::TOSFaultKind::Write);
            vorkellb::OSClearFaultPlan();
            EXPECT_EQ(writes, 1) << "the range's write wrote a journal record of its own";
            PutBack(journal, file, t.JournalName, hot);
            EXPECT_EQ(file.GetSize(), 16384);
            EXPECT_TRUE(Content(file) == original) << "the file's bytes differ from those before the operation";
            file.SetJournal(nullptr, 0);
            journal.Stop();
            file.CloseFile();
        }
    }
}

// A handle that has written reads, under the table's read lock, the bytes
// its next operation then writes over. That read serves the operation's
// window only once the window's change detection has found no other writer
// since: confirmed, the write asks the disk for nothing; when another writer
// changed the bytes in between, the write takes them from the disk and the
// operation is put back to exactly that writer's bytes, never to the read's.
TEST(WriteJournalTest, BytesReadUnderTheReadLockServeTheNextWriteOnlyOnceNoOtherWriterCameIn) {
    for (const bool hot : {false, true}) {
        for (const bool otherWriter : {false, true}) {
            SCOPED_TRACE(std::string(otherWriter ? "another writer came in" : "no other writer") +
                         (hot ? ", put back from the journal file" : ", rolled back"));
            constexpr int32_t kSize = 16384;
            std::vector<uint8_t> expected = Pattern(kSize);
            TJournalledFile t(expected);
            TVORKELEngineFile& file = t.File;
            TVORKELWriteJournal& journal = t.Journal;
            // An earlier operation: the handle has written.
            WriteAt(file, 0, 1, expected[0]);
            journal.Commit();
            OpenJournalReads(journal);
            std::vector<uint8_t> bytes(4096);
            file.Seek(4096, 0);
            ASSERT_EQ(file.Read(bytes.data(), 4096, false), 4096);
            EndJournalReads(journal);
            if (otherWriter) {
                // Written past this handle's journal, as another process writes.
                file.SetJournal(nullptr, 0);
                WriteAt(file, 4100, 300, 'O');
                file.SetJournal(&journal, 0);
                std::fill(expected.begin() + 4100, expected.begin() + 4400, 'O');
            }
            OpenJournalWindow(journal);
            ASSERT_FALSE(journal.IsHot());
            if (otherWriter) {
                ForgetJournalCopies(journal);
            } else {
                ConfirmJournalCopies(journal);
            }
            NoteJournalFileSize(journal, 0, kSize);
            const int64_t diskReads = DiskReadsOfWrite(file, 4200, 1000, 'W');
            if (otherWriter) {
                EXPECT_GT(diskReads, 0) << "the old bytes were taken from a read made before the other writer";
            } else {
                EXPECT_EQ(diskReads, 0) << "the old bytes were read from the disk again";
            }
            PutBackAndExpect(t, hot, expected, "the file's bytes differ from those before the operation");
        }
    }
}

// An operation writes neighbouring blocks one by one (index pages a flush
// writes in turn, say) and commits; the next writes one run over them all.
// With no other writer found since by the next window's change detection,
// the copies of the blocks serve the run together and the disk is not
// asked. When another writer changed one of them in between, or before the
// change detection has told, the run takes its old bytes from the disk, and
// the operation is put back to exactly what the file held.
enum class TCarried { Confirmed, AnotherWriter, NotYetConfirmed };

TEST(WriteJournalTest, BlocksTheLastOperationWroteOneByOneServeARunOverThemOnlyOnceNoOtherWriterCameIn) {
    for (const bool hot : {false, true}) {
        for (const auto& [carried, name] : {std::pair{TCarried::Confirmed, "no other writer"},
                                             std::pair{TCarried::AnotherWriter, "another writer came in"},
                                             std::pair{TCarried::NotYetConfirmed, "the change detection not made yet"}}) {
            SCOPED_TRACE(std::string(name) + (hot ? ", put back from the journal file" : ", rolled back"));
            constexpr int32_t kSize = 20480;
            TJournalledFile t(Pattern(kSize));
            TVORKELEngineFile& file = t.File;
            TVORKELWriteJournal& journal = t.Journal;
            OpenJournalWindow(journal);
            NoteJournalFileSize(journal, 0, kSize);
            WriteAt(file, 4096, 4096, 'A');
            WriteAt(file, 8192, 4096, 'B');
            WriteAt(file, 12288, 4096, 'C');
            journal.Commit();
            EndJournalWindow(journal, true);
            if (carried == TCarried::AnotherWriter) {
                // Written past this handle's journal, as another process writes.
                file.SetJournal(nullptr, 0);
                WriteAt(file, 9000, 300, 'O');
                file.SetJournal(&journal, 0);
            }
            const std::vector<uint8_t> expected = Content(file);
            OpenJournalWindow(journal);
            ASSERT_FALSE(journal.IsHot());
            if (carried == TCarried::AnotherWriter) ForgetJournalCopies(journal);
            if (carried == TCarried::Confirmed) ConfirmJournalCopies(journal);
            NoteJournalFileSize(journal, 0, kSize);
            const int64_t diskReads = DiskReadsOfWrite(file, 4096, 12288, 'W');
            if (carried == TCarried::Confirmed) {
                EXPECT_EQ(diskReads, 0) << "the old bytes were read from the disk again";
            } else {
                EXPECT_GT(diskReads, 0) << "the old bytes were taken from copies no change detection confirmed";
            }
            PutBackAndExpect(t, hot, expected, "the file's bytes differ from those before the operation");
        }
    }
}

// An operation reads a block, then writes over its middle, and commits; the
// next writes over the block's middle and on both sides. Each byte's old
// value comes from the latest copy holding it: the middle from the write,
// the sides from the read, and none from the disk; put back, the file holds
// exactly what the first operation left.
TEST(WriteJournalTest, ACopyWrittenOverInPartServesOnlyTheBytesItStillHolds) {
    for (const bool hot : {false, true}) {
        SCOPED_TRACE(hot ? "put back from the journal file" : "rolled back");
        constexpr int32_t kSize = 16384;
        TJournalledFile t(Pattern(kSize));
        TVORKELEngineFile& file = t.File;
        TVORKELWriteJournal& journal = t.Journal;
        OpenJournalWindow(journal);
        NoteJournalFileSize(journal, 0, kSize);
        std::vector<uint8_t> bytes(4096);
        file.Seek(4096, 0);
        ASSERT_EQ(file.Read(bytes.data(), 4096, false), 4096);
        WriteAt(file, 6000, 100, 'M');
        journal.Commit();
        EndJournalWindow(journal, true);
        const std::vector<uint8_t> afterFirst = Content(file);
        OpenJournalWindow(journal);
        ASSERT_FALSE(journal.IsHot());
        ConfirmJournalCopies(journal);
        NoteJournalFileSize(journal, 0, kSize);
        const int64_t diskReads = DiskReadsOfWrite(file, 5000, 2000, 'W');
        EXPECT_EQ(diskReads, 0) << "the old bytes were read from the disk again";
        PutBackAndExpect(t, hot, afterFirst, "the file's bytes differ from those the first operation left");
    }
}

// A write whose old bytes lie partly in a read of its window and partly on
// the disk, and whose read of the disk fails: the write is refused and the
// file left alone. Whether the operation is then put back at once, or the
// table reads on (its reads kept as further copies) and the write is made
// again, the operation is put back to exactly the bytes the file had
// before it, both by the writer and from the journal file.
TEST(WriteJournalTest, AWriteWhoseReadOfOldBytesFailsIsPutBackExactlyAfterMoreReadsAndTheWriteMadeAgain) {
    for (const bool hot : {false, true}) {
        for (const bool again : {false, true}) {
            SCOPED_TRACE(std::string(again ? "read on and written again" : "put back at once") +
                         (hot ? ", put back from the journal file" : ", rolled back"));
            constexpr int32_t kSize = 16384;
            const std::vector<uint8_t> original = Pattern(kSize);
            TJournalledFile t(original);
            TVORKELEngineFile& file = t.File;
            TVORKELWriteJournal& journal = t.Journal;
            OpenJournalWindow(journal);
            NoteJournalFileSize(journal, 0, kSize);
            std::vector<uint8_t> bytes(kSize);
            file.Seek(0, 0);
            ASSERT_EQ(file.Read(bytes.data(), 4096, false), 4096);
            WriteAt(file, 8192, 100, 'F');
            vorkellb::OSSetFaultPlan(vorkellb::TOSFaultPlan{vorkellb::TOSFaultKind::Read, 1, EIO, false, false, false});
            EXPECT_ANY_THROW(WriteAt(file, 2000, 4000, 'S'));
            const bool failed = vorkellb::OSFaultTriggered();
            vorkellb::OSClearFaultPlan();
            ASSERT_TRUE(failed) << "the write read nothing from the disk";
            if (again) {
                // Reads enough to move every copy the window keeps.
                for (int k = 0; k < 6; ++k) {
                    file.Seek(0, 0);
                    ASSERT_EQ(file.Read(bytes.data(), kSize, false), kSize);
                }
                WriteAt(file, 2000, 4000, 'S');
                ASSERT_NE(Content(file), original);
            }
            PutBackAndExpect(t, hot, original, "the file's bytes differ from those before the operation");
        }
    }
}

}  // namespace
}  // namespace vorkelen
