// What OptimizeTable writes for a table without BLOB fields, whose records
// the rewrite may move whole: a field of every stored type, a unique, a
// case-insensitive, a descending and a plain index, deleted records whose
// slots were reused, and records holding bytes a field write would not leave
// (text behind a string's end, a value under a null flag, a boolean stored
// as 5, a flag byte of 2), plain and encrypted. The rewritten table holds the
// source's live records in the chosen index's order with every field as a
// read gives it, each index walks as before, it verifies, and its files are
// byte for byte those the field-by-field rewrite writes (their digests, the
// data file's clock time of the last update left out). A write that fails
// anywhere in the rewrite leaves the table's files as they were.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/os/files/os_fault_plan.h"
#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/text/literal_text.h"
#include "tests/engine/cursor/maintenance/maintenance_test_support.h"

namespace maintenance_test {
namespace {

constexpr uint16_t kTID = 1;
// 2: Seq, an auto-increment field the append fills.
constexpr uint16_t kTCode = 3;
constexpr uint16_t kTName = 4;
constexpr uint16_t kTDay = 5;
constexpr uint16_t kTFlag = 6;
constexpr uint16_t kTSmall = 7;
constexpr uint16_t kTCount = 8;
constexpr uint16_t kTBig = 9;
constexpr uint16_t kTPrice = 10;
constexpr uint16_t kTExact = 11;
constexpr uint16_t kTRaw = 12;
constexpr uint16_t kTVar = 13;
constexpr uint16_t kTAt = 14;
constexpr uint16_t kTStamp = 15;
constexpr uint16_t kTFields = 15;
constexpr uint8_t kTIndexes = 4;

TDefinition TypedDefinition(bool Encrypted) {
    TDefinition definition;
    definition.Add(cursor_test::Field("ID", vorkelcn::dtInteger));
    definition.Add(cursor_test::Field("Seq", vorkelcn::dtInteger, vorkelcn::stAutoInc));
    definition.Add(cursor_test::Field("Code", vorkelcn::dtString, vorkelcn::stChar, 6));
    definition.Add(cursor_test::Field("Name", vorkelcn::dtString, 0, 16));
    definition.Add(cursor_test::Field("Day", vorkelcn::dtDate));
    definition.Add(cursor_test::Field("Flag", vorkelcn::dtBoolean));
    definition.Add(cursor_test::Field("Small", vorkelcn::dtSmallInt));
    definition.Add(cursor_test::Field("Count", vorkelcn::dtWord));
    definition.Add(cursor_test::Field("Big", vorkelcn::dtLargeInt));
    definition.Add(cursor_test::Field("Price", vorkelcn::dtFloat));
    definition.Add(cursor_test::Field("Exact", vorkelcn::dtBcd, 0, 2));
    definition.Add(cursor_test::Field("Raw", vorkelcn::dtBytes, 0, 5));
    definition.Add(cursor_test::Field("Var", vorkelcn::dtVarBytes, 0, 7));
    definition.Add(cursor_test::Field("At", vorkelcn::dtTime));
    definition.Add(cursor_test::Field("Stamp", vorkelcn::dtTimestamp));
    definition.AddIndex("ByID", {kTID}, true);
    definition.AddIndex("ByNameNoCase", {kTName}, false, true);
    definition.AddIndex("ByStampDown", {kTStamp, kTID}, false);
    definition.Indexes[3].KeyDescending = true;
    definition.Indexes[3].KeyDescendingFields[0] = true;
    definition.Indexes[3].KeyDescendingFields[1] = true;
    definition.AddIndex("ByCode", {kTCode}, false);
    definition.PageSize = 1024;
    definition.Encrypted = Encrypted;
    if (Encrypted) definition.Password = "himitsu";
    return definition;
}

class OptimizeTypedTest : public MaintenanceTest {
protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        // The rewrite's work folder is the test's own: in the current
        // directory, shared with other test processes, the lock file's list
        // of tables (and whether the file is there at all) would change what
        // each rewrite writes.
        std::filesystem::create_directory(Path("work"));
        S().Session().SetPrivateDirectory(Path("work"));
    }
    void MakeTable(bool Encrypted) {
        if (Encrypted) S().Session().AddPassword("himitsu");
        TDefinition definition = TypedDefinition(Encrypted);
        TVORKELCursor& creator = NewCursor("W", true);
        tables_test::CreateThrough(creator, definition, true);
        Free(creator);
    }
    // Row I: names in mixed case with repeats, every eleventh row mostly
    // null, every 29th with bytes no field write leaves.
    static void AppendTyped(TVORKELCursor& Cursor, int32_t I) {
        std::vector<uint8_t> buffer = NewBuffer(Cursor);
        static const char* const names[] = {"apple", "Apple", "APPLE", "banana", "Cherry", "cherry", "date"};
        const bool nulls = I % 11 == 0;
        const int32_t day = 730000 + I * 37 % 500;
        const uint16_t flag = I % 2;
        const auto small = static_cast<int16_t>(I * 97 % 2000 - 1000);
        const auto count = static_cast<uint16_t>(I * 131 % 65000);
        const int64_t big = (int64_t{I} << 33) - 5;
        const double price = I * 1.25 - 90.5;
        std::array<uint8_t, vorkelcn::BcdDataSize> exact{};
        vorkellb::CurrencyToBcd(2, exact.data(), vorkellb::EngineStrToCurr(std::to_string(I * 7 % 300) + ".25"));
        const std::array<uint8_t, 5> raw{static_cast<uint8_t>(I), 0, 7, static_cast<uint8_t>(I >> 8), 255};
        const std::array<uint8_t, 7> var{1, 2, static_cast<uint8_t>(I * 3), 0, 0, 9, static_cast<uint8_t>(I)};
        const int32_t at = I * 86399 % 86400000;
        const double stamp = (730000.0 + I % 40) * 86400000.0 + I * 1000;
        const std::string code = "C" + std::to_string(I % 9);
        std::array<char, 17> name{};
        const std::string text = std::string(names[I % 7]) + std::to_string(I % 13);
        std::memcpy(name.data(), text.data(), text.size());
        Cursor.PutField(kTID, buffer.data(), &I, false, false);
        Cursor.PutField(kTCode, buffer.data(), code.c_str(), false, false);
        Cursor.PutField(kTName, buffer.data(), nulls ? nullptr : name.data(), false, false);
        Cursor.PutField(kTDay, buffer.data(), nulls ? nullptr : &day, false, false);
        Cursor.PutField(kTFlag, buffer.data(), nulls ? nullptr : &flag, false, false);
        Cursor.PutField(kTSmall, buffer.data(), nulls ? nullptr : &small, false, false);
        Cursor.PutField(kTCount, buffer.data(), nulls ? nullptr : &count, false, false);
        Cursor.PutField(kTBig, buffer.data(), nulls ? nullptr : &big, false, false);
        Cursor.PutField(kTPrice, buffer.data(), nulls ? nullptr : &price, false, false);
        Cursor.PutField(kTExact, buffer.data(), nulls ? nullptr : exact.data(), false, false);
        Cursor.PutField(kTRaw, buffer.data(), nulls ? nullptr : raw.data(), false, false);
        Cursor.PutField(kTVar, buffer.data(), nulls ? nullptr : var.data(), false, false);
        Cursor.PutField(kTAt, buffer.data(), nulls ? nullptr : &at, false, false);
        Cursor.PutField(kTStamp, buffer.data(), &stamp, false, false);
        if (I % 29 == 0) {
            auto offset = [&](uint16_t Field) { return Cursor.GetPhysicalFieldDefinition(Field)->Offset; };
            // Text behind the name's end, a value under the small number's
            // null flag, a boolean of 5 and a flag byte of 2.
            buffer[offset(kTName) + 1 + 14] = 'Z';
            buffer[offset(kTSmall)] = 0;
            buffer[offset(kTSmall) + 1] = 0x34;
            buffer[offset(kTSmall) + 2] = 0x12;
            buffer[offset(kTFlag)] = 1;
            buffer[offset(kTFlag) + 1] = 5;
            buffer[offset(kTBig)] = 2;
        }
        Cursor.AppendRecord(buffer.data(), true, true, false, false, false);
    }
    // Rows 1 to 300, every 7th deleted, then rows 301 to 330 into the
    // freed slots; record IDs from LastRecordID + 1 on when it is not 0.
    void FillTyped(int32_t LastRecordID = 0) {
        TVORKELCursor& cursor = Open("W", true);
        if (LastRecordID != 0) cursor.SetLastRecordID(LastRecordID);
        for (int32_t i = 1; i <= 300; ++i) AppendTyped(cursor, i);
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        cursor.SetIndexPos(PhysicalOrder);
        cursor.SetToBegin();
        while (cursor.GetNextRecord(buffer.data()) == 0) {
            if (IntField(cursor, buffer.data(), kTID) % 7 == 0) cursor.DeleteRecord(buffer.data(), false);
        }
        for (int32_t i = 301; i <= 330; ++i) AppendTyped(cursor, i);
        Free(cursor);
    }
    // Every field of each record as a read gives it, and its record ID, in
    // the order of an index (or physical order).
    std::vector<std::string> Contents(uint8_t IndexPos) {
        TVORKELCursor& cursor = Open("W", true);
        cursor.SetIndexPos(IndexPos);
        std::vector<std::string> rows;
        std::vector<uint8_t> buffer(cursor.GetRecordSize());
        cursor.SetToBegin();
        while (cursor.GetNextRecord(buffer.data()) == 0) {
            std::string row = "record " + std::to_string(TVORKELCursor::GetRecordID(buffer.data()));
            for (uint16_t field = 1; field <= kTFields; ++field) {
                const vorkelcn::TVORKELFieldDefinition& definition = *cursor.GetFieldDefinition(field);
                std::vector<uint8_t> value(static_cast<std::size_t>(definition.DataSize) + 1, 0);
                bool blank = false;
                cursor.GetField(field, buffer.data(), value.data(), blank);
                row += " | ";
                if (blank) {
                    row += "<null>";
                    continue;
                }
                char text[64];
                switch (definition.DataType) {
                    case vorkelcn::dtString:
                        row += reinterpret_cast<const char*>(value.data());
                        continue;
                    case vorkelcn::dtDate:
                    case vorkelcn::dtInteger:
                    case vorkelcn::dtTime:
                        std::snprintf(text, sizeof(text), "%d", platform::ReadLE<int32_t>(value.data(), 0));
                        break;
                    case vorkelcn::dtBoolean:
                        std::snprintf(text, sizeof(text), "%s",
                                      platform::ReadLE<uint16_t>(value.data(), 0) != 0 ? "true" : "false");
                        break;
                    case vorkelcn::dtSmallInt:
                        std::snprintf(text, sizeof(text), "%d", platform::ReadLE<int16_t>(value.data(), 0));
                        break;
                    case vorkelcn::dtWord:
                        std::snprintf(text, sizeof(text), "%u", platform::ReadLE<uint16_t>(value.data(), 0));
                        break;
                    case vorkelcn::dtLargeInt:
                        std::snprintf(text, sizeof(text), "%lld",
                                      static_cast<long long>(platform::ReadLE<int64_t>(value.data(), 0)));
                        break;
                    case vorkelcn::dtFloat:
                    case vorkelcn::dtTimestamp:
                        std::snprintf(text, sizeof(text), "%.17g", platform::ReadLE<double>(value.data(), 0));
                        break;
                    default: {
                        // BCD and byte fields: every stored byte.
                        std::string hex;
                        for (std::size_t b = 0; b < definition.DataSize; ++b) {
                            std::snprintf(text, sizeof(text), "%02x", value[b]);
                            hex += text;
                        }
                        row += hex;
                        continue;
                    }
                }
                row += text;
            }
            rows.push_back(row);
        }
        Free(cursor);
        return rows;
    }
    // Verify's answer and its log lines between the start and end lines, and
    // the table's last record ID.
    std::pair<TRun, int32_t> Verified() {
        TVORKELCursor& cursor = NewCursor("W", true);
        TRun run;
        cursor.OnLog = [&](const std::string& Line) { run.Lines.push_back(Line); };
        run.Result = cursor.RepairTable(true, false, false, false, false, false);
        Free(cursor);
        if (run.Lines.size() >= 2) run.Lines = {run.Lines.begin() + 1, run.Lines.end() - 1};
        TVORKELCursor& reader = Open("W", true);
        const int32_t last = reader.GetLastRecordID();
        Free(reader);
        return {run, last};
    }
    std::array<std::string, 2> FileBytes() {
        return {os_test::ReadBytes(Path("W.dat")), os_test::ReadBytes(Path("W.idx"))};
    }
};

struct TTypedCase {
    const char* Name;
    bool Encrypted;
    const char* IndexName;
    uint8_t IndexPos;
    // The files as the field-by-field rewrite writes them: .dat, .idx.
    std::array<const char*, 2> Digests;
    // The record ID the first row's comes after (0: the table's own).
    int32_t LastRecordID = 0;
};

TEST_F(OptimizeTypedTest, TheRewrittenTableHoldsTheSameRecordsInTheSameBytes) {
    const TTypedCase cases[] = {
        {"plain, primary order", false, "", 0, {"58112:9cd31c9fa2901574", "57856:fb40dd42b4a6def8"}},
        {"plain, case-insensitive names", false, "ByNameNoCase", 2,
         {"58112:1cb170201a04a14c", "57856:b7b4edac879ef340"}},
        {"plain, descending stamps", false, "ByStampDown", 3, {"58112:43809c4600d9b704", "57856:818f7219f3d1d684"}},
        {"encrypted, primary order", true, "", 0, {"58112:9e07771e1cbeb8e1", "57856:a379a20964f6309d"}},
        {"encrypted, plain codes", true, "ByCode", 4, {"58112:6b524a4f80095d91", "57856:fa7d5a8157ab4f39"}},
        // Record IDs across 2^24, taken out of ID order: every byte of the
        // ID in their keys differs.
        {"plain, case-insensitive names, IDs across 2^24", false, "ByNameNoCase", 2,
         {"58112:6c1838ad1b86549e", "57856:103fe18c20f87293"}, (int32_t{1} << 24) - 160},
        {"encrypted, plain codes, IDs across 2^24", true, "ByCode", 4,
         {"58112:8e66b7fdca6b6374", "57856:19c5338bd7674787"}, (int32_t{1} << 24) - 100},
    };
    for (const TTypedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        MakeTable(c.Encrypted);
        FillTyped(c.LastRecordID);
        ExpectOptimizedAsBefore("W", c.IndexName, c.IndexPos, kTIndexes,
                                [this](uint8_t Position) { return Contents(Position); }, 330u - 300u / 7u,
                                std::array<const char*, 2>{".dat", ".idx"}, c.Digests);
    }
}

// Record IDs that wrapped past the largest integer to 1: the last ID given
// out is then below the largest a record holds, which verify reports on any
// such table. The rewrite, ordered by a descending index so that the ID keys
// come shuffled, keeps every record whole, each index's walk, the last
// record ID and verify's answer, line for line.
TEST_F(OptimizeTypedTest, RecordIDsThatWrappedKeepTheirRecordsAndVerifysAnswer) {
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        MakeTable(encrypted);
        // IDs 2147483488 to 2147483647, then 1 to 170.
        FillTyped(std::numeric_limits<int32_t>::max() - 160);
        std::vector<std::vector<std::string>> walks;
        for (uint8_t position = 0; position <= kTIndexes; ++position) walks.push_back(Contents(position));
        ASSERT_EQ(walks[3].size(), 330u - 300u / 7u);
        const auto [before, lastBefore] = Verified();
        EXPECT_FALSE(before.Result);
        EXPECT_EQ(before.Lines, std::vector<std::string>{"Invalid next available record ID of 170"});
        EXPECT_EQ(lastBefore, 170);
        TVORKELCursor& cursor = NewCursor("W", true);
        EXPECT_EQ(cursor.OptimizeTable("ByStampDown", true, false), static_cast<int32_t>(walks[3].size()));
        Free(cursor);
        EXPECT_EQ(Contents(PhysicalOrder), walks[3]);
        for (uint8_t position = 0; position <= kTIndexes; ++position) {
            EXPECT_EQ(Contents(position), walks[position]) << "index " << int{position};
        }
        const auto [after, lastAfter] = Verified();
        EXPECT_EQ(after.Result, before.Result);
        EXPECT_EQ(after.Lines, before.Lines);
        EXPECT_EQ(lastAfter, lastBefore);
    }
}

// A table whose records fill several runs of the rewrite's copy: each run
// gives the keys of its records to every index, numbered from the run's
// first record. Every index walks as before, whole records compared, and
// the table verifies.
TEST_F(OptimizeTypedTest, RecordsOverSeveralRunsOfTheCopyKeepEveryIndexsOrder) {
    MakeTable(false);
    {
        TVORKELCursor& cursor = Open("W", true);
        for (int32_t i = 1; i <= 6000; ++i) AppendTyped(cursor, i);
        Free(cursor);
    }
    std::vector<std::vector<std::string>> walks;
    for (uint8_t position = 0; position <= kTIndexes; ++position) walks.push_back(Contents(position));
    TVORKELCursor& cursor = NewCursor("W", true);
    EXPECT_EQ(cursor.OptimizeTable("ByNameNoCase", true, false), 6000);
    Free(cursor);
    EXPECT_EQ(Contents(PhysicalOrder), walks[2]);
    for (uint8_t position = 0; position <= kTIndexes; ++position) {
        EXPECT_EQ(Contents(position), walks[position]) << "index " << int{position};
    }
    EXPECT_TRUE(Verified().first.Result);
}

// Each write of the optimize in turn fails (EIO and ENOSPC alternately):
// either the optimize reports it and the table keeps its files, byte for
// byte, and its records, or (a write it rides over, such as the work
// folder's lock-file list) the table is optimized whole.
TEST_F(OptimizeTypedTest, AWriteFailingAnywhereLeavesTheTableAsItWas) {
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        MakeTable(encrypted);
        FillTyped();
        const std::array<std::string, 2> files = FileBytes();
        const std::vector<std::string> records = Contents(PhysicalOrder);
        auto putBack = [&] {
            os_test::WriteBytes(Path("W.dat"), files[0]);
            os_test::WriteBytes(Path("W.idx"), files[1]);
        };
        // A run without failures counts the writes (and optimizes the table).
        putBack();
        vorkellb::TOSFaultPlan counting;
        counting.FailAt = 0;
        vorkellb::OSSetFaultPlan(counting);
        {
            TVORKELCursor& cursor = NewCursor("W", true);
            cursor.OptimizeTable("ByStampDown", true, false);
            Free(cursor);
        }
        const int64_t writes = vorkellb::OSFaultCallCount(vorkellb::TOSFaultKind::Write);
        vorkellb::OSClearFaultPlan();
        ASSERT_GT(writes, 2);
        const std::vector<std::string> optimized = Contents(PhysicalOrder);
        ASSERT_NE(optimized, records);
        int64_t reported = 0;
        for (int64_t at = 1; at <= writes; ++at) {
            SCOPED_TRACE("write " + std::to_string(at));
            putBack();
            vorkellb::TOSFaultPlan plan;
            plan.FailAt = at;
            plan.Error = at % 2 == 0 ? ENOSPC : EIO;
            vorkellb::OSSetFaultPlan(plan);
            TVORKELCursor& cursor = NewCursor("W", true);
            const int32_t code = ErrorCodeOf([&] { cursor.OptimizeTable("ByStampDown", true, false); });
            const bool failed = vorkellb::OSFaultTriggered();
            vorkellb::OSClearFaultPlan();
            Free(cursor);
            ASSERT_TRUE(failed);
            if (code == 0) {
                EXPECT_EQ(Contents(PhysicalOrder), optimized);
                continue;
            }
            ++reported;
            EXPECT_TRUE(FileBytes() == files) << "the table's files changed";
            EXPECT_EQ(Contents(PhysicalOrder), records);
        }
        // The rewrite's own writes are among those that fail it.
        EXPECT_GT(reported, writes / 2);
    }
}

}  // namespace
}  // namespace maintenance_test
