// Adding indexes to tables with records: duplicates under a new unique
// index and the data-lost answers, the files left as they were when a build
// stops or a definition is refused, and progress by the session's step.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/cursor/indexes/indexes_test_support.h"

namespace {

using namespace indexes_test;

// Three distinct names in six rows: "a" in 1, 3 and 6, "b" in 2 and 5, "c" in 4. A unique index on
// Name can keep records 1, 2 and 4 and must drop 3, 5 and 6, so the tests that use these rows
// expect three losses and three survivors, or all six records where nothing is dropped.
const std::vector<TRow> Duplicates = {{1, "a"}, {2, "b"}, {3, "a"}, {4, "c"}, {5, "b"}, {6, "a"}};

class IndexBuildTest : public IndexesTest {};

TEST_F(IndexBuildTest, LaterDuplicatesAreDroppedFromTableAndIndexesWithoutAHandler) {
    TVORKELCursor& cursor = Table(Duplicates, true);
    TVORKELIndexDefinition byName = IndexOn("ByName", {FieldName}, true);
    // The second argument is the suppress flag. It is false and no OnDataLost handler is set, so
    // the build drops duplicates without asking instead of failing.
    cursor.AddSecondaryIndex(byName, false, true, true);
    // AddSecondaryIndex writes the computed key size back into the definition passed to it. A
    // unique key carries no record-ID suffix.
    EXPECT_EQ(byName.KeySize, 22);
    EXPECT_EQ(cursor.GetTotalRecordCount(), 3);
    EXPECT_EQ(Rows(cursor, 0), (std::vector<std::string>{"1:a", "2:b", "4:c"}));
    EXPECT_EQ(Rows(cursor, 1), (std::vector<std::string>{"1:a", "2:b", "4:c"}));
    // The dropped slots are free again: new records take them.
    Append(cursor, {7, "d"});
    // Six slots were used before the build and three were freed. Had the append not taken one of
    // those, the count would be 7.
    EXPECT_EQ(cursor.GetPhysicalRecordsUsed(), 6);
}

TEST_F(IndexBuildTest, DataLostAnswersDecideHowOftenTheHandlerIsAsked) {
    struct TCase {
        const char* Name;
        bool Unique;
        bool Suppress;
        bool SetStopAsking;
        // Expected number of handler calls, counted apart from Records because the same three
        // records go whether the handler is asked three times, once or never.
        int Asked;
        int32_t Records;
    };
    const std::vector<TCase> cases = {
        {"asked for each duplicate", true, false, false, 3, 3},
        {"StopAsking: asked once", true, false, true, 1, 3},
        {"SuppressKeyViolation: never asked", true, true, false, 0, 3},
        {"non-unique: never asked", false, false, false, 0, 6},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The case's position comes from its address inside the vector, so c has to stay a
        // reference. It gives T0 to T3, one table for each case in the shared folder.
        const std::string name = std::string("T") + std::to_string(&c - cases.data());
        TVORKELCursor& cursor = Table(Duplicates, false, 4096, name);
        int asked = 0;
        cursor.OnDataLost = [&](uint8_t Cause, const std::string& Context, bool& Continue, bool& StopAsking) {
            ++asked;
            EXPECT_EQ(Cause, 1);
            EXPECT_EQ(Context, "ByName");
            // Continue arrives as true, so a handler that leaves it alone accepts the loss.
            EXPECT_TRUE(Continue);
            // Once this is set, later duplicates are dropped without a call: one question, still
            // three records left.
            StopAsking = c.SetStopAsking;
        };
        TVORKELIndexDefinition byName = IndexOn("ByName", {FieldName}, c.Unique);
        cursor.AddSecondaryIndex(byName, c.Suppress, true, true);
        EXPECT_EQ(asked, c.Asked);
        EXPECT_EQ(cursor.GetTotalRecordCount(), c.Records);
        EXPECT_EQ(Rows(cursor, 1).size(), static_cast<std::size_t>(c.Records));
        if (!c.Unique) {
            // Four bytes more than the unique key's 22: the record-ID suffix that keeps equal
            // names apart.
            EXPECT_EQ(byName.KeySize, 26);
        }
    }
}

TEST_F(IndexBuildTest, ContinueFalseLeavesEveryFileAsItWas) {
    std::vector<TRow> rows = Duplicates;
    // Gives every record a memo, so the comparison of files also covers BLOB data.
    for (TRow& row : rows) row.Notes = "memo of " + std::to_string(row.ID);
    TVORKELCursor& cursor = Table(rows, true);
    const std::vector<std::string> before = Files();
    int asked = 0;
    // The first call gives 1 < 2 and accepts a loss; the second gives 2 < 2 and stops the build.
    // The record already given up by then must come back too.
    cursor.OnDataLost = [&](uint8_t, const std::string&, bool& Continue, bool&) { Continue = ++asked < 2; };
    TVORKELIndexDefinition byName = IndexOn("ByName", {FieldName}, true);
    // Stopping through Continue raises no exception; the call returns and the index is simply not
    // there.
    cursor.AddSecondaryIndex(byName, false, true, true);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(cursor.GetIndexCount(), 0);
    EXPECT_EQ(cursor.GetTotalRecordCount(), 6);
    EXPECT_EQ(Rows(cursor).size(), 6u);
    EXPECT_TRUE(Files() == before);
    // Closing could still write something held back in buffers, so the files are compared again
    // afterwards.
    Free(cursor);
    EXPECT_TRUE(Files() == before);
    EXPECT_EQ(FolderNames(Dir()).size(), 4u);  // the lock file and T's three files
}

TEST_F(IndexBuildTest, DefinitionErrorsLeaveTheFilesUnchanged) {
    TDefinition definition = BasicDefinition(true);
    definition.AddIndex("ByID", {FieldID}, true);
    CreateThrough(NewCursor("T", true), definition);
    TVORKELCursor& cursor = Open("T", true);
    Append(cursor, {1, "a"});
    // Brings the appended row into the files before the snapshot, so a later difference can only
    // come from a refused definition.
    cursor.FlushBuffers(true, false, true, true, true);
    const std::vector<std::string> before = Files();
    struct TCase {
        const char* Name;
        TVORKELIndexDefinition Definition;
        bool Primary;
        uint16_t Code;
    };
    // Each definition breaks one rule. "BYID" clashes with "ByID" because index names ignore case,
    // and the BLOB case is refused although its first field, ID, is a valid key.
    std::vector<TCase> cases = {
        {"existing name", IndexOn("BYID", {FieldName}, true), false, vorkelcn::VORKEL_INDEXEXISTS},
        {"no name", IndexOn("", {FieldName}, true), false, vorkelcn::VORKEL_INDEXNAMEREQUIRED},
        {"bad name", IndexOn("1st", {FieldName}, true), false, vorkelcn::VORKEL_INVALIDINDEXNAME},
        {"BLOB key field", IndexOn("ByNotes", {FieldID, FieldNotes}, true), false, vorkelcn::VORKEL_SEARCHCOLREQD},
        {"no key field", IndexOn("Empty", {}, true), false, vorkelcn::VORKEL_INVALIDKEY},
    };
    for (TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ErrorCodeOf([&] { cursor.AddSecondaryIndex(c.Definition, false, true, true); }), c.Code);
        EXPECT_TRUE(Files() == before);
    }
    // An empty name is accepted for a primary index, unlike for a secondary one.
    TVORKELIndexDefinition primary = IndexOn("", {FieldID}, true);
    cursor.AddPrimaryIndex(primary, false, true, true);
    TVORKELIndexDefinition second = IndexOn("", {FieldName}, true);
    // The successful primary index changed the files, so the second refusal needs a snapshot of
    // its own.
    const std::vector<std::string> withPrimary = Files();
    EXPECT_EQ(ErrorCodeOf([&] { cursor.AddPrimaryIndex(second, false, true, true); }),
              vorkelcn::VORKEL_PRIMARYKEYREDEFINE);
    EXPECT_TRUE(Files() == withPrimary);
    // No work file is left; the journal of the writing handle stays until it closes the table.
    std::vector<std::string> names = FolderNames(Dir());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"T.blb", "T.dat", "T.idx", "T.jnl", "vorkel.lck"}));
}

TEST_F(IndexBuildTest, KeySizeLimitsOfThePageAndOfTheEngine) {
    // (1,024 - 13) div 3 = 337 bytes at the smallest page size.
    TDefinition definition;
    for (int i = 0; i < 8; ++i) definition.Add(cursor_test::Field("S" + std::to_string(i), vorkelcn::dtString, 0, 512));
    definition.Add(cursor_test::Field("T", vorkelcn::dtString, 0, 506));
    definition.PageSize = 1024;
    CreateThrough(NewCursor("Small", true), definition);
    TVORKELCursor& small = Open("Small", true);
    // A single 512-byte field is already above the 337-byte limit.
    TVORKELIndexDefinition wide = IndexOn("Wide", {1}, false);
    EXPECT_EQ(ErrorCodeOf([&] { small.AddSecondaryIndex(wide, false, true, true); }), vorkelcn::VORKEL_INVALIDKEY);

    // With 16,384-byte pages the same formula allows 5,457 bytes, so the refusal below comes from
    // the engine's own limit.
    definition.PageSize = 16384;
    CreateThrough(NewCursor("Large", true), definition);
    TVORKELCursor& large = Open("Large", true);
    // Eight fields of 512 bytes take 4,096 bytes, and at two extra bytes a field 4,112, just above
    // the 4,106 that still pass.
    TVORKELIndexDefinition tooLong = IndexOn("TooLong", {1, 2, 3, 4, 5, 6, 7, 8}, false);
    EXPECT_EQ(ErrorCodeOf([&] { large.AddSecondaryIndex(tooLong, false, true, true); }),
              vorkelcn::VORKEL_INVALIDKEY);
    // The largest key: 4,106 bytes of fields and the record-ID suffix.
    for (int32_t i = 0; i < 40; ++i) {
        std::vector<uint8_t> buffer = NewBuffer(large);
        std::string text(512, static_cast<char>('a' + i % 26));
        // Letters repeat after 26 records, but records 26 apart differ in this first character, so
        // all 40 keys are distinct.
        text[0] = static_cast<char>('A' + i % 3);
        for (uint16_t field = 1; field <= 9; ++field) large.PutField(field, buffer.data(), text.c_str(), false, false);
        large.AppendRecord(buffer.data(), true, true, false, false, false);
    }
    // Field 9, with 506 bytes, replaces field 8: 7 * 512 + 506 + 8 * 2 = 4,106, and four bytes of
    // suffix make 4,110.
    TVORKELIndexDefinition largest = IndexOn("Largest", {1, 2, 3, 4, 5, 6, 7, 9}, false);
    large.AddSecondaryIndex(largest, false, true, true);
    EXPECT_EQ(largest.KeySize, 4110);
    EXPECT_EQ(Count(large, 1), 40);
    const std::string dump = large.DumpIndex(1);
    EXPECT_NE(dump.find("Root Page # "), std::string::npos);
    int32_t internalCount = 0, externalCount = 0;
    int64_t internalSpace = 0, externalSpace = 0, keys = 0;
    large.GetIndexSpaceStats(1, internalCount, internalSpace, externalCount, externalSpace, keys);
    EXPECT_EQ(keys, 40);
    // Four such keys uncompressed need 16,440 bytes, more than a page, so 40 keys spread over
    // several leaves with a page above them.
    EXPECT_GT(internalCount, 0);
}

TEST_F(IndexBuildTest, ProgressFollowsTheSessionStepAndReportsOneHundredOnce) {
    std::vector<TRow> rows;
    for (int32_t i = 1; i <= 10; ++i) rows.push_back({i, "n" + std::to_string(i)});
    TVORKELCursor& cursor = Table(rows);
    std::vector<uint16_t> reports;
    cursor.OnProgress = [&](uint16_t Percent) { reports.push_back(Percent); };
    S().Session().SetProgress(20);  // a step of 5 percent
    TVORKELIndexDefinition byName = IndexOn("ByName", {FieldName}, true);
    cursor.AddSecondaryIndex(byName, false, true, true);
    // Ten records advance the build by 10 percent each, which passes the 5 percent step every
    // time, so each record reports.
    EXPECT_EQ(reports, (std::vector<uint16_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));

    reports.clear();
    S().Session().SetProgress(3);  // a step of 33 percent
    TVORKELIndexDefinition byID = IndexOn("ByID", {FieldID}, false);
    cursor.AddSecondaryIndex(byID, false, true, true);
    // A report waits until at least 33 points have passed since the last one: 40, then 80. The end
    // is reported as 100 although only 20 points followed.
    EXPECT_EQ(reports, (std::vector<uint16_t>{40, 80, 100}));
}

}  // namespace
