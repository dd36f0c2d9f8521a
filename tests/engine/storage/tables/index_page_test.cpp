// Index pages: the four key compressions byte by byte, CompressedSize kept
// key by key against a recount made here from the rules, round trips of
// random keys through the packed form, internal and raw pages, and damaged
// pages that must be refused with 8965 without a read past the page.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/support/key_encoding.h"
#include "platform/core/byte_image.h"
#include "tests/engine/storage/tables/table_files_test_support.h"

namespace table_test {
namespace {

using os_test::ReadBytes;
using os_test::ScratchDir;
using os_test::WriteBytes;
using Key = std::vector<uint8_t>;

// The page size of the test table. The 13-byte page header leaves 4096 - 13 = 4083 bytes for
// entries, the figure behind the key limits asserted below.
constexpr int32_t kPageSize = 4096;

// Index positions of the test table.
constexpr uint8_t kFull9 = 1;       // VARCHAR(7), unique, full compression: key size 9
constexpr uint8_t kTrailing9 = 2;   // the same with trailing-byte compression
constexpr uint8_t kLong = 3;        // VARCHAR(300), unique, duplicate-byte: key size 302
constexpr uint8_t kFirstMixed = 4;  // (NUM, TXT) in the four compressions, unique and not: 8 positions

// Gives the position of one (NUM, TXT) index. It holds as long as SetUp adds them in this order,
// by compression and with unique first: full compression (3), not unique, is 4 + 3 * 2 + 1 = 11.
uint8_t MixedPosition(uint8_t compression, bool unique) {
    return static_cast<uint8_t>(kFirstMixed + compression * 2 + (unique ? 0 : 1));
}

// Creates one table whose indexes cover the four compressions, then works mostly on loose pages
// outside the cache. NewPage makes such a page for an index position, Insert and Delete keep its
// counts and compressed size in step with its keys, Pack gives the bytes it has on disk, and KeyOf
// reads keys back, often from a second page filled by UnpackFrom. Other tests go through
// GetBuffer, PutBuffer and Flush to see what the cache and the file make of the same pages.
class IndexPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureEngine();
        TableLayout layout;
        layout.fields = {Field("K9", vorkelcn::dtString, 0, 7), Field("LONGTEXT", vorkelcn::dtString, 0, 300),
                       Field("NUM", vorkelcn::dtInteger), Field("TXT", vorkelcn::dtString, 0, 20)};
        LayOut(layout.fields);
        // Positions follow the order of these calls, with the primary index at 0: Full9 is 1,
        // Trailing9 is 2, LongDup is 3 and the mixed ones are 4 to 11. Moving a line breaks the
        // constants above.
        layout.secondary.push_back(Index("Full9", layout.fields, {1}, true, vorkelcn::icFull));
        layout.secondary.push_back(Index("Trailing9", layout.fields, {1}, true, vorkelcn::icTrailingByte));
        layout.secondary.push_back(Index("LongDup", layout.fields, {2}, true, vorkelcn::icDuplicateByte));
        for (uint8_t compression = 0; compression < 4; ++compression) {
            // Unique keys have 5 + 22 = 27 bytes. The others add the 4-byte record ID and have 31.
            for (bool unique : {true, false}) {
                layout.secondary.push_back(Index("Mixed" + std::to_string(compression) + (unique ? "U" : "N"),
                                               layout.fields, {3, 4}, unique, compression));
            }
        }
        tm = std::make_unique<TestTableManager>(dir.Path().string(), "PAGES");
        tm->Create(layout);
    }

    std::unique_ptr<TVORKELPage> NewPage(uint8_t position, uint8_t pageType) {
        // CreateBuffer hands over ownership through a base pointer, which is released and taken
        // over at once under the page type.
        std::unique_ptr<TVORKELPage> page(static_cast<TVORKELPage*>(tm->index.CreateBuffer().release()));
        // Initialize gives the page the key settings of the index at this position. Without it the
        // page would not know its key size.
        page->Initialize(position);
        page->SetPageType(pageType);
        return page;
    }

    // Copies key k, counted from 1, so the result outlives later moves inside the page. GetKey
    // returns nullptr past the last key, so k must exist.
    static Key KeyOf(const TVORKELPage& page, int32_t k) {
        const uint8_t* p = const_cast<TVORKELPage&>(page).GetKey(k);
        return Key(p, p + page.KeySize());
    }

    // Adds a key behind entry "after", with 0 meaning the front. InsertKey changes k to the new
    // key's position, and the record number and compression counts are then set for that position.
    // Without the last call CompressedSize would no longer match the keys.
    static void Insert(TVORKELPage& page, int32_t after, const Key& key, int32_t record) {
        int32_t k = after;
        page.InsertKey(key.data(), k);
        page.SetRecordNumber(k, record);
        page.AdjustCompressionForKey(k, true, false);
    }

    // The order is the reverse of Insert: the key's share is taken out of the counts while it is
    // still on the page, because after DeleteKey position k no longer belongs to it.
    static void Delete(TVORKELPage& page, int32_t k) {
        page.AdjustCompressionForKey(k, false, false);
        page.DeleteKey(k);
    }

    // The buffer starts as zeros, so this helper cannot show whether PackTo clears old bytes; a
    // test that needs to see that brings its own filled buffer.
    static std::vector<uint8_t> Pack(const TVORKELPage& page) {
        std::vector<uint8_t> bytes(kPageSize);
        page.PackTo(bytes.data(), kPageSize);
        return bytes;
    }

    ScratchDir dir;
    std::unique_ptr<TestTableManager> tm;
};

// The duplicate and trailing counts and the packed size of every key,
// computed here from the compression rules alone.
struct Recount {
    // One entry per key in page order. A count that the compression does not use stays 0.
    std::vector<int> d, t;
    // Bytes of the packed entries without the page header. It stays 0 without compression, as the
    // page's own CompressedSize does.
    int size = 0;
};

Recount RecountPage(const std::vector<Key>& keys, int keySize, bool unique, int compression) {
    Recount r;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Key& key = keys[i];
        int d = 0;
        // The first key has no predecessor on the page and so shares nothing. With the cap of 254,
        // a longer common prefix is stored again from byte 254 on.
        if ((compression == 1 || compression == 3) && i > 0) {
            while (d < keySize && d < 254 && keys[i - 1][static_cast<std::size_t>(d)] == key[static_cast<std::size_t>(d)]) ++d;
        }
        int t = 0;
        if (compression == 2 || compression == 3) {
            int last = keySize - 1;
            // Bytes already covered by the shared prefix are not counted a second time, so d + t
            // cannot exceed the key size.
            int limit = keySize - d;
            // The last 4 bytes are the record ID and are left out. In a 31-byte key counting
            // starts at byte 26, and with d = 10 at most 31 - 10 - 4 = 17 zeros count. Where the
            // prefix leaves nothing before the record ID, the limit is 0.
            if (!unique) {
                last = keySize - 5;
                limit = keySize - d < 5 ? 0 : keySize - d - 4;
            }
            while (t < limit && t < 254 && key[static_cast<std::size_t>(last - t)] == 0) ++t;
        }
        r.d.push_back(d);
        r.t.push_back(t);
        // Besides key bytes an entry stores a 4-byte record number and one count byte, or two
        // under full compression. A 9-byte key with d = 3 and t = 5 takes 9 - 3 - 5 + 6 = 7 bytes.
        if (compression == 1) r.size += keySize - d + 5;
        if (compression == 2) r.size += keySize - t + 5;
        if (compression == 3) r.size += keySize - d - t + 6;
    }
    return r;
}

// Bytewise order of two keys, a shorter key before a longer one it begins.
bool KeyLess(const Key& a, const Key& b) {
    const std::size_t common = std::min(a.size(), b.size());
    // An empty vector may give a null data pointer, which memcmp must not be handed even for a
    // length of 0.
    const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
    return order != 0 ? order < 0 : a.size() < b.size();
}

// A (NUM, TXT) key: both fields null now and then, texts from a small
// alphabet so that neighbours share prefixes and end in zeros; for an index
// that is not unique the record ID (sometimes 0) follows.
Key RandomMixedKey(std::mt19937& random, bool unique) {
    // Starts as zeros, so a field skipped below is null, with flag and value bytes all 0. NUM
    // takes bytes 0 to 4, TXT 5 to 26 and the record ID 27 to 30.
    Key key(unique ? 27 : 31, 0);
    if (random() % 8 != 0) {
        key[0] = 1;
        // Just five values, -2 to 2, so that equal NUM parts are frequent. The cast comes before
        // the subtraction because the random number is unsigned and 0 - 2 would wrap.
        vorkellb::EncodeSortableInteger(static_cast<int32_t>(random() % 5) - 2, key.data() + 1);
    }
    if (random() % 8 != 0) {
        key[5] = 1;
        // A length of at most 20 ends at byte 25, which leaves byte 26 as the closing zero.
        const int length = static_cast<int>(random() % 21);
        for (int i = 0; i < length; ++i) key[static_cast<std::size_t>(6 + i)] = static_cast<uint8_t>("AAB"[random() % 3]);
    }
    // About one record ID in four stays 0, which catches a trailing count that runs on into it.
    if (!unique && random() % 4 != 0) platform::WriteBE<uint32_t>(key.data(), 27, static_cast<uint32_t>(random()));
    return key;
}

TEST_F(IndexPageTest, FullCompressionPacksTheDocumentedBytes) {
    auto page = NewPage(kFull9, vorkelcn::ptRootLeaf);
    ASSERT_EQ(page->KeySize(), 9);
    const Key first = {0x01, 'A', 'B', 'C', 0, 0, 0, 0, 0};
    const Key second = {0x01, 'A', 'B', 'D', 0, 0, 0, 0, 0};
    Insert(*page, 0, first, 10);
    Insert(*page, 1, second, 20);
    // The first entry stores 2 counts, 4 key bytes and the record number, 10 bytes. The second
    // shares 3 bytes with it and drops 5 zeros, so D alone is left: 2 + 1 + 4 = 7. The page header
    // is not part of the 17.
    EXPECT_EQ(page->CompressedSize(), 17);
    const std::vector<uint8_t> bytes = Pack(*page);
    const std::vector<uint8_t> expected = {3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 17, 0,            // header
                                           0x00, 0x05, 0x01, 'A', 'B', 'C', 10, 0, 0, 0,      // 10 bytes
                                           0x03, 0x05, 'D', 20, 0, 0, 0};                     // 7 bytes
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 30), expected);
    EXPECT_TRUE(std::all_of(bytes.begin() + 30, bytes.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(IndexPageTest, AllZeroKeyInTrailingByteIndexKeepsOnlyItsCount) {
    auto page = NewPage(kTrailing9, vorkelcn::ptRootLeaf);
    Insert(*page, 0, Key(9, 0), 7);
    // All 9 key bytes are trailing zeros, so 1 count byte and the 4-byte record number remain. The
    // sixth byte compared below already lies past the entry.
    EXPECT_EQ(page->CompressedSize(), 5);
    const std::vector<uint8_t> bytes = Pack(*page);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 13, bytes.begin() + 19), (std::vector<uint8_t>{9, 7, 0, 0, 0, 0}));
}

TEST_F(IndexPageTest, RecordIDOfANonUniqueKeyIsAlwaysStoredWhole) {
    for (uint8_t compression : {vorkelcn::icTrailingByte, vorkelcn::icFull}) {
        SCOPED_TRACE(static_cast<int>(compression));
        auto page = NewPage(MixedPosition(compression, false), vorkelcn::ptLeaf);
        ASSERT_EQ(page->KeySize(), 31);
        // With just two bytes set, 29 zeros end this key. Dropping all of them would take the 4
        // bytes of the record ID along.
        Key key(31, 0);
        key[0] = 1;  // NUM present and 0x80000000 ... the rest zero, RecordID 0
        key[1] = 0x80;
        Insert(*page, 0, key, 3);
        // Trailing zeros are counted only before the record ID: 30 - 4 - 1.
        EXPECT_EQ(page->GetTrailingCount(1), 25);
        const std::vector<uint8_t> bytes = Pack(*page);
        const std::size_t header = compression == vorkelcn::icFull ? 2 : 1;
        // 6 key bytes remain, 2 in front and 4 of the record ID. With the record number and one or
        // two count bytes that makes 11 or 12.
        EXPECT_EQ(page->CompressedSize(), 31 - 25 + 4 + header);
        // Count bytes, the two stored key bytes, the four zero bytes of the record ID, the record number.
        const std::size_t stored = 13 + header + 2;
        EXPECT_EQ(bytes[13 + header], 1);
        EXPECT_EQ(bytes[13 + header + 1], 0x80);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + stored, bytes.begin() + stored + 8),
                  (std::vector<uint8_t>{0, 0, 0, 0, 3, 0, 0, 0}));
        auto copy = NewPage(MixedPosition(compression, false), vorkelcn::ptLeaf);
        copy->UnpackFrom(bytes.data(), kPageSize);
        EXPECT_EQ(KeyOf(*copy, 1), key);
    }
}

TEST_F(IndexPageTest, DuplicateCountStopsAt254) {
    auto page = NewPage(kLong, vorkelcn::ptRootLeaf);
    ASSERT_EQ(page->KeySize(), 302);
    Key first(302, 0);
    first[0] = 1;
    // X fills bytes 1 to 279 and the keys differ at byte 279, so they share 279 bytes while the
    // count stops at 254. The second entry stores bytes 254 to 301, which is 48 + 5 = 53 against
    // 307 for the first.
    std::fill(first.begin() + 1, first.begin() + 280, 'X');
    Key second = first;
    second[279] = 'Y';
    Insert(*page, 0, first, 1);
    Insert(*page, 1, second, 2);
    EXPECT_EQ(page->GetDuplicateCount(2), 254);
    EXPECT_EQ(page->CompressedSize(), (302 + 5) + (302 - 254 + 5));
    const std::vector<uint8_t> bytes = Pack(*page);
    auto copy = NewPage(kLong, vorkelcn::ptRootLeaf);
    copy->UnpackFrom(bytes.data(), kPageSize);
    // Unpacking must take the first 254 bytes from key 1 and the rest from the entry itself.
    EXPECT_EQ(KeyOf(*copy, 2), second);
    EXPECT_EQ(copy->GetRecordNumber(2), 2);
}

TEST_F(IndexPageTest, RandomKeysRoundTripInEveryCompressionWithAnExactCompressedSize) {
    // The fixed seed repeats the same steps on each run, so a failure reported with its step
    // number can be reproduced.
    std::mt19937 random(20240611);
    for (uint8_t compression = 0; compression < 4; ++compression) {
        for (bool unique : {true, false}) {
            SCOPED_TRACE("compression " + std::to_string(compression) + (unique ? " unique" : " not unique"));
            const uint8_t position = MixedPosition(compression, unique);
            auto page = NewPage(position, vorkelcn::ptRootLeaf);
            std::vector<Key> keys;
            std::vector<int32_t> records;
            bool full = false;
            for (int step = 0; step < 3000; ++step) {
                // Inserts lead 7 to 3 until a key no longer fits. Then deletes lead until one has
                // happened and cleared the mark, so the page keeps coming back to its limit.
                const bool insert = !full ? random() % 10 < 7 : random() % 10 < 3;
                if (insert) {
                    const Key key = RandomMixedKey(random, unique);
                    // Keys go in at random places, not in sorted order. An insert or delete can
                    // also alter the duplicate count of the key that follows, which the recount
                    // below notices.
                    const int32_t after = keys.empty() ? 0 : static_cast<int32_t>(random() % (keys.size() + 1));
                    const int32_t record = static_cast<int32_t>(random() % 100000);
                    Insert(*page, after, key, record);
                    // An overflow shows once the key is in, so the insert is undone. The two lists
                    // stay as they were, which makes the next recount check the undo as well.
                    if (page->PageDataOverflowed()) {
                        Delete(*page, after + 1);
                        full = true;
                    } else {
                        keys.insert(keys.begin() + after, key);
                        records.insert(records.begin() + after, record);
                    }
                } else if (!keys.empty()) {
                    // Page positions count from 1, list positions from 0.
                    const int32_t k = static_cast<int32_t>(random() % keys.size()) + 1;
                    Delete(*page, k);
                    keys.erase(keys.begin() + (k - 1));
                    records.erase(records.begin() + (k - 1));
                    full = false;
                }
                // Checks run every 97 steps and after the last one, since each goes through the
                // whole page.
                if (step % 97 == 0 || step == 2999) {
                    const Recount expected = RecountPage(keys, page->KeySize(), unique, compression);
                    ASSERT_EQ(page->CompressedSize(), expected.size) << "step " << step;
                    ASSERT_EQ(page->NumberOfKeys(), keys.size());
                    for (std::size_t i = 0; i < keys.size(); ++i) {
                        const auto k = static_cast<int32_t>(i + 1);
                        ASSERT_EQ(KeyOf(*page, k), keys[i]);
                        if (compression != 0) {
                            ASSERT_EQ(page->GetDuplicateCount(k), expected.d[i]);
                            ASSERT_EQ(page->GetTrailingCount(k), expected.t[i]);
                        }
                    }
                }
            }
            // Guards against a run that passes because its page stayed nearly empty.
            EXPECT_GT(keys.size(), 100u);
            const uint16_t kept = page->CompressedSize();
            // The size kept up step by step must equal the one worked out afresh, so any drift
            // over the 3000 steps shows here.
            page->RecalcCompressedSize();
            EXPECT_EQ(page->CompressedSize(), kept);

            const std::vector<uint8_t> bytes = Pack(*page);
            auto copy = NewPage(position, vorkelcn::ptRootLeaf);
            copy->UnpackFrom(bytes.data(), kPageSize);
            ASSERT_EQ(copy->NumberOfKeys(), keys.size());
            for (std::size_t i = 0; i < keys.size(); ++i) {
                const auto k = static_cast<int32_t>(i + 1);
                EXPECT_EQ(KeyOf(*copy, k), keys[i]);
                EXPECT_EQ(copy->GetRecordNumber(k), records[i]);
            }
            EXPECT_EQ(copy->CompressedSize(), page->CompressedSize());
            EXPECT_EQ(Pack(*copy), bytes);
            // Without compression the limit is a number of keys and the size stays 0. Otherwise
            // the limit is the 4,083 bytes after the header.
            if (compression == 0) {
                EXPECT_EQ(page->CompressedSize(), 0);
                EXPECT_LE(page->NumberOfKeys(), page->MaximumKeys());
            } else {
                EXPECT_LE(page->CompressedSize(), kPageSize - 13);
            }
        }
    }
}

TEST_F(IndexPageTest, SplitRecountKeepsBothHalvesExact) {
    std::mt19937 random(7);
    const uint8_t position = MixedPosition(vorkelcn::icFull, false);
    auto left = NewPage(position, vorkelcn::ptLeaf);
    std::vector<Key> keys;
    for (int i = 0; i < 200; ++i) keys.push_back(RandomMixedKey(random, false));
    std::sort(keys.begin(), keys.end(), KeyLess);
    for (std::size_t i = 0; i < keys.size(); ++i) Insert(*left, static_cast<int32_t>(i), keys[i], static_cast<int32_t>(i));

    // Move the upper half's slots to a new page as a split does, then recount.
    auto right = NewPage(position, vorkelcn::ptLeaf);
    // The count is set before GetKey(1) is asked for, because GetKey returns nullptr past the last
    // key. For the same reason the left page keeps its 200 keys until the copy is done.
    right->SetNumberOfKeys(100);
    // A slot in memory is 41 bytes here, the 31 key bytes and 10 more, and is copied whole, so
    // what is kept beside a key moves with it.
    std::memcpy(right->GetKey(1), left->GetKey(101), 100 * (31 + 10));
    left->SetNumberOfKeys(100);
    left->RecalcCompressedSize();
    // Key 1 was counted against key 100 of the left page, which no longer precedes it. Its
    // duplicate count must go back to 0; otherwise unpacking would need bytes of a key that is not
    // on this page.
    right->AdjustCompressionForKey(1, true, true);
    right->RecalcCompressedSize();
    const std::vector<Key> lower(keys.begin(), keys.begin() + 100);
    const std::vector<Key> upper(keys.begin() + 100, keys.end());
    EXPECT_EQ(left->CompressedSize(), RecountPage(lower, 31, false, 3).size);
    EXPECT_EQ(right->GetDuplicateCount(1), 0);
    EXPECT_EQ(right->CompressedSize(), RecountPage(upper, 31, false, 3).size);
    auto copy = NewPage(position, vorkelcn::ptLeaf);
    copy->UnpackFrom(Pack(*right).data(), kPageSize);
    EXPECT_EQ(KeyOf(*copy, 1), upper.front());
    EXPECT_EQ(KeyOf(*copy, 100), upper.back());
}

TEST_F(IndexPageTest, InternalPagesKeepChildNumbersAndLowerKeyCounts) {
    auto page = NewPage(vorkelcn::PrimaryIndexPos, vorkelcn::ptInternal);
    ASSERT_EQ(page->KeySize(), 5);
    // An entry is a 5-byte key, a 4-byte child number and a 4-byte key count, 13 bytes. 314 of
    // them use 4,082 of the 4,083 bytes.
    EXPECT_EQ(page->MaximumKeys(), 314);  // 4,083 div 13
    for (int32_t k = 0; k < 314; ++k) {
        Key key(5, 0);
        key[0] = 1;
        vorkellb::EncodeSortableInteger(k, key.data() + 1);
        Insert(*page, k, key, 1000 + k);
        page->SetLowerKeyCount(k + 1, k % 7 + 1);
    }
    EXPECT_FALSE(page->PageDataOverflowed());
    EXPECT_EQ(page->CompressedSize(), 0);
    // The 315th key still goes into memory and is then reported as an overflow, so it has to be
    // deleted again before the page is packed.
    Insert(*page, 314, Key(5, 0xFF), 1);
    EXPECT_TRUE(page->PageDataOverflowed());
    Delete(*page, 315);

    int32_t total = 0;
    for (int32_t k = 0; k < 314; ++k) total += k % 7 + 1;
    EXPECT_EQ(page->GetTotalLowerKeyCount(), total);
    // Adds up the counts of the entries before position 3, without that entry itself.
    EXPECT_EQ(page->GetPageKeyCount(3), 1 + 2);
    // Raised from 2 to 3 here and lowered again below, so that the total still holds for the
    // unpacked copy.
    page->IncLowerKeyCount(2);
    EXPECT_EQ(page->GetLowerKeyCount(2), 3);
    page->DecLowerKeyCount(2);

    const std::vector<uint8_t> bytes = Pack(*page);
    auto copy = NewPage(vorkelcn::PrimaryIndexPos, vorkelcn::ptInternal);
    copy->UnpackFrom(bytes.data(), kPageSize);
    EXPECT_EQ(copy->NumberOfKeys(), 314);
    // The last entry was inserted with k = 313: child 1000 + 313, and a key count of 313 % 7 + 1 =
    // 6.
    EXPECT_EQ(copy->GetRecordNumber(314), 1313);
    EXPECT_EQ(copy->GetLowerKeyCount(314), 313 % 7 + 1);
    EXPECT_EQ(copy->GetTotalLowerKeyCount(), total);
    EXPECT_EQ(Pack(*copy), bytes);

    // Without key statistics an entry is the key and the child only.
    auto text = NewPage(vorkelcn::TextIndexPos, vorkelcn::ptRoot);
    // 68 key bytes and 4 for the child make 72, so 56 entries fit. The count of 50 set below is
    // dropped, and the place behind the child where it would be stored stays 0.
    EXPECT_EQ(text->MaximumKeys(), 4083 / 72);
    Insert(*text, 0, Key(68, 0x41), 9);
    text->SetLowerKeyCount(1, 50);
    EXPECT_EQ(text->GetLowerKeyCount(1), 0);
    const std::vector<uint8_t> textBytes = Pack(*text);
    EXPECT_EQ(textBytes[13 + 68], 9);
    EXPECT_EQ(textBytes[13 + 72], 0);

    // Leaves count one key per entry.
    auto leaf = NewPage(kFull9, vorkelcn::ptLeaf);
    Insert(*leaf, 0, Key(9, 1), 1);
    Insert(*leaf, 1, Key(9, 2), 2);
    EXPECT_EQ(leaf->GetLowerKeyCount(1), 1);
    EXPECT_EQ(leaf->GetTotalLowerKeyCount(), 2);
    EXPECT_EQ(leaf->GetPageKeyCount(2), 1);
}

// The key counts of an internal page are read from the file: damaged ones
// that add up past the range of an int32_t give the nearest sum it holds.
TEST_F(IndexPageTest, DamagedLowerKeyCountsSumWithinRange) {
    // Total covers all three entries, BeforeThird the first two. In the first row 808479741 +
    // 1845559296 = 2654039037 passes INT32_MAX and is held there. In the last, INT32_MAX +
    // INT32_MIN = -1 stays in range, and adding 4 gives 3.
    const struct {
        std::vector<int32_t> Counts;
        int32_t Total;
        int32_t BeforeThird;
    } cases[] = {
        {{808479741, 1845559296, 5}, INT32_MAX, INT32_MAX},
        {{INT32_MAX, INT32_MAX, INT32_MAX}, INT32_MAX, INT32_MAX},
        {{INT32_MIN, -5, -7}, INT32_MIN, INT32_MIN},
        {{INT32_MAX, INT32_MIN, 4}, 3, -1},
    };
    for (const auto& c : cases) {
        auto page = NewPage(vorkelcn::PrimaryIndexPos, vorkelcn::ptInternal);
        for (int32_t k = 0; k < 3; ++k) {
            Key key(5, 0);
            key[0] = 1;
            vorkellb::EncodeSortableInteger(k, key.data() + 1);
            Insert(*page, k, key, 10 + k);
        }
        const std::vector<uint8_t> sound = Pack(*page);
        std::vector<uint8_t> bytes = sound;
        // Each entry: the 5-byte key, the child (4) and the key count (4).
        for (std::size_t k = 0; k < 3; ++k) std::memcpy(bytes.data() + 13 + k * 13 + 9, &c.Counts[k], 4);
        auto damaged = NewPage(vorkelcn::PrimaryIndexPos, vorkelcn::ptInternal);
        damaged->UnpackFrom(bytes.data(), kPageSize);
        // A single count is handed back just as stored; the limits apply to the sums.
        EXPECT_EQ(damaged->GetLowerKeyCount(3), c.Counts[2]);
        EXPECT_EQ(damaged->GetTotalLowerKeyCount(), c.Total);
        EXPECT_EQ(damaged->GetPageKeyCount(3), c.BeforeThird);
    }
}

// Keys that need no compression (internal pages, uncompressed leaves) are
// packed whole, one after another, and zeros follow the last, whatever the
// memory held before.
TEST_F(IndexPageTest, UncompressedKeysArePackedWholeOverFormerBytes) {
    struct Case {
        uint8_t position;
        uint8_t pageType;
        bool lowerCounts;
    };
    std::mt19937 random(7);
    for (const Case& c : {Case{vorkelcn::PrimaryIndexPos, vorkelcn::ptLeaf, false},
                          Case{vorkelcn::PrimaryIndexPos, vorkelcn::ptInternal, true},
                          Case{MixedPosition(0, false), vorkelcn::ptRootLeaf, false},
                          Case{vorkelcn::TextIndexPos, vorkelcn::ptRoot, false}}) {
        for (int32_t count : {1, 2, 37}) {
            SCOPED_TRACE(testing::Message() << "index " << int{c.position} << ", " << count << " keys");
            auto page = NewPage(c.position, c.pageType);
            const std::size_t keySize = page->KeySize();
            // The key is followed by a 4-byte number and, where key counts are kept, by 4 more
            // bytes.
            const std::size_t packed = keySize + (c.lowerCounts ? 8 : 4);
            std::vector<uint8_t> expected(kPageSize, 0);
            for (int32_t k = 0; k < count; ++k) {
                Key key(keySize);
                for (uint8_t& b : key) b = static_cast<uint8_t>(random());
                Insert(*page, k, key, 100000 + k);
                // On pages that keep no counts this call must leave no trace, or the packed bytes
                // would differ from expected.
                page->SetLowerKeyCount(k + 1, 70000 + k);
                uint8_t* entry = expected.data() + vorkelcn::PageHeaderSize + static_cast<std::size_t>(k) * packed;
                std::memcpy(entry, key.data(), keySize);
                platform::WriteLE<int32_t>(entry, keySize, 100000 + k);
                if (c.lowerCounts) platform::WriteLE<int32_t>(entry, keySize + 4, 70000 + k);
            }
            // Filled with 0xA5 and not with zeros, so zeros found behind the last key must have
            // been written by PackTo.
            std::vector<uint8_t> bytes(kPageSize, 0xA5);
            page->PackTo(bytes.data(), kPageSize);
            EXPECT_EQ(platform::ReadLE<uint16_t>(bytes.data(), vorkelcn::PageHeaderOffset::NumberOfKeys), count);
            // The header is left out because expected holds zeros there; its key count is checked
            // separately above.
            EXPECT_TRUE(std::equal(bytes.begin() + vorkelcn::PageHeaderSize, bytes.end(),
                                   expected.begin() + vorkelcn::PageHeaderSize));
        }
    }
}

TEST_F(IndexPageTest, RawPagesKeepTheirWholeBuffer) {
    auto page = NewPage(vorkelcn::TextIndexPos, vorkelcn::ptRaw);
    // A raw page has no keys. AllocateBuffer gives it all 4,083 bytes after the header as data,
    // and Size reports them.
    page->AllocateBuffer();
    ASSERT_EQ(page->Size(), kPageSize - 13);
    for (int32_t i = 0; i < page->Size(); ++i) page->Buffer()[i] = static_cast<uint8_t>(i * 31);
    page->SetRightNumber(12);
    const std::vector<uint8_t> bytes = Pack(*page);
    // The copy starts with type 0, so the raw type found afterwards can only come from the bytes
    // read.
    auto copy = NewPage(vorkelcn::TextIndexPos, 0);
    copy->UnpackFrom(bytes.data(), kPageSize);
    EXPECT_EQ(copy->PageType(), vorkelcn::ptRaw);
    EXPECT_EQ(copy->RightNumber(), 12);
    ASSERT_EQ(copy->Size(), kPageSize - 13);
    EXPECT_EQ(std::memcmp(copy->Buffer(), page->Buffer(), kPageSize - 13), 0);
}

TEST_F(IndexPageTest, DamagedCountsAndLengthsAreRefusedWithinThePage) {
    auto page = NewPage(kFull9, vorkelcn::ptRootLeaf);
    Insert(*page, 0, {1, 'A', 'B', 'C', 0, 0, 0, 0, 0}, 10);
    Insert(*page, 1, {1, 'A', 'B', 'D', 0, 0, 0, 0, 0}, 20);
    Insert(*page, 2, {1, 'B', 0, 0, 0, 0, 0, 0, 0}, 30);
    // Key 3 shares 1 byte with key 2 and drops 7 zeros, which leaves an entry of 7 bytes. The
    // entries take 10 + 7 + 7 = 24 bytes and end before byte 37.
    const std::vector<uint8_t> good = Pack(*page);
    // Header, then key 1 at 13 (10 bytes), key 2 at 23 (7 bytes), key 3 at 30.
    struct Case {
        const char* what;
        std::size_t offset;
        uint8_t value;
    };
    // Each row changes one byte. Offsets 1 and 2 are the low and high byte of the key count, 11
    // and 12 those of the compressed size, 13 and 14 the counts of key 1, 23 and 24 those of key
    // 2. A 7 at offset 24 makes 3 + 7 = 10 for a 9-byte key, although neither count alone is too
    // large.
    const std::vector<Case> cases = {
        {"one key more than packed", 1, 4},
        {"the largest key count", 2, 0xFF},
        {"duplicate count above the key size", 23, 10},
        {"trailing count above the key size", 14, 200},
        {"duplicate and trailing counts above the key size together", 24, 7},
        {"compressed size one short", 11, 24 - 1},
        {"compressed size beyond the page", 12, 0xFF},
        {"unknown page type", 0, 9},
    };
    auto copy = NewPage(kFull9, vorkelcn::ptRootLeaf);
    copy->UnpackFrom(good.data(), kPageSize);
    EXPECT_EQ(copy->NumberOfKeys(), 3);
    // The damaged page is read into a buffer that held a fuller page before,
    // as a recycled cache buffer does: refused, it must show nothing of it.
    auto earlier = NewPage(kFull9, vorkelcn::ptRootLeaf);
    for (int32_t k = 0; k < 150; ++k) {
        // Two letters worked out from k keep the 150 keys distinct and in order; k = 27 gives BB.
        const auto first = static_cast<uint8_t>('A' + k / 26), second = static_cast<uint8_t>('A' + k % 26);
        Insert(*earlier, k, {1, first, second, 'x', 'y', 'z', 0, 0, 0}, 1000 + k);
    }
    const std::vector<uint8_t> fuller = Pack(*earlier);
    // The size of a page's memory. The zero count below covers all of it, because Size() is 0
    // after a refusal and would hide leftovers.
    const int32_t room = tm->index.GetBufferSize();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        bytes[c.offset] = c.value;
        auto damaged = NewPage(kFull9, vorkelcn::ptRootLeaf);
        damaged->UnpackFrom(fuller.data(), kPageSize);
        ASSERT_EQ(damaged->NumberOfKeys(), 150);
        EXPECT_EQ(ErrorCodeOf([&] { damaged->UnpackFrom(bytes.data(), kPageSize); }), 8965);
        EXPECT_EQ(damaged->NumberOfKeys(), 0);
        EXPECT_EQ(damaged->Size(), 0);
        EXPECT_EQ(std::count_if(damaged->Buffer(), damaged->Buffer() + room, [](uint8_t b) { return b != 0; }), 0)
            << "bytes of the page held before stay in the refused page";
    }
    // Keys that claim to run past the end of the page: the page ends at the
    // last key's record number, so a larger count reads only within it.
    std::vector<uint8_t> tail(good.begin(), good.begin() + 37);
    tail[1] = 4;
    auto cut = NewPage(kFull9, vorkelcn::ptRootLeaf);
    EXPECT_EQ(ErrorCodeOf([&] { cut->UnpackFrom(tail.data(), static_cast<int32_t>(tail.size())); }), 8965);
}

TEST_F(IndexPageTest, DamagedPageOnDiskIsRefusedThroughTheCache) {
    TVORKELBuffer* buffer = nullptr;
    ASSERT_TRUE(tm->index.GetBuffer(nullptr, kFull9, 1, false, 0, buffer));
    auto* page = static_cast<TVORKELPage*>(buffer);
    page->SetPageType(vorkelcn::ptRootLeaf);
    Insert(*page, 0, {1, 'A', 0, 0, 0, 0, 0, 0, 0}, 1);
    Insert(*page, 1, {1, 'B', 0, 0, 0, 0, 0, 0, 0}, 2);
    tm->index.SetRootPageNumber(kFull9, 1);
    tm->index.PutBuffer(buffer);
    tm->Flush();
    tm->Close();

    std::string bytes = ReadBytes(dir / "PAGES.idx");
    ASSERT_EQ(bytes.size(), 25088u + kPageSize);
    EXPECT_EQ(bytes[25088], vorkelcn::ptRootLeaf);
    {
        // The sound page is read first, which shows that the later refusal comes from the changed
        // bytes. This reader ends with its scope, before the file is rewritten.
        TestTableManager reader(dir.Path().string(), "PAGES");
        reader.Open();
        ASSERT_TRUE(reader.index.GetBuffer(nullptr, kFull9, 1, false, 0, buffer));
        EXPECT_EQ(static_cast<TVORKELPage*>(buffer)->NumberOfKeys(), 2);
        reader.index.PutBuffer(buffer);
    }
    bytes[25088 + 13] = 40;  // the first key's duplicate count (ignored) ...
    bytes[25088 + 14] = 40;  // ... and its trailing count, above the key size
    WriteBytes(dir / "PAGES.idx", bytes);
    // Open itself passes; the damage is met when GetBuffer reads and unpacks the page.
    TestTableManager reader(dir.Path().string(), "PAGES");
    reader.Open();
    EXPECT_EQ(ErrorCodeOf([&] { reader.index.GetBuffer(nullptr, kFull9, 1, false, 0, buffer); }), 8965);
}

// Pages read back through a cache far smaller than the file: every buffer
// is recycled many times, from a full page into one of a single key and
// back, across internal pages, uncompressed leaves and compressed leaves.
// Each page read must pack to exactly its bytes on disk, and nothing of the
// page its buffer held before may stay past its keys.
TEST_F(IndexPageTest, PagesReadThroughAnEvictingCacheComeBackWhole) {
    constexpr int32_t kPages = 60;
    const uint8_t uncompressed = MixedPosition(vorkelcn::icNone, true);
    // The page number alone decides the index, so the reading loop can ask for each page as it was
    // written. Remainder 0 gives internal pages, 1 uncompressed leaves and 2 compressed leaves.
    auto positionOf = [&](int32_t n) {
        return n % 3 == 0 ? vorkelcn::PrimaryIndexPos : n % 3 == 1 ? uncompressed : kFull9;
    };
    for (int32_t n = 1; n <= kPages; ++n) {
        TVORKELBuffer* buffer = nullptr;
        ASSERT_TRUE(tm->index.GetBuffer(nullptr, positionOf(n), n, false, 0, buffer));
        auto* page = static_cast<TVORKELPage*>(buffer);
        page->SetPageType(n % 3 == 0 ? vorkelcn::ptInternal : vorkelcn::ptLeaf);
        // Odd pages as full as they go, even ones a single key.
        const int32_t wanted = n % 2 == 1 ? page->MaximumKeys() : 1;
        for (int32_t k = 0; k < wanted; ++k) {
            Key key(page->KeySize(), 0);
            key[0] = 1;
            // The bytes run from 0x20 to 0x79. None is 0, so any that stay behind in a recycled
            // buffer are noticed.
            for (std::size_t i = 1; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x20 + (n * 31 + k * 7 + i) % 90);
            if (n % 3 == 0) vorkellb::EncodeSortableInteger(n * 1000 + k, key.data() + 1);
            Insert(*page, k, key, n * 10000 + k);
            // A compressed page can run out of bytes before it reaches MaximumKeys, so filling
            // stops at the first key that does not fit, and that key is removed.
            if (page->PageDataOverflowed()) {
                Delete(*page, k + 1);
                break;
            }
            if (n % 3 == 0) page->SetLowerKeyCount(k + 1, (n + k) % 9 + 1);
        }
        ASSERT_GT(page->NumberOfKeys(), 0);
        tm->index.PutBuffer(buffer);
    }
    tm->Flush();
    tm->Close();

    const std::string disk = ReadBytes(dir / "PAGES.idx");
    ASSERT_EQ(disk.size(), static_cast<std::size_t>(25088 + kPages * kPageSize));
    TestTableManager reader(dir.Path().string(), "PAGES");
    reader.Open();
    // Fewer than 20 buffers for 60 pages force the cache to throw pages out. With a larger cache
    // the test could pass without recycling anything.
    ASSERT_LT(reader.index.GetMaxBuffers(), kPages / 3);
    const int32_t room = reader.index.GetBufferSize();
    // Pages are read upwards, downwards and then 180 times at random, 300 reads in all, so buffers
    // pass between full and single-key pages in both directions.
    std::vector<int32_t> order;
    for (int32_t n = 1; n <= kPages; ++n) order.push_back(n);
    for (int32_t n = kPages; n >= 1; --n) order.push_back(n);
    std::mt19937 random(63);
    for (int i = 0; i < 3 * kPages; ++i) order.push_back(static_cast<int32_t>(random() % kPages) + 1);
    for (int32_t n : order) {
        SCOPED_TRACE("page " + std::to_string(n));
        TVORKELBuffer* buffer = nullptr;
        ASSERT_TRUE(reader.index.GetBuffer(nullptr, positionOf(n), n, false, 0, buffer));
        auto* page = static_cast<TVORKELPage*>(buffer);
        const std::vector<uint8_t> packed = Pack(*page);
        const auto* stored = reinterpret_cast<const uint8_t*>(disk.data()) + 25088 + (n - 1) * kPageSize;
        EXPECT_EQ(packed, std::vector<uint8_t>(stored, stored + kPageSize));
        for (int32_t k = 1; k <= page->NumberOfKeys(); ++k) {
            // Keys were numbered from 0 when written and are read from 1, hence the - 1.
            ASSERT_EQ(page->GetRecordNumber(k), n * 10000 + k - 1);
            if (n % 3 == 0) {
                ASSERT_EQ(page->GetLowerKeyCount(k), (n + k - 1) % 9 + 1);
            }
        }
        int32_t stale = 0;
        // Size() marks the end of the page's entries in memory, and from there on each byte must
        // be 0. The max keeps a negative size from becoming a start index.
        for (int32_t i = std::max(page->Size(), 0); i < room; ++i) stale += page->Buffer()[i] != 0 ? 1 : 0;
        EXPECT_EQ(stale, 0) << "non-zero bytes past the keys of a page of " << page->NumberOfKeys() << " keys";
        // Handing the page back lets its buffer be recycled for a later page, which this test
        // depends on.
        reader.index.PutBuffer(buffer);
    }
}

// A page taken for another block (a canned result's pages, let go of and
// taken again at each execution) is cleared only as far as the slots it
// held: nothing of what any page held before may be left in its memory,
// whether the page was full, lost keys one by one, changed its type, or was
// a raw page whose data spans the whole page.
TEST_F(IndexPageTest, PagesLetGoOfAndTakenAgainHoldNothingOfBefore) {
    constexpr int32_t kPages = 12;
    const uint8_t uncompressed = MixedPosition(vorkelcn::icNone, true);
    // Fills a page to its limit, whether that is a key count or a size. The key bytes after the
    // first run from 0x21 to 0x7A, so leftovers cannot pass for cleared memory.
    auto fill = [&](TVORKELPage& page, int32_t n) {
        for (int32_t k = 0; k < page.MaximumKeys(); ++k) {
            Key key(page.KeySize(), 0);
            key[0] = 1;
            for (std::size_t i = 1; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x21 + (n * 31 + k * 7 + i) % 90);
            Insert(page, k, key, n * 10000 + k + 1);
            if (page.PageDataOverflowed()) {
                Delete(page, k + 1);
                break;
            }
        }
    };
    // The remainder by 4 picks one of four histories, each used by three of the 12 pages. Even
    // pages are uncompressed; odd ones are compressed or, for remainder 3, raw pages of the
    // full-text index.
    for (int32_t n = 1; n <= kPages; ++n) {
        TVORKELBuffer* buffer = nullptr;
        const uint8_t position = n % 2 == 0 ? uncompressed : kFull9;
        ASSERT_TRUE(tm->index.GetBuffer(nullptr, n % 4 == 3 ? vorkelcn::TextIndexPos : position, n, false, 0, buffer));
        auto* page = static_cast<TVORKELPage*>(buffer);
        switch (n % 4) {
            case 0:  // full
                page->SetPageType(vorkelcn::ptLeaf);
                fill(*page, n);
                break;
            case 1:  // filled, then all but one key deleted, from the end and the front
                page->SetPageType(vorkelcn::ptLeaf);
                fill(*page, n);
                while (page->NumberOfKeys() > 2) Delete(*page, page->NumberOfKeys());
                // Two keys are left at this point. Taking the first moves the other to the front,
                // so the slot it came from must not keep a copy.
                Delete(*page, 1);
                break;
            case 2:  // a full leaf that becomes an internal page, then loses half its keys
                page->SetPageType(vorkelcn::ptLeaf);
                fill(*page, n);
                // The change of type lays the entries out anew, and setting the count afterwards
                // drops half of them without a DeleteKey. The last count thus says too little
                // about the memory that was used.
                page->SetPageType(vorkelcn::ptInternal);
                page->SetNumberOfKeys(static_cast<uint16_t>(page->NumberOfKeys() / 2));
                break;
            default:  // raw data throughout
                page->SetPageType(vorkelcn::ptRaw);
                page->AllocateBuffer();
                for (int32_t i = 0; i < page->Size(); ++i) page->Buffer()[i] = static_cast<uint8_t>(i * 31 + 1);
                break;
        }
        tm->index.PutBuffer(buffer);
    }
    tm->index.FreeBuffers();
    const int32_t room = tm->index.GetBufferSize();
    // The numbers 13 to 24 have not been used, so each request makes a new page. All are asked for
    // as Full9, whatever their memory held before.
    for (int32_t n = kPages + 1; n <= 2 * kPages; ++n) {
        SCOPED_TRACE("page " + std::to_string(n));
        TVORKELBuffer* buffer = nullptr;
        ASSERT_TRUE(tm->index.GetBuffer(nullptr, kFull9, n, false, 0, buffer));
        auto* page = static_cast<TVORKELPage*>(buffer);
        EXPECT_EQ(page->NumberOfKeys(), 0);
        EXPECT_EQ(page->PageType(), vorkelcn::ptRoot);
        EXPECT_EQ(page->Size(), 0);
        int32_t stale = 0;
        for (int32_t i = 0; i < room; ++i) stale += page->Buffer()[i] != 0 ? 1 : 0;
        EXPECT_EQ(stale, 0) << "non-zero bytes in the memory of a page taken anew";
        tm->index.PutBuffer(buffer);
    }
}

// A flush keeps its staging memory for the next one and clears there only
// what the pages staged before left past the new page's keys. Pages written
// where a fuller page, a raw page or an enciphered one was staged by an
// earlier flush must still reach the file exactly as they pack, zeros after
// their keys included.
TEST_F(IndexPageTest, PagesStagedOverEarlierFlushesReachTheFileAsTheyPack) {
    enum class Shape { Full, OneKey, Raw };
    struct Write {
        int32_t page;
        uint8_t position;
        uint8_t pageType;
        Shape shape;
    };
    // Each flush writes its pages as one staged batch, slot by slot in
    // block order, so that each page lands in a slot another page used.
    const std::vector<std::vector<Write>> flushes = {
        {{1, kFull9, vorkelcn::ptLeaf, Shape::Full},
         {2, vorkelcn::TextIndexPos, vorkelcn::ptRaw, Shape::Raw},
         {3, vorkelcn::PrimaryIndexPos, vorkelcn::ptLeaf, Shape::Full},
         {4, vorkelcn::PrimaryIndexPos, vorkelcn::ptInternal, Shape::Full}},
        {{1, kFull9, vorkelcn::ptLeaf, Shape::OneKey},
         {3, vorkelcn::PrimaryIndexPos, vorkelcn::ptLeaf, Shape::OneKey},
         {4, vorkelcn::PrimaryIndexPos, vorkelcn::ptInternal, Shape::OneKey}},
        {{2, vorkelcn::TextIndexPos, vorkelcn::ptRaw, Shape::Raw}},
        {{4, vorkelcn::PrimaryIndexPos, vorkelcn::ptInternal, Shape::Full}},
        {{1, kFull9, vorkelcn::ptLeaf, Shape::OneKey}},
    };
    // Pages can come back from an earlier flush with their keys, so the page is emptied first.
    // Filling then stops at the wanted count or at the first key that does not fit.
    auto fill = [](TVORKELPage& page, int32_t n, int32_t wanted) {
        while (page.NumberOfKeys() > 0) Delete(page, page.NumberOfKeys());
        for (int32_t k = 0; k < wanted; ++k) {
            Key key(page.KeySize(), 0);
            key[0] = 1;
            for (std::size_t i = 1; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x21 + (n * 31 + k * 7 + i) % 90);
            if (page.KeySize() == 5) vorkellb::EncodeSortableInteger(n * 1000 + k, key.data() + 1);
            Insert(page, k, key, n * 10000 + k + 1);
            if (page.PageDataOverflowed()) {
                Delete(page, k + 1);
                break;
            }
        }
    };
    for (const bool enciphered : {false, true}) {
        SCOPED_TRACE(enciphered ? "enciphered table" : "plain table");
        const std::string name = enciphered ? "STAGESEC" : "STAGE";
        TableLayout layout;
        layout.fields = {Field("K9", vorkelcn::dtString, 0, 7)};
        LayOut(layout.fields);
        // This index has to be the first one added, because kFull9 stands for position 1.
        layout.secondary.push_back(Index("Full9", layout.fields, {1}, true, vorkelcn::icFull));
        if (enciphered) layout.password = "kagiban";
        TestTableManager table(dir.Path().string(), name);
        table.Create(layout);
        for (std::size_t f = 0; f < flushes.size(); ++f) {
            std::vector<std::pair<int32_t, std::vector<uint8_t>>> expected;
            for (const Write& w : flushes[f]) {
                TVORKELBuffer* buffer = nullptr;
                ASSERT_TRUE(table.index.GetBuffer(nullptr, w.position, w.page, false, 0, buffer));
                auto* page = static_cast<TVORKELPage*>(buffer);
                page->SetPageType(w.pageType);
                if (w.shape == Shape::Raw) {
                    page->AllocateBuffer();
                    for (int32_t i = 0; i < page->Size(); ++i) {
                        page->Buffer()[i] = static_cast<uint8_t>(i * 31 + static_cast<int32_t>(f) + 1);
                    }
                    // The bytes were written straight through the Buffer() pointer, so the page is
                    // marked as changed by hand for the flush to pick it up.
                    page->SetIsDirty(true);
                } else {
                    // Adding f to the page number changes the keys from one flush to the next, so
                    // old bytes left in the file are noticed.
                    fill(*page, w.page + static_cast<int32_t>(f), w.shape == Shape::Full ? page->MaximumKeys() : 1);
                }
                expected.emplace_back(w.page, Pack(*page));
                table.index.PutBuffer(buffer);
            }
            table.Flush();
            const std::string disk = ReadBytes(dir / (name + ".idx"));
            for (const auto& [number, packed] : expected) {
                SCOPED_TRACE("flush " + std::to_string(f + 1) + ", page " + std::to_string(number));
                const std::size_t offset = 25088 + static_cast<std::size_t>(number - 1) * kPageSize;
                // Stops here if the file is too short, since substr throws for an offset past the
                // end.
                ASSERT_GE(disk.size(), offset + kPageSize);
                const std::string stored = enciphered ? DecipherBuffer(disk, offset, kPageSize, "kagiban")
                                                      : disk.substr(offset, kPageSize);
                EXPECT_EQ(stored, std::string(packed.begin(), packed.end()));
            }
        }
    }
}

// A page of an enciphered table is enciphered after packing as one buffer
// of its own, and deciphered before unpacking.
TEST_F(IndexPageTest, EncipheredPageIsPackedThenEncipheredAsOneBuffer) {
    TableLayout layout;
    layout.fields = {Field("K9", vorkelcn::dtString, 0, 7)};
    LayOut(layout.fields);
    layout.secondary.push_back(Index("Full9", layout.fields, {1}, true, vorkelcn::icFull));
    layout.password = "kagiban";
    const Key first = {1, 'A', 'B', 'C', 0, 0, 0, 0, 0};
    const Key second = {1, 'A', 'B', 'D', 0, 0, 0, 0, 0};
    std::vector<uint8_t> packed;
    {
        TestTableManager secret(dir.Path().string(), "SECRET");
        secret.Create(layout);
        TVORKELBuffer* buffer = nullptr;
        ASSERT_TRUE(secret.index.GetBuffer(nullptr, 1, 1, false, 0, buffer));
        auto* page = static_cast<TVORKELPage*>(buffer);
        page->SetPageType(vorkelcn::ptRootLeaf);
        Insert(*page, 0, first, 10);
        Insert(*page, 1, second, 20);
        // Packed while the buffer is still held. This is the plain form that the deciphered file
        // bytes must match.
        packed = Pack(*page);
        secret.index.SetRootPageNumber(1, 1);
        secret.index.PutBuffer(buffer);
        secret.Flush();
    }
    const std::string bytes = ReadBytes(dir / "SECRET.idx");
    ASSERT_EQ(bytes.size(), 25088u + kPageSize);
    const std::string plain(packed.begin(), packed.end());
    // The first 30 bytes cover the header and both entries, 13 + 17. If they equalled the plain
    // form, the page would be on disk unenciphered.
    EXPECT_NE(bytes.substr(25088, 30), plain.substr(0, 30));
    EXPECT_EQ(DecipherBuffer(bytes, 25088, kPageSize, "kagiban"), plain);

    TestTableManager reader(dir.Path().string(), "SECRET");
    // The password must be in place before Open, which reads an enciphered table.
    reader.sessionPasswords = {"kagiban"};
    reader.Open();
    TVORKELBuffer* buffer = nullptr;
    ASSERT_TRUE(reader.index.GetBuffer(nullptr, 1, 1, false, 0, buffer));
    const auto* page = static_cast<TVORKELPage*>(buffer);
    ASSERT_EQ(page->NumberOfKeys(), 2);
    EXPECT_EQ(KeyOf(*page, 1), first);
    EXPECT_EQ(KeyOf(*page, 2), second);
    EXPECT_EQ(page->GetRecordNumber(2), 20);
    EXPECT_EQ(page->CompressedSize(), 17);
    reader.index.PutBuffer(buffer);
}

TEST_F(IndexPageTest, PageTakesTheKeySettingsOfItsIndex) {
    auto page = NewPage(MixedPosition(vorkelcn::icDuplicateByte, false), vorkelcn::ptLeaf);
    EXPECT_EQ(page->KeySize(), 31);
    EXPECT_FALSE(page->KeyUnique());
    EXPECT_EQ(page->KeyCompressionType(), 1);
    EXPECT_FALSE(page->NoKeyStatistics());
    auto text = NewPage(vorkelcn::TextIndexPos, vorkelcn::ptLeaf);
    EXPECT_EQ(text->KeySize(), 68);
    EXPECT_TRUE(text->NoKeyStatistics());
    // No index has position 255, so the page gets a key size of 0 and not the settings of some
    // other index.
    auto none = NewPage(255, vorkelcn::ptLeaf);
    EXPECT_EQ(none->KeySize(), 0);

    // Key positions, insert after and delete.
    auto leaf = NewPage(kFull9, vorkelcn::ptLeaf);
    // k is both input and output: the key goes in after position k, and k then names its place.
    // Inserting after 0 a second time puts the new key in front and moves the first one to
    // position 2.
    int32_t k = 0;
    leaf->InsertKey(Key(9, 2).data(), k);
    EXPECT_EQ(k, 1);
    k = 0;
    leaf->InsertKey(Key(9, 1).data(), k);
    EXPECT_EQ(k, 1);
    EXPECT_EQ(KeyOf(*leaf, 2), Key(9, 2));
    EXPECT_EQ(leaf->GetKey(3), nullptr);
    EXPECT_EQ(leaf->GetRecordNumber(3), 0);
    k = 2;
    leaf->DeleteKey(k);
    // Deleting position 2 steps k back to 1, the key before the gap.
    EXPECT_EQ(k, 1);
    EXPECT_EQ(leaf->NumberOfKeys(), 1);
    leaf->UpdateKey(Key(9, 7).data(), 1);
    EXPECT_EQ(KeyOf(*leaf, 1), Key(9, 7));
    // This page was not initialized for an index position, so its key size and its keys both have
    // to come from Copy.
    TVORKELPage copy(&tm->index);
    copy.Copy(*leaf);
    EXPECT_EQ(copy.NumberOfKeys(), 1);
    EXPECT_EQ(copy.KeySize(), 9);
    EXPECT_EQ(KeyOf(copy, 1), Key(9, 7));
}

// A page that changes its type with its keys in place (a leaf and an internal
// page keep different entries) keeps every key and number and is then the
// page that type would have made of the same keys: key counts it did not
// keep start at zero, compression counts it no longer needs are dropped.
TEST_F(IndexPageTest, PageTypeChangeWithKeysKeepsKeysAndNumbers) {
    struct Case {
        uint8_t position;
        uint8_t from;
        uint8_t to;
    };
    std::mt19937 random(21);
    // The rows cover a leaf turned internal, an internal page turned leaf, a compressed leaf that
    // loses its compression, changes between two leaf types, and the full-text index, whose
    // internal entries have no key count.
    for (const Case& c : {Case{vorkelcn::PrimaryIndexPos, vorkelcn::ptLeaf, vorkelcn::ptInternal},
                          Case{vorkelcn::PrimaryIndexPos, vorkelcn::ptRoot, vorkelcn::ptRootLeaf},
                          Case{kFull9, vorkelcn::ptRootLeaf, vorkelcn::ptRoot},
                          Case{kFull9, vorkelcn::ptLeaf, vorkelcn::ptRootLeaf},
                          Case{vorkelcn::TextIndexPos, vorkelcn::ptLeaf, vorkelcn::ptRoot},
                          Case{vorkelcn::PrimaryIndexPos, vorkelcn::ptLeaf, vorkelcn::ptRootLeaf}}) {
        SCOPED_TRACE(testing::Message() << "index " << int{c.position} << ", type " << int{c.from} << " to "
                                        << int{c.to});
        auto changed = NewPage(c.position, c.from);
        // Has the target type from the start and gets the same keys, so it shows what the changed
        // page has to become.
        auto direct = NewPage(c.position, c.to);
        const std::size_t keySize = changed->KeySize();
        std::vector<Key> keys;
        for (int32_t k = 0; k < 40; ++k) {
            Key key(keySize, 0);
            key[0] = 1;
            // Three byte values make neighbours share prefixes after sorting and let keys end in
            // zeros, so there are counts to keep or to drop.
            for (std::size_t i = 1; i < keySize; ++i) key[i] = static_cast<uint8_t>(random() % 3);
            keys.push_back(key);
        }
        std::sort(keys.begin(), keys.end(), KeyLess);
        for (int32_t k = 0; k < 40; ++k) {
            Insert(*changed, k, keys[static_cast<std::size_t>(k)], 500 + k);
            // Just the page to be changed gets key counts. A leaf has no place for them and an
            // internal page loses them on becoming a leaf, so afterwards both pages must give the
            // same counts.
            changed->SetLowerKeyCount(k + 1, 3 + k);
            Insert(*direct, k, keys[static_cast<std::size_t>(k)], 500 + k);
        }
        changed->SetPageType(c.to);
        // Both sizes are worked out afresh before packing, since the type decides how many bytes
        // an entry takes.
        changed->RecalcCompressedSize();
        direct->RecalcCompressedSize();
        ASSERT_EQ(changed->NumberOfKeys(), 40);
        for (int32_t k = 1; k <= 40; ++k) {
            ASSERT_EQ(KeyOf(*changed, k), keys[static_cast<std::size_t>(k - 1)]);
            ASSERT_EQ(changed->GetRecordNumber(k), 499 + k);
            ASSERT_EQ(changed->GetLowerKeyCount(k), direct->GetLowerKeyCount(k));
            ASSERT_EQ(changed->GetDuplicateCount(k), direct->GetDuplicateCount(k));
        }
        EXPECT_EQ(Pack(*changed), Pack(*direct));
    }
}

}  // namespace
}  // namespace table_test
