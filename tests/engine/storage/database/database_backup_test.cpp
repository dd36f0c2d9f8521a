// Database backup and restore: the backup file's layout at compression level
// 0 and compressed, its header read back, a restore into an emptied folder
// giving the same files, a restore of some tables only, the log lines and
// progress steps, and the failures: each one logged with a False result, no
// backup file left by a failed backup, and no lock-file lock left behind.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/files/file_registry.h"
#include "engine/storage/crypto/md5.h"
#include "platform/core/byte_image.h"
#include "platform/core/string_list.h"
#include "tests/engine/storage/database/table_manager/table_manager_test_support.h"
#include "tests/engine/storage/remote/remote_test_support.h"

namespace {

using namespace table_manager_test;
using lock_test::ExpectNoProtocolLock;
using os_test::ProbeProcess;
using os_test::RunProbe;

// The order of the names is kept, and it matters: the backup writes its tables in the order of
// this list, and the layout checks below rely on that.
platform::TStringList List(const std::vector<std::string>& Names) {
    platform::TStringList list;
    for (const auto& name : Names) list.Add(name);
    return list;
}

// Copies the list into a vector so that a whole list can be compared in one step and a mismatch
// prints every name.
std::vector<std::string> Items(const platform::TStringList& List) {
    std::vector<std::string> items;
    for (int i = 0; i < List.Count(); ++i) items.push_back(List[i]);
    return items;
}

// A log line with the date and time after " at " replaced by "<time>".
// The default format is "yyyy/MM/dd H:mm:ss".
std::string WithoutTime(const std::string& Line) {
    // The search runs from the end, so a folder path that itself holds " at " does no harm; only
    // the last one can stand before the time.
    const std::size_t at = Line.rfind(" at ");
    if (at == std::string::npos) return Line;
    std::string shape = Line.substr(at + 4);
    for (char& c : shape) {
        if (c >= '0' && c <= '9') c = '9';
    }
    // With each digit turned into 9, "2031/05/07 8:04:09" becomes "9999/99/99 9:99:99". Two shapes
    // are accepted because the hour has one or two digits. Whatever else follows " at " is
    // ordinary text, and the line comes back unchanged.
    if (shape != "9999/99/99 99:99:99" && shape != "9999/99/99 9:99:99") return Line;
    return Line.substr(0, at) + " at <time>";
}

// Reads a backup file's bytes in the order they were written.
class TBytes {
public:
    explicit TBytes(std::string Bytes) : FBytes(std::move(Bytes)) {}
    template <class T>
    T Number() {
        // The piece returned by Take is a temporary, but it lives until the end of this
        // expression, so the pointer stays valid while the little-endian number is read.
        return platform::ReadLE<T>(Take(sizeof(T)).data());
    }
    // A text is one length byte followed by its characters. The byte is taken as unsigned, because
    // a length of 128 or more held in a signed char would turn into a huge count.
    std::string Text() { return Take(static_cast<unsigned char>(Take(1)[0])); }
    std::string Take(std::size_t Count) {
        // A short file ends the test with an exception, which the test framework reports as a
        // failure, rather than letting later checks compare shifted values. The position moves
        // only after this check.
        if (FPos + Count > FBytes.size()) throw std::runtime_error("backup file too short");
        std::string part = FBytes.substr(FPos, Count);
        FPos += Count;
        return part;
    }
    bool AtEnd() const { return FPos == FBytes.size(); }

private:
    std::string FBytes;
    std::size_t FPos = 0;
};

// Gives the 16 raw bytes, not the hex text, so that the result compares directly with what
// Take(16) reads from a backup.
std::string Digest(const vorkellb::TMD5Digest& Value) { return std::string(Value.Bytes.begin(), Value.Bytes.end()); }

// Two tables: KINSEN without BLOB fields, filled past one copy piece
// (65,536 bytes), and JPDiary with a MEMO field and so a BLOB file.
class DatabaseBackupTest : public TableManagerTest {
protected:
    // The log and progress handlers are attached last, after the tables are created and filled, so
    // both lists start empty and hold only what the test's own calls produce. The backup file gets
    // a scratch folder of its own, apart from the database folder whose table files the tests
    // delete.
    void SetUp() override {
        TableManagerTest::SetUp();
        S().Create("KINSEN", SimpleTable());
        S().Create("JPDiary", SimpleTable(true));
        Fill("KINSEN", 2000);
        Fill("JPDiary", 20);
        backup_dir_ = std::make_unique<os_test::ScratchDir>();
        backup_ = *backup_dir_ / "monthly.vbk";
        S().Database().OnLog = [this](const std::string& line) { log_.push_back(WithoutTime(line)); };
        S().Database().OnSteppedProgress = [this](const std::string& step, uint16_t percent) {
            steps_.push_back(step + " " + std::to_string(percent));
        };
    }
    void TearDown() override {
        backup_dir_.reset();
        TableManagerTest::TearDown();
    }

    // Writes Count records whose name letter follows from the record number, so a test can work
    // out any record's content: with 'A', record 1 gets 'B', record 26 gets 'A' and record 2000
    // gets 'Y', as 2000 % 26 is 24. Passing 'a' gives other bytes for the same records.
    void Fill(const std::string& Name, int32_t Count, char First = 'A') {
        TVORKELTableManager* table = S().Open(Name);
        table->WriteLockTable();
        for (int32_t i = 1; i <= Count; ++i) WriteName(*table, i, static_cast<char>(First + i % 26));
        if (table->GetBlobFieldCount() > 0) {
            // A few BLOB blocks of text, so that the BLOB file holds more than its header.
            for (int32_t number = 1; number <= 3; ++number) {
                TVORKELBlock* block = nullptr;
                // Inside this helper a failed ASSERT leaves only Fill; the test that called it
                // runs on with the failure recorded.
                ASSERT_TRUE(table->GetBlock(nullptr, number, false, 0, block));
                const std::string text = "Memo text of block " + std::to_string(number);
                block->PutBlockData(0, static_cast<int32_t>(text.size()), text.data());
                block->SetSignature(number);
                block->SetIsDirty(true);
                table->PutBlock(block);
            }
        }
        // The flush comes before the unlock and the close, since the tests read the files' bytes
        // straight from disk and compare them with the backup.
        table->FlushBuffers(true, true, true, true, false);
        table->WriteUnlockTable();
        S().Close(table);
    }

    // The order is relied on: tests use index 0 for KINSEN.dat up to index 4 for JPDiary.blb, and
    // it is also the order of the sections in a backup of both tables.
    std::vector<std::string> TableFiles() const {
        return {"KINSEN.dat", "KINSEN.idx", "JPDiary.dat", "JPDiary.idx", "JPDiary.blb"};
    }
    std::vector<std::string> FileBytes(const std::vector<std::string>& Names) const {
        std::vector<std::string> bytes;
        for (const auto& name : Names) bytes.push_back(os_test::ReadBytes(Path(name)));
        return bytes;
    }
    void RemoveTableFiles() const {
        for (const auto& name : TableFiles()) std::filesystem::remove(Path(name));
    }
    // The default list names one table bare and one with its extension. Both forms must lead to
    // the same result: the header and the log lines show JPDiary without ".dat".
    bool MakeBackup(uint8_t Level, const std::vector<std::string>& Tables = {"KINSEN", "JPDiary.dat"}) {
        return S().Database().Backup(backup_, "Monthly", Level, List(Tables), true, true);
    }
    bool RestoreTables(const std::vector<std::string>& Tables) {
        return S().Database().Restore(backup_, List(Tables), true, true);
    }
    // Error lines carry no time, so WithoutTime passes them on as they are and they can be
    // compared whole.
    std::string ErrorLine(const std::string& Kind, const std::string& Message) const {
        return "Error during " + Kind + " of database " + Dir() + " - " + Message;
    }

    // Held by pointer so that TearDown can remove the folder before the base fixture is taken
    // down.
    std::unique_ptr<os_test::ScratchDir> backup_dir_;
    std::string backup_;
    // Grows over the whole test; a test that checks the lines of one call clears it just before
    // that call.
    std::vector<std::string> log_;
    // Each entry is the step's name and its percentage, such as "KINSEN (data) 100".
    std::vector<std::string> steps_;
};

class DatabaseBackupLevelTest : public DatabaseBackupTest, public ::testing::WithParamInterface<int> {};

TEST_P(DatabaseBackupLevelTest, BackupAndRestoreGiveTheSameFilesWithTheirLogLines) {
    const auto level = static_cast<uint8_t>(GetParam());
    // Taken before the backup, these bytes are the reference for everything that follows: the
    // sizes in the log lines, the sections in the backup file and the files after the restore.
    const std::vector<std::string> before = FileBytes(TableFiles());
    // Makes sure the data file really needs more than one copy piece. Without this check a smaller
    // record layout would let the test pass while leaving the loop over several pieces unvisited.
    ASSERT_GT(before[0].size(), 65536u);
    ASSERT_GT(before[4].size(), 1024u);  // header and BLOB blocks
    ASSERT_TRUE(MakeBackup(level)) << (log_.empty() ? "" : log_.back());

    const std::string size[] = {std::to_string(before[0].size()), std::to_string(before[1].size()),
                                std::to_string(before[2].size()), std::to_string(before[3].size()),
                                std::to_string(before[4].size())};
    // The whole log is compared, so an extra, missing or reordered line fails too. The wording
    // differs between the two directions: a backup logs "(index)", while its progress steps and
    // the restore's lines say "(indexes)".
    EXPECT_EQ(log_, (std::vector<std::string>{
                        "Backup of database " + Dir() + " started at <time>",
                        "Backup file " + backup_ + " created",
                        "Starting backup of table KINSEN",
                        "Backing up table KINSEN (data) " + size[0] + " bytes",
                        "Backing up table KINSEN (index) " + size[1] + " bytes",
                        "Backup of table KINSEN completed",
                        "Starting backup of table JPDiary",
                        "Backing up table JPDiary (data) " + size[2] + " bytes",
                        "Backing up table JPDiary (index) " + size[3] + " bytes",
                        "Backing up table JPDiary (BLOBs) " + size[4] + " bytes",
                        "Backup of table JPDiary completed",
                        "Backup of database " + Dir() + " completed at <time>",
                    }));
    // Each file's progress under its table name and kind, ending at 100.
    for (const char* step : {"KINSEN (data) 100", "KINSEN (indexes) 100", "JPDiary (data) 100",
                             "JPDiary (indexes) 100", "JPDiary (BLOBs) 100"}) {
        // Only the closing step of each file is looked for, because the steps in between depend on
        // the file's size.
        EXPECT_NE(std::find(steps_.begin(), steps_.end(), step), steps_.end()) << step;
    }
    ExpectNoProtocolLock(LockPath());

    // The header, then the sections with their sizes; at level 0 each copy
    // is the file itself, compressed each one starts with the stream's mark.
    TBytes file(os_test::ReadBytes(backup_));
    // The header is the 16-byte signature, an 8-byte version, an 8-byte date, the description as a
    // text, a 4-byte count and then that many table names. The reads must follow this order, as
    // TBytes only moves forward.
    EXPECT_EQ(file.Take(16), Digest(GetEngineManager().SignatureDigest()));
    EXPECT_EQ(file.Number<int64_t>(), 45000);
    const double stored_date = file.Number<double>();
    EXPECT_GT(stored_date, 45000.0);  // a date of this century
    EXPECT_EQ(file.Text(), "Monthly");
    EXPECT_EQ(file.Number<int32_t>(), 2);
    EXPECT_EQ(file.Text(), "KINSEN");
    EXPECT_EQ(file.Text(), "JPDiary");
    if (level == 0) {
        const struct {
            std::string Name;
            int32_t BlobFields;  // -1: not stored before this file
        } sections[] = {{"KINSEN.dat", 0}, {"KINSEN.idx", -1}, {"JPDiary.dat", 1}, {"JPDiary.idx", -1},
                        {"JPDiary.blb", -1}};
        // A section is the file name, for a data file also a 4-byte number of BLOB fields, then
        // the 8-byte size and the bytes. That number tells whether a ".blb" section follows the
        // index: 0 for KINSEN, which has none, and 1 for JPDiary.
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(file.Text(), sections[i].Name);
            if (sections[i].BlobFields >= 0) {
                EXPECT_EQ(file.Number<int32_t>(), sections[i].BlobFields);
            }
            // This one is an ASSERT because the size decides how far the next Take moves; with a
            // wrong size all later sections would be read from the wrong place.
            ASSERT_EQ(file.Number<int64_t>(), static_cast<int64_t>(before[i].size()));
            EXPECT_TRUE(file.Take(before[i].size()) == before[i]) << sections[i].Name;
        }
        // Nothing may follow the last section, neither padding nor a trailer.
        EXPECT_TRUE(file.AtEnd());
    } else {
        EXPECT_EQ(file.Text(), "KINSEN.dat");
        EXPECT_EQ(file.Number<int32_t>(), 0);
        // For a compressed section too, the stored size is that of the original file, not of the
        // compressed stream behind it.
        EXPECT_EQ(file.Number<int64_t>(), static_cast<int64_t>(before[0].size()));
        EXPECT_EQ(file.Take(16), Digest(vorkellb::MD5DigestOfText("VORKEL_COMP")));
        // The stream opens with its 16-byte mark and one byte for the level, 17 bytes before the
        // first chunk. The damaged-chunk case further down counts on this.
        EXPECT_EQ(static_cast<uint8_t>(file.Take(1)[0]), level);
        // The compressed backup of all five files must be smaller than KINSEN's data file alone,
        // which shows that the data was really compressed and not just wrapped.
        EXPECT_LT(os_test::ReadBytes(backup_).size(), before[0].size());
    }

    // The header read back.
    std::string description;
    double date = 0;
    // The entry put in beforehand must be gone afterwards: the call replaces the list's content
    // and does not add to it.
    platform::TStringList tables = List({"left over"});
    ASSERT_TRUE(S().Database().BackupInfo(backup_, description, date, tables));
    EXPECT_EQ(description, "Monthly");
    // Exact equality is right for this double, since both values come from the same eight bytes of
    // the file.
    EXPECT_EQ(date, stored_date);
    EXPECT_EQ(Items(tables), (std::vector<std::string>{"KINSEN", "JPDiary"}));

    // Restored into the emptied folder: the same bytes under the stored names.
    RemoveTableFiles();
    log_.clear();
    steps_.clear();
    // The request is written in lower case and with an extension. It must still find KINSEN:
    // letter case is ignored, the log shows the name as asked for without ".dat", and the files
    // get their names from the backup.
    ASSERT_TRUE(RestoreTables({"kinsen.dat", "JPDiary"})) << (log_.empty() ? "" : log_.back());
    EXPECT_EQ(FileBytes(TableFiles()), before);
    EXPECT_EQ(log_, (std::vector<std::string>{
                        "Restore of database " + Dir() + " started at <time>",
                        "Backup file " + backup_ + " read",
                        "Starting restore of table kinsen",
                        "Restoring table kinsen (data) " + size[0] + " bytes",
                        "Restoring table kinsen (indexes) " + size[1] + " bytes",
                        "Restore of table kinsen completed",
                        "Starting restore of table JPDiary",
                        "Restoring table JPDiary (data) " + size[2] + " bytes",
                        "Restoring table JPDiary (indexes) " + size[3] + " bytes",
                        "Restoring table JPDiary (BLOBs) " + size[4] + " bytes",
                        "Restore of table JPDiary completed",
                        "Restore of database " + Dir() + " completed at <time>",
                    }));
    EXPECT_NE(std::find(steps_.begin(), steps_.end(), "JPDiary (BLOBs) 100"), steps_.end());
    ExpectNoProtocolLock(LockPath());
    // The restored tables open and read as before.
    TVORKELTableManager* kinsen = S().Open("KINSEN");
    // Record 2000 is the last one written, so it lies at the far end of the data; its letter is
    // 'Y'.
    EXPECT_EQ(ReadName(*kinsen, 2000), static_cast<char>('A' + 2000 % 26));
    S().Close(kinsen);
}

// JPDiary's sections lie behind KINSEN's, so the restore has to pass over two files it does not
// write. At level 6 the stored size is the original one and cannot serve as the distance to jump,
// so the stream itself has to be followed to its end.
TEST_P(DatabaseBackupLevelTest, RestoringTheSecondTableOnlySkipsTheFirstTablesStreams) {
    const auto level = static_cast<uint8_t>(GetParam());
    const std::vector<std::string> jpdiary = FileBytes({"JPDiary.dat", "JPDiary.idx", "JPDiary.blb"});
    ASSERT_TRUE(MakeBackup(level));
    RemoveTableFiles();
    log_.clear();
    // A name the backup does not hold is passed over without a word.
    ASSERT_TRUE(RestoreTables({"NotThere", "JPDiary"})) << (log_.empty() ? "" : log_.back());
    EXPECT_FALSE(std::filesystem::exists(Path("KINSEN.dat")));
    EXPECT_FALSE(std::filesystem::exists(Path("KINSEN.idx")));
    EXPECT_EQ(FileBytes({"JPDiary.dat", "JPDiary.idx", "JPDiary.blb"}), jpdiary);
    // Eight lines are the start, the file read, the table's start, its three files, the table's
    // end and the closing line. NotThere therefore has no line of its own, and index 2 is already
    // JPDiary.
    ASSERT_EQ(log_.size(), 8u);
    EXPECT_EQ(log_[2], "Starting restore of table JPDiary");
}

// Level 0 covers the plain copy and level 6 the compressed stream; the layout test has a branch
// for each.
INSTANTIATE_TEST_SUITE_P(Levels, DatabaseBackupLevelTest, ::testing::Values(0, 6));

TEST_F(DatabaseBackupTest, BackupInfoReadsTheDescriptionCutToWholeCharactersAndFailsQuietly) {
    // 254 single bytes and a double-byte character whose second byte is "\":
    // the character does not fit and is left out whole.
    const std::string long_description = std::string(254, 'a') + "\x95\x5C" + "tail";
    // A text can hold at most 255 bytes because its length is one byte. The first half of the
    // double-byte character would still fit as byte 255, but then the description would end in
    // half a character, so 254 bytes are stored.
    ASSERT_TRUE(S().Database().Backup(backup_, long_description, 0, List({"KINSEN"}), false, false));
    std::string description;
    double date = 0;
    platform::TStringList tables;
    ASSERT_TRUE(S().Database().BackupInfo(backup_, description, date, tables));
    EXPECT_EQ(description, std::string(254, 'a'));

    const std::string bytes = os_test::ReadBytes(backup_);
    std::string wrong_signature = bytes;
    // A single changed bit is enough to make the signature wrong, while the rest of the file stays
    // a proper backup.
    wrong_signature[0] = static_cast<char>(wrong_signature[0] ^ 0x01);
    // The short file is cut at 294 bytes: 32 for signature, version and date, 255 for the
    // description with its length byte, 4 for the count, and 3 that hold the first name's length
    // byte and "KI". The description is complete by then and is returned although the call fails.
    const struct {
        const char* Case;
        std::string Bytes;  // empty: no file
        std::string Description;
    } cases[] = {
        {"no file", "", ""},
        {"no backup", "Just some text that is no backup file at all", ""},
        {"wrong signature", wrong_signature, ""},
        // Ends inside the first table name: what came before is kept.
        {"short file", bytes.substr(0, 16 + 8 + 8 + 1 + 254 + 4 + 3), std::string(254, 'a')},
    };
    for (const auto& c : cases) {
        const std::string path = *backup_dir_ / "case.vbk";
        // Removed for every case, so that the case without a file does not find the one written by
        // the case before.
        std::filesystem::remove(path);
        if (!c.Bytes.empty()) os_test::WriteBytes(path, c.Bytes);
        description.clear();
        tables = List({"left over"});
        // Starts as true so that the check for false can only pass if the call really returned it.
        bool result = true;
        EXPECT_NO_THROW(result = S().Database().BackupInfo(path, description, date, tables)) << c.Case;
        EXPECT_FALSE(result) << c.Case;
        EXPECT_EQ(description, c.Description) << c.Case;
        EXPECT_EQ(tables.Count(), 0) << c.Case;
    }
}

// A backup file made by hand: the header with one table and one section at
// level 0 whose data file has the given name and size.
std::string HandMadeBackup(const std::string& DataName, int64_t DataSize, const std::string& Data) {
    // Only the data file's name and size are open to the caller, and the size is written as given,
    // whether or not Data has that length. This allows files such as one with a size of -5. The
    // table name in the header stays "evil" whatever DataName says.
    std::string bytes = Digest(GetEngineManager().SignatureDigest());
    // The width written follows from the argument's type, which is why the calls spell out int64_t
    // or int32_t; a plain 45000 would take the width of int and shift everything behind it.
    auto number = [&bytes](auto value) {
        char raw[sizeof(value)];
        platform::WriteLE(raw, 0, value);
        bytes.append(raw, sizeof(value));
    };
    auto text = [&bytes](const std::string& value) {
        bytes += static_cast<char>(value.size());
        bytes += value;
    };
    number(int64_t{45000});
    number(46000.5);
    text("made by hand");
    number(int32_t{1});
    text("evil");
    text(DataName);
    // Zero BLOB fields, so the table consists of a data and an index section and no ".blb" section
    // is due.
    number(int32_t{0});
    number(DataSize);
    bytes += Data;
    text("evil.idx");
    number(int64_t{0});
    return bytes;
}

// A header of 300 names of 255 bytes (more than a read buffer of 64 KiB)
// over 299 sections of another table and JPDiary's own: every name reads back whole, a
// file ending inside a late name keeps the names before it, and a restore
// finds JPDiary's section right behind the names.
TEST_F(DatabaseBackupTest, ALongListOfTableNamesReadsBackWholeAndTheSectionsFollowIt) {
    const std::vector<std::string> jpdiary = FileBytes({"JPDiary.dat", "JPDiary.idx", "JPDiary.blb"});
    // A real backup of one table serves as the raw material: its header start and its section are
    // cut out and put together again around a longer list of names.
    ASSERT_TRUE(MakeBackup(0, {"JPDiary"}));
    const std::string real = os_test::ReadBytes(backup_);
    // Signature, version, date, "Monthly", the count and "JPDiary".
    const std::size_t real_header = 16 + 8 + 8 + 1 + 7 + 4 + 1 + 7;
    // The header adds up to 52 bytes, so the table's section starts at offset 52.
    ASSERT_GT(real.size(), real_header);

    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        // The number makes each name unique, and the padding brings it to 255 bytes, the longest a
        // length byte allows. With that byte each name takes 256 bytes, and 300 of them take
        // 76,800.
        std::string name = "T" + std::to_string(i) + "_";
        name.resize(255, static_cast<char>('a' + i % 26));
        names.push_back(name);
    }
    std::string bytes = real.substr(0, 16 + 8 + 8 + 1 + 7);
    char count[4];
    platform::WriteLE<int32_t>(count, 0, 300);
    bytes.append(count, 4);
    std::vector<std::size_t> name_ends;
    for (const std::string& name : names) {
        bytes += static_cast<char>(name.size());
        bytes += name;
        // Remembers where each name ends, so that the file can later be cut at a known place
        // inside a chosen name.
        name_ends.push_back(bytes.size());
    }
    // JPDiary's section under another table's file names, which the restore skips.
    const std::string section = real.substr(real_header);
    // Byte 0x0b is 11, the length of "JPDiary.dat". Finding it here confirms that the header
    // length above is right before the section is reused.
    ASSERT_EQ(section.substr(0, 12), "\x0bJPDiary.dat");
    std::string skipped = section;
    for (const char* extension : {".dat", ".idx", ".blb"}) {
        const std::size_t at = skipped.find(std::string("\x0bJPDiary") + extension);
        ASSERT_NE(at, std::string::npos) << extension;
        // "Skipped" has seven letters like "JPDiary", so the length byte in front stays correct
        // and nothing behind it moves. The position is one past the match because the match begins
        // at that length byte.
        skipped.replace(at + 1, 7, "Skipped");
    }
    // 299 renamed sections and the real one make 300, the count given in the header. None of the
    // header's names is JPDiary; the restore finds the table by the file names in the sections.
    for (int i = 0; i < 299; ++i) bytes += skipped;
    bytes += section;
    os_test::WriteBytes(backup_, bytes);

    std::string description;
    double date = 0;
    platform::TStringList tables;
    ASSERT_TRUE(S().Database().BackupInfo(backup_, description, date, tables));
    EXPECT_EQ(description, "Monthly");
    EXPECT_EQ(Items(tables), names);

    RemoveTableFiles();
    log_.clear();
    ASSERT_TRUE(RestoreTables({"JPDiary"})) << (log_.empty() ? "" : log_.back());
    EXPECT_EQ(FileBytes({"JPDiary.dat", "JPDiary.idx", "JPDiary.blb"}), jpdiary);

    // Cut inside name 281 (index 280), past the first 64 KiB of the file.
    const std::string cut = bytes.substr(0, name_ends[279] + 100);
    ASSERT_GT(cut.size(), std::size_t{65536} + 16);
    os_test::WriteBytes(backup_, cut);
    tables = List({"left over"});
    EXPECT_FALSE(S().Database().BackupInfo(backup_, description, date, tables));
    // Exactly the 280 complete names are kept. The broken one is not added in part, and the
    // earlier entry is gone.
    EXPECT_EQ(Items(tables), std::vector<std::string>(names.begin(), names.begin() + 280));
    log_.clear();
    // Unlike the reading of the header, which returns false quietly, the restore of the same file
    // also logs the read error.
    EXPECT_FALSE(RestoreTables({"JPDiary"}));
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.back(), ErrorLine("restore", "VORKEL Engine Error # 9217 Error reading from the table or backup file '" +
                                                    backup_ + "'"));
    ExpectNoProtocolLock(LockPath());
}

// A count of table names larger than the rest of the file can hold (each
// name takes at least its length byte): the header reads back the names
// that are there and fails quietly at the file's end, and a restore fails
// with the read error. A count the bytes hold exactly reads whole.
TEST_F(DatabaseBackupTest, ACountOfNamesPastTheFileEndReadsTheNamesThereAndFails) {
    auto header = [](int32_t Count) {
        std::string bytes = Digest(GetEngineManager().SignatureDigest());
        char raw[8];
        platform::WriteLE<int64_t>(raw, 0, 45000);
        bytes.append(raw, 8);
        platform::WriteLE<double>(raw, 0, 46000.5);
        bytes.append(raw, 8);
        // Byte 0x0c is 12, the length of the description, so 13 bytes are taken in all.
        bytes += std::string("\x0cmade by hand", 13);
        // The 8-byte buffer is used again, but only its first four bytes are set and appended for
        // the count.
        platform::WriteLE<int32_t>(raw, 0, Count);
        bytes.append(raw, 4);
        return bytes;
    };
    // A zero byte is a complete empty name. So "\0", "\x01Z", "\0" gives three names, and a count
    // of 4 then meets the end of the file. The lengths are passed explicitly because a zero would
    // end a plain literal, and "\x02" stands apart from "AB" because A and B are hex digits and
    // would become part of the escape.
    const struct {
        const char* Case;
        int32_t Count;
        std::string Names;  // the bytes behind the count
        bool Result;
        std::vector<std::string> Read;
    } cases[] = {
        {"a million names in five bytes", 1000000, std::string(5, '\0'), false, std::vector<std::string>(5)},
        {"the largest count in four bytes", 0x7FFFFFFF, std::string("\x02" "AB" "\0", 4), false, {"AB", ""}},
        {"a count one past the bytes", 4, std::string("\0\x01Z\0", 4), false, {"", "Z", ""}},
        {"as many empty names as bytes", 4, std::string(4, '\0'), true, std::vector<std::string>(4)},
    };
    for (const auto& c : cases) {
        os_test::WriteBytes(backup_, header(c.Count) + c.Names);
        std::string description;
        double date = 0;
        platform::TStringList tables = List({"left over"});
        // Set to the opposite of what is expected, so a call that throws cannot pass as correct.
        bool result = !c.Result;
        EXPECT_NO_THROW(result = S().Database().BackupInfo(backup_, description, date, tables)) << c.Case;
        EXPECT_EQ(result, c.Result) << c.Case;
        EXPECT_EQ(description, "made by hand") << c.Case;
        EXPECT_EQ(date, 46000.5) << c.Case;
        EXPECT_EQ(Items(tables), c.Read) << c.Case;

        // The restore runs out of file too: in the names, or where the
        // sections should begin.
        log_.clear();
        // The last case fails here as well, though its header is complete: the file ends where the
        // first section should begin.
        EXPECT_FALSE(RestoreTables({"KINSEN"})) << c.Case;
        ASSERT_FALSE(log_.empty()) << c.Case;
        EXPECT_EQ(log_.back(), ErrorLine("restore", "VORKEL Engine Error # 9217 Error reading from the table or "
                                                    "backup file '" + backup_ + "'"))
            << c.Case;
        ExpectNoProtocolLock(LockPath());
    }
}

TEST_F(DatabaseBackupTest, DamagedBackupsFailTheRestoreWithItsErrorLineAndLeaveNothingLocked) {
    ASSERT_TRUE(MakeBackup(0));
    const std::string plain = os_test::ReadBytes(backup_);
    // Writes over the same file, so the uncompressed bytes had to be read first. The plain copy is
    // used for the cut in the second table, the compressed one for the damaged chunk.
    ASSERT_TRUE(MakeBackup(6));
    const std::string bytes = os_test::ReadBytes(backup_);
    std::string wrong_signature = bytes;
    wrong_signature[5] = static_cast<char>(wrong_signature[5] ^ 0x40);
    std::string damaged_chunk = bytes;
    // The first chunk length of KINSEN's data stream: far beyond any chunk.
    const std::size_t first_chunk = 16 + 8 + 8 + 8 + 4 + 7 + 8 + 11 + 4 + 8 + 17;
    platform::WriteLE<int32_t>(damaged_chunk.data(), first_chunk, 0x7FFFFFF0);
    const std::string read_error = "VORKEL Engine Error # 9217 Error reading from the table or backup file '";
    const std::string invalid = "VORKEL Engine Error # 12036 The table or backup file '";

    const struct {
        const char* Case;
        std::string Bytes;  // empty: no file
        std::string Message;
        bool KinsenRestored;
    } cases[] = {
        {"no file", "", "VORKEL Engine Error # 11010 Table or backup file '" + backup_ + "' does not exist", false},
        {"wrong signature", wrong_signature, invalid + backup_ + "' is not valid", false},
        {"ends in the header", bytes.substr(0, 30), read_error + backup_ + "'", false},
        // Ends inside JPDiary's data: KINSEN, restored before, stays restored.
        {"ends in the second table", plain.substr(0, plain.size() - 200), read_error + backup_ + "'", true},
        {"damaged chunk length", damaged_chunk, invalid + backup_ + "' is not valid", false},
        // Sizes and names the engine never writes.
        {"negative size", HandMadeBackup("evil.dat", -5, ""), invalid + backup_ + "' is not valid", false},
        {"name with a directory", HandMadeBackup("../evil.dat", 3, "abc"), invalid + backup_ + "' is not valid",
         false},
    };
    for (const auto& c : cases) {
        // Every case starts with an empty folder, so a KINSEN.idx found afterwards can only come
        // from this restore.
        RemoveTableFiles();
        std::filesystem::remove(backup_);
        if (!c.Bytes.empty()) os_test::WriteBytes(backup_, c.Bytes);
        log_.clear();
        // The names of the hand-made tables are asked for too, in both spellings, so their
        // sections are not simply skipped as tables nobody wanted.
        EXPECT_FALSE(RestoreTables({"KINSEN", "JPDiary", "evil", "../evil"})) << c.Case;
        ASSERT_FALSE(log_.empty()) << c.Case;
        EXPECT_EQ(log_.back(), ErrorLine("restore", c.Message)) << c.Case;
        EXPECT_EQ(std::filesystem::exists(Path("KINSEN.idx")), c.KinsenRestored) << c.Case;
        EXPECT_FALSE(std::filesystem::exists(backup_dir_->Path() / "evil.dat")) << c.Case;
        // "../evil.dat" seen from the database folder would land in its parent. Any such file is
        // also removed at the end of the case, so that it cannot affect the next one.
        EXPECT_FALSE(std::filesystem::exists(dir_->Path().parent_path() / "evil.dat")) << c.Case;
        ExpectNoProtocolLock(LockPath());
        std::filesystem::remove(dir_->Path().parent_path() / "evil.dat");
    }
    // Another process can write again: the database's bytes were released.
    EXPECT_EQ(RunProbe({"try", Dir(), "KINSEN", "write", "--timeout-ms", "200"}).Lines,
              std::vector<std::string>{"OK"});
}

TEST_F(DatabaseBackupTest, WhileABackupRunsOthersReadButNobodyWritesAndARestoreShutsOutReadersToo) {
    // Asked from another process once KINSEN has been copied and closed again.
    std::vector<std::string> answers;
    auto ask_when = [&](const std::string& Line) {
        // Takes the place of the fixture's handler, so log_ gets nothing in this test. Line is
        // captured by value because the handler runs long after ask_when has returned and its
        // argument is gone.
        S().Database().OnLog = [&answers, Line, this](const std::string& line) {
            if (line != Line) return;
            for (const char* lock : {"read", "write", "trans"}) {
                // The handler is called from within the running backup or restore, which waits for
                // it. The other process therefore meets the locks as they are held halfway
                // through.
                const auto lines = RunProbe({"try", Dir(), "KINSEN", lock, "--timeout-ms", "200"}).Lines;
                answers.push_back(std::string(lock) + ": " + (lines.empty() ? "" : lines.front()));
            }
        };
    };
    const std::string no_trans =
        "ERROR 10229 VORKEL Engine Error # 10229 Transaction cannot lock the database '" + Dir() + "'";
    const std::string no_write = "ERROR 10227 VORKEL Engine Error # 10227 Cannot write lock the table 'KINSEN'";
    ask_when("Starting backup of table JPDiary");
    ASSERT_TRUE(MakeBackup(0));
    // During a backup others may still read the table, but neither a write lock nor a transaction
    // is granted.
    EXPECT_EQ(answers, (std::vector<std::string>{"read: OK", "write: " + no_write, "trans: " + no_trans}));

    answers.clear();
    ask_when("Starting restore of table JPDiary");
    ASSERT_TRUE(RestoreTables({"KINSEN", "JPDiary"}));
    ASSERT_EQ(answers.size(), 3u);
    // Searching from position 0 only and comparing with 0 tests for a beginning. Here that is the
    // error number for the refused read, which a backup would have allowed.
    EXPECT_EQ(answers[0].rfind("read: ERROR 10225 ", 0), 0u) << answers[0];
    EXPECT_EQ(answers[1], "write: " + no_write);
    EXPECT_EQ(answers[2], "trans: " + no_trans);
    ExpectNoProtocolLock(LockPath());
}

TEST_F(DatabaseBackupTest, ABackupWaitsForOtherWritersAndFailsWithoutLeavingAFile) {
    const std::string translock =
        "VORKEL Engine Error # 10229 Transaction cannot lock the database '" + Dir() + "'";
    const struct {
        const char* Lock;
        bool Succeeds;
    } cases[] = {{"read", true}, {"write", false}, {"trans", false}};
    // A reader in another process does not disturb a backup, while a writer or a transaction there
    // makes it give up with error 10229.
    for (const auto& c : cases) {
        std::filesystem::remove(backup_);
        ProbeProcess holder({"hold", Dir(), "JPDiary", c.Lock, os_test::kHoldUntilStopped});
        // Waiting for this line ensures that the other process has its lock before the backup
        // starts; otherwise the result would depend on which came first.
        ASSERT_EQ(holder.ReadLine(), "HELD") << c.Lock;
        log_.clear();
        EXPECT_EQ(MakeBackup(0), c.Succeeds) << c.Lock;
        EXPECT_EQ(std::filesystem::exists(backup_), c.Succeeds) << c.Lock;
        if (!c.Succeeds) {
            // The log goes straight from the start to the error, without the line about a created
            // file: the lock is refused before the backup file is made.
            EXPECT_EQ(log_, (std::vector<std::string>{"Backup of database " + Dir() + " started at <time>",
                                                      ErrorLine("backup", translock)}))
                << c.Lock;
        }
        holder.Stop();
        ExpectNoProtocolLock(LockPath());
    }
}

TEST_F(DatabaseBackupTest, AFailedBackupDeletesItsFileAndReleasesTheDatabase) {
    // A table that is not there.
    EXPECT_FALSE(MakeBackup(0, {"KINSEN", "Missing"}));
    EXPECT_FALSE(std::filesystem::exists(backup_));
    ASSERT_GE(log_.size(), 2u);
    EXPECT_EQ(log_[log_.size() - 2], "Starting backup of table Missing");
    EXPECT_EQ(log_.back().rfind(ErrorLine("backup", "VORKEL Engine Error # 11010 "), 0), 0u) << log_.back();
    // The tables opened for copying must be closed on the failing path too.
    EXPECT_TRUE(S().Database().TableManagers().empty());
    ExpectNoProtocolLock(LockPath());

    // A backup file that cannot be made.
    log_.clear();
    const std::string nowhere = *backup_dir_ / "no folder/monthly.vbk";
    EXPECT_FALSE(S().Database().Backup(nowhere, "", 0, List({"KINSEN"}), false, false));
    // Just the start and the error line, as the failure comes before the first table. Only the
    // beginning of the error is compared and its number is left open.
    ASSERT_EQ(log_.size(), 2u);
    EXPECT_EQ(log_[1].rfind(ErrorLine("backup", "VORKEL Engine Error # "), 0), 0u) << log_[1];
    ExpectNoProtocolLock(LockPath());
    // A transaction lock granted to another process shows that both failed backups gave up their
    // hold on the database.
    EXPECT_EQ(RunProbe({"try", Dir(), "KINSEN", "trans", "--timeout-ms", "200"}).Lines,
              std::vector<std::string>{"OK"});
}

TEST_F(DatabaseBackupTest, ARestoreNeverOverwritesAFileThatIsOpenOrATableInUse) {
    ASSERT_TRUE(MakeBackup(0));
    const std::vector<std::string> before = FileBytes(TableFiles());
    // Writes lower-case letters into records 1 to 10, where record 1 had 'B' and now gets 'b'.
    // Without a difference, a restore that wrongly replaced the files would go unnoticed.
    Fill("KINSEN", 10, 'a');  // the files now differ from the backup
    const std::vector<std::string> changed = FileBytes(TableFiles());
    const std::string in_use = "VORKEL Engine Error # 11013 Access denied to table or backup file '";

    // Open in this process: the table stays as it is.
    TVORKELTableManager* kinsen = S().Open("KINSEN");
    log_.clear();
    EXPECT_FALSE(RestoreTables({"KINSEN"}));
    // The data file is the first one the restore wants to replace, so it is the one named. In the
    // next case only the index is open, and the message names that file.
    EXPECT_EQ(log_.back(), ErrorLine("restore", in_use + Path("KINSEN.dat") + "'"));
    EXPECT_EQ(FileBytes(TableFiles()), changed);
    S().Close(kinsen);
    ExpectNoProtocolLock(LockPath());

    // Open in another process.
    {
        ProbeProcess holder({"open", Path("KINSEN.idx"), "shared", os_test::kHoldUntilStopped});
        ASSERT_EQ(holder.ReadLine(), "OPEN");
        log_.clear();
        EXPECT_FALSE(RestoreTables({"KINSEN"}));
        EXPECT_EQ(log_.back(), ErrorLine("restore", in_use + Path("KINSEN.idx") + "'"));
        holder.Stop();
    }
    ExpectNoProtocolLock(LockPath());

    // Another process reading the table: nobody reads while files are replaced.
    {
        // A read lock is enough to stop a restore, whereas a backup goes ahead beside it.
        ProbeProcess holder({"hold", Dir(), "KINSEN", "read", os_test::kHoldUntilStopped});
        ASSERT_EQ(holder.ReadLine(), "HELD");
        log_.clear();
        EXPECT_FALSE(RestoreTables({"KINSEN"}));
        EXPECT_EQ(log_.back(),
                  ErrorLine("restore", "VORKEL Engine Error # 10229 Transaction cannot lock the database '" + Dir() +
                                           "'"));
        holder.Stop();
    }
    ExpectNoProtocolLock(LockPath());

    log_.clear();
    // With every holder gone the same request succeeds, so the refusals above came from the files
    // and locks in use and not from the backup itself.
    EXPECT_TRUE(RestoreTables({"KINSEN"})) << log_.back();
    EXPECT_EQ(FileBytes(TableFiles()), before);
}

TEST_F(DatabaseBackupTest, TablesMoveThroughBackupsBetweenADiskAndTheInMemoryDatabase) {
    ASSERT_TRUE(MakeBackup(6));
    const std::vector<std::string> before = FileBytes(TableFiles());
    // In-memory files outlive their database: the next test finds none of them.
    struct TDropMemoryFiles {
        ~TDropMemoryFiles() {
            for (const char* name : {"KINSEN.dat", "KINSEN.idx", "JPDiary.dat", "JPDiary.idx", "JPDiary.blb",
                                     "vorkel.lck"}) {
                GetEngineManager().FileRegistry().DeleteFile(name, true);
            }
        }
    } drop_memory_files;
    // Created after drop_memory_files and therefore destroyed before it if an ASSERT ends the test
    // early: the session lets go of the in-memory files before they are deleted.
    auto session = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
    TVORKELDatabaseManager* memory = session->OpenDatabase("Memory", "", false, false, false);
    ASSERT_TRUE(memory->InMemory());
    ASSERT_TRUE(memory->Restore(backup_, List({"KINSEN", "JPDiary"}), false, false));
    EXPECT_TRUE(GetEngineManager().FileRegistry().FileExists("JPDiary.blb", true, false));
    // The name has no folder, so this looks in the current directory: restoring into memory must
    // not write the table to disk there.
    EXPECT_FALSE(std::filesystem::exists("KINSEN.dat"));
    auto* kinsen = static_cast<TVORKELTableManager*>(
        memory->OpenTable("KINSEN", "", false, false, false, false, false, true));
    EXPECT_EQ(ReadName(*kinsen, 2000), static_cast<char>('A' + 2000 % 26));
    memory->CloseTable(kinsen, false, false, false, false);

    const std::string from_memory = *backup_dir_ / "memory.vbk";
    // The way back uses level 0 where the way in used level 6. The final comparison thus covers
    // disk to compressed backup, to memory, to plain backup and to disk again, with the same bytes
    // at the end.
    EXPECT_TRUE(memory->Backup(from_memory, "", 0, List({"KINSEN", "JPDiary"}), false, false));
    session.reset();
    RemoveTableFiles();
    ASSERT_TRUE(S().Database().Restore(from_memory, List({"KINSEN", "JPDiary"}), false, false));
    EXPECT_EQ(FileBytes(TableFiles()), before);
}

TEST_F(DatabaseBackupTest, ARunningTransactionIsCommittedFirst) {
    S().Database().StartTransaction(false);
    ASSERT_TRUE(S().Database().InTransaction());
    EXPECT_TRUE(MakeBackup(0));
    EXPECT_FALSE(S().Database().InTransaction());
    // A second transaction is needed because the backup has already ended the first one; the
    // restore is checked in the same way.
    S().Database().StartTransaction(false);
    EXPECT_TRUE(RestoreTables({"KINSEN"}));
    EXPECT_FALSE(S().Database().InTransaction());
    ExpectNoProtocolLock(LockPath());
}

// On a local database these calls report failure by returning false. On a remote session that
// cannot connect they raise error 11280 instead, even BackupInfo, which otherwise fails without a
// word.
TEST(DatabaseBackupRemoteTest, RemoteSessionsRaiseThatNoServerCanBeReached) {
    table_test::EnsureEngine();
    TVORKELSessionManager session(&GetEngineManager());
    remote_test::MemoryLine line;
    line.FailOpen = true;
    session.SetClientSocketFactory([&line] { return std::make_unique<remote_test::MemorySocket>(line); });
    session.SetIsRemote(true);
    // Opening the database succeeds without a connection; the error comes only with the first call
    // that needs the server.
    TVORKELDatabaseManager* database = session.OpenDatabase("Diary", "", false, true, false);
    std::string description;
    double date = 0;
    platform::TStringList tables;
    EXPECT_EQ(ErrorCodeOf([&] { database->Backup("b.vbk", "", 0, List({"KINSEN"}), true, true); }), 11280);
    EXPECT_EQ(ErrorCodeOf([&] { database->BackupInfo("b.vbk", description, date, tables); }), 11280);
    EXPECT_EQ(ErrorCodeOf([&] { database->Restore("b.vbk", List({"KINSEN"}), true, true); }), 11280);
}

}  // namespace
