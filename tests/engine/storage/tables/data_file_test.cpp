// The data file: the layout a fresh table gets on disk, records through the
// block cache, the open-time tests of version, signature and field count,
// the header check and its repair with their log lines, enciphered tables,
// the field-definition rules and the byte locks.
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/byte_image.h"
#include "tests/engine/storage/tables/table_files_test_support.h"

namespace table_test {
namespace {

namespace D = vorkelcn::DataHeaderOffset;
namespace F = vorkelcn::FieldDefinitionOffset;
namespace I = vorkelcn::IndexDefinitionOffset;
using os_test::ReadBytes;
using os_test::ScratchDir;
using os_test::WriteBytes;

int32_t ReadInt32(const std::string& bytes, std::size_t offset) { return platform::ReadLE<int32_t>(bytes.data(), offset); }
uint16_t ReadUInt16(const std::string& bytes, std::size_t offset) {
    return platform::ReadLE<uint16_t>(bytes.data(), offset);
}
// Overwrites in place, so the length of the file image does not change.
void PatchInt32(std::string& bytes, std::size_t offset, int32_t value) { platform::WriteLE<int32_t>(bytes.data(), offset, value); }
void PatchUInt16(std::string& bytes, std::size_t offset, uint16_t value) {
    platform::WriteLE<uint16_t>(bytes.data(), offset, value);
}

std::string DigestBytes(const vorkellb::TMD5Digest& digest) {
    // Built with an explicit size, because a digest may contain zero bytes that would end a C
    // string early.
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

class DataFileTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureEngine(); }

    // Writes records 1 to Count through the cache: ID n, field 1 = n.
    static void AppendRecords(TestTableManager& tm, int32_t Count) {
        for (int32_t n = 1; n <= Count; ++n) {
            TVORKELBuffer* buffer = nullptr;
            // The next free number is asked for anew in each round; on a table without free slots
            // it is the one behind the last record.
            ASSERT_TRUE(tm.data.GetBuffer(nullptr, 0, tm.data.GetNextFreeRecordNumber(), false, 0, buffer));
            auto* record = static_cast<TVORKELRecord*>(buffer);
            record->SetStatus(vorkelcn::rsActive);
            record->SetOriginalNumber(n);
            record->SetID(tm.data.GetNextRecordID());
            // A field's slot has one byte in front of its data: for the field at offset 25 the
            // value itself starts at 26.
            record->Buffer()[25] = 1;
            // n * 7 cannot be mistaken for the record's number or ID, which are both n: record 5
            // holds 35.
            platform::WriteLE<int32_t>(record->Buffer(), 26, n * 7);
            // The record count is the caller's to keep; putting the buffer back is a separate
            // step, and the header check compares the count with the file.
            tm.data.IncRecordCount();
            tm.data.PutBuffer(buffer);
        }
        tm.Flush();
    }

    ScratchDir dir;
};

TEST_F(DataFileTest, FreshOneIntegerTableHasTheDocumentedLayout) {
    {
        TestTableManager tm(dir.Path().string(), "KINSEN");
        tm.Create(OneIntegerTable());
    }
    const std::string data = ReadBytes(dir / "KINSEN.dat");
    const std::string index = ReadBytes(dir / "KINSEN.idx");

    // A 512-byte header plus one 768-byte field definition, and no record yet.
    ASSERT_EQ(data.size(), 1280u);
    EXPECT_EQ(data[8], 6);
    // 25 bytes of record header and 5 for the integer field make 30, rounded up to a multiple of
    // 8.
    EXPECT_EQ(ReadUInt16(data, D::RecordLength), 32);
    EXPECT_EQ(ReadUInt16(data, D::FieldCount), 1);
    EXPECT_EQ(ReadUInt16(data, D::BlobFieldCount), 0);
    EXPECT_EQ(ReadInt32(data, D::NextEndingRecord), 1);
    EXPECT_EQ(ReadInt32(data, D::IndexPageSize), 4096);
    EXPECT_EQ(ReadUInt16(data, 512 + F::FieldNum), 1);
    // Names are stored with a length byte in front, here 2 and then the two letters.
    EXPECT_EQ(data.substr(512 + F::FieldName, 3), std::string("\x02ID", 3));
    EXPECT_EQ(data[512 + F::DataType], 6);
    EXPECT_EQ(ReadUInt16(data, 512 + F::DataSize), 4);
    EXPECT_EQ(ReadUInt16(data, 512 + F::Offset), 25);
    // Whatever follows the last property must be zero, so no stray memory gets into the file.
    EXPECT_EQ(std::string(data.begin() + 512 + F::Hidden + 1, data.end()), std::string(1280 - 512 - F::Hidden - 1, '\0'));

    // The index file reserves 32 definition slots from the start: 512 + 32 * 768 = 25,088, however
    // few are in use.
    ASSERT_EQ(index.size(), 25088u);
    EXPECT_EQ(index[8], 6);
    EXPECT_EQ(index[33], 0);  // no secondary index
    const std::size_t primary = 512;
    EXPECT_EQ(index[primary + I::IndexName], 0);
    EXPECT_EQ(ReadUInt16(index, primary + I::KeySize), 5);
    EXPECT_EQ(index[primary + I::KeyUnique], 1);
    EXPECT_EQ(index[primary + I::KeyFieldCount], 1);
    // 0xFFFF is the number of the RecordID pseudo field, so the automatic primary index orders by
    // record ID.
    EXPECT_EQ(ReadUInt16(index, primary + I::KeyFields), 0xFFFF);
    // The text index sits in the last of the 32 slots, index 31, at 512 + 23,808 = 24,320. The 30
    // slots between it and the primary index are checked to be zero further down.
    const std::size_t text = 512 + 768 * 31;
    EXPECT_EQ(index.substr(text + I::IndexName, 9), "\x08Sys Text");
    EXPECT_EQ(ReadUInt16(index, text + I::KeySize), 68);
    EXPECT_EQ(index[text + I::KeyCompressionType], 3);
    EXPECT_EQ(index[text + I::NoKeyStatistics], 1);
    EXPECT_EQ(index[text + I::KeyUnique], 0);
    EXPECT_EQ(index.substr(512 + 768, 768 * 30), std::string(768 * 30, '\0'));

    // Bytes 9 to 24 of both files carry the digest of the engine's signature, right behind the
    // version byte.
    const std::string signature = DigestBytes(GetEngineManager().SignatureDigest());
    EXPECT_EQ(data.substr(9, 16), signature);
    EXPECT_EQ(index.substr(9, 16), signature);

    TestTableManager reopened(dir.Path().string(), "KINSEN");
    reopened.Open();
    reopened.data.CheckHeader();
    reopened.index.CheckHeader();
    EXPECT_EQ(reopened.data.RecordLength(), 32);
    // The field was created as ID; names are looked up without regard to case.
    ASSERT_NE(reopened.data.GetFieldDefinitionByName("id"), nullptr);
    EXPECT_EQ(reopened.data.GetFieldDefinitionByName("id")->Offset, 25);
    EXPECT_TRUE(reopened.index.AutoPrimaryIndex());
}

TEST_F(DataFileTest, BlobFileCarriesTheSameSignatureDigest) {
    TableLayout layout = OneIntegerTable();
    layout.fields.push_back(Field("NOTE", vorkelcn::dtBlob, vorkelcn::stMemo));
    // Another field has joined the list, so the layout must be worked out again before Create.
    LayOut(layout.fields);
    {
        TestTableManager tm(dir.Path().string(), "NIKKI");
        tm.Create(layout);
        EXPECT_EQ(tm.data.BlobFieldCount(), 1);
        EXPECT_EQ(tm.data.RecordLength(), 40);  // 25 + 5 + 9 = 39
    }
    const std::string data = ReadBytes(dir / "NIKKI.dat");
    const std::string blob = ReadBytes(dir / "NIKKI.blb");
    // A new BLOB file is a bare header; its next ending block, at offset 29, is therefore 1.
    ASSERT_EQ(blob.size(), 512u);
    EXPECT_EQ(blob[8], 6);
    EXPECT_EQ(ReadInt32(blob, 29), 1);
    EXPECT_EQ(blob.substr(9, 16), data.substr(9, 16));
    EXPECT_EQ(ReadBytes(dir / "NIKKI.idx").substr(9, 16), data.substr(9, 16));
}

TEST_F(DataFileTest, RecordsWrittenThroughTheCacheReadBackAfterReopening) {
    {
        TestTableManager tm(dir.Path().string(), "KINSEN");
        tm.Create(OneIntegerTable());
        AppendRecords(tm, 100);
    }
    const std::string bytes = ReadBytes(dir / "KINSEN.dat");
    ASSERT_EQ(bytes.size(), 1280u + 100 * 32);
    // Records count from 1, so record 5 begins four slots behind the definitions, at 1280 + 128 =
    // 1408. Inside a slot the status is at 0, the record's number at 1, its ID at 5 and the fields
    // from 25.
    EXPECT_EQ(ReadInt32(bytes, 1280 + 32 * 4 + 1), 5);   // record 5's own number
    EXPECT_EQ(ReadInt32(bytes, 1280 + 32 * 4 + 5), 5);   // and its ID
    EXPECT_EQ(ReadInt32(bytes, 1280 + 32 * 4 + 26), 35);

    TestTableManager tm(dir.Path().string(), "KINSEN");
    tm.Open();
    tm.data.CheckHeader();
    EXPECT_EQ(tm.data.RecordCount(), 100);
    EXPECT_EQ(tm.data.GetLastRecordID(), 100);
    EXPECT_EQ(tm.data.GetNextFreeRecordNumber(), 101);
    // Read from last to first, against the order of writing, so success does not hang on
    // sequential access.
    for (int32_t n = 100; n >= 1; --n) {
        TVORKELBuffer* buffer = nullptr;
        ASSERT_TRUE(tm.data.GetBuffer(nullptr, 0, n, true, 2, buffer));
        const auto* record = static_cast<TVORKELRecord*>(buffer);
        EXPECT_EQ(record->Status(), vorkelcn::rsActive);
        EXPECT_EQ(record->ID(), n);
        EXPECT_EQ(record->NextFreeNumber(), 0);  // not a free slot
        EXPECT_EQ(platform::ReadLE<int32_t>(record->Buffer(), 26), n * 7);
        // Each buffer got from the cache is put back, for a read as well as for a write.
        tm.data.PutBuffer(buffer);
    }
}

TEST_F(DataFileTest, RecordPropertiesMarkTheBufferDirtyExceptTheOriginalNumber) {
    TestTableManager tm(dir.Path().string(), "KINSEN");
    tm.Create(OneIntegerTable());
    // Built directly on the data file instead of taken from its cache, so the dirty flag starts
    // clear and nothing is written.
    TVORKELRecord record(&tm.data);
    record.SetOriginalNumber(9);
    EXPECT_FALSE(record.IsDirty());
    EXPECT_EQ(record.OriginalNumber(), 9);
    // OriginalNumber and NextFreeNumber show the same stored number. It counts as a link to a free
    // slot only when the status says the record is free, and reads as 0 otherwise.
    EXPECT_EQ(record.NextFreeNumber(), 0);
    record.SetStatus(vorkelcn::rsFree);
    EXPECT_TRUE(record.IsDirty());
    EXPECT_EQ(record.NextFreeNumber(), 9);
    vorkellb::TMD5Digest hash = vorkellb::MD5DigestOfText("row");
    record.SetHash(hash);
    EXPECT_EQ(record.Hash(), hash);
    // The row hash fills bytes 9 to 24, between the ID and the first field.
    EXPECT_EQ(std::memcmp(record.Buffer() + 9, hash.data(), 16), 0);
}

TEST_F(DataFileTest, OpenRefusesDamagedHeaders) {
    {
        TestTableManager tm(dir.Path().string(), "KINSEN");
        tm.Create(OneIntegerTable());
    }
    const std::string good = ReadBytes(dir / "KINSEN.dat");
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        uint16_t code;
    };
    // Each damage is applied to a fresh copy of the good file. The codes tell an older version
    // from a newer one, a foreign signature is answered like a newer version, and a field count of
    // 1,025 counts as a corrupt header.
    const std::vector<Case> cases = {
        {"version 5", [](std::string& b) { b[8] = 5; }, 12035},
        {"version 7", [](std::string& b) { b[8] = 7; }, 12036},
        {"foreign signature", [](std::string& b) { b[9] ^= 0x55; }, 12036},
        {"1,025 fields", [](std::string& b) { PatchUInt16(b, D::FieldCount, 1025); }, 8961},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        c.damage(bytes);
        WriteBytes(dir / "KINSEN.dat", bytes);
        TestTableManager tm(dir.Path().string(), "KINSEN");
        // Caught by hand rather than through ErrorCodeOf, because the table and database names in
        // the error are tested too.
        try {
            tm.data.OpenFile();
            ADD_FAILURE() << "the damaged file opened";
        } catch (const EVORKELEngineError& e) {
            EXPECT_EQ(e.ErrorCode, c.code);
            EXPECT_EQ(e.ErrorTableName, "KINSEN") << "the error names the table";
            EXPECT_EQ(e.ErrorDatabaseName, "Diary") << "and its database";
        }
        // A refused open must not leave half-loaded definitions behind: position 1 has to be
        // empty.
        EXPECT_EQ(tm.data.GetFieldDefinitionByPos(1), nullptr);
    }
}

// An open reads the header with the definitions after it: whatever the
// number of fields, with or without records after them and enciphered or
// not, the reopened table has every field and index definition as written,
// and a definition area cut short is refused as a read error.
TEST_F(DataFileTest, ReopenedTableHasItsDefinitionsAsWritten) {
    // Ten definitions end at 512 + 10 * 768 = 8192 and are what the first read holds, so ten and
    // eleven fields stand on either side of that limit.
    const struct {
        const char* what;
        int fields;
        const char* password;
        int32_t records;
    } cases[] = {
        {"one field", 1, "", 0},
        {"ten fields, no records", 10, "", 0},
        {"ten fields and records", 10, "", 3},
        {"eleven fields and records", 11, "", 3},
        {"forty fields", 40, "", 0},
        {"ten fields, enciphered", 10, "kagi", 3},
    };
    // Compares definitions by their stored images, which covers whatever gets written without
    // naming the properties one by one. The images start out zeroed, so equal definitions give
    // equal bytes.
    auto fieldImages = [](TestTableManager& tm) {
        std::vector<std::string> images;
        for (uint16_t i = 1; i <= tm.data.FieldCount(); ++i) {
            std::string image(vorkelcn::FieldDefinitionSize, '\0');
            tm.data.GetFieldDefinitionByPos(i)->WriteStoredImage(image.data());
            images.push_back(image);
        }
        return images;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir folder;
        TableLayout layout;
        for (int i = 1; i <= c.fields; ++i) {
            // Mixes field types, so the offsets do not follow a single step. F1 is an integer
            // because 1 % 3 is 1, which AppendRecords needs for the value it writes at 26.
            layout.fields.push_back(Field("F" + std::to_string(i), i % 3 == 2 ? vorkelcn::dtFloat : vorkelcn::dtInteger));
        }
        LayOut(layout.fields);
        TVORKELIndexDefinition second = MakeAutoPrimaryIndexDefinition();
        second.IndexName = "BySecond";
        second.KeyUnique = false;
        second.KeyFields[0] = 2;
        // The secondary index is keyed on field 2, so the one-field table has to do without it.
        if (c.fields >= 2) layout.secondary.push_back(second);
        layout.password = c.password;
        std::vector<std::string> fields;
        std::vector<std::string> indexes;
        {
            TestTableManager tm(folder.Path().string(), "KINSEN");
            tm.Create(layout);
            AppendRecords(tm, c.records);
            // Images are taken from the manager that wrote the table and compared with those of a
            // second manager that knows only the file.
            fields = fieldImages(tm);
            indexes = IndexDefinitionImages(tm);
        }
        const std::string written = ReadBytes(folder / "KINSEN.dat");
        {
            TestTableManager tm(folder.Path().string(), "KINSEN");
            tm.sessionPasswords.push_back(c.password);
            tm.Open();
            EXPECT_EQ(tm.data.FieldCount(), c.fields);
            EXPECT_EQ(tm.data.RecordCount(), c.records);
            EXPECT_EQ(fieldImages(tm), fields);
            EXPECT_EQ(IndexDefinitionImages(tm), indexes);
            // IndexCount covers secondary indexes only; the primary and the text index are not in
            // the number.
            EXPECT_EQ(tm.index.IndexCount(), c.fields >= 2 ? 1 : 0);
        }
        // Ends the file 8 bytes before the end of the definition area, at 1272 for a single field.
        // The header still counts the last definition, so the open comes up short.
        WriteBytes(folder / "KINSEN.dat", written.substr(0, 512 + 768 * c.fields - 8));
        TestTableManager tm(folder.Path().string(), "KINSEN");
        tm.sessionPasswords.push_back(c.password);
        try {
            tm.data.OpenFile();
            ADD_FAILURE() << "the cut file opened";
        } catch (const EVORKELEngineError& e) {
            EXPECT_EQ(e.ErrorCode, vorkelcn::VORKEL_READERR);
            EXPECT_EQ(e.ErrorTableName, "KINSEN");
        }
    }
}

TEST_F(DataFileTest, CheckReportsAndRepairFixesAFileCutInsideARecord) {
    struct Case {
        int32_t recordsWritten;  // the header counts these
        std::vector<std::string> verifyLines;
        std::vector<std::string> repairLines;
    };
    // Both cases end with two and a half records on disk. Where three were written the header also
    // counts one too many; where two were written only the alignment is wrong.
    const std::vector<Case> cases = {
        {3,
         {"Physical records not aligned on even record size boundaries", "Physical record count not correct"},
         {"Physical records not aligned on even record size boundaries, error fixed",
          "Physical record count not correct, error fixed"}},
        {2,
         {"Physical records not aligned on even record size boundaries"},
         {"Physical records not aligned on even record size boundaries, error fixed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recordsWritten);
        {
            TestTableManager tm(dir.Path().string(), "KINSEN");
            tm.Create(OneIntegerTable());
            AppendRecords(tm, c.recordsWritten);
        }
        // The header plus two and a half records.
        std::string bytes = ReadBytes(dir / "KINSEN.dat");
        // 1280 + 64 + 16 = 1360 bytes: shorter than the 1376 of three records, longer than the
        // 1344 of two.
        bytes.resize(1280 + 32 * 2 + 16, '\x11');
        WriteBytes(dir / "KINSEN.dat", bytes);

        TestTableManager tm(dir.Path().string(), "KINSEN");
        tm.Open();
        EXPECT_EQ(ErrorCodeOf([&] { tm.data.CheckHeader(); }), 8961);

        LogCursor verify;
        // A copy by value, since the header itself is what a reporting run might wrongly change.
        const vorkelcn::TVORKELDataHeader before = tm.data.GetHeader();
        EXPECT_FALSE(tm.data.RepairHeader(&verify, true));
        EXPECT_EQ(verify.lines, c.verifyLines);
        EXPECT_EQ(tm.data.GetSize(), 1280 + 32 * 2 + 16);
        EXPECT_EQ(tm.data.GetHeader().NextEndingRecord, before.NextEndingRecord);
        EXPECT_EQ(tm.data.GetHeader().VersionNum, before.VersionNum);

        LogCursor repair;
        // Returns false although everything it found was repaired: the result tells whether there
        // were findings, not whether any are left.
        EXPECT_FALSE(tm.data.RepairHeader(&repair, false));
        EXPECT_EQ(repair.lines, c.repairLines);
        EXPECT_EQ(tm.data.GetSize(), 1280 + 32 * 2);
        // Two whole records remain, so the next one appended is number 3.
        EXPECT_EQ(tm.data.GetHeader().NextEndingRecord, 3);
        EXPECT_TRUE(tm.data.HeaderIsDirty());
        // The header still counts the records that were cut off, until the
        // record scan of a table repair sets the count.
        if (c.recordsWritten <= 2) {
            tm.data.CheckHeader();
        } else {
            EXPECT_EQ(ErrorCodeOf([&] { tm.data.CheckHeader(); }), 8961);
        }

        LogCursor again;
        // Passes with no lines in both cases, even where CheckHeader has just failed: the stale
        // record count is not among the findings of RepairHeader.
        EXPECT_TRUE(tm.data.RepairHeader(&again, true));
        EXPECT_TRUE(again.lines.empty());
    }
}

// A table of three fields, ID INTEGER, NAME VARCHAR(20) and AMOUNT INTEGER,
// damaged in one way per case.
TEST_F(DataFileTest, RepairReportsEachFindingWithItsVerifyAndRepairLine) {
    using Damage = std::function<void(TestTableManager&)>;
    using FileDamage = std::function<void(std::string&)>;
    struct Case {
        const char* what;
        // Damage changes the loaded definitions after the open; fileDamage changes the bytes
        // before it, for values in the header. A case uses one of the two.
        Damage damage;
        FileDamage fileDamage;
        std::vector<std::string> verifyLines;
        std::vector<std::string> repairLines;
        // When false, the table is not checked again after the repair; the test then claims
        // nothing about its state.
        bool checkPassesAfterRepair;
        // False skips the check before the repair. It does not claim that the check would pass.
        bool checkFailsBefore = true;
    };
    // Positions count from 1, so 1 is ID, 2 is NAME and 3 is AMOUNT.
    auto field = [](TestTableManager& tm, uint16_t position) { return tm.data.GetFieldDefinitionByPos(position); };
    const std::string longName(61, 'A');
    // One damage can bring several lines: a wrong length on NAME also moves the offset expected
    // for AMOUNT and the record length. Lines come in a fixed order, fields first and record
    // length after them. In the duplicate case "name " collides with NAME despite its case and
    // trailing blank, and the finding is logged for NAME.
    const std::vector<Case> cases = {
        {"blank name", [&](TestTableManager& tm) { field(tm, 2)->FieldName.clear(); }, nullptr,
         {"Invalid field name (blank) for field # 2 in table header"},
         {"Invalid field name (blank) for field # 2 in table header, error fixed"}, true},
        {"first character", [&](TestTableManager& tm) { field(tm, 2)->FieldName = "9Lives"; }, nullptr,
         {"Invalid field name (first character) for field 9Lives in table header"},
         {"Invalid field name (first character) for field 9Lives in table header, error fixed"}, true},
        {"too long", [&](TestTableManager& tm) { field(tm, 3)->FieldName = longName; }, nullptr,
         {"Invalid field name (too long) for field " + longName + " in table header"},
         {"Invalid field name (too long) for field " + longName + " in table header, error fixed"}, true},
        {"duplicate", [&](TestTableManager& tm) { field(tm, 3)->FieldName = "name "; }, nullptr,
         {"Invalid field name (duplicate) for field NAME in table header"},
         {"Invalid field name (duplicate) for field NAME in table header, error fixed"}, false},
        {"unknown type", [&](TestTableManager& tm) { field(tm, 3)->DataType = 0; }, nullptr,
         {"Invalid field data type (Unknown) for field AMOUNT in table header",
          "Invalid physical record length in table header"},
         {"Invalid field data type (Unknown) for field AMOUNT in table header, error cannot be fixed",
          "Invalid physical record length in table header, error fixed"}, false},
        {"string too long", [&](TestTableManager& tm) { field(tm, 2)->Length = 600; }, nullptr,
         {"Invalid field length for field NAME in table header (600)", "Invalid field offset for field AMOUNT in table header",
          "Invalid physical record length in table header"},
         {"Invalid field length for field NAME in table header (600), error fixed",
          "Invalid field offset for field AMOUNT in table header, error fixed",
          "Invalid physical record length in table header, error fixed"}, true},
        {"string without length", [&](TestTableManager& tm) { field(tm, 2)->Length = 0; }, nullptr,
         {"Invalid field length for field NAME in table header (0)", "Invalid field offset for field AMOUNT in table header",
          "Invalid physical record length in table header"},
         {"Invalid field length for field NAME in table header (0), error cannot be fixed",
          "Invalid field offset for field AMOUNT in table header, error fixed",
          "Invalid physical record length in table header, error fixed"}, false},
        {"length on an integer", [&](TestTableManager& tm) { field(tm, 3)->Length = 3; }, nullptr,
         {"Invalid field length for field AMOUNT in table header"},
         {"Invalid field length for field AMOUNT in table header, error fixed"}, true},
        {"default and maximum",
         [&](TestTableManager& tm) {
             // Neither text can be read as an integer, and both must be reported: the first bad
             // value does not end the tests of the field.
             field(tm, 3)->Default = "abc";
             field(tm, 3)->Maximum = "zz";
         },
         nullptr,
         {"Invalid default value for field AMOUNT in table header", "Invalid maximum value for field AMOUNT in table header"},
         {"Invalid default value for field AMOUNT in table header, error fixed",
          "Invalid maximum value for field AMOUNT in table header, error fixed"}, true},
        {"decimals", [&](TestTableManager& tm) { field(tm, 1)->Decimals = 2; }, nullptr,
         {"Invalid field decimals for field ID in table header"},
         {"Invalid field decimals for field ID in table header, error fixed"}, true},
        {"offset", [&](TestTableManager& tm) { field(tm, 3)->Offset = 60; }, nullptr,
         {"Invalid field offset for field AMOUNT in table header"},
         {"Invalid field offset for field AMOUNT in table header, error fixed"}, true},
        {"number", [&](TestTableManager& tm) { field(tm, 2)->FieldNum = 7; }, nullptr,
         {"Invalid field number for field NAME in table header"},
         {"Invalid field number for field NAME in table header, error fixed"}, true},
        {"record length", nullptr, [](std::string& b) { PatchUInt16(b, D::RecordLength, 72); },
         {"Invalid physical record length in table header"},
         {"Invalid physical record length in table header, error fixed"}, true},
        {"BLOB field count", nullptr, [](std::string& b) { PatchUInt16(b, D::BlobFieldCount, 1); },
         {"Invalid BLOB field count in table header"}, {"Invalid BLOB field count in table header, error fixed"},
         true, false},
        {"free record pointer", nullptr, [](std::string& b) { PatchInt32(b, D::NextFreeRecord, 5); },
         {"Invalid next free record pointer"}, {"Invalid next free record pointer, error fixed"}, true},
    };

    TableLayout layout;
    layout.fields = {Field("ID", vorkelcn::dtInteger), Field("NAME", vorkelcn::dtString, 0, 20),
                   Field("AMOUNT", vorkelcn::dtInteger)};
    LayOut(layout.fields);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            TestTableManager tm(dir.Path().string(), "KINSEN");
            // Creates the table again for each case, so no damage or repair carries over from the
            // one before.
            tm.Create(layout);
        }
        // The three header cases have a file damage and the others hold nullptr; an empty
        // std::function tests as false.
        if (c.fileDamage) {
            std::string bytes = ReadBytes(dir / "KINSEN.dat");
            c.fileDamage(bytes);
            WriteBytes(dir / "KINSEN.dat", bytes);
        }
        {
            TestTableManager tm(dir.Path().string(), "KINSEN");
            tm.data.OpenFile();  // no BLOB file, whatever a damaged header says
            if (c.damage) c.damage(tm);
            if (c.checkFailsBefore) {
                EXPECT_EQ(ErrorCodeOf([&] { tm.data.CheckHeader(); }), 8961);
            }

            const vorkelcn::TVORKELDataHeader before = tm.data.GetHeader();
            const std::string nameBefore = field(tm, 2)->FieldName;
            LogCursor verify;
            // The reporting run comes before the repair on the same damage. The checks after it
            // compare header values and the second field's name with copies taken earlier.
            EXPECT_FALSE(tm.data.RepairHeader(&verify, true));
            EXPECT_EQ(verify.lines, c.verifyLines);
            EXPECT_EQ(tm.data.GetHeader().RecordLength, before.RecordLength);
            EXPECT_EQ(tm.data.GetHeader().NextFreeRecord, before.NextFreeRecord);
            EXPECT_EQ(field(tm, 2)->FieldName, nameBefore);

            LogCursor repair;
            EXPECT_FALSE(tm.data.RepairHeader(&repair, false));
            EXPECT_EQ(repair.lines, c.repairLines);
            // Holds in every case, also where only a header value was wrong, and Flush then writes
            // the repaired table out.
            EXPECT_TRUE(tm.data.FieldsAreDirty());
            tm.Flush();
        }
        if (c.checkPassesAfterRepair) {
            // A new manager reads the file, so what passes is the repair as stored, not the one
            // still in memory.
            TestTableManager tm(dir.Path().string(), "KINSEN");
            tm.data.OpenFile();
            // ErrorCodeOf gives 0 when the call raises nothing.
            EXPECT_EQ(ErrorCodeOf([&] { tm.data.CheckHeader(); }), 0);
        }
    }
}

TEST_F(DataFileTest, RepairedNamesFollowTheRules) {
    TableLayout layout;
    layout.fields = {Field("ID", vorkelcn::dtInteger), Field("NAME", vorkelcn::dtString, 0, 20)};
    LayOut(layout.fields);
    TestTableManager tm(dir.Path().string(), "KINSEN");
    tm.Create(layout);
    tm.data.GetFieldDefinitionByPos(1)->FieldName = "id";
    tm.data.GetFieldDefinitionByPos(2)->FieldName.clear();
    LogCursor log;
    tm.data.RepairHeader(&log, false);
    // A blank name is replaced by one built from the field's position, here 2.
    EXPECT_EQ(tm.data.GetFieldDefinitionByPos(2)->FieldName, "Repaired_Fld2");
    EXPECT_EQ(tm.data.GetFieldDefinitionByPos(1)->FieldName, "id");
    tm.data.GetFieldDefinitionByPos(2)->FieldName = "ID";
    // The log is used a second time, so the lines of the first repair are dropped.
    log.lines.clear();
    tm.data.RepairHeader(&log, false);
    // With "id" and "ID" in one table it is the earlier field that gets a new name, with its
    // position put in front; the later one is not what changes.
    EXPECT_EQ(tm.data.GetFieldDefinitionByPos(1)->FieldName, "1id");
}

// The open reads as many bytes as the header read before it (the table's
// read before its lock) counts definitions for; another process may change
// the table in between. What the open takes is always the table as its own
// read of the header finds it: every definition whole, whether the count
// grew, shrank or stayed, across the ten fields the first read holds anyway.
TEST_F(DataFileTest, OpenTakesTheDefinitionsItsOwnHeaderCountsWhateverWasCountedBefore) {
    // The pairs grow, shrink and stay equal, and they lie on both sides of ten fields, so an open
    // that trusted the earlier count would read too little or too much in at least one of them.
    const struct {
        const char* what;
        int before;
        int now;
    } cases[] = {
        {"grown from three to twenty-five", 3, 25},
        {"shrunk from twenty-five to three", 25, 3},
        {"shrunk from twenty-five to eleven", 25, 11},
        {"grown from eleven to forty", 11, 40},
        {"forty both times", 40, 40},
        {"ten then eleven", 10, 11},
    };
    auto fieldImages = [](TestTableManager& tm) {
        std::vector<std::string> images;
        for (uint16_t i = 1; i <= tm.data.FieldCount(); ++i) {
            std::string image(vorkelcn::FieldDefinitionSize, '\0');
            tm.data.GetFieldDefinitionByPos(i)->WriteStoredImage(image.data());
            images.push_back(image);
        }
        return images;
    };
    // The data file's bytes and definitions of a table of Fields fields named
    // with Prefix.
    auto make = [&](int Fields, const std::string& Prefix, std::vector<std::string>& Images) {
        ScratchDir folder;
        TableLayout layout;
        for (int i = 1; i <= Fields; ++i) {
            // Even fields are strings as long as their position, so field 4 has length 4.
            // Definitions thus differ in more than their names, and one read from the wrong place
            // shows.
            layout.fields.push_back(
                Field(Prefix + std::to_string(i), i % 2 == 0 ? vorkelcn::dtString : vorkelcn::dtInteger, 0,
                      i % 2 == 0 ? static_cast<uint16_t>(i) : 0));
        }
        LayOut(layout.fields);
        {
            TestTableManager tm(folder.Path().string(), "KINSEN");
            tm.Create(layout);
            Images = fieldImages(tm);
        }
        return ReadBytes(folder / "KINSEN.dat");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> beforeImages;
        std::vector<std::string> nowImages;
        const std::string before = make(c.before, "A", beforeImages);
        const std::string now = make(c.now, "B", nowImages);
        ScratchDir folder;
        // Only the data file is put in the folder; nothing below opens the index.
        WriteBytes(folder / "KINSEN.dat", before);
        TestTableManager tm(folder.Path().string(), "KINSEN");
        // Calls the base class by name to open the file without the data file's own OpenFile.
        // CheckVersionAndSignature then takes in the header, which gives the state of a table
        // whose fields are counted but not yet loaded.
        tm.data.TVORKELBufferedFile::OpenFile();
        tm.data.CheckVersionAndSignature();
        ASSERT_EQ(tm.data.FieldCount(), c.before);
        WriteBytes(folder / "KINSEN.dat", now);  // the same file, rewritten
        // The full open must go by the header now on disk. After a shrink from 25 to 3, for
        // example, no A field may be left and the count must be 3.
        tm.data.OpenFile();
        EXPECT_EQ(tm.data.FieldCount(), c.now);
        EXPECT_EQ(fieldImages(tm), nowImages);
        EXPECT_EQ(ErrorCodeOf([&] { tm.data.CheckHeader(); }), 0);
    }
}

// Two fields of one name, without regard to case, make the header corrupt
// wherever they stand among many; names that only share a beginning, or
// differ in one character, do not. Names of other characters than ASCII
// letters and digits are compared as the locale compares names, and a name
// stored with a trailing blank is the name without it.
TEST_F(DataFileTest, HeaderCheckFindsTwoFieldsOfOneNameWhereverTheyStand) {
    struct Case {
        const char* what;
        // Applied to the loaded definitions only. A renamed field gives up its old name, so that
        // name is no longer there to collide with.
        std::vector<std::pair<uint16_t, std::string>> renames;  // position, name
        uint16_t code;
    };
    // Code 0 means the names are distinct. With F1 to F40 as the base, {12, "F3 "} alone collides
    // with field 3, but not once field 3 is called Q. Among Q1, QA and Qa only the last two are
    // the same name.
    const std::vector<Case> cases = {
        {"forty distinct names, F1 beside F10 to F19", {}, 0},
        {"the last as the first in lower case", {{40, "f1"}}, 8961},
        {"one in the middle as an earlier one", {{20, "F7"}}, 8961},
        {"the first as the last", {{1, "F40"}}, 8961},
        {"three spellings of one name", {{7, "ab"}, {30, "AB"}, {9, "Ab"}}, 8961},
        {"names differing in their last character", {{7, "Amount1"}, {8, "Amount2"}}, 0},
        {"a name and a longer one that begins with it", {{7, "F1A"}, {8, "F1AB"}}, 0},
        {"names of one length with their letters in another order", {{7, "Ab9"}, {8, "B9a"}, {9, "bA9"}}, 0},
        {"names alike but for the case of a middle letter", {{7, "xYz2"}, {30, "XyZ2"}}, 8961},
        {"a digit where the other has a letter", {{7, "Q1"}, {8, "QA"}, {9, "Qa"}}, 8961},
        {"names of one length differing only in a digit", {{7, "Q1"}, {8, "Q2"}}, 0},
        {"underscored names differing in case", {{5, "My_Name"}, {30, "MY_NAME"}}, 8961},
        {"underscored names, one longer", {{5, "My_Name"}, {30, "My_Names"}}, 0},
        {"an underscored name beside the plain one it looks like", {{5, "F_1"}}, 0},
        {"an underscored name and an existing one renamed alike", {{5, "F_1"}, {6, "f_1"}}, 8961},
        {"a trailing blank after an existing name", {{12, "F3 "}}, 8961},
        {"a trailing blank after a name no other has", {{12, "F3 "}, {3, "Q"}}, 0},
        {"double-byte names alike", {{4, "\x8B\xE0\x8A\x7A"}, {33, "\x8B\xE0\x8A\x7A"}}, 8961},
        {"double-byte names that differ", {{4, "\x8B\xE0\x8A\x7A"}, {33, "\x8B\xE0\x8A\x7B"}}, 0},
    };
    TableLayout layout;
    for (int i = 1; i <= 40; ++i) layout.fields.push_back(Field("F" + std::to_string(i), vorkelcn::dtInteger));
    LayOut(layout.fields);
    {
        TestTableManager tm(dir.Path().string(), "KINSEN");
        tm.Create(layout);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case opens the table anew and so starts from the names F1 to F40.
        TestTableManager tm(dir.Path().string(), "KINSEN");
        tm.data.OpenFile();
        for (const auto& [position, name] : c.renames) tm.data.GetFieldDefinitionByPos(position)->FieldName = name;
        EXPECT_EQ(ErrorCodeOf([&] { tm.data.CheckHeader(); }), c.code);
    }
}

// Sizes that arithmetic depends on are refused, never divided by.
TEST_F(DataFileTest, UnusableSizesInTheHeaderGiveHeaderCorrupt) {
    {
        TestTableManager tm(dir.Path().string(), "KINSEN");
        tm.Create(OneIntegerTable());
        AppendRecords(tm, 2);
    }
    const std::string good = ReadBytes(dir / "KINSEN.dat");

    std::string bytes = good;
    // Checking how records align means dividing by their length, so a stored 0 has to be caught
    // before that step.
    PatchUInt16(bytes, D::RecordLength, 0);
    WriteBytes(dir / "KINSEN.dat", bytes);
    {
        TestTableManager tm(dir.Path().string(), "KINSEN");
        tm.data.OpenFile();
        EXPECT_EQ(ErrorCodeOf([&] { tm.data.CheckHeader(); }), 8961);
        LogCursor verify;
        // A reporting run may not correct the length and cannot go on without it: it logs the
        // finding and then raises the error.
        EXPECT_EQ(ErrorCodeOf([&] { tm.data.RepairHeader(&verify, true); }), 8961);
        EXPECT_EQ(verify.lines, std::vector<std::string>{"Invalid physical record length in table header"});
        LogCursor repair;
        // The repairing run works out the length from the fields, 32, before it needs it, and so
        // gets through where the reporting run stopped.
        EXPECT_FALSE(tm.data.RepairHeader(&repair, false));
        EXPECT_EQ(tm.data.RecordLength(), 32);
        EXPECT_EQ(repair.lines, std::vector<std::string>{"Invalid physical record length in table header, error fixed"});
    }

    bytes = good;
    // The index page size is kept in the data file's header, so damage there must stop the index
    // file's open as well as the check.
    PatchInt32(bytes, D::IndexPageSize, 0);
    WriteBytes(dir / "KINSEN.dat", bytes);
    {
        TestTableManager tm(dir.Path().string(), "KINSEN");
        tm.data.OpenFile();
        EXPECT_EQ(ErrorCodeOf([&] { tm.data.CheckHeader(); }), 8961);
        EXPECT_EQ(ErrorCodeOf([&] { tm.index.OpenFile(); }), 8961);
    }
    bytes = good;
    // A size that is too large is refused by the check just as 0 is.
    PatchInt32(bytes, D::IndexPageSize, 16385);
    WriteBytes(dir / "KINSEN.dat", bytes);
    {
        TestTableManager tm(dir.Path().string(), "KINSEN");
        tm.data.OpenFile();
        EXPECT_EQ(ErrorCodeOf([&] { tm.data.CheckHeader(); }), 8961);
    }
}

TEST_F(DataFileTest, EncipheredTableKeepsItsHeaderPlainAndRefusesAWrongPassword) {
    TableLayout layout;
    layout.fields = {Field("ID", vorkelcn::dtInteger), Field("SECRETNAME", vorkelcn::dtString, 0, 23)};
    LayOut(layout.fields);
    layout.password = "hanakiro";
    const std::string plainText = "MEETING AT NOON";
    vorkellb::TMD5Digest storedDigest;
    {
        TestTableManager tm(dir.Path().string(), "NIKKI");
        tm.Create(layout);
        // Taken from the manager that created the table, to be compared with the digest found in
        // the file.
        storedDigest = tm.DigestForPassword("hanakiro");
        TVORKELBuffer* buffer = nullptr;
        ASSERT_TRUE(tm.data.GetBuffer(nullptr, 0, 1, false, 0, buffer));
        auto* record = static_cast<TVORKELRecord*>(buffer);
        record->SetID(tm.data.GetNextRecordID());
        // ID fills bytes 25 to 29, so SECRETNAME begins at 30 with the byte in front of its text,
        // which follows at 31.
        record->Buffer()[30] = 1;
        // One byte more than the text, so its terminating zero is stored and it can be read back
        // as a C string.
        std::memcpy(record->Buffer() + 31, plainText.c_str(), plainText.size() + 1);
        tm.data.PutBuffer(buffer);
        tm.Flush();
    }
    const std::string bytes = ReadBytes(dir / "NIKKI.dat");
    // Header, two definitions and one record of 56 bytes: 512 + 1536 + 56 = 2104.
    ASSERT_EQ(bytes.size(), 512u + 2 * 768 + 56);
    // Version, encryption flag, digest and field count stay readable in the data file, since the
    // open needs them before any password has been accepted.
    EXPECT_EQ(bytes[8], 6);
    EXPECT_EQ(bytes[D::Encrypted], 1);
    EXPECT_EQ(bytes.substr(D::Digest, 16), DigestBytes(storedDigest));
    EXPECT_EQ(ReadUInt16(bytes, D::FieldCount), 2);
    EXPECT_EQ(bytes.find("SECRETNAME"), std::string::npos);
    EXPECT_EQ(bytes.find("MEETING"), std::string::npos);
    const std::string index = ReadBytes(dir / "NIKKI.idx");
    EXPECT_EQ(index.find("Sys Text"), std::string::npos);
    // In the index file even the header is enciphered, so its version byte must not read as 6
    // here.
    EXPECT_NE(index[8], 6);

    // Each area deciphers on its own from a fresh cipher state: the field
    // definitions as one buffer, the record slot as another; in the index
    // file the header and the definition area.
    const std::string fields = DecipherBuffer(bytes, 512, 2 * 768, "hanakiro");
    EXPECT_EQ(ReadUInt16(fields, F::FieldNum), 1);
    EXPECT_EQ(fields.substr(F::FieldName, 3), std::string("\x02ID", 3));
    EXPECT_EQ(ReadUInt16(fields, 768 + F::FieldNum), 2);
    EXPECT_EQ(fields.substr(768 + F::FieldName, 11), "\x0ASECRETNAME");
    EXPECT_EQ(ReadUInt16(fields, 768 + F::Length), 23);
    const std::string slot = DecipherBuffer(bytes, 512 + 2 * 768, 56, "hanakiro");
    // No status was set when the record was written above; a new record is active by itself.
    EXPECT_EQ(slot[0], vorkelcn::rsActive);
    EXPECT_EQ(ReadInt32(slot, 5), 1);
    EXPECT_EQ(std::string(slot.data() + 31), plainText);
    const std::string indexHeader = DecipherBuffer(index, 0, 512, "hanakiro");
    EXPECT_EQ(indexHeader[8], 6);
    EXPECT_EQ(indexHeader.substr(9, 16), bytes.substr(9, 16));
    // All 32 slots form a single buffer, so the text index in slot 31 comes out right only when
    // deciphering starts at slot 0.
    const std::string definitions = DecipherBuffer(index, 512, 32 * 768, "hanakiro");
    EXPECT_EQ(ReadUInt16(definitions, I::KeySize), 5);
    EXPECT_EQ(definitions.substr(31 * 768 + I::IndexName, 9), "\x08Sys Text");

    {
        TestTableManager tm(dir.Path().string(), "NIKKI");
        // The matching password is second in the list, so one that does not fit must not end the
        // search.
        tm.sessionPasswords = {"other", "hanakiro"};
        tm.Open();
        tm.data.CheckHeader();
        tm.index.CheckHeader();
        EXPECT_EQ(tm.data.GetFieldDefinitionByPos(2)->FieldName, "SECRETNAME");
        TVORKELBuffer* buffer = nullptr;
        ASSERT_TRUE(tm.data.GetBuffer(nullptr, 0, 1, false, 0, buffer));
        EXPECT_STREQ(reinterpret_cast<const char*>(buffer->Buffer() + 31), plainText.c_str());
        EXPECT_EQ(static_cast<TVORKELRecord*>(buffer)->ID(), 1);
        tm.data.PutBuffer(buffer);
    }
    // Tries no password at all, then two wrong ones, the first of which differs from the right one
    // only in the case of a letter.
    for (const std::vector<std::string>& passwords :
         {std::vector<std::string>{}, std::vector<std::string>{"Hanakiro", "wrong"}}) {
        TestTableManager tm(dir.Path().string(), "NIKKI");
        tm.sessionPasswords = passwords;
        EXPECT_EQ(ErrorCodeOf([&] { tm.data.OpenFile(); }), 10498);
        EXPECT_EQ(tm.data.GetFieldDefinitionByPos(1), nullptr);
        // The refusal comes from the digest in the plain header, before anything is deciphered.
        EXPECT_EQ(tm.cipherCalls, 0);
    }
}

TEST_F(DataFileTest, FieldDefinitionsEnforceTheTableLimits) {
    TestTableManager tm(dir.Path().string(), "KINSEN");
    // Hands over pointers into the caller's vector, which are good only for the length of the
    // call.
    auto set = [&](const std::vector<TVORKELFieldDefinition>& fields) {
        std::vector<const TVORKELFieldDefinition*> pointers;
        for (const auto& f : fields) pointers.push_back(&f);
        tm.data.SetFieldDefinitions(static_cast<uint16_t>(pointers.size()), pointers.data());
    };
    // 256 BLOB fields are accepted and one more is refused.
    std::vector<TVORKELFieldDefinition> blobs(256, Field("B", vorkelcn::dtBlob));
    set(blobs);
    EXPECT_EQ(tm.data.BlobFieldCount(), 256);
    blobs.push_back(Field("B", vorkelcn::dtBlob));
    EXPECT_EQ(ErrorCodeOf([&] { set(blobs); }), 9498);

    // 127 x 513 + 352 = 65,503 bytes of fields: 25 + 65,503 rounds to 65,528.
    std::vector<TVORKELFieldDefinition> wide(127, Field("W", vorkelcn::dtBytes, 0, 512));
    wide.push_back(Field("W", vorkelcn::dtBytes, 0, 351));
    set(wide);
    EXPECT_EQ(tm.data.RecordLength(), 65528);
    // One byte more makes 25 + 65,504 = 65,529, which rounds up to 65,536 and no longer fits the
    // 16-bit record length in the header.
    wide.back() = Field("W", vorkelcn::dtBytes, 0, 352);
    EXPECT_EQ(ErrorCodeOf([&] { set(wide); }), 9477);

    set({Field("ID", vorkelcn::dtInteger)});
    // The object stays usable after a refused set: the next valid list is taken and its record
    // length worked out afresh.
    EXPECT_EQ(tm.data.RecordLength(), 32);
    EXPECT_TRUE(tm.data.FieldsAreDirty());
}

TEST_F(DataFileTest, LookupsFindFieldsAndPseudoFields) {
    TableLayout layout;
    layout.fields = {Field("ID", vorkelcn::dtInteger), Field("Name", vorkelcn::dtString, 0, 20)};
    LayOut(layout.fields);
    TestTableManager tm(dir.Path().string(), "KINSEN");
    tm.Create(layout);
    TVORKELDataFile& data = tm.data;

    // The pseudo fields are not among the table's own fields but answer to reserved numbers:
    // 0xFFFF for the ID at slot offset 5, 0xFFFE for the hash at 9.
    const TVORKELFieldDefinition* id = data.GetFieldDefinitionByPos(0xFFFF);
    EXPECT_EQ(id->FieldName, "RecordID");
    EXPECT_EQ(id->DataType, 6);
    EXPECT_EQ(id->Offset, 5);
    const TVORKELFieldDefinition* hash = data.GetFieldDefinitionByName("recordhash");
    EXPECT_EQ(hash, data.GetFieldDefinitionByPos(0xFFFE));
    EXPECT_EQ(hash->SubType, 100);
    EXPECT_EQ(hash->DataSize, 16);
    EXPECT_EQ(hash->Offset, 9);
    EXPECT_EQ(data.GetFieldNumber("RECORDID"), 0xFFFF);
    EXPECT_EQ(data.GetFieldNumber("name"), 2);
    // The lookup ignores case but not a trailing blank; 0 means that no field has the name.
    EXPECT_EQ(data.GetFieldNumber("name "), 0);
    // Unknown positions and numbers give a null pointer, not an error.
    EXPECT_EQ(data.GetFieldDefinitionByPos(3), nullptr);
    EXPECT_EQ(data.GetFieldDefinitionByNumber(5), nullptr);
    TVORKELFieldDefinition* name = data.GetFieldDefinitionByNumber(2);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->FieldPos, 2);

    TVORKELFieldDefinition changed = *name;
    changed.FieldName = "Title";
    // The update takes the new name and default but leaves the length at 20. A new length would
    // move the fields and change the record length under records already stored.
    changed.Length = 99;
    changed.Default = "untitled";
    data.UpdateFieldDefinitionByPos(2, &changed);
    // The pointer got before the update shows the new name: the definition is changed in place,
    // not replaced.
    EXPECT_EQ(name->FieldName, "Title");
    EXPECT_EQ(name->Default, "untitled");
    EXPECT_EQ(name->Length, 20);
}

TEST_F(DataFileTest, CountersWrapAndMarkTheHeaderOnlyWhenTheyChange) {
    TestTableManager tm(dir.Path().string(), "KINSEN");
    tm.Create(OneIntegerTable());
    TVORKELDataFile& data = tm.data;
    EXPECT_FALSE(data.HeaderIsDirty());
    EXPECT_EQ(data.GetNextFreeRecordNumber(), 1);
    // The three counters already have these values in a new table; setting them again must not
    // cause a header write.
    data.SetRecordCount(0);
    data.SetLastRecordID(0);
    data.SetNextFreeRecordNumber(0);
    EXPECT_FALSE(data.HeaderIsDirty());
    data.SetLastRecordID(INT32_MAX);
    EXPECT_TRUE(data.HeaderIsDirty());
    // Behind INT32_MAX the numbering starts again at 1, so an ID can become neither negative nor
    // 0.
    EXPECT_EQ(data.GetNextRecordID(), 1);
    data.SetLastBlobSignature(INT32_MAX);
    EXPECT_EQ(data.GetNextBlobSignature(), 1);
    // A free slot goes before the end of the table: with 7 set the answer is 7, not the 1 given
    // above.
    data.SetNextFreeRecordNumber(7);
    EXPECT_EQ(data.GetNextFreeRecordNumber(), 7);

    int32_t stamp = data.GetHeader().UpdateStamp;
    EXPECT_TRUE(data.WriteHeader(false));
    // Nothing has changed since the first write, so the second does none and says so; the update
    // stamp has gone up by one, not two.
    EXPECT_FALSE(data.WriteHeader(false));
    EXPECT_EQ(data.GetHeader().UpdateStamp, stamp + 1);
    // LastUpdated returns the stored value shifted by 693,594. Both are floating point, hence the
    // tolerance.
    EXPECT_NEAR(data.LastUpdated(), data.GetHeader().LastUpdated + 693594.0, 1e-9);
    EXPECT_GT(data.LastUpdated(), 40000.0);  // a date of this century

    // Another user of the file raises the stamp; this one sees it.
    tm.Close();
    tm.Open();
    TestTableManager other(dir.Path().string(), "KINSEN");
    other.data.OpenFile();
    // Opening the file with a second manager is no change in itself.
    EXPECT_FALSE(data.CheckForChanges());
    other.data.UpdateHeaderStamp();
    other.data.WriteHeader(false);
    EXPECT_TRUE(data.CheckForChanges());
    // Taking over the other user's stamp is not a change of one's own, so there is nothing to
    // write back.
    EXPECT_FALSE(data.HeaderIsDirty());
}

TEST_F(DataFileTest, ClearHeaderEmptiesTheTableButKeepsItsFields) {
    TestTableManager tm(dir.Path().string(), "KINSEN");
    tm.Create(OneIntegerTable());
    AppendRecords(tm, 5);
    tm.data.ClearHeader();
    // Back to the header and one definition, 512 + 768; the five records are cut off the file.
    EXPECT_EQ(tm.data.GetSize(), 1280);
    EXPECT_EQ(tm.data.RecordCount(), 0);
    EXPECT_EQ(tm.data.GetNextFreeRecordNumber(), 1);
    // With the last ID at 0 again, the next record ID handed out is 1.
    EXPECT_EQ(tm.data.GetLastRecordID(), 0);
    EXPECT_EQ(tm.data.FieldCount(), 1);
    EXPECT_EQ(tm.data.RecordLength(), 32);
}

TEST_F(DataFileTest, TableLockConflictsWithRecordLocksOfOthers) {
    {
        TestTableManager tm(dir.Path().string(), "KINSEN");
        tm.Create(OneIntegerTable());
    }
    TestTableManager first(dir.Path().string(), "KINSEN");
    TestTableManager second(dir.Path().string(), "KINSEN");
    first.Open();
    second.Open();

    // Record numbers start at 1, so there is no record 0 to lock.
    EXPECT_FALSE(first.data.LockRecord(0));
    ASSERT_TRUE(first.data.LockRecord(5));
    EXPECT_FALSE(second.data.LockRecord(5));
    EXPECT_TRUE(second.data.LockRecord(6));
    // A table lock needs every record free of other holders, and the first manager still has
    // record 5.
    EXPECT_FALSE(second.data.LockTable());
    EXPECT_TRUE(first.data.UnlockRecord(5));
    EXPECT_TRUE(second.data.UnlockRecord(6));
    ASSERT_TRUE(second.data.LockTable());
    // Works the other way round too: while one manager holds the table, another cannot lock any
    // record, not even one nobody has used.
    EXPECT_FALSE(first.data.LockRecord(1));
    EXPECT_TRUE(first.data.LockSemaphore(3));  // semaphores lie below the records
    EXPECT_FALSE(second.data.LockSemaphore(3));
    EXPECT_TRUE(first.data.UnlockSemaphore(3));
    EXPECT_TRUE(second.data.UnlockTable());

    // Another process holds record 5.
    const int64_t recordByte = GetEngineManager().RecordLockByte() - 5;
    os_test::ProbeProcess holder({"lock", dir / "KINSEN.dat", std::to_string(recordByte), "1",
                                  os_test::kHoldUntilStopped});
    // Waits for the other process to report its lock; without that the attempts below could run
    // before the byte is taken.
    ASSERT_EQ(holder.ReadLine(), "LOCKED");
    EXPECT_FALSE(first.data.LockTable());
    EXPECT_FALSE(first.data.LockRecord(5));
    // Only the byte of record 5 is held, so its neighbour stays free.
    EXPECT_TRUE(first.data.LockRecord(4));
    EXPECT_TRUE(first.data.UnlockRecord(4));
    // The other process has to let go before the table lock below can succeed.
    holder.Stop();

    // This process holds the table; another cannot take a record.
    ASSERT_TRUE(first.data.LockTable());
    EXPECT_EQ(os_test::ProbeAnswer({"trylock", dir / "KINSEN.dat", std::to_string(recordByte), "1"}), "BUSY");
    EXPECT_TRUE(first.data.UnlockTable());
    // The same request that was refused a moment ago now succeeds, so UnlockTable has released the
    // bytes for other processes too.
    EXPECT_EQ(os_test::ProbeAnswer({"trylock", dir / "KINSEN.dat", std::to_string(recordByte), "1"}), "LOCKED");
}

}  // namespace
}  // namespace table_test
