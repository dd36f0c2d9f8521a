// Keys of every field type in index order, nulls, the record-ID suffix,
// case-insensitive and descending indexes, the table locale's collation,
// comparisons over a part of the key, the full-text key, and the key
// arithmetic checked against sorted sets of real keys.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "engine/storage/values/numbers/bcd.h"
#include "tests/engine/cursor/btree/btree_test_support.h"

namespace btree_test {
namespace {

// One native value of a field, as PutField takes it.
using TValue = std::vector<uint8_t>;

// The bytes are copied in the machine's own order. Callers name T because its size must match the
// field: Native(1) would deduce int and give four bytes where a SMALLINT takes two.
template <typename T>
TValue Native(T Value) {
    TValue bytes(sizeof(T));
    std::memcpy(bytes.data(), &Value, sizeof(T));
    return bytes;
}
// The + 1 takes in the terminating zero: Text("AB") is three bytes.
TValue Text(const std::string& Value) { return TValue(Value.c_str(), Value.c_str() + Value.size() + 1); }
// Currency counts ten-thousandths, so Bcd(25000) is 2.5 and Bcd(-123456789) is -12345.6789; the 4
// agrees with the decimals SetUp gives field N.
TValue Bcd(int64_t Currency) {
    TValue bytes(vorkellb::BcdSize);
    vorkellb::CurrencyToBcd(4, bytes.data(), Currency);
    return bytes;
}

// FieldNum is also the position of the field's own index. Ascending needs at least two values,
// because the test takes element 1 for its suffix check.
struct TTypeCase {
    const char* Name;
    int16_t FieldNum;
    std::vector<TValue> Ascending;  // strictly ascending values
};

// SetUp builds the table anew for each test. KeyOf and Compare work on the index last selected in
// cursor_, so a test selects its position first, and keys made under different positions must not
// be compared.
class KeysTest : public BTreeTest {
protected:
    void SetUp() override {
        BTreeTest::SetUp();
        fields_ = {Field("SI", vorkelcn::dtSmallInt), Field("I", vorkelcn::dtInteger),
                   Field("LI", vorkelcn::dtLargeInt), Field("W", vorkelcn::dtWord),
                   Field("B", vorkelcn::dtBoolean),   Field("F", vorkelcn::dtFloat),
                   Field("N", vorkelcn::dtBcd), Field("D", vorkelcn::dtDate),
                   Field("T", vorkelcn::dtTime),      Field("TS", vorkelcn::dtTimestamp),
                   Field("S", vorkelcn::dtString, 0, 10)};
        fields_[6].Decimals = 4;
        fields_[6].DataDecimals = 4;
        table_test::LayOut(fields_);
        std::vector<TVORKELIndexDefinition> indexes;
        // Position 0 is the primary index, so IxN lands at position N and field numbers double as
        // index positions. Not being unique, these keys end in a four-byte record ID.
        for (int16_t f = 1; f <= 11; ++f) indexes.push_back(IndexOn("Ix" + std::to_string(f), fields_, {f}, false));
        TVORKELIndexDefinition descending = IndexOn("Down", fields_, {2, 11}, true);
        descending.KeyDescending = true;
        descending.KeyDescendingFields[0] = true;
        descending.KeyDescendingFields[1] = true;
        indexes.push_back(descending);  // position 12
        TVORKELIndexDefinition noCase = IndexOn("NoCase", fields_, {11}, true);
        noCase.KeyCaseInsensitive = true;
        indexes.push_back(noCase);  // position 13
        indexes.push_back(IndexOn("IntUnique", fields_, {2}, true));  // position 14
        CreateTable("Keys", fields_, indexes, {});
        cursor_ = &Open("Keys", true);
    }

    // The key of a record whose field FieldNum holds Value (null: nullptr).
    Key KeyOf(int16_t FieldNum, const TValue* Value, int32_t Id = 1) {
        // Only the one field is filled. The other field of the two-field index Down stays null, as
        // NewBuffer leaves it.
        std::vector<uint8_t> buffer = NewBuffer(*cursor_);
        cursor_->PutField(static_cast<uint16_t>(FieldNum), buffer.data(), Value ? Value->data() : nullptr, false,
                          false);
        // The ID shows in the key only when the index is not unique; there it forms the last four
        // bytes.
        TVORKELCursor::PutRecordID(Id, buffer.data());
        Key key(cursor_->GetKeySize());
        cursor_->GetKeyValues(buffer.data(), key.data());
        return key;
    }
    int Compare(const Key& A, const Key& B, uint16_t Length = 0) {
        return cursor_->CompareKeys(A.data(), B.data(), Length == 0 ? cursor_->GetKeySize() : Length);
    }

    std::vector<TVORKELFieldDefinition> fields_;
    TVORKELCursor* cursor_ = nullptr;
};

TEST_F(KeysTest, KeysOfEveryTypeSortInValueOrder) {
    const std::vector<TTypeCase> cases{
        {"SMALLINT", 1, {Native<int16_t>(-32768), Native<int16_t>(-2), Native<int16_t>(0), Native<int16_t>(1), Native<int16_t>(32767)}},
        {"INTEGER", 2, {Native<int32_t>(INT32_MIN), Native<int32_t>(-256), Native<int32_t>(-1), Native<int32_t>(0), Native<int32_t>(255), Native<int32_t>(INT32_MAX)}},
        {"LARGEINT", 3, {Native<int64_t>(INT64_MIN), Native<int64_t>(-1), Native<int64_t>(0), Native<int64_t>(1LL << 40), Native<int64_t>(INT64_MAX)}},
        {"WORD", 4, {Native<uint16_t>(0), Native<uint16_t>(1), Native<uint16_t>(256), Native<uint16_t>(65535)}},
        {"BOOLEAN", 5, {Native<uint16_t>(0), Native<uint16_t>(1)}},
        {"FLOAT", 6, {Native<double>(-1e300), Native<double>(-2.5), Native<double>(-1e-300), Native<double>(0.0), Native<double>(1e-300), Native<double>(3.25), Native<double>(1e300)}},
        {"BCD", 7, {Bcd(-123456789), Bcd(-10000), Bcd(-1), Bcd(0), Bcd(1), Bcd(25000), Bcd(99999999999)}},
        {"DATE", 8, {Native<int32_t>(-5), Native<int32_t>(0), Native<int32_t>(738000), Native<int32_t>(738001)}},
        {"TIME", 9, {Native<int32_t>(0), Native<int32_t>(1), Native<int32_t>(43200000), Native<int32_t>(86399999)}},
        {"TIMESTAMP", 10, {Native<double>(-86400000.0), Native<double>(0.0), Native<double>(6.3e13), Native<double>(6.3e13 + 1)}},
        {"string", 11, {Text("A"), Text("AB"), Text("B"), Text("Ba"), Text("a"), Text("\x88\x9f")}},
    };
    for (const TTypeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        cursor_->SelectIndexPosition(static_cast<uint8_t>(c.FieldNum));
        const uint16_t fieldKeySize = vorkelcn::KeySizeOfType(fields_[static_cast<std::size_t>(c.FieldNum - 1)].DataType,
                                                              fields_[static_cast<std::size_t>(c.FieldNum - 1)].DataSize);
        // Not unique: the 4-byte record-ID suffix is counted in the key size.
        EXPECT_EQ(cursor_->GetKeySize(), fieldKeySize + 1 + 4);
        // Byte 0 is the flag: 0 for null and 1 for a value, which puts nulls below every value in
        // an ascending index.
        const Key null = KeyOf(c.FieldNum, nullptr);
        EXPECT_EQ(null[0], 0);
        std::vector<Key> keys;
        for (const TValue& value : c.Ascending) keys.push_back(KeyOf(c.FieldNum, &value));
        EXPECT_LT(Compare(null, keys.front()), 0);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(keys[i][0], 1);
            if (i == 0) continue;
            // memcmp must see the order as well as CompareKeys, so it has to lie in the bytes
            // themselves: a plain little-endian -1 is FF FF FF FF and would sort above 0.
            EXPECT_LT(std::memcmp(keys[i - 1].data(), keys[i].data(), keys[i].size()), 0) << "value " << i;
            EXPECT_LT(Compare(keys[i - 1], keys[i]), 0) << "value " << i;
        }
        // Equal values differ only in the record-ID suffix, in ID order.
        const Key first = KeyOf(c.FieldNum, &c.Ascending[1], 7);
        const Key second = KeyOf(c.FieldNum, &c.Ascending[1], 300);
        EXPECT_TRUE(std::equal(first.begin(), first.end() - 4, second.begin()));
        EXPECT_LT(Compare(first, second), 0);
        EXPECT_EQ(Compare(first, second, static_cast<uint16_t>(first.size() - 4)), 0);
    }
}

// A key gives back the values it was built from, as literal text: what an
// error names when a record disagrees with the key that led to it.
TEST_F(KeysTest, KeysGiveBackTheirValuesAsText) {
    // Index and FieldNum are given apart because positions 12 and 13 are not field numbers. The
    // time 45296789 is in milliseconds: 43200000 for 12 hours, 2040000 for 34 minutes and 56789
    // for 56.789 seconds.
    const struct {
        const char* Name;
        uint8_t Index;
        int16_t FieldNum;
        TValue Value;
        std::vector<std::string> Texts;
    } cases[] = {
        {"SMALLINT", 1, 1, Native<int16_t>(-32768), {"-32768"}},
        {"INTEGER", 2, 2, Native<int32_t>(-256), {"-256"}},
        {"LARGEINT", 3, 3, Native<int64_t>(-(1LL << 40)), {"-1099511627776"}},
        {"WORD", 4, 4, Native<uint16_t>(65535), {"65535"}},
        {"BOOLEAN", 5, 5, Native<uint16_t>(1), {"True"}},
        {"FLOAT", 6, 6, Native<double>(-2.5), {"-2.5"}},
        {"FLOAT positive", 6, 6, Native<double>(3.25), {"3.25"}},
        {"BCD", 7, 7, Bcd(-123456789), {"-12345.6789"}},
        {"DATE", 8, 8, Native<int32_t>(739008), {"2024-05-02"}},
        {"TIME", 9, 9, Native<int32_t>(45296789), {"12:34:56.789"}},
        {"TIMESTAMP", 10, 10, Native<double>(739008.0 * 86400000.0 + 3600000.0), {"2024-05-02 01:00"}},
        {"string", 11, 11, Text("\x93\xfa\x8b\x4c"), {"\x93\xfa\x8b\x4c"}},
        {"descending pair, first field null", 12, 11, Text("ab"), {"", "ab"}},
        {"case-insensitive", 13, 11, Text("ab"), {"AB"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        cursor_->SelectIndexPosition(c.Index);
        const Key key = KeyOf(c.FieldNum, &c.Value);
        // The texts come from the key alone, so the case-insensitive index gives "AB" for "ab":
        // the letter case of the record is not in the key.
        EXPECT_EQ(cursor_->GetKeyValueTexts(key.data()), c.Texts);
    }
    // A null field gives an empty text.
    cursor_->SelectIndexPosition(8);
    EXPECT_EQ(cursor_->GetKeyValueTexts(KeyOf(8, nullptr).data()), std::vector<std::string>{""});
}

// All three keys leave S null, so the first field alone decides. 40 then sorts before -3, and the
// null, lowest in an ascending index, sorts behind both.
TEST_F(KeysTest, DescendingFieldsReverseAndPutNullsLast) {
    cursor_->SelectIndexPosition(12);
    const TValue low = Native<int32_t>(-3);
    const TValue high = Native<int32_t>(40);
    const Key a = KeyOf(2, &low);
    const Key b = KeyOf(2, &high);
    const Key null = KeyOf(2, nullptr);
    EXPECT_GT(Compare(a, b), 0);
    EXPECT_GT(Compare(null, a), 0);
    EXPECT_GT(Compare(null, b), 0);
}

TEST_F(KeysTest, CaseInsensitiveIndexStoresUpperCasedTexts) {
    cursor_->SelectIndexPosition(13);
    const TValue lower = Text("abc");
    const TValue upper = Text("ABC");
    // The keys are compared byte for byte, so the upper-casing has to happen when a key is built
    // and not when two are compared.
    EXPECT_EQ(KeyOf(11, &lower), KeyOf(11, &upper));
    EXPECT_EQ(cursor_->GetKeySize(), 12);  // unique: no suffix
}

TEST_F(KeysTest, PartialComparisonFindsTheLongerValue) {
    cursor_->SelectIndexPosition(11);
    const TValue smi = Text("Smi");
    const TValue smith = Text("Smith");
    const TValue sma = Text("Sma");
    const Key prefix = KeyOf(11, &smi);
    // Four bytes cover the flag and "Smi", which both keys share. The fifth sets the zero after
    // "Smi" against the 't' of "Smith", and zero is lower.
    EXPECT_EQ(Compare(prefix, KeyOf(11, &smith), 4), 0);
    EXPECT_LT(Compare(prefix, KeyOf(11, &smith), 5), 0);

    // The keys go straight into the index and not by way of an append, so blank records are
    // written for them to point to and the record count is set by hand.
    WriteBlankRecords(*cursor_, 3);
    cursor_->InsertKey(KeyOf(11, &sma, 1).data(), 1);
    cursor_->InsertKey(KeyOf(11, &smith, 2).data(), 2);
    cursor_->GetTableManager()->SetRecordCount(2);
    Key search = prefix;
    // Keeps the flag and "Smi" and makes the rest lowest, so the search key lies above "Sma" and
    // below "Smith". No key equals it, and the soft seek stops at the next one, "Smith".
    cursor_->FillKeyLow(search.data(), 4);
    cursor_->FindKey(search.data(), true, false);
    EXPECT_EQ(CurrentKey(*cursor_), KeyOf(11, &smith, 2));
    // The current record's key against the prefix.
    std::vector<uint8_t> buffer = NewBuffer(*cursor_);
    cursor_->PutField(11, buffer.data(), smith.data(), false, false);
    // The stored record is blank, so the text is put into the cursor's current record by hand.
    // Four bytes match "Smi"; six take in the zero after it and fail.
    std::memcpy(cursor_->GetCurrentRecord()->Buffer(), buffer.data(), buffer.size());
    EXPECT_TRUE(cursor_->CompareCurrentRecordToKey(prefix.data(), 4));
    EXPECT_FALSE(cursor_->CompareCurrentRecordToKey(prefix.data(), 6));
}

TEST_F(KeysTest, FullTextKeysCompareWhole) {
    cursor_->SelectIndexPosition(TextIndexPosition);
    // 68 bytes: the flag, two for the field number, 61 for the word and four for the record ID,
    // which starts at byte 64.
    Key a(68), b(68);
    TVORKELCursor::BuildTextIndexKey(3, "apple", 1, a.data());
    TVORKELCursor::BuildTextIndexKey(3, "apple", 2, b.data());
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[2], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data() + 3)), "apple");
    EXPECT_EQ(a[64], 0x80);
    // The two keys differ only in the record ID at their end, yet lengths 3 and 1 still tell them
    // apart: in this index the length given does not cut the comparison short.
    EXPECT_LT(Compare(a, b, 3), 0);
    EXPECT_LT(Compare(a, b, 1), 0);
    Key low(68), high(68);
    cursor_->SetLowestKey(low.data());
    cursor_->SetHighestKey(high.data());
    EXPECT_LT(Compare(low, a), 0);
    EXPECT_GT(Compare(high, b), 0);
    Key filled = a;
    cursor_->FillKeyHigh(filled.data(), 6);  // keeps "app"
    EXPECT_GT(Compare(filled, b), 0);
    EXPECT_EQ(cursor_->KeyDataTypeAt(10), vorkelcn::dtString);
}

// Full-text keys of a table without a locale, laid out byte by byte: the
// first difference anywhere in the key decides, unsigned, except that the
// word ends at its first zero byte (what the word slot holds after it is
// not compared) and equal words leave it to the record IDs.
TEST_F(KeysTest, FullTextKeysCompareByTheirFirstDifference) {
    cursor_->SelectIndexPosition(TextIndexPosition);
    // Field number, word slot (61 bytes, zero-padded: a word with "\0" in it
    // carries bytes past its end) and the four record-ID bytes.
    auto raw = [](uint16_t Field, const std::string& Word, uint32_t ID) {
        Key key(68, 0);
        key[0] = 1;
        key[1] = static_cast<uint8_t>(Field >> 8);
        key[2] = static_cast<uint8_t>(Field);
        // At most 61 bytes are copied, so a long word cannot run into the record ID. A word of
        // exactly 61, such as full, has no zero after it.
        std::memcpy(key.data() + 3, Word.data(), std::min<std::size_t>(Word.size(), 61));
        // Highest byte first, with shifts of 24, 16, 8 and 0, so that byte order is number order.
        // The ID is written as given, without the 0x80 that BuildTextIndexKey puts in front.
        for (int b = 0; b < 4; ++b) key[64 + static_cast<std::size_t>(b)] = static_cast<uint8_t>(ID >> (24 - 8 * b));
        return key;
    };
    const std::string full(61, 'M');
    struct TCase {
        Key Left;
        Key Right;
        int Expected;
    };
    // Each kind of pair puts the first difference elsewhere. 0x0100 against 0x00FF is settled by
    // the high byte although the low byte and the word say the opposite; 52 X's move the
    // difference to byte 55, and 60 M's to byte 63, the last of the word. 0x83 and 0xE9 would sort
    // below ASCII if bytes were taken as signed.
    const std::vector<TCase> cases = {
        {raw(2, "ZEBRA", 0), raw(3, "APPLE", 0), -1},
        {raw(0x0100, "A", 0), raw(0x00FF, "B", 0), 1},
        {raw(2, "APPLE", 9), raw(2, "APPLF", 1), -1},
        {raw(2, "APPLES", 1), raw(2, "APPLE", 9), 1},
        {raw(2, "ABCDEFGHIJ", 5), raw(2, "ABCDEFGHIK", 5), -1},
        {raw(2, "ABCDE", 5), raw(2, "ABCDF", 5), -1},
        {raw(2, std::string(52, 'X') + "A", 1), raw(2, std::string(52, 'X') + "B", 0), -1},
        {raw(2, full.substr(0, 60) + "A", 7), raw(2, full.substr(0, 60) + "B", 1), -1},
        {raw(2, full, 7), raw(2, full, 1), 1},
        {raw(2, "\x83\x41", 1), raw(2, "Z", 9), 1},
        {raw(2, "\xE9", 1), raw(2, "\x7F", 9), 1},
        {raw(2, "WORD", 0x80000001U), raw(2, "WORD", 0x80000002U), -1},
        {raw(2, "WORD", 0x81000000U), raw(2, "WORD", 0x80FFFFFFU), 1},
        {raw(2, "WORD", 0x80000005U), raw(2, "WORD", 0x80000005U), 0},
        {raw(2, std::string("WORD\0XYZ", 8), 3), raw(2, std::string("WORD\0ABC", 8), 3), 0},
        {raw(2, std::string("WORD\0XYZ", 8), 3), raw(2, std::string("WORD\0ABC", 8), 4), -1},
        {raw(2, std::string("WORDS\0Y", 7), 3), raw(2, std::string("WORD\0\0Z", 7), 4), 1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        // The result must be exactly -1, 0 or 1, and swapping the sides must only turn the sign.
        EXPECT_EQ(Compare(cases[i].Left, cases[i].Right), cases[i].Expected);
        EXPECT_EQ(Compare(cases[i].Right, cases[i].Left), -cases[i].Expected);
    }
}

TEST_F(KeysTest, ArithmeticBoundsRealKeys) {
    // Integers, not unique: every value twice.
    cursor_->SelectIndexPosition(2);
    // The list must stay ascending, as the checks below tell from a value's place whether its keys
    // lie above or below. 255 and 256 meet at a byte border, -1 and 0 at the change of sign.
    std::vector<int32_t> values{-70000, -256, -1, 0, 3, 255, 256, 65535};
    std::vector<Key> keys;
    for (int32_t v : values) {
        const TValue value = Native<int32_t>(v);
        // Each value gives two keys, with IDs 5 and 9, at places 2 * i and 2 * i + 1, so j / 2
        // leads back to the value.
        keys.push_back(KeyOf(2, &value, 5));
        keys.push_back(KeyOf(2, &value, 9));
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i]);
        Key after = keys[2 * i];
        const Key unchanged = after;
        // Byte 4 is the last of the integer and the record ID starts at 5, which is then filled
        // low. For 255 the bound must lie above 255 with ID 9 but not above 256 with ID 5. The
        // bound before a value mirrors this with the ID filled high.
        cursor_->SetKeyAfter(after.data(), unchanged.data(), 4, false);
        cursor_->FillKeyLow(after.data(), 5);
        Key before = keys[2 * i];
        cursor_->SetKeyBefore(before.data(), unchanged.data(), 4, false);
        cursor_->FillKeyHigh(before.data(), 5);
        for (std::size_t j = 0; j < keys.size(); ++j) {
            const std::size_t v = j / 2;
            if (v <= i) EXPECT_LT(Compare(keys[j], after), 0);
            else EXPECT_LE(Compare(after, keys[j]), 0);
            if (v >= i) EXPECT_GT(Compare(keys[j], before), 0);
            else EXPECT_GE(Compare(before, keys[j]), 0);
        }
        // Filling from any position bounds the keys sharing the bytes before it.
        for (int32_t p = 0; p <= 9; ++p) {
            Key low = keys[2 * i + 1];
            Key high = low;
            cursor_->FillKeyLow(low.data(), p);
            cursor_->FillKeyHigh(high.data(), p);
            for (const Key& k : keys) {
                if (!std::equal(k.begin(), k.begin() + p, low.begin())) continue;
                // Equality is allowed because position 9 is the key's length: nothing is filled
                // there and the key meets itself. Position 0 fills the whole key and so has to
                // bound all of them.
                EXPECT_LE(Compare(low, k), 0);
                EXPECT_GE(Compare(high, k), 0);
            }
        }
    }

    // Strings: the key just above the prefix "ab" and just below it.
    cursor_->SelectIndexPosition(11);
    std::vector<Key> texts;
    for (const char* s : {"aa", "aaz", "ab", "abc", "abz", "ac", "b"}) {
        const TValue value = Text(s);
        texts.push_back(KeyOf(11, &value, 4));
    }
    const TValue ab = Text("ab");
    Key after = KeyOf(11, &ab);
    const Key unchanged = after;
    // The prefix is three bytes long: the flag, 'a' and 'b'. The upper bound has to clear "abz"
    // (element 4) without passing "ac", and the lower one has to stay under "ab" (element 2)
    // without dropping below "aaz".
    cursor_->SetKeyAfter(after.data(), unchanged.data(), 3, true);
    cursor_->FillKeyLow(after.data(), 3);
    Key before = unchanged;
    cursor_->SetKeyBefore(before.data(), unchanged.data(), 3, true);
    cursor_->FillKeyHigh(before.data(), 3);
    for (std::size_t j = 0; j < texts.size(); ++j) {
        SCOPED_TRACE(j);
        if (j <= 4) EXPECT_LT(Compare(texts[j], after), 0);
        else EXPECT_LE(Compare(after, texts[j]), 0);
        if (j >= 2) EXPECT_GT(Compare(texts[j], before), 0);
        else EXPECT_GE(Compare(before, texts[j]), 0);
    }

    // Carries that run off the front fill the whole length.
    cursor_->SelectIndexPosition(2);
    Key ones(9, 255);
    // Five bytes of 255 leave the carry nowhere to go. Wrapping to zero would turn a highest key
    // into a lowest one, so it has to stay all 255; the borrow below leaves zeros alone likewise.
    int32_t pos = 4;
    cursor_->IncrementKeyAt(ones.data(), pos, 5);
    EXPECT_EQ(ones, Key(9, 255));
    Key zeros(9, 0);
    pos = 4;
    cursor_->DecrementKeyAt(zeros.data(), pos, 5);
    EXPECT_EQ(zeros, Key(9, 0));
    Key lowest(9), highest(9);
    cursor_->SetLowestKey(lowest.data());
    cursor_->SetHighestKey(highest.data());
    for (const Key& k : keys) {
        EXPECT_LT(Compare(lowest, k), 0);
        EXPECT_GT(Compare(highest, k), 0);
    }
}

class LocaleKeysTest : public BTreeTest {};

TEST_F(LocaleKeysTest, TableLocaleOrdersStringsByItsCollation) {
    std::vector<TVORKELFieldDefinition> fields{Field("S", vorkelcn::dtString, 0, 10)};
    table_test::LayOut(fields);
    CreateTable("Locale", fields, {IndexOn("ByS", fields, {1}, true)}, {1024, 0x0409});
    TVORKELCursor& c = Open("Locale", true);
    c.SelectIndexPosition(1);
    auto keyOf = [&](const char* Text) {
        std::vector<uint8_t> buffer = NewBuffer(c);
        c.PutField(1, buffer.data(), Text, false, false);
        Key key(c.GetKeySize());
        c.GetKeyValues(buffer.data(), key.data());
        return key;
    };
    const Key a = keyOf("apple"), B = keyOf("Banana"), cherry = keyOf("cherry");
    // The key holds the text's own bytes, 'a' as 0x61 and 'B' as 0x42. In a table with a locale
    // the index order therefore comes from CompareKeys, and memcmp cannot stand in for it.
    EXPECT_GT(std::memcmp(a.data(), B.data(), a.size()), 0);  // bytes put "B" first
    EXPECT_LT(c.CompareKeys(a.data(), B.data(), c.GetKeySize()), 0);
    EXPECT_LT(c.CompareKeys(B.data(), cherry.data(), c.GetKeySize()), 0);
    EXPECT_TRUE(c.IsLowestChar(0));
    EXPECT_EQ(c.CollationIndexOfChar('a') < c.CollationIndexOfChar('B'), true);
    EXPECT_EQ(c.NextCollationChar('a') != 'a', true);

    // The key after the prefix "B" under the collation lies above "Banana"
    // and below "cherry".
    Key after = keyOf("B");
    const Key unchanged = after;
    // The two bytes are the flag and 'B'. The step upwards has to follow the collation and not the
    // byte values, or the bound could miss the gap between "Banana" and "cherry".
    c.SetKeyAfter(after.data(), unchanged.data(), 2, true);
    c.FillKeyLow(after.data(), 2);
    EXPECT_LT(c.CompareKeys(B.data(), after.data(), c.GetKeySize()), 0);
    EXPECT_LT(c.CompareKeys(after.data(), cherry.data(), c.GetKeySize()), 0);
}

}  // namespace
}  // namespace btree_test
