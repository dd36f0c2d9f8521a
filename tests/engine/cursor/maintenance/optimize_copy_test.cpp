// Optimize, copy and empty: the optimized table holds exactly its live
// records in the chosen index order with backups of the old files (or
// none), stays encrypted, and verifies; a copy into another folder with or
// without indexes and data, an expression field stored, verifies; emptying
// keeps the full-text parameters.
#include <filesystem>

#include "engine/expr/parse/expr_parser.h"
#include "engine/expr/check/expr_verifier.h"
#include "tests/engine/cursor/maintenance/maintenance_test_support.h"

namespace maintenance_test {
namespace {

// Each test works on table T in the fixture's folder, filling it, running one maintenance
// operation and reading the result back through fresh cursors. The helpers here cover the steps
// that repeat: running an optimize on a cursor of its own, building rows whose index order differs
// from their physical order, and verifying a table that lies in a second folder. Cursors are freed
// before the next step, because an optimize needs the table exclusively and refuses a cursor that
// has it open.
class OptimizeCopyTest : public MaintenanceTest {
protected:
    // The verify result of a table of another folder.
    bool VerifyIn(const std::string& Directory, const std::string& Table) {
        TVORKELDatabaseManager* database = S().Session().OpenDatabase({}, Directory, false, false, false);
        bool result = false;
        {
            // The inner block destroys the cursor before CloseDatabase is called on the manager it
            // was built on.
            TVORKELCursor cursor(database, false);
            cursor.SetTableName(Table);
            cursor.SetExclusive(true);
            result = cursor.RepairTable(true, false, false, false, false, false);
        }
        S().Session().CloseDatabase(database, false);
        return result;
    }
    bool Exists(const std::string& Name) const { return std::filesystem::exists(Path(Name)); }
    // Rows whose K order is the reverse of their physical order.
    static std::vector<TRow> ReversedRows() {
        // Rows gives K as ten times the row number, so row 1 goes from 10 to 90 and row 5 stays at
        // 50. An optimize that ignored the index would leave the rows as 1 to 5 and be noticed.
        std::vector<TRow> rows = Rows(5);
        for (TRow& row : rows) row.K = 100 - row.K;
        return rows;
    }
    // The cursor is exclusive but never opened here, as OptimizeTable demands, and it is freed
    // before the count is returned so that the caller can open the table at once.
    int32_t Optimize(const std::string& IndexName, bool SuppressBackups, std::vector<uint16_t>* Progress = nullptr) {
        TVORKELCursor& cursor = NewCursor("T", true);
        // The handler holds the caller's pointer, not a copy of the vector, so the vector must
        // outlive the optimize.
        if (Progress != nullptr) cursor.OnProgress = [Progress](uint16_t Percent) { Progress->push_back(Percent); };
        const int32_t copied = cursor.OptimizeTable(IndexName, SuppressBackups, false);
        Free(cursor);
        return copied;
    }
};

TEST_F(OptimizeCopyTest, OptimizeLeavesTheLiveRecordsInIndexOrderAndTheOldFilesAsBackups) {
    // A work directory of the test's own, to see what is left in it.
    std::filesystem::create_directory(Path("work"));
    S().Session().SetPrivateDirectory(Path("work"));
    Fill(ReversedRows());
    DeleteID(2);
    // Taken after the delete, so that the backups are compared with the files exactly as the
    // optimize finds them, deleted record included.
    const std::string before = TableFiles();
    std::vector<uint16_t> progress;
    EXPECT_EQ(Optimize("ByK", false, &progress), 4);
    EXPECT_EQ(progress.back(), 100);
    // The final 100 is reported once only, not repeated for each stage of the work.
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 100), 1);
    // The backups are joined in the order data, index, BLOB with the same separator, since the
    // string must line up with the one TableFiles returned.
    EXPECT_EQ(os_test::ReadBytes(Path("T.dbk")) + "|" + os_test::ReadBytes(Path("T.ibk")) + "|" +
                  os_test::ReadBytes(Path("T.bbk")),
              before);
    // Physical order is now the order of ByK; values, IDs and BLOBs kept.
    EXPECT_EQ(Listing("T", PhysicalOrder), (std::vector<std::string>{"5 50 name 5 6", "4 60 name 4 6",
                                                                    "3 70 name 3 6", "1 90 name 1 6"}));
    TVORKELCursor& cursor = Open("T", true);
    // Five rows less the deleted one leave four slots, so the freed slot is not carried over. The
    // ID counters stay at 5 rather than following the count: restarting from 4 would hand record
    // 5's ID out again.
    EXPECT_EQ(cursor.GetPhysicalRecordsUsed(), 4);
    EXPECT_EQ(cursor.GetLastRecordID(), 5);
    EXPECT_EQ(cursor.GetLastAutoIncID(), 5);
    Free(cursor);
    EXPECT_TRUE(Run(true).Result);
    // No temporary table is left in the work directory.
    for (const auto& entry : std::filesystem::directory_iterator(Path("work"))) {
        if (entry.path().filename() != "vorkel.lck") ADD_FAILURE() << entry.path();
    }
}

TEST_F(OptimizeCopyTest, OptimizeWithSuppressedBackupsLeavesNoneAndAnEmptyTableGivesZero) {
    EXPECT_EQ(Optimize("", true), 0);
    EXPECT_FALSE(Exists("T.dbk"));
    EXPECT_FALSE(Exists("T.ibk"));
    EXPECT_FALSE(Exists("T.bbk"));
    Fill(Rows(3));
    EXPECT_EQ(Optimize("", true), 3);
    EXPECT_FALSE(Exists("T.dbk"));
    EXPECT_EQ(Listing().size(), 3u);
    EXPECT_TRUE(Run(true).Result);

    // The three refusals: a cursor that already has the table open, one without exclusive access,
    // and an index name the table lacks. The data file must still be there afterwards.
    TVORKELCursor& open = Open("T", true);
    EXPECT_EQ(ErrorCodeOf([&] { open.OptimizeTable("", true, false); }), vorkelcn::VORKEL_TABLEOPEN);
    Free(open);
    TVORKELCursor& shared = NewCursor("T", false);
    EXPECT_EQ(ErrorCodeOf([&] { shared.OptimizeTable("", true, false); }), vorkelcn::VORKEL_NEEDEXCLACCESS);
    TVORKELCursor& unknown = NewCursor("T", true);
    EXPECT_EQ(ErrorCodeOf([&] { unknown.OptimizeTable("NoSuchIndex", true, false); }),
              vorkelcn::VORKEL_INVALIDINDEXNAME);
    EXPECT_TRUE(Exists("T.dat"));
}

TEST_F(OptimizeCopyTest, OptimizeInTheTablesOwnFolderWithManyRecords) {
    GetEngineManager().SetTempTablesInDatabase(true);
    std::vector<TRow> rows;
    // 7919 shares no factor with 3000, so the 3000 rows get each K from 0 to 2999 exactly once, in
    // scattered order: row 1 gets 1919, row 2 gets 838, row 3000 gets 0.
    for (int32_t i = 1; i <= 3000; ++i) rows.push_back({i, (i * 7919) % 3000, "n" + std::to_string(i), i * 0.5, ""});
    Fill(rows);
    for (int32_t id : {10, 20, 30}) DeleteID(id);
    const int32_t copied = Optimize("ByK", true);
    // The setting belongs to the engine manager, not to this table, so it is put back before the
    // checks.
    GetEngineManager().SetTempTablesInDatabase(false);
    EXPECT_EQ(copied, 2997);
    // With the temporary table built in this same folder, an exact listing shows that neither it
    // nor a backup stays behind.
    EXPECT_EQ(tables_test::FolderNames(Dir()), (std::vector<std::string>{"T.blb", "T.dat", "T.idx", "vorkel.lck"}));
    EXPECT_TRUE(Run(true).Result);
}

TEST_F(OptimizeCopyTest, AnEncryptedTableStaysEncrypted) {
    // The session needs the password before the cursors below work with the encrypted table.
    S().Session().AddPassword("himitsu");
    TDefinition definition = MaintenanceDefinition();
    definition.Encrypted = true;
    definition.Password = "himitsu";
    TVORKELCursor& creator = NewCursor("T", true);
    tables_test::CreateThrough(creator, definition, true);
    Free(creator);
    Fill(Rows(3));
    EXPECT_EQ(Optimize("ByName", true), 3);
    TVORKELCursor& cursor = NewCursor("T");
    EXPECT_TRUE(cursor.GetEncrypted());
    Free(cursor);
    // Searches the raw file for the text of row 2; the listing below shows that the same rows
    // still read normally through a cursor.
    EXPECT_EQ(os_test::ReadBytes(Path("T.dat")).find("name 2"), std::string::npos);
    EXPECT_EQ(Listing().size(), 3u);
    EXPECT_TRUE(Run(true).Result);
}

TEST_F(OptimizeCopyTest, CopyIntoAnotherFolderWithoutIndexesOrDataVerifies) {
    Fill(Rows(4));
    const std::string other = Path("other");
    std::filesystem::create_directory(other);
    TVORKELCursor& source = Open("T");
    // The third argument asks for the indexes and the last for the records: "Copy" gets four
    // records and no index, "Empty" both indexes and no record.
    source.CopyTable(other, "Copy", false, false, true);
    source.CopyTable(other, "Empty", true, false, false);
    Free(source);
    EXPECT_TRUE(VerifyIn(other, "Copy"));
    EXPECT_TRUE(VerifyIn(other, "Empty"));

    TVORKELDatabaseManager* database = S().Session().OpenDatabase({}, other, false, false, false);
    {
        TVORKELCursor copy(database, false);
        copy.SetTableName("Copy");
        copy.OpenCursor(false, false);
        EXPECT_EQ(copy.GetIndexCount(), 0);
        EXPECT_TRUE(copy.GetAutoPrimaryIndex());
        EXPECT_EQ(copy.GetIndexDefinition(TextIndexPosition)->KeyFieldCount, 0);
        EXPECT_EQ(copy.GetTotalRecordCount(), 4);
        EXPECT_EQ(copy.GetLastRecordID(), 4);
        TVORKELCursor empty(database, false);
        empty.SetTableName("Empty");
        empty.OpenCursor(false, false);
        EXPECT_EQ(empty.GetIndexCount(), 2);
        EXPECT_EQ(empty.GetTotalRecordCount(), 0);
    }
    S().Session().CloseDatabase(database, false);

    // A copy in the same folder replaces a table of that name not in use.
    TVORKELCursor& again = Open("T");
    again.CopyTable("", "Twin", true, false, true);
    // The second call must replace the first copy; adding to it would leave eight rows where the
    // source has four.
    again.CopyTable("", "Twin", true, false, true);
    Free(again);
    EXPECT_EQ(Listing("Twin", kByK), Listing("T", kByK));
}

TEST_F(OptimizeCopyTest, ACopiedExpressionFieldHoldsTheComputedValues) {
    Fill(Rows(3));
    TVORKELCursor& source = Open("T");
    vorkellb::TVORKELExprParser parser;
    parser.SetExpression("K * 2", 1, 1);
    parser.NextToken();
    vorkellb::TVORKELExprTree tree = parser.ParseExpression1({vorkellb::pmAllowAllFields});
    vorkellb::TVORKELExprVerifier verifier;
    // Binds the column to K whatever its name, which suffices as the expression has a single
    // column. The source cursor is captured by reference and must stay open until verification
    // ends.
    verifier.OnVerifyField.Handler = [&](vorkellb::TVORKELExprToken& column) {
        const vorkelcn::TVORKELFieldDefinition& k = *source.GetFieldDefinition(kK);
        column.FieldNumber = k.FieldNum;
        column.DataType = k.DataType;
        column.SubType = k.SubType;
        column.ChangeDataSize(k.DataSize);
        return true;
    };
    verifier.VerifyExpression(tree.get(), false, true, false);
    std::vector<vorkelcn::TVORKELFieldDefinition> fields;
    for (uint16_t i = 1; i <= source.GetFieldCount(); ++i) fields.push_back(*source.GetFieldDefinition(i));
    // The field takes its type from the tree, so this has to follow VerifyExpression.
    vorkelcn::TVORKELFieldDefinition twice = cursor_test::Field("Twice", tree->DataType, tree->SubType);
    // Field numbers start at 1, so after the six source fields this one becomes number 7.
    twice.FieldNum = static_cast<uint16_t>(fields.size() + 1);
    twice.ExpressionField = true;
    // Only a raw pointer is stored; the tree keeps ownership and has to live until CopyTable has
    // computed the values.
    twice.ExpressionTokens = tree.get();
    fields.push_back(twice);
    std::vector<vorkelcn::pVORKELFieldDefinition> pointers;
    // Addresses are taken only after the last push_back, because a growing vector moves its
    // elements and would leave earlier pointers dangling.
    for (auto& field : fields) pointers.push_back(&field);
    source.SetFieldMapping(static_cast<uint16_t>(pointers.size()), pointers.data());
    source.CopyTable("", "Doubled", true, false, true);
    Free(source);

    TVORKELCursor& copy = Open("Doubled", true);
    ASSERT_EQ(copy.GetFieldCount(), 7);
    // In the copy the field is an ordinary stored one, so its values no longer depend on the
    // expression.
    EXPECT_FALSE(copy.GetFieldDefinition(7)->ExpressionField);
    std::vector<uint8_t> buffer(copy.GetRecordSize());
    std::vector<int64_t> values;
    copy.SetToBegin();
    while (copy.GetNextRecord(buffer.data()) == 0) {
        std::array<uint8_t, 16> value{};
        bool blank = true;
        copy.GetField(7, buffer.data(), value.data(), blank);
        // The width read follows the type the verifier chose, eight bytes for a large integer and
        // otherwise four. A blank becomes -1, which matches none of the expected values.
        values.push_back(blank ? -1
                               : (tree->DataType == vorkelcn::dtLargeInt ? platform::ReadLE<int64_t>(value.data(), 0)
                                                                          : platform::ReadLE<int32_t>(value.data(), 0)));
    }
    Free(copy);
    EXPECT_EQ(values, (std::vector<int64_t>{20, 40, 60}));
    TVORKELCursor& verify = NewCursor("Doubled", true);
    EXPECT_TRUE(verify.RepairTable(true, false, false, false, false, false));
}

TEST_F(OptimizeCopyTest, EmptyKeepsTheStopWordsAndCharacterSets) {
    platform::TStringList stopWords;
    stopWords.Add("name");
    TDefinition definition = MaintenanceDefinition();
    TVORKELCursor& creator = NewCursor("T", true);
    vorkellb::TVORKELCharSet space{};
    // Each byte holds eight characters, so bit 0 of byte 4 is 4 * 8 + 0 = 32.
    space.Bytes[4] = 0x01;  // character 32 only
    tables_test::CreateThrough(creator, definition, true, false, &stopWords, space);
    Free(creator);
    Fill(Rows(4));
    TVORKELCursor& cursor = Open("T", true);
    cursor.EmptyTable();
    EXPECT_EQ(cursor.GetTotalRecordCount(), 0);
    Free(cursor);
    // A fresh cursor is used so that the parameters come from the table as it was left, not from
    // the state of the cursor that emptied it.
    TVORKELCursor& reopened = Open("T", true);
    EXPECT_EQ(reopened.GetTotalRecordCount(), 0);
    // Zero slots in use means the records are gone physically, not just marked as deleted.
    EXPECT_EQ(reopened.GetPhysicalRecordsUsed(), 0);
    ASSERT_EQ(reopened.GetTextStopWords().Count(), 1);
    EXPECT_EQ(reopened.GetTextStopWords()[0], "name");
    EXPECT_EQ(reopened.GetTextSpaceChars().Bytes, space.Bytes);
    Free(reopened);
    EXPECT_TRUE(Run(true).Result);
    // Filling again shows that the emptied table still takes records, and exactly the new two are
    // listed.
    Fill(Rows(2));
    EXPECT_EQ(Listing().size(), 2u);
}

}  // namespace
}  // namespace maintenance_test
