// What OptimizeTable writes, on a table of every kind of content it moves:
// a unique, a case-insensitive, a descending and a plain index, a full-text
// index over a memo, memo and binary BLOB values of one to several blocks
// and NULL ones, deleted records whose slots and BLOB blocks were reused,
// plain and encrypted. The rewritten table holds exactly the source's live
// records in the chosen index's order, each field and BLOB value whole, the
// record IDs kept; each index walks as before; it verifies; and its files
// are byte for byte the ones the record-by-record rewrite writes (their
// digests, the data file's clock time of the last update left out: every
// slot's record-number field 0, as each append stores it), so that a faster
// rewrite cannot change a page, a chain or a header.
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/engine/cursor/maintenance/maintenance_test_support.h"

namespace maintenance_test {
namespace {

constexpr uint16_t kVID = 1;
constexpr uint16_t kVSeq = 2;
constexpr uint16_t kVK = 3;
constexpr uint16_t kVName = 4;
constexpr uint16_t kVAmount = 5;
constexpr uint16_t kVNotes = 6;
constexpr uint16_t kVPicture = 7;
constexpr uint8_t kVIndexes = 4;

TDefinition VariedDefinition(bool Encrypted) {
    TDefinition definition;
    definition.Add(cursor_test::Field("ID", vorkelcn::dtInteger));
    definition.Add(cursor_test::Field("Seq", vorkelcn::dtInteger, vorkelcn::stAutoInc));
    definition.Add(cursor_test::Field("K", vorkelcn::dtInteger));
    definition.Add(cursor_test::Field("Name", vorkelcn::dtString, 0, 20));
    definition.Add(cursor_test::Field("Amount", vorkelcn::dtFloat));
    definition.Add(cursor_test::Field("Notes", vorkelcn::dtBlob, vorkelcn::stMemo));
    definition.Add(cursor_test::Field("Picture", vorkelcn::dtBlob, vorkelcn::stGraphic));
    definition.AddIndex("ByK", {kVK}, true);
    definition.AddIndex("ByNameNoCase", {kVName}, false, true);
    definition.AddIndex("ByAmountDown", {kVAmount, kVID}, false);
    definition.Indexes[3].KeyDescending = true;
    definition.Indexes[3].KeyDescendingFields[0] = true;
    definition.Indexes[3].KeyDescendingFields[1] = true;
    definition.AddIndex("ByName", {kVName}, false);
    definition.Indexes[vorkelcn::TextIndexPos].KeyFields[0] = kVNotes;
    definition.Indexes[vorkelcn::TextIndexPos].KeyFieldCount = 1;
    definition.PageSize = 1024;
    definition.BlockSize = 512;
    definition.Encrypted = Encrypted;
    if (Encrypted) definition.Password = "himitsu";
    return definition;
}

// The values of row I: names in mixed case with repeats, amounts with
// repeats and negatives, memos of none to several blocks, pictures with
// zero bytes of none to several blocks.
struct TVariedRow {
    int32_t ID;
    int32_t K;
    std::string Name;
    double Amount;
    std::string Notes;
    std::string Picture;
};

TVariedRow VariedRow(int32_t I) {
    static const char* const names[] = {"apple", "Apple", "APPLE", "banana", "Cherry", "cherry", "date", "Eel"};
    static const char* const words[] = {"rain", "tea", "walk", "kite", "river", "stone", "lamp", "bread"};
    TVariedRow row{I, (I * 7919) % 100003, std::string(names[(I * 5) % 8]) + std::to_string(I % 23),
                   static_cast<double>((I * 13) % 41) - 20.25, {}, {}};
    if (I % 5 != 0) {
        const int32_t count = I % 13 == 0 ? 300 : 3 + I % 9;
        for (int32_t w = 0; w < count; ++w) row.Notes += std::string(words[(I + w * 3) % 8]) + " ";
    }
    if (I % 3 == 0) {
        const std::size_t size = I % 17 == 0 ? 1800 : static_cast<std::size_t>(40 + I % 200);
        for (std::size_t b = 0; b < size; ++b) row.Picture += static_cast<char>((b * 31 + I) % 7 == 0 ? 0 : b + I);
    }
    return row;
}

class OptimizeOutputTest : public MaintenanceTest {
protected:
    void MakeTable(bool Encrypted) {
        if (Encrypted) S().Session().AddPassword("himitsu");
        TDefinition definition = VariedDefinition(Encrypted);
        TVORKELCursor& creator = NewCursor("V", true);
        tables_test::CreateThrough(creator, definition, true);
        Free(creator);
    }
    static void PutBlob(TVORKELCursor& Cursor, uint16_t Field, std::vector<uint8_t>& Buffer, const std::string& Value) {
        if (Value.empty()) return;
        int32_t size = 0;
        Cursor.OpenBlob(Field, Buffer.data(), 2, false, false, size);
        Cursor.PutBlob(Field, Buffer.data(), 0, Value.data(), static_cast<int64_t>(Value.size()), false);
    }
    static void AppendVaried(TVORKELCursor& Cursor, int32_t I) {
        const TVariedRow row = VariedRow(I);
        std::vector<uint8_t> buffer = NewBuffer(Cursor);
        Cursor.PutField(kVID, buffer.data(), &row.ID, false, false);
        Cursor.PutField(kVK, buffer.data(), &row.K, false, false);
        std::array<char, 21> text{};
        std::memcpy(text.data(), row.Name.data(), std::min<std::size_t>(row.Name.size(), 20));
        Cursor.PutField(kVName, buffer.data(), I % 19 == 0 ? nullptr : text.data(), false, false);
        Cursor.PutField(kVAmount, buffer.data(), &row.Amount, false, false);
        PutBlob(Cursor, kVNotes, buffer, row.Notes);
        PutBlob(Cursor, kVPicture, buffer, row.Picture);
        Cursor.AppendRecord(buffer.data(), true, true, false, false, false);
        Cursor.ReleaseBlobHandles(buffer.data(), false);
    }
    // Rows 1 to 600, every 7th deleted, then rows 601 to 640 into the freed
    // slots and BLOB blocks.
    void FillVaried() {
        TVORKELCursor& cursor = Open("V", true);
        for (int32_t i = 1; i <= 600; ++i) AppendVaried(cursor, i);
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        cursor.SetIndexPos(PhysicalOrder);
        cursor.SetToBegin();
        while (cursor.GetNextRecord(buffer.data()) == 0) {
            if (IntField(cursor, buffer.data(), kVID) % 7 == 0) cursor.DeleteRecord(buffer.data(), false);
        }
        for (int32_t i = 601; i <= 640; ++i) AppendVaried(cursor, i);
        Free(cursor);
    }
    static std::string BlobText(TVORKELCursor& Cursor, uint16_t Field, uint8_t* Buffer) {
        if (Buffer[Cursor.GetPhysicalFieldDefinition(Field)->Offset] == 0) return "<null>";
        int32_t size = 0;
        Cursor.OpenBlob(Field, Buffer, 1, false, false, size);
        std::string value(static_cast<std::size_t>(size), '\0');
        int32_t actual = 0;
        if (size > 0) Cursor.GetBlob(Field, Buffer, 0, value.data(), size, actual, false);
        Cursor.FreeBlob(Field, Buffer, false, false);
        value.resize(static_cast<std::size_t>(actual));
        return value;
    }
    // Every field of each record, its record ID and BLOB values whole, in
    // the order of an index (or physical order).
    std::vector<std::string> Contents(uint8_t IndexPos) {
        TVORKELCursor& cursor = Open("V", true);
        cursor.SetIndexPos(IndexPos);
        std::vector<std::string> rows;
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        cursor.SetToBegin();
        while (cursor.GetNextRecord(buffer.data()) == 0) {
            std::array<char, 21> name{};
            bool blank = false;
            cursor.GetField(kVName, buffer.data(), name.data(), blank);
            double amount = 0;
            bool amountBlank = false;
            cursor.GetField(kVAmount, buffer.data(), &amount, amountBlank);
            char line[160];
            std::snprintf(line, sizeof(line), "id %d seq %d k %d name %s amount %.17g record %d|",
                          IntField(cursor, buffer.data(), kVID), IntField(cursor, buffer.data(), kVSeq),
                          IntField(cursor, buffer.data(), kVK), blank ? "<null>" : name.data(), amount,
                          TVORKELCursor::GetRecordID(buffer.data()));
            rows.push_back(line + BlobText(cursor, kVNotes, buffer.data()) + "|" +
                           BlobText(cursor, kVPicture, buffer.data()));
        }
        Free(cursor);
        return rows;
    }
};

struct TOptimizeCase {
    const char* Name;
    bool Encrypted;
    const char* IndexName;
    uint8_t IndexPos;
    // The files as this engine writes them: .dat, .idx, .blb.
    std::array<const char*, 3> Digests;
};

TEST_F(OptimizeOutputTest, TheRewrittenTableHoldsTheSameRecordsInTheSameBytes) {
    const TOptimizeCase cases[] = {
        {"plain, primary order", false, "", 0,
         {"59168:9bdbdf0adffa17e2", "132608:f13107cb489d80ec", "393216:26bc764baf58879d"}},
        {"plain, case-insensitive names", false, "ByNameNoCase", 2,
         {"59168:d20a3477b1acb3ec", "127488:5170b793a1d4d461", "393216:8f471eebf1f8d70e"}},
        {"plain, descending amounts", false, "ByAmountDown", 3,
         {"59168:2d75cd99f920563e", "127488:f1f2465a01d51903", "393216:d6ed0b549cc78b5d"}},
        {"encrypted, primary order", true, "", 0,
         {"59168:dbb260264c1829ed", "132608:b8f17470c8b0725f", "393216:93031bcb14192837"}},
        {"encrypted, descending amounts", true, "ByAmountDown", 3,
         {"59168:60f27bce22edd94e", "127488:5c3034f37c18eba8", "393216:394146ac608e6bdf"}},
    };
    for (const TOptimizeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        MakeTable(c.Encrypted);
        FillVaried();
        ExpectOptimizedAsBefore("V", c.IndexName, c.IndexPos, kVIndexes,
                                [this](uint8_t Position) { return Contents(Position); }, 640u - 600u / 7u,
                                std::array<const char*, 3>{".dat", ".idx", ".blb"}, c.Digests);
    }
}

// An index whose leaves name one record twice (and so another not at all)
// gives two whole copies of that record, each with its memo and picture
// from the source table.
TEST_F(OptimizeOutputTest, ARecordTheLeavesNameTwiceIsCopiedWholeTwice) {
    MakeTable(false);
    {
        TVORKELCursor& cursor = Open("V", true);
        for (int32_t i = 1; i <= 8; ++i) AppendVaried(cursor, i);
        Free(cursor);
    }
    std::vector<std::string> expected = Contents(3);
    ASSERT_EQ(expected.size(), 8u);
    expected[1] = expected[0];
    {
        // The descending index: a root leaf of the eight records, whose
        // order puts their BLOB values elsewhere than the source has them.
        TVORKELCursor& cursor = Open("V", true);
        cursor.SetIndexPos(3);
        TVORKELPage* page = nullptr;
        ASSERT_TRUE(cursor.GetIndexPage(cursor.GetTableManager()->GetRootPageNumber(3), page));
        ASSERT_EQ(page->NumberOfKeys(), 8);
        page->SetRecordNumber(2, page->GetRecordNumber(1));
        page->SetIsDirty(true);
        cursor.PutPage(page);
        Free(cursor);
    }
    TVORKELCursor& cursor = NewCursor("V", true);
    EXPECT_EQ(cursor.OptimizeTable("ByAmountDown", true, false), 8);
    Free(cursor);
    EXPECT_EQ(Contents(PhysicalOrder), expected);
}

}  // namespace
}  // namespace maintenance_test
