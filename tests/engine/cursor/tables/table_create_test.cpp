// Table creation through a cursor: each definition check in its order with
// its code and the name it reports, nothing written on a refusal; key and
// page sizes; the files, the primary and full-text definitions and the
// full-text parameters of a new table; KeepOpen; an existing table; the
// page size for result tables.
#include <functional>

#include <gtest/gtest.h>

#include "engine/storage/os/error_codes.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "tests/engine/cursor/tables/tables_test_support.h"
#include "tests/tools/probe_runner.h"

namespace {

using namespace vorkelen;
using namespace tables_test;
using cursor_test::Field;

// Drives table creation and the page size calculation through cursors on a scratch folder,
// checking what is raised, what reaches the disk and what is handed back. A test takes a basic
// definition, changes the part it is about and passes it to CreateThrough, which gives the cursor
// pointers into that same definition. Creation alters the definition in place, so each attempt
// starts from a fresh one. CreateError turns a raised engine error into a value, which lets a list
// of refusals share one loop. The cursor has to be exclusive, or creation stops at its guards.
class TableCreateTest : public cursor_test::CursorTest {
protected:
    // The engine error a creation raises (0 when none).
    EVORKELEngineError CreateError(TDefinition& Definition) {
        // A new cursor for each call, so that nothing an earlier attempt left on a cursor can
        // decide the result. T is also the file name the caller looks for afterwards.
        TVORKELCursor& cursor = NewCursor("T", true);
        try {
            CreateThrough(cursor, Definition);
        } catch (const EVORKELEngineError& e) {
            // Returned by value, so code and names outlive the handler. An exception of another
            // type is not caught here and fails the test.
            return e;
        }
        return EVORKELEngineError(uint16_t{0});
    }
};

// One refusal: Change spoils a fresh basic definition, and the other members are what the raised
// error must carry. The names are empty where the error reports none.
struct TCheckCase {
    const char* Name;
    std::function<void(TDefinition&)> Change;
    uint16_t Code;
    const char* FieldName;
    const char* IndexName;
};

TEST_F(TableCreateTest, EachDefinitionCheckRaisesItsCodeAndWritesNothing) {
    // Fields is counted from 0 but key fields hold field numbers from 1, so Fields[1] and a key of
    // {2} both mean Name. Indexes[0] is the primary index and Indexes[31] the full-text index.
    // Reported names are trimmed: the second field named " id " clashes with the first and is
    // reported as "ID".
    const std::vector<TCheckCase> cases = {
        {"empty password", [](TDefinition& d) { d.Encrypted = true; d.Password = "  "; }, 10015, "", ""},
        {"long password", [](TDefinition& d) { d.Encrypted = true; d.Password = std::string(129, 'p'); }, 10015, "",
         ""},
        {"unknown locale", [](TDefinition& d) { d.LocaleID = 0x7FFF0001; }, 15878, "", ""},
        {"no fields", [](TDefinition& d) { d.Fields.clear(); }, 9492, "", ""},
        {"page 1000", [](TDefinition& d) { d.PageSize = 1000; }, 9487, "", ""},
        {"page 16392", [](TDefinition& d) { d.PageSize = 16385; }, 9487, "", ""},
        {"31 indexes", [](TDefinition& d) { d.IndexCount = 31; }, 9487, "", ""},
        {"block 56", [](TDefinition& d) { d.BlockSize = 56; }, 9498, "", ""},
        {"RecordID", [](TDefinition& d) { d.Fields[1].FieldName = "recordID"; }, 10038, "recordID", ""},
        {"RecordHash", [](TDefinition& d) { d.Fields[1].FieldName = "RECORDHASH"; }, 10038, "RECORDHASH", ""},
        {"same names", [](TDefinition& d) { d.Fields[1].FieldName = " id "; }, 10038, "ID", ""},
        {"digit first", [](TDefinition& d) { d.Fields[1].FieldName = "1st"; }, 10038, "1st", ""},
        {"same number", [](TDefinition& d) { d.Fields[1].FieldNum = 1; }, 10000, "ID", ""},
        {"no type", [](TDefinition& d) { d.Fields[1].DataType = 0; }, 10000, "Name", ""},
        {"wide 300",
         [](TDefinition& d) {
             // A plain string of 512 characters is accepted in the key size test below, so it is
             // the wide subtype that makes 300 too long.
             d.Fields[1].SubType = vorkelcn::stWideChar;
             d.Fields[1].Length = 300;
         },
         10000, "Name", ""},
        {"string 0", [](TDefinition& d) { d.Fields[1].Length = 0; }, 10000, "Name", ""},
        {"bad default", [](TDefinition& d) { d.Fields[0].Default = "abc"; }, 10006, "ID", ""},
        {"bad maximum", [](TDefinition& d) { d.Fields[0].Maximum = "1.5.2"; }, 10006, "ID", ""},
        {"compressed integer", [](TDefinition& d) { d.Fields[0].Compression = 1; }, 10000, "ID", ""},
        {"expression", [](TDefinition& d) { d.Fields[0].ExpressionField = true; }, 10000, "ID", ""},
        {"index name", [](TDefinition& d) { d.AddIndex("9Name", {2}, true); }, 10022, "", "9Name"},
        {"empty index name", [](TDefinition& d) { d.AddIndex(" ", {2}, true); }, 10022, "", ""},
        {"same index names",
         [](TDefinition& d) {
             // The two names differ only in letter case, which is enough for a clash. The error
             // carries the spelling of the first index, not of the one that repeats it.
             d.AddIndex("ByName", {2}, true);
             d.AddIndex("byname", {1}, true);
         },
         10027, "", "ByName"},
        {"unknown key field", [](TDefinition& d) { d.AddIndex("X", {7}, true); }, 10023, "7", "X"},
        {"unknown primary field", [](TDefinition& d) { d.Indexes[0].KeyFields[0] = 9; }, 10023, "9", "Primary"},
        {"gap",
         [](TDefinition& d) {
             // The key becomes 1, 0, 2. A zero ends the list of key fields, so the 2 behind it is
             // refused although field 2 exists, and the error gives that number as the field name.
             d.AddIndex("X", {1}, true);
             d.Indexes[1].KeyFields[2] = 2;
         },
         10023, "2", "X"},
        {"blob key",
         [](TDefinition& d) {
             // Add numbers the new field 3, which is the key field used in the next line.
             d.Add(Field("Pic", vorkelcn::dtBlob, vorkelcn::stGraphic));
             d.AddIndex("X", {3}, false);
         },
         12292, "Pic", "X"},
        {"primary too long",
         [](TDefinition& d) {
             // Each of the three strings takes 512 + 2 key bytes, 1,542 together, while the
             // default page of 4,096 allows 1,361. The fields themselves are valid, so only the
             // key length can be at fault.
             d.Fields[1].Length = 512;
             d.Add(Field("More", vorkelcn::dtString, 0, 512));
             d.Add(Field("Most", vorkelcn::dtString, 0, 512));
             // Only the key fields are set for the primary index, not KeyFieldCount: creation
             // works out the count itself.
             d.Indexes[0].KeyFields[0] = 2;
             d.Indexes[0].KeyFields[1] = 3;
             d.Indexes[0].KeyFields[2] = 4;
         },
         10026, "", "Primary"},
        {"text on integer", [](TDefinition& d) { d.Indexes[31].KeyFields[0] = 1; }, 12292, "ID", "Sys Text"},
        {"text on unknown", [](TDefinition& d) { d.Indexes[31].KeyFields[0] = 5; }, 10023, "5", "Sys Text"},
        {"text gap",
         [](TDefinition& d) {
             // The same gap as in an ordinary index: position 1 stays zero, so the entry at
             // position 2 is reported.
             d.Indexes[31].KeyFields[0] = 2;
             d.Indexes[31].KeyFields[2] = 2;
         },
         10023, "2", "Sys Text"},
    };
    for (const TCheckCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Made anew in each round, because both Change and the creation write into it.
        TDefinition definition = BasicDefinition();
        c.Change(definition);
        const EVORKELEngineError error = CreateError(definition);
        // Names are compared as well as the code, since several cases share a code and differ only
        // in what they report.
        EXPECT_EQ(error.ErrorCode, c.Code);
        EXPECT_EQ(error.ErrorFieldName, c.FieldName);
        EXPECT_EQ(error.ErrorIndexName, c.IndexName);
        // Both files are looked for, so a check that ran only after the first file was made would
        // show here.
        EXPECT_FALSE(std::filesystem::exists(Path("T.dat")));
        EXPECT_FALSE(std::filesystem::exists(Path("T.idx")));
    }
}

TEST_F(TableCreateTest, KeySizeLimitFollowsThePageSize) {
    // (4,096 - 13) div 3 = 1,361 key bytes: a key of 1,362 (two strings of
    // 512 and one of 332 characters, each with its flag byte and ending zero)
    // is refused, and passes at 8,192.
    auto definition = [] {
        // Built anew for each attempt: the refused creation may already have completed parts of
        // the first definition.
        TDefinition d = BasicDefinition();
        d.Fields[1].Length = 512;
        d.Add(Field("B", vorkelcn::dtString, 0, 512));
        d.Add(Field("C", vorkelcn::dtString, 0, 332));
        // 514 + 514 + 334 = 1,362 bytes. The index is unique, so no record ID is added to the key.
        d.AddIndex("Wide", {2, 3, 4}, true);
        return d;
    };
    TDefinition small = definition();
    EXPECT_EQ(CreateError(small).ErrorCode, vorkelcn::VORKEL_INVALIDKEY);
    TDefinition large = definition();
    // (8,192 - 13) div 3 = 2,726, which leaves ample room for the same key.
    large.PageSize = 8192;
    TVORKELCursor& cursor = NewCursor("Wide", true);
    CreateThrough(cursor, large);
    // Creation writes the computed key size into the caller's definition, where it can be read
    // without opening the table.
    EXPECT_EQ(large.Indexes[1].KeySize, 1362);

    // A page size that rounds up to 1,024 passes.
    TDefinition rounded = BasicDefinition();
    rounded.PageSize = 1020;
    TVORKELCursor& other = NewCursor("Rounded", true);
    CreateThrough(other, rounded);
    // The cursor is closed again by now but still gives the page size it created the table with,
    // which is the rounded value and not the 1,020 asked for.
    EXPECT_EQ(other.GetIndexPageSize(), 1024);
}

TEST_F(TableCreateTest, DefinitionsAreCompletedInPlace) {
    // With Memo there is a third field, Notes, which the full-text index below uses.
    TDefinition definition = BasicDefinition(true);
    definition.Fields[1].FieldName = "  Name  ";
    // Decimals mean nothing for a string and a length means nothing for an integer, so creation
    // has to set both back to 0.
    definition.Fields[1].Decimals = 3;
    definition.Fields[0].Length = 44;
    definition.AddIndex(" ByID ", {1}, false);
    // Only the key fields of the full-text index are given. Its name, key size, compression and
    // field count must come from creation.
    definition.Indexes[31].KeyFields[0] = 2;
    definition.Indexes[31].KeyFields[1] = 3;
    TVORKELCursor& cursor = NewCursor("Done", true);
    CreateThrough(cursor, definition);

    EXPECT_EQ(definition.Fields[1].FieldName, "Name");
    EXPECT_EQ(definition.Fields[1].Decimals, 0);
    EXPECT_EQ(definition.Fields[0].Length, 0);
    // The first field starts at byte 25 of the record. Each field takes its data size plus one
    // byte, so Name starts at 25 + 4 + 1 = 30 and Notes at 30 + 21 + 1 = 52.
    EXPECT_EQ(definition.Fields[0].Offset, 25);
    EXPECT_EQ(definition.Fields[1].Offset, 25 + 4 + 1);
    EXPECT_EQ(definition.Fields[2].Offset, 25 + 4 + 1 + definition.Fields[1].DataSize + 1);
    // The record-ID primary index.
    const TVORKELIndexDefinition& primary = definition.Indexes[0];
    EXPECT_TRUE(primary.KeyUnique);
    // The definition named no primary key field, so creation puts in -1, which stands for the
    // record ID. Its key is one flag byte and four bytes of ID, 5 in all.
    EXPECT_EQ(primary.KeyFields[0], -1);
    EXPECT_EQ(primary.KeyFieldCount, 1);
    EXPECT_EQ(primary.KeySize, 5);
    EXPECT_FALSE(primary.NoKeyStatistics);
    // Not unique: the record ID follows the key (1 + 4 + 4).
    EXPECT_EQ(definition.Indexes[1].IndexName, "ByID");
    EXPECT_EQ(definition.Indexes[1].KeySize, 9);
    const TVORKELIndexDefinition& text = definition.Indexes[31];
    EXPECT_EQ(text.IndexName, "Sys Text");
    EXPECT_EQ(text.KeySize, 68);
    EXPECT_EQ(text.KeyCompressionType, vorkelcn::icFull);
    EXPECT_TRUE(text.NoKeyStatistics);
    EXPECT_EQ(text.KeyFieldCount, 2);

    // The same definitions in the files.
    TVORKELCursor& opened = Open("done");
    // Read through another cursor that opened the table, so these values come from the stored
    // definitions and not from the caller's copies. The name was given in another letter case.
    EXPECT_EQ(opened.GetTableManager()->GetIndexDefinition(1)->KeySize, 9);
    EXPECT_EQ(opened.GetTableManager()->GetIndexDefinition(31)->KeyFieldCount, 2);
    EXPECT_EQ(opened.GetDescription(), "test table");
}

TEST_F(TableCreateTest, FilesAndTextParametersOfANewTable) {
    {
        TDefinition plain = BasicDefinition();
        // No stop words and two empty character sets are passed, which asks for the default text
        // parameters.
        CreateThrough(NewCursor("Plain", true), plain);
        EXPECT_TRUE(std::filesystem::exists(Path("Plain.dat")));
        EXPECT_TRUE(std::filesystem::exists(Path("Plain.idx")));
        // Neither field of the plain definition is a BLOB, so no BLOB file is made.
        EXPECT_FALSE(std::filesystem::exists(Path("Plain.blb")));
        // The default parameters are stored.
        TVORKELCursor& cursor = Open("Plain");
        vorkellb::TVORKELLocaleStringList defaults;
        vorkellb::TVORKELCharSet space;
        vorkellb::TVORKELCharSet include;
        // The expected values come from the hooks that supply the defaults, so the test holds
        // whatever those defaults are.
        GetEngineManager().Hooks().GetDefaultTextIndexParams(defaults, space, include);
        // Index 31 has a data page of its own even though the definition gave it no key fields:
        // the parameters are stored for every new table here.
        EXPECT_NE(cursor.GetTableManager()->GetDataRootPageNumber(31), 0);
        EXPECT_EQ(cursor.GetTextStopWords().Count(), defaults.Count());
        EXPECT_EQ(cursor.GetTextSpaceChars(), space);
        EXPECT_EQ(cursor.GetTextIncludeChars(), include);
    }
    {
        TDefinition memo = BasicDefinition(true);
        platform::TStringList stopWords;
        stopWords.Add("the");
        stopWords.Add("and");
        vorkellb::TVORKELCharSet space;
        space.Include(' ');
        // The space set is given and the include set left empty, so one creation covers both a
        // given set and one replaced by its default.
        CreateThrough(NewCursor("Memo", true), memo, false, false, &stopWords, space, {});
        EXPECT_TRUE(std::filesystem::exists(Path("Memo.blb")));
        TVORKELCursor& cursor = Open("Memo");
        EXPECT_EQ(cursor.GetTextStopWords().Count(), 2);
        EXPECT_EQ(cursor.GetTextSpaceChars(), space);
        // An empty set given stands for the default.
        EXPECT_EQ(cursor.GetTextIncludeChars(), TVORKELEngineHooks::GetDefaultTextIndexIncludeChars());
    }
}

TEST_F(TableCreateTest, GuardsComeFirst) {
    // The definition is valid, so the errors below can only come from the state of the cursor.
    TDefinition definition = BasicDefinition();
    TVORKELCursor& shared = NewCursor("G", false);
    EXPECT_EQ(ErrorCodeOf([&] { CreateThrough(shared, definition); }), vorkelcn::VORKEL_NEEDEXCLACCESS);
    TVORKELCursor& readOnly = NewCursor("G", true);
    // This cursor is exclusive, so it passes the guard that stopped the shared one and meets the
    // one for read-only.
    readOnly.SetReadOnly(true);
    EXPECT_EQ(ErrorCodeOf([&] { CreateThrough(readOnly, definition); }), vorkelcn::VORKEL_OSEACCES);
    EXPECT_FALSE(std::filesystem::exists(Path("G.dat")));
}

TEST_F(TableCreateTest, KeepOpenStandsBeforeTheFirstRecord) {
    TDefinition definition = BasicDefinition();
    TVORKELCursor& cursor = NewCursor("Kept", true);
    CreateThrough(cursor, definition, false, true);
    EXPECT_TRUE(cursor.GetIsOpen());
    // Position 0 together with BOF means that the cursor stands on no record yet.
    EXPECT_EQ(cursor.GetIndexPos(), 0);
    EXPECT_TRUE(cursor.GetIsBOF());
    EXPECT_EQ(cursor.GetRecordCount(), 0);
    cursor.CloseCursor(false);
    // A table handle still held after the close would be counted here.
    EXPECT_FALSE(S().Database().HasOpenTables());
}

TEST_F(TableCreateTest, WithoutKeepOpenAnotherProcessOpensItExclusively) {
    TDefinition definition = BasicDefinition();
    TVORKELCursor& cursor = NewCursor("Free", true);
    CreateThrough(cursor, definition);
    EXPECT_FALSE(cursor.GetIsOpen());
    EXPECT_FALSE(S().Database().HasOpenTables());
    // The probe is a separate process, so a file handle or lock that creation failed to release
    // would refuse its exclusive open.
    const auto [output, status] = probe_test::RunProbeOutput({"try", Dir(), "Free", "exclusive"});
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "OK\n");
}

TEST_F(TableCreateTest, AnExistingTableIsKeptUnlessReplaced) {
    TDefinition first = BasicDefinition();
    CreateThrough(NewCursor("KINSEN", true), first);
    // Kept whole, to show later that a refused creation changed no byte of either file.
    const std::string before = ReadBytes(Path("KINSEN.dat"));
    const std::string indexBefore = ReadBytes(Path("KINSEN.idx"));
    // The name is found whatever its letter case.
    TDefinition second = BasicDefinition(true);
    TVORKELCursor& again = NewCursor("kinsen", true);
    EXPECT_EQ(ErrorCodeOf([&] { CreateThrough(again, second); }), vorkelcn::VORKEL_TABLEEXISTS);
    EXPECT_EQ(ReadBytes(Path("KINSEN.dat")), before);
    EXPECT_EQ(ReadBytes(Path("KINSEN.idx")), indexBefore);
    // On a file system that tells letter cases apart, a second table could appear beside the
    // first. This check relies on such a file system.
    EXPECT_FALSE(std::filesystem::exists(Path("kinsen.dat")));

    TDefinition third = BasicDefinition(true);
    // The last argument is ReplaceExisting.
    CreateThrough(NewCursor("kinsen", true), third, true);
    TVORKELCursor& replaced = Open("KINSEN");
    // Three fields come from the definition with Notes; the table it replaced had two.
    EXPECT_EQ(replaced.GetFieldCount(), 3);
    EXPECT_FALSE(std::filesystem::exists(Path("kinsen.dat")));
}

TEST_F(TableCreateTest, MaxPageSizeByTheLargestKey) {
    struct TSizeCase {
        // The lengths stand on both sides of two steps. Keys of 254 + 2 and 250 + 6 bytes make 256
        // and give 4,096; 251 + 6 = 257 gives 8,192. 510 + 2 = 512 still gives 8,192, and 511 + 2
        // = 513 gives 16,384.
        uint16_t Length;
        bool Unique;
        int32_t Expected;
    };
    // A string key of n characters is n + 2 key bytes (+ 4 when not unique).
    for (const TSizeCase c : {TSizeCase{254, true, 4096}, TSizeCase{250, false, 4096},
                              TSizeCase{251, false, 8192}, TSizeCase{510, true, 8192},
                              TSizeCase{511, true, 16384}}) {
        TDefinition definition = BasicDefinition();
        definition.Fields[1].Length = c.Length;
        // No creation runs here to complete the field, so its data size has to be set for the new
        // length by hand.
        SetFieldDataSize(definition.Fields[1]);
        definition.AddIndex("K", {2}, c.Unique);
        std::vector<vorkelcn::pVORKELFieldDefinition> fields;
        for (auto& field : definition.Fields) fields.push_back(&field);
        std::array<vorkelcn::pVORKELIndexDefinition, 32> indexes{};
        for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = &definition.Indexes[i];
        // A static function: it needs definitions only, no cursor and no files.
        EXPECT_EQ(TVORKELCursor::GetMaxPageSize(2, fields.data(), 1, indexes.data()), c.Expected)
            << c.Length << (c.Unique ? " unique" : "");
        // The call also completes the primary index in place as a record-ID key, 1 + 4 bytes.
        EXPECT_EQ(definition.Indexes[0].KeySize, 5);
    }
}

}  // namespace
