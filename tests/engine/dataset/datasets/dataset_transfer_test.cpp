// Data transfer through an engine dataset on a given cursor: delimited
// export and import, the table stream, the refusals of oversized lists and
// non-ASCII separators, and the maintenance events relayed only while their
// operation runs.
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/dataset/base/dataset_transfer.h"
#include "engine/storage/os/error_codes.h"
#include "tests/engine/dataset/datasets/test_table.h"

namespace dataset_test {
namespace {

using namespace platform;
using Op = TVORKELMaintenanceOperation;

// Using-declarations make the four transfer methods of TVORKELDataSet public members here, so the
// tests can call them directly and pass the cursor themselves. Nothing is overridden.
class TTransferTable : public TTestTable {
public:
    using TVORKELDataSet::ExportFromCursor;
    using TVORKELDataSet::ImportIntoCursor;
    using TVORKELDataSet::LoadCursorFromStream;
    using TVORKELDataSet::SaveCursorToStream;
};

// Keeps the order of the items, which matters because a column list also sets the order of the
// columns in the file.
TStringList Names(std::initializer_list<const char*> Items) {
    TStringList list;
    for (const char* item : Items) list.Add(item);
    return list;
}

// Export and Import share one file, out.txt, with the same separators and formats. An Import
// therefore reads whatever the latest Export in the same test wrote, so the order of calls
// matters.
class DataSetTransferTest : public DatasetTest {
protected:
    static constexpr const char* Fields = "ID:INTEGER,Name:VARCHAR(20)";
    // Table Name with records ID 1 to Count, Name "n<ID>".
    void MakeRows(const std::string& Name, int Count) {
        CreateTable(Name, Fields);
        for (int i = 1; i <= Count; ++i) {
            // As text, record 2 is "ID=2;Name=n2".
            const std::string row = "ID=" + std::to_string(i) + ";Name=n" + std::to_string(i);
            ASSERT_EQ(probe_test::RunProbeOutput({"insert", Dir(), Name, row}).second, 0);
        }
    }
    void OpenOn(TTransferTable& Table, const std::string& Name) {
        Table.Bind(Dir(), Name);
        Table.Open();
    }
    // "ID=Name" of every record, in order; "-" for a null name.
    static std::string Rows(TTransferTable& Table) {
        // For two records the result is "1=n1 2=n2 " with a trailing space. The walk moves the
        // dataset and leaves it at the end, so a caller that needs a current record must
        // reposition it.
        std::string rows;
        Table.First();
        while (!Table.Eof()) {
            TField* name = Table.FieldByName(u"Name");
            rows += std::to_string(Table.FieldByName(u"ID")->AsInteger()) + "=" +
                    (name->IsNull() ? std::string("-") : U8(name->AsString())) + " ";
            Table.Next();
        }
        return rows;
    }
    // A null List means no choice of columns. The result is the number of records written.
    int32_t Export(TTransferTable& Table, const TStringList* List, bool Headers = false) {
        return Table.ExportFromCursor(*Table.Handle(), U16(Path("out.txt")), u',', Headers, List, u"yyyy-mm-dd",
                                      u"hh:mm:ss", u'.');
    }
    int32_t Import(TTransferTable& Table, const TStringList* List, bool Headers = false) {
        return Table.ImportIntoCursor(*Table.Handle(), U16(Path("out.txt")), u',', Headers, List, u"yyyy-mm-dd",
                                      u"hh:mm:ss", u'.');
    }
    static std::string ReadFile(const std::string& Name) {
        // Binary mode keeps the "\r\n" line ends as written, so a test can compare them.
        std::ifstream in(Name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(DataSetTransferTest, ExportThenImportRoundTripsRows) {
    MakeRows("T", 3);
    CreateTable("U", Fields);
    TTransferTable source;
    OpenOn(source, "T");
    // Leaves the first record, so the checks can tell that the export covers the whole table and
    // then returns to ID 2.
    source.Next();
    EXPECT_EQ(Export(source, nullptr), 3);
    EXPECT_EQ(source.FieldByName(u"ID")->AsInteger(), 2);  // the place is kept

    TTransferTable target;
    OpenOn(target, "U");
    EXPECT_EQ(Import(target, nullptr), 3);
    // The active dataset sees the new records at once.
    EXPECT_EQ(target.RecordCount(), 3);
    EXPECT_EQ(Rows(target), Rows(source));

    // With headers and a list both ways: the header line names the columns.
    const TStringList list = Names({"Name", "ID"});
    // The list reverses the table's column order, so the file cannot match the table by position.
    EXPECT_EQ(Export(source, &list, true), 3);
    // "Name,ID" is 7 characters and the line end adds 2, which makes 9.
    EXPECT_EQ(ReadFile(Path("out.txt")).substr(0, 9), "Name,ID\r\n");
    // No list is passed: the header line alone must lead each value to its column, although the
    // file has Name first.
    EXPECT_EQ(Import(target, nullptr, true), 3);
    // Importing adds to what is there, so the three rows now appear twice.
    EXPECT_EQ(Rows(target), "1=n1 2=n2 3=n3 1=n1 2=n2 3=n3 ");

    // A pending edit is posted before the cursor writes the file.
    source.First();
    source.Edit();
    source.FieldByName(u"Name")->SetAsString(u"edited");
    EXPECT_EQ(Export(source, nullptr), 3);
    EXPECT_EQ(source.State(), dsBrowse);
    // The edited name is found in the new file, in double quotes, although the test never called
    // Post.
    EXPECT_NE(ReadFile(Path("out.txt")).find("\"edited\""), std::string::npos);
}

TEST_F(DataSetTransferTest, UnknownNamesInTheLists) {
    MakeRows("T", 2);
    CreateTable("U", Fields);
    TTransferTable source;
    OpenOn(source, "T");
    const TStringList bad = Names({"ID", "Nope"});
    // On export an unknown name is an error, whereas the import below tolerates it.
    EXPECT_EQ(CodeOf([&] { Export(source, &bad); }), vorkelcn::VORKEL_OUTOFRANGE);
    // The progress callback must be gone from the cursor even when the operation failed.
    EXPECT_FALSE(source.Handle()->OnProgress);

    // An unknown name on import leaves its column out: Name stays empty.
    EXPECT_EQ(Export(source, nullptr), 2);
    TTransferTable target;
    OpenOn(target, "U");
    // The list goes by position here: the file's first column fills ID, while the second is
    // assigned to "Nope" and dropped. Both records are still added.
    EXPECT_EQ(Import(target, &bad), 2);
    EXPECT_EQ(Rows(target), "1=- 2=- ");
}

TEST_F(DataSetTransferTest, OversizedListsAndNonAsciiSeparatorsAreRefused) {
    MakeRows("T", 1);
    TTransferTable table;
    OpenOn(table, "T");
    TStringList many;
    // Counting from 0 through 1024 adds 1,025 names, one above the limit. Repeating "ID" is
    // allowed, so the length is the only thing wrong.
    for (int i = 0; i <= 1024; ++i) many.Add("ID");
    EXPECT_EQ(CodeOf([&] { Export(table, &many); }), vorkelcn::VORKEL_FLDLIMIT);
    EXPECT_EQ(CodeOf([&] { Import(table, &many); }), vorkelcn::VORKEL_FLDLIMIT);
    many.Delete(0);  // exactly 1,024 is fine
    // One record is written, however many times its column is listed.
    EXPECT_EQ(Export(table, &many), 1);

    // U+3001 would be cut to 0x01 and U+FF0C to 0x0C.
    struct Case {
        char16_t Delimiter;
        char16_t DecSeparator;
    };
    // The first and third cases have a bad delimiter, the second a bad decimal separator. U+0080
    // is the first value outside ASCII and so tests the exact edge.
    for (const Case c : {Case{u'\u3001', u'.'}, Case{u',', u'\uFF0C'}, Case{u'\u0080', u'.'}}) {
        const auto file = U16(Path("x.txt"));
        EXPECT_THROW(table.ExportFromCursor(*table.Handle(), file, c.Delimiter, false, nullptr, u"", u"",
                                            c.DecSeparator),
                     EDatabaseError);
        EXPECT_THROW(table.ImportIntoCursor(*table.Handle(), file, c.Delimiter, false, nullptr, u"", u"",
                                            c.DecSeparator),
                     EDatabaseError);
        // The refusal must come before the file is created, so not even an empty one may remain.
        EXPECT_FALSE(std::filesystem::exists(Path("x.txt")));
    }
    EXPECT_EQ(table.RecordCount(), 1);
}

TEST_F(DataSetTransferTest, SavingAndLoadingAStreamCopiesATable) {
    MakeRows("T", 4);
    CreateTable("U", Fields);
    TTransferTable source;
    OpenOn(source, "T");
    TMemoryStream stream;
    // Old content much longer than the save, in one recognizable byte. If saving did not cut the
    // stream, its size or its last byte would show it.
    const std::vector<uint8_t> junk(100000, 0xEE);
    stream.WriteBuffer(junk.data(), static_cast<int32_t>(junk.size()));
    source.SaveCursorToStream(*source.Handle(), stream);
    // The stream holds the save alone, however much was in it before.
    ASSERT_LT(stream.Size(), 100000);
    EXPECT_NE(stream.Data()[stream.Size() - 1], 0xEE);

    TTransferTable target;
    OpenOn(target, "U");
    stream.SetPosition(stream.Size());  // the load reads from the start anyway
    target.LoadCursorFromStream(*target.Handle(), stream);
    EXPECT_EQ(target.RecordCount(), 4);
    EXPECT_EQ(Rows(target), Rows(source));

    // A damaged stream fails with the stream error and nothing else changes.
    TMemoryStream damaged;
    // Seven bytes that are no saved table. The load must report its own error code, drop the
    // progress callback and leave the four records in place.
    damaged.WriteBuffer("garbage", 7);
    EXPECT_EQ(CodeOf([&] { target.LoadCursorFromStream(*target.Handle(), damaged); }),
              vorkelcn::VORKEL_LOADSTREAMERROR);
    EXPECT_FALSE(target.Handle()->OnProgress);
    EXPECT_EQ(target.RecordCount(), 4);
}

TEST_F(DataSetTransferTest, ProgressEventsFireOnlyWhenAssignedAndForTheirOperation) {
    MakeRows("T", 3);
    CreateTable("U", Fields);
    TTransferTable source;
    OpenOn(source, "T");
    TTransferTable target;
    OpenOn(target, "U");

    // Nothing assigned: every operation runs without events.
    TMemoryStream stream;
    EXPECT_EQ(Export(source, nullptr), 3);
    EXPECT_EQ(Import(target, nullptr), 3);
    source.SaveCursorToStream(*source.Handle(), stream);
    target.LoadCursorFromStream(*target.Handle(), stream);
    // Three records came from the import and three from the load, so loading adds to the table and
    // does not replace its rows.
    EXPECT_EQ(target.RecordCount(), 6);

    // Percentages received, grouped by event name. It is emptied before each step, so its keys
    // show exactly which events that step fired.
    std::map<std::string, std::vector<uint16_t>> seen;
    // Builds a handler that files its calls under Name. Only the pointer is kept, so Name must
    // outlive the handler; string literals do.
    auto record = [&](const char* Name) {
        return [&seen, Name](TVORKELDataSet* Sender, uint16_t Percent) {
            EXPECT_NE(Sender, nullptr);
            seen[Name].push_back(Percent);
        };
    };
    // Both tables get the four handlers, so an event sent by the wrong operation or the wrong
    // table would add a key of its own.
    for (TTransferTable* table : {&source, &target}) {
        table->OnImportProgress = record("import");
        table->OnExportProgress = record("export");
        table->OnLoadFromStreamProgress = record("load");
        table->OnSaveToStreamProgress = record("save");
    }
    struct Step {
        const char* Event;
        std::function<void()> Run;
    };
    // The order matters: the import reads the file written by the export step, and the load reads
    // the stream filled by the save step.
    const Step steps[] = {
        {"export", [&] { Export(source, nullptr); }},
        {"import", [&] { Import(target, nullptr); }},
        {"save", [&] { source.SaveCursorToStream(*source.Handle(), stream); }},
        {"load", [&] { target.LoadCursorFromStream(*target.Handle(), stream); }},
    };
    for (const Step& step : steps) {
        seen.clear();
        step.Run();
        // One key in total, and that key being the step's event, together rule out stray events.
        ASSERT_EQ(seen.size(), 1u) << step.Event;
        ASSERT_EQ(seen.count(step.Event), 1u) << step.Event;
        // The last report must be 100; how many come before it is left open.
        EXPECT_EQ(seen[step.Event].back(), 100) << step.Event;
        EXPECT_FALSE(source.Handle()->OnProgress) << step.Event;
        EXPECT_FALSE(target.Handle()->OnProgress) << step.Event;
    }
}

// Each operation's adapter relays exactly its callbacks, converts texts, and
// is gone after the operation.
TEST_F(DataSetTransferTest, MaintenanceAdaptersAreInstalledOnlyForTheirOperation) {
    MakeRows("T", 1);
    TTransferTable table;
    OpenOn(table, "T");
    vorkelen::TVORKELCursor& cursor = *table.Handle();
    std::vector<std::string> calls;
    // This and the next two lambdas build recorders for the three handler shapes: percent alone,
    // step with percent, and log line. Each call becomes one text such as "verify 段階 40".
    auto progress = [&](const char* Name) {
        return [&calls, Name](TVORKELDataSet*, uint16_t Percent) {
            calls.push_back(std::string(Name) + " " + std::to_string(Percent));
        };
    };
    auto stepped = [&](const char* Name) {
        return [&calls, Name](TVORKELDataSet*, const UnicodeString& Step, uint16_t Percent) {
            calls.push_back(std::string(Name) + " " + U8(Step) + " " + std::to_string(Percent));
        };
    };
    auto log = [&](const char* Name) {
        return [&calls, Name](TVORKELDataSet*, const UnicodeString& Line) {
            calls.push_back(std::string(Name) + " " + U8(Line));
        };
    };
    table.OnIndexProgress = progress("index");
    table.OnCopyProgress = progress("copy");
    table.OnOptimizeProgress = progress("optimize");
    table.OnAlterProgress = progress("alter");
    table.OnImportProgress = progress("import");
    table.OnExportProgress = progress("export");
    table.OnLoadFromStreamProgress = progress("load");
    table.OnSaveToStreamProgress = progress("save");
    table.OnVerifyProgress = stepped("verify");
    table.OnRepairProgress = stepped("repair");
    table.OnUpgradeProgress = stepped("upgrade");
    table.OnVerifyLog = log("verifylog");
    table.OnRepairLog = log("repairlog");
    table.OnUpgradeLog = log("upgradelog");
    table.OnDataLost = [&](TVORKELDataSet*, TDataLossCause Cause, const UnicodeString& Context, bool& Continue,
                           bool& StopAsking) {
        calls.push_back("lost " + std::to_string(Cause) + " " + U8(Context));
        // The answers are the opposite of the values the test passes in, so the loop can see that
        // they travel back through the adapter to the cursor's caller.
        Continue = false;
        StopAsking = true;
    };

    struct Case {
        Op Operation;
        std::string Expected;  // what one call of each installed callback gives
    };
    // The cursor's callbacks take ANSI text and the dataset's events UnicodeString. The recorders
    // turn it back into UTF-8, so a match with Expected proves the conversion.
    const std::string step = platform::Utf8ToAnsi("段階");
    // Index and Alter also relay data loss. Verify, Repair and Upgrade report progress with a step
    // text and have a log. The rest have plain progress alone.
    const Case cases[] = {
        {Op::Index, "index 40|lost 1 段階"},
        {Op::Alter, "alter 40|lost 1 段階"},
        {Op::Copy, "copy 40"},
        {Op::Optimize, "optimize 40"},
        {Op::Import, "import 40"},
        {Op::Export, "export 40"},
        {Op::LoadFromStream, "load 40"},
        {Op::SaveToStream, "save 40"},
        {Op::Verify, "verify 段階 40|verifylog 段階"},
        {Op::Repair, "repair 段階 40|repairlog 段階"},
        {Op::Upgrade, "upgrade 段階 40|upgradelog 段階"},
    };
    for (const Case& c : cases) {
        calls.clear();
        {
            // Installs the operation's adapters on the cursor for the life of this object. The
            // inner braces end it before the checks that the callbacks are gone.
            TVORKELCursorEventScope scope(table, cursor, c.Operation);
            EXPECT_TRUE(scope.SendProgress());
            // The tests for a set callback let one body serve all the cases: whatever the scope
            // installed gets called once, and the rest adds nothing to the result.
            if (cursor.OnProgress) cursor.OnProgress(40);
            if (cursor.OnSteppedProgress) cursor.OnSteppedProgress(step, 40);
            if (cursor.OnLog) cursor.OnLog(step);
            if (cursor.OnDataLost) {
                bool cont = true;
                bool stop = false;
                cursor.OnDataLost(1, step, cont, stop);
                EXPECT_FALSE(cont);
                EXPECT_TRUE(stop);
            }
        }
        std::string joined;
        // Joins the calls in the order they were made, so Index gives "index 40|lost 1 段階".
        for (const std::string& call : calls) joined += (joined.empty() ? "" : "|") + call;
        EXPECT_EQ(joined, c.Expected);
        EXPECT_FALSE(cursor.OnProgress);
        EXPECT_FALSE(cursor.OnSteppedProgress);
        EXPECT_FALSE(cursor.OnLog);
        EXPECT_FALSE(cursor.OnDataLost);
    }

    // Unassigned events: the flags say so and the adapters call nothing.
    table.OnVerifyProgress = nullptr;
    table.OnVerifyLog = nullptr;
    table.OnDataLost = nullptr;
    calls.clear();
    {
        TVORKELCursorEventScope verify(table, cursor, Op::Verify);
        EXPECT_FALSE(verify.SendProgress());
        EXPECT_FALSE(verify.SendLog());
        // Called without testing it first: the adapter is installed even though no event is
        // assigned, and must quietly do nothing.
        cursor.OnSteppedProgress(step, 10);
        cursor.OnLog(step);
    }
    {
        TVORKELCursorEventScope index(table, cursor, Op::Index);
        EXPECT_FALSE(index.SendDataLost());
        bool cont = true;
        bool stop = false;
        cursor.OnDataLost(0, step, cont, stop);
        // With no handler to answer, the caller's own value has to stay as it was.
        EXPECT_TRUE(cont);
    }
    EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace dataset_test
