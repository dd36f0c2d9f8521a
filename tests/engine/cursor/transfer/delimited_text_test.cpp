// Import and export of delimited text through a cursor: the text format in
// both directions (quotes, empty columns, line ends, chunk borders, CP932
// trail bytes equal to the delimiter), the value forms, the errors with their
// lines and columns, progress, and files compared byte for byte.
#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/values/numbers/cast.h"
#include "tests/engine/cursor/tables/tables_test_support.h"
#include "tests/tools/probe_runner.h"

namespace transfer_test {
namespace {

using namespace vorkelen;
using testing::HasSubstr;
using vorkelcn::pVORKELFieldDefinition;
using vorkelcn::TVORKELFieldDefinition;

// Holds the parts of a caught engine error that the tests compare. The zero defaults are what
// Catch returns when no engine error came.
struct TCaught {
    uint16_t Code = 0;
    std::string Message;
    int32_t Line = 0;
    int32_t Column = 0;
};

// Runs Action and copies the engine error out of the handler, so that a test can check its parts
// one at a time. Other exception types pass through to the test framework. When nothing is thrown,
// the failure is recorded but the test goes on with an all-zero result.
TCaught Catch(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const EVORKELEngineError& E) {
        return {E.ErrorCode, E.what(), E.ErrorLine, E.ErrorColumn};
    }
    ADD_FAILURE() << "no engine error";
    return {};
}

// Copies of the cursor's definitions of the named fields ("" leaves the
// column without one), as the callers of import and export build them.
struct TColumns {
    std::vector<TVORKELFieldDefinition> Copies;
    // These point into Copies, so a copied TColumns would still refer to the vector of its source.
    // Build one where it is used and keep it alive until the import or export call returns.
    std::vector<pVORKELFieldDefinition> Pointers;

    TColumns(TVORKELCursor& Cursor, const std::vector<std::string>& Names) {
        // Without room for every name up front, a growing push_back could move the definitions and
        // leave the earlier entries of Pointers dangling.
        Copies.reserve(Names.size());
        for (const std::string& name : Names) {
            if (name.empty()) {
                // The null entry keeps the position. {"ID", "", "Amount"} gives a count of 3 with
                // the middle pointer null, so the third text column still goes to Amount.
                Pointers.push_back(nullptr);
                continue;
            }
            Copies.push_back(*Cursor.GetFieldDefinitionByName(name));
            Pointers.push_back(&Copies.back());
        }
    }
    uint16_t Count() const { return static_cast<uint16_t>(Pointers.size()); }
    const pVORKELFieldDefinition* Data() const { return Pointers.data(); }
};

class DelimitedTextTest : public cursor_test::CursorTest {
protected:
    // Creates table T through a cursor that is freed again, so that each test opens cursors of its
    // own on a finished table.
    void SetUp() override {
        CursorTest::SetUp();
        tables_test::TDefinition definition;
        definition.Add(cursor_test::Field("ID", vorkelcn::dtInteger));
        definition.Add(cursor_test::Field("Name", vorkelcn::dtString, 0, 20));
        definition.Add(cursor_test::Field("Amount", vorkelcn::dtFloat));
        definition.Add(cursor_test::Field("Day", vorkelcn::dtDate));
        definition.Add(cursor_test::Field("Done", vorkelcn::dtBoolean));
        definition.Add(cursor_test::Field("Notes", vorkelcn::dtBlob, vorkelcn::stMemo));
        // Fields counts from 0, so these defaults belong to Name and Amount, while the index
        // definition counts fields from 1, so {1} is ID. The expected rows rely on both defaults:
        // "none" and 1.5 appear wherever a line gives those columns no value.
        definition.Fields[1].Default = "none";
        definition.Fields[2].Default = "1.5";
        definition.AddIndex("ByID", {1}, true);
        TVORKELCursor& creator = NewCursor("T", true);
        tables_test::CreateThrough(creator, definition);
        Free(creator);
    }

    void WriteFile(const std::string& Name, const std::string& Bytes) const {
        // Binary mode keeps CR, LF and zero bytes just as the test wrote them, and trunc drops
        // what an earlier import of the same test left under this name.
        std::ofstream file(Path(Name), std::ios::binary | std::ios::trunc);
        file.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    }
    std::string ReadFile(const std::string& Name) const {
        std::ifstream file(Path(Name), std::ios::binary);
        // A file that cannot be opened also reads as an empty string, so a comparison with ""
        // alone does not prove that the file exists.
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    // Writes Text to in.txt and imports it with fixed date and time formats; the result is the
    // number of records imported. An empty Names passes a null list with a count of 0, which suits
    // a header line that names the columns itself. The file stays on disk for the rest of the
    // test.
    int32_t Import(TVORKELCursor& Cursor, const std::string& Text, const std::vector<std::string>& Names,
                   char Delimiter = ',', bool Headers = false, char DecSeparator = '.') {
        WriteFile("in.txt", Text);
        TColumns columns(Cursor, Names);
        return Cursor.ImportTable(Path("in.txt"), Delimiter, columns.Count(), Names.empty() ? nullptr : columns.Data(),
                                  "yyyy-mm-dd", "hh:mm:ss", DecSeparator, Headers, false);
    }
    // Exports to out.txt in the cursor's current order, with the same formats as Import, and
    // returns the number of records written. Each call replaces the content of the previous one.
    int32_t Export(TVORKELCursor& Cursor, const std::vector<std::string>& Names, char Delimiter = ',',
                   bool Headers = false, char DecSeparator = '.') {
        TColumns columns(Cursor, Names);
        return Cursor.ExportTable(Path("out.txt"), Delimiter, columns.Count(), columns.Data(), "yyyy-mm-dd",
                                  "hh:mm:ss", DecSeparator, Headers, false);
    }

    // Every record in the cursor's order: the fields as engine literal text
    // (NULL as nothing, a BLOB as its null flag "B" or "") joined by "|".
    static std::vector<std::string> Rows(TVORKELCursor& Cursor) {
        std::vector<std::string> rows;
        std::vector<uint8_t> record(Cursor.GetRecordSize());
        // The walk moves the caller's cursor and leaves it past the last record, but keeps the
        // index position the test has chosen.
        Cursor.SetToBegin();
        while (Cursor.GetNextRecord(record.data()) == 0) {
            std::string row;
            for (uint16_t field = 1; field <= Cursor.GetFieldCount(); ++field) {
                // The separator goes in before the test for NULL, so an empty field still holds
                // its place: ID 2 with no Day reads "2|it's|1.5||False|".
                if (field > 1) row += '|';
                const TVORKELFieldDefinition& definition = *Cursor.GetFieldDefinition(field);
                if (definition.DataType == vorkelcn::dtBlob) {
                    // The byte at the field's offset in the record is its null flag, so no BLOB
                    // has to be opened to tell whether there is a value.
                    row += record[definition.Offset] != 0 ? "B" : "";
                    continue;
                }
                std::array<char, 1024> value{};
                bool blank = false;
                Cursor.GetField(field, record.data(), value.data(), blank);
                if (blank) continue;
                // The cast works in place: value holds the native form before the call and the
                // text after it, so the array must have room for the longer of the two.
                vorkellb::CastNativeValue(definition.DataType, definition.DataSize, definition.Decimals,
                                          value.data(), 0, 513, vorkelcn::dtString);
                row += value.data();
            }
            rows.push_back(row);
        }
        return rows;
    }
};

// All fields of T in table order. It must follow SetUp, as the expected rows and header lines are
// written in that order.
const std::vector<std::string> kAll = {"ID", "Name", "Amount", "Day", "Done", "Notes"};

// The text has six lines, two of them empty, which leaves four records. The line of five
// delimiters still counts as a record, with a null ID and the two defaults. The blank after "plain
// text" is not stored, and the texts given for Notes leave that field null.
TEST_F(DelimitedTextTest, ImportReadsQuotesEmptyColumnsEmptyLinesAndALastLineWithoutLineEnd) {
    TVORKELCursor& cursor = Open("T");
    const std::string text =
        "1,\"a, \"\"quoted\"\" b\",2.5,2024-03-05,TRUE,ignored\r\n"
        "\r\n"                       // empty: skipped
        "2,'it''s',,,false,\r\n"     // apostrophes; empty columns keep the defaults
        ",,,,,\r\n"                  // delimiters only: a record of defaults
        "\r\n"
        "  3,plain text ,-4,,true,\"x\"";  // no line end; leading blanks skipped
    EXPECT_EQ(Import(cursor, text, kAll), 4);
    // At position 0 the records come as they were appended, so the one without an ID is expected
    // third.
    cursor.SetIndexPos(0);
    EXPECT_EQ(Rows(cursor), (std::vector<std::string>{"1|a, \"quoted\" b|2.5|2024-03-05|True|",
                                                       "2|it's|1.5||False|",
                                                       "|none|1.5|||",
                                                       "3|plain text|-4||True|"}));
    // The cursor saw the new records without a refresh of its own.
    EXPECT_EQ(cursor.GetRecordCount(), 4);
}

// With ';' between the columns the comma is free to be the decimal separator: "3,25" is stored as
// 3.25. The middle column has no definition, so its text is dropped and Name takes its default.
TEST_F(DelimitedTextTest, ImportSkipsColumnsWithoutADefinitionAndReadsADecimalComma) {
    TVORKELCursor& cursor = Open("T");
    EXPECT_EQ(Import(cursor, "7;skipped;3,25\r\n8;;-0,5\r\n", {"ID", "", "Amount"}, ';', false, ','), 2);
    cursor.SetIndexPos(1);
    EXPECT_EQ(Rows(cursor), (std::vector<std::string>{"7|none|3.25|||", "8|none|-0.5|||"}));
}

TEST_F(DelimitedTextTest, ImportTakesTheColumnsFromAHeaderLine) {
    TVORKELCursor& cursor = Open("T");
    // The header names the fields in lower case and in another order than the table, so "A,1" must
    // put A into Name and 1 into ID. The header line is not part of the count.
    EXPECT_EQ(Import(cursor, "name,id\r\nA,1\r\nB,2\r\n", {}, ',', true), 2);
    cursor.SetIndexPos(1);
    EXPECT_EQ(Rows(cursor), (std::vector<std::string>{"1|A|1.5|||", "2|B|1.5|||"}));
    // A given column list gives way to the header's.
    EXPECT_EQ(Import(cursor, "ID,Amount\r\n3,9\r\n", {"Name"}, ',', true), 1);
    EXPECT_EQ(Rows(cursor).back(), "3|none|9|||");
}

// A plain byte search for the delimiter would cut this line into five columns, "1", 83, 83, an
// empty one and "2", which is more than the three given.
TEST_F(DelimitedTextTest, AnUnquotedCp932ValueWhoseTrailByteIsTheDelimiterImportsWhole) {
    TVORKELCursor& cursor = Open("T");
    // ポ is 83 7C, and 7C is "|".
    EXPECT_EQ(Import(cursor, "1|\x83\x7C\x83\x7C|2\r\n", {"ID", "Name", "Amount"}, '|'), 1);
    EXPECT_EQ(Rows(cursor), (std::vector<std::string>{"1|\x83\x7C\x83\x7C|2|||"}));
}

TEST_F(DelimitedTextTest, LinesAcrossChunkBordersImportWholeAndErrorsNameTheLineOfTheFile) {
    TVORKELCursor& cursor = Open("T");
    // About 3 chunks of 64 KB in lines of varying length (a skipped filler
    // column), so that the borders fall inside values and line ends.
    const auto line = [](int32_t N) {
        return std::to_string(N) + ",\"" + std::string(static_cast<std::size_t>(N % 19), 'x') + "\"," +
               std::string(static_cast<std::size_t>(N * 7 % 701), 'f') + "," + std::to_string(N) + ".25\r\n";
    };
    std::string text;
    int32_t lines = 0;
    while (text.size() < 200000) text += line(++lines);
    EXPECT_EQ(Import(cursor, text, {"ID", "Name", "", "Amount"}), lines);
    cursor.SetIndexPos(1);
    const std::vector<std::string> rows = Rows(cursor);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(lines));
    for (int32_t i = 1; i <= lines; ++i) {
        // The IDs rise from 1 without a gap, so record i stands at index i - 1. Asserting here
        // stops at the first wrong row instead of reporting hundreds.
        ASSERT_EQ(rows[static_cast<std::size_t>(i - 1)],
                  std::to_string(i) + "|" + std::string(static_cast<std::size_t>(i % 19), 'x') + "|" +
                      std::to_string(i) + ".25|||");
    }

    // A bad value in the last chunk names its line in the whole file.
    TVORKELCursor& other = Open("T");
    std::string bad;
    // IDs from 100001 on cannot meet the keys of the first import. Each line takes 309 bytes, so
    // 400 of them come to 123,600 bytes and the bad line lies beyond the first 64 KB chunk. These
    // lines have only two of the three columns, which is allowed.
    for (int32_t i = 1; i <= 400; ++i) bad += std::to_string(100000 + i) + "," + std::string(300, 'n') + "\r\n";
    // The bad value starts at the fifth byte of its line, hence column 5. ID 1 is in the table
    // already, but the value fails before the record is appended, so an import error is expected
    // and not a key violation.
    bad += "1,x,notanumber\r\n";
    const TCaught caught = Catch([&] { Import(other, bad, {"ID", "", "Amount"}); });
    EXPECT_EQ(caught.Code, vorkelcn::VORKEL_IMPORTERROR);
    EXPECT_EQ(caught.Line, 401);
    EXPECT_EQ(caught.Column, 5);
    // An import that fails is not undone: the 400 records before the bad line stay.
    EXPECT_EQ(other.GetRecordCount(), lines + 400);
}

TEST_F(DelimitedTextTest, AnotherProcessSeesTheImportAndAFileHeldElsewhereCannotBeImported) {
    TVORKELCursor& cursor = Open("T");
    EXPECT_EQ(Import(cursor, "2,b\r\n1,a\r\n", {"ID", "Name"}), 2);
    // The probe runs as a process of its own while this cursor is still open. Reading through ByID
    // it has to give ID 1 first, although the text had 2 first, so the index is checked along with
    // the records.
    EXPECT_EQ(probe_test::RunProbeOutput({"rows", Dir(), "T", "--index", "ByID"}).first,
              "1|a|1.5|||\n2|b|1.5|||\nCOUNT 2\n");
    // The file is opened exclusively: one held open by another process is
    // in use, and a missing one is not there.
    probe_test::ProbeProcess holder({"open", Path("in.txt"), "shared", "5000"});
    // Waiting for this line makes sure the file is held before the import tries to open it.
    ASSERT_EQ(holder.ReadLine(), "OPEN");
    TColumns columns(cursor, {"ID"});
    EXPECT_EQ(Catch([&] { cursor.ImportTable(Path("in.txt"), ',', 1, columns.Data(), "", "", '.', false, false); }).Code,
              vorkelcn::VORKEL_OSEACCES);
    // Lets go of in.txt. The next failure concerns another name, so its code can only come from
    // the missing file.
    holder.Stop();
    EXPECT_EQ(Catch([&] { cursor.ImportTable(Path("none.txt"), ',', 1, columns.Data(), "", "", '.', false, false); }).Code,
              vorkelcn::VORKEL_OSENOENT);
    EXPECT_EQ(cursor.GetRecordCount(), 2);
}

TEST_F(DelimitedTextTest, ImportErrorsCarryTheirDetailLineAndColumn) {
    struct TCase {
        std::string Text;
        std::vector<std::string> Columns;
        bool Headers;
        std::string Detail;
        int32_t Line;
        int32_t Column;
        // How many records the lines before the error add. Line and Column above both count from
        // 1.
        int32_t Appended;
    };
    // In the third case the fourth value of "2,b,3,4" starts at byte 7, one column more than the
    // three given. For an unclosed quote the column is that of the opening quote, and a line feed
    // missing at the end of the text is reported one past its last byte. In the last case the
    // header's seventh name starts at byte 31, while the table has six fields.
    const std::vector<TCase> cases = {
        {"1,a\r\n", {}, false, "No fields specified in import data", 1, 1, 0},
        {",,\r\n1\r\n", {}, true, "No fields specified in import data", 1, 4, 0},
        {"1,a\r\n2,b,3,4\r\n", {"ID", "Name", "Amount"}, false, "Invalid number of fields in import data", 2, 7,
         1},
        {"11\r\nx1\r\n", {"ID"}, false, "Invalid expression x1 found  in import data", 2, 1, 1},
        {"1,2024-02-30\r\n", {"ID", "Day"}, false, "Invalid expression 2024-02-30 found  in import data", 1, 3, 0},
        {"1,\"open\r\n", {"ID", "Name"}, false, "Expected \" but instead found \"ope in import data", 1, 3, 0},
        {"1,a\rb\r\n", {"ID", "Name"}, false, "Expected \n but instead found b in import data", 1, 5, 0},
        {"1,a\r", {"ID", "Name"}, false, "Missing \n in import data", 1, 5, 0},
        {"1,a\n", {"ID", "Name"}, false, "Missing \r in import data", 1, 4, 0},
        {"id,name,amount,day,done,notes,id\r\n", {}, true, "Invalid number of fields in import data", 1, 31, 0},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Text);
        TVORKELCursor& cursor = Open("T");
        // The table is shared by the cases and keeps what they append, so only the difference
        // counts. The cases that append a record must use different IDs, here 1 and 11, or the
        // later one would fail with a key violation instead.
        const int32_t before = cursor.GetRecordCount();
        const TCaught caught = Catch([&] { Import(cursor, test.Text, test.Columns, ',', test.Headers); });
        EXPECT_EQ(caught.Code, vorkelcn::VORKEL_IMPORTERROR);
        // The whole message is compared, so the two blanks in "found  in" are part of what is
        // expected.
        EXPECT_EQ(caught.Message, "VORKEL Engine Error # 11309 An error occurred during the import into the table "
                                  "'T' - " + test.Detail);
        EXPECT_EQ(caught.Line, test.Line);
        EXPECT_EQ(caught.Column, test.Column);
        EXPECT_EQ(cursor.GetRecordCount() - before, test.Appended);
        Free(cursor);
    }
    // A header line naming a field the table lacks.
    TVORKELCursor& cursor = Open("T");
    // This error keeps its own code and is not turned into an import error.
    EXPECT_EQ(Catch([&] { Import(cursor, "ID,Colour\r\n1,red\r\n", {}, ',', true); }).Code,
              vorkelcn::VORKEL_OUTOFRANGE);
}

TEST_F(DelimitedTextTest, AZeroByteInTheTextStopsTheImportWithAnErrorInsteadOfEndingIt) {
    TVORKELCursor& cursor = Open("T");
    // The length is passed because a string built from the bare literal would end at the zero
    // byte. That byte is the fourth of the second line, which gives the expected column.
    const TCaught caught = Catch([&] { Import(cursor, std::string("1,a\r\n2,b\0c\r\n3,c\r\n", 14), {"ID", "Name"}); });
    EXPECT_EQ(caught.Code, vorkelcn::VORKEL_IMPORTERROR);
    EXPECT_THAT(caught.Message, HasSubstr("Invalid expression"));
    EXPECT_EQ(caught.Line, 2);
    EXPECT_EQ(caught.Column, 4);
    EXPECT_EQ(cursor.GetRecordCount(), 1);
}

TEST_F(DelimitedTextTest, ALineLongerThanTheBufferFailsAsAnInvalidExpression) {
    TVORKELCursor& cursor = Open("T");
    // 70,000 bytes exceed the 65,536 a line may take. The line before stays imported, the one
    // after is never reached.
    const std::string text = "1,a\r\n2," + std::string(70000, 'y') + "\r\n3,c\r\n";
    const TCaught caught = Catch([&] { Import(cursor, text, {"ID", "Name"}); });
    EXPECT_EQ(caught.Code, vorkelcn::VORKEL_IMPORTERROR);
    EXPECT_THAT(caught.Message, HasSubstr("Invalid expression"));
    EXPECT_EQ(caught.Line, 2);
    EXPECT_EQ(cursor.GetRecordCount(), 1);
    // One just short of the limit is read: 65,536 bytes with its CR LF.
    const std::string longest = "4,\"" + std::string(65536 - 6, 'z') + "\"\r\n";
    ASSERT_EQ(longest.size(), 65536u);
    // The short first line puts the long one at offset 5, away from the start of the file. The IDs
    // 4 to 6 avoid the ID 1 kept from the failed import. Only the count is checked, not what Name
    // keeps of the long value.
    EXPECT_EQ(Import(cursor, "5,e\r\n" + longest + "6,f", {"ID", "Name"}), 3);
}

TEST_F(DelimitedTextTest, ADuplicateKeyStopsTheImportAfterTheEarlierLines) {
    TVORKELCursor& cursor = Open("T");
    const TCaught caught = Catch([&] { Import(cursor, "1,a\r\n2,b\r\n1,c\r\n3,d\r\n", {"ID", "Name"}); });
    // The key violation comes through with its own code rather than as an import error. The fourth
    // line is valid but comes after the failure, so ID 3 must be absent.
    EXPECT_EQ(caught.Code, vorkelcn::VORKEL_KEYVIOL);
    cursor.SetIndexPos(1);
    EXPECT_EQ(Rows(cursor), (std::vector<std::string>{"1|a|1.5|||", "2|b|1.5|||"}));
}

TEST_F(DelimitedTextTest, ProgressOfAnEmptyFileIsOneHundredOnce) {
    TVORKELCursor& cursor = Open("T");
    std::vector<uint16_t> reports;
    // The callback refers to the local vector, so no import or export may run on this cursor once
    // the test body has ended.
    cursor.OnProgress = [&](uint16_t Percent) { reports.push_back(Percent); };
    EXPECT_EQ(Import(cursor, "", {"ID"}), 0);
    EXPECT_EQ(reports, (std::vector<uint16_t>{100}));
    // Export: per record, ending at 100.
    reports.clear();
    EXPECT_EQ(Import(cursor, "1\r\n2\r\n3\r\n4\r\n", {"ID"}), 4);
    // Drops the reports of the import, which would otherwise end at 100 and then start again
    // within the same list.
    reports.clear();
    EXPECT_EQ(Export(cursor, {"ID"}), 4);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 100);
    // Equal neighbours pass, so a percentage may be reported twice but may not go down.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
}

// The second line leaves Name empty and so stores the default, which is exported in quotes like
// any other string. Its null Day is written as nothing at all, without quotes.
TEST_F(DelimitedTextTest, ExportWritesQuotedStringsBareValuesAndEmptyNullsAndBlobs) {
    TVORKELCursor& cursor = Open("T");
    Import(cursor,
           "1,\"say \"\"hi\"\", ok\",2.5,2024-03-05,true,x\r\n"
           "2,,-0.125,,false,\r\n",
           kAll);
    cursor.SetIndexPos(1);
    EXPECT_EQ(Export(cursor, kAll, ',', true), 2);
    EXPECT_EQ(ReadFile("out.txt"),
              "ID,Name,Amount,Day,Done,Notes\r\n"
              "1,\"say \"\"hi\"\", ok\",2.5,2024-03-05,True,\r\n"
              "2,\"none\",-0.125,,False,\r\n");
    // Another delimiter, decimal separator and column order.
    EXPECT_EQ(Export(cursor, {"Amount", "ID"}, '\t', false, ','), 2);
    EXPECT_EQ(ReadFile("out.txt"), "2,5\t1\r\n-0,125\t2\r\n");
}

TEST_F(DelimitedTextTest, AValueThatDoesNotConvertStopsTheExportAndKeepsTheLinesBefore) {
    TVORKELCursor& cursor = Open("T");
    Import(cursor, "1,2024-01-02\r\n2,\r\n", {"ID", "Day"});
    // A stored date of day 0 has no text.
    std::vector<uint8_t> record = NewBuffer(cursor);
    const int32_t id = 3;
    const int32_t day = 0;
    cursor.PutField(1, record.data(), &id, false, false);
    cursor.PutField(4, record.data(), &day, false, false);
    cursor.AppendRecord(record.data(), true, true, false, false, false);
    // In ID order the bad record comes last, after two lines that can be written in full.
    cursor.SetIndexPos(1);
    // Catch would lose the field name, which TCaught does not carry, so the whole error is kept
    // here.
    std::optional<EVORKELEngineError> error;
    try {
        Export(cursor, {"ID", "Day"});
    } catch (const EVORKELEngineError& E) {
        error = E;
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode, vorkelcn::VORKEL_EXPORTERROR);
    EXPECT_THAT(std::string(error->what()),
                HasSubstr("An error occurred during the export from the table 'T' - Error exporting data value"));
    EXPECT_EQ(error->ErrorFieldName, "Day");
    // The file ends in "3,": the ID and the delimiter were written before Day failed, and no line
    // end follows.
    EXPECT_EQ(ReadFile("out.txt"), "1,2024-01-02\r\n2,\r\n3,");
}

TEST_F(DelimitedTextTest, ExportOfAnEmptyTableWithHeadersWritesTheHeaderLineOnly) {
    TVORKELCursor& cursor = Open("T");
    EXPECT_EQ(Export(cursor, {"ID", "Name"}, '|', true), 0);
    EXPECT_EQ(ReadFile("out.txt"), "ID|Name\r\n");
    // The file still holds the header line of the export above, so reading "" shows that its old
    // content was replaced.
    EXPECT_EQ(Export(cursor, {"ID"}), 0);
    EXPECT_EQ(ReadFile("out.txt"), "");
    const TCaught caught = Catch([&] { cursor.ExportTable(Path("out.txt"), ',', 0, nullptr, "", "", '.', true, false); });
    EXPECT_EQ(caught.Code, vorkelcn::VORKEL_EXPORTERROR);
    EXPECT_THAT(caught.Message, HasSubstr("No fields specified for export data"));
}

TEST_F(DelimitedTextTest, ExportFollowsRangeAndOrderAndSkipsDeletedRecordsInPhysicalOrder) {
    TVORKELCursor& cursor = Open("T");
    Import(cursor, "3,c\r\n1,a\r\n2,b\r\n4,d\r\n", {"ID", "Name"});
    cursor.SetIndexPos(1);
    std::vector<uint8_t> record(cursor.GetRecordSize());
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
    // The text order was 3, 1, 2, 4, so in key order ID 1 comes first but lies between 3 and 2
    // physically. Deleting it leaves a gap in the middle for the physical walk.
    cursor.DeleteRecord(record.data(), true);  // ID 1, the second slot
    EXPECT_EQ(Export(cursor, {"ID"}), 3);
    EXPECT_EQ(ReadFile("out.txt"), "2\r\n3\r\n4\r\n");
    cursor.SetIndexPos(vorkelen::PhysicalOrder);
    EXPECT_EQ(Export(cursor, {"ID"}), 3);
    EXPECT_EQ(ReadFile("out.txt"), "3\r\n2\r\n4\r\n");
}

TEST_F(DelimitedTextTest, DatesTimesAndNumbersFollowTheGivenFormatsBothWays) {
    tables_test::TDefinition definition;
    definition.Add(cursor_test::Field("ID", vorkelcn::dtInteger));
    definition.Add(cursor_test::Field("Price", vorkelcn::dtBcd));
    // Two decimals show in the engine's own text, where -0,5 reads back as -0.50. The export
    // writes -0,5 again.
    definition.Fields.back().Decimals = 2;
    definition.Add(cursor_test::Field("At", vorkelcn::dtTimestamp));
    definition.Add(cursor_test::Field("Clock", vorkelcn::dtTime));
    definition.Add(cursor_test::Field("Small", vorkelcn::dtSmallInt));
    definition.Add(cursor_test::Field("Big", vorkelcn::dtLargeInt));
    TVORKELCursor& creator = NewCursor("V", true);
    tables_test::CreateThrough(creator, definition);
    Free(creator);
    TVORKELCursor& cursor = Open("V");
    const std::vector<std::string> names = {"ID", "Price", "At", "Clock", "Small", "Big"};
    TColumns columns(cursor, names);
    // "13:05" has no seconds and is accepted under hh:mm:ss; the export writes it back as
    // 13:05:00. 9000000000 does not fit into 32 bits, so it shows a large integer cut short on the
    // way.
    WriteFile("in.txt", "1;12,34;05.03.2024 13:05:07;13:05;-7;9000000000\r\n2;-0,5;31.12.1999 00:00:00;;;\r\n");
    // Called directly because the Import helper fixes the date format to yyyy-mm-dd.
    EXPECT_EQ(cursor.ImportTable(Path("in.txt"), ';', columns.Count(), columns.Data(), "dd.mm.yyyy", "hh:mm:ss", ',',
                                 false, false),
              2);
    EXPECT_EQ(Rows(cursor), (std::vector<std::string>{"1|12.34|2024-03-05 13:05:07|13:05|-7|9000000000",
                                                       "2|-0.50|1999-12-31 00:00|||"}));
    EXPECT_EQ(cursor.ExportTable(Path("out.txt"), ';', columns.Count(), columns.Data(), "dd.mm.yyyy", "hh:mm:ss", ',',
                                 true, false),
              2);
    EXPECT_EQ(ReadFile("out.txt"),
              "ID;Price;At;Clock;Small;Big\r\n"
              "1;12,34;05.03.2024 13:05:07;13:05:00;-7;9000000000\r\n"
              "2;-0,5;31.12.1999 00:00:00;;;\r\n");
}

TEST_F(DelimitedTextTest, ExportThenImportGivesTheSameStrings) {
    TVORKELCursor& cursor = Open("T");
    // The second name has exactly 20 characters and fills the field. The fifth has the byte 7C
    // twice, once as a trail byte and once as a real "|", the delimiter of the export below.
    const std::vector<std::string> names = {"plain", "with \"double\" quotes", "it's", "a,b", "\x83\x7C|x",
                                            "\"", "  lead"};
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string quoted;
        // A quote inside a quoted value is written twice, so the name that is a single quote
        // becomes four quotes in a row.
        for (char c : names[i]) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        text += std::to_string(i + 1) + ",\"" + quoted + "\"\r\n";
    }
    ASSERT_EQ(Import(cursor, text, {"ID", "Name"}), static_cast<int32_t>(names.size()));
    cursor.SetIndexPos(1);
    EXPECT_EQ(Export(cursor, {"ID", "Name"}, '|'), static_cast<int32_t>(names.size()));

    // Back into a fresh table of the same fields.
    tables_test::TDefinition definition;
    // With just these two fields and no index, Rows gives "1|plain" with no empty fields behind
    // it, in the order of the file, which the export wrote by ID.
    definition.Add(cursor_test::Field("ID", vorkelcn::dtInteger));
    definition.Add(cursor_test::Field("Name", vorkelcn::dtString, 0, 20));
    TVORKELCursor& creator = NewCursor("U", true);
    tables_test::CreateThrough(creator, definition);
    Free(creator);
    TVORKELCursor& target = Open("U");
    TColumns columns(target, {"ID", "Name"});
    EXPECT_EQ(target.ImportTable(Path("out.txt"), '|', 2, columns.Data(), "", "", '.', false, false),
              static_cast<int32_t>(names.size()));
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < names.size(); ++i) expected.push_back(std::to_string(i + 1) + "|" + names[i]);
    EXPECT_EQ(Rows(target), expected);
}

}  // namespace
}  // namespace transfer_test
