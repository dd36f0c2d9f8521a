// Altering tables: the way chosen for each kind of change (definitions only,
// an index rebuild, a full rebuild), the data-loss causes and answers, the
// auto-increment counter, the backup files, and stops that leave the table
// as it was.
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/engine/cursor/alter/alter_test_support.h"

namespace {

using namespace alter_test;

class AlterTableTest : public AlterTest {
protected:
    // The values serve several tests: "12" stands in records 1 and 3 as a duplicate for unique
    // indexes, and "abc" cannot become an integer. Callers free the returned cursor before Alter,
    // which works through an exclusive cursor of its own.
    TVORKELCursor& Rows4(bool Memo = false) {
        return Table({{1, "12"}, {2, "abc"}, {3, "12"}, {4, "-7"}}, Memo);
    }
};

TEST_F(AlterTableTest, RenamingAFieldRewritesOnlyTheDefinitions) {
    Free(Rows4());
    const std::string before = ReadBytes(Path("T.dat"));
    TDefinition definition = BasicDefinition();
    definition.Fields[1].FieldName = "Title";
    Alter(definition);
    // No .dbk or .ibk file appears, which is how the tests tell a change of definitions from a
    // rebuild.
    EXPECT_EQ(Names(), (std::vector<std::string>{"T.dat", "T.idx"}));
    TVORKELCursor& cursor = Open("T");
    EXPECT_TRUE(cursor.FieldExists("Title"));
    EXPECT_FALSE(cursor.FieldExists("Name"));
    EXPECT_EQ(Rows(cursor), (std::vector<std::string>{"1:12", "2:abc", "3:12", "4:-7"}));
    // The records themselves were not copied: the record area is the same.
    const std::string after = ReadBytes(Path("T.dat"));
    // Equal sizes must hold first, because the next check compares the last four physical records
    // counted back from the end of each file.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(after.size() - 4 * cursor.GetPhysicalRecordSize()),
              before.substr(before.size() - 4 * cursor.GetPhysicalRecordSize()));
    EXPECT_TRUE(losses_.empty());
}

// No primary entry stands for the record-ID primary index, as at creation.
TEST_F(AlterTableTest, AMissingPrimaryEntryIsTheRecordIDIndex) {
    Free(Rows4());
    TDefinition definition = BasicDefinition();
    definition.Fields[1].FieldName = "Title";
    // Alter then passes a null pointer as index entry 0. The missing T.ibk below shows that this
    // is not taken for a changed primary index.
    nullPrimary_ = true;
    Alter(definition);
    EXPECT_EQ(Names(), (std::vector<std::string>{"T.dat", "T.idx"}));
    TVORKELCursor& cursor = Open("T");
    EXPECT_TRUE(cursor.FieldExists("Title"));
    EXPECT_EQ(cursor.GetIndexDefinition(0)->KeyFields[0], vorkelcn::RecordIDFieldNum);
    EXPECT_EQ(Rows(cursor), (std::vector<std::string>{"1:12", "2:abc", "3:12", "4:-7"}));
}

TEST_F(AlterTableTest, AddingAUniqueIndexRebuildsOnlyThatIndexAndDropsDuplicates) {
    Free(Rows4());
    TDefinition definition = BasicDefinition();
    definition.AddIndex("ByName", {FieldName}, true);
    std::vector<uint16_t> reports;
    progress_ = [&](uint16_t Percent) { reports.push_back(Percent); };
    Alter(definition);
    // Record 3 repeats the "12" of record 1, so it is the one loss, reported with the index name
    // as context. The record with the lower ID stays.
    EXPECT_EQ(losses_, (std::vector<TLoss>{{1, "ByName"}}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"T.dat", "T.ibk", "T.idx"}));
    EXPECT_EQ(reports.back(), 100);
    // The final 100 must be reported exactly once, not repeated by the separate stages of the
    // work.
    EXPECT_EQ(std::count(reports.begin(), reports.end(), 100), 1);
    TVORKELCursor& cursor = Open("T");
    EXPECT_EQ(cursor.GetIndexCount(), 1);
    // Text order, not numeric order: "-" sorts before "1", and "1" before "a".
    EXPECT_EQ(Rows(cursor, 1), (std::vector<std::string>{"4:-7", "1:12", "2:abc"}));
    EXPECT_EQ(cursor.GetTotalRecordCount(), 3);
}

TEST_F(AlterTableTest, VarcharToIntegerConvertsNumbersAndReportsTheRest) {
    Free(Rows4());
    TDefinition definition = BasicDefinition();
    definition.Fields[1] = cursor_test::Field("Name", vorkelcn::dtInteger);
    // Number 2 is the place Name holds in the old table. The loss expected below is a value that
    // does not convert (cause 4), not a dropped field (cause 3).
    definition.Fields[1].FieldNum = 2;
    Alter(definition);
    EXPECT_EQ(losses_, (std::vector<TLoss>{{4, "Name"}}));
    // A full rebuild backs up both records and indexes; there is no T.bbk because this table has
    // no memo.
    EXPECT_EQ(Names(), (std::vector<std::string>{"T.dat", "T.dbk", "T.ibk", "T.idx"}));
    TVORKELCursor& cursor = Open("T");
    std::vector<std::string> values;
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
        int32_t id = 0, value = 0;
        bool blank = false;
        cursor.GetField(1, buffer.data(), &id, blank);
        // Overwrites the blank flag of the ID read above, so the text built next tells only
        // whether Name is null.
        cursor.GetField(2, buffer.data(), &value, blank);
        values.push_back(std::to_string(id) + ":" + (blank ? "null" : std::to_string(value)) + ":" +
                         std::to_string(TVORKELCursor::GetRecordID(buffer.data())));
    }
    // Record IDs stay; "abc" keeps no value.
    EXPECT_EQ(values, (std::vector<std::string>{"1:12:1", "2:null:2", "3:12:3", "4:-7:4"}));
}

TEST_F(AlterTableTest, DroppingAFieldAsksOnceWithStopAskingAndLeavesNoBackupsWithNoBackup) {
    Free(Rows4(true));
    TDefinition definition = BasicDefinition(true);
    definition.Fields.erase(definition.Fields.begin() + 1);
    stopAsking_ = true;
    Alter(definition, true);
    // All four records lose their Name, but the first answer sets StopAsking, so a single entry is
    // recorded.
    EXPECT_EQ(losses_, (std::vector<TLoss>{{3, "Name"}}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"T.blb", "T.dat", "T.idx"}));
    TVORKELCursor& cursor = Open("T");
    EXPECT_EQ(cursor.GetFieldCount(), 2);
    // The memo that followed Name moves up and takes field number 2.
    EXPECT_EQ(cursor.GetFieldDefinitionByPos(2)->FieldNum, 2);
    EXPECT_EQ(cursor.GetTotalRecordCount(), 4);
}

TEST_F(AlterTableTest, LastAutoIncValueIsKeptOrRaisedButNeverLowered) {
    TVORKELCursor& cursor = Rows4();
    cursor.SetLastAutoIncID(50);
    Free(cursor);
    struct TCase {
        int32_t Given;
        int32_t Expected;
    };
    // The order matters because the counter carries over between passes: -1 passes no new value
    // and keeps 50, 10 is below 50 and is ignored, and 80 raises it. With 80 first, the other two
    // would find 80.
    for (const TCase c : {TCase{-1, 50}, TCase{10, 50}, TCase{80, 80}}) {
        SCOPED_TRACE(c.Given);
        TDefinition definition = BasicDefinition();
        // Gives Seq51, Seq62 and Seq162, so the field list differs in each pass and there is
        // always something to alter.
        definition.Fields.push_back(cursor_test::Field("Seq" + std::to_string(c.Expected + c.Given + 2),
                                                       vorkelcn::dtInteger));
        definition.Fields.back().FieldNum = static_cast<uint16_t>(definition.Fields.size() + 10);
        Alter(definition, true, c.Given);
        EXPECT_EQ(NewCursor("T").GetLastAutoIncID(), c.Expected);
    }
}

TEST_F(AlterTableTest, ContinueFalseHalfWayLeavesTheTableAsItWas) {
    Free(Rows4(true));
    const std::vector<std::string> before = Files();
    const std::vector<std::string> names = Names();
    TDefinition definition = BasicDefinition(true);
    definition.Fields[1] = cursor_test::Field("Name", vorkelcn::dtInteger);
    definition.Fields[1].FieldNum = 2;
    // The first loss is answered with Continue false. That is "abc" in record 2, so the conversion
    // has already begun when it stops, and Alter returns without an exception.
    stopAfter_ = 1;
    Alter(definition);
    EXPECT_EQ(losses_.size(), 1u);
    EXPECT_TRUE(Files() == before);
    EXPECT_EQ(Names(), names);

    // The same for an index rebuild stopped at its duplicate.
    losses_.clear();
    // stopAfter_ is still 1, so the duplicate "12" ends this rebuild at its first loss.
    TDefinition indexed = BasicDefinition(true);
    indexed.AddIndex("ByName", {FieldName}, true);
    Alter(indexed);
    EXPECT_EQ(losses_, (std::vector<TLoss>{{1, "ByName"}}));
    EXPECT_TRUE(Files() == before);
    EXPECT_EQ(Names(), names);
}

TEST_F(AlterTableTest, AFailureHalfWayIsRaisedAndLeavesNoTemporaryTable) {
    Free(Rows4(true));
    const std::vector<std::string> before = Files();
    const std::vector<std::string> names = Names();
    handler_ = false;
    // The exception leaves through AlterTable itself; Alter frees its cursor and throws it on, so
    // the test sees the original type.
    progress_ = [](uint16_t Percent) {
        if (Percent >= 50) throw std::runtime_error("disk full");
    };
    S().Session().SetProgress(4);
    for (bool full : {true, false}) {
        SCOPED_TRACE(full);
        TDefinition definition = BasicDefinition(true);
        // A longer Name forces a full rebuild, while the unique index on ID needs only an index
        // rebuild and meets no duplicates, as the IDs are 1 to 4. The second pass relies on the
        // first leaving the table unchanged.
        if (full) definition.Fields[1].Length = 15;
        else definition.AddIndex("ByID", {FieldID}, true);
        EXPECT_THROW(Alter(definition), std::runtime_error);
        EXPECT_TRUE(Files() == before);
        EXPECT_EQ(Names(), names);
    }
}

TEST_F(AlterTableTest, TheWorkFolderMayLieOnAnotherFileSystem) {
    if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no tmpfs";
    // The process ID keeps test runs at the same time out of each other's folder.
    const std::string work = "/dev/shm/vorkel_alter_" + std::to_string(getpid()) + "/";
    std::filesystem::create_directories(work);
    // The new files are built here and must end up in the table's folder. A rename cannot cross
    // file systems, so their bytes have to be copied.
    S().Session().SetPrivateDirectory(work);
    Free(Rows4(true));
    TDefinition definition = BasicDefinition(true);
    definition.Fields[1].Length = 15;
    Alter(definition);
    EXPECT_EQ(Names(), (std::vector<std::string>{"T.bbk", "T.blb", "T.dat", "T.dbk", "T.ibk", "T.idx"}));
    // Nothing of the work database stays there, its lock file included.
    EXPECT_EQ(FolderNames(work), std::vector<std::string>{});
    // The checks above are EXPECTs, so the folder is removed even when one of them fails.
    std::filesystem::remove_all(work);
    EXPECT_EQ(Rows(Open("T")), (std::vector<std::string>{"1:12", "2:abc", "3:12", "4:-7"}));
}

TEST_F(AlterTableTest, ATableAnotherProcessHasOpenIsRefused) {
    Free(Rows4());
    const std::vector<std::string> before = Files();
    // Opened shared (to lock a record) or exclusively by another process.
    for (const char* kind : {"record:1", "exclusive"}) {
        SCOPED_TRACE(kind);
        probe_test::ProbeProcess holder({"hold", Dir(), "T", kind, "20000"});
        // Waits until the other process reports that it holds the table; without this, Alter could
        // run first and succeed.
        ASSERT_EQ(holder.ReadLine(), "HELD");
        TDefinition definition = BasicDefinition();
        definition.Fields[1].Length = 15;
        EXPECT_EQ(ErrorCodeOf([&] { Alter(definition); }), vorkelcn::VORKEL_OSEACCES);
        // Ends the hold before the files are compared and before the next kind tries to open the
        // same table.
        holder.Stop();
        EXPECT_TRUE(Files() == before);
        EXPECT_EQ(Names(), (std::vector<std::string>{"T.dat", "T.idx"}));
    }
}

}  // namespace
