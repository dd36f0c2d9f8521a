#include "engine/storage/support/text/icu_collation.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/storage/support/text/cp932_chars.h"
#include "engine/storage/os/locale_table.h"

namespace vorkellb::icu_collation {
namespace {

// Work space that stays on the stack for ordinary texts.
template <typename T, std::size_t Inline = 256>
class SmallBuffer {
public:
    explicit SmallBuffer(std::size_t Capacity = 0) { Reserve(Capacity); }
    SmallBuffer(const SmallBuffer&) = delete;
    SmallBuffer& operator=(const SmallBuffer&) = delete;
    // Makes room for Capacity elements; the contents are not kept.
    void Reserve(std::size_t Capacity) {
        if (Capacity <= capacity_) return;
        heap_ = std::make_unique<T[]>(Capacity);
        data_ = heap_.get();
        capacity_ = Capacity;
    }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    std::size_t capacity() const { return capacity_; }
    std::size_t size = 0;

private:
    T inline_[Inline];
    std::unique_ptr<T[]> heap_;
    T* data_ = inline_;
    std::size_t capacity_ = Inline;
};

using UnitBuffer = SmallBuffer<char16_t>;

void DecodeInto(const char* S, std::size_t N, UnitBuffer& Out) {
    Out.Reserve(N);
    Out.size = cp932::Decode(S, N, Out.data());
}

const UChar* U(const char16_t* p) { return reinterpret_cast<const UChar*>(p); }
UChar* U(char16_t* p) { return reinterpret_cast<UChar*>(p); }

// A locale's two collators for one sort kind: Primary decides most
// comparisons at once; Full (identical strength) decides between texts that
// are equal at the primary level, after the marks and, when asked, the case
// have been taken out of them. Width, kana type and case (unless ignored)
// therefore still tell texts apart, as the locale comparison wants.
struct Collators {
    UCollator* Primary = nullptr;
    UCollator* Full = nullptr;
    bool Valid() const { return Primary != nullptr && Full != nullptr; }
};

UCollator* OpenCollator(const char* icuLocale, bool wordSort, UColAttributeValue strength) {
    UErrorCode err = U_ZERO_ERROR;
    UCollator* c = ucol_open(icuLocale, &err);
    if (U_FAILURE(err)) return nullptr;
    ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING, wordSort ? UCOL_SHIFTED : UCOL_NON_IGNORABLE, &err);
    ucol_setAttribute(c, UCOL_STRENGTH, strength, &err);
    if (U_FAILURE(err)) {
        ucol_close(c);
        return nullptr;
    }
    return c;
}

class CollatorCache {
public:
    const Collators* Find(uint32_t localeId, bool wordSort) {
        const uint64_t key = static_cast<uint64_t>(localeId) << 1 | (wordSort ? 1 : 0);
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = entries_.find(key);
        if (it != entries_.end()) return it->second.get();
        auto entry = std::make_unique<Collators>();
        if (const TVORKELLocaleTableEntry* locale = FindLocaleTableEntry(localeId)) {
            entry->Primary = OpenCollator(locale->ICULocale, wordSort, UCOL_PRIMARY);
            entry->Full = OpenCollator(locale->ICULocale, wordSort, UCOL_IDENTICAL);
        }
        return entries_.emplace(key, std::move(entry)).first->second.get();
    }

private:
    std::mutex mutex_;
    std::unordered_map<uint64_t, std::unique_ptr<Collators>> entries_;
};

const Collators& CollatorsFor(uint32_t localeId, bool wordSort) {
    // Collators live as long as the process; each thread remembers the last
    // one it used so that repeated comparisons under one locale take no lock.
    static CollatorCache* cache = new CollatorCache;
    struct LastUsed {
        uint32_t LocaleID = 0;
        bool WordSort = false;
        const Collators* Entry = nullptr;
    };
    thread_local LastUsed last;
    if (last.Entry == nullptr || last.LocaleID != localeId || last.WordSort != wordSort) {
        last.Entry = cache->Find(localeId, wordSort);
        last.LocaleID = localeId;
        last.WordSort = wordSort;
    }
    return *last.Entry;
}

int Sign(UCollationResult r) { return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0); }

// The canonical decomposition (NFD) of a text. False when ICU fails.
bool Decompose(const UnitBuffer& In, UnitBuffer& Out) {
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&err);
    if (U_FAILURE(err)) return false;
    int32_t n = unorm2_normalize(nfd, U(In.data()), static_cast<int32_t>(In.size), U(Out.data()),
                                 static_cast<int32_t>(Out.capacity()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        err = U_ZERO_ERROR;
        Out.Reserve(static_cast<std::size_t>(n));
        n = unorm2_normalize(nfd, U(In.data()), static_cast<int32_t>(In.size), U(Out.data()),
                             static_cast<int32_t>(Out.capacity()), &err);
    }
    if (U_FAILURE(err)) return false;
    Out.size = static_cast<std::size_t>(n);
    return true;
}

// Takes the non-spacing marks (after canonical decomposition) and, when asked,
// the case out of a text. False when ICU fails.
bool Neutralise(const UnitBuffer& In, const CompareOptions& Options, UnitBuffer& Out) {
    UnitBuffer work;
    const UnitBuffer* src = &In;
    if (Options.IgnoreNonSpace) {
        if (!Decompose(In, work)) return false;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < work.size; ++i) {
            const char16_t c = work.data()[i];
            if (u_charType(c) != U_NON_SPACING_MARK) work.data()[kept++] = c;
        }
        work.size = kept;
        src = &work;
    }
    if (Options.IgnoreCase) {
        UErrorCode err = U_ZERO_ERROR;
        int32_t n = u_strFoldCase(U(Out.data()), static_cast<int32_t>(Out.capacity()), U(src->data()),
                                  static_cast<int32_t>(src->size), U_FOLD_CASE_DEFAULT, &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            err = U_ZERO_ERROR;
            Out.Reserve(static_cast<std::size_t>(n));
            n = u_strFoldCase(U(Out.data()), static_cast<int32_t>(Out.capacity()), U(src->data()),
                              static_cast<int32_t>(src->size), U_FOLD_CASE_DEFAULT, &err);
        }
        if (U_FAILURE(err)) return false;
        Out.size = static_cast<std::size_t>(n);
    } else {
        Out.Reserve(src->size);
        std::memcpy(Out.data(), src->data(), src->size * sizeof(char16_t));
        Out.size = src->size;
    }
    return true;
}

}  // namespace

int CompareText(uint32_t LocaleID, const CompareOptions& Options, const char* S1, std::size_t N1,
                 const char* S2, std::size_t N2) {
    const Collators& collators = CollatorsFor(LocaleID, Options.WordSort);
    if (!collators.Valid()) return -2;
    if (N1 == N2 && (N1 == 0 || std::memcmp(S1, S2, N1) == 0)) return 0;
    UnitBuffer a, b;
    DecodeInto(S1, N1, a);
    DecodeInto(S2, N2, b);
    const int primary = Sign(ucol_strcoll(collators.Primary, U(a.data()), static_cast<int32_t>(a.size),
                                          U(b.data()), static_cast<int32_t>(b.size)));
    if (primary != 0) return primary;
    UnitBuffer na, nb;
    if (!Neutralise(a, Options, na) || !Neutralise(b, Options, nb)) return -2;
    return Sign(ucol_strcoll(collators.Full, U(na.data()), static_cast<int32_t>(na.size), U(nb.data()),
                             static_cast<int32_t>(nb.size)));
}

bool FoldedDecomposedForm(const char* S, std::size_t N, std::u16string& Out) {
    // The comparison's last word is the identical level, which compares the
    // canonical decompositions of the folded texts: equal texts have equal
    // decompositions of their folded forms.
    UnitBuffer decoded, folded, decomposed;
    DecodeInto(S, N, decoded);
    if (!Neutralise(decoded, CompareOptions{.IgnoreNonSpace = false, .IgnoreCase = true}, folded)) return false;
    if (!Decompose(folded, decomposed)) return false;
    Out.assign(decomposed.data(), decomposed.size);
    return true;
}

bool MapCase(uint32_t LocaleID, char* S, bool Upper) {
    const TVORKELLocaleTableEntry* locale = FindLocaleTableEntry(LocaleID);
    if (locale == nullptr) return false;
    const std::size_t length = std::strlen(S);

    // Every ASCII letter maps to its ASCII partner under every locale once the
    // result must stay in the code page (a dotted or dotless i is not in it).
    bool ascii = true;
    for (std::size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(S[i]) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        for (std::size_t i = 0; i < length; ++i) {
            char& c = S[i];
            if (Upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (!Upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return true;
    }

    // One unit per character, remembering where each character's bytes are.
    // Bytes that are no character stand in as U+FFFD and are never rewritten.
    UnitBuffer units(length);
    SmallBuffer<uint32_t> offsets(length + 1);
    SmallBuffer<bool> valid(length);
    std::size_t n = 0;
    const char* end = S + length;
    for (std::size_t i = 0; i < length;) {
        const std::size_t charLength = cp932::CharLength(S + i, end);
        const auto b0 = static_cast<unsigned char>(S[i]);
        const char16_t u = charLength == 2 ? cp932::DecodePair(b0, static_cast<unsigned char>(S[i + 1]))
                                           : (b0 < 0x80 ? b0 : cp932::DecodeSingle(b0));
        offsets[n] = static_cast<uint32_t>(i);
        valid[n] = u != 0;
        units.data()[n++] = u != 0 ? u : 0xFFFD;
        i += charLength;
    }
    offsets[n] = static_cast<uint32_t>(length);

    UnitBuffer mapped(n);
    UErrorCode err = U_ZERO_ERROR;
    auto map = [&](UErrorCode& e) {
        return Upper ? u_strToUpper(U(mapped.data()), static_cast<int32_t>(mapped.capacity()), U(units.data()),
                                    static_cast<int32_t>(n), locale->ICULocale, &e)
                     : u_strToLower(U(mapped.data()), static_cast<int32_t>(mapped.capacity()), U(units.data()),
                                    static_cast<int32_t>(n), locale->ICULocale, &e);
    };
    int32_t mappedLength = map(err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        err = U_ZERO_ERROR;
        mapped.Reserve(static_cast<std::size_t>(mappedLength));
        mappedLength = map(err);
    }
    // With a mapping that changes the number of units, each character is
    // mapped on its own.
    const bool aligned = U_SUCCESS(err) && static_cast<std::size_t>(mappedLength) == n;

    for (std::size_t k = 0; k < n; ++k) {
        if (!valid[k]) continue;
        const char16_t original = units.data()[k];
        const std::size_t charLength = offsets[k + 1] - offsets[k];
        auto tryWrite = [&](char16_t candidate) {
            if (candidate == original) return true;
            char bytes[2];
            if (cp932::Encode(candidate, bytes) != charLength) return false;
            std::memcpy(S + offsets[k], bytes, charLength);
            return true;
        };
        if (aligned && tryWrite(mapped.data()[k])) continue;
        const UChar32 simple = Upper ? u_toupper(original) : u_tolower(original);
        if (simple <= 0xFFFF) tryWrite(static_cast<char16_t>(simple));
    }
    return true;
}

}  // namespace vorkellb::icu_collation
