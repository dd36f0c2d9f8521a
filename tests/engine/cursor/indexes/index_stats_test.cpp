// Index statistics and dumps: an empty index, a one-page tree read line by
// line, and a tree that has split, whose sums follow from the page layout
// the dump shows; both also as vorkel-probe prints them from outside.
#include <sstream>

#include <gtest/gtest.h>

#include "tests/engine/cursor/indexes/indexes_test_support.h"
#include "tests/tools/probe_runner.h"

namespace {

using namespace indexes_test;

// Starts at zero, so a figure that a call leaves unset reads as 0. The members go straight to the
// cursor as output arguments, which is why counts are 32-bit and sums 64-bit.
struct TStats {
    int32_t InternalCount = 0, ExternalCount = 0, FreeInternalCount = 0, FreeExternalCount = 0;
    int64_t InternalSpace = 0, ExternalSpace = 0, KeyCount = 0, FreeInternalSpace = 0, FreeExternalSpace = 0;
};

class IndexStatsTest : public IndexesTest {
protected:
    static TStats Stats(TVORKELCursor& Cursor, uint8_t IndexPos) {
        TStats s;
        Cursor.GetIndexSpaceStats(IndexPos, s.InternalCount, s.InternalSpace, s.ExternalCount, s.ExternalSpace,
                                  s.KeyCount);
        Cursor.GetIndexFreeSpaceStats(IndexPos, s.FreeInternalCount, s.FreeInternalSpace, s.FreeExternalCount,
                                      s.FreeExternalSpace);
        return s;
    }
    // getline cuts at '\n' only, so a '\r' before it would stay in the line; the dump is therefore
    // read by how its lines start, and stoi stops at the first character that is no digit. Callers
    // free T first, since Table() leaves it open exclusively.
    std::vector<std::string> ProbeLines(const std::string& Command, const std::string& Index) {
        std::istringstream text(probe_test::RunProbeOutput({Command, Dir(), "T", Index}).first);
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(IndexStatsTest, AnEmptyIndexHasZeroStatisticsAndAnEmptyDump) {
    TVORKELCursor& cursor = Table({});
    TVORKELIndexDefinition byName = IndexOn("ByName", {FieldName}, true);
    cursor.AddSecondaryIndex(byName, false, true, true);
    const TStats s = Stats(cursor, 1);
    EXPECT_EQ(s.InternalCount + s.ExternalCount + s.FreeInternalCount + s.FreeExternalCount, 0);
    EXPECT_EQ(s.InternalSpace + s.ExternalSpace + s.KeyCount + s.FreeInternalSpace + s.FreeExternalSpace, 0);
    EXPECT_EQ(cursor.DumpIndex(1), "");
    Free(cursor);
    EXPECT_EQ(ProbeLines("indexstats", "ByName"),
              (std::vector<std::string>{"InternalCount 0", "InternalSpace 0", "ExternalCount 0", "ExternalSpace 0",
                                        "KeyCount 0", "FreeInternalSpace 0", "FreeExternalSpace 0"}));
    EXPECT_TRUE(ProbeLines("dumpindex", "1").empty());
}

TEST_F(IndexStatsTest, AOnePageTreeDumpsLineByLine) {
    TVORKELCursor& cursor = Table({{1, "pear"}, {2, "apple"}}, false, 1024);
    TVORKELIndexDefinition byName = IndexOn("ByName", {FieldName}, true);
    cursor.AddSecondaryIndex(byName, false, true, true);
    const int32_t root = cursor.GetTableManager()->GetRootPageNumber(1);
    const std::string dump = cursor.DumpIndex(1);
    const TStats s = Stats(cursor, 1);
    // Key size 22: 2 keys x (22 + 4) on the leaf, the rest of 1,011 bytes free.
    EXPECT_EQ(s.ExternalCount, 1);
    // 22 is a flag byte plus 21 bytes for VARCHAR(20); a unique index adds no record-ID suffix.
    // Two entries of 26 bytes make 52 and leave 1011 - 52 = 959.
    EXPECT_EQ(s.ExternalSpace, 52);
    EXPECT_EQ(s.FreeExternalSpace, 1011 - 52);
    EXPECT_EQ(s.KeyCount, 2);
    const std::string rule(30, '=');
    // Keys print up to their first zero byte: the flag byte and the text.
    const std::string prefix = "\r\n\r\nRoot/External Page # " + std::to_string(root) + "\r\n" + rule +
                               "\r\nKey Count: 2\r\nTotal Page Size: ";
    ASSERT_EQ(dump.substr(0, prefix.size()), prefix);
    // The search starts behind the prefix, which already holds the first rule, and finds the
    // closing one. What stands between them is skipped unchecked.
    const std::size_t keys = dump.find(rule + "\r\n", prefix.size());
    ASSERT_NE(keys, std::string::npos);
    const std::string rest = dump.substr(keys + rule.size() + 2);
    // The flag byte is read from the first key and must stand before "pear" too. Key order puts
    // apple first, so pointer 2 comes before pointer 1, against the order of appending.
    EXPECT_EQ(rest.substr(1), "apple\r\n\r\nRow/Page Pointer: 2\r\n\r\n" + rest.substr(0, 1) +
                                  "pear\r\n\r\nRow/Page Pointer: 1\r\n\r\n");
}

TEST_F(IndexStatsTest, ASplitTreeGivesTheSumsOfItsPages) {
    std::vector<TRow> rows;
    // Adding 1000 gives every name four digits, 1001 to 1300, so text order is number order.
    for (int32_t i = 1; i <= 300; ++i) rows.push_back({i, "name " + std::to_string(1000 + i)});
    Free(Table(rows, false, 1024));
    // Read before ByName exists, for the check of the record-ID index at the end.
    const std::vector<std::string> stats = ProbeLines("indexstats", "0");
    std::vector<std::string> lines;
    {
        TVORKELCursor& cursor = Open("T", true);
        TVORKELIndexDefinition byName = IndexOn("ByName", {FieldName}, true);
        cursor.AddSecondaryIndex(byName, false, true, true);
        Free(cursor);
    }
    lines = ProbeLines("dumpindex", "ByName");
    // Walk the dump: pages by heading, their key counts and pointers.
    int32_t internalPages = 0, externalPages = 0;
    int64_t internalKeys = 0, externalKeys = 0, pointers = 0;
    std::vector<int32_t> rootChildren, externalOrder;
    bool inRoot = false;
    // Points to the key total of the page kind last seen. A heading has to come before its Key
    // Count line, as the pointer is null until then.
    int64_t* keys = nullptr;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // rfind with position 0 is a starts-with test. A one-page tree is headed "Root/External
        // Page # " instead, so this heading shows a root that has split.
        if (line.rfind("Root Page # ", 0) == 0) {
            ASSERT_EQ(i, 2u);  // two empty lines, then the root first
            ++internalPages;
            keys = &internalKeys;
            inRoot = true;
        } else if (line.rfind("Internal Page # ", 0) == 0) {
            ++internalPages;
            keys = &internalKeys;
            inRoot = false;
        } else if (line.rfind("External Page # ", 0) == 0) {
            ++externalPages;
            keys = &externalKeys;
            inRoot = false;
            externalOrder.push_back(std::stoi(line.substr(16)));
        } else if (line.rfind("Key Count: ", 0) == 0) {
            *keys += std::stoi(line.substr(11));
        } else if (line.rfind("Row/Page Pointer: ", 0) == 0) {
            ++pointers;
            if (inRoot) rootChildren.push_back(std::stoi(line.substr(18)));
        }
    }
    ASSERT_GT(externalPages, 1);
    EXPECT_EQ(externalKeys, 300);
    // Internal pages also carry one pointer per key, so a page with n keys has n children.
    EXPECT_EQ(pointers, internalKeys + externalKeys);
    // With two levels the leaves follow the root in its slot order.
    if (internalPages == 1) {
        EXPECT_EQ(externalOrder, rootChildren);
    }
    // An internal entry takes 30 bytes and a leaf entry 26, so a leaf of 1011 bytes holds at most
    // 38 entries (988 bytes) and 300 keys need at least 8 leaves.
    const std::vector<std::string> expected = {
        "InternalCount " + std::to_string(internalPages),
        "InternalSpace " + std::to_string(internalKeys * (22 + 8)),
        "ExternalCount " + std::to_string(externalPages),
        "ExternalSpace " + std::to_string(externalKeys * (22 + 4)),
        "KeyCount 300",
        "FreeInternalSpace " + std::to_string(internalPages * 1011 - internalKeys * 30),
        "FreeExternalSpace " + std::to_string(externalPages * 1011 - externalKeys * 26),
    };
    EXPECT_EQ(ProbeLines("indexstats", "ByName"), expected);
    // The record-ID primary index: key size 5.
    EXPECT_EQ(stats[4], "KeyCount 300");
}

}  // namespace
