// Deleting and renaming closed tables, the data header of a closed table with
// its checks and its password prompt, header values of a closed table, the
// backup moves, and the field mapping of result sets.
#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/storage/os/error_codes.h"
#include "engine/storage/os/files/os_fault_plan.h"
#include "tests/engine/cursor/tables/tables_test_support.h"
#include "tests/tools/probe_runner.h"

namespace {

using namespace vorkelen;
using namespace tables_test;
using cursor_test::Field;

// Checks what can be done with the files of a table by name: reading headers, deleting, renaming,
// moving to and from a backup, and refusing damaged or busy files. Create makes a table and leaves
// it closed; a test then works on it through a cursor of its own, mostly without opening it.
// Failures are provoked by patched bytes, a blocked target name, planned system faults or a second
// process, and the files are then compared with what they held before. The last test maps fields
// on an open cursor and uses the files only as a start.
class TableFilesTest : public cursor_test::CursorTest {
protected:
    // A password that is not empty turns encryption on. The description carries the table's name,
    // so a test can tell whose data a file holds after it was moved.
    void Create(const std::string& Name, bool Memo = false, const std::string& Password = {}) {
        TDefinition definition = BasicDefinition(Memo);
        definition.Encrypted = !Password.empty();
        definition.Password = Password;
        definition.Description = "diary of " + Name;
        CreateThrough(NewCursor(Name, true), definition);
    }
    bool Exists(const std::string& Name) { return std::filesystem::exists(Path(Name)); }
};

TEST_F(TableFilesTest, DataHeaderOfAClosedTable) {
    Create("Plain");
    TVORKELCursor& cursor = NewCursor("plain");
    vorkelcn::TVORKELDataHeader header;
    // Filled beforehand to show that the call clears the password for a table that is not
    // encrypted.
    std::string password = "left over";
    cursor.GetDataHeader(header, password);
    EXPECT_EQ(header.VersionNum, 6);
    EXPECT_FALSE(header.Encrypted);
    EXPECT_EQ(password, "");
    EXPECT_EQ(header.FieldCount, 2);
    // Reading the header also fills the cursor's own description and encryption values, although
    // it never opens the table.
    EXPECT_EQ(cursor.GetDescription(), "diary of Plain");
    EXPECT_FALSE(cursor.GetEncrypted());
    // The header holds the time 693,594 lower than the cursor gives it, so whoever reads the
    // header directly has to add this.
    EXPECT_DOUBLE_EQ(cursor.GetLastUpdated(), header.LastUpdated + 693594.0);
    // The files read for the header are released again.
    EXPECT_FALSE(S().Database().HasOpenTables());
    // The same value as the open table gives.
    EXPECT_DOUBLE_EQ(Open("Plain").GetLastUpdated(), cursor.GetLastUpdated());
}

TEST_F(TableFilesTest, BadDataFilesAreRefused) {
    Create("Bad");
    // Every round starts from these bytes, since the damage is done in the file itself.
    const std::string good = ReadBytes(Path("Bad.dat"));
    struct TBadCase {
        const char* Name;
        std::function<void()> Damage;
        uint16_t Code;
    };
    // The version is the byte at offset 8 and the signature follows from offset 9. A version below
    // the current 6 gets a code of its own, while a higher one counts as a bad signature, just as
    // a file cut short does.
    const std::vector<TBadCase> cases = {
        {"signature", [&] { PatchFile(Path("Bad.dat"), 9, "XYZ", 3); }, vorkelcn::VORKEL_BADSIGNATURE},
        {"version 7", [&] { PatchFile(Path("Bad.dat"), 8, "\x07", 1); }, vorkelcn::VORKEL_BADSIGNATURE},
        {"version 5", [&] { PatchFile(Path("Bad.dat"), 8, "\x05", 1); }, vorkelcn::VORKEL_OLDVERSION},
        {"short", [&] { std::filesystem::resize_file(Path("Bad.dat"), 300); }, vorkelcn::VORKEL_BADSIGNATURE},
        {"empty", [&] { std::filesystem::resize_file(Path("Bad.dat"), 0); }, vorkelcn::VORKEL_BADSIGNATURE},
    };
    for (const TBadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            // Truncating also undoes the cases that changed the file's length. The block closes
            // the stream, so the bytes are written before Damage touches the file.
            std::ofstream restore(Path("Bad.dat"), std::ios::binary | std::ios::trunc);
            restore.write(good.data(), static_cast<std::streamsize>(good.size()));
        }
        c.Damage();
        TVORKELCursor& cursor = NewCursor("Bad");
        vorkelcn::TVORKELDataHeader header;
        std::string password;
        EXPECT_EQ(ErrorCodeOf([&] { cursor.GetDataHeader(header, password); }), c.Code);
        // Nothing is deleted on a failed header check.
        EXPECT_EQ(ErrorCodeOf([&] { cursor.DeleteTable(); }), c.Code);
        // DeleteTable reads the header first and stops on the same error, so a file that is not a
        // table of this engine is never removed by name alone.
        EXPECT_TRUE(Exists("Bad.dat"));
        Free(cursor);
    }
}

// A data file that is no table of this engine fails to open before the
// table gets an entry in the database's lock file.
TEST_F(TableFilesTest, ADamagedTableIsNotEnteredInTheLockFile) {
    Create("Good");
    // The same kinds of damage as above, but here the table is opened. An empty file then gives a
    // read error, where reading only the header gives a bad signature.
    const struct {
        const char* Name;
        std::function<void(const std::string&)> Damage;
        uint16_t Code;
    } cases[] = {
        {"signature", [](const std::string& P) { PatchFile(P, 9, "XYZ", 3); }, vorkelcn::VORKEL_BADSIGNATURE},
        {"version 7", [](const std::string& P) { PatchFile(P, 8, "\x07", 1); }, vorkelcn::VORKEL_BADSIGNATURE},
        {"version 5", [](const std::string& P) { PatchFile(P, 8, "\x05", 1); }, vorkelcn::VORKEL_OLDVERSION},
        {"empty", [](const std::string& P) { std::filesystem::resize_file(P, 0); }, vorkelcn::VORKEL_READERR},
    };
    // A table that opens gets its entry.
    Free(Open("Good"));
    // Shows that an entry is found after a normal open; otherwise the -1 expected below would
    // prove nothing.
    ASSERT_GE(S().Database().LockManager()->FindTable("Good"), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The position in the list makes the name, Stray0 to Stray3, so that no case can find an
        // entry left by another.
        const std::string name = std::string("Stray") + std::to_string(&c - cases);
        // Good has no BLOB field, so these two files are the whole table.
        for (const char* extension : {".dat", ".idx"}) {
            std::filesystem::copy_file(Path("Good" + std::string(extension)), Path(name + extension));
        }
        c.Damage(Path(name + ".dat"));
        TVORKELCursor& cursor = NewCursor(name);
        EXPECT_EQ(ErrorCodeOf([&] { cursor.OpenCursor(false, false); }), c.Code);
        Free(cursor);
        EXPECT_EQ(S().Database().LockManager()->FindTable(name), -1);
    }
    // A table the list already holds that is damaged since is refused the
    // same way; its entry stays, with no lock left on it, and the table
    // mended opens under it again.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("registered before, ") + c.Name);
        const std::string name = std::string("Known") + std::to_string(&c - cases);
        for (const char* extension : {".dat", ".idx"}) {
            std::filesystem::copy_file(Path("Good" + std::string(extension)), Path(name + extension));
        }
        // Opened once while still sound, which enters the table in the list.
        Free(Open(name));
        TVORKELDatabaseLockManager& list = *S().Database().LockManager();
        const int32_t entry = list.FindTable(name);
        // Asserted, not just expected, because the value is used as an index further down.
        ASSERT_GE(entry, 0);
        const std::string good = ReadBytes(Path(name + ".dat"));
        c.Damage(Path(name + ".dat"));
        TVORKELCursor& cursor = NewCursor(name);
        EXPECT_EQ(ErrorCodeOf([&] { cursor.OpenCursor(false, false); }), c.Code);
        EXPECT_FALSE(cursor.GetIsOpen());
        Free(cursor);
        EXPECT_EQ(list.FindTable(name), entry);
        // The failed open may have taken locks under the existing entry, and all of them must be
        // given back.
        EXPECT_TRUE(list.TableLockManagers()[static_cast<std::size_t>(entry)]->LockStates().Empty());
        EXPECT_FALSE(S().Database().HasOpenTables());
        {
            // Writes the sound bytes back and closes the file before it is opened again.
            std::ofstream restore(Path(name + ".dat"), std::ios::binary | std::ios::trunc);
            restore.write(good.data(), static_cast<std::streamsize>(good.size()));
        }
        TVORKELCursor& mended = Open(name);
        EXPECT_EQ(mended.GetFieldCount(), 2);
        Free(mended);
        // The same position as before: the failed open neither removed the entry nor made a second
        // one.
        EXPECT_EQ(list.FindTable(name), entry);
    }
}

TEST_F(TableFilesTest, PasswordOfAnEncryptedClosedTable) {
    Create("Secret", false, "himitsu");
    TVORKELSessionManager& session = S().Session();
    TVORKELCursor& cursor = NewCursor("Secret");
    vorkelcn::TVORKELDataHeader header;
    std::string password;
    // The creator's session holds the password: found by its digest.
    cursor.GetDataHeader(header, password);
    EXPECT_TRUE(header.Encrypted);
    EXPECT_EQ(password, "himitsu");

    // No session password and no handler.
    session.DeleteAllPasswords();
    EXPECT_EQ(ErrorCodeOf([&] { cursor.GetDataHeader(header, password); }), vorkelcn::VORKEL_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.DeleteTable(); }), vorkelcn::VORKEL_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.RenameTable("Other"); }), vorkelcn::VORKEL_NOTSUFFTABLERIGHTS);
    EXPECT_TRUE(Exists("Secret.dat"));
    EXPECT_FALSE(Exists("Other.dat"));

    // A handler that first gives a wrong password, then the right one.
    int asked = 0;
    // The handler answers by adding a password to the session and returning true, which makes the
    // engine look again. A wrong one leads to another call, so two calls are expected.
    session.OnPassword = [&] {
        ++asked;
        session.AddPassword(asked == 1 ? "wrong" : "himitsu");
        return true;
    };
    cursor.GetDataHeader(header, password);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(password, "himitsu");
    EXPECT_EQ(cursor.GetPassword(), "himitsu");
    EXPECT_TRUE(cursor.GetEncrypted());

    // A handler that gives up.
    session.DeleteAllPasswords();
    // Returning false ends the asking, and the call fails as if there were no handler.
    session.OnPassword = [] { return false; };
    EXPECT_EQ(ErrorCodeOf([&] { cursor.DeleteTable(); }), vorkelcn::VORKEL_NOTSUFFTABLERIGHTS);
    EXPECT_TRUE(Exists("Secret.dat"));
    session.OnPassword = nullptr;
}

TEST_F(TableFilesTest, HeadersOfAnOpenTable) {
    Create("Open", true, "pw");
    TVORKELCursor& cursor = Open("Open");
    vorkelcn::TVORKELDataHeader header;
    std::string password;
    cursor.GetDataHeader(header, password);
    EXPECT_EQ(password, "pw");
    vorkelcn::TVORKELIndexHeader indexHeader;
    cursor.GetIndexHeader(indexHeader);
    // The primary index is not part of this count. It is found under the empty name, as the next
    // check shows.
    EXPECT_EQ(indexHeader.IndexCount, 0);
    EXPECT_TRUE(cursor.IndexExists(""));
    EXPECT_FALSE(cursor.IndexExists("ByName"));

    // A closed cursor leaves the caller's record as it was.
    TVORKELCursor& closed = NewCursor("Open");
    vorkelcn::TVORKELIndexHeader untouched;
    // The table on disk has no secondary index, so a header read from it would replace the 7.
    untouched.IndexCount = 7;
    untouched.UpdateStamp = 1234;
    closed.GetIndexHeader(untouched);
    EXPECT_EQ(untouched.IndexCount, 7);
    EXPECT_EQ(untouched.UpdateStamp, 1234);
    vorkelcn::TVORKELBlobHeader blob;
    blob.UpdateStamp = 99;
    closed.GetBlobHeader(blob);
    EXPECT_EQ(blob.UpdateStamp, 99);
}

TEST_F(TableFilesTest, DeleteAndRenameFindFilesWhateverTheirLetterCase) {
    Create("JPDiary", true);
    TVORKELCursor& cursor = NewCursor("JpDiary");
    // Folder and extension of the new name are dropped: the files stay in the database folder as
    // Nikki, each with its own extension. The cursor's name differs from the files in letter case.
    cursor.RenameTable("/somewhere/else/Nikki.dat");
    EXPECT_FALSE(Exists("JPDiary.dat"));
    EXPECT_TRUE(Exists("Nikki.dat"));
    EXPECT_TRUE(Exists("Nikki.idx"));
    EXPECT_TRUE(Exists("Nikki.blb"));

    Create("KAMOKU");
    TVORKELCursor& other = NewCursor("kamoku");
    other.DeleteTable();
    EXPECT_FALSE(Exists("KAMOKU.dat"));
    EXPECT_FALSE(Exists("KAMOKU.idx"));
    // Without a BLOB file, rename moves the two files there are.
    TVORKELCursor& nikki = NewCursor("NIKKI");
    nikki.DeleteTable();
    // The whole folder is compared, so a file that was moved aside and not removed would show. The
    // database's lock file stays.
    EXPECT_EQ(FolderNames(Dir()), std::vector<std::string>{"vorkel.lck"});
}

TEST_F(TableFilesTest, RenameMovesAllFilesOrNone) {
    Create("Kept", true);
    const std::string data = ReadBytes(Path("Kept.dat"));
    // The index file's target exists: the data file moved before it goes back.
    { std::ofstream(Path("Target.idx")) << "someone else's"; }
    TVORKELCursor& cursor = NewCursor("Kept");
    // Any error will do, since the code depends on how the blocked move fails. What counts is the
    // state of the files after it.
    EXPECT_NE(ErrorCodeOf([&] { cursor.RenameTable("Target"); }), 0);
    EXPECT_EQ(ReadBytes(Path("Kept.dat")), data);
    EXPECT_TRUE(Exists("Kept.idx"));
    EXPECT_TRUE(Exists("Kept.blb"));
    EXPECT_FALSE(Exists("Target.dat"));
    // The file in the way belongs to someone else and must be neither overwritten nor removed.
    EXPECT_EQ(ReadBytes(Path("Target.idx")), "someone else's");
}

// A delete whose move of any file fails leaves every file as it was; once
// all are moved aside the table is gone, even when a removal then fails.
TEST_F(TableFilesTest, DeleteRemovesAllFilesOrNone) {
    // The table has three files, so failing the first, second or third call covers every point of
    // each phase. With the third rename failing, two files are already moved and both have to come
    // back.
    const struct {
        vorkellb::TOSFaultKind Kind;
        int64_t FailAt;
        bool TableKept;
    } cases[] = {
        {vorkellb::TOSFaultKind::Rename, 1, true},  {vorkellb::TOSFaultKind::Rename, 2, true},
        {vorkellb::TOSFaultKind::Rename, 3, true},  {vorkellb::TOSFaultKind::Remove, 1, false},
        {vorkellb::TOSFaultKind::Remove, 2, false}, {vorkellb::TOSFaultKind::Remove, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.Kind)) + " at " + std::to_string(c.FailAt));
        // Create does not replace a table, so the round before must have left none of this name.
        Create("Whole", true);
        const std::vector<std::string> files = {ReadBytes(Path("Whole.dat")), ReadBytes(Path("Whole.idx")),
                                                ReadBytes(Path("Whole.blb"))};
        TVORKELCursor& cursor = NewCursor("Whole");
        vorkellb::TOSFaultPlan plan;
        plan.Kind = c.Kind;
        plan.FailAt = c.FailAt;
        plan.Error = EIO;
        // The plan is active for the delete alone. ErrorCodeOf catches the error, so the plan is
        // cleared whichever way the call ends, before the cursor is freed and the files are
        // checked.
        vorkellb::OSSetFaultPlan(plan);
        const auto code = ErrorCodeOf([&] { cursor.DeleteTable(); });
        vorkellb::OSClearFaultPlan();
        Free(cursor);
        if (c.TableKept) {
            EXPECT_NE(code, 0);
            EXPECT_EQ((std::vector<std::string>{ReadBytes(Path("Whole.dat")), ReadBytes(Path("Whole.idx")),
                                                ReadBytes(Path("Whole.blb"))}),
                      files);
            // The exact list also shows that no file is left under the name it was moved to.
            EXPECT_EQ(FolderNames(Dir()),
                      (std::vector<std::string>{"Whole.blb", "Whole.dat", "Whole.idx", "vorkel.lck"}));
        } else {
            EXPECT_EQ(code, 0);
            for (const char* name : {"Whole.dat", "Whole.idx", "Whole.blb"}) EXPECT_FALSE(Exists(name)) << name;
            // A file whose removal failed is still there under another name. It is cleared away so
            // that the next round starts with the lock file alone.
            for (const std::string& name : FolderNames(Dir())) {
                if (name != "vorkel.lck") std::filesystem::remove(Path(name));
            }
        }
        // In the kept cases the table is still whole, and deleting it without a fault makes the
        // name free again.
        if (Exists("Whole.dat")) NewCursor("Whole").DeleteTable();
    }
}

TEST_F(TableFilesTest, DeleteAndRenameWhileAnotherProcessHasTheTableOpen) {
    Create("KINSEN", true);
    probe_test::ProbeProcess holder({"hold", Dir(), "KINSEN", "exclusive", "20000"});
    // Waiting for this line ensures that the other process has the table before the delete is
    // tried.
    ASSERT_EQ(holder.ReadLine(), "HELD");
    const std::string data = ReadBytes(Path("KINSEN.dat"));
    const std::string index = ReadBytes(Path("KINSEN.idx"));
    TVORKELCursor& cursor = NewCursor("KINSEN");
    EXPECT_EQ(ErrorCodeOf([&] { cursor.DeleteTable(); }), vorkelcn::VORKEL_OSEACCES);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.RenameTable("Moved"); }), vorkelcn::VORKEL_OSEACCES);
    EXPECT_EQ(ReadBytes(Path("KINSEN.dat")), data);
    EXPECT_EQ(ReadBytes(Path("KINSEN.idx")), index);
    // The BLOB file and both target names are checked too, so a move that began and stopped
    // halfway would be noticed.
    EXPECT_TRUE(Exists("KINSEN.blb"));
    EXPECT_FALSE(Exists("Moved.dat"));
    EXPECT_FALSE(Exists("Moved.idx"));
    holder.Stop();
    // The same cursor now succeeds: the refusals left nothing behind on it, and only the other
    // process stood in the way.
    cursor.DeleteTable();
    EXPECT_FALSE(Exists("KINSEN.dat"));
}

TEST_F(TableFilesTest, GuardsOfDeleteAndRename) {
    Create("Busy");
    TVORKELCursor& cursor = Open("Busy");
    // The cursor's own open table gives one code and a table opened by another cursor a different
    // one, so callers can tell the two apart.
    EXPECT_EQ(ErrorCodeOf([&] { cursor.DeleteTable(); }), vorkelcn::VORKEL_TABLEOPEN);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.RenameTable("X"); }), vorkelcn::VORKEL_TABLEOPEN);
    // Another cursor of this database has it open.
    TVORKELCursor& second = NewCursor("Busy");
    EXPECT_EQ(ErrorCodeOf([&] { second.DeleteTable(); }), vorkelcn::VORKEL_OSEACCES);
    EXPECT_TRUE(Exists("Busy.dat"));
}

TEST_F(TableFilesTest, BackupAndRestoreMoves) {
    Create("Work", true);
    Create("Real", true);
    TVORKELCursor& real = NewCursor("Real");
    // Moves the files to the backup extensions, which frees the name Real. It has to come before
    // the restore below, which puts other files under that name.
    real.InternalBackupTable();
    EXPECT_TRUE(Exists("Real.dbk"));
    EXPECT_TRUE(Exists("Real.ibk"));
    EXPECT_TRUE(Exists("Real.bbk"));
    EXPECT_FALSE(Exists("Real.dat"));
    TVORKELCursor& work = NewCursor("Work");
    // Moves the files of Work to the name Real; nothing is copied, so Work is gone afterwards.
    work.InternalRestoreTable(&S().Database(), "Real");
    EXPECT_TRUE(Exists("Real.dat"));
    EXPECT_TRUE(Exists("Real.blb"));
    EXPECT_FALSE(Exists("Work.dat"));
    // The description was stored when Work was created, so it proves whose data now stands under
    // Real.
    EXPECT_EQ(Open("Real").GetDescription(), "diary of Work");
}

TEST_F(TableFilesTest, FieldMappingGivesExpressionFieldsSlotsAfterTheRecord) {
    Create("Mapped");
    TVORKELCursor& cursor = Open("Mapped");
    const uint16_t recordSize = cursor.GetRecordSize();
    // A copy of the stored definition, so the mapping is not handed a pointer into the definitions
    // it is about to replace.
    TVORKELFieldDefinition id = *cursor.GetFieldDefinition(1);
    TVORKELFieldDefinition total = Field("Total", vorkelcn::dtFloat);
    total.FieldNum = 2;
    total.ExpressionField = true;
    TVORKELFieldDefinition label = Field("Label", vorkelcn::dtString, 0, 10);
    label.FieldNum = 3;
    label.ExpressionField = true;
    std::vector<vorkelcn::pVORKELFieldDefinition> fields{&id, &total, &label};
    cursor.SetFieldMapping(3, fields.data());
    EXPECT_TRUE(cursor.GetHasExpressionFields());
    EXPECT_EQ(cursor.GetFieldCount(), 3);
    // Expression fields have no place in the stored record, so their slots are laid out behind it,
    // in the order of the mapping.
    EXPECT_EQ(cursor.GetFieldDefinition(2)->Offset, recordSize);
    EXPECT_EQ(cursor.GetFieldDefinition(3)->Offset, recordSize + 8 + 1);
    // Total takes 8 + 1 bytes, and Label 10 characters, an ending zero and one flag byte, which is
    // 12.
    EXPECT_EQ(cursor.GetRecordSize(), recordSize + 9 + 12);
    // The record buffer must have grown with the mapping, or a value of an expression field would
    // be written past its end.
    EXPECT_GE(cursor.GetCurrentRecord()->Size(), cursor.GetRecordSize());

    // A mapping past the longest record is refused and changes nothing.
    std::vector<TVORKELFieldDefinition> wide;
    // 130 fields of 512 + 2 bytes make 66,820, more than a 16-bit record size can hold.
    for (int i = 0; i < 130; ++i) {
        TVORKELFieldDefinition field = Field("W" + std::to_string(i), vorkelcn::dtString, 0, 512);
        field.FieldNum = static_cast<uint16_t>(i + 1);
        field.ExpressionField = true;
        wide.push_back(field);
    }
    std::vector<vorkelcn::pVORKELFieldDefinition> widePointers;
    // Taken in a second loop because the vector may move its elements while it grows, which would
    // leave earlier pointers dangling.
    for (auto& field : wide) widePointers.push_back(&field);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.SetFieldMapping(130, widePointers.data()); }), vorkelcn::VORKEL_RECTOOBIG);
    EXPECT_EQ(cursor.GetFieldCount(), 3);
    // 21 is the 9 + 12 of the mapping before, which is still in force.
    EXPECT_EQ(cursor.GetRecordSize(), recordSize + 21);

    cursor.SetDefaultFieldMapping();
    // The default mapping keeps the present fields and offsets but gives each its origin in this
    // table: the table's name with the field's, and its own number.
    EXPECT_EQ(cursor.GetFieldDefinition(3)->FieldOrigin, "Mapped.Label");
    EXPECT_EQ(cursor.GetFieldDefinition(3)->OriginFieldNum, 3);
    EXPECT_EQ(cursor.GetRecordSize(), recordSize + 21);
}

}  // namespace
