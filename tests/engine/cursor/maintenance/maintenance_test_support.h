// Helpers of the table maintenance tests: a table "T" of an INTEGER "ID", an
// AUTOINC "Seq", an INTEGER "K" (unique index ByK), a VARCHAR(20) "Name"
// (index ByName and the full-text index), a FLOAT "Amount" and a MEMO
// "Notes", created through a cursor and filled through record writing;
// verify and repair runs with their log lines; and damage done by code
// through an exclusive cursor (records, blocks, counters, keys).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/os/error_codes.h"
#include "platform/core/byte_image.h"
#include "tests/engine/cursor/tables/tables_test_support.h"
#include "tests/engine/storage/os/os_test_support.h"
#include "tests/tools/probe_runner.h"

namespace maintenance_test {

using namespace vorkelen;
using tables_test::ErrorCodeOf;
using tables_test::TDefinition;

inline constexpr uint16_t kID = 1;
inline constexpr uint16_t kSeq = 2;
inline constexpr uint16_t kK = 3;
inline constexpr uint16_t kName = 4;
inline constexpr uint16_t kAmount = 5;
inline constexpr uint16_t kNotes = 6;
inline constexpr uint8_t kByK = 1;
inline constexpr uint8_t kByName = 2;

struct TRow {
    int32_t ID = 0;
    int32_t K = 0;
    std::string Name;
    double Amount = 0;
    std::string Notes;
};

// The log lines of a run without its start and end lines, and its result.
struct TRun {
    std::vector<std::string> Lines;
    bool Result = false;
};

inline TDefinition MaintenanceDefinition() {
    TDefinition definition;
    definition.Add(cursor_test::Field("ID", vorkelcn::dtInteger));
    definition.Add(cursor_test::Field("Seq", vorkelcn::dtInteger, vorkelcn::stAutoInc));
    definition.Add(cursor_test::Field("K", vorkelcn::dtInteger));
    definition.Add(cursor_test::Field("Name", vorkelcn::dtString, 0, 20));
    definition.Add(cursor_test::Field("Amount", vorkelcn::dtFloat));
    definition.Add(cursor_test::Field("Notes", vorkelcn::dtBlob, vorkelcn::stMemo));
    definition.AddIndex("ByK", {kK}, true);
    definition.AddIndex("ByName", {kName}, false);
    definition.Indexes[vorkelcn::TextIndexPos].KeyFields[0] = kName;
    definition.Indexes[vorkelcn::TextIndexPos].KeyFieldCount = 1;
    definition.PageSize = 1024;
    return definition;
}

class MaintenanceTest : public cursor_test::CursorTest {
protected:
    void SetUp() override {
        CursorTest::SetUp();
        TDefinition definition = MaintenanceDefinition();
        TVORKELCursor& cursor = NewCursor("T", true);
        tables_test::CreateThrough(cursor, definition);
        Free(cursor);
    }

    // Appends the rows through an exclusive cursor.
    void Fill(const std::vector<TRow>& Rows, const std::string& Table = "T") {
        TVORKELCursor& cursor = Open(Table, true);
        for (const TRow& row : Rows) Append(cursor, row);
        Free(cursor);
    }
    // Rows 1 to Count: ID i, K 10 i, "name i", 1.5 i, "note i" (row 2 with a
    // memo over two BLOB blocks).
    static std::vector<TRow> Rows(int32_t Count) {
        std::vector<TRow> rows;
        for (int32_t i = 1; i <= Count; ++i) {
            rows.push_back({i, 10 * i, "name " + std::to_string(i), 1.5 * i,
                            i == 2 ? std::string(600, 'x') : "note " + std::to_string(i)});
        }
        return rows;
    }
    static void Append(TVORKELCursor& Cursor, const TRow& Row) {
        std::vector<uint8_t> buffer = NewBuffer(Cursor);
        Cursor.PutField(kID, buffer.data(), &Row.ID, false, false);
        Cursor.PutField(kK, buffer.data(), &Row.K, false, false);
        std::array<char, 21> text{};
        std::memcpy(text.data(), Row.Name.data(), std::min<std::size_t>(Row.Name.size(), 20));
        Cursor.PutField(kName, buffer.data(), text.data(), false, false);
        Cursor.PutField(kAmount, buffer.data(), &Row.Amount, false, false);
        if (!Row.Notes.empty()) {
            int32_t size = 0;
            Cursor.OpenBlob(kNotes, buffer.data(), 2, false, false, size);
            Cursor.PutBlob(kNotes, buffer.data(), 0, Row.Notes.data(), static_cast<int64_t>(Row.Notes.size()), false);
        }
        Cursor.AppendRecord(buffer.data(), true, true, false, false, false);
        Cursor.ReleaseBlobHandles(buffer.data(), false);
    }
    // Deletes the record with that ID.
    void DeleteID(int32_t ID) {
        TVORKELCursor& cursor = Open("T", true);
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        cursor.SetToBegin();
        while (cursor.GetNextRecord(buffer.data()) == 0) {
            if (IntField(cursor, buffer.data(), kID) == ID) {
                cursor.DeleteRecord(buffer.data(), true);
                break;
            }
        }
        Free(cursor);
    }
    static int32_t IntField(TVORKELCursor& Cursor, const uint8_t* Buffer, uint16_t Field) {
        int32_t value = 0;
        bool blank = false;
        Cursor.GetField(Field, Buffer, &value, blank);
        return blank ? -1 : value;
    }
    // "ID K Name Notes-size" of each record in the order of an index.
    std::vector<std::string> Listing(const std::string& Table = "T", uint8_t IndexPos = 0) {
        TVORKELCursor& cursor = Open(Table, true);
        cursor.SetIndexPos(IndexPos);
        std::vector<std::string> lines;
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        cursor.SetToBegin();
        while (cursor.GetNextRecord(buffer.data()) == 0) {
            std::array<char, 21> name{};
            bool blank = false;
            cursor.GetField(kName, buffer.data(), name.data(), blank);
            int32_t size = 0;
            cursor.OpenBlob(kNotes, buffer.data(), 1, false, false, size);
            cursor.FreeBlob(kNotes, buffer.data(), false, false);
            lines.push_back(std::to_string(IntField(cursor, buffer.data(), kID)) + " " +
                            std::to_string(IntField(cursor, buffer.data(), kK)) + " " + name.data() + " " +
                            std::to_string(size));
        }
        Free(cursor);
        return lines;
    }

    TRun Run(bool VerifyOnly, bool RecoverDeletedRecords = false, bool ForceIndexRebuild = false,
             bool FixBlobSignatures = false) {
        TVORKELCursor& cursor = NewCursor("T", true);
        TRun run;
        cursor.OnLog = [&](const std::string& Line) { run.Lines.push_back(Line); };
        run.Result = cursor.RepairTable(VerifyOnly, FixBlobSignatures, false, false, ForceIndexRebuild,
                                        RecoverDeletedRecords);
        Free(cursor);
        const std::string kind = VerifyOnly ? "Verification of table T " : "Repair of table T ";
        EXPECT_GE(run.Lines.size(), 2u);
        if (run.Lines.size() >= 2) {
            EXPECT_EQ(run.Lines.front().rfind(kind + "started at ", 0), 0u) << run.Lines.front();
            EXPECT_EQ(run.Lines.back().rfind(kind + "completed at ", 0), 0u) << run.Lines.back();
            run.Lines.erase(run.Lines.begin());
            run.Lines.pop_back();
        }
        return run;
    }

    // Damage through an exclusive cursor, written out when it closes.
    void Damage(const std::function<void(TVORKELCursor&)>& Action) {
        TVORKELCursor& cursor = Open("T", true);
        Action(cursor);
        Free(cursor);
    }
    static void PatchRecord(TVORKELCursor& Cursor, int32_t Number, const std::function<void(uint8_t*)>& Patch) {
        TVORKELRecord* record = nullptr;
        while (!Cursor.GetRecord(Number, false, false, record, 0)) {
        }
        Patch(record->Buffer());
        record->SetIsDirty(true);
        Cursor.PutRecord(record);
    }
    static void PatchBlock(TVORKELCursor& Cursor, int32_t Number, const std::function<void(TVORKELBlock&)>& Patch) {
        TVORKELBlock* block = nullptr;
        while (!Cursor.GetBlock(Number, 1, block, 0)) {
        }
        Patch(*block);
        block->SetIsDirty(true);
        Cursor.PutBlock(block);
    }
    // The first block of record Number's memo.
    static int32_t NotesBlock(TVORKELCursor& Cursor, int32_t Number) {
        int32_t block = 0;
        PatchRecord(Cursor, Number, [&](uint8_t* Buffer) {
            block = platform::ReadLE<int32_t>(Buffer, Cursor.GetPhysicalFieldDefinition(kNotes)->Offset + 1u);
        });
        return block;
    }
    static uint16_t Offset(TVORKELCursor& Cursor, uint16_t Field) {
        return Cursor.GetPhysicalFieldDefinition(Field)->Offset;
    }

    std::string TableFiles() const {
        return os_test::ReadBytes(Path("T.dat")) + "|" + os_test::ReadBytes(Path("T.idx")) + "|" +
               os_test::ReadBytes(Path("T.blb"));
    }

    // A 64-bit digest and the size of a table file, with the data file's
    // clock time of its last update left out.
    std::string FileDigest(const std::string& Name) const {
        std::string bytes = os_test::ReadBytes(Path(Name));
        constexpr std::size_t kLastUpdated = 63;
        if (Name.ends_with(".dat") && bytes.size() >= kLastUpdated + 8) bytes.replace(kLastUpdated, 8, 8, '\0');
        uint64_t hash = 14695981039346656037ull;
        for (const char c : bytes) hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
        char text[64];
        std::snprintf(text, sizeof(text), "%zu:%016llx", bytes.size(), static_cast<unsigned long long>(hash));
        return text;
    }

    // Optimizes Table on IndexName and checks what it leaves: the live
    // records in IndexPos's order, as Contents lists them; each of the
    // Indexes walking as before; a table that verifies; its files with the
    // Digests given (one per extension in Extensions).
    template <std::size_t N>
    void ExpectOptimizedAsBefore(const std::string& Table, const char* IndexName, uint8_t IndexPos, uint8_t Indexes,
                                 const std::function<std::vector<std::string>(uint8_t)>& Contents,
                                 std::size_t ExpectedCount, const std::array<const char*, N>& Extensions,
                                 const std::array<const char*, N>& Digests) {
        const std::vector<std::string> expected = Contents(IndexPos);
        ASSERT_EQ(expected.size(), ExpectedCount);
        std::vector<std::vector<std::string>> walks;
        for (uint8_t position = 0; position <= Indexes; ++position) walks.push_back(Contents(position));
        TVORKELCursor& cursor = NewCursor(Table, true);
        EXPECT_EQ(cursor.OptimizeTable(IndexName, true, false), static_cast<int32_t>(expected.size()));
        Free(cursor);
        EXPECT_EQ(Contents(PhysicalOrder), expected);
        for (uint8_t position = 0; position <= Indexes; ++position) {
            EXPECT_EQ(Contents(position), walks[position]) << "index " << int{position};
        }
        TVORKELCursor& verify = NewCursor(Table, true);
        EXPECT_TRUE(verify.RepairTable(true, false, false, false, false, false));
        Free(verify);
        for (std::size_t i = 0; i < N; ++i) {
            EXPECT_EQ(FileDigest(Table + Extensions[i]), Digests[i]) << Extensions[i];
        }
    }
};

}  // namespace maintenance_test
