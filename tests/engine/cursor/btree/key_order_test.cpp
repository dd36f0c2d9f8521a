// The order a bulk build writes the keys of an index in, for keys that
// compare as plain bytes: by their bytes, equal keys by record number,
// whether the keys differ in few bytes (sorted by those bytes alone) or in
// many, with record numbers rising with the keys' slots or not.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>

#include "engine/cursor/btree/tree_bulk.h"
#include "tests/engine/cursor/btree/btree_test_support.h"

namespace btree_test {
namespace {

constexpr uint8_t kRecordIDs = 0;
constexpr uint8_t kShort = 1;  // a 12-byte field: 13-byte keys
constexpr uint8_t kLong = 2;   // a 20-byte field: 21-byte keys

class KeyOrderTest : public BTreeTest {
protected:
    void SetUp() override {
        BTreeTest::SetUp();
        std::vector<TVORKELFieldDefinition> fields{Field("Short", vorkelcn::dtBytes, 0, 12),
                                                   Field("Long", vorkelcn::dtBytes, 0, 20)};
        table_test::LayOut(fields);
        CreateTable("Keys", fields, {IndexOn("ByShort", fields, {1}, true), IndexOn("ByLong", fields, {2}, true)},
                    {});
        cursor_ = &Open("Keys", true);
    }

    // The keys of records with the record IDs given, as the record-ID index
    // builds them.
    std::vector<uint8_t> RecordIDKeys(const std::vector<int32_t>& IDs) {
        cursor_->SelectIndexPosition(kRecordIDs);
        std::vector<uint8_t> buffer = NewBuffer(*cursor_);
        std::vector<uint8_t> keys(IDs.size() * cursor_->GetKeySize());
        for (std::size_t i = 0; i < IDs.size(); ++i) {
            TVORKELCursor::PutRecordID(IDs[i], buffer.data());
            cursor_->GetKeyValues(buffer.data(), keys.data() + i * cursor_->GetKeySize());
        }
        return keys;
    }
    // Keys of the index at IndexPos (flag byte 1) whose field bytes are
    // Byte(key, position), as many as Numbers.
    std::vector<uint8_t> FieldKeys(uint8_t IndexPos, std::size_t Count,
                                   const std::function<uint8_t(std::size_t, std::size_t)>& Byte) {
        cursor_->SelectIndexPosition(IndexPos);
        const std::size_t keySize = cursor_->GetKeySize();
        std::vector<uint8_t> keys(Count * keySize);
        for (std::size_t k = 0; k < Count; ++k) {
            keys[k * keySize] = 1;
            for (std::size_t i = 1; i < keySize; ++i) keys[k * keySize + i] = Byte(k, i - 1);
        }
        return keys;
    }

    TVORKELCursor* cursor_ = nullptr;
};

// A repeatable stream of 32-bit values.
struct TValues {
    uint64_t State = 88172645463325252ull;
    uint32_t Next() {
        State ^= State << 13;
        State ^= State >> 7;
        State ^= State << 17;
        return static_cast<uint32_t>(State >> 16);
    }
};

std::vector<int32_t> RisingNumbers(std::size_t Count) {
    std::vector<int32_t> numbers(Count);
    // With gaps, as the live records among the slots.
    for (std::size_t i = 0; i < Count; ++i) numbers[i] = static_cast<int32_t>(3 * i + 1 + i % 2);
    return numbers;
}

TEST_F(KeyOrderTest, KeysComeOutByTheirBytesAndEqualKeysByRecordNumber) {
    struct TCase {
        const char* Name;
        uint8_t IndexPos;
        std::vector<uint8_t> Keys;
        std::vector<int32_t> Numbers;
    };
    constexpr std::size_t n = 3000;
    TValues values;
    std::vector<int32_t> across24(n), anywhere(n), repeating(n), rising(n);
    for (std::size_t i = 0; i < n; ++i) {
        // A shuffle of the IDs 2^24 - 1500 to 2^24 + 1499.
        across24[i] = (int32_t{1} << 24) - 1500 + static_cast<int32_t>(i * 1777 % n);
        anywhere[i] = static_cast<int32_t>(values.Next());
        repeating[i] = static_cast<int32_t>(i * 7 % 5) - 2;
        rising[i] = static_cast<int32_t>(i * 1000);
    }
    anywhere[10] = INT32_MIN;
    anywhere[20] = INT32_MAX;
    anywhere[30] = 0;
    anywhere[40] = -1;
    anywhere[50] = 1;
    std::vector<int32_t> falling(n);
    for (std::size_t i = 0; i < n; ++i) falling[i] = static_cast<int32_t>(5 * (n - i));
    std::vector<int32_t> unordered = RisingNumbers(n);
    std::swap(unordered[100], unordered[2000]);
    // Bytes from a few values, in 8 of the 12 positions, the rest fixed:
    // many keys equal.
    auto eightOfTwelve = [&](std::size_t K, std::size_t I) -> uint8_t {
        static constexpr uint8_t kinds[] = {0x00, 0x7F, 0x80, 0xFF};
        if (I == 2 || I == 5 || I == 7 || I == 10) return 0x41;
        return kinds[(K * 2654435761u >> (I + 3)) % (I % 3 + 2)];
    };
    auto allTwelve = [&](std::size_t, std::size_t) { return static_cast<uint8_t>(values.Next()); };
    // Equal in the first 16 bytes, differing only at the end.
    auto pastSixteen = [&](std::size_t K, std::size_t I) -> uint8_t {
        return I < 17 ? 0x55 : static_cast<uint8_t>((K * 31 + I) % 7);
    };
    const TCase cases[] = {
        {"record IDs across 2^24, out of order", kRecordIDs, RecordIDKeys(across24), RisingNumbers(n)},
        {"record IDs of every sign and size", kRecordIDs, RecordIDKeys(anywhere), RisingNumbers(n)},
        {"record IDs repeating, record numbers rising", kRecordIDs, RecordIDKeys(repeating), RisingNumbers(n)},
        {"record IDs repeating, record numbers falling", kRecordIDs, RecordIDKeys(repeating), falling},
        {"record IDs repeating, two record numbers out of order", kRecordIDs, RecordIDKeys(repeating), unordered},
        {"record IDs in order already", kRecordIDs, RecordIDKeys(rising), RisingNumbers(n)},
        {"one record ID", kRecordIDs, RecordIDKeys({77}), {5}},
        {"keys differing in eight bytes, many equal", kShort, FieldKeys(kShort, n, eightOfTwelve), RisingNumbers(n)},
        {"keys differing in every byte", kShort, FieldKeys(kShort, n, allTwelve), RisingNumbers(n)},
        {"keys differing past their first 16 bytes", kLong, FieldKeys(kLong, n, pastSixteen), RisingNumbers(n)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        cursor_->SelectIndexPosition(c.IndexPos);
        ASSERT_TRUE(TVORKELCursorTestAccess::PlainBytes(*cursor_));
        const std::size_t keySize = cursor_->GetKeySize();
        ASSERT_EQ(c.Keys.size(), c.Numbers.size() * keySize);
        std::vector<std::size_t> expected(c.Numbers.size());
        std::iota(expected.begin(), expected.end(), std::size_t{0});
        std::sort(expected.begin(), expected.end(), [&](std::size_t L, std::size_t R) {
            const int result = std::memcmp(c.Keys.data() + L * keySize, c.Keys.data() + R * keySize, keySize);
            return result != 0 ? result < 0 : c.Numbers[L] < c.Numbers[R];
        });
        EXPECT_EQ(SortedKeyOrder(*cursor_, c.Keys, c.Numbers, true), expected);
    }
}

}  // namespace
}  // namespace btree_test
