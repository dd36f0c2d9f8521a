// The process-wide file registry: one object per name (letter case and
// surrounding blanks ignored), sharing and exclusive refusals, the read-only
// state a caller gets back, in-memory files outliving their last close,
// renames, listing by mask and temporary names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/files/cache/result_files.h"
#include "engine/storage/files/file_object.h"
#include "engine/storage/files/file_registry.h"
#include "engine/storage/support/lists/list_comparers.h"
#include "tests/engine/storage/os/os_test_support.h"

namespace vorkelen {
namespace {

// Exercises a file registry through its own calls and checks the handle or code each gives back.
// Every test starts with a new registry and scratch folder, since the framework builds the fixture
// afresh, so entries do not carry over. A successful create or open returns a positive handle,
// which belongs to the file object passed back beside it and is needed to read, write and close.
// Refusals are negative: -11013 when a file is in use or a new name is taken, -11010 when nothing
// is found or open. Because a create holds its file exclusively, tests close it before they open
// it again.
class FileRegistryTest : public ::testing::Test {
protected:
    // The read-only argument of OpenFile works both ways: it carries the request in and the file's
    // real state out. The local copy lets callers pass a plain value, and readOnlyOut receives the
    // answer whether or not the open succeeded. The marked result is dropped, so a test that needs
    // it calls the registry directly.
    int32_t Open(const std::string& name, bool memory, TVORKELFile*& file, bool exclusive = false,
                 bool readOnly = false, bool* readOnlyOut = nullptr) {
        bool marked = false;
        bool ro = readOnly;
        int32_t result = registry.OpenFile(name, memory, file, marked, ro, exclusive, false, false);
        if (readOnlyOut != nullptr) *readOnlyOut = ro;
        return result;
    }
    // Looks a name up in the registry's list itself, so a disk file that exists but is not open
    // counts as absent, unlike with FileExists. The lookup runs between the lock and unlock of the
    // list it searches, and the answer is kept in a local so that the lock is released before
    // returning.
    bool Registered(const std::string& name, bool memory) {
        int32_t index = 0;
        if (memory) {
            registry.ReadLockMemoryFileList();
            bool found = registry.FindFile(name, true, index);
            registry.ReadUnlockMemoryFileList();
            return found;
        }
        registry.WriteLockPhysicalFileList();
        bool found = registry.FindFile(name, false, index);
        registry.WriteUnlockPhysicalFileList();
        return found;
    }

    TVORKELFileRegistry registry{GetEngineManager()};
    os_test::ScratchDir dir{std::filesystem::temp_directory_path()};
};

TEST_F(FileRegistryTest, NamesDifferingInCaseOrBlanksAreOneEntry) {
    for (bool memory : {true, false}) {
        SCOPED_TRACE(memory ? "in memory" : "on disk");
        std::string name = dir / (memory ? "Memo.DAT" : "Disk.DAT");
        // The slash operator binds tighter than plus, so the blanks end up around the whole path
        // and not inside it.
        std::string variant = "  " + dir / (memory ? "mEMO.dat" : "dISK.dat") + " ";
        TVORKELFile* created = nullptr;
        ASSERT_EQ(registry.CreateFile(name, memory, created, false, false), 1);
        TVORKELFile* opened = nullptr;
        EXPECT_EQ(Open(variant, memory, opened), -11013) << "the create holds it exclusively";
        // A refused open still passes back the object that holds the name, so a pointer that is
        // set does not mean success; only the handle tells.
        EXPECT_EQ(opened, created);
        ASSERT_EQ(registry.CloseFile(created, memory, 1), 0);
        // Only the disk entry goes at its last close. The in-memory one stays, which is why the
        // handle of the next open is not checked against a fixed number.
        if (!memory) {
            ASSERT_FALSE(Registered(name, false)) << "a closed disk file leaves the registry";
        }
        opened = nullptr;
        // An in-memory file continues its numbering here, because the create already used handle
        // 1, while a disk file gets a new object. The test therefore compares the second handle
        // with the first instead of expecting 1 and 2.
        int32_t first = Open(name, memory, opened);
        ASSERT_GT(first, 0);
        TVORKELFile* again = nullptr;
        int32_t second = Open(variant, memory, again);
        EXPECT_EQ(again, opened);
        EXPECT_EQ(second, first + 1);
        EXPECT_EQ(opened->UseCount(), 2);
        // Each open is undone with its own handle; two opens of one object need two closes.
        EXPECT_EQ(registry.CloseFile(opened, memory, first), 0);
        EXPECT_EQ(registry.CloseFile(opened, memory, second), 0);
    }
}

// A disk file opened under several spellings is one entry while open, and
// its last close, whichever spelling opened it first, leaves nothing under
// any spelling: the next open makes a new entry of its own.
TEST_F(FileRegistryTest, LastCloseOfADiskFileLeavesNoEntryUnderAnySpelling) {
    // One file is written, under one spelling. The last case opens it first as nikki.dat, so the
    // open must find it even though the letter case differs from the name on disk.
    os_test::WriteBytes(dir / "Nikki.dat", "nikki");
    const std::vector<std::vector<std::string>> cases = {
        {dir / "Nikki.dat"},
        {dir / "Nikki.dat", dir / "NIKKI.DAT"},
        {dir / "nikki.dat", "  " + dir / "Nikki.dat" + " ", dir / "NiKKi.dat"},
    };
    for (const auto& spellings : cases) {
        SCOPED_TRACE(spellings.front() + ", then " + std::to_string(spellings.size() - 1) + " more");
        std::vector<std::pair<TVORKELFile*, int32_t>> opens;
        for (const std::string& spelling : spellings) {
            TVORKELFile* file = nullptr;
            const int32_t handle = Open(spelling, false, file);
            ASSERT_GT(handle, 0) << spelling;
            opens.emplace_back(file, handle);
            // Each later spelling has to give the object of the first open, which makes the use
            // count equal the number of spellings: 1, 2 and 3 for the three cases.
            EXPECT_EQ(file, opens.front().first) << spelling;
        }
        EXPECT_EQ(opens.front().first->UseCount(), static_cast<int32_t>(spellings.size()));
        for (const auto& [file, handle] : opens) EXPECT_EQ(registry.CloseFile(file, false, handle), 0);
        for (const char* spelling : {"Nikki.dat", "nikki.dat", "NIKKI.DAT"}) {
            EXPECT_FALSE(Registered(dir / spelling, false)) << spelling;
        }
        // A use count of 1 shows that the new open inherited nothing from the opens closed above.
        TVORKELFile* again = nullptr;
        const int32_t handle = Open(dir / "NIKKI.dat", false, again);
        ASSERT_GT(handle, 0);
        EXPECT_EQ(again->UseCount(), 1);
        EXPECT_EQ(registry.CloseFile(again, false, handle), 0);
        EXPECT_FALSE(Registered(dir / "NIKKI.dat", false));
    }
}

// Which spellings name one file: letter case (also of double-byte letters)
// and the blanks around a name are ignored; width, kana type, punctuation
// and every other character count; an in-memory name ends at a zero byte.
// The registry's answer is the engine's comparison of file names.
TEST_F(FileRegistryTest, SpellingsOfOneFileAndNamesOfTwo) {
    // One pair of names with the expected verdict. The diskToo flag is false for the pairs with a
    // zero byte, which are tried in memory only.
    struct Spellings {
        const char* what;
        std::string first;
        std::string second;
        bool same;
        bool diskToo;
    };
    // These strings are joined to the rest of a name with plus, not written in one literal: a hex
    // escape takes in every hex digit that follows, so a "1" written straight after the Greek
    // letter's bytes would become part of the escape.
    const std::string fullA = "\x82\x60";   // FULLWIDTH LATIN CAPITAL LETTER A
    const std::string fulla = "\x82\x81";   // FULLWIDTH LATIN SMALL LETTER A
    const std::string alpha = "\x83\x9F";   // GREEK CAPITAL LETTER ALPHA
    const std::string alphaSmall = "\x83\xBF";
    const std::string de = "\x83\x66\x81\x5B\x83\x5E";  // katakana "deeta"
    const std::string deHiragana = "\x82\xC5\x81\x5B\x82\xBD";
    const std::string ka = "\x83\x4A";      // katakana KA, full width
    const std::string kaHalf = "\xB6";      // katakana KA, half width
    // The names with a zero byte are built with an explicit length, 10 for "zero", the zero byte
    // and "a.dat". Built from the bare literal they would stop at the zero byte and the cases
    // would test nothing.
    const std::vector<Spellings> cases = {
        {"letter case", "Kinsen.DAT", "kINSEN.dat", true, true},
        {"case in the folder", "Sub_Dir/kinsen.dat", "SUB_DIR/Kinsen.dat", true, true},
        {"blanks around", "kinsen.dat", "  kinsen.dat ", true, true},
        {"a hyphen more", "kin-sen.dat", "kinsen.dat", false, true},
        {"an underscore for a hyphen", "kin_sen.dat", "kin-sen.dat", false, true},
        {"a blank inside", "kin sen.dat", "kinsen.dat", false, true},
        {"another extension", "kinsen.dat", "kinsen.idx", false, true},
        {"full-width letter case", fullA + ".dat", fulla + ".DAT", true, true},
        {"greek letter case", alpha + "1.dat", alphaSmall + "1.dat", true, true},
        {"half and full width", "A.dat", fullA + ".dat", false, true},
        {"katakana and hiragana", de + ".dat", deHiragana + ".dat", false, true},
        {"full and half-width kana", ka + ".dat", kaHalf + ".dat", false, true},
        {"kana name, case of the rest", de + "-Kinsen.DAT", de + "-kinsen.dat", true, true},
        {"ends at a zero byte", std::string("zero\0a.dat", 10), std::string("ZERO\0b.dat", 10), true, false},
        {"zero byte beside plain", std::string("zero\0", 5), "zero", true, false},
    };
    for (bool memory : {true, false}) {
        for (const Spellings& c : cases) {
            if (!memory && !c.diskToo) continue;
            SCOPED_TRACE(std::string(memory ? "in memory: " : "on disk: ") + c.what);
            const std::string prefix = memory ? "Memory\\" : dir.Path().string() + "/";
            const std::string first = prefix + c.first;
            // Leading blanks must stand before the folder, or they would become blanks inside the
            // name. "  kinsen.dat " turns into "  Memory\kinsen.dat ": two characters are cut and
            // two put back, so a case with leading blanks needs exactly two of them.
            const std::string second =
                c.second.front() == ' ' ? "  " + prefix + c.second.substr(2) : prefix + c.second;
            EXPECT_EQ(CompareFileNameItem(first, second) == 0, c.same) << "the engine's comparison of names";
            // Only the folder of the first spelling is made. The second spelling of that case is
            // expected to meet the entry already registered, and so needs no folder of its own.
            if (!memory && c.first.find('/') != std::string::npos) {
                std::filesystem::create_directories(std::filesystem::path(first).parent_path());
            }
            TVORKELFile* created = nullptr;
            ASSERT_EQ(registry.CreateFile(first, memory, created, false, false), 1);
            TVORKELFile* other = nullptr;
            // The first create is still open at this point. A result of -11013 therefore means
            // that both spellings reached one entry, and 1 means that a new object was made.
            const int32_t result = registry.CreateFile(second, memory, other, false, false);
            if (c.same) {
                EXPECT_EQ(result, -11013) << "one file, held by the first create";
                EXPECT_EQ(other, created);
                EXPECT_TRUE(Registered(second, memory));
            } else {
                EXPECT_EQ(result, 1) << "a file of its own";
                EXPECT_NE(other, created);
                ASSERT_NE(other, nullptr);
                EXPECT_EQ(registry.CloseFile(other, memory, 1), 0);
                EXPECT_EQ(registry.DeleteFile(second, memory), 0);
            }
            EXPECT_EQ(registry.CloseFile(created, memory, 1), 0);
            // Without the delete an in-memory entry would outlive its close, and a later case
            // using the same name, such as kinsen.dat, would no longer get handle 1 from its
            // create.
            EXPECT_EQ(registry.DeleteFile(first, memory), 0);
            EXPECT_FALSE(Registered(first, memory));
        }
    }
}

TEST_F(FileRegistryTest, ExclusiveOpensAndCreatesOfFilesInUseAreRefused) {
    for (bool memory : {true, false}) {
        SCOPED_TRACE(memory ? "in memory" : "on disk");
        // The same path serves both rounds: in-memory files are told apart by the flag, not by the
        // form of their name.
        std::string name = dir / "table.dat";
        TVORKELFile* file = nullptr;
        ASSERT_GT(registry.CreateFile(name, memory, file, false, false), 0);
        // The create's exclusive hold has to end first, or the shared open below would be refused.
        ASSERT_EQ(registry.CloseFile(file, memory, 1), 0);

        TVORKELFile* shared = nullptr;
        int32_t handle = Open(name, memory, shared);
        ASSERT_GT(handle, 0);
        TVORKELFile* other = nullptr;
        // One shared user is enough to block an exclusive open, a new create, a delete and a
        // rename.
        EXPECT_EQ(Open(name, memory, other, true), -11013) << "exclusive open of a file in use";
        EXPECT_EQ(registry.CreateFile(name, memory, other, false, false), -11013);
        EXPECT_EQ(registry.DeleteFile(name, memory), -11013);
        EXPECT_EQ(registry.RenameFile(name, memory, dir / "other.dat"), -11013);
        // The refused calls must not count as uses; otherwise the single close below would not be
        // the last one and the exclusive open after it would fail.
        EXPECT_EQ(shared->UseCount(), 1);
        ASSERT_EQ(registry.CloseFile(shared, memory, handle), 0);

        TVORKELFile* exclusive = nullptr;
        handle = Open(name, memory, exclusive, true);
        ASSERT_GT(handle, 0);
        // The opposite order: the exclusive user came first, and now even a shared open is
        // refused.
        EXPECT_EQ(Open(name, memory, other), -11013) << "shared open of a file open exclusively";
        ASSERT_EQ(registry.CloseFile(exclusive, memory, handle), 0);
        EXPECT_EQ(registry.DeleteFile(name, memory), 0);
        EXPECT_FALSE(registry.FileExists(name, memory, false));
    }
}

TEST_F(FileRegistryTest, ReadOnlyStateReportedIsTheFilesOwn) {
    std::string name = dir / "ro.dat";
    os_test::WriteBytes(name, "data");
    TVORKELFile* first = nullptr;
    bool firstReadOnly = false;
    int32_t h1 = Open(name, false, first, false, true, &firstReadOnly);
    ASSERT_GT(h1, 0);
    EXPECT_TRUE(firstReadOnly);

    TVORKELFile* second = nullptr;
    bool secondReadOnly = true;
    // Asks for writing while the file is open for reading only. Open hands false to the registry,
    // so the true that comes back was set by the registry and not left over from the variable's
    // starting value.
    int32_t h2 = Open(name, false, second, false, false, &secondReadOnly);
    ASSERT_GT(h2, 0);
    EXPECT_TRUE(secondReadOnly) << "the shared handle was opened for reading only";
    EXPECT_TRUE(first->ReadOnly()) << "a later open does not change the shared state";
    EXPECT_EQ(first->Write(h2, "x", 1), -1) << "and writing through it really fails";
    registry.CloseFile(first, false, h1);
    // This is the last close, so the entry goes and the next open settles the read-only state
    // anew.
    registry.CloseFile(first, false, h2);

    h1 = Open(name, false, first, false, false, &firstReadOnly);
    ASSERT_GT(h1, 0);
    EXPECT_FALSE(firstReadOnly);
    h2 = Open(name, false, second, false, true, &secondReadOnly);
    EXPECT_FALSE(secondReadOnly) << "a read-only request shares the writable handle";
    EXPECT_FALSE(first->ReadOnly());
    registry.CloseFile(first, false, h1);
    registry.CloseFile(first, false, h2);

    std::string marked = dir / "marked.dat";
    os_test::WriteBytes(marked, "data");
    // Mode 0444 takes away the write permission for everyone. The open asks for writing and still
    // succeeds, but reports the file both as marked and as read-only.
    ASSERT_EQ(chmod(marked.c_str(), 0444), 0);
    bool isMarked = false;
    bool readOnly = false;
    TVORKELFile* file = nullptr;
    int32_t handle = registry.OpenFile(marked, false, file, isMarked, readOnly, false, false, false);
    ASSERT_GT(handle, 0);
    EXPECT_TRUE(isMarked);
    EXPECT_TRUE(readOnly);
    registry.CloseFile(file, false, handle);
}

TEST_F(FileRegistryTest, InMemoryFilesOutliveTheirLastCloseUnlessTemporary) {
    TVORKELFile* file = nullptr;
    ASSERT_EQ(registry.CreateFile("Memory\\keep.dat", true, file, false, false), 1);
    ASSERT_EQ(file->Write(1, "kept", 4), 4);
    ASSERT_EQ(registry.CloseFile(file, true, 1), 0);
    EXPECT_TRUE(registry.FileExists("memory\\KEEP.dat", true, false));
    TVORKELFile* again = nullptr;
    // No seek is needed before the read: the new handle starts at the beginning of the file, not
    // where the first handle stopped writing.
    int32_t handle = Open("Memory\\keep.dat", true, again);
    ASSERT_EQ(handle, 2) << "the same object, whose handle numbers go on";
    char buffer[4];
    ASSERT_EQ(again->Read(handle, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "kept");
    ASSERT_EQ(registry.CloseFile(again, true, handle), 0);

    // The fourth argument makes the file temporary, so its last close removes the entry and a
    // later open answers just as for a name that was never created.
    ASSERT_GT(registry.CreateFile("Memory\\temp.dat", true, file, true, false), 0);
    ASSERT_EQ(registry.CloseFile(file, true, 1), 0);
    EXPECT_EQ(Open("Memory\\temp.dat", true, again), -11010);
    EXPECT_EQ(Open("Memory\\never.dat", true, again), -11010);
    EXPECT_EQ(registry.DeleteFile("Memory\\never.dat", true), -11010);
    EXPECT_EQ(registry.RenameFile("Memory\\never.dat", true, "Memory\\x.dat"), -11010);
}

// A result file made again under its name after it had moved to disk holds
// its new bytes in memory: its file on disk is gone, and nothing goes
// through the descriptor that file had, which the system hands to the next
// file opened.
TEST_F(FileRegistryTest, AResultFileMadeAgainAfterItSpilledHoldsItsNewBytesInMemory) {
    const std::string folder = dir.Path().string() + "/";
    RegisterResultFolder(folder);
    // The limit is one block and the test writes two blocks and 10 bytes, so the result has to
    // move to disk.
    SetResultMemoryLimit(TVORKELMemoryFile::BlockSize);
    // The limit outlives this test, so a destructor puts the default back. That also works when a
    // failed ASSERT returns from the middle of the body.
    struct TLimitBack {
        ~TLimitBack() { SetResultMemoryLimit(DefaultResultMemoryLimit); }
    } limitBack;
    const std::string name = dir / "result.dat";
    TVORKELFile* file = nullptr;
    ASSERT_EQ(registry.CreateFile(name, true, file, false, false), 1);
    const std::string many(2 * TVORKELMemoryFile::BlockSize + 10, 'x');
    ASSERT_EQ(file->Write(1, many.data(), static_cast<int32_t>(many.size())), static_cast<int32_t>(many.size()));
    ASSERT_TRUE(std::filesystem::exists(name)) << "the result stayed in memory";
    ASSERT_EQ(registry.CloseFile(file, true, 1), 0);

    TVORKELFile* again = nullptr;
    // The create reuses the registered object and its numbering goes on, hence the check for a
    // positive handle and not for 1.
    const int32_t handle = registry.CreateFile(name, true, again, false, false);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(again, file) << "the same object, made new";
    EXPECT_FALSE(std::filesystem::exists(name));
    const std::string otherName = dir / "other.bin";
    // Must be opened after the second create and before the write. The system gives out the lowest
    // free descriptor number, so a number the result file had given up but still used would now
    // lead to this file, and its size would show it.
    const int other = ::open(otherName.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(other, 0);
    EXPECT_EQ(again->Write(handle, "fresh", 5), 5);
    // The write left the position at 5; without going back the read would find nothing.
    EXPECT_EQ(again->Seek(handle, 0, 0), 0);
    char back[5] = {};
    EXPECT_EQ(again->Read(handle, back, 5), 5);
    EXPECT_EQ(std::string(back, 5), "fresh");
    EXPECT_EQ(std::filesystem::file_size(otherName), 0u) << "written to another file";
    EXPECT_FALSE(std::filesystem::exists(name));
    ASSERT_EQ(registry.CloseFile(again, true, handle), 0);
    EXPECT_EQ(registry.DeleteFile(name, true), 0);
    // Checked last, after the result file is closed and deleted: had either step closed this
    // number as well, the close here would fail.
    EXPECT_EQ(::close(other), 0) << "the other file's descriptor was closed by the result file";
}

TEST_F(FileRegistryTest, ClosingWhatIsNotOpenReportsNotFound) {
    TVORKELFile* file = nullptr;
    ASSERT_GT(registry.CreateFile("Memory\\c.dat", true, file, false, false), 0);
    ASSERT_EQ(registry.CloseFile(file, true, 1), 0);
    // The entry is still in the list, as in-memory files are, but handle 1 is already closed, so
    // being registered is not enough.
    EXPECT_EQ(registry.CloseFile(file, true, 1), -11010) << "registered but not open";
    // Built by the test on the stack and not given to the registry, so a close must recognise it
    // as unknown. A null pointer gets the same answer.
    TVORKELMemoryFile stranger(&GetEngineManager());
    stranger.SetFileName("Memory\\stranger.dat");
    EXPECT_EQ(registry.CloseFile(&stranger, true, 1), -11010);
    EXPECT_EQ(registry.CloseFile(nullptr, false, 1), -11010);
}

TEST_F(FileRegistryTest, RenameResortsTheEntry) {
    for (const char* n : {"Memory\\b.dat", "Memory\\d.dat", "Memory\\f.dat"}) {
        TVORKELFile* file = nullptr;
        ASSERT_GT(registry.CreateFile(n, true, file, false, false), 0);
        registry.CloseFile(file, true, 1);
    }
    // The new name differs from d.dat only in letter case and so counts as taken. The refusal
    // leaves f.dat under its old name, which the next rename depends on.
    EXPECT_EQ(registry.RenameFile("Memory\\f.dat", true, "memory\\D.DAT"), -11013) << "the new name is taken";
    EXPECT_EQ(registry.RenameFile("Memory\\f.dat", true, "Memory\\a.dat"), 0);
    EXPECT_TRUE(registry.FileExists("Memory\\a.dat", true, false));
    EXPECT_FALSE(registry.FileExists("Memory\\f.dat", true, false));
    std::vector<std::string> names;
    // The names are compared without sorting, because the order is the point: an entry left in the
    // old place of f.dat would give b, d, a.
    registry.GetFileNames(true, "Memory\\*", false, true, names);
    EXPECT_EQ(names, (std::vector<std::string>{"a.dat", "b.dat", "d.dat"})) << "listed in name order";
}

TEST_F(FileRegistryTest, RenameAndDeleteOfUnregisteredDiskFilesGoToTheSystem) {
    // The file is written past the registry, so there is no entry to consult and the calls have to
    // act on the disk itself.
    std::string name = dir / "plain.dat";
    os_test::WriteBytes(name, "abc");
    EXPECT_EQ(registry.RenameFile(name, false, dir / "moved.dat"), 0);
    EXPECT_EQ(os_test::ReadBytes(dir / "moved.dat"), "abc");
    EXPECT_EQ(registry.DeleteFile(dir / "moved.dat", false), 0);
    EXPECT_FALSE(registry.FileExists(dir / "moved.dat", false, false));
    // The same delete succeeded two lines earlier; repeated on a missing file it reports not found
    // instead of success.
    EXPECT_EQ(registry.DeleteFile(dir / "moved.dat", false), -11010);
    TVORKELFile* file = nullptr;
    EXPECT_EQ(Open(dir / "moved.dat", false, file), -11010);
    EXPECT_FALSE(Registered(dir / "moved.dat", false)) << "a failed open leaves nothing registered";
}

TEST_F(FileRegistryTest, GetFileNamesFormsOfInMemoryAndDiskFiles) {
    // Kamoku.dat is created after Kinsen.dat but expected before it, as the list goes by name. The
    // mask leaves out Kinsen.idx by its extension and the last file by its folder.
    for (const char* n : {"Memory\\Kinsen.dat", "Memory\\Kinsen.idx", "Memory\\Kamoku.dat", "Other\\Kinsen.dat"}) {
        TVORKELFile* file = nullptr;
        ASSERT_GT(registry.CreateFile(n, true, file, false, false), 0);
        registry.CloseFile(file, true, 1);
    }
    // The two flags say whether a listed name keeps its folder and its extension; the four cases
    // below cover each combination.
    struct Case {
        bool path;
        bool extensions;
        std::vector<std::string> expected;
    };
    for (const Case& c : {Case{true, true, {"Memory\\Kamoku.dat", "Memory\\Kinsen.dat"}},
                          Case{false, true, {"Kamoku.dat", "Kinsen.dat"}},
                          Case{true, false, {"Memory\\Kamoku", "Memory\\Kinsen"}},
                          Case{false, false, {"Kamoku", "Kinsen"}}}) {
        // The old element must disappear: the call replaces the contents of the list and does not
        // add to them.
        std::vector<std::string> names{"stale"};
        registry.GetFileNames(true, "memory\\*.DAT", c.path, c.extensions, names);
        EXPECT_EQ(names, c.expected) << c.path << c.extensions;
    }

    os_test::WriteBytes(dir / "one.dat", "1");
    os_test::WriteBytes(dir / "two.dat", "2");
    std::vector<std::string> names;
    registry.GetFileNames(false, dir / "*.dat", true, false, names);
    // No order is promised for disk names here, so they are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"})) << "disk names never carry a folder";
}

// The system's spelling of an engine name: "\\" between the parts becomes "/".
std::string SystemName(std::string name) {
    // Needed where a temporary name goes straight to the system's file calls. There a backslash is
    // an ordinary character, so the unconverted name would create a differently named file and the
    // next search would not see the first one as taken.
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

TEST_F(FileRegistryTest, TempFileNameSkipsNamesThatExist) {
    std::string first = registry.GetTempFileName(dir.Path().string(), ".tmp", false, false);
    EXPECT_EQ(first.rfind(dir.Path().string() + "\\", 0), 0u);
    // The last five characters are one digit of the counter and ".tmp". Each name is then created
    // on disk, so the search moves on from 0 to 1 to 2 while the part before the counter stays the
    // same.
    ASSERT_EQ(first.substr(first.size() - 5), "0.tmp");
    os_test::WriteBytes(SystemName(first), "");
    std::string second = registry.GetTempFileName(dir.Path().string(), ".tmp", false, false);
    ASSERT_EQ(second.substr(second.size() - 5), "1.tmp");
    os_test::WriteBytes(SystemName(second), "");
    std::string third = registry.GetTempFileName(dir.Path().string(), ".tmp", false, false);
    EXPECT_EQ(third.substr(0, third.size() - 5), first.substr(0, first.size() - 5));
    EXPECT_EQ(third.substr(third.size() - 5), "2.tmp");

    std::string memory = registry.GetTempFileName("Memory", ".dat", true, false);
    TVORKELFile* file = nullptr;
    ASSERT_GT(registry.CreateFile(memory, true, file, false, false), 0);
    // The in-memory file just created is what makes the name taken, so the second call has to come
    // before anything removes it.
    EXPECT_NE(registry.GetTempFileName("Memory", ".dat", true, false), memory);
    registry.CloseFile(file, true, 1);
}

TEST_F(FileRegistryTest, CreateEmptiesAnExistingFile) {
    std::string name = dir / "full.dat";
    os_test::WriteBytes(name, "old contents");
    TVORKELFile* file = nullptr;
    int32_t handle = registry.CreateFile(name, false, file, false, false);
    ASSERT_GT(handle, 0);
    EXPECT_TRUE(file->Exclusive());
    // The size is already 0 while the file is open: the create itself drops the 12 old bytes,
    // without waiting for a write or the close.
    EXPECT_EQ(file->GetFileSize(), 0);
    registry.CloseFile(file, false, handle);
    EXPECT_EQ(os_test::ReadBytes(name), "");
}

TEST_F(FileRegistryTest, TemporaryDiskFileIsDeletedAtItsLastClose) {
    std::string name = dir / "scratch.tmp";
    TVORKELFile* file = nullptr;
    int32_t handle = registry.CreateFile(name, false, file, true, false);
    ASSERT_GT(handle, 0);
    // The file really exists on disk while it is open, so its absence after the close is the work
    // of that close.
    EXPECT_TRUE(registry.FileExists(name, false, false));
    registry.CloseFile(file, false, handle);
    EXPECT_FALSE(registry.FileExists(name, false, false));
}

TEST_F(FileRegistryTest, ResetFreesEveryEntry) {
    TVORKELFile* file = nullptr;
    ASSERT_GT(registry.CreateFile("Memory\\r.dat", true, file, false, false), 0);
    ASSERT_GT(registry.CreateFile(dir / "r.dat", false, file, false, false), 0);
    // Both files are still open at this point. Their entries are gone afterwards, so the pointer
    // from the creates is not used again.
    registry.Reset();
    EXPECT_FALSE(registry.FileExists("Memory\\r.dat", true, false));
    EXPECT_FALSE(Registered(dir / "r.dat", false));
    TVORKELFile* again = nullptr;
    // Opening exclusively is the stricter check, since a use left over from before would refuse it
    // with -11013. Its success also shows that the reset left the file itself on disk.
    int32_t handle = Open(dir / "r.dat", false, again, true);
    EXPECT_GT(handle, 0) << "the reset closed the disk file";
    registry.CloseFile(again, false, handle);
}

}  // namespace
}  // namespace vorkelen
