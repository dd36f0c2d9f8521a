// The table manager's files and definitions: creating a table's files (and
// removing only the files a failed creation made), opening them shared or
// exclusively (also against another process), the use count, recreating a
// missing index file and reporting a truncated one, the password of an
// enciphered table, renaming to the backup extensions, deleting, and the
// forwarded header values.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/database/password.h"
#include "tests/engine/storage/os/os_test_support.h"
#include "tests/engine/storage/database/table_manager/table_manager_test_support.h"

namespace {

using namespace table_manager_test;
using os_test::ProbeProcess;
using os_test::RunProbe;
namespace fs = std::filesystem;

// Each test works on real files in the fixture's directory: S() drives the engine in this process,
// and the probe program looks at the same files from another one. That is why many tests close a
// table before they read its bytes or start a probe.
class TableFilesTest : public TableManagerTest {};

TEST_F(TableFilesTest, CreatedTableOpensWithItsDefinitionsThroughTheDatabase) {
    // SimpleTable(true) adds the Memo field as field 3, which is what brings the .blb file in.
    // Name is field 2, so the secondary index below is built on Name.
    TTableSpec spec = SimpleTable(true);
    spec.Secondary.push_back(table_test::Index("ByName", spec.Fields, {2}, false, 0));
    S().Create("Diary", spec);
    for (const char* name : {"Diary.dat", "Diary.idx", "Diary.blb"}) EXPECT_TRUE(fs::exists(Path(name))) << name;

    // The open uses another letter case than the create, as do the lookups of "name" and "byname"
    // below: names are matched without regard to case.
    TVORKELTableManager* table = S().Open("diary");
    ASSERT_NE(dynamic_cast<TVORKELTableManager*>(S().Database().TableManagers().front().get()), nullptr);
    EXPECT_TRUE(table->GetIsOpen());
    EXPECT_FALSE(table->GetMissingIndex());
    EXPECT_NE(table->GetTableLockManager(), nullptr);
    EXPECT_EQ(table->GetFieldCount(), 3);
    EXPECT_EQ(table->GetBlobFieldCount(), 1);
    EXPECT_EQ(table->GetFieldNumber("name"), 2);
    EXPECT_EQ(table->GetFieldDefinitionByNumber(3)->FieldName, "Memo");
    // The count covers secondary indexes only. The automatic primary index at position 0 and the
    // text index at TextIndexPos exist as well but are not part of the 1.
    EXPECT_EQ(table->GetIndexCount(), 1);
    EXPECT_TRUE(table->GetAutoPrimaryIndex());
    EXPECT_TRUE(table->IndexExists("byname"));
    const TVORKELIndexDefinition* text = table->GetIndexDefinition(vorkelcn::TextIndexPos);
    EXPECT_EQ(text->IndexName, "Sys Text");
    EXPECT_EQ(text->KeySize, 68);
    EXPECT_EQ(text->KeyCompressionType, vorkelcn::icFull);
    EXPECT_TRUE(text->NoKeyStatistics);
    EXPECT_EQ(table->GetIndexPageSize(), 4096);
    EXPECT_EQ(table->GetBlobBlockSize(), 512);
    EXPECT_EQ(table->GetUserMajorVersion(), 1);
    // LastAutoIncID -1 means "none given" and is stored as 0.
    EXPECT_EQ(table->GetLastAutoIncID(), 0);
    EXPECT_FALSE(table->GetEncrypted());
    EXPECT_EQ(table->GetPassword(), "");
    S().Close(table);
    // Without SetKeepTablesOpen the last close also takes the table manager out of the database's
    // list, so the pointer must not be used after this.
    EXPECT_TRUE(S().Database().TableManagers().empty());
}

// A table whose files were rebuilt elsewhere (as another process's
// alteration moves new files in) between two opens is read as it is now,
// every field and index definition, also when it has more definitions than
// the first read of its header takes; the lock file keeps the table's entry.
TEST_F(TableFilesTest, ATableRebuiltBetweenTwoOpensIsReadAsItIsNow) {
    // Builds a table shape from two counts. Every third field is a string of 30, the others are
    // integers, so shape(40, 3) has 13 strings and 27 integers. Index i is keyed on field i, so
    // Indexes must not be greater than Fields.
    auto shape = [](int Fields, int Indexes) {
        TTableSpec spec;
        for (int i = 1; i <= Fields; ++i) {
            spec.Fields.push_back(i % 3 == 0 ? table_test::Field("Text" + std::to_string(i), vorkelcn::dtString, 0, 30)
                                             : table_test::Field("Num" + std::to_string(i), vorkelcn::dtInteger));
        }
        // The fields are laid out before the indexes are built, because Index is handed the field
        // list and should see it in its final form.
        table_test::LayOut(spec.Fields);
        for (int i = 1; i <= Indexes; ++i) {
            spec.Secondary.push_back(table_test::Index("By" + std::to_string(i), spec.Fields,
                                                       {static_cast<int16_t>(i)}, false, 0));
        }
        return spec;
    };
    // The cases both grow and shrink the definitions. Growing shows that none are cut off,
    // shrinking shows that none of the earlier ones stay behind.
    const struct {
        const char* What;
        int FieldsBefore, IndexesBefore, FieldsAfter, IndexesAfter;
    } cases[] = {
        {"2 fields to 40 and three indexes", 2, 0, 40, 3},
        {"40 fields to 2", 40, 3, 2, 0},
        {"12 fields to 11, one index to two", 12, 1, 11, 2},
        {"9 fields to 10", 9, 0, 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // The subtraction gives the case's place in the array, so the tables are Shape0 to Shape3.
        // It works only because c is a reference to the element; a copy would have an unrelated
        // address.
        const std::string name = "Shape" + std::to_string(&c - cases);
        S().Create(name, shape(c.FieldsBefore, c.IndexesBefore));
        // One open and close makes the engine know the table in its first shape and gives it an
        // entry in the lock file, while leaving no user on the files that are overwritten next.
        S().Close(S().Open(name));
        const int32_t entry = S().Database().LockManager()->FindTable(name);
        ASSERT_GE(entry, 0);

        S().Create("Rebuilt", shape(c.FieldsAfter, c.IndexesAfter));
        // Two extensions are enough, because the shapes have no BLOB field and so no .blb file.
        for (const char* extension : {".dat", ".idx"}) {
            fs::copy_file(Path("Rebuilt" + std::string(extension)), Path(name + extension),
                          fs::copy_options::overwrite_existing);
        }
        TVORKELTableManager* rebuilt = S().Open("Rebuilt");
        TVORKELTableManager* table = S().Open(name);
        // The count is checked against the case's own number and not against the other table, so
        // two reads that went wrong in the same way would not pass. It is an ASSERT because the
        // loop below relies on that many definitions.
        ASSERT_EQ(table->GetFieldCount(), c.FieldsAfter);
        for (uint16_t i = 1; i <= c.FieldsAfter; ++i) {
            const TVORKELFieldDefinition& got = *table->GetFieldDefinitionByPos(i);
            const TVORKELFieldDefinition& want = *rebuilt->GetFieldDefinitionByPos(i);
            EXPECT_EQ(got.FieldName, want.FieldName) << i;
            EXPECT_EQ(got.FieldNum, want.FieldNum) << i;
            EXPECT_EQ(got.DataType, want.DataType) << i;
            EXPECT_EQ(got.Length, want.Length) << i;
            EXPECT_EQ(got.DataSize, want.DataSize) << i;
            EXPECT_EQ(got.Offset, want.Offset) << i;
        }
        EXPECT_EQ(table->GetRecordSize(), rebuilt->GetRecordSize());
        ASSERT_EQ(table->GetIndexCount(), c.IndexesAfter);
        // Goes through every position, used or not. After the case that goes from three indexes to
        // none, a definition left over at positions 1 to 3 would show up here. Field positions
        // start at 1, index positions at 0.
        for (uint8_t position = 0; position < vorkelcn::IndexDefinitionPositions; ++position) {
            const TVORKELIndexDefinition& got = *table->GetIndexDefinition(position);
            const TVORKELIndexDefinition& want = *rebuilt->GetIndexDefinition(position);
            EXPECT_EQ(got.IndexName, want.IndexName) << int(position);
            EXPECT_EQ(got.KeySize, want.KeySize) << int(position);
            EXPECT_EQ(got.KeyFieldCount, want.KeyFieldCount) << int(position);
            EXPECT_EQ(got.KeyFields, want.KeyFields) << int(position);
            EXPECT_EQ(got.KeyUnique, want.KeyUnique) << int(position);
        }
        // The entry belongs to the table's name, so replacing the files must not give the table a
        // new one.
        EXPECT_EQ(S().Database().LockManager()->FindTable(name), entry);
        S().Close(table);
        S().Close(rebuilt);
        // The next case creates "Rebuilt" again with another shape, so this one has to be closed
        // and deleted first.
        S().Database().DeleteTable("Rebuilt");
    }
}

TEST_F(TableFilesTest, OpeningTwiceCountsUsersAndTouchesNoFileTheSecondTime) {
    S().Create("KINSEN", SimpleTable());
    TVORKELTableManager* first = S().Open("KINSEN");
    // A second open that looked at the files would find the index missing.
    fs::rename(Path("KINSEN.idx"), Path("KINSEN.moved"));
    TVORKELTableManager* second = S().Open("KINSEN");
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->GetUseCount(), 2);
    EXPECT_FALSE(first->GetMissingIndex());
    // The use count goes from 2 to 1, so the files stay open for the other user. Only the close
    // that brings it to 0 may end the table.
    S().Close(first);
    EXPECT_TRUE(first->GetIsOpen());
    EXPECT_EQ(first->GetUseCount(), 1);
    S().Close(first);
    fs::rename(Path("KINSEN.moved"), Path("KINSEN.idx"));
}

TEST_F(TableFilesTest, DeletedIndexFileIsRecreatedAtOpen) {
    TTableSpec spec = SimpleTable();
    spec.Secondary.push_back(table_test::Index("ByName", spec.Fields, {2}, false, 0));
    S().Create("KAMOKU", spec);
    fs::remove(Path("KAMOKU.idx"));

    TVORKELTableManager* table = S().Open("KAMOKU");
    EXPECT_TRUE(table->GetMissingIndex());
    EXPECT_TRUE(fs::exists(Path("KAMOKU.idx")));
    // The definition of ByName was kept in the index file and is lost with it. What comes back is
    // the automatic primary index and the text index, which need nothing from the old file.
    EXPECT_EQ(table->GetIndexCount(), 0);
    EXPECT_TRUE(table->GetAutoPrimaryIndex());
    EXPECT_EQ(table->GetIndexDefinition(0)->KeySize, 5);
    EXPECT_TRUE(table->GetIndexDefinition(0)->KeyUnique);
    EXPECT_EQ(table->GetIndexDefinition(vorkelcn::TextIndexPos)->IndexName, "Sys Text");
    EXPECT_FALSE(table->IndexExists("ByName"));
    S().Close(table);

    // The recreated file is a sound index file of its own.
    table = S().Open("KAMOKU");
    // The missing-index mark tells about one open only. It was true for the open that made the
    // file and is false for the next one, which finds it there.
    EXPECT_FALSE(table->GetMissingIndex());
    EXPECT_EQ(table->GetIndexDefinition(vorkelcn::TextIndexPos)->KeySize, 68);
    S().Close(table);
}

TEST_F(TableFilesTest, TruncatedIndexFileIsReportedAndLeftAlone) {
    TTableSpec spec = SimpleTable();
    spec.Secondary.push_back(table_test::Index("ByName", spec.Fields, {2}, false, 0));
    S().Create("KAMOKU", spec);
    // A file of 300 bytes is still present but too short for what the open reads. This must not be
    // taken for a missing index, or the recreation would overwrite what is left of the file.
    fs::resize_file(Path("KAMOKU.idx"), 300);

    EXPECT_EQ(ErrorCodeOf([&] { S().Open("KAMOKU"); }), vorkelcn::VORKEL_READERR);
    EXPECT_EQ(FileSize(Path("KAMOKU.idx")), 300);
    EXPECT_TRUE(S().Database().TableManagers().empty());
    // The failed open left nothing held.
    for (const char* name : {"KAMOKU.dat", "KAMOKU.idx"}) {
        // An exclusive open succeeds only when nobody else has the file, so "OK" from another
        // process proves that the failed open closed both files.
        EXPECT_EQ(RunProbe({"tryopen", Path(name), "exclusive"}).Lines, (std::vector<std::string>{"OK"})) << name;
    }
}

TEST_F(TableFilesTest, FailedCreateRemovesOnlyTheFilesItMade) {
    // A BLOB file left from something else, and an index that cannot be added.
    os_test::WriteBytes(Path("Broken.blb"), "stale");
    // The Memo field makes the table need Broken.blb, the very name that is already taken by the
    // stale file.
    TTableSpec spec = SimpleTable(true);
    spec.Secondary.push_back(table_test::Index("Twice", spec.Fields, {1}, false, 0));
    spec.Secondary.push_back(table_test::Index("Twice", spec.Fields, {2}, false, 0));
    // The code is that of the second index named "Twice", which shows that the create was ended by
    // the index and not by the stale BLOB file. The cleanup must then tell its own .dat and .idx
    // from the .blb it found.
    EXPECT_EQ(ErrorCodeOf([&] { S().Create("Broken", spec); }), vorkelcn::VORKEL_INDEXEXISTS);
    EXPECT_FALSE(fs::exists(Path("Broken.dat")));
    EXPECT_FALSE(fs::exists(Path("Broken.idx")));
    EXPECT_EQ(os_test::ReadBytes(Path("Broken.blb")), "stale");
    EXPECT_TRUE(S().Database().TableManagers().empty());
}

TEST_F(TableFilesTest, CreateOverATableKeptOpenClosesItFirstAndLeavesNoUserOnFailure) {
    S().Create("KINSEN", SimpleTable());
    S().Database().SetKeepTablesOpen(true);
    TVORKELTableManager* kept = S().Open("KINSEN");
    // With tables kept open this close leaves the manager in the list with its files open in
    // shared mode and no user, which is the state the create below has to cope with.
    S().Close(kept);
    ASSERT_TRUE(kept->GetIsOpen());

    // The kept table's own shared files do not make the create fail.
    TVORKELTableManager* created = S().CreateOpen("KINSEN", SimpleTable(true));
    // The kept manager is used again for the new table, now opened exclusively with three fields,
    // and the create counts as its single user.
    EXPECT_EQ(created, kept);
    EXPECT_TRUE(created->GetExclusive());
    EXPECT_EQ(created->GetUseCount(), 1);
    EXPECT_EQ(created->GetFieldCount(), 3);
    EXPECT_TRUE(fs::exists(Path("KINSEN.blb")));
    S().Close(created);
    // The table was open exclusively, so it is closed for good although the database keeps tables
    // open. Keeping it would shut out everybody else.
    EXPECT_TRUE(S().Database().TableManagers().empty());

    // A failed create over a kept table leaves no table manager with a user.
    S().Close(S().Open("KINSEN"));
    // This makes sure that the shared open was kept, so that the failing create really starts from
    // a kept table.
    ASSERT_EQ(S().Database().TableManagers().size(), 1u);
    TTableSpec broken = SimpleTable();
    broken.Secondary.push_back(table_test::Index("Twice", broken.Fields, {1}, false, 0));
    broken.Secondary.push_back(table_test::Index("Twice", broken.Fields, {2}, false, 0));
    EXPECT_EQ(ErrorCodeOf([&] { S().CreateOpen("KINSEN", broken); }), vorkelcn::VORKEL_INDEXEXISTS);
    EXPECT_TRUE(S().Database().TableManagers().empty());
    // The name must be free for use again after the failure: the same table can be created and
    // deleted with nothing in the way.
    S().Create("KINSEN", SimpleTable());
    S().Database().DeleteTable("KINSEN");
    EXPECT_FALSE(fs::exists(Path("KINSEN.dat")));
}

TEST_F(TableFilesTest, CreateOverATableAnotherProcessHoldsDeletesNothing) {
    S().Create("KINSEN", SimpleTable(true));
    const std::string data = os_test::ReadBytes(Path("KINSEN.dat"));
    ProbeProcess holder({"open", Path("KINSEN.dat"), "shared", os_test::kHoldUntilStopped});
    // Waiting for this line makes sure that the other process has the file open before the create
    // is tried. Without it the create could win the race and succeed.
    ASSERT_EQ(holder.ReadLine(), "OPEN");
    EXPECT_EQ(ErrorCodeOf([&] { S().Create("KINSEN", SimpleTable(true)); }), vorkelcn::VORKEL_OSEACCES);
    // The holder has only the .dat file, yet the .idx and .blb files must survive too. So the
    // create has to find out that the table is in use before it deletes the first file.
    EXPECT_EQ(os_test::ReadBytes(Path("KINSEN.dat")), data);
    EXPECT_TRUE(fs::exists(Path("KINSEN.idx")));
    EXPECT_TRUE(fs::exists(Path("KINSEN.blb")));
}

TEST_F(TableFilesTest, ExclusiveAndSharedOpensExcludeEachOtherAcrossProcesses) {
    S().Create("KINSEN", SimpleTable());
    TVORKELTableManager* shared = S().Open("KINSEN");
    EXPECT_EQ(RunProbe({"try", Dir(), "KINSEN", "exclusive"}).Lines,
              (std::vector<std::string>{
                  "ERROR 11013 VORKEL Engine Error # 11013 Access denied to table or backup file 'KINSEN'"}));
    // A second shared open from another process is allowed while this one holds the table, so the
    // refusal above comes from the exclusive mode and not from the table being open at all.
    EXPECT_EQ(RunProbe({"try", Dir(), "KINSEN", "read", "--timeout-ms", "200"}).Lines,
              (std::vector<std::string>{"OK"}));
    S().Close(shared);

    // Now the roles change: the other process holds the table exclusively and the shared open here
    // is refused, leaving no table manager behind.
    ProbeProcess holder({"hold", Dir(), "KINSEN", "exclusive", os_test::kHoldUntilStopped});
    ASSERT_EQ(holder.ReadLine(), "HELD");
    EXPECT_EQ(ErrorCodeOf([&] { S().Open("KINSEN"); }), vorkelcn::VORKEL_OSEACCES);
    EXPECT_TRUE(S().Database().TableManagers().empty());
    holder.Stop();
    TVORKELTableManager* exclusive = S().Open("KINSEN", true);
    // An exclusive table has no other users to agree with, so it gets no lock manager. Code that
    // uses GetTableLockManager must expect null here, unlike after a shared open.
    EXPECT_EQ(exclusive->GetTableLockManager(), nullptr);
    S().Close(exclusive);
}

// ---- Passwords ------------------------------------------------------------------------

// The digest an enciphered table stores: the password's MD5 digest
// enciphered with that password's own cipher.
vorkellb::TMD5Digest StoredDigest(const std::string& password) {
    TVORKELPassword key(nullptr);
    key.Initialize(password);
    vorkellb::TMD5Digest digest = key.Digest();
    // Enciphers in place, and in the local copy, so the digest held by the key itself is not
    // changed.
    GetEngineManager().Hooks().Encrypt(key.Data(), digest.data(), static_cast<int32_t>(digest.size()));
    return digest;
}

// Writes two capital hex digits for each byte with a blank between bytes, so 0A and FF become "0A
// FF". This has to match the probe's Digest line exactly, as the two are compared as text.
std::string Hex(const vorkellb::TMD5Digest& digest) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t byte : digest.Bytes) {
        if (!text.empty()) text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Returns the rest of the first line that starts with the name and a blank: "Description Cash
// book" gives "Cash book". A name that is not there gives "(missing)", which then shows in the
// failed comparison.
std::string HeaderLine(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& line : lines) {
        // Searching backwards from position 0 can match only at the start of the line. The blank
        // after the name keeps a longer name with the same beginning from matching.
        if (line.rfind(name + " ", 0) == 0) return line.substr(name.size() + 1);
    }
    return "(missing)";
}

TEST_F(TableFilesTest, EncryptedTableKeepsFlagAndEncipheredDigestInItsHeader) {
    TTableSpec spec = SimpleTable();
    spec.Password = "kagi-2024";
    S().Create("JPDiary", spec);
    const vorkellb::TMD5Digest digest = StoredDigest("kagi-2024");

    const os_test::ProbeResult header = RunProbe({"header", Dir(), "JPDiary"});
    ASSERT_EQ(header.Status, 0);
    EXPECT_EQ(HeaderLine(header.Lines, "Encrypted"), "True");
    EXPECT_EQ(HeaderLine(header.Lines, "Digest"), Hex(digest));
    // Together with the check above this shows that the header does not hold the plain MD5 digest
    // of the password.
    EXPECT_NE(digest, vorkellb::MD5DigestOfText("kagi-2024"));
}

TEST_F(TableFilesTest, EncryptedTableOpensOnlyWithItsPassword) {
    TTableSpec spec = SimpleTable();
    spec.Password = "kagi-2024";
    TVORKELTableManager* creator = S().CreateOpen("JPDiary", spec);
    WriteName(*creator, 1, 'K');
    // Record 1 follows the header directly, so its name byte lies at the header size plus the
    // byte's offset in the record. It is worked out before the close, while the manager is still
    // there to ask.
    const auto nameAt = static_cast<std::size_t>(creator->GetDataFile().HeaderSize()) + kNameByte;
    S().Close(creator);
    // The record is stored enciphered.
    EXPECT_NE(os_test::ReadBytes(Path("JPDiary.dat")).at(nameAt), 'K');

    // A session of its own is needed, because it has not been given the table's password and so
    // has to ask for it.
    TTestSession other(Dir());
    // Caught by hand and not with ErrorCodeOf, because the text of the message is checked as well
    // as its code.
    try {
        other.Open("JPDiary");
        ADD_FAILURE() << "opened without a password";
    } catch (const EVORKELEngineError& error) {
        EXPECT_EQ(error.ErrorCode, vorkelcn::VORKEL_NOTSUFFTABLERIGHTS);
        EXPECT_STREQ(error.what(),
                     "VORKEL Engine Error # 10498 Insufficient rights to the table 'JPDiary', a password is required");
    }
    EXPECT_TRUE(other.Database().TableManagers().empty());

    // A handler that gives up is asked once.
    int asked = 0;
    // Returning false tells the engine to stop asking, and the open fails with the same error as
    // without a handler.
    other.Session().OnPassword = [&asked] {
        ++asked;
        return false;
    };
    EXPECT_EQ(ErrorCodeOf([&] { other.Open("JPDiary"); }), vorkelcn::VORKEL_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(asked, 1);

    // A wrong password first, then the right one: the handler is asked until it matches.
    asked = 0;
    // The handler hands over a password through AddPassword and returns true to have the table
    // tried again. The first call makes asked 1 and adds "wrong", the second makes it 2 and adds
    // the right one.
    other.Session().OnPassword = [&] {
        other.Session().AddPassword(++asked == 1 ? "wrong" : "kagi-2024");
        return true;
    };
    TVORKELTableManager* table = other.Open("JPDiary");
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(table->GetEncrypted());
    EXPECT_EQ(table->GetPassword(), "kagi-2024");
    EXPECT_EQ(ReadName(*table, 1), 'K');
    // The data password shares the session password's cipher state.
    EXPECT_EQ(table->DataPassword().Data(), other.Session().GetDataPassword("kagi-2024")->Data());
    other.Close(table);

    // A session that holds the password opens without asking.
    other.Session().OnPassword = [&asked] { return ++asked, false; };
    asked = 0;
    other.Close(other.Open("JPDiary"));
    EXPECT_EQ(asked, 0);
}

// ---- Closing, keeping open, renaming, deleting -----------------------------------------

TEST_F(TableFilesTest, TablesKeptOpenReleaseTheirLocksAtTheLastClose) {
    S().Create("KINSEN", SimpleTable());
    S().Database().SetKeepTablesOpen(true);
    TVORKELTableManager* table = S().Open("KINSEN");
    table->LockRecord(7);
    table->ReadUnlockTable();
    ASSERT_TRUE(table->LockSemaphore(3));
    // Checked before the close, since the checks that the locks are gone would prove nothing if
    // they had never been visible from outside.
    ASSERT_TRUE(RecordLockSeen(Path("KINSEN.dat"), 7));
    // The files stay open after this close, so the operating system does not drop the locks by
    // itself. The table has to release them.
    S().Close(table);
    EXPECT_TRUE(table->GetIsOpen());
    EXPECT_EQ(table->GetUseCount(), 0);
    EXPECT_FALSE(RecordLockSeen(Path("KINSEN.dat"), 7));
    EXPECT_FALSE(SemaphoreLockSeen(Path("KINSEN.dat"), 3));
    // The manager's own record of the lock must go too, or the next user of the kept table would
    // seem to hold record 7.
    EXPECT_FALSE(table->RecordIsLocked(7));
}

TEST_F(TableFilesTest, ClosingAnExclusiveTableWritesItsChangesUnlessATemporaryOneIsFreed) {
    struct TCase {
        bool Temporary;
        bool FreeIfTemporary;
        bool Written;
    };
    // All four combinations are tried. Only a temporary table that is also to be freed may lose
    // its changes; either flag alone still has them written.
    for (const TCase& c : {TCase{false, false, true}, TCase{false, true, true}, TCase{true, false, true},
                           TCase{true, true, false}}) {
        SCOPED_TRACE(testing::Message() << "temporary " << c.Temporary << " free " << c.FreeIfTemporary);
        TVORKELTableManager* table = S().CreateOpen("Work", SimpleTable(), c.Temporary);
        const int64_t size = FileSize(Path("Work.dat"));
        WriteName(*table, 1, 'W');
        S().Database().CloseTable(table, c.FreeIfTemporary, false, false, false);
        // The size was taken right after the create, and the new record is the only change since.
        // The file has grown exactly when the record reached it.
        EXPECT_EQ(FileSize(Path("Work.dat")) > size, c.Written);
        S().Database().DeleteTable("Work");
    }
}

TEST_F(TableFilesTest, RenameToBackupExtensionsReplacesOldBackupsAndSkipsMissingFiles) {
    S().Create("JPDiary", SimpleTable(true));
    // Kept to prove that the .ibk file found later is the renamed index and not the old backup
    // that was in its place.
    const std::string index = os_test::ReadBytes(Path("JPDiary.idx"));
    os_test::WriteBytes(Path("JPDiary.ibk"), "old backup");
    fs::remove(Path("JPDiary.blb"));

    // The name and the database stay the same, so only the extensions change: .dat to .dbk and
    // .idx to .ibk. The missing .blb must neither stop the rename nor produce a .bbk.
    S().Database().RenameTable("JPDiary", &S().Database(), "JPDiary", true);
    EXPECT_TRUE(fs::exists(Path("JPDiary.dbk")));
    EXPECT_EQ(os_test::ReadBytes(Path("JPDiary.ibk")), index);
    EXPECT_FALSE(fs::exists(Path("JPDiary.bbk")));
    EXPECT_FALSE(fs::exists(Path("JPDiary.dat")));

    // A plain rename takes the file-name part of the new name only.
    S().Create("KAMOKU", SimpleTable(true));
    // The directory and the extension in the new name are dropped, so the files become
    // Accounts.dat, .idx and .blb in the table's own directory, not in "elsewhere".
    S().Database().RenameTable("KAMOKU", &S().Database(), "elsewhere/Accounts.dat", false);
    for (const char* name : {"Accounts.dat", "Accounts.idx", "Accounts.blb"}) {
        EXPECT_TRUE(fs::exists(Path(name))) << name;
    }
    S().Close(S().Open("Accounts"));

    S().Database().DeleteTable("Accounts");
    for (const char* name : {"Accounts.dat", "Accounts.idx", "Accounts.blb"}) {
        EXPECT_FALSE(fs::exists(Path(name))) << name;
    }
}

TEST_F(TableFilesTest, IndexBackupCopiesComeBackOverTheIndexFileAndMoveOrGo) {
    os_test::ScratchDir work;
    // The backup goes to a second database in its own directory, so the copy and the table's own
    // files can be told apart.
    TVORKELDatabaseManager* workDatabase = S().Session().OpenDatabase("", work.Path().string(), false, false, false);
    TVORKELTableManager* table = S().CreateOpen("KINSEN", SimpleTable());
    const std::string index = os_test::ReadBytes(Path("KINSEN.idx"));
    table->SetNextFreePageNumber(1);  // changed in memory, written by the backup's flush
    table->InternalBackupIndex(workDatabase);
    const std::string backup = os_test::ReadBytes(work / "KINSEN.ibk");
    // Differing from the bytes read earlier shows that the change in memory was flushed before the
    // copy; being equal to the index file as it is now shows that the copy is complete.
    EXPECT_NE(backup, index);
    EXPECT_EQ(backup, os_test::ReadBytes(Path("KINSEN.idx")));

    // Restored over a changed index file; the backup moves beside the table.
    table->SetNextFreePageNumber(0);
    // Writes the new value to the index file so that it differs from the backup. Otherwise the
    // restore would change nothing that could be seen.
    table->FlushBuffers(false, false, false, false, false);
    table->InternalRestoreIndex(workDatabase, false, false);
    EXPECT_EQ(os_test::ReadBytes(Path("KINSEN.idx")), backup);
    EXPECT_FALSE(fs::exists(work / "KINSEN.ibk"));
    EXPECT_EQ(os_test::ReadBytes(Path("KINSEN.ibk")), backup);

    // Removed without being restored.
    table->InternalBackupIndex(workDatabase);
    table->InternalRestoreIndex(workDatabase, true, true);
    EXPECT_FALSE(fs::exists(work / "KINSEN.ibk"));

    // Emptied: the files are cut back to their headers.
    WriteName(*table, 1, 'e');
    // The record count is kept apart from the record's bytes, so it is raised by hand. The flush
    // then puts both in the file, which gives EmptyTable something to remove.
    table->IncRecordCount();
    table->FlushBuffers(true, false, false, false, false);
    table->EmptyTable();
    EXPECT_EQ(table->GetRecordCount(), 0);
    EXPECT_EQ(table->GetPhysicalRecordsUsed(), 0);
    // No record may stay buffered, since a later flush could write it back into the emptied file.
    EXPECT_EQ(table->GetDataFile().BufferCount(), 0);
    EXPECT_EQ(FileSize(Path("KINSEN.dat")), table->GetDataFile().HeaderSize());
    S().Close(table);
    S().Session().CloseDatabase(workDatabase, false);
}

// ---- Header values ----------------------------------------------------------------------

TEST_F(TableFilesTest, HeaderValuesReachTheFilesAtTheNextFlush) {
    TVORKELTableManager* table = S().CreateOpen("KINSEN", SimpleTable());
    table->SetLastRecordID(std::numeric_limits<int32_t>::max());
    // After the highest 32-bit value the next number is 1 and not a negative one or 0. The BLOB
    // signature below wraps in the same way.
    EXPECT_EQ(table->GetNextRecordID(), 1);
    table->SetLastBlobSignature(std::numeric_limits<int32_t>::max());
    EXPECT_EQ(table->GetNextBlobSignature(), 1);
    // UpdateDataHeader stores the auto-increment value as given.
    table->UpdateDataHeader(0, 2, 3, false, "", "Cash book", 8192, 1024, -1);
    EXPECT_EQ(table->GetLastAutoIncID(), -1);
    EXPECT_EQ(table->GetDescription(), "Cash book");
    S().Close(table);

    const os_test::ProbeResult header = RunProbe({"header", Dir(), "KINSEN"});
    // The 1 is the wrapped number handed out above, so taking a record ID also changes the stored
    // header value. The header is read by another process after the close, so these values come
    // from the file and not from memory.
    EXPECT_EQ(HeaderLine(header.Lines, "LastRecordID"), "1");
    EXPECT_EQ(HeaderLine(header.Lines, "LastAutoIncID"), "-1");
    EXPECT_EQ(HeaderLine(header.Lines, "UserMajorVersion"), "2");
    EXPECT_EQ(HeaderLine(header.Lines, "UserMinorVersion"), "3");
    EXPECT_EQ(HeaderLine(header.Lines, "IndexPageSize"), "8192");
    EXPECT_EQ(HeaderLine(header.Lines, "Description"), "Cash book");
}

TEST_F(TableFilesTest, ProbeCreatesTablesWithTheDefinitionsTableCreationBuilds) {
    ASSERT_EQ(RunProbe({"create", Dir(), "Cash", "ID:INTEGER,Name:VARCHAR(20),Amount:BCD(10,2),Note:MEMO",
                        "--primary", "ID", "--index", "ByName:Name:nocase", "--password", "pw"})
                  .Lines,
              (std::vector<std::string>{"OK"}));
    // Added before the open, so no password handler is needed.
    S().Session().AddPassword("pw");
    TVORKELTableManager* table = S().Open("Cash");
    EXPECT_TRUE(table->GetEncrypted());
    EXPECT_EQ(table->GetFieldCount(), 4);
    // The first field starts at 25, and ID, Name and Amount take 5, 22 and 35 bytes, which puts
    // Note at 87.
    EXPECT_EQ(table->GetFieldDefinitionByPos(4)->Offset, 25 + 5 + 22 + 35);
    // The probe was given a primary key on ID, so the index at position 0 is a declared one and
    // not the automatic one.
    EXPECT_FALSE(table->GetAutoPrimaryIndex());
    EXPECT_EQ(table->GetIndexDefinition(0)->KeySize, 5);
    const TVORKELIndexDefinition* byName = table->GetIndexDefinition(1);
    EXPECT_EQ(byName->IndexName, "ByName");
    EXPECT_TRUE(byName->KeyCaseInsensitive);
    // Name takes 21 + 1 bytes, the same 22 as in the offsets above, and the key of this secondary
    // index has 4 more, 26 in all. The primary key has only the 5 bytes of ID.
    EXPECT_EQ(byName->KeySize, 21 + 1 + 4);
    S().Close(table);
    // A table made by the probe must store the same enciphered digest as one made here, or its
    // password would not be accepted across the two.
    EXPECT_EQ(HeaderLine(RunProbe({"header", Dir(), "Cash"}).Lines, "Digest"), Hex(StoredDigest("pw")));
}

}  // namespace
