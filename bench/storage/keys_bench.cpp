// Key encoding and comparison, and the collation under locale 0 and under the
// Japanese locale, each beside a reference doing the same work: memcpy and
// memcmp for keys, strcmp / strcasecmp for locale 0, and ICU's own collator
// and case mapping called directly on ready UTF-16 text (the limit the
// engine's CP932 collation can reach).
#include <benchmark/benchmark.h>
#include <strings.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/support/text/collation.h"
#include "engine/storage/support/key_encoding.h"
#include "platform/core/text.h"

namespace {

// Times the key encoding, key comparison, collation and upper-casing of the engine, each against a
// plain library call on the same input. Generators with fixed seeds build the values, keys and
// words before the timed loop starts, so an engine run and its reference see identical data. The
// word sorts go through SortWords, which takes the ordering as a parameter, while the ICU sort has
// a loop of its own for UTF-16 strings. Results pass through DoNotOptimize so that the compiler
// cannot drop the work. The benchmarks share no changing state, so one can run without the others.
constexpr uint32_t kJapanese = 0x0411;
// Number of values, keys or words in one pass. It also scales the item counts, so the reported
// rate stays per item if this changes. At 4096 the doubles fill 4096 * 8 = 32,768 bytes.
constexpr std::size_t kCount = 4096;

// The generator's 32 unsigned bits are cast straight to int32_t, so about half of the values come
// out negative and the encoder meets both signs.
std::vector<int32_t> RandomIntegers() {
    std::mt19937 rng(1);
    std::vector<int32_t> v(kCount);
    for (auto& x : v) x = static_cast<int32_t>(rng());
    return v;
}

// Values run from -1e6 up to but not including 1e6, so the encoding and the key order are tried on
// both sides of zero.
std::vector<double> RandomDoubles() {
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> d(-1e6, 1e6);
    std::vector<double> v(kCount);
    for (auto& x : v) x = d(rng);
    return v;
}

using Key = std::array<uint8_t, 8>;

// Encodes the values of RandomDoubles into 8-byte keys and leaves them in random order, so that
// neighbours compare in either direction and the sort benchmarks have work to do.
std::vector<Key> RandomKeys() {
    std::vector<Key> keys(kCount);
    const auto values = RandomDoubles();
    for (std::size_t i = 0; i < kCount; ++i) vorkellb::EncodeSortableDouble(values[i], keys[i].data());
    return keys;
}

// Words that share prefixes, as in an index.
std::vector<std::string> AsciiWords() {
    // Each word is "Diary" plus 3 to 12 letters of either case, 8 to 17 characters in all: rng() %
    // 10 equal to 4 gives 7 letters and a word of 12. A comparison has to get past the five shared
    // letters before it can find a difference.
    std::mt19937 rng(3);
    std::vector<std::string> words(kCount);
    for (auto& w : words) {
        w = "Diary";
        const int length = 3 + static_cast<int>(rng() % 10);
        for (int i = 0; i < length; ++i) w += static_cast<char>((rng() % 2 ? 'a' : 'A') + rng() % 26);
    }
    return words;
}

// Joins one to three of the 17 fragments, which mix kanji, kana, half-width katakana, full-width
// letters and plain ASCII. About a third of the words are a single fragment, so 4096 words hold
// many duplicates and the sorts meet equal elements.
std::vector<std::string> JapaneseWords() {
    static const char* fragments[] = {"日記", "金銭", "出納", "天気", "晴れ", "雨", "くもり", "はなきろ", "カード",
                                   "ガス代", "でんき", "スーパー", "ｺﾝﾋﾞﾆ", "ＡＢＣ", "abc", "東京", "本"};
    std::mt19937 rng(4);
    std::vector<std::string> words(kCount);
    for (auto& w : words) {
        std::string utf8;
        const int parts = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < parts; ++i) utf8 += fragments[rng() % std::size(fragments)];
        // The literals are handled as UTF-8 while the engine's functions are given ANSI text, so
        // the conversion happens here, outside the timed loops. The ICU references turn this
        // result into UTF-16 and so start from the same words.
        w = platform::Utf8ToAnsi(utf8);
    }
    return words;
}

// --- keys ---

void BM_EncodeSortableInteger(benchmark::State& state) {
    const auto values = RandomIntegers();
    std::vector<uint8_t> out(kCount * 4);
    for (auto _ : state) {
        // Each value has its own 4-byte slot, so a pass writes 16,384 bytes from front to back and
        // the next pass overwrites them.
        for (std::size_t i = 0; i < kCount; ++i) vorkellb::EncodeSortableInteger(values[i], &out[i * 4]);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

// Moves the same number of bytes in the machine's own byte order, so the gap to the engine run is
// the cost of making the integers sortable.
void BM_EncodeInteger_Reference_memcpy(benchmark::State& state) {
    const auto values = RandomIntegers();
    std::vector<uint8_t> out(kCount * 4);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kCount; ++i) std::memcpy(&out[i * 4], &values[i], 4);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

void BM_EncodeSortableDouble(benchmark::State& state) {
    const auto values = RandomDoubles();
    std::vector<uint8_t> out(kCount * 8);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kCount; ++i) vorkellb::EncodeSortableDouble(values[i], &out[i * 8]);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

void BM_EncodeDouble_Reference_memcpy(benchmark::State& state) {
    const auto values = RandomDoubles();
    std::vector<uint8_t> out(kCount * 8);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kCount; ++i) std::memcpy(&out[i * 8], &values[i], 8);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

// Compares neighbours, keys 0 and 1, then 1 and 2, and so on. That makes kCount - 1 = 4095
// comparisons a pass, which is why the item count uses that number. The results go into a sum so
// that the calls have a visible use.
void BM_CompareByteRange(benchmark::State& state) {
    const auto keys = RandomKeys();
    for (auto _ : state) {
        int sum = 0;
        for (std::size_t i = 1; i < kCount; ++i) sum += vorkellb::CompareByteRange(keys[i - 1].data(), keys[i].data(), 8, false);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (kCount - 1)));
}

void BM_CompareKeys_Reference_memcmp(benchmark::State& state) {
    const auto keys = RandomKeys();
    for (auto _ : state) {
        int sum = 0;
        // memcmp promises just the sign of its result, not its size. The test < 0 therefore adds 0
        // or 1, and the sum counts the pairs already in ascending order.
        for (std::size_t i = 1; i < kCount; ++i) sum += std::memcmp(keys[i - 1].data(), keys[i].data(), 8) < 0;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (kCount - 1)));
}

void BM_SortKeys_CompareByteRange(benchmark::State& state) {
    const auto keys = RandomKeys();
    for (auto _ : state) {
        // Sorts a fresh copy, since a second pass over sorted keys would measure a different case.
        // The copy is inside the timed part, here and in the memcmp version, so both carry the
        // same cost.
        auto work = keys;
        std::sort(work.begin(), work.end(), [](const Key& a, const Key& b) {
            return vorkellb::CompareByteRange(a.data(), b.data(), 8, false) < 0;
        });
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

void BM_SortKeys_Reference_memcmp(benchmark::State& state) {
    const auto keys = RandomKeys();
    for (auto _ : state) {
        auto work = keys;
        std::sort(work.begin(), work.end(),
                  [](const Key& a, const Key& b) { return std::memcmp(a.data(), b.data(), 8) < 0; });
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

// --- collation, locale 0 ---

template <typename Compare>
void SortWords(benchmark::State& state, const std::vector<std::string>& words, Compare less) {
    // The sort moves pointers and leaves the strings in place. The callers pass a temporary
    // vector, which is built before this loop and lives until the call returns, so the pointers
    // stay valid. The ordering must be strict, false for equal words, or std::sort has undefined
    // behaviour.
    for (auto _ : state) {
        // Rebuilt in the original word order for each pass, so no pass starts from the sorted
        // result of the one before.
        std::vector<const char*> work;
        work.reserve(words.size());
        for (const auto& w : words) work.push_back(w.c_str());
        std::sort(work.begin(), work.end(), less);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words.size()));
}

// The engine's comparison is used like strcmp, where a result below zero means that a sorts first.
// The fourth argument is false here and true in the NoCase run.
void BM_SortWords_Locale0(benchmark::State& state) {
    SortWords(state, AsciiWords(),
              [](const char* a, const char* b) { return vorkellb::CompareLocaleText(0, a, b, false, 0) < 0; });
}

void BM_SortWords_Locale0_Reference_strcmp(benchmark::State& state) {
    SortWords(state, AsciiWords(), [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

void BM_SortWords_Locale0NoCase(benchmark::State& state) {
    SortWords(state, AsciiWords(),
              [](const char* a, const char* b) { return vorkellb::CompareLocaleText(0, a, b, true, 0) < 0; });
}

void BM_SortWords_Locale0NoCase_Reference_strcasecmp(benchmark::State& state) {
    SortWords(state, AsciiWords(), [](const char* a, const char* b) { return strcasecmp(a, b) < 0; });
}

// --- collation, Japanese locale ---

UCollator* JapaneseCollator() {
    // A static local is initialised once, on the first call, and then kept. Both ICU collation
    // benchmarks fetch it before their loops, so opening the collator is not timed.
    static UCollator* collator = [] {
        UErrorCode err = U_ZERO_ERROR;
        UCollator* c = ucol_open("ja_JP", &err);
        // At tertiary strength case still counts, so "abc" and "ABC" compare as different.
        ucol_setStrength(c, UCOL_TERTIARY);
        return c;
    }();
    return collator;
}

void BM_SortWords_Japanese(benchmark::State& state) {
    SortWords(state, JapaneseWords(), [](const char* a, const char* b) {
        return vorkellb::CompareLocaleText(kJapanese, a, b, false, 0) < 0;
    });
}

void BM_SortWords_JapaneseNoCase(benchmark::State& state) {
    SortWords(state, JapaneseWords(), [](const char* a, const char* b) {
        return vorkellb::CompareLocaleText(kJapanese, a, b, true, 0) < 0;
    });
}

// The limit: ICU's collator on text already in UTF-16.
void BM_SortWords_Japanese_Reference_ucol_strcoll(benchmark::State& state) {
    // The conversion to UTF-16 is done once, ahead of the loop, so the timed part holds no
    // decoding of ANSI text.
    std::vector<std::u16string> words;
    for (const auto& w : JapaneseWords()) words.push_back(platform::AnsiToUnicode(w));
    UCollator* collator = JapaneseCollator();
    for (auto _ : state) {
        // Points to whole strings and not to their characters, because ucol_strcoll is given
        // explicit lengths. The words vector must not change while these pointers are in use.
        std::vector<const std::u16string*> work;
        for (const auto& w : words) work.push_back(&w);
        std::sort(work.begin(), work.end(), [collator](const std::u16string* a, const std::u16string* b) {
            return ucol_strcoll(collator, reinterpret_cast<const UChar*>(a->data()), static_cast<int32_t>(a->size()),
                                reinterpret_cast<const UChar*>(b->data()), static_cast<int32_t>(b->size())) ==
                   UCOL_LESS;
        });
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words.size()));
}

void BM_CompareEqualWords_Japanese(benchmark::State& state) {
    const auto words = JapaneseWords();
    // The copies have buffers of their own, so the two addresses differ and a mere pointer test
    // could not find the words equal. With equal text no early difference can end the comparison.
    std::vector<std::string> copies = words;
    for (auto _ : state) {
        int sum = 0;
        for (std::size_t i = 0; i < words.size(); ++i) {
            sum += vorkellb::CompareLocaleText(kJapanese, words[i].c_str(), copies[i].c_str(), true, 0);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words.size()));
}

void BM_CompareEqualWords_Japanese_Reference_ucol_strcoll(benchmark::State& state) {
    std::vector<std::u16string> words;
    for (const auto& w : JapaneseWords()) words.push_back(platform::AnsiToUnicode(w));
    std::vector<std::u16string> copies = words;
    UCollator* collator = JapaneseCollator();
    for (auto _ : state) {
        int sum = 0;
        for (std::size_t i = 0; i < words.size(); ++i) {
            // UCOL_EQUAL is 0, so the sum stays 0 for these pairs and serves to keep the calls
            // alive.
            sum += ucol_strcoll(collator, reinterpret_cast<const UChar*>(words[i].data()),
                                static_cast<int32_t>(words[i].size()),
                                reinterpret_cast<const UChar*>(copies[i].data()),
                                static_cast<int32_t>(copies[i].size()));
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words.size()));
}

void BM_UpperCase_Japanese(benchmark::State& state) {
    const auto words = JapaneseWords();
    std::vector<std::string> work = words;
    for (auto _ : state) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            // Upper-casing works in place, so the original bytes are put back first; otherwise
            // later passes would meet text already converted. The copy leaves out the terminator,
            // which work still has from its construction. The converted word has to fit in the
            // length of the original.
            std::memcpy(work[i].data(), words[i].data(), words[i].size());
            vorkellb::UpperCaseWithLocale(kJapanese, work[i].data());
        }
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words.size()));
}

void BM_UpperCase_Japanese_Reference_u_strToUpper(benchmark::State& state) {
    std::vector<std::u16string> words;
    for (const auto& w : JapaneseWords()) words.push_back(platform::AnsiToUnicode(w));
    // One buffer takes the result of each word in turn. The longest word is three times the
    // five-unit half-width fragment, 15 units, so 256 leaves ample room.
    std::u16string out(256, u'\0');
    for (auto _ : state) {
        for (const auto& w : words) {
            // Reset for each word, because ICU functions return at once when they are handed a
            // failing code.
            UErrorCode err = U_ZERO_ERROR;
            u_strToUpper(reinterpret_cast<UChar*>(out.data()), 256, reinterpret_cast<const UChar*>(w.data()),
                         static_cast<int32_t>(w.size()), "ja_JP", &err);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words.size()));
}

}  // namespace

// Benchmarks run in the order of registration, which lists a reference after the engine runs it
// belongs to.
BENCHMARK(BM_EncodeSortableInteger);
BENCHMARK(BM_EncodeInteger_Reference_memcpy);
BENCHMARK(BM_EncodeSortableDouble);
BENCHMARK(BM_EncodeDouble_Reference_memcpy);
BENCHMARK(BM_CompareByteRange);
BENCHMARK(BM_CompareKeys_Reference_memcmp);
BENCHMARK(BM_SortKeys_CompareByteRange);
BENCHMARK(BM_SortKeys_Reference_memcmp);
BENCHMARK(BM_SortWords_Locale0);
BENCHMARK(BM_SortWords_Locale0_Reference_strcmp);
BENCHMARK(BM_SortWords_Locale0NoCase);
BENCHMARK(BM_SortWords_Locale0NoCase_Reference_strcasecmp);
BENCHMARK(BM_SortWords_Japanese);
BENCHMARK(BM_SortWords_JapaneseNoCase);
BENCHMARK(BM_SortWords_Japanese_Reference_ucol_strcoll);
BENCHMARK(BM_CompareEqualWords_Japanese);
BENCHMARK(BM_CompareEqualWords_Japanese_Reference_ucol_strcoll);
BENCHMARK(BM_UpperCase_Japanese);
BENCHMARK(BM_UpperCase_Japanese_Reference_u_strToUpper);
