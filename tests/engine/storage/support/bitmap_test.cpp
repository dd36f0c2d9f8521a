/*
 * Checks a bitmap whose bits are numbered from 1 to its bit count, using hand-worked results and,
 * for and, or, xor and not, a std::set model. Contents are mostly read back by walking NextBitSet,
 * so a broken search also shows up as wrong contents in tests of other operations. A search takes
 * its position by reference, looks strictly beyond it and moves it only on a hit. Each test builds
 * its own bitmaps, so the tests can run in any order.
 */
#include "engine/storage/support/lists/bitmap.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace {

using vorkellb::TVORKELBitmap;

// Starts at 0, one before the first bit, and feeds each hit back in as the next start. With bits
// 33 and 40 set, value goes 0, 33, 40 and then the search fails, which ends the loop.
std::vector<int32_t> SetBitsOf(const TVORKELBitmap& Bitmap) {
    std::vector<int32_t> bits;
    int32_t value = 0;
    while (Bitmap.NextBitSet(value)) bits.push_back(value);
    return bits;
}

// The count is set first so that the bits fall within range. Bits already in the bitmap and within
// the new count are kept, so start from an empty one for exact contents.
TVORKELBitmap& Fill(TVORKELBitmap& Bitmap, int32_t BitCount, std::initializer_list<int32_t> Bits) {
    Bitmap.SetBitCount(BitCount);
    for (int32_t bit : Bits) Bitmap.SetBit(bit);
    return Bitmap;
}

TEST(BitmapTest, FortyBitsUseTwoWordsAndWholeSetOperationsStayWithinBitCount) {
    TVORKELBitmap bitmap;
    EXPECT_EQ(bitmap.GetBitCount(), 0);
    bitmap.SetBitCount(40);
    // With 32-bit words, 33 is the first bit of the second word; 40 is the last valid bit because
    // numbering starts at 1.
    bitmap.SetBit(33);
    bitmap.SetBit(40);
    EXPECT_TRUE(bitmap.BitSet(33));
    EXPECT_TRUE(bitmap.BitSet(40));
    EXPECT_FALSE(bitmap.BitSet(32));
    EXPECT_EQ(SetBitsOf(bitmap), (std::vector<int32_t>{33, 40}));

    // Two words hold 64 bits, so a total of 40 shows that the 24 spare bits are not counted.
    bitmap.SetBits();
    EXPECT_EQ(bitmap.TotalBitsSet(), 40);
    int32_t value = 0;
    EXPECT_FALSE(bitmap.NextBitClear(value));
    // One past the last bit, so the downward search covers bit 40 too.
    value = 41;
    EXPECT_FALSE(bitmap.PriorBitClear(value));

    bitmap.ClearBits();
    EXPECT_EQ(bitmap.TotalBitsSet(), 0);
    bitmap.NotBits();
    EXPECT_EQ(bitmap.TotalBitsSet(), 40);
    bitmap.ClearBit(1);
    bitmap.ClearBit(40);
    value = 0;
    EXPECT_TRUE(bitmap.NextBitClear(value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(bitmap.NextBitClear(value));
    EXPECT_EQ(value, 40);
    EXPECT_FALSE(bitmap.NextBitClear(value));
}

TEST(BitmapTest, ChangingBitCountZeroesNewBitsAndClearsBitsBeyondIt) {
    TVORKELBitmap bitmap;
    Fill(bitmap, 300, {1, 31, 32, 33, 100, 290, 300});
    bitmap.SetBitCount(32);
    EXPECT_EQ(SetBitsOf(bitmap), (std::vector<int32_t>{1, 31, 32}));
    // Bit 32 shares its word with bits that stay, so dropping whole words is not enough to clear
    // it.
    bitmap.SetBitCount(31);
    EXPECT_EQ(SetBitsOf(bitmap), (std::vector<int32_t>{1, 31}));
    bitmap.SetBitCount(400);  // from 8 words back to 16: nothing comes back
    EXPECT_EQ(SetBitsOf(bitmap), (std::vector<int32_t>{1, 31}));
    bitmap.SetBitCount(0);
    EXPECT_EQ(bitmap.TotalBitsSet(), 0);
    int32_t value = 0;
    EXPECT_FALSE(bitmap.NextBitSet(value));
    EXPECT_FALSE(bitmap.NextBitClear(value));
}

TEST(BitmapTest, SearchesAnswerAtTheEdges) {
    TVORKELBitmap bitmap;
    // Bits 64 and 65 lie on either side of a word boundary, while 1 and 100 are the two ends of
    // the range.
    Fill(bitmap, 100, {1, 64, 65, 100});
    struct Case {
        const char* Name;
        // A member pointer lets one loop drive all four searches.
        bool (TVORKELBitmap::*Search)(int32_t&) const;
        int32_t From;
        bool Found;
        // On a miss this equals From, since a failed search must leave the caller's position
        // alone.
        int32_t Result;
    };
    const Case cases[] = {
        {"next set from 0 finds bit 1", &TVORKELBitmap::NextBitSet, 0, true, 1},
        {"next set from 1", &TVORKELBitmap::NextBitSet, 1, true, 64},
        {"next set across a word", &TVORKELBitmap::NextBitSet, 64, true, 65},
        {"next set from the last", &TVORKELBitmap::NextBitSet, 100, false, 100},
        {"next set from -5 starts at 1", &TVORKELBitmap::NextBitSet, -5, true, 1},
        {"prior set from 1", &TVORKELBitmap::PriorBitSet, 1, false, 1},
        {"prior set from BitCount + 1", &TVORKELBitmap::PriorBitSet, 101, true, 100},
        {"prior set from 100", &TVORKELBitmap::PriorBitSet, 100, true, 65},
        {"prior set from 64", &TVORKELBitmap::PriorBitSet, 64, true, 1},
        {"next clear from 0", &TVORKELBitmap::NextBitClear, 0, true, 2},
        {"next clear from 63", &TVORKELBitmap::NextBitClear, 63, true, 66},
        {"next clear from 99", &TVORKELBitmap::NextBitClear, 99, false, 99},
        {"prior clear from 101", &TVORKELBitmap::PriorBitClear, 101, true, 99},
        {"prior clear from 2", &TVORKELBitmap::PriorBitClear, 2, false, 2},
        {"prior clear from 66", &TVORKELBitmap::PriorBitClear, 66, true, 63},
    };
    for (const Case& c : cases) {
        int32_t value = c.From;
        EXPECT_EQ((bitmap.*c.Search)(value), c.Found) << c.Name;
        EXPECT_EQ(value, c.Result) << c.Name;
    }
}

TEST(BitmapTest, CountingWalksStopAtMaxBits) {
    TVORKELBitmap bitmap;
    Fill(bitmap, 20, {2, 5, 9, 12});
    int32_t value = 0, result = 0;
    EXPECT_TRUE(bitmap.NextBitsSet(value, result, 3));
    EXPECT_EQ(value, 9);
    EXPECT_EQ(result, 3);

    value = 0, result = 0;
    // Only four bits are set, so the walk ends short of ten but still succeeds because it found
    // some.
    EXPECT_TRUE(bitmap.NextBitsSet(value, result, 10));
    EXPECT_EQ(value, 12);
    EXPECT_EQ(result, 4);

    value = 12, result = 0;
    EXPECT_FALSE(bitmap.NextBitsSet(value, result, 10));
    EXPECT_EQ(result, 0);

    value = 21, result = 0;
    EXPECT_TRUE(bitmap.PriorBitsSet(value, result, 2));
    EXPECT_EQ(value, 9);
    EXPECT_EQ(result, 2);
    // Starting result at 1 shows that the walk adds to it: the single hit, bit 2, brings it to 2.
    value = 5, result = 1;
    EXPECT_TRUE(bitmap.PriorBitsSet(value, result, 10));
    EXPECT_EQ(value, 2);
    EXPECT_EQ(result, 2);
}

TEST(BitmapTest, AndOrXorNotAgreeWithASetModel) {
    // The fixed seed repeats the same picks on each run with a given standard library.
    std::mt19937 random(7);
    // The sizes sit on and around multiples of 32 and 256, where the last word is full, nearly
    // full or just begun.
    for (int32_t bitCount : {1, 31, 32, 33, 40, 64, 255, 256, 257, 1000}) {
        TVORKELBitmap a, b;
        a.SetBitCount(bitCount);
        b.SetBitCount(bitCount + 64);  // a source with more words
        std::set<int32_t> modelA, modelB;
        std::uniform_int_distribution<int32_t> pick(1, bitCount);
        // Picks may repeat; setting a bit twice and inserting twice both change nothing, so bitmap
        // and model stay in step.
        for (int i = 0; i < bitCount / 2 + 1; ++i) {
            int32_t x = pick(random), y = pick(random);
            a.SetBit(x), modelA.insert(x);
            b.SetBit(y), modelB.insert(y);
        }
        b.SetBit(bitCount + 10);  // beyond a's count: never copied into a

        // A std::set iterates in ascending order, the order in which SetBitsOf collects bits, so
        // the vectors compare directly.
        auto check = [&](const TVORKELBitmap& bitmap, const std::set<int32_t>& model, const char* what) {
            EXPECT_EQ(SetBitsOf(bitmap), std::vector<int32_t>(model.begin(), model.end()))
                << what << " at " << bitCount;
            EXPECT_EQ(bitmap.TotalBitsSet(), static_cast<int32_t>(model.size())) << what << " at " << bitCount;
        };
        TVORKELBitmap work;
        std::set<int32_t> expected;

        // The operations change work in place, so it is reloaded from a before each one.
        work.Assign(a);
        work.AndBits(b);
        expected.clear();
        for (int32_t v : modelA)
            if (modelB.count(v)) expected.insert(v);
        check(work, expected, "and");

        work.Assign(a);
        work.OrBits(b);
        expected = modelA;
        expected.insert(modelB.begin(), modelB.end());
        expected.erase(bitCount + 10);
        check(work, expected, "or");

        work.Assign(a);
        work.XorBits(b);
        expected.clear();
        // count gives 0 or 1 for a set, so unequal counts mean that exactly one model holds v.
        for (int32_t v = 1; v <= bitCount; ++v)
            if (modelA.count(v) != modelB.count(v)) expected.insert(v);
        check(work, expected, "xor");

        work.Assign(a);
        work.NotBits();
        expected.clear();
        for (int32_t v = 1; v <= bitCount; ++v)
            if (!modelA.count(v)) expected.insert(v);
        check(work, expected, "not");
        EXPECT_EQ(work.GetBitCount(), bitCount);
    }
}

TEST(BitmapTest, AssignCopiesCountAndBits) {
    TVORKELBitmap source, target;
    Fill(source, 500, {3, 300, 500});
    // The target starts smaller and holds bits 1 and 2, which the source lacks, so leftovers or a
    // stale count would show.
    Fill(target, 20, {1, 2, 3});
    target.Assign(source);
    EXPECT_EQ(target.GetBitCount(), 500);
    EXPECT_EQ(SetBitsOf(target), (std::vector<int32_t>{3, 300, 500}));
    // Self-assignment must keep the contents, which an implementation that cleared the target
    // first would lose.
    source.Assign(source);
    EXPECT_EQ(SetBitsOf(source), (std::vector<int32_t>{3, 300, 500}));
}

}  // namespace
