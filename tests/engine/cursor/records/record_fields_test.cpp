// Record buffers: field writes with the engine's trimming, letter case and
// null rules (one table of cases), field reads, the system part, a record
// put into a new slot and read back, a freed slot taken again, and the
// field-definition look-ups with their 9985.
#include <cstring>
#include <limits>
#include <string>

#include "platform/core/byte_image.h"
#include "tests/engine/cursor/cursor_test_support.h"

namespace {

using namespace cursor_test;
using namespace vorkelcn;

TTableSpec TextTable() {
    TVORKELFieldDefinition lower = Field("Lo", dtString, stVarChar, 10);
    lower.CharCase = fcLowerCase;
    TVORKELFieldDefinition upper = Field("Up", dtString, stVarChar, 10);
    upper.CharCase = fcUpperCase;
    return Spec({Field("V", dtString, stVarChar, 10), Field("C", dtString, stChar, 10), lower, upper,
                 Field("B", dtBoolean), Field("M", dtBlob, stMemo), Field("I", dtInteger)});
}

// Creates the table before each test; the tests open their own cursor on it.
class RecordFieldsTest : public CursorTest {
protected:
    void SetUp() override {
        CursorTest::SetUp();
        S().Create("Fields", TextTable());
    }
};

// Each value goes in through PutField and comes back through GetField, so a case checks the stored
// text and the null flag together.
TEST_F(RecordFieldsTest, StringWritesTrimCaseAndNull) {
    TVORKELCursor& cursor = Open("Fields");
    const std::string po = "\x83\x7C";  // ポ: its second byte is "|"
    const std::string hyou = "\x95\x5C";  // 表
    struct TCase {
        uint16_t field;
        std::string value;
        bool suppressTrimming;
        std::string stored;
        bool isNull;
    };
    // Field 1 drops trailing blanks unless trimming is suppressed, and five blanks trimmed to
    // nothing become null; field 2 keeps its blanks, so the same value there is not null. Text
    // over 10 bytes is cut: 13 characters leave 10, but nine letters and a two-byte character make
    // 11 bytes, and the whole character goes rather than half of it staying.
    const std::vector<TCase> cases = {
        {1, "abc   ", false, "abc", false},
        {2, "abc   ", false, "abc   ", false},
        {1, "abc   ", true, "abc   ", false},
        {2, "abc   ", true, "abc   ", false},
        {1, "", false, "", true},
        {1, "     ", false, "", true},
        {2, "     ", false, "     ", false},
        {1, "0123456789XYZ", false, "0123456789", false},
        {1, std::string(9, 'a') + hyou, false, std::string(9, 'a'), false},
        {3, "MiXeD", false, "mixed", false},
        {4, "MiXeD", false, "MIXED", false},
        {4, po + "a", false, po + "A", false},
        {3, po + "A", false, po + "a", false},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> buffer = NewBuffer(cursor);
        // Set for false as well as true, so that one case's setting does not carry over to the
        // next on the shared cursor.
        cursor.SetSuppressFieldTrimming(c.suppressTrimming);
        cursor.PutField(c.field, buffer.data(), c.value.c_str(), false, false);
        // Room for the longest field, 10 bytes, and its terminating zero.
        char stored[16] = {};
        bool blank = false;
        cursor.GetField(c.field, buffer.data(), stored, blank);
        EXPECT_EQ(std::string(stored), c.stored) << c.field << " '" << c.value << "'";
        EXPECT_EQ(blank, c.isNull) << c.field << " '" << c.value << "'";
    }
}

TEST_F(RecordFieldsTest, OtherTypesNullsAndBlobHandles) {
    TVORKELCursor& cursor = Open("Fields");
    std::vector<uint8_t> buffer = NewBuffer(cursor);
    bool blank = false;

    // A boolean is passed as 16 bits, and a nonzero value such as 5 reads back as 1.
    const uint16_t five = 5;
    cursor.PutField(5, buffer.data(), &five, false, false);
    uint16_t flag = 0;
    cursor.GetField(5, buffer.data(), &flag, blank);
    EXPECT_EQ(flag, 1);
    EXPECT_FALSE(blank);

    const int32_t number = 1234;
    cursor.PutField(7, buffer.data(), &number, false, false);
    // A null pointer as the value makes the field null. Writing 1234 first shows that the old
    // bytes are cleared, and starting read at -1 shows that GetField does fill it in.
    cursor.PutField(7, buffer.data(), nullptr, false, false);
    int32_t read = -1;
    cursor.GetField(7, buffer.data(), &read, blank);
    EXPECT_TRUE(blank);
    EXPECT_EQ(read, 0);  // a null field's bytes are zeros

    // A BLOB field holding an open handle (negated) is null exactly when empty.
    struct TBlobCase {
        int32_t value;
        bool blobEmpty;
        uint8_t flagBefore;
        bool isNull;
    };
    // With the negated handle -3 the null flag is set from blobEmpty, whatever it was: 0 becomes
    // not null, 1 becomes null. With 7 blobEmpty is ignored and the flag stays as it was, 1 for a
    // value and 0 for null.
    for (const auto& c : std::vector<TBlobCase>{{-3, false, 0, false}, {-3, true, 1, true}, {7, true, 1, false},
                                                {7, false, 0, true}}) {
        const auto* definition = cursor.GetFieldDefinitionByPos(6);
        buffer[definition->Offset] = c.flagBefore;
        cursor.PutField(6, buffer.data(), &c.value, false, c.blobEmpty);
        int32_t stored = 0;
        cursor.GetField(6, buffer.data(), &stored, blank);
        // The handle is kept even when the field is null: the second case reads back -3 with blank
        // true.
        EXPECT_EQ(stored, c.value);
        EXPECT_EQ(blank, c.isNull) << c.value << " " << c.blobEmpty;
    }
}

TEST_F(RecordFieldsTest, SystemPartAndRecordsInTheDataFile) {
    TVORKELCursor& cursor = Open("Fields");
    std::vector<uint8_t> buffer = NewBuffer(cursor);
    TVORKELCursor::PutRecordID(77, buffer.data());
    TVORKELCursor::PutRecordStatus(3, buffer.data());
    vorkellb::TMD5Digest digest{};
    digest.Bytes.fill(0xAB);
    TVORKELCursor::PutRecordHash(digest, buffer.data());
    EXPECT_EQ(TVORKELCursor::GetRecordID(buffer.data()), 77);
    EXPECT_EQ(TVORKELCursor::GetRecordStatus(buffer.data()), 3);
    // The hash takes 16 bytes of the record from byte 9 on.
    EXPECT_EQ(std::memcmp(digest.Bytes.data(), buffer.data() + 9, 16), 0);
    // Status 3 served only the read-back above; the records written below carry 0.
    TVORKELCursor::PutRecordStatus(0, buffer.data());
    cursor.PutField(1, buffer.data(), "kept", false, false);

    const int32_t first = WriteRecord(cursor, buffer);
    const int32_t second = WriteRecord(cursor, buffer);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    TVORKELRecord* record = nullptr;
    ASSERT_TRUE(cursor.GetRecord(second, false, true, record, 0));
    EXPECT_EQ(TVORKELCursor::GetRecordNo(record->Buffer()), second);
    char text[16] = {};
    bool blank = false;
    cursor.GetField(1, record->Buffer(), text, blank);
    EXPECT_STREQ(text, "kept");
    // A freed slot heads the free chain and is the next new record.
    cursor.FreeRecordSlot(record);
    cursor.PutRecord(record);
    // Slot 2 is offered first; once it is taken the chain is empty, and the next number is 3, one
    // past the slots in use.
    EXPECT_EQ(cursor.GetNextFreeRecordNumber(), second);
    EXPECT_EQ(WriteRecord(cursor, buffer), second);
    EXPECT_EQ(cursor.GetNextFreeRecordNumber(), 3);
}

TEST_F(RecordFieldsTest, LookupsRaise9985NamingWhatWasAsked) {
    TVORKELCursor& cursor = Open("Fields");
    struct TCase {
        std::function<void()> lookup;
        const char* named;
    };
    // The table has seven fields, so 0 and 8 lie just outside the valid positions.
    const std::vector<TCase> cases = {
        {[&] { cursor.GetFieldDefinitionByPos(0); }, "'0'"},
        {[&] { cursor.GetFieldDefinitionByPos(8); }, "'8'"},
        {[&] { cursor.GetFieldDefinitionByNumber(99); }, "'99'"},
        {[&] { cursor.GetFieldDefinitionByName("Nope"); }, "'Nope'"},
        {[&] { cursor.GetPhysicalFieldDefinitionByPos(0); }, "'0'"},
        {[&] { cursor.GetPhysicalFieldDefinitionByName("Nope"); }, "'Nope'"},
        {[&] { cursor.UpdateFieldDefinitionByPos(9, cursor.GetFieldDefinitionByPos(1)); }, "'9'"},
    };
    for (const auto& c : cases) {
        try {
            c.lookup();
            // Reached only when the look-up did not throw.
            ADD_FAILURE() << c.named;
        } catch (const EVORKELEngineError& e) {
            EXPECT_EQ(e.ErrorCode, 9985);
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("'Fields'"), std::string::npos) << e.what();
        }
    }
    // Names are matched without regard to case: "lo" finds Lo, the third field.
    EXPECT_EQ(cursor.GetFieldDefinitionByName("lo")->FieldNum, 3);
    EXPECT_TRUE(cursor.FieldExists("UP"));
    EXPECT_FALSE(cursor.FieldExists("Nope"));
    EXPECT_EQ(cursor.GetPhysicalFieldNumber("i"), 7);
    EXPECT_EQ(cursor.GetPhysicalFieldDefinitionForFieldName("I")->FieldName, "I");

    // While the structure is altered, the plain look-ups go by number.
    TVORKELFieldDefinition renumbered = *cursor.GetFieldDefinitionByPos(1);
    renumbered.FieldNum = 40;
    cursor.UpdateFieldDefinitionByPos(1, &renumbered);
    cursor.SetAlteringStructure(true);
    EXPECT_EQ(cursor.GetFieldDefinition(40)->FieldName, "V");
    // V was number 1 until it became 40, so no field answers to 1 here. Once altering is off, 1 is
    // a position again and gives V with its new number.
    EXPECT_EQ(9985, ErrorCodeOf([&] { cursor.GetFieldDefinition(1); }));
    cursor.SetAlteringStructure(false);
    EXPECT_EQ(cursor.GetFieldDefinition(1)->FieldNum, 40);
}

}  // namespace
