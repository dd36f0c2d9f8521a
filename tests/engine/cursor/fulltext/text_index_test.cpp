// The full-text index: which keys a record gets, how a modify changes only
// the words that changed, the text and token filters, verification, CP932
// texts, and TEXTSEARCH / TEXTOCCURS.
#include <string>
#include <vector>

#include "engine/storage/manager/engine_manager.h"
#include "tests/engine/cursor/blobs/blob_test_support.h"

namespace blob_test {
namespace {

// The tests compare the whole list TextKeys returns, each entry being field number, upper-cased
// word and record number. An extra key therefore fails a test just as a missing one does.
class TextIndexTest : public BlobTest {
protected:
    // The hooks sit on the manager that GetEngineManager returns, not on the fixture, so a filter
    // left set would go on changing the keys of later tests.
    void TearDown() override {
        GetEngineManager().Hooks().OnTextIndexFilter = nullptr;
        GetEngineManager().Hooks().OnTextIndexTokenFilter = nullptr;
        BlobTest::TearDown();
    }
    // An empty string leaves its field unset in the new buffer. The result of Append serves the
    // tests as the record number.
    int32_t AppendTexts(TVORKELCursor& C, const std::string& Title, const std::string& Body) {
        std::vector<uint8_t> buffer = NewBuffer(C);
        if (!Title.empty()) SetTitle(C, buffer, Title);
        if (!Body.empty()) SetBlob(C, buffer, kBody, Body);
        return Append(C, buffer);
    }
};

TEST_F(TextIndexTest, KeysOfAStringAndAMemo) {
    TVORKELCursor& c = Open("Notes", true);
    AppendTexts(c, "The cat, the CAT and the dog", "don't a-b " + std::string(70, 'x'));
    // CAT occurs twice but gets one key, and "the" and "and" get none. The apostrophe vanishes
    // inside DONT, the hyphen splits "a-b", and the 70 letters are cut to 61.
    const std::vector<std::string> expected{
        "2 CAT 1", "2 DOG 1", "3 B 1", "3 DONT 1", "3 " + std::string(61, 'X') + " 1",
    };
    EXPECT_EQ(expected, TextKeys(c));
    // "A" is a stop word.
    std::vector<uint8_t> record = ReadRecord(c, 1);
    EXPECT_TRUE(c.VerifyTextIndexKeys(record.data(), 1));
}

TEST_F(TextIndexTest, AModifyTouchesOnlyTheWordsThatChanged) {
    TVORKELCursor& c = Open("Notes", true);
    const int32_t number = AppendTexts(c, "title", "red green");
    // RED's key is taken away behind the index's back: a modify that
    // rewrote every key would bring it back.
    uint8_t key[vorkelcn::MaxKeyBufferSize] = {};
    TVORKELCursor::BuildTextIndexKey(kBody, "RED", 1, key);
    // DeleteKey is given only the key, so the text index has to be selected first.
    c.SelectIndexPosition(TextIndexPosition);
    c.DeleteKey(key);

    std::vector<uint8_t> record = ReadRecord(c, number);
    // "Red" differs from the old "red" in case alone, so it counts as unchanged; GREEN must go and
    // BLUE must come.
    SetBlob(c, record, kBody, "Red blue");
    // While the memo is open its field holds a negative number, and the negated value finds the
    // buffer. That buffer still has the text from before SetBlob, which tells the old words from
    // the new.
    const TVORKELBlobBuffer* open = c.FindBlobBuffer(-FieldValue(c, record, kBody));
    EXPECT_EQ("red green", std::string(reinterpret_cast<const char*>(open->OldBuffer()),
                                       static_cast<std::size_t>(open->OldSize())));
    SetTitle(c, record, "TITLE");
    Modify(c, record, number);
    EXPECT_EQ((std::vector<std::string>{"2 TITLE 1", "3 BLUE 1"}), TextKeys(c));
    EXPECT_EQ("Red blue", ReadBlob(c, record, kBody));

    // Without a change there is nothing to do.
    const std::vector<uint8_t> stored = ReadRecord(c, number);
    EXPECT_FALSE(c.UpdateTextIndexKeys(stored.data(), stored.data(), number));
}

TEST_F(TextIndexTest, DeletingARecordRemovesItsKeys) {
    TVORKELCursor& c = Open("Notes", true);
    AppendTexts(c, "keep", "stays");
    const int32_t number = AppendTexts(c, "goes", "away now");
    Delete(c, number);
    EXPECT_EQ((std::vector<std::string>{"2 KEEP 1", "3 STAYS 1"}), TextKeys(c));
}

TEST_F(TextIndexTest, FiltersAreObeyedAndTheirExceptionsChangeNothing) {
    TVORKELCursor& c = Open("Notes", true);
    auto& hooks = GetEngineManager().Hooks();
    // The filter gets the word as written: comparing with lower-case "secret" works although keys
    // are upper-cased.
    hooks.OnTextIndexTokenFilter = [](const std::string&, const std::string&, const std::string& Word, bool& Include) {
        Include = Word != "secret";
    };
    // The text filter runs before the split into words, so the title's key comes from the
    // replacement.
    hooks.OnTextIndexFilter = [](const std::string& Table, const std::string& Field, std::string& Text) {
        if (Table == "Notes" && Field == "Title") Text = "replaced";
    };
    AppendTexts(c, "original", "public secret");
    EXPECT_EQ((std::vector<std::string>{"2 REPLACED 1", "3 PUBLIC 1"}), TextKeys(c));

    hooks.OnTextIndexTokenFilter = [](const std::string&, const std::string&, const std::string&, bool&) {
        throw std::runtime_error("token handler failed");
    };
    hooks.OnTextIndexFilter = [](const std::string&, const std::string&, std::string&) {
        throw std::runtime_error("text handler failed");
    };
    // Both filters throw here, yet the append must succeed and record 2 must get the keys of its
    // unfiltered texts.
    AppendTexts(c, "plain", "words");
    EXPECT_EQ((std::vector<std::string>{"2 PLAIN 2", "2 REPLACED 1", "3 PUBLIC 1", "3 WORDS 2"}), TextKeys(c));
}

TEST_F(TextIndexTest, VerificationFindsAMissingKeyAndARebuildRestoresIt) {
    TVORKELCursor& c = Open("Notes", true);
    const int32_t number = AppendTexts(c, "alpha beta", "gamma");
    std::vector<uint8_t> record = ReadRecord(c, number);
    ASSERT_TRUE(c.VerifyTextIndexKeys(record.data(), number));
    uint8_t key[vorkelcn::MaxKeyBufferSize] = {};
    TVORKELCursor::BuildTextIndexKey(kBody, "GAMMA", 1, key);
    c.SelectIndexPosition(TextIndexPosition);
    c.DeleteKey(key);
    EXPECT_FALSE(c.VerifyTextIndexKeys(record.data(), number));
    // ALPHA and BETA still have their keys, so the rebuild runs over a partly indexed record.
    c.BuildTextIndexKeys(record.data(), number);
    EXPECT_TRUE(c.VerifyTextIndexKeys(record.data(), number));
    EXPECT_EQ(0, OpenCount(c));
}

TEST_F(TextIndexTest, AJapaneseTextIsSplitOnlyAtSpaceCharacters) {
    TVORKELCursor& c = Open("Notes", true);
    // 表 is 95 5C: its second byte is a backslash, a space character alone.
    const std::string hyou = "\x95\x5C";
    const std::string ji = "\x8E\xA6";  // 示
    const std::string text = hyou + ji + " abc" + hyou;
    AppendTexts(c, "", text);
    EXPECT_EQ((std::vector<std::string>{"3 ABC" + hyou + " 1", "3 " + hyou + ji + " 1"}), TextKeys(c));
    // 31 double-byte characters: the 61-byte cut keeps 30 whole ones.
    std::string longWord;
    // 31 characters make 62 bytes. A cut at 61 would leave half of the last one, so the word ends
    // at 60.
    for (int i = 0; i < 31; ++i) longWord += hyou;
    vorkellb::TVORKELLocaleStringList words;
    c.BuildFieldWordList("Body", longWord.data(), static_cast<int32_t>(longWord.size()), words, false, false);
    ASSERT_EQ(1, words.Count());
    EXPECT_EQ(60u, words[0].size());
}

TEST_F(TextIndexTest, TextSearchAndTextOccurs) {
    TVORKELCursor& c = Open("Notes", true);
    // The table below keeps only a pointer to this text, so the string must outlive it.
    const std::string seventy(70, 'y');
    const struct {
        // A trailing * matches by prefix: "ca*" finds Catalogue, "ca" does not. Stop words are
        // dropped from the search, but "th*" still counts "the" in the value.
        const char* Search;
        std::string Value;
        // Each remaining search word must occur, so "cat bird" fails on "the cat". A search left
        // without words, such as "the" or an empty one, is found with count 0.
        bool Found;
        // Counts the value's matching words, even when the search fails: "cat bird" gives 1. A
        // repeated search word adds nothing, so "dog dog" gives 3, not 6.
        int32_t Count;
    } cases[] = {
        {"ca*", "Catalogue of things", true, 1},
        {"ca", "Catalogue of things", false, 0},
        {"the dog", "a dog barks", true, 1},
        {"dog", "dog dog Dog", true, 3},
        {"do*", "dog doll", true, 2},
        {"dog dog", "dog dog Dog", true, 3},
        {"th*", "the cat and that", true, 2},
        {"the", "nothing here", true, 0},
        {"", "anything", true, 0},
        {"cat bird", "the cat", false, 1},
        {"don't", "dont stop", true, 1},
        {"a-b", "b only", true, 1},  // A is a stop word
        {"a-c", "b only", false, 0},
        {seventy.c_str(), std::string(61, 'y') + "zzz", true, 1},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(std::string(item.Search) + " in " + item.Value);
        const auto searchSize = static_cast<int32_t>(std::strlen(item.Search));
        const auto valueSize = static_cast<int32_t>(item.Value.size());
        EXPECT_EQ(item.Found, c.TextSearch(kBody, "Body", item.Search, searchSize, item.Value.data(), valueSize));
        EXPECT_EQ(item.Count, c.TextOccurs(kBody, "Body", item.Search, searchSize, item.Value.data(), valueSize));
    }
}

TEST_F(TextIndexTest, TheEvaluatorAsksTheCursor) {
    TVORKELCursor& c = Open("Notes", true);
    // No record was appended; the answer comes from the text passed in.
    EXPECT_TRUE(c.TextSearch(kTitle, "Title", "red*", 4, "Reddish sky", 11));
    EXPECT_TRUE(c.IsTextIndexField(kTitle));
    EXPECT_TRUE(c.IsTextIndexField(kBody));
    EXPECT_FALSE(c.IsTextIndexField(kPic));
}

}  // namespace
}  // namespace blob_test
