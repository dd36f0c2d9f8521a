/*
 * Pads, cuts, searches, splits, quotes and compares 8-bit text, partly on string views and partly
 * on zero-terminated buffers of the caller. Where character boundaries matter the code steps
 * forward from the start with the cp932 helpers, because a byte taken from the middle does not
 * tell whether it begins a character. Comparisons use ICU under the user locale, with ASCII short
 * cuts when case is ignored. Searches return byte positions counted from 1, with 0 for not found.
 * Functions that fill a Destination write a closing zero and rely on the caller for the room.
 */
#include "engine/storage/support/text/text_utils.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/support/text/cp932_chars.h"
#include "engine/storage/support/text/icu_collation.h"
#include "engine/storage/os/locale_table.h"
#include "platform/core/string_list.h"

namespace vorkellb {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Turns a signed count into a usable length: negative counts give 0 and large ones stop at the
// limit, so the callers can pass the result straight to substr.
std::size_t Clamp(int n, std::size_t limit) {
    return n <= 0 ? 0 : std::min(static_cast<std::size_t>(n), limit);
}

// Byte index just past the last character of Text that is not the single
// byte C (0 when every character is C).
std::size_t EndOfLastOtherChar(std::string_view Text, char C) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < Text.size();) {
        const std::size_t next = cp932::NextCharIndex(Text, i);
        // A double-byte character always counts as other, even if its second byte equals C,
        // because the byte test applies only to characters one byte long.
        if (next - i != 1 || Text[i] != C) end = next;
        i = next;
    }
    return end;
}

int CompareUserLocale(std::string_view S1, std::string_view S2, bool CaseInsensitive) {
    // Marks are respected here, unlike the CompareOptions default, and word sort is on. The result
    // can be -2 when ICU fails, so the callers reduce it to a sign.
    const icu_collation::CompareOptions options{.IgnoreNonSpace = false, .IgnoreCase = CaseInsensitive,
                                                .WordSort = true};
    return icu_collation::CompareText(UserDefaultLocaleID, options, S1.data(), S1.size(), S2.data(), S2.size());
}

}  // namespace

std::string PadTextLeft(std::string_view Text, int Length, char Fill) {
    // Length is in bytes. A negative one counts as 0, and a text already long enough comes back
    // whole, so the subtraction below cannot go under zero.
    const std::size_t want = Length > 0 ? static_cast<std::size_t>(Length) : 0;
    if (Text.size() >= want) return std::string(Text);
    return std::string(want - Text.size(), Fill) + std::string(Text);
}

std::string PadTextRight(std::string_view Text, int Length, char Fill) {
    const std::size_t want = Length > 0 ? static_cast<std::size_t>(Length) : 0;
    if (Text.size() >= want) return std::string(Text);
    return std::string(Text) + std::string(want - Text.size(), Fill);
}

std::string RepeatText(std::string_view Text, int N) {
    std::string out;
    if (N <= 0) return out;
    out.reserve(Text.size() * static_cast<std::size_t>(N));
    for (int i = 0; i < N; ++i) out += Text;
    return out;
}

std::string LeftOfText(std::string_view Text, int Count) {
    return std::string(Text.substr(0, Clamp(Count, Text.size())));
}

std::string RightOfText(std::string_view Text, int Count) {
    const std::size_t n = Clamp(Count, Text.size());
    return std::string(Text.substr(Text.size() - n));
}

std::string MidOfText(std::string_view Text, int Start, int Count) {
    // Start counts from 1, and anything lower is taken as 1. MidOfText("abcdef", 3, 2) starts at
    // index 2 and gives "cd"; a start past the end gives an empty text.
    const std::size_t from = Start <= 1 ? 0 : static_cast<std::size_t>(Start - 1);
    if (from >= Text.size()) return {};
    return std::string(Text.substr(from, Clamp(Count, Text.size() - from)));
}

int PosOfText(std::string_view Sub, std::string_view Text) {
    const std::size_t at = cp932::FindAtChar(Text, Sub);
    return at == npos ? 0 : static_cast<int>(at + 1);
}

int LastPosOfText(std::string_view Sub, std::string_view Text) {
    std::size_t last = npos;
    // Each search resumes one character after the last hit, not after the whole of Sub, so
    // overlapping hits count: "aa" in "aaa" is found at 1 and then at 2, and 2 is returned.
    for (std::size_t at = cp932::FindAtChar(Text, Sub); at != npos;
         at = cp932::FindAtChar(Text, Sub, cp932::NextCharIndex(Text, at))) {
        last = at;
    }
    return last == npos ? 0 : static_cast<int>(last + 1);
}

void CutFirstPiece(std::string& Text, std::string_view Delimiter, std::string& Piece) {
    const std::size_t at = cp932::FindAtChar(Text, Delimiter);
    if (at == npos) {
        // Without a delimiter the whole text becomes the piece. The clear is needed because a
        // moved-from string has no guaranteed content, and SplitTextToStrings ends only when the
        // rest is empty.
        Piece = std::move(Text);
        Text.clear();
        return;
    }
    Piece = Text.substr(0, at);
    Text.erase(0, at + Delimiter.size());
}

void SplitTextToStrings(std::string_view Text, std::string_view Delimiter, platform::TStringList& List) {
    List.Clear();
    std::string rest(Text);
    std::string piece;
    // A delimiter at the very end adds no empty item, while one at the start or two in a row do:
    // ",a,,b," split at "," gives "", "a", "", "b".
    while (!rest.empty()) {
        CutFirstPiece(rest, Delimiter, piece);
        List.Add(piece);
    }
}

std::string RemoveLineBreaks(std::string_view Text) {
    std::string out;
    out.reserve(Text.size());
    for (char c : Text) {
        if (c != '\r' && c != '\n') out += c;  // neither can be the second byte of a character
    }
    return out;
}

std::string CollapseDoubledQuotes(char Q, std::string_view Text) {
    auto isQuote = [Q](char c) {
        // Either quote character as Q limits the work to that mark; any other Q collapses both
        // kinds, though a pair must still be two of the same mark.
        if (Q == '\'' || Q == '"') return c == Q;
        return c == '\'' || c == '"';
    };
    std::string out(Text);
    // Quotes lie below the second-byte range of double-byte characters.
    for (std::size_t i = out.size(); i >= 2;) {
        if (isQuote(out[i - 1]) && out[i - 2] == out[i - 1]) {
            out.erase(i - 1, 1);
            i -= 2;
        } else {
            i -= 1;
        }
    }
    return out;
}

std::string QuoteSQLStringLiteral(std::string_view Text) {
    // Builds a string expression in which control characters stand outside the quotes as +# and
    // their decimal code. The text a, line feed, b becomes 'a'+#10+'b', and a lone line feed
    // becomes ''+#10. The flag open tells whether a quoted part is under way, so that each one is
    // closed exactly once.
    std::string out = "'";
    bool open = true;
    for (char ch : Text) {
        // Unsigned, because bytes from 0x80 up would be negative in a signed char and pass for
        // control characters.
        const auto c = static_cast<unsigned char>(ch);
        if (c < ' ') {
            if (open) out += '\'';
            open = false;
            out += "+#";
            out += std::to_string(c);
        } else {
            if (!open) out += "+'";
            open = true;
            out += ch;
            if (ch == '\'') out += '\'';
        }
    }
    if (open) out += '\'';
    return out;
}

std::string CharSetToText(const TVORKELCharSet& CharSet) {
    std::string out;
    // Members come out in rising byte order. The zero byte is left out, so it is lost on the way
    // through TextToCharSet and back.
    for (int c = 1; c < 256; ++c) {
        if (CharSet.Contains(static_cast<char>(c))) out += static_cast<char>(c);
    }
    return out;
}

TVORKELCharSet TextToCharSet(std::string_view Text) {
    TVORKELCharSet set;
    // Works on single bytes, so a double-byte character puts its two bytes into the set as
    // separate members.
    for (char c : Text) set.Include(c);
    return set;
}

std::string OptimizeLevelToText(uint8_t Level) {
    switch (Level) {
        case 0: return "UN-OPTIMIZED";
        case 1: return "PARTIALLY-OPTIMIZED";
        case 2: return "OPTIMIZED";
        default: return {};
    }
}

std::string JoinTypeToText(uint8_t JoinType) {
    switch (JoinType) {
        case 0: return "CARTESIAN JOIN";
        case 1: return "INNER JOIN";
        case 2: return "LEFT OUTER JOIN";
        default: return {};
    }
}

std::string MergeTypeToText(uint8_t MergeType) {
    switch (MergeType) {
        case 1: return "UNION";
        case 2: return "UNION ALL";
        case 3: return "INTERSECT";
        case 4: return "INTERSECT ALL";
        case 5: return "EXCEPT";
        case 6: return "EXCEPT ALL";
        default: return {};
    }
}

std::string GetSQLDataTypeName(uint16_t DataType, uint16_t SubType, int32_t DataSize, int32_t Decimals) {
    const std::string size = std::to_string(DataSize);
    switch (DataType) {
        case 1: {
            // The declared length is one less than the stored size for this type: a DataSize of 21
            // gives VARCHAR(20). The BYTES and VARBYTES names below use the size unchanged.
            const std::string length = std::to_string(DataSize - 1);
            if (SubType == 31) return "CHAR(" + length + ")";
            if (SubType == 32) return "WIDECHAR(" + length + ")";
            if (SubType == 50) return "GUID";
            return "VARCHAR(" + length + ")";
        }
        case 2: return "DATE";
        case 3:
            if (SubType == 22) return "MEMO";
            if (SubType == 26) return "GRAPHIC";
            return "BLOB";
        case 4: return "BOOLEAN";
        case 5: return "SMALLINT";
        case 6: return SubType == 29 ? "AUTOINC" : "INTEGER";
        case 7: return SubType == 21 ? "MONEY" : "FLOAT";
        case 8: return "DECIMAL(0," + std::to_string(Decimals) + ")";
        case 9: return "BYTES(" + size + ")";
        case 10: return "TIME";
        case 11: return "TIMESTAMP";
        case 12: return "WORD";
        case 15: return "VARBYTES(" + size + ")";
        case 18: return "LARGEINT";
        default: return {};
    }
}

// The mask keeps the shift within 0 to 31, since shifting a 32-bit value further is undefined; bit
// 32 therefore means bit 0. ChangeFlagBit masks in the same way, so both address the same bit.
bool IsFlagBitSet(uint32_t Flags, int N) { return (Flags >> (static_cast<unsigned>(N) & 31)) & 1; }

void ChangeFlagBit(uint32_t& Flags, int N, bool On) {
    const uint32_t bit = 1u << (static_cast<unsigned>(N) & 31);
    Flags = On ? (Flags | bit) : (Flags & ~bit);
}

namespace {

// The place of a letter or digit in the user locale's case-blind order: the
// digits, then the letters whatever their case; 0 for any other byte, whose
// order is left to the collation (punctuation such as the underscore is
// passed over by its word sort before it counts at all).
uint8_t NameCharRank(char C) {
    // Ranks run from 1 to 10 for the digits and from 11 to 36 for the letters, which leaves 0 free
    // as the mark for every other byte.
    if (C >= '0' && C <= '9') return static_cast<uint8_t>(1 + (C - '0'));
    if (C >= 'a' && C <= 'z') return static_cast<uint8_t>(11 + (C - 'a'));
    if (C >= 'A' && C <= 'Z') return static_cast<uint8_t>(11 + (C - 'A'));
    return 0;
}

// Names of ASCII letters and digits compare as the collation compares them,
// character by character, without asking it; false for any other text.
bool CompareNameChars(std::string_view S1, std::string_view S2, int& Result) {
    const std::size_t common = std::min(S1.size(), S2.size());
    for (std::size_t i = 0; i < common; ++i) {
        const uint8_t r1 = NameCharRank(S1[i]);
        const uint8_t r2 = NameCharRank(S2[i]);
        // Result is left untouched whenever false is returned, and the caller then asks the
        // collation about the whole texts.
        if (r1 == 0 || r2 == 0) return false;
        if (r1 != r2) {
            // The rest must be name characters too, or the collation decides.
            for (std::size_t j = i + 1; j < S1.size(); ++j) {
                if (NameCharRank(S1[j]) == 0) return false;
            }
            for (std::size_t j = i + 1; j < S2.size(); ++j) {
                if (NameCharRank(S2[j]) == 0) return false;
            }
            Result = r1 < r2 ? -1 : 1;
            return true;
        }
    }
    // The common part is equal here, so only length can decide, provided the longer text's tail
    // holds name characters only. "ab1" against "AB" gives 1, while "ab_" against "AB" goes to the
    // collation.
    for (std::size_t j = common; j < S1.size(); ++j) {
        if (NameCharRank(S1[j]) == 0) return false;
    }
    for (std::size_t j = common; j < S2.size(); ++j) {
        if (NameCharRank(S2[j]) == 0) return false;
    }
    Result = S1.size() == S2.size() ? 0 : (S1.size() < S2.size() ? -1 : 1);
    return true;
}

}  // namespace

int CompareAnsiTextNoCase(std::string_view S1, std::string_view S2) {
    // Names are compared often (every table, column and alias look-up);
    // most are plain ASCII names, which need no collation.
    int result = 0;
    if (CompareNameChars(S1, S2, result)) return result;
    // A failed comparison (-2) becomes -1, so it is never reported as equality.
    return SignOfInteger(CompareUserLocale(S1, S2, true));
}

bool SameAnsiTextNoCase(std::string_view S1, std::string_view S2) {
    bool ascii = true;
    for (const char c : S1) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    for (const char c : S2) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Must come before the length test: only in ASCII text is each byte a character of its own
    // that can be compared singly. The loop below folds just a to z, and other bytes must be
    // identical.
    if (!ascii) return CompareAnsiTextNoCase(S1, S2) == 0;
    if (S1.size() != S2.size()) return false;
    for (std::size_t i = 0; i < S1.size(); ++i) {
        char a = S1[i];
        char b = S2[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
        if (a != b) return false;
    }
    return true;
}

int CompareAnsiText(std::string_view S1, std::string_view S2) {
    // Has no ASCII short cut, because NameCharRank gives both cases of a letter the same rank and
    // could not tell "a" from "A".
    return SignOfInteger(CompareUserLocale(S1, S2, false));
}

int SignOfInteger(int32_t Value) { return Value < 0 ? -1 : (Value > 0 ? 1 : 0); }

std::string CutTextAtChar(std::string_view Text, std::size_t MaxBytes) {
    // No character runs past the end of the text, so a text within the
    // limit is kept whole.
    if (Text.size() <= MaxBytes) return std::string(Text);
    std::size_t end = 0;
    while (end < Text.size()) {
        const std::size_t next = cp932::NextCharIndex(Text, end);
        // Stops before the first character that would cross the limit. Two double-byte characters
        // cut to 3 bytes keep only the first one, 2 bytes long.
        if (next > MaxBytes) break;
        end = next;
    }
    return std::string(Text.substr(0, end));
}

// The test comes first because adding 1 to INT32_MAX would overflow. The wrap goes to 1, so a
// positive counter stays positive.
int32_t IncrementWithWrap(int32_t Value) { return Value == INT32_MAX ? 1 : Value + 1; }

void TrimZStringLeft(char* Text, char C) {
    const std::size_t length = std::strlen(Text);
    std::size_t skip = 0;
    // A leading byte equal to C is always a character of its own unless it
    // is a lead byte, which C (a single-byte character) cannot stand for.
    while (skip < length && Text[skip] == C &&
           cp932::CharLength(Text + skip, Text + length) == 1) {
        ++skip;
    }
    // The ranges overlap, hence memmove, and the extra byte carries the closing zero along. Two
    // blanks before "ab" give length 4 and skip 2, so 3 bytes move.
    std::memmove(Text, Text + skip, length - skip + 1);
}

void TrimZStringRight(char* Text, char C) {
    // The end found is at most the text's length, so the zero lands inside the text or on its old
    // terminator. A text made only of C becomes empty.
    Text[EndOfLastOtherChar(Text, C)] = 0;
}

void TrimZStringBothEnds(char* Text, char C) {
    TrimZStringLeft(Text, C);
    TrimZStringRight(Text, C);
}

void LeftOfZString(const char* Source, int N, char* Destination) {
    // strnlen reads no more than N bytes, so Source needs no closing zero within that range. The
    // memmove lets Destination be Source itself.
    const std::size_t n = N <= 0 ? 0 : strnlen(Source, static_cast<std::size_t>(N));
    std::memmove(Destination, Source, n);
    Destination[n] = 0;
}

void RightOfZString(const char* Source, int N, char* Destination) {
    const std::size_t length = std::strlen(Source);
    // Asking for more bytes than the text has gives an empty result, whereas RightOfText returns
    // the whole text in that case.
    if (N < 0 || length < static_cast<std::size_t>(N)) {
        Destination[0] = 0;
        return;
    }
    const std::size_t n = static_cast<std::size_t>(N);
    std::memmove(Destination, Source + length - n, n);
    Destination[n] = 0;
}

void RepeatZString(const char* Source, int N, char* Destination) {
    const std::size_t length = std::strlen(Source);
    char* out = Destination;
    // Needs room for N times the length plus the closing zero, and Source must not overlap
    // Destination. With N at or below 0 only the zero is written.
    for (int i = 0; i < N; ++i, out += length) std::memcpy(out, Source, length);
    *out = 0;
}

int PosInZString(const char* Sub, const char* Text) {
    const std::size_t at = cp932::FindAtChar(Text, Sub);
    return at == npos ? 0 : static_cast<int>(at + 1);
}

// Hits do not overlap, because each search resumes after the whole of Sub: "aa" occurs once in
// "aaa" and twice in "aaaa". ReplaceInZString advances in the same way, which keeps
// ReplacedZStringLength right.
int CountInZString(const char* Sub, const char* Text) {
    const std::string_view text(Text), sub(Sub);
    int count = 0;
    for (std::size_t at = cp932::FindAtChar(text, sub); at != npos;
         at = cp932::FindAtChar(text, sub, at + sub.size())) {
        ++count;
    }
    return count;
}

int ReplacedZStringLength(const char* Find, const char* Replace, const char* Source) {
    const auto findLength = static_cast<int>(std::strlen(Find));
    const auto replaceLength = static_cast<int>(std::strlen(Replace));
    // The closing zero is not included. Replacing "-" by "--" in "a-b-c" gives 5 + 2 * (2 - 1) =
    // 7; the difference is negative when the replacement is shorter.
    return static_cast<int>(std::strlen(Source)) + CountInZString(Find, Source) * (replaceLength - findLength);
}

void ReplaceInZString(const char* Find, const char* Replace, const char* Source, char* Destination) {
    const std::string_view find(Find), replace(Replace), source(Source);
    // Texts that compare equal but differ in length are still replaced, so the
    // result always has the length ReplacedZStringLength gives.
    if (find.empty() || (find.size() == replace.size() && CompareAnsiText(find, replace) == 0)) {
        // This path permits Destination to overlap Source, but the replacing loop below uses
        // memcpy and needs separate buffers.
        std::memmove(Destination, Source, source.size() + 1);
        return;
    }
    char* out = Destination;
    std::size_t from = 0;
    for (std::size_t at = cp932::FindAtChar(source, find); at != npos;
         at = cp932::FindAtChar(source, find, from)) {
        // Copies the stretch between the previous hit and this one, then the replacement. Since
        // from moves only through the source, text just inserted is never searched again.
        std::memcpy(out, source.data() + from, at - from);
        out += at - from;
        std::memcpy(out, replace.data(), replace.size());
        out += replace.size();
        from = at + find.size();
    }
    // Copies what follows the last hit, or the whole source when nothing was found.
    std::memcpy(out, source.data() + from, source.size() - from);
    out[source.size() - from] = 0;
}

}  // namespace vorkellb
