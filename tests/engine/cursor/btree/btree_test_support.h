// Helpers of the key and B-tree tests: tables created with a chosen index
// page size, locale and secondary indexes; records put in place through the
// cursor fixture's writer; the state other topics fill (ranges, filters) set
// directly; and a walk of an index's pages that gathers, level by level, the
// pages and the keys of the leaves in both chain directions.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cursor/core/cursor.h"
#include "tests/engine/cursor/cursor_test_support.h"

namespace vorkelen {

// Reaches the cursor state that ranges and filters fill.
struct TVORKELCursorTestAccess {
    // Where a search of a key found it goes, for an insertion of the key.
    using TKeyPlace = TVORKELCursor::TKeyPlace;
    static void SetRange(TVORKELCursor& Cursor, const uint8_t* Begin, const uint8_t* End, int32_t BeginSequence,
                         int32_t EndSequence) {
        std::memcpy(Cursor.FBeginBuffer.data(), Begin, Cursor.FKeySize);
        std::memcpy(Cursor.FEndBuffer.data(), End, Cursor.FKeySize);
        Cursor.FBeginSequenceNumber = BeginSequence;
        Cursor.FEndSequenceNumber = EndSequence;
        Cursor.FRangeInEffect = true;
    }
    static void SetFilter(TVORKELCursor& Cursor, const std::vector<int32_t>& Records) {
        Cursor.FFilterBitmap = std::make_unique<vorkellb::TVORKELSparseBitmap>(false, false);
        Cursor.FFilterBitmap->SetBitCount(1 << 20);
        for (int32_t record : Records) Cursor.FFilterBitmap->SetBit(record);
        Cursor.FFilterRecordCount = static_cast<int32_t>(Records.size());
        Cursor.FFiltersInEffect = true;
    }
    static void Clear(TVORKELCursor& Cursor) {
        Cursor.FRangeInEffect = false;
        Cursor.FFiltersInEffect = false;
    }
    // The set a record-by-record evaluation reads ahead in, and whether it holds every value.
    static void SetReadAheadBitmap(TVORKELCursor& Cursor, const vorkellb::TVORKELSparseBitmap* Bitmap, bool Full) {
        Cursor.FReadAheadBitmap = Bitmap;
        Cursor.FReadAheadBitmapFull = Full;
    }
    // Whether the active index's keys compare as plain bytes.
    static bool PlainBytes(TVORKELCursor& Cursor) { return Cursor.KeyLayout().PlainBytes; }
    static void SetEOF(TVORKELCursor& Cursor, bool Value) { Cursor.FEOF = Value; }
    static void SetBOF(TVORKELCursor& Cursor, bool Value) { Cursor.FBOF = Value; }
};

}  // namespace vorkelen

namespace btree_test {

using namespace vorkelen;
using cursor_test::Field;
using table_test::ErrorCodeOf;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;
using Key = std::vector<uint8_t>;

// A secondary index over fields given by number.
inline TVORKELIndexDefinition IndexOn(const std::string& Name, const std::vector<TVORKELFieldDefinition>& Fields,
                                      std::vector<int16_t> KeyFields, bool Unique,
                                      uint8_t Compression = vorkelcn::icNone) {
    return table_test::Index(Name, Fields, std::move(KeyFields), Unique, Compression);
}

// One page as the walk saw it.
struct TPageSeen {
    int32_t Number = 0;
    uint8_t Type = 0;
    int32_t Left = 0;
    int32_t Right = 0;
    std::vector<Key> Keys;
    std::vector<int32_t> Numbers;
    std::vector<int32_t> Counts;
};

// The pages of an index by level (0 = root), each level in key order.
struct TTreeSeen {
    std::vector<std::vector<TPageSeen>> Levels;
    std::vector<Key> LeafKeys;
    std::vector<int32_t> LeafRecords;
};

class BTreeTest : public cursor_test::CursorTest {
protected:
    struct TTableOptions {
        int32_t PageSize = 1024;
        int32_t LocaleID = 0;
    };

    // Creates the table and leaves it closed.
    void CreateTable(const std::string& Name, std::vector<TVORKELFieldDefinition>& Fields,
                     std::vector<TVORKELIndexDefinition> Secondary, TTableOptions Options) {
        table_test::LayOut(Fields);
        std::vector<TVORKELFieldDefinition> fields = Fields;
        TVORKELIndexDefinition primary = MakeAutoPrimaryIndexDefinition();
        TVORKELIndexDefinition text = MakeTextIndexDefinition();
        TVORKELTableCreateParams params;
        params.UserMajorVersion = 1;
        params.IndexPageSize = Options.PageSize;
        params.BlobBlockSize = 512;
        params.LocaleID = Options.LocaleID;
        for (auto& field : fields) params.FieldDefinitions.push_back(&field);
        params.IndexDefinitions[vorkelcn::PrimaryIndexPos] = &primary;
        params.IndexCount = static_cast<uint8_t>(Secondary.size());
        for (std::size_t i = 0; i < Secondary.size(); ++i) params.IndexDefinitions[i + 1] = &Secondary[i];
        params.IndexDefinitions[vorkelcn::TextIndexPos] = &text;
        S().Close(static_cast<TVORKELTableManager*>(S().Database().CreateTable(Name, false, params)));
    }

    // Puts Count records with record IDs 1 to Count in place; their fields
    // are left at their defaults.
    static void WriteBlankRecords(TVORKELCursor& Cursor, int32_t Count) {
        for (int32_t id = 1; id <= Count; ++id) {
            std::vector<uint8_t> buffer = NewBuffer(Cursor);
            TVORKELCursor::PutRecordID(id, buffer.data());
            WriteRecord(Cursor, buffer);
        }
    }

    static Key CurrentKey(TVORKELCursor& Cursor) {
        const uint8_t* key = Cursor.GetCurrentKey();
        if (key == nullptr) return {};
        return Key(key, key + Cursor.GetKeySize());
    }

    // Walks the active index: every level through the tree, the leaves also
    // through the chain backwards. Pages are put back as they are read.
    static TTreeSeen Walk(TVORKELCursor& Cursor) {
        TTreeSeen seen;
        const int32_t root = Cursor.GetTableManager()->GetRootPageNumber(Cursor.GetIndexPos());
        if (root != 0) WalkPage(Cursor, root, 0, seen);
        if (!seen.Levels.empty()) {
            for (const TPageSeen& leaf : seen.Levels.back()) {
                seen.LeafKeys.insert(seen.LeafKeys.end(), leaf.Keys.begin(), leaf.Keys.end());
                seen.LeafRecords.insert(seen.LeafRecords.end(), leaf.Numbers.begin(), leaf.Numbers.end());
            }
        }
        return seen;
    }

    static TPageSeen ReadPage(TVORKELCursor& Cursor, int32_t Number) {
        TVORKELPage* page = nullptr;
        EXPECT_TRUE(Cursor.GetIndexPage(Number, page));
        TPageSeen seen;
        seen.Number = Number;
        seen.Type = page->PageType();
        seen.Left = page->LeftNumber();
        seen.Right = page->RightNumber();
        for (int32_t slot = 1; slot <= page->NumberOfKeys(); ++slot) {
            seen.Keys.emplace_back(page->GetKey(slot), page->GetKey(slot) + page->KeySize());
            seen.Numbers.push_back(page->GetRecordNumber(slot));
            seen.Counts.push_back(page->GetLowerKeyCount(slot));
        }
        Cursor.PutPage(page);
        return seen;
    }

    // Checks everything a sound tree keeps: one root of type 0 or 3, types by
    // level, parent keys equal to the first keys of the children, statistics
    // equal to the leaf keys below (with key statistics), both chains of every
    // level in key order, the leaf keys ascending by the cursor's comparison.
    static void ExpectSoundTree(TVORKELCursor& Cursor, const TTreeSeen& Seen, bool Statistics) {
        const auto depth = Seen.Levels.size();
        if (depth == 0) return;
        ASSERT_EQ(Seen.Levels[0].size(), 1u);
        EXPECT_EQ(Seen.Levels[0][0].Type, depth == 1 ? vorkelcn::ptRootLeaf : vorkelcn::ptRoot);
        // An internal root with a single key has given way to its child.
        if (depth > 1) {
            EXPECT_GE(Seen.Levels[0][0].Keys.size(), 2u);
        }
        for (std::size_t level = 0; level < depth; ++level) {
            const auto& pages = Seen.Levels[level];
            for (std::size_t i = 0; i < pages.size(); ++i) {
                EXPECT_FALSE(pages[i].Keys.empty()) << "page " << pages[i].Number;
                if (level > 0) {
                    EXPECT_EQ(pages[i].Type, level + 1 == depth ? vorkelcn::ptLeaf : vorkelcn::ptInternal);
                }
                EXPECT_EQ(pages[i].Left, i == 0 ? 0 : pages[i - 1].Number) << "level " << level;
                EXPECT_EQ(pages[i].Right, i + 1 == pages.size() ? 0 : pages[i + 1].Number) << "level " << level;
            }
        }
        for (std::size_t i = 1; i < Seen.LeafKeys.size(); ++i) {
            EXPECT_LT(Cursor.CompareKeys(Seen.LeafKeys[i - 1].data(), Seen.LeafKeys[i].data(), Cursor.GetKeySize()),
                      0);
        }
        if (Statistics) {
            const int32_t total = static_cast<int32_t>(Seen.LeafKeys.size());
            EXPECT_TRUE(Cursor.VerifyIndexPage(Seen.Levels[0][0].Number, nullptr, total));
        }
    }

private:
    // Returns the number of leaf keys under the page.
    static int32_t WalkPage(TVORKELCursor& Cursor, int32_t Number, std::size_t Level, TTreeSeen& Seen) {
        if (Seen.Levels.size() <= Level) Seen.Levels.resize(Level + 1);
        TPageSeen page = ReadPage(Cursor, Number);
        Seen.Levels[Level].push_back(page);
        if (page.Type == vorkelcn::ptLeaf || page.Type == vorkelcn::ptRootLeaf) {
            return static_cast<int32_t>(page.Keys.size());
        }
        int32_t total = 0;
        for (std::size_t slot = 0; slot < page.Keys.size(); ++slot) {
            const std::size_t before = Seen.Levels.size() > Level + 1 ? Seen.Levels[Level + 1].size() : 0;
            total += WalkPage(Cursor, page.Numbers[slot], Level + 1, Seen);
            // The parent's key names the child's first key.
            const TPageSeen& child = Seen.Levels[Level + 1][before];
            EXPECT_FALSE(child.Keys.empty());
            if (!child.Keys.empty()) {
                EXPECT_EQ(page.Keys[slot], child.Keys.front()) << "page " << Number;
            }
        }
        return total;
    }
};

}  // namespace btree_test
