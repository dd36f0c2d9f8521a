// The full-text parameter store in the index file: the engine defaults
// without a store, a store over several linked raw pages read back
// unchanged, an over-long word cut to the page's data area, and damaged
// stores (wrong page type, negative or impossible counts, lengths outside
// the data area, a chain leading back to itself) refused with 8965.
#include <cstdint>
#include <string>

#include "engine/storage/manager/hooks/engine_hooks.h"
#include "platform/core/byte_image.h"
#include "tests/engine/cursor/cursor_test_support.h"

namespace {

using namespace cursor_test;

constexpr int32_t kPageSize = 4096;
constexpr int32_t kDataArea = kPageSize - 13;

class TextParamsTest : public CursorTest {
protected:
    void SetUp() override {
        CursorTest::SetUp();
        S().Create("Diary", table_manager_test::SimpleTable());
    }
    // Writes Words as the table's stop words and closes the cursor.
    void Store(const std::vector<std::string>& Words) {
        TVORKELCursor& cursor = Open("Diary", true);
        platform::TStringList list;
        for (const auto& word : Words) list.Add(word);
        vorkellb::TVORKELCharSet space;
        space.Include(' ');
        vorkellb::TVORKELCharSet include;
        include.Include('a');
        cursor.SetTextIndexParams(&list, space, include);
        cursor.CloseCursor(false);
        Free(cursor);
    }
    static std::streamoff PageOffset(int32_t Page) {
        return vorkelcn::IndexFileHeaderSize + static_cast<std::streamoff>(Page - 1) * kPageSize;
    }
    int32_t FirstPage() {
        TVORKELCursor& cursor = Open("Diary");
        const int32_t first = cursor.GetTableManager()->GetDataRootPageNumber(vorkelcn::TextIndexPos);
        Free(cursor);
        return first;
    }
    uint16_t ReadError() {
        TVORKELCursor& cursor = Open("Diary");
        const uint16_t code = ErrorCodeOf([&] { cursor.GetTextStopWords(); });
        Free(cursor);
        return code;
    }
    void PatchInt(int32_t Page, int32_t Offset, int32_t Value) {
        uint8_t bytes[4];
        platform::WriteLE<int32_t>(bytes, 0, Value);
        PatchFile(Path("Diary.idx"), PageOffset(Page) + Offset, bytes, 4);
    }
};

TEST_F(TextParamsTest, NoStoreGivesTheEngineDefaults) {
    TVORKELCursor& cursor = Open("Diary");
    const auto& words = cursor.GetTextStopWords();
    EXPECT_EQ(words.Count(), 22);
    for (const char* word : TVORKELEngineHooks::DefaultStopWords()) {
        int index = 0;
        EXPECT_TRUE(words.Find(word, index)) << word;
    }
    EXPECT_EQ(cursor.GetTextSpaceChars(), TVORKELEngineHooks::GetDefaultTextIndexSpaceChars());
    EXPECT_EQ(cursor.GetTextIncludeChars(), TVORKELEngineHooks::GetDefaultTextIndexIncludeChars());
}

TEST_F(TextParamsTest, StoreOverLinkedPagesReadsBackUnchanged) {
    std::vector<std::string> words;
    for (int i = 0; i < 900; ++i) words.push_back("word" + std::to_string(10000 + i));
    words.push_back(std::string(5000, 'z'));
    Store(words);
    const int32_t first = FirstPage();
    ASSERT_GT(first, 0);

    TVORKELCursor& cursor = Open("Diary");
    TVORKELPage* page = nullptr;
    ASSERT_TRUE(cursor.GetTextParamsPage(page));
    EXPECT_NE(page->RightNumber(), 0);  // more than one page
    cursor.PutPage(page);
    const auto& stored = cursor.GetTextStopWords();
    ASSERT_EQ(stored.Count(), 901);
    int index = 0;
    EXPECT_TRUE(stored.Find("word10000", index));
    EXPECT_TRUE(stored.Find("word10899", index));
    EXPECT_TRUE(stored.Find(std::string(kDataArea, 'z'), index));
    vorkellb::TVORKELCharSet space;
    space.Include(' ');
    EXPECT_EQ(cursor.GetTextSpaceChars(), space);
    Free(cursor);

    // A shorter rewrite reuses the chain's first page.
    Store({"one"});
    EXPECT_EQ(FirstPage(), first);
    TVORKELCursor& again = Open("Diary");
    EXPECT_EQ(again.GetTextStopWords().Count(), 1);
}

TEST_F(TextParamsTest, DamagedStoresRaise8965) {
    std::vector<std::string> words;
    for (int i = 0; i < 900; ++i) words.push_back("word" + std::to_string(10000 + i));
    struct TCase {
        const char* what;
        std::function<void(int32_t First)> damage;
    };
    const std::vector<TCase> cases = {
        {"wrong page type", [&](int32_t First) {
             const uint8_t leaf = vorkelcn::ptLeaf;
             PatchFile(Path("Diary.idx"), PageOffset(First), &leaf, 1);
         }},
        {"negative count", [&](int32_t First) { PatchInt(First, 13, -1); }},
        {"count no chain can hold", [&](int32_t First) { PatchInt(First, 13, 0x7FFFFFF0); }},
        {"length beyond the data area", [&](int32_t First) { PatchInt(First, 17, kDataArea + 1); }},
        {"negative length", [&](int32_t First) { PatchInt(First, 17, -5); }},
        {"right link back to the first page", [&](int32_t First) {
             // Page 2 of the chain links back to page 1, and the count asks
             // for more words than the two pages hold.
             uint8_t header[13];
             std::ifstream file(Path("Diary.idx"), std::ios::binary);
             file.seekg(PageOffset(First));
             file.read(reinterpret_cast<char*>(header), 13);
             const int32_t second = platform::ReadLE<int32_t>(header, 7);
             PatchInt(second, 7, First);
             PatchInt(First, 13, 2500);
         }},
    };
    for (const auto& c : cases) {
        Store(words);
        c.damage(FirstPage());
        EXPECT_EQ(8965, ReadError()) << c.what;
        EXPECT_TRUE(S().Database().TableManagers().empty()) << c.what;
    }
}

}  // namespace
