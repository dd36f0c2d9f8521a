// The full-text index built over stored records (a text index added by an
// alter, a repair's rebuild) gathers its keys and writes them in index
// order; it must come out as the index kept record by record while the
// records were appended: every key, in order, pointing at its
// record, a sound tree, and the same TEXTSEARCH answers, for texts with
// repeated words, mixed case, accents under a collation, NULL titles, empty
// memos, texts of stop words only, very long texts, records given up
// halfway or after and words past the 61 characters a key holds.
#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/fulltext/text_gather.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/tables/index_file.h"
#include "tests/engine/cursor/blobs/blob_test_support.h"

namespace blob_test {
namespace {

constexpr int32_t kRecords = 260;

// Title and body of record I.
struct TTexts {
    std::string Title;  // empty: NULL
    std::string Body;   // empty: no memo value
};

TTexts TextsOf(int32_t I) {
    // Duplicates in several cases, accented forms that the German collation
    // takes for the plain ones, a stop word and words longer than a key holds.
    static const char* const words[] = {
        "apple", "Apple", "APPLE", "m\xFCller", "MULLER", "M\xDCLLER", "caf\xE9", "Cafe", "the", "a",
        "zebra", "yak", "x-ray", "don't", "dont", "river", "River", "stone", "Stones", "\xE9t\xE9",
    };
    constexpr int32_t count = static_cast<int32_t>(sizeof(words) / sizeof(words[0]));
    TTexts texts;
    if (I % 5 != 0) texts.Title = std::string(words[(I * 3) % count]) + " " + words[(I * 11 + 1) % count];
    if (I % 9 != 4) {
        const int32_t length = 3 + (I * 13) % 17;
        for (int32_t w = 0; w < length; ++w) {
            if (w > 0) texts.Body += (w % 4 == 0) ? ", " : " ";
            texts.Body += words[(I * 7 + w * w + w) % count];
        }
        if (I % 6 == 1) texts.Body += " " + std::string(70 + I % 5, static_cast<char>('k' + I % 3)) + "tail";
        if (I % 10 == 3) texts.Body += " word" + std::to_string(I);
    }
    // Texts with no word to index: stop words and punctuation only.
    if (I % 23 == 7) texts.Body = "The, a; -- ... THE: a!";
    // Very long texts over many BLOB blocks: words of their own and words shared among them.
    if (I % 61 == 5) {
        for (int32_t w = 0; w < 600; ++w) {
            texts.Body += w % 3 == 0 ? "long" + std::to_string(w % 40) + " "
                                     : "t" + std::to_string(I) + "_" + std::to_string(w) + "; ";
        }
    }
    return texts;
}

constexpr int32_t kEdgeRecords = 90;

// Texts that take the word splitting through its every turn: a word
// repeated in other cases, separators and space characters at both ends,
// CP932 words (letters among their second bytes, a lead byte at the very
// end, a lead byte before an ASCII letter), stop words, characters of
// neither set, words past the 61 bytes a key holds, words shared by many
// records, a text of more distinct words than a page of keys holds, and
// empty texts and NULL values among them.
TTexts EdgeTextsOf(int32_t I) {
    static const char* const bodies[] = {
        "",
        "  ,,apple-Apple\tAPPLE.. ",
        "The cat and THE dog; a IS it of",
        "\x93\xFA\x96\x7B\x8C\xEA \x83\x41\x83\x61 \x83\x61\x83\x41 \x82\x60\x82\x81 \x93\xFA\x96\x7B\x8C\xEA",
        "ends in a lead byte \x83",
        "don't dont DON'T wo!rd x*y=z `q`",
        "\r\n\t\x01 edge \x1F",
        "\x93\xFA\x96\x7B" "apple \x83" "apple APPLE\x83\x41 \x83\x61",
        "caf\xE9 CAF\xC9 caf\xE9s Caf\xC9",
        // Words that share their first eight bytes, or are those eight bytes
        // alone, in several cases and with double-byte characters among them.
        "Internationale internationally internationals INTERNATIONAL internat INTERNAT internationALE abcdefgh ABCDEFGHI "
        "abcdefghij abcdefg \x93\xFA\x96\x7B\x8C\xEA\x82\xA0x \x93\xFA\x96\x7B\x8C\xEA\x82\xA0X \x93\xFA\x96\x7B",
        "the",
    };
    static const char* const titles[] = {
        "  Apple apple  ", "\x93\xFA\x96\x7B the \x83\x61", "x-ray,X-RAY;", "..", "Edge\x83",
    };
    constexpr int32_t bodyCount = static_cast<int32_t>(sizeof(bodies) / sizeof(bodies[0]));
    TTexts texts;
    if (I % 4 != 0) texts.Title = titles[I % 5];
    const int32_t kind = I % bodyCount;
    // Kind 0 with an even number: no memo value at all.
    if (kind == 0 && I % 2 == 0) return texts;
    texts.Body = bodies[kind];
    if (kind == bodyCount - 1) return texts;
    texts.Body += " common share" + std::to_string(I % 7);
    if (I % 11 == 2) texts.Body += " " + std::string(70, 'q') + " " + std::string(61, 'Q') + "r";
    if (I % 13 == 5) {
        for (int32_t w = 0; w < 400; ++w) texts.Body += (w % 2 == 0 ? " w" : ", W") + std::to_string(w * 7 % 400);
    }
    return texts;
}

class TextBuildTest : public BlobTest {
protected:
    // A Notes table whose full-text index covers Fields (none: no text index).
    void CreateTable(const std::string& Name, int32_t LocaleID, const std::vector<int16_t>& Fields) {
        std::vector<TVORKELFieldDefinition> fields = NotesFields();
        TVORKELIndexDefinition primary = MakeAutoPrimaryIndexDefinition();
        TVORKELIndexDefinition text = TextDefinition(Fields);
        TVORKELTableCreateParams params;
        params.UserMajorVersion = 1;
        params.IndexPageSize = 1024;
        params.BlobBlockSize = 512;
        params.LocaleID = LocaleID;
        for (auto& field : fields) params.FieldDefinitions.push_back(&field);
        params.IndexDefinitions[vorkelcn::PrimaryIndexPos] = &primary;
        params.IndexDefinitions[vorkelcn::TextIndexPos] = &text;
        S().Close(static_cast<TVORKELTableManager*>(S().Database().CreateTable(Name, false, params)));
    }
    static std::vector<TVORKELFieldDefinition> NotesFields() {
        std::vector<TVORKELFieldDefinition> fields{
            cursor_test::Field("ID", vorkelcn::dtInteger),
            cursor_test::Field("Title", vorkelcn::dtString, 0, 40),
            cursor_test::Field("Body", vorkelcn::dtBlob, vorkelcn::stMemo),
            cursor_test::Field("Pic", vorkelcn::dtBlob, vorkelcn::stGraphic),
            cursor_test::Field("Packed", vorkelcn::dtBlob, vorkelcn::stMemo),
        };
        table_test::LayOut(fields);
        return fields;
    }
    static TVORKELIndexDefinition TextDefinition(const std::vector<int16_t>& Fields) {
        TVORKELIndexDefinition text = MakeTextIndexDefinition();
        text.KeyFieldCount = static_cast<uint8_t>(Fields.size());
        for (std::size_t i = 0; i < Fields.size(); ++i) text.KeyFields[i] = Fields[i];
        return text;
    }

    // Appends the records through the cursor's own writing.
    static void Fill(TVORKELCursor& C, TTexts (*Texts)(int32_t) = TextsOf, int32_t Records = kRecords) {
        for (int32_t i = 1; i <= Records; ++i) {
            const TTexts texts = Texts(i);
            std::vector<uint8_t> buffer = NewBuffer(C);
            C.PutField(kId, buffer.data(), &i, false, false);
            if (!texts.Title.empty()) SetTitle(C, buffer, texts.Title);
            if (!texts.Body.empty()) SetBlob(C, buffer, kBody, texts.Body);
            C.AppendRecord(buffer.data(), false, true, false, false, false);
            C.ReleaseBlobHandles(buffer.data(), false);
        }
        ASSERT_EQ(Records, C.GetTotalRecordCount());
    }

    static bool IsLive(TVORKELCursor& C, int32_t Number) {
        TVORKELRecord* record = nullptr;
        while (!C.GetRecord(Number, false, true, record, 0)) {
        }
        const bool live = record->Status() != vorkelcn::rsFree;
        C.PutRecord(record);
        return live;
    }

    // Every key of the full-text index in index order: field, word bytes and
    // record ID, then the record number the key points at.
    static std::vector<std::string> AllKeys(TVORKELCursor& C) {
        std::vector<std::string> keys;
        const uint8_t saved = C.GetIndexPos();
        C.SelectIndexPosition(TextIndexPosition);
        for (bool found = C.PositionOnFirstKey(); found; found = C.StepNextKey()) {
            std::string key(reinterpret_cast<const char*>(C.GetCurrentKey()), vorkelcn::TextIndexKeySize);
            key += std::to_string(C.GetCurRecordNumber());
            keys.push_back(key);
        }
        if (saved != TextIndexPosition && saved != NoIndexChosen) C.SelectIndexPosition(saved);
        return keys;
    }

    // The whole index checked: each live record's words point at it, the
    // tree's pages hold their keys in order and counts, and every key is
    // the same as in Expected (the index kept record by record).
    static void ExpectSameIndex(TVORKELCursor& C, const std::vector<std::string>& Expected) {
        const std::vector<std::string> keys = AllKeys(C);
        EXPECT_EQ(Expected.size(), keys.size());
        EXPECT_TRUE(Expected == keys) << "the keys differ";
        C.SelectIndexPosition(TextIndexPosition);
        const int32_t root = C.GetTableManager()->GetRootPageNumber(TextIndexPosition);
        EXPECT_TRUE(C.VerifyIndexPage(root, nullptr, static_cast<int32_t>(keys.size())));
        for (int32_t number = 1; number <= C.GetPhysicalRecordsUsed(); ++number) {
            if (!IsLive(C, number)) continue;
            std::vector<uint8_t> record = ReadRecord(C, number);
            EXPECT_TRUE(C.VerifyTextIndexKeys(record.data(), number)) << "record " << number;
        }
        EXPECT_EQ(0, OpenCount(C));
    }

    // The IDs of the records a filter lets through.
    static std::set<int32_t> FilterIDs(TVORKELCursor& C, const std::string& Filter) {
        int32_t handle = 0;
        C.AddFilter(&Filter, nullptr, false, {}, false, true, false, false, handle);
        C.ActivateFilter(handle);
        std::set<int32_t> ids;
        std::vector<uint8_t> buffer(C.GetRecordSize());
        C.SetIndexPos(PrimaryIndexPosition);
        C.SetToBegin();
        while (C.GetNextRecord(buffer.data()) == 0) ids.insert(FieldValue(C, buffer, kId));
        C.DropFilter(handle, false);
        return ids;
    }

    // The IDs whose title or body holds every word of Search, asked record by record.
    static std::set<int32_t> ScannedIDs(TVORKELCursor& C, const std::string& Search, uint16_t Field,
                                        TTexts (*Texts)(int32_t) = TextsOf, int32_t Records = kRecords) {
        std::set<int32_t> ids;
        for (int32_t i = 1; i <= Records; ++i) {
            const TTexts texts = Texts(i);
            const std::string& value = Field == kTitle ? texts.Title : texts.Body;
            if (value.empty()) continue;
            if (C.TextSearch(Field, Field == kTitle ? "Title" : "Body", Search.data(),
                             static_cast<int32_t>(Search.size()), value.data(), static_cast<int32_t>(value.size()))) {
                ids.insert(i);
            }
        }
        return ids;
    }

    static void ExpectSameSearches(TVORKELCursor& Built, TVORKELCursor& Kept) {
        const std::vector<std::string> searches = {
            "apple", "APPLE river", "m\xFCller", "muller", "cafe", "caf\xE9", "dont", "x-ray", "ri*", "M\xDC*",
            "stones", "stone", "the zebra", std::string(70, 'k'), "kkk*", "word3", "wor*", "yak cafe river",
            "nothing", "long7", "LONG39 apple", "t5_599", "t66_400", "t66*",
        };
        ExpectSameSearches(Built, Kept, searches, TextsOf, kRecords);
    }
    static void ExpectSameSearches(TVORKELCursor& Built, TVORKELCursor& Kept, const std::vector<std::string>& Searches,
                                   TTexts (*Texts)(int32_t), int32_t Records) {
        for (const std::string& search : Searches) {
            for (const uint16_t field : {kTitle, kBody}) {
                SCOPED_TRACE(search + (field == kTitle ? " in Title" : " in Body"));
                const std::string filter =
                    "TEXTSEARCH('" + search + "' IN " + (field == kTitle ? "Title" : "Body") + ")";
                const std::set<int32_t> built = FilterIDs(Built, filter);
                EXPECT_EQ(FilterIDs(Kept, filter), built);
                EXPECT_EQ(ScannedIDs(Built, search, field, Texts, Records), built);
            }
        }
    }

    // Adds Body to the full-text index of Name (which covers Title only).
    void AddBodyToTextIndex(const std::string& Name, int32_t LocaleID) {
        std::vector<TVORKELFieldDefinition> fields = NotesFields();
        TVORKELCursor& open = Open(Name, true);
        TVORKELIndexDefinition primary = *open.GetTableManager()->GetIndexDefinition(PrimaryIndexPosition);
        platform::TStringList stopWords;
        const vorkellb::TVORKELLocaleStringList& current = open.GetTextStopWords();
        for (int i = 0; i < current.Count(); ++i) stopWords.Add(current[i]);
        const vorkellb::TVORKELCharSet space = open.GetTextSpaceChars();
        const vorkellb::TVORKELCharSet include = open.GetTextIncludeChars();
        Free(open);
        TVORKELIndexDefinition text = TextDefinition({kTitle, kBody});
        std::vector<vorkelcn::pVORKELFieldDefinition> fieldPointers;
        for (auto& field : fields) fieldPointers.push_back(&field);
        std::array<vorkelcn::pVORKELIndexDefinition, 32> indexPointers{};
        indexPointers[PrimaryIndexPosition] = &primary;
        indexPointers[TextIndexPosition] = &text;
        TVORKELCursor& alter = NewCursor(Name, true);
        alter.AlterTable(LocaleID, 1, 0, false, "", "", 1024, 512, -1, &stopWords, space, include, true, false, false,
                         static_cast<uint16_t>(fieldPointers.size()), fieldPointers.data(), 0, indexPointers.data());
        Free(alter);
    }
};

class TextBuildByLocale : public TextBuildTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(TextBuildByLocale, AnIndexAddedByAnAlterEqualsTheOneKeptRecordByRecord) {
    const int32_t locale = GetParam();
    CreateTable("Kept", locale, {kTitle, kBody});
    CreateTable("Built", locale, {kTitle});
    TVORKELCursor& kept = Open("Kept", true);
    Fill(kept);
    TVORKELCursor& filled = Open("Built", true);
    Fill(filled);
    Free(filled);
    AddBodyToTextIndex("Built", locale);
    TVORKELCursor& built = Open("Built", true);
    const std::vector<std::string> expected = AllKeys(kept);
    ASSERT_GT(expected.size(), 1000u);
    ExpectSameIndex(built, expected);
    ExpectSameSearches(built, kept);
}

TEST_P(TextBuildByLocale, ARepairRebuildsTheIndexKeptRecordByRecord) {
    const int32_t locale = GetParam();
    CreateTable("Kept", locale, {kTitle, kBody});
    TVORKELCursor& kept = Open("Kept", true);
    Fill(kept);
    const std::vector<std::string> expected = AllKeys(kept);
    Free(kept);
    TVORKELCursor& repair = NewCursor("Kept", true);
    std::vector<std::string> log;
    repair.OnLog = [&](const std::string& Line) { log.push_back(Line); };
    EXPECT_TRUE(repair.RepairTable(false, false, false, true, true, false));
    Free(repair);
    TVORKELCursor& built = Open("Kept", true);
    ExpectSameIndex(built, expected);
    // A record added afterwards goes into the written tree beside the others.
    CreateTable("Again", locale, {kTitle, kBody});
    TVORKELCursor& again = Open("Again", true);
    Fill(again);
    for (TVORKELCursor* c : {&built, &again}) {
        std::vector<uint8_t> buffer = NewBuffer(*c);
        const int32_t id = kRecords + 1;
        c->PutField(kId, buffer.data(), &id, false, false);
        SetTitle(*c, buffer, "Apple late river");
        SetBlob(*c, buffer, kBody, "Caf\xE9 zebra and a new word");
        c->AppendRecord(buffer.data(), false, true, false, false, false);
        c->ReleaseBlobHandles(buffer.data(), false);
    }
    ExpectSameIndex(built, AllKeys(again));
}

INSTANTIATE_TEST_SUITE_P(Locales, TextBuildByLocale, ::testing::Values(0, 0x0407),
                         [](const ::testing::TestParamInfo<int32_t>& Info) {
                             return Info.param == 0 ? std::string("Binary") : std::string("German");
                         });

// Past the memory limit the keys held so far go into the tree in index
// order and gathering goes on; a record's keys taken back, or the records
// given up, leave no key behind.
TEST_F(TextBuildTest, KeysPastTheLimitAreInsertedInOrderAndGivenUpRecordsKeepNone) {
    CreateTable("Kept", 0, {kTitle, kBody});
    TVORKELCursor& c = Open("Kept", true);
    Fill(c);
    const std::vector<std::string> all = AllKeys(c);
    auto idOfKey = [](const std::string& Key) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(Key.data());
        return static_cast<int32_t>((static_cast<uint32_t>(bytes[64]) << 24 | bytes[65] << 16 | bytes[66] << 8 |
                                     bytes[67]) ^
                                    0x80000000U);
    };
    for (const std::size_t limit : {std::size_t{7}, std::size_t{0}}) {
        SCOPED_TRACE(limit);
        // The index emptied key by key, then built again from the records.
        c.SelectIndexPosition(TextIndexPosition);
        for (const std::string& key : AllKeys(c)) c.DeleteKey(reinterpret_cast<const uint8_t*>(key.data()));
        ASSERT_TRUE(AllKeys(c).empty());
        std::vector<int32_t> givenUp;
        std::set<int32_t> givenUpIDs;
        {
            TTextKeyGathering gathering(c, limit);
            for (int32_t number = 1; number <= c.GetPhysicalRecordsUsed(); ++number) {
                if (!IsLive(c, number)) continue;
                std::vector<uint8_t> record = ReadRecord(c, number);
                if (limit == 0) {
                    // Gathered, taken back as a record failing halfway would be, and gathered again.
                    const std::size_t mark = gathering.Count();
                    c.BuildTextIndexKeys(record.data(), number);
                    gathering.Truncate(mark);
                    if (number % 50 == 3) {
                        givenUp.push_back(number);
                        givenUpIDs.insert(TVORKELCursor::GetRecordID(record.data()));
                    }
                }
                c.BuildTextIndexKeys(record.data(), number);
            }
            gathering.Forget(givenUp);
            gathering.Write();
        }
        std::vector<std::string> expected;
        for (const std::string& key : all) {
            if (givenUpIDs.count(idOfKey(key)) == 0) expected.push_back(key);
        }
        if (limit == 0) {
            ASSERT_GE(givenUp.size(), 4u);
            ASSERT_LT(expected.size(), all.size());
        }
        EXPECT_EQ(expected.size(), AllKeys(c).size());
        EXPECT_TRUE(AllKeys(c) == expected);
        c.SelectIndexPosition(TextIndexPosition);
        EXPECT_TRUE(c.VerifyIndexPage(c.GetTableManager()->GetRootPageNumber(TextIndexPosition), nullptr,
                                      static_cast<int32_t>(expected.size())));
    }
}

// A table without a locale and without a token filter takes its words by
// the fast splitting; a token filter that keeps every word takes them
// through the word list. Both give the same keys, whether appended record
// by record or gathered by an alter, and the same TEXTSEARCH answers. A
// third of the records is given up and appended again first: they take the
// freed slots with the highest record IDs, so that a pass in slot order
// meets the record IDs out of order.
TEST_F(TextBuildTest, TheFastSplittingGivesTheKeysOfTheWordList) {
    struct TNoFilter {
        ~TNoFilter() { GetEngineManager().Hooks().OnTextIndexTokenFilter = nullptr; }
    } noFilter;
    CreateTable("Listed", 0, {kTitle, kBody});
    CreateTable("Fast", 0, {kTitle, kBody});
    CreateTable("Added", 0, {kTitle});
    auto fill = [](TVORKELCursor& C) {
        Fill(C, EdgeTextsOf, kEdgeRecords);
        std::vector<int32_t> ids;
        for (int32_t number = C.GetPhysicalRecordsUsed(); number >= 1; --number) {
            if (number % 3 != 1) continue;
            const std::vector<uint8_t> record = ReadRecord(C, number);
            ids.push_back(FieldValue(C, record, kId));
            Delete(C, number);
        }
        for (const int32_t id : ids) {
            const TTexts texts = EdgeTextsOf(id);
            std::vector<uint8_t> buffer = NewBuffer(C);
            C.PutField(kId, buffer.data(), &id, false, false);
            if (!texts.Title.empty()) SetTitle(C, buffer, texts.Title);
            if (!texts.Body.empty()) SetBlob(C, buffer, kBody, texts.Body);
            C.AppendRecord(buffer.data(), false, true, false, false, false);
            C.ReleaseBlobHandles(buffer.data(), false);
        }
        ASSERT_EQ(kEdgeRecords, C.GetTotalRecordCount());
        ASSERT_EQ(kEdgeRecords, C.GetPhysicalRecordsUsed());
    };
    int32_t asked = 0;
    GetEngineManager().Hooks().OnTextIndexTokenFilter = [&](const std::string&, const std::string&,
                                                            const std::string&, bool&) { ++asked; };
    TVORKELCursor& listed = Open("Listed", true);
    fill(listed);
    GetEngineManager().Hooks().OnTextIndexTokenFilter = nullptr;
    ASSERT_GT(asked, 1000);
    TVORKELCursor& fast = Open("Fast", true);
    fill(fast);
    TVORKELCursor& filled = Open("Added", true);
    fill(filled);
    Free(filled);
    AddBodyToTextIndex("Added", 0);
    TVORKELCursor& added = Open("Added", true);

    const std::vector<std::string> expected = AllKeys(listed);
    ASSERT_GT(expected.size(), 2000u);
    ExpectSameIndex(fast, expected);
    ExpectSameIndex(added, expected);
    const std::vector<std::string> searches = {
        "apple", "APPLE", "cat dog", "the cat", "\x93\xFA\x96\x7B\x8C\xEA", "\x83\x61\x83\x41", "\x83\x41\x83\x61",
        "\x83\x41*", "\x82\x60\x82\x81", "internationale", "INTERNAT", "internat*", "abcdefghi",
        "\x93\xFA\x96\x7B\x8C\xEA\x82\xA0X", "dont", "word", "edge", "x-ray", "common share3", "sha*", "w12*", "W399",
        std::string(61, 'q'), "q*", "caf\xE9", "CAF\xC9", "lead", "\x93\xFA\x96\x7B" "apple", "nothing",
    };
    ExpectSameSearches(fast, listed, searches, EdgeTextsOf, kEdgeRecords);
    ExpectSameSearches(added, listed, searches, EdgeTextsOf, kEdgeRecords);
    // Keys inserted in the same order build the same pages.
    Free(fast);
    Free(listed);
    EXPECT_TRUE(os_test::ReadBytes(Path("Fast.idx")) == os_test::ReadBytes(Path("Listed.idx")));
}

}  // namespace
}  // namespace blob_test
