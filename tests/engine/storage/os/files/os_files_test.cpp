/*
 * Exercises the file layer on real files: handle operations, error codes, sharing between opens,
 * names in other letter cases and in CP932, masks, dates, renames and moves. Opens and creates
 * return a positive handle or a negated engine code; other calls answer false or -1 and leave the
 * reason in errno, which OSErrorToEngineCode translates. The tests work in scratch folders. They
 * prepare and check files largely through test helpers and std::filesystem, which take the names
 * as the system stores them, so the layer's own name lookup is not used to judge itself.
 */
#include "engine/storage/os/files/os_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/os/os_environment.h"
#include "engine/storage/os/files/os_opened_paths.h"
#include "tests/engine/storage/os/os_test_support.h"

namespace {

using namespace vorkellb;
using os_test::ReadBytes;
using os_test::ScratchDir;
using os_test::WriteBytes;

// The names in a folder, sorted.
std::vector<std::string> EntriesOf(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted to allow exact comparison.
    // The order is by bytes, which puts capitals before small letters.
    std::sort(names.begin(), names.end());
    return names;
}

// Sets access and modification time to the same whole second. A failed ASSERT in here leaves just
// this helper, and the calling test goes on.
void SetModificationTime(const std::string& path, time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(OSFile, CreatesWritesSeeksReadsTruncatesAndFlushes) {
    ScratchDir dir;
    const std::string name = dir / "table.dat";
    TOSFileHandle handle = OSCreateFile(name, false, false);
    ASSERT_GT(handle, 0);

    const std::string text = "0123456789abcdefghij";
    EXPECT_EQ(OSWriteFile(handle, text.data(), static_cast<int32_t>(text.size())), 20);
    // The second argument names the origin: 0 is the start, 1 the current position, 2 the end.
    // From 5 the read of 4 bytes leads to 9, and 2 further is 11. From there 9 of the 20 bytes
    // remain, and 4 before the end is 16.
    EXPECT_EQ(OSSeekFile(handle, 0, 5), 5);
    char buffer[32] = {};
    EXPECT_EQ(OSReadFile(handle, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "5678");
    EXPECT_EQ(OSSeekFile(handle, 1, 2), 11);
    EXPECT_EQ(OSReadFile(handle, buffer, 32), 9);  // a short count as it is
    EXPECT_EQ(std::string(buffer, 9), "bcdefghij");
    EXPECT_EQ(OSSeekFile(handle, 2, -4), 16);
    // 7 is none of the three origins, so the seek is refused.
    EXPECT_EQ(OSSeekFile(handle, 7, 0), -1);

    EXPECT_EQ(OSSeekFile(handle, 0, 12), 12);
    // The cut is made at the current position, so the seek to 12 just before it decides the new
    // size.
    EXPECT_TRUE(OSTruncateFile(handle));
    EXPECT_EQ(OSSeekFile(handle, 2, 0), 12);
    EXPECT_EQ(OSSeekFile(handle, 0, 100), 100);  // beyond the end
    // Zero bytes mean end of file, not an error. The seek to 100 did not make the file longer
    // either, as the 12 bytes read after the close show.
    EXPECT_EQ(OSReadFile(handle, buffer, 4), 0);
    EXPECT_TRUE(OSFlushFile(handle));
    EXPECT_TRUE(OSCloseFile(handle));
    // A close sets the caller's variable to 0, so a later use of it is refused instead of reaching
    // a file that has since been given the same number.
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(ReadBytes(name), "0123456789ab");

    handle = OSCreateFile(name, false, false);  // a create empties an existing file
    ASSERT_GT(handle, 0);
    EXPECT_EQ(OSSeekFile(handle, 2, 0), 0);
    EXPECT_TRUE(OSCloseFile(handle));
}

TEST(OSFile, AClosedHandleIsRefused) {
    ScratchDir dir;
    TOSFileHandle handle = OSCreateFile(dir / "a.dat", false, false);
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(OSCloseFile(handle));
    EXPECT_EQ(handle, 0);
    EXPECT_FALSE(OSCloseFile(handle));
    // The calls below get the 0 that the close left behind. They fail by their own convention, -1
    // for counts and positions, false for the flush, and the error they leave translates to 11014.
    char byte = 0;
    EXPECT_EQ(OSReadFile(handle, &byte, 1), -1);
    EXPECT_EQ(OSWriteFile(handle, &byte, 1), -1);
    EXPECT_EQ(OSSeekFile(handle, 0, 0), -1);
    EXPECT_FALSE(OSFlushFile(handle));
    EXPECT_EQ(OSErrorToEngineCode(), 11014);
}

TEST(OSFile, FailuresComeBackAsNegatedEngineCodesWithTheSystemErrorKept) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.Path() / "folder");
    WriteBytes(dir / "plain.dat", "x");

    TOSFileHandle handle = OSOpenFile(dir / "missing.dat", false, false, false, false);
    EXPECT_EQ(handle, -11010);
    EXPECT_EQ(OSErrorToEngineCode(), 11010);
    // A missing file, a missing folder and a path that runs through a plain file share the code
    // 11010, so a caller cannot tell them apart by it.
    EXPECT_EQ(OSOpenFile(dir / "nofolder/missing.dat", false, false, false, false), -11010);
    EXPECT_EQ(OSOpenFile(dir / "plain.dat/inside", false, false, false, false), -11010);
    EXPECT_EQ(OSCreateFile(dir / "nofolder/new.dat", false, false), -11010);

    // A folder answers with 11013, the code that the sharing tests expect for a held file, whether
    // it is opened for reading, for writing or by a create.
    EXPECT_EQ(OSOpenFile(dir / "folder", false, false, false, false), -11013);
    EXPECT_EQ(OSOpenFile(dir / "folder", true, false, false, false), -11013);
    EXPECT_EQ(OSCreateFile(dir / "folder", false, false), -11013);

    EXPECT_FALSE(OSDeleteFile(dir / "missing.dat"));
    EXPECT_EQ(OSErrorToEngineCode(), 11010);
    EXPECT_FALSE(OSDeleteFile(dir / "folder"));
    EXPECT_EQ(OSErrorToEngineCode(), 11013);
    EXPECT_FALSE(OSRenameFile(dir / "missing.dat", dir / "other.dat"));
    EXPECT_EQ(OSErrorToEngineCode(), 11010);
    // Both things are wrong here, a missing source and a name already taken. The missing source
    // decides, so the code is 11010 and not 11013.
    EXPECT_FALSE(OSRenameFile(dir / "missing.dat", dir / "plain.dat"));
    EXPECT_EQ(OSErrorToEngineCode(), 11010);
}

// Runs Body in a child process and answers its exit status, or -1 when it
// has not ended within the deadline (the child is then killed): an open
// that waits shows as -1 instead of hanging the test.
int ExitStatusWithin(int Seconds, const std::function<int()>& Body) {
    const pid_t pid = fork();
    // _exit ends the child at once: it neither returns into the test runner nor flushes output
    // buffers copied from the parent, which would print their text twice.
    if (pid == 0) _exit(Body());
    // Polls every 10 milliseconds, 100 times for each second allowed. With WNOHANG the wait
    // returns 0 while the child is still running.
    for (int waited = 0; waited < Seconds * 100; ++waited) {
        int status = 0;
        // A child ended by a signal gives -2, which keeps a crash apart from the timeout's -1 and
        // from real exit statuses, which run from 0 to 255.
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    // The killed child is still waited for, since it would otherwise stay behind as a zombie.
    waitpid(pid, nullptr, 0);
    return -1;
}

// A FIFO, a device or a folder under a table file's name is refused at once
// (a folder as in use, the others as a device); a FIFO's open or reads
// would otherwise wait for a writer that never comes.
TEST(OSFile, WhatIsNoRegularFileIsRefusedAtOnce) {
    ScratchDir dir;
    const std::string fifo = dir / "T.dat";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const std::string device = dir / "D.dat";
    // A link to /dev/null puts a device under a table file's name without the rights that making a
    // device node needs.
    std::filesystem::create_symlink("/dev/null", device);
    struct Case {
        std::string Path;
        bool ReadOnly;
        bool Create;
        int Code;
    };
    const std::vector<Case> cases = {
        {fifo, true, false, 11023},   {fifo, false, false, 11023}, {fifo, false, true, 11023},
        {device, true, false, 11023}, {device, false, true, 11023},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path + (c.ReadOnly ? " read-only" : "") + (c.Create ? " create" : ""));
        // The open runs in a child because one that waits could not be broken off from within this
        // process.
        const int status = ExitStatusWithin(10, [&] {
            TOSFileHandle handle =
                c.Create ? OSCreateFile(c.Path, false, false) : OSOpenFile(c.Path, c.ReadOnly, false, false, false);
            if (handle > 0) {
                char byte;
                OSReadFile(handle, &byte, 1);  // a FIFO would wait here
                OSCloseFile(handle);
                return 0;
            }
            // An exit status has 8 bits, so 11000 is taken off: a handle of -11023 becomes 23. The
            // status 0 is left for an open that wrongly succeeded.
            return static_cast<int>(-handle - 11000);
        });
        EXPECT_EQ(status, c.Code - 11000);
    }
    // The refused create must not have replaced or removed the FIFO either.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST(OSFile, DeleteRemovesTheFile) {
    ScratchDir dir;
    WriteBytes(dir / "gone.dat", "bytes");
    EXPECT_TRUE(OSDeleteFile(dir / "gone.dat"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "gone.dat"));
}

// One open that stays while a second operation is tried in the same process.
enum class First { kShared, kExclusive, kCreate };
enum class Second { kShared, kSharedReadOnly, kExclusive, kCreate, kDelete, kRename };

// Tries one operation on held.dat and returns 0 if it worked, otherwise the positive engine code.
// A handle it obtained is closed again before it returns, so it adds no lasting open of its own.
int32_t TrySecond(Second second, const ScratchDir& dir) {
    const std::string name = dir / "held.dat";
    TOSFileHandle handle = 0;
    switch (second) {
        // The second argument of OSOpenFile asks for read-only access and the third for exclusive
        // use.
        case Second::kShared: handle = OSOpenFile(name, false, false, false, false); break;
        case Second::kSharedReadOnly: handle = OSOpenFile(name, true, false, false, false); break;
        case Second::kExclusive: handle = OSOpenFile(name, false, true, false, false); break;
        case Second::kCreate: handle = OSCreateFile(name, false, false); break;
        case Second::kDelete: return OSDeleteFile(name) ? 0 : OSErrorToEngineCode();
        case Second::kRename: {
            if (!OSRenameFile(name, dir / "moved.dat")) return OSErrorToEngineCode();
            // A rename that worked is undone, so the file is back under the name it started with.
            OSRenameFile(dir / "moved.dat", name);
            return 0;
        }
    }
    if (handle < 0) {
        EXPECT_EQ(OSErrorToEngineCode(), -handle);  // errno tells the same
        return static_cast<int32_t>(-handle);
    }
    OSCloseFile(handle);
    return 0;
}

// Two shared opens go together, also when the second is read-only; the other sixteen pairs give
// 11013. A create holds its file as firmly as an exclusive open does, and even a shared open
// blocks delete and rename.
TEST(OSFileSharing, OpensOfOneProcessMeetTheSharingTheFirstOpenAsked) {
    const struct {
        First first;
        Second second;
        int32_t expected;
    } cases[] = {
        {First::kShared, Second::kShared, 0},
        {First::kShared, Second::kSharedReadOnly, 0},
        {First::kShared, Second::kExclusive, 11013},
        {First::kShared, Second::kCreate, 11013},
        {First::kShared, Second::kDelete, 11013},
        {First::kShared, Second::kRename, 11013},
        {First::kExclusive, Second::kShared, 11013},
        {First::kExclusive, Second::kSharedReadOnly, 11013},
        {First::kExclusive, Second::kExclusive, 11013},
        {First::kExclusive, Second::kCreate, 11013},
        {First::kExclusive, Second::kDelete, 11013},
        {First::kExclusive, Second::kRename, 11013},
        {First::kCreate, Second::kShared, 11013},
        {First::kCreate, Second::kSharedReadOnly, 11013},
        {First::kCreate, Second::kExclusive, 11013},
        {First::kCreate, Second::kCreate, 11013},
        {First::kCreate, Second::kDelete, 11013},
        {First::kCreate, Second::kRename, 11013},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << static_cast<int>(c.first) << ", second "
                                        << static_cast<int>(c.second));
        // A fresh folder for each case, because the final attempt may delete or empty the file.
        ScratchDir dir;
        const std::string name = dir / "held.dat";
        WriteBytes(name, "original bytes");
        TOSFileHandle first = c.first == First::kCreate ? OSCreateFile(name, false, false)
                                                        : OSOpenFile(name, false, c.first == First::kExclusive,
                                                                     false, false);
        ASSERT_GT(first, 0);
        // The create has just emptied the file, so new bytes are written that a wrongly admitted
        // second create would visibly lose.
        if (c.first == First::kCreate) {
            ASSERT_EQ(OSWriteFile(first, "new", 3), 3);
        }
        // Taken after the first open, since a create changes the contents. ReadBytes succeeds
        // although the file is held, so it does not pass through the sharing rules.
        const std::string before = ReadBytes(name);

        EXPECT_EQ(TrySecond(c.second, dir), c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(ReadBytes(name), before);  // a refused create emptied nothing
        }
        ASSERT_TRUE(OSCloseFile(first));
        // The same operation has to work now, which shows that the refusal came from the held open
        // and not from the file or the folder.
        EXPECT_EQ(TrySecond(c.second, dir), 0);  // nothing holds the file any more
    }
}

TEST(OSFileExists, AFileExistsWhateverItsModificationTime) {
    ScratchDir dir;
    const std::string epoch = dir / "epoch.dat";
    WriteBytes(epoch, "old");
    SetModificationTime(epoch, 0);
    EXPECT_TRUE(OSFileExists(epoch));
    EXPECT_EQ(OSGetFileAge(epoch), -1);  // before 1980: no packed date

    WriteBytes(dir / "empty.dat", "");
    EXPECT_TRUE(OSFileExists(dir / "empty.dat"));
    std::filesystem::create_directory(dir.Path() / "folder");
    EXPECT_FALSE(OSFileExists(dir / "folder"));
    EXPECT_FALSE(OSFileExists(dir / "missing.dat"));
    // A folder, a missing file and a date too old to pack give the same -1, so the age cannot
    // serve as a test for existence.
    EXPECT_EQ(OSGetFileAge(dir / "folder"), -1);
    EXPECT_EQ(OSGetFileAge(dir / "missing.dat"), -1);
}

TEST(OSGetFileAge, PacksTheLocalModificationTime) {
    ScratchDir dir;
    const std::string name = dir / "dated.dat";
    WriteBytes(name, "x");
    std::tm local{};
    // The tm structure counts years from 1900 and months from 0, so 2 is March, while the packed
    // form below stores March as 3.
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 15;
    local.tm_hour = 13;
    local.tm_min = 45;
    local.tm_sec = 31;
    // With -1 mktime decides for itself whether summer time applies on that date, so the local
    // hour stays 13 in whatever zone the test runs.
    local.tm_isdst = -1;
    SetModificationTime(name, mktime(&local));
    // The year is counted from 1980, so 2024 gives 44. It sits above 4 bits of month and 5 bits of
    // day.
    const uint32_t date = (44u << 9) | (3u << 5) | 15u;
    // Seconds are stored in steps of two: 31 / 2 gives 15, and the odd second is lost.
    const uint32_t time = (13u << 11) | (45u << 5) | 15u;
    EXPECT_EQ(static_cast<uint32_t>(OSGetFileAge(name)), (date << 16) | time);
}

TEST(OSGetFileReadOnly, TellsWhetherTheFileAllowsWriting) {
    ScratchDir dir;
    const std::string name = dir / "file.dat";
    WriteBytes(name, "x");
    // The mode is set explicitly, so the result does not depend on the umask under which the file
    // was made.
    chmod(name.c_str(), 0644);
    EXPECT_EQ(OSGetFileReadOnly(name), 0);
    chmod(name.c_str(), 0444);
    EXPECT_EQ(OSGetFileReadOnly(name), 1);
    errno = 0;
    // There are three answers, so the result must not be used as a truth value: the -1 of a
    // missing file would pass for read-only. The reason stays in errno.
    EXPECT_EQ(OSGetFileReadOnly(dir / "missing.dat"), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(OSFileNames, OpenFindsTheFileInAnotherLetterCase) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.Path() / "Table");
    WriteBytes(dir / "Table/JPDiary.dat", "diary");

    // The spellings differ from the disk in the file name, in the folder name or in both, so the
    // lookup has to work for each part of the path.
    for (const char* spelling : {"Table/jpdiary.dat", "TABLE/JPDIARY.DAT", "table/JpDiary.dat"}) {
        SCOPED_TRACE(spelling);
        TOSFileHandle handle = OSOpenFile(dir / spelling, true, false, false, false);
        ASSERT_GT(handle, 0);
        char buffer[8] = {};
        EXPECT_EQ(OSReadFile(handle, buffer, 8), 5);
        EXPECT_EQ(std::string(buffer, 5), "diary");
        OSCloseFile(handle);
        EXPECT_TRUE(OSFileExists(dir / spelling));
    }
    // Letter case is ignored, but the name must match in full; lacking its last letter it finds
    // nothing.
    EXPECT_FALSE(OSFileExists(dir / "table/jpdiary.da"));
}

// An open handle keeps the path it was opened by, as the folder spelt the
// name at the open, for the name exactly as asked; nothing is known of a
// name whose handle was closed, and a name opened again after the file was
// replaced gets the new open's path.
TEST(OSFileNames, AnOpenHandleKnowsThePathItWasOpenedBy) {
    const struct {
        const char* what;
        const char* asked;
        bool create;
    } cases[] = {
        {"opened as spelt", "JPDiary.dat", false},
        {"opened in another letter case", "jpdiary.dat", false},
        {"created in another letter case", "JPDIARY.DAT", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        WriteBytes(dir / "JPDiary.dat", "diary");
        const std::string asked = dir / c.asked;
        TOSFileHandle handle = c.create ? OSCreateFile(asked, false, false) : OSOpenFile(asked, false, false, false, false);
        ASSERT_GT(handle, 0);
        EXPECT_EQ(OSOpenedSystemPath(asked), dir / "JPDiary.dat");
        EXPECT_EQ(OSOpenedSystemPath(dir / "jpDIARY.dat"), "") << "another spelling of the name was never opened";
        OSCloseFile(handle);
        EXPECT_EQ(OSOpenedSystemPath(asked), "") << "after the close";

        // Replaced by another spelling between two opens: the second open's.
        std::filesystem::remove(dir.Path() / "JPDiary.dat");
        WriteBytes(dir / "jPdIaRy.dat", "other");
        handle = c.create ? OSCreateFile(asked, false, false) : OSOpenFile(asked, false, false, false, false);
        ASSERT_GT(handle, 0);
        EXPECT_EQ(OSOpenedSystemPath(asked), dir / "jPdIaRy.dat");
        OSCloseFile(handle);
    }
}

TEST(OSFileNames, CreateUsesTheSpellingThatExists) {
    ScratchDir dir;
    WriteBytes(dir / "JPDiary.dat", "old contents");
    TOSFileHandle handle = OSCreateFile(dir / "jpdiary.dat", false, false);
    ASSERT_GT(handle, 0);
    OSCloseFile(handle);
    // The single entry shows that no second file was made beside the first. Two names differing
    // only in letter case would leave later lookups with two candidates.
    EXPECT_EQ(EntriesOf(dir.Path()), std::vector<std::string>{"JPDiary.dat"});
    EXPECT_EQ(ReadBytes(dir / "JPDiary.dat"), "");
}

TEST(OSFileNames, BackslashesAndSlashesBothSeparateFolders) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.Path() / "Sub");
    // The existing folder is found as "sub" although it is spelt "Sub", while the new file keeps
    // the spelling it was asked for.
    TOSFileHandle handle = OSCreateFile(dir.Path().string() + "\\sub\\New.dat", false, false);
    ASSERT_GT(handle, 0);
    OSCloseFile(handle);
    EXPECT_EQ(EntriesOf(dir.Path() / "Sub"), std::vector<std::string>{"New.dat"});
    EXPECT_TRUE(OSFileExists(dir.Path().string() + "/SUB\\new.DAT"));
}

TEST(OSFileNames, DoubleByteCharactersKeepTheirTrailBytes) {
    ScratchDir dir;
    // 表 is 95 5C in CP932: its trail byte is a backslash and no separator.
    const std::string hyou = "\x95\x5C.dat";
    TOSFileHandle handle = OSCreateFile(dir / hyou, false, false);
    ASSERT_GT(handle, 0);
    OSCloseFile(handle);
    // The layer takes names in CP932 and the disk stores them in UTF-8, so the two bytes 95 5C
    // become three. Had 5C been taken for a separator, the name would have been split in two.
    EXPECT_EQ(EntriesOf(dir.Path()), std::vector<std::string>{"\xE8\xA1\xA8.dat"});  // 表 in UTF-8
    EXPECT_TRUE(OSFileExists(dir.Path().string() + "\\" + hyou));

    // ヂ is 83 61: its trail byte is the letter a and never folds to A (83 41 is ァ).
    WriteBytes(dir / "\xE3\x83\x82x.dat", "");  // ヂx.dat
    EXPECT_TRUE(OSFileExists(dir / "\x83\x61x.dat"));
    // The single-byte letters of the name and its extension still fold, so X.DAT finds x.dat,
    // while the trail byte 61 in front of them is compared as it is.
    EXPECT_TRUE(OSFileExists(dir / "\x83\x61X.DAT"));
    EXPECT_FALSE(OSFileExists(dir / "\x83\x41x.dat"));

    std::vector<std::string> names;
    // Listed names come back in CP932, the form in which they can be passed to an open again, and
    // the trail byte 5C does not cut them short.
    ListFiles(names, dir / "*.dat", false);
    EXPECT_EQ(names, (std::vector<std::string>{"\x83\x61x", "\x95\x5C"}));
}

TEST(ListFiles, ListsThePlainFilesThatMatchTheMask) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.Path() / "Data");
    for (const char* name : {"a.dat", "B.DAT", "c.txt", "x.data", ".hidden.dat", "noext", "two.parts.dat"}) {
        WriteBytes(dir / (std::string("Data/") + name), "");
    }
    // A folder whose name fits the mask has to stay out of the results.
    std::filesystem::create_directory(dir.Path() / "Data/folder.dat");

    // The mask ignores letter case, and so does the order of the results: a, B, two. The pattern
    // *.* also takes a name without an extension, a name starting with a dot is left out even by
    // *, and "two.parts.dat" loses just its last extension.
    const struct {
        const char* mask;
        bool keep_extensions;
        std::vector<std::string> expected;
    } cases[] = {
        {"Data/*.dat", false, {"a", "B", "two.parts"}},
        {"Data/*.dat", true, {"a.dat", "B.DAT", "two.parts.dat"}},
        {"data\\*.DAT", false, {"a", "B", "two.parts"}},
        {"Data/?.dat", true, {"a.dat", "B.DAT"}},
        {"Data/*.*", true, {"a.dat", "B.DAT", "c.txt", "noext", "two.parts.dat", "x.data"}},
        {"Data/*", false, {"a", "B", "c", "noext", "two.parts", "x"}},
        {"Data/b*", true, {"B.DAT"}},
        {"Missing/*.dat", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        // The leftover entry must be gone afterwards, also for the missing folder, whose result is
        // an empty list and not an error.
        std::vector<std::string> names{"left over"};
        ListFiles(names, dir / c.mask, c.keep_extensions);
        EXPECT_EQ(names, c.expected);
    }
}

TEST(OSRenameFile, RenamesWithoutEverReplacingAnotherFile) {
    ScratchDir dir;
    WriteBytes(dir / "a.dat", "A");
    WriteBytes(dir / "B.dat", "B");

    EXPECT_TRUE(OSRenameFile(dir / "A.DAT", dir / "c.dat"));
    EXPECT_EQ(ReadBytes(dir / "c.dat"), "A");

    // The system's own rename would silently replace the target, so the layer has to refuse a
    // taken name itself. Both files keep their contents.
    EXPECT_FALSE(OSRenameFile(dir / "c.dat", dir / "B.dat"));
    EXPECT_EQ(OSErrorToEngineCode(), 11013);
    EXPECT_FALSE(OSRenameFile(dir / "c.dat", dir / "b.DAT"));  // taken in another letter case
    EXPECT_EQ(OSErrorToEngineCode(), 11013);
    EXPECT_EQ(ReadBytes(dir / "c.dat"), "A");
    EXPECT_EQ(ReadBytes(dir / "B.dat"), "B");

    // The target name is taken in another letter case, but by the very file being renamed, so this
    // is no conflict.
    EXPECT_TRUE(OSRenameFile(dir / "c.dat", dir / "C.DAT"));  // only the letter case changes
    EXPECT_EQ(EntriesOf(dir.Path()), (std::vector<std::string>{"B.dat", "C.DAT"}));
}

// A writable folder on another file system than the build folder, or none.
std::filesystem::path OtherFileSystem(const std::filesystem::path& here) {
    struct stat local{};
    if (stat(here.c_str(), &local) != 0) return {};
    std::vector<std::filesystem::path> candidates;
    // TMPDIR is tried first, which lets the caller's environment choose the folder. An empty value
    // counts as not set.
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0') candidates.push_back(tmpdir);
    for (const char* folder : {"/dev/shm", "/tmp", "/run/shm", "/var/tmp"}) candidates.push_back(folder);
    candidates.push_back("/run/user/" + std::to_string(getuid()));
    for (const auto& candidate : candidates) {
        struct stat other{};
        // Different device numbers mean different file systems. The candidate must also be a
        // folder and writable, and the first one that meets all of this is taken.
        if (stat(candidate.c_str(), &other) == 0 && S_ISDIR(other.st_mode) && other.st_dev != local.st_dev &&
            access(candidate.c_str(), W_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

TEST(OSRenameFile, MovesAFileToAnotherFileSystem) {
    ScratchDir here;
    const std::filesystem::path other_root = OtherFileSystem(here.Path());
    // A machine may have just one file system to write to. That says nothing about the move, so
    // the test is skipped rather than failed.
    if (other_root.empty()) GTEST_SKIP() << "no writable folder on another file system than the build folder";
    ScratchDir there(other_root);

    std::string payload(200000, '\0');
    // The bytes run through all 256 values before they repeat, so a lost, doubled or shifted byte
    // shows in the comparison.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + 3);
    WriteBytes(here / "Move.dat", payload);
    SetModificationTime(here / "Move.dat", 1700000000);

    // The system's rename does not work across file systems, so the move needs a copy and then the
    // removal of the source. The checks below take up what that can get wrong: the old file, the
    // contents, the time and leftovers.
    EXPECT_TRUE(OSRenameFile(here / "move.dat", there / "Moved.dat"));
    EXPECT_FALSE(std::filesystem::exists(here.Path() / "Move.dat"));
    EXPECT_EQ(ReadBytes(there / "Moved.dat"), payload);
    struct stat st{};
    ASSERT_EQ(stat((there / "Moved.dat").c_str(), &st), 0);
    // A freshly written copy would carry the current time, so the source's modification time must
    // have been carried over.
    EXPECT_EQ(st.st_mtime, 1700000000);
    EXPECT_EQ(EntriesOf(there.Path()), std::vector<std::string>{"Moved.dat"});  // no staging file left

    // And back, refusing a name that is taken there.
    WriteBytes(here / "Taken.dat", "taken");
    // The refusal must leave the source where it was, because the next rename moves that same
    // file.
    EXPECT_FALSE(OSRenameFile(there / "Moved.dat", here / "taken.dat"));
    EXPECT_EQ(OSErrorToEngineCode(), 11013);
    EXPECT_TRUE(OSRenameFile(there / "Moved.dat", here / "Back.dat"));
    EXPECT_EQ(ReadBytes(here / "Back.dat"), payload);
    EXPECT_TRUE(EntriesOf(there.Path()).empty());

    // A file held by an open cannot be moved away.
    TOSFileHandle held = OSOpenFile(here / "Back.dat", false, false, false, false);
    ASSERT_GT(held, 0);
    EXPECT_FALSE(OSRenameFile(here / "Back.dat", there / "Moved.dat"));
    EXPECT_EQ(OSErrorToEngineCode(), 11013);
    OSCloseFile(held);
    // A refused move leaves nothing in the target folder, not even the start of a copy.
    EXPECT_TRUE(EntriesOf(there.Path()).empty());
}

TEST(OSCreateNewFile, RefusesANameThatExistsInAnyLetterCase) {
    ScratchDir dir;
    TOSFileHandle handle = OSCreateNewFile(dir / "1234_0.dat", true, false);
    ASSERT_GT(handle, 0);
    OSCloseFile(handle);
    // Where OSCreateFile would empty the existing file, this create fails with the code for a file
    // in use, even though the first handle is already closed.
    EXPECT_EQ(OSCreateNewFile(dir / "1234_0.dat", true, false), -11013);
    WriteBytes(dir / "Temp.dat", "keep");
    EXPECT_EQ(OSCreateNewFile(dir / "TEMP.DAT", true, false), -11013);
    // The refused create has left the contents alone.
    EXPECT_EQ(ReadBytes(dir / "Temp.dat"), "keep");
}

}  // namespace
