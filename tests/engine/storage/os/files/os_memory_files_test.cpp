// The memory files behind the operating-system layer: every scenario of file
// calls, sharing and byte-range locks between handles of this process is run
// once on disk and once in memory, and each call's result, errno and the
// file's bytes must be the same; the fault plan fails memory file calls as
// it fails disk ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ostream>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/os/files/os_fault_plan.h"
#include "engine/storage/os/files/os_files.h"
#include "engine/storage/os/locks/os_locks.h"
#include "engine/storage/os/files/os_memory_files.h"
#include "tests/engine/storage/os/os_test_support.h"

namespace {

using namespace vorkellb;

// What a scenario did, call by call: results, errno after failures, bytes.
class TTrace {
public:
    // errno goes into the line only for a negative result: a call that succeeds may leave an old
    // value there, and tracing it would make the disk and memory runs differ for no reason.
    void Add(const std::string& What, int64_t Result) {
        Lines.push_back(What + " = " + std::to_string(Result) + (Result < 0 ? " errno " + std::to_string(errno) : ""));
    }
    // A false traces errno even where false is an ordinary answer, as from OSFileExists on a
    // missing name, so both runs must leave the same errno there too.
    void Bool(const std::string& What, bool Result) {
        Lines.push_back(What + " = " + (Result ? "true" : "false errno " + std::to_string(errno)));
    }
    void Text(const std::string& What, const std::string& Value) { Lines.push_back(What + " = [" + Value + "]"); }
    // Compared whole and in order between the two runs, so a scenario must trace only values that
    // do not depend on the run, such as no raw numbers of open handles.
    std::vector<std::string> Lines;
};

struct TScenario {
    // GoogleTest finds this by argument-dependent lookup and prints the scenario's name in place
    // of the raw bytes of the struct.
    friend void PrintTo(const TScenario& Scenario, std::ostream* Out) { *Out << Scenario.Name; }
    // Also gives the test its name: the letters and digits up to the first ';', which must
    // therefore differ from those of the other scenarios.
    const char* Name;
    // Runs in folder Dir (names end in "/"), tracing what happens.
    std::function<void(const std::string& Dir, TTrace& Trace)> Run;
};

// Reads from offset 0 in one call. A failed size or a failed read comes back as an empty string,
// so a caller that must tell a failure from an empty file has to check the handle first.
std::string ReadAll(TOSFileHandle Handle) {
    std::string bytes(static_cast<std::size_t>(std::max<int64_t>(OSGetFileSize(Handle), 0)), '\0');
    // The count is 32 bits wide, so this serves only files below 2 GiB.
    const int32_t n = OSReadFileAt(Handle, bytes.data(), static_cast<int32_t>(bytes.size()), 0);
    bytes.resize(static_cast<std::size_t>(std::max(n, 0)));
    return bytes;
}

// Returns the handle still open, and the caller closes it. If the create fails nothing is written
// and the failed handle is returned as it is.
TOSFileHandle Create(const std::string& Name, const std::string& Bytes) {
    TOSFileHandle h = OSCreateFile(Name, false, false);
    if (h > 0) OSWriteFile(h, Bytes.data(), static_cast<int32_t>(Bytes.size()));
    return h;
}

// Skips a handle that never opened, so a scenario can close without testing the open's result
// first.
void Close(TOSFileHandle& Handle) {
    if (Handle > 0) OSCloseFile(Handle);
}

// A file step made through a handle opened for writing and closed after.
std::function<void(const std::string&)> WithHandle(const std::function<void(TOSFileHandle)>& Use) {
    // Use is captured by value because the returned function runs long after the argument given to
    // WithHandle is gone. Whatever Use itself captured by reference must still outlive the list of
    // cases.
    return [Use](const std::string& File) {
        // The first two flags ask for read-only and for exclusive use; both are off here, so the
        // handle can write and shares the file.
        TOSFileHandle h = OSOpenFile(File, false, false, false, false);
        Use(h);
        Close(h);
    };
}

// Reads, seeks, locks, the size and a flush: none changes the file's bytes.
std::function<void(const std::string&)> ReadSeekLockAndSize() {
    // Serves as the case that changes nothing in both the version test and the restore test, so a
    // call that alters bytes must not be added here.
    return WithHandle([](TOSFileHandle h) {
        char buffer[4];
        OSReadFileAt(h, buffer, 4, 2);
        // The second argument is the origin (0 start, 1 current position, 2 end) and the third the
        // offset from it. This goes to the end, so the read after it starts where no bytes are
        // left.
        OSSeekFile(h, 2, 0);
        OSReadFile(h, buffer, 4);
        OSLockFile(h, 100, 1);
        OSUnlockFile(h, 100, 1);
        static_cast<void>(OSGetFileSize(h));
        OSFlushFile(h);
    });
}

const std::vector<TScenario>& Scenarios() {
    static const std::vector<TScenario> scenarios = {
        {"write, seek, read, truncate, grow",
         [](const std::string& d, TTrace& t) {
             // The steps build on one another through the file position: after seeking to 4,
             // reading 3 gives "456" and leaves the position at 7, and seeking back 2 puts it at 5
             // for the write.
             TOSFileHandle h = Create(d + "Table.dat", "0123456789");
             t.Add("seek end", OSSeekFile(h, 2, 0));
             t.Add("seek 4", OSSeekFile(h, 0, 4));
             char buffer[16] = {};
             t.Add("read 3", OSReadFile(h, buffer, 3));
             t.Text("read", std::string(buffer, 3));
             t.Add("seek back 2", OSSeekFile(h, 1, -2));
             // Overwrites bytes 5 and 6, giving "01234ab789" with the position at 7, which is
             // where the truncate cuts: "01234ab" is left.
             t.Add("write", OSWriteFile(h, "ab", 2));
             t.Add("truncate at 7", OSTruncateFile(h));
             // Leaves a gap: bytes 7 to 11 were never written and must read as zeros, and the size
             // becomes 13.
             t.Add("write at 12", OSWriteFileAt(h, "Z", 1, 12));
             t.Add("size", OSGetFileSize(h));
             t.Add("read past end", OSReadFileAt(h, buffer, 4, 20));
             t.Add("seek before start", OSSeekFile(h, 0, -1));
             char a[3], b[5];
             iovec pieces[2] = {{a, sizeof a}, {b, sizeof b}};
             // Starts at offset 2 and fills the pieces in turn: "234" goes into a, and "ab" with
             // three zero bytes of the gap into b.
             t.Add("vector read", OSReadFileVectorAt(h, pieces, 2, 2));
             t.Text("pieces", std::string(a, 3) + "|" + std::string(b, 5));
             // Cuts the file to "012", which ReadAll then traces as the final bytes.
             t.Bool("set size 3", OSSetFileSize(h, 3));
             t.Bool("flush", OSFlushFile(h));
             t.Text("bytes", ReadAll(h));
             t.Add("handle read-only", OSGetHandleReadOnly(h));
             t.Bool("close", OSCloseFile(h));
             // What the close leaves in h is traced, and then a read through it, so both sides
             // must answer a closed handle alike.
             t.Add("handle after close", h);
             t.Add("read closed", OSReadFile(h, buffer, 1));
         }},
        {"names ignore letter case; create keeps the existing spelling",
         [](const std::string& d, TTrace& t) {
             TOSFileHandle h = Create(d + "JPDiary.dat", "diary");
             Close(h);
             // The two questions differ on purpose: the plain one ignores letter case, while the
             // AsSpelt one asks for exactly this spelling.
             t.Bool("exists other case", OSFileExists(d + "jpdiary.DAT"));
             t.Bool("exists as spelt other case", OSFileExistsAsSpelt(d + "jpdiary.DAT"));
             TOSFileHandle r = OSOpenFile(d + "JPDIARY.dat", true, false, false, false);
             t.Text("read other case", ReadAll(r));
             Close(r);
             // Creates over the file under another spelling. The bytes are replaced, and the
             // listings below show which spelling the name kept.
             TOSFileHandle c = Create(d + "jpdiary.dat", "new");
             Close(c);
             std::vector<std::string> list;
             // Names are traced in the order ListFiles gives them, so the order is compared along
             // with the spelling. The pattern's own case differs from the file's as well.
             ListFiles(list, d + "*.DAT", true);
             for (const std::string& name : list) t.Text("listed", name);
             ListFiles(list, d + "*", false);
             for (const std::string& name : list) t.Text("listed bare", name);
             t.Add("open missing", OSOpenFile(d + "None.dat", false, false, false, false));
             t.Add("create new existing", OSCreateNewFile(d + "JPDIARY.DAT", false, false));
             TOSFileHandle n = OSCreateNewFileAsSpelt(d + "JPDiary.jnl");
             t.Bool("new as spelt", n > 0);
             t.Bool("delete held as spelt", OSDeleteHeldFileAsSpelt(n, d + "JPDiary.jnl"));
             // The traced value is the answer of OSFileExists, so it reads false when the journal
             // is gone; "old gone" in the sharing scenario works the same way.
             t.Bool("journal gone", OSFileExists(d + "JPDiary.jnl"));
             // Only the sign is traced, since the two runs make their files at different moments
             // and the ages themselves would not match.
             t.Add("age known", OSGetFileAge(d + "jpdiary.dat") > 0);
             t.Add("read-only", OSGetFileReadOnly(d + "JPDiary.dat"));
             t.Add("read-only missing", OSGetFileReadOnly(d + "None.dat"));
         }},
        {"sharing between two handles of one process",
         [](const std::string& d, TTrace& t) {
             const std::string name = d + "KINSEN.dat";
             TOSFileHandle c = Create(name, "bytes that must survive");
             Close(c);
             TOSFileHandle shared = OSOpenFile(name, false, false, false, false);
             // An open that should succeed is traced as a bool because the handle's number may
             // differ between disk and memory. Add is kept for opens expected to fail, where the
             // result and errno must match.
             t.Bool("shared", shared > 0);
             TOSFileHandle reader = OSOpenFile(name, true, false, false, false);
             t.Bool("second shared", reader > 0);
             t.Add("exclusive while shared", OSOpenFile(name, false, true, false, false));
             // A create that emptied the file before noticing the other handles would destroy its
             // bytes; "bytes kept" further down reads them back to show it.
             t.Add("create while shared", OSCreateFile(name, false, false));
             t.Bool("delete while shared", OSDeleteFile(name));
             t.Bool("rename while shared", OSRenameFile(name, d + "Moved.dat"));
             Close(shared);
             Close(reader);
             // Tried only after both shared handles are closed, so nothing else holds the file;
             // the two opens that follow then meet an exclusive holder.
             TOSFileHandle exclusive = OSOpenFile(name, false, true, false, false);
             t.Bool("exclusive", exclusive > 0);
             t.Add("shared while exclusive", OSOpenFile(name, true, false, false, false));
             t.Add("read-only exclusive while exclusive", OSOpenFile(name, true, true, false, false));
             t.Text("bytes kept", ReadAll(exclusive));
             Close(exclusive);
             t.Bool("rename", OSRenameFile(name, d + "Moved.dat"));
             t.Bool("old gone", OSFileExists(name));
             TOSFileHandle other = Create(d + "Other.dat", "x");
             Close(other);
             // The target exists as "Other.dat", so a check for a taken name that compared letter
             // case would miss it and let the rename replace a file.
             t.Bool("rename onto existing", OSRenameFile(d + "Moved.dat", d + "other.dat"));
             // Ignoring case, the old and new names are the same file, so a plain check that the
             // target is free would refuse this rename. The listing after it shows the spelling
             // that is left.
             t.Bool("rename case only", OSRenameFile(d + "Moved.dat", d + "MOVED.dat"));
             std::vector<std::string> list;
             ListFiles(list, d + "*.dat", true);
             for (const std::string& n : list) t.Text("listed", n);
             TOSFileHandle held = OSOpenFile(d + "MOVED.dat", true, false, false, false);
             // The file is held by a read-only handle in the same process. The delete is repeated
             // after the close, and once more when the name should be gone.
             t.Bool("delete held elsewhere", OSDeleteFile(d + "MOVED.dat"));
             Close(held);
             t.Bool("delete", OSDeleteFile(d + "MOVED.dat"));
             t.Bool("delete missing", OSDeleteFile(d + "MOVED.dat"));
         }},
        {"byte-range locks between two handles of one process",
         [](const std::string& d, TTrace& t) {
             const std::string name = d + "vorkel.lck";
             TOSFileHandle c = Create(name, "");
             Close(c);
             TOSFileHandle a = OSOpenFile(name, false, false, false, false);
             TOSFileHandle b = OSOpenFile(name, false, false, false, false);
             TOSFileHandle r = OSOpenFile(name, true, false, false, false);
             // High enough to test offsets near the top of the signed 64-bit range: high + 0xFF is
             // the last byte it can name.
             const int64_t high = 0x7FFFFFFFFFFFFF00;
             // Holds bytes 100 to 109. The tries that follow overlap that range from b (105 to
             // 114), fall inside it from a itself (109), and start right after it from b (110).
             // Traditional POSIX record locks belong to the process, not the handle, so on their
             // own they would not make a and b conflict.
             t.Bool("a locks 100+10", OSLockFile(a, 100, 10));
             t.Bool("b overlapping", OSLockFile(b, 105, 10));
             t.Bool("a again through itself", OSLockFile(a, 109, 1));
             t.Bool("b next to it", OSLockFile(b, 110, 5));
             t.Bool("reader over b", OSLockFile(r, 112, 1));
             // Bytes 200 to 203, locked through the read-only handle, which a then tries to enter
             // at 201.
             t.Bool("reader free range", OSLockFile(r, 200, 4));
             t.Bool("a over reader", OSLockFile(a, 201, 1));
             t.Bool("a far out", OSLockFile(a, high, 0x10));
             // Byte high + 8 lies within the 16 bytes a asked for at high.
             t.Bool("b far out", OSLockFile(b, high + 8, 1));
             t.Bool("b over the sharing byte", OSLockFile(b, 0x7FFFFFFFFFFFFFFF, 1));
             t.Bool("zero length", OSLockFile(a, 5, 0));
             // Two bytes from the last offset would run past the largest signed 64-bit value, so
             // start plus length must not be computed without minding the overflow.
             t.Bool("past the last byte", OSLockFile(a, 0x7FFFFFFFFFFFFFFF, 2));
             // Names the start of a's lock but only 5 of its 10 bytes. The next call gives the
             // full range.
             t.Bool("unlock other range", OSUnlockFile(a, 100, 5));
             t.Bool("unlock a", OSUnlockFile(a, 100, 10));
             // Bytes 105 to 109 belonged to a until the unlock, so this traces whether the whole
             // range came free.
             t.Bool("b now", OSLockFile(b, 105, 5));
             // b still holds its locks when it closes. a then asks for the same bytes, 105 to 109,
             // which it can get only if the close dropped them.
             Close(b);
             t.Bool("a after b closed", OSLockFile(a, 105, 5));
             Close(a);
             Close(r);
             TOSFileHandle e = OSOpenFile(name, false, true, false, false);
             t.Bool("exclusive after every close", e > 0);
             Close(e);
         }},
        {"one handle's locks given back in any order; another handle sees every one left",
         [](const std::string& d, TTrace& t) {
             const std::string name = d + "vorkel.lck";
             TOSFileHandle c = Create(name, "");
             Close(c);
             TOSFileHandle a = OSOpenFile(name, false, false, false, false);
             TOSFileHandle b = OSOpenFile(name, false, false, false, false);
             // b probes every byte from 95 to 144 with a lock it gives back at once.
             auto probe = [&](const std::string& What) {
                 // One character for each byte from 95 to 144, '.' where b got the lock and 'a'
                 // where it did not. With the five locks held the map is
                 // ".....aaaaa.....aaaaa.....aaaaa.....aaaaa.....a....".
                 std::string map;
                 for (int64_t at = 95; at < 145; ++at) {
                     const bool taken = OSLockFile(b, at, 1);
                     // Given back at once, or b's own probes would stand in the way when a locks
                     // the middle range again.
                     if (taken) OSUnlockFile(b, at, 1);
                     map += taken ? '.' : 'a';
                 }
                 t.Text(What, map);
             };
             for (int64_t at : {100, 110, 120, 130}) t.Bool("a locks " + std::to_string(at) + "+5", OSLockFile(a, at, 5));
             t.Bool("a locks 140+1", OSLockFile(a, 140, 1));
             probe("five held");
             t.Bool("unlock a middle one", OSUnlockFile(a, 110, 5));
             probe("middle given back");
             t.Bool("unlock the last", OSUnlockFile(a, 140, 1));
             // Only 2 of the 5 bytes held from 130. The probe after it shows what became of the
             // range, and the full range is unlocked later.
             t.Bool("unlock part of one", OSUnlockFile(a, 130, 2));
             probe("last given back");
             t.Bool("relock the middle", OSLockFile(a, 110, 5));
             t.Bool("unlock the first", OSUnlockFile(a, 100, 5));
             probe("first given back");
             // Neither the order in which the remaining locks were taken (120, 130, 110) nor its
             // reverse, so a list of locks that only handles removal at its ends would show up
             // here.
             for (int64_t at : {130, 110, 120}) t.Bool("unlock " + std::to_string(at), OSUnlockFile(a, at, 5));
             probe("none held");
             // Covers bytes 100 to 144, so a single lock of a left behind would refuse it.
             t.Bool("b takes the whole range", OSLockFile(b, 100, 45));
             Close(a);
             Close(b);
         }},
        {"names spelt with doubled slashes, dot parts and back slashes find the same file",
         [](const std::string& d, TTrace& t) {
             TOSFileHandle h = Create(d + "Cash.dat", "cash");
             Close(h);
             std::string back = d + "Cash.dat";
             // Turns round the slashes of the folder as well as the one before the name.
             std::replace(back.begin(), back.end(), '/', '\\');
             for (const std::string& spelt : {d + "/Cash.dat", d + "./Cash.dat", d + ".//cash.DAT", back}) {
                 // The folder is cut off to keep the label short. This works for the back-slash
                 // spelling too, since replacing slashes leaves the length as it was.
                 t.Bool("exists " + spelt.substr(d.size()), OSFileExists(spelt));
                 TOSFileHandle r = OSOpenFile(spelt, true, false, false, false);
                 t.Text("read " + spelt.substr(d.size()), r > 0 ? ReadAll(r) : "<none>");
                 if (r > 0) Close(r);
             }
         }},
    };
    return scenarios;
}

class OSMemoryFilesTest : public testing::TestWithParam<TScenario> {
protected:
    // The switch to memory files holds for the whole process and not just for one test, so it is
    // undone here even after a failure; otherwise later tests would run in memory and find this
    // one's files.
    void TearDown() override {
        OSUseMemoryFiles(false);
        OSClearMemoryFiles();
    }
};

TEST_P(OSMemoryFilesTest, EveryCallGivesWhatTheDiskGives) {
    os_test::ScratchDir dir;
    // Both runs use the same folder, so full paths in the two traces can be compared as they are.
    // The disk run goes first and its trace is the expected one.
    const std::string folder = dir.Path().string() + "/";
    TTrace disk;
    GetParam().Run(folder, disk);

    OSUseMemoryFiles(true);
    TTrace memory;
    GetParam().Run(folder, memory);
    EXPECT_EQ(memory.Lines, disk.Lines);
    // Nothing reached the disk.
    OSUseMemoryFiles(false);
    std::vector<std::string> left;
    ListFiles(left, folder + "*", true);
    std::vector<std::string> onDisk;
    // Asks the standard library and not the layer under test, so the list shows what is really on
    // disk.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) onDisk.push_back(entry.path().filename());
    // A directory iterator gives its entries in no set order. The memory names are not sorted
    // here, so the comparison relies on OSMemoryFileNames giving them in byte order.
    std::sort(onDisk.begin(), onDisk.end());
    std::vector<std::string> inMemory;
    // The scenarios make no subfolders, so the last part of the path is enough to tell the files
    // apart.
    for (const std::string& name : OSMemoryFileNames()) inMemory.push_back(name.substr(name.rfind('/') + 1));
    EXPECT_EQ(inMemory, onDisk) << "the memory files end as the disk's files";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, OSMemoryFilesTest, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<TScenario>& info) {
                             std::string name;
                             // GoogleTest allows no spaces or punctuation in these names. For
                             // example, "names ignore letter case; create keeps the existing
                             // spelling" becomes "namesignorelettercase".
                             for (const char* c = info.param.Name; *c != '\0' && *c != ';'; ++c) {
                                 // The cast matters because isalnum is undefined for a negative
                                 // char.
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

TEST(OSMemoryFilesFaultTest, TheFaultPlanFailsMemoryFileCallsAsDiskOnes) {
    OSUseMemoryFiles(true);
    TOSFileHandle h = OSCreateFile("/memory/F.dat", false, false);
    ASSERT_GT(h, 0);
    TOSFaultPlan plan;
    plan.Kind = TOSFaultKind::Write;
    // Counts calls of the chosen kind from 1: the first write goes through and the second fails
    // with the error set below.
    plan.FailAt = 2;
    plan.Error = ENOSPC;
    OSSetFaultPlan(plan);
    EXPECT_EQ(OSWriteFile(h, "abcd", 4), 4);
    EXPECT_EQ(OSWriteFileAt(h, "efgh", 4, 4), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(OSFaultTriggered());
    // Setting a plan starts the count afresh, so FailAt 1 means the next write, not the first
    // since the test began.
    plan.FailAt = 1;
    plan.PartialWrite = true;
    OSSetFaultPlan(plan);
    // A partial write stores half of the 4 bytes and reports 2, so just "ef" lands at offset 4.
    EXPECT_EQ(OSWriteFileAt(h, "efgh", 4, 4), 2);
    plan.Kind = TOSFaultKind::Read;
    plan.PartialWrite = false;
    plan.Error = EIO;
    // Sticky keeps the fault in force after it first strikes, which is why both reads below fail
    // though FailAt is 1.
    plan.Sticky = true;
    OSSetFaultPlan(plan);
    char buffer[8];
    EXPECT_EQ(OSReadFileAt(h, buffer, 8, 0), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(OSReadFile(h, buffer, 8), -1);
    plan.Kind = TOSFaultKind::Flush;
    plan.Sticky = false;
    OSSetFaultPlan(plan);
    EXPECT_FALSE(OSFlushFile(h));
    plan.Kind = TOSFaultKind::Remove;
    OSSetFaultPlan(plan);
    // Closed before the delete so that the refusal can come only from the plan and not from a
    // handle still holding the file.
    OSCloseFile(h);
    EXPECT_FALSE(OSDeleteFile("/memory/F.dat"));
    OSClearFaultPlan();
    std::string bytes;
    // Being able to read the file shows that the failed delete left it in place; the other letter
    // case finds it all the same.
    ASSERT_TRUE(OSReadMemoryFile("/memory/f.DAT", bytes));
    // "abcd" is from the first write and "ef" from the partial one. Had the refused write stored
    // its bytes, "gh" would follow.
    EXPECT_EQ(bytes, std::string("abcdef"));
    EXPECT_TRUE(OSDeleteFile("/memory/F.dat"));
    OSUseMemoryFiles(false);
    OSClearMemoryFiles();
}

// Files picked by their stored names go, whatever bytes their names hold
// (a restore names its files from a backup's bytes: Shift-JIS text, a byte
// no character set reads), and the files not picked stay.
TEST(OSMemoryFilesRemoveTest, FilesPickedByTheirStoredNamesGoAndTheOthersStay) {
    OSUseMemoryFiles(true);
    OSClearMemoryFiles();
    const std::vector<std::string> names = {"/memory/R.dat", "/memory/\x83\x65\x83\x58\x83\x67.dat",
                                            "/memory/R\x80\xff.idx", "/memory/vorkel.lck", "/memory/sub/R.dat",
                                            "/other/R.dat"};
    for (const std::string& name : names) OSWriteMemoryFile(name, "bytes");
    // The expected rest is built from the names as stored, in the order they are given back, so
    // the later comparison does not depend on the order of the list above.
    const std::vector<std::string> stored = OSMemoryFileNames();
    ASSERT_EQ(stored.size(), names.size());
    const auto picked = [](std::string_view Name) {
        // "/memory/" is 8 characters long, so a slash found from index 8 on means a deeper folder,
        // as in "/memory/sub/R.dat". Three names pass: the two .dat files directly in /memory and
        // the .idx file.
        return Name.starts_with("/memory/") && Name.find('/', 8) == std::string_view::npos && !Name.ends_with(".lck");
    };
    std::vector<std::string> kept;
    for (const std::string& name : stored) {
        if (!picked(name)) kept.push_back(name);
    }
    EXPECT_EQ(OSRemoveMemoryFiles(picked), 3u);
    EXPECT_EQ(OSMemoryFileNames(), kept);
    OSUseMemoryFiles(false);
    OSClearMemoryFiles();
}

// A file's version moves with every call that changes its bytes, and only
// with those: a caller that finds the version it noted may take the bytes it
// wrote as still there without reading them, so a change the version missed
// would leave it working on bytes it never wrote.
TEST(OSMemoryFilesVersionTest, EveryChangeOfTheBytesAndNothingElseGivesANewVersion) {
    struct TCase {
        const char* Name;
        // True if the version must differ after Run, false if it must stay exactly the same.
        bool Changes;
        std::function<void(const std::string& File)> Run;
    };
    const std::string bytes = "0123456789";
    const std::vector<TCase> cases = {
        {"write at an offset", true, WithHandle([](TOSFileHandle h) { OSWriteFileAt(h, "ab", 2, 3); })},
        {"write the same bytes again", true, WithHandle([&](TOSFileHandle h) { OSWriteFileAt(h, bytes.data(), 2, 0); })},
        {"vector write", true, WithHandle([](TOSFileHandle h) {
             char piece[] = "xy";
             // Two pieces of one byte each, written at 8, replace the last two of the ten bytes.
             const iovec pieces[] = {{piece, 1}, {piece + 1, 1}};
             OSWriteFileVectorAt(h, pieces, 2, 8);
         })},
        {"write at the position", true, WithHandle([](TOSFileHandle h) {
             OSSeekFile(h, 2, 0);
             OSWriteFile(h, "z", 1);
         })},
        {"set the size", true, WithHandle([](TOSFileHandle h) { OSSetFileSize(h, 4); })},
        {"truncate at the position", true, WithHandle([](TOSFileHandle h) {
             // Puts the position at 5, so the truncate leaves "01234".
             OSSeekFile(h, 0, 5);
             OSTruncateFile(h);
         })},
        {"create over it", true,
         [](const std::string& File) {
             TOSFileHandle h = OSCreateFile(File, false, false);
             Close(h);
         }},
        {"written whole with the same bytes", true, [&](const std::string& File) { OSWriteMemoryFile(File, bytes); }},
        {"deleted and written again with the same bytes", true,
         [&](const std::string& File) {
             // The new file has the old name and the old bytes, so a version counted from a fixed
             // start for each new file could repeat the noted one.
             OSDeleteFile(File);
             OSWriteMemoryFile(File, bytes);
         }},
        {"deleted and another file with the same bytes renamed to its name", true,
         [&](const std::string& File) {
             // The renamed file brings equal bytes under a different history; a caller that noted
             // the old file's version must not find it again.
             OSWriteMemoryFile(File + ".new", bytes);
             OSDeleteFile(File);
             EXPECT_TRUE(OSRenameFile(File + ".new", File));
         }},
        {"read, seek, locks and size", false, ReadSeekLockAndSize()},
        {"read-only open and whole read", false,
         [](const std::string& File) {
             TOSFileHandle h = OSOpenFile(File, true, false, false, false);
             static_cast<void>(ReadAll(h));
             Close(h);
             std::string whole;
             OSReadMemoryFile(File, whole);
         }},
        {"another file written and removed", false,
         [](const std::string& File) {
             // The other name begins with this file's full name, which also shows that versions
             // are kept for whole names and not for prefixes.
             OSWriteMemoryFile(File + ".other", "other");
             OSRemoveMemoryFile(File + ".other");
         }},
    };
    OSUseMemoryFiles(true);
    OSClearMemoryFiles();
    const std::string file = "/memory/version/R.dat";
    EXPECT_EQ(OSMemoryFileVersion(file), 0u) << "a file that is not there";
    for (const TCase& c : cases) {
        // Puts back the ten bytes whatever the last case left, and makes the file again if it is
        // gone. The version is noted after this write, so only Run can move it.
        OSWriteMemoryFile(file, bytes);
        const uint64_t before = OSMemoryFileVersion(file);
        // Zero means there is no such file, so an existing one must never carry it.
        EXPECT_NE(before, 0u) << c.Name;
        c.Run(file);
        const uint64_t after = OSMemoryFileVersion(file);
        if (c.Changes) {
            EXPECT_NE(after, before) << c.Name;
        } else {
            EXPECT_EQ(after, before) << c.Name;
        }
    }
    OSDeleteFile(file);
    EXPECT_EQ(OSMemoryFileVersion(file), 0u) << "a deleted file";
    OSUseMemoryFiles(false);
    OSClearMemoryFiles();
}

}  // namespace

// A restore gives a file back the bytes of its last whole write after any
// change made through the file calls or the whole-file calls, copying only
// the parts that changed: a fuzz target puts a table's files back this way
// after each input, and a byte left as the input wrote it would carry into
// every later input.
TEST(OSMemoryFilesRestoreTest, EveryChangeIsUndoneAndAnUnchangedFileIsNotWritten) {
    struct TCase {
        const char* Name;
        // True if the restore must give the file a new version, false if it must leave the version
        // alone.
        bool Changes;
        std::function<void(const std::string& File)> Run;
    };
    // Four blocks of the restore's 256 bytes and a part of a fifth, no two
    // bytes alike within a block.
    std::string base(1100, '\0');
    // The values run from '!' to 'z' and repeat after 90 bytes. As 256 is no multiple of 90, the
    // five blocks start at different points of the run ('!' for the first, 'm' for the second), so
    // a block copied from the wrong place shows.
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<char>('!' + i % 90);
    const std::vector<TCase> cases = {
        {"write inside one block", true, WithHandle([](TOSFileHandle h) { OSWriteFileAt(h, "abcde", 5, 300); })},
        {"write across a block's end", true, WithHandle([](TOSFileHandle h) { OSWriteFileAt(h, "0123456789ab", 12, 250); })},
        {"writes at the start and in the last block", true, WithHandle([](TOSFileHandle h) {
             OSWriteFileAt(h, "A", 1, 0);
             // Offset 1099 is the last byte of the file, in the short fifth block that starts at
             // 1024. The three full blocks between the two writes stay untouched.
             OSWriteFileAt(h, "Z", 1, 1099);
         })},
        {"write past the end, leaving a gap", true, WithHandle([](TOSFileHandle h) { OSWriteFileAt(h, "far", 3, 1500); })},
        {"appended at the end", true, WithHandle([](TOSFileHandle h) {
             // Takes the file from 1100 to 1700 bytes, so the restore must mend no old byte but
             // has to cut the tail off.
             const std::string tail(600, 't');
             OSWriteFileAt(h, tail.data(), static_cast<int32_t>(tail.size()), 1100);
         })},
        {"vector write", true, WithHandle([](TOSFileHandle h) {
             char piece[] = "xy";
             const iovec pieces[] = {{piece, 1}, {piece + 1, 1}};
             // Offsets 511 and 512 are the last byte of the second block and the first of the
             // third, so one call touches two blocks.
             OSWriteFileVectorAt(h, pieces, 2, 511);
         })},
        {"write at the position", true, WithHandle([](TOSFileHandle h) {
             OSSeekFile(h, 700, 0);
             OSWriteFile(h, "z", 1);
         })},
        {"cut short", true, WithHandle([](TOSFileHandle h) { OSSetFileSize(h, 100); })},
        {"cut short and written past the cut", true, WithHandle([](TOSFileHandle h) {
             // After the cut and the write at 900, bytes 100 to 899 are a gap and the size is 901.
             // Restoring just the block that was written would leave the gap's zeros in the blocks
             // before it.
             OSSetFileSize(h, 100);
             OSWriteFileAt(h, "q", 1, 900);
         })},
        {"made longer", true, WithHandle([](TOSFileHandle h) { OSSetFileSize(h, 5000); })},
        {"truncated at the position", true, WithHandle([](TOSFileHandle h) {
             OSSeekFile(h, 0, 500);
             OSTruncateFile(h);
         })},
        {"created over and written", true,
         [](const std::string& File) {
             TOSFileHandle h = OSCreateFile(File, false, false);
             // The create has emptied the file, so these 3 bytes are all it holds and the restore
             // has to bring back the rest.
             OSWriteFileAt(h, "new", 3, 0);
             Close(h);
         }},
        {"written whole with other bytes", true, [](const std::string& File) { OSWriteMemoryFile(File, "other"); }},
        {"written whole with the same bytes from another place", true,
         [&](const std::string& File) { OSWriteMemoryFile(File, std::string(base)); }},
        {"deleted", true, [](const std::string& File) { OSDeleteFile(File); }},
        {"another file renamed to its name", true,
         [](const std::string& File) {
             OSWriteMemoryFile(File + ".new", "renamed");
             OSDeleteFile(File);
             EXPECT_TRUE(OSRenameFile(File + ".new", File));
         }},
        {"read, seek, locks and size", false, ReadSeekLockAndSize()},
        {"nothing", false, [](const std::string&) {}},
    };
    OSUseMemoryFiles(true);
    OSClearMemoryFiles();
    const std::string file = "/memory/restore/R.idx";
    for (const TCase& c : cases) {
        // A whole write, which sets the bytes a later restore goes back to, and gives each case a
        // fresh start.
        OSWriteMemoryFile(file, base);
        // Twice: the second restore starts from the bytes the first put back.
        for (int round = 1; round <= 2; ++round) {
            // In the second round this is the version the first restore left behind.
            const uint64_t before = OSMemoryFileVersion(file);
            c.Run(file);
            const uint64_t changed = OSMemoryFileVersion(file);
            OSRestoreMemoryFile(file, base);
            std::string bytes;
            // Holds for the deleted file too: the restore must bring it back and not just mend an
            // existing one.
            EXPECT_TRUE(OSReadMemoryFile(file, bytes)) << c.Name;
            EXPECT_EQ(bytes, base) << c.Name << ", round " << round;
            if (c.Changes) {
                // Putting bytes back is itself a change, so a caller that noted the version after
                // Run must not find it still current.
                EXPECT_NE(OSMemoryFileVersion(file), changed) << c.Name << ": restored without a new version";
            } else {
                // Compared with the version from before Run, so neither the calls in Run nor the
                // restore may have counted as a write.
                EXPECT_EQ(OSMemoryFileVersion(file), before) << c.Name << ": written though unchanged";
            }
        }
    }
    OSUseMemoryFiles(false);
    OSClearMemoryFiles();
}
