// Small text helpers of the support library: freeing helpers; helpers on the
// engine's 8-bit strings and on zero-terminated texts in value buffers (the
// bodies of the SQL string functions); SQL literal quoting; character sets as
// text; the plan-text names of the SQL processor; the SQL type text of a
// field; flag bits; and the user locale's text comparison of names.
//
// Texts are CP932: searching and splitting step by characters, so a match or
// a delimiter never starts on the second byte of a double-byte character.
// Counts and positions are in bytes. Zero-terminated helpers write into
// destinations whose size the caller guarantees.
//
// No shared state; any thread may call these. Nothing here raises.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace platform {
class TStringList;
}

namespace vorkellb {

// Freeing: the variable is cleared first, then what it held is freed; nothing
// when it is null. Memory blocks are those of std::malloc.
template <typename T>
void FreeObjectAndNil(T*& Object) {
    T* object = Object;
    Object = nullptr;
    delete object;
}
template <typename T>
void FreeMemBlockAndNil(T*& Block) {
    void* block = Block;
    Block = nullptr;
    std::free(block);
}
template <typename T>
void FreeMemAndNil(T*& Block) {
    FreeMemBlockAndNil(Block);
}

// 8-bit strings.
std::string PadTextLeft(std::string_view Text, int Length, char Fill);
std::string PadTextRight(std::string_view Text, int Length, char Fill);
std::string RepeatText(std::string_view Text, int N);  // empty for N <= 0
std::string LeftOfText(std::string_view Text, int Count);
std::string RightOfText(std::string_view Text, int Count);
std::string MidOfText(std::string_view Text, int Start, int Count);  // Start is 1-based
// At most MaxBytes bytes of Text, never ending inside a double-byte character.
std::string CutTextAtChar(std::string_view Text, std::size_t MaxBytes);
int PosOfText(std::string_view Sub, std::string_view Text);      // 1-based, 0 when absent
int LastPosOfText(std::string_view Sub, std::string_view Text);  // 1-based, 0 when absent
// Piece := Text before the first Delimiter and Text := what follows it; the
// whole Text and an empty Text when there is no Delimiter.
void CutFirstPiece(std::string& Text, std::string_view Delimiter, std::string& Piece);
// Clears List and adds the pieces: an empty text gives none, a trailing
// delimiter no empty last piece, a leading or doubled one an empty piece.
void SplitTextToStrings(std::string_view Text, std::string_view Delimiter, platform::TStringList& List);
std::string RemoveLineBreaks(std::string_view Text);
// Doubled quotes become single, scanning from the end: apostrophes when Q is
// an apostrophe, double quotes when Q is a double quote, both otherwise.
std::string CollapseDoubledQuotes(char Q, std::string_view Text);
// 'It''s'; characters below blank are written outside the quotes as +#13.
std::string QuoteSQLStringLiteral(std::string_view Text);

// A set of 8-bit characters: bit (c mod 8) of byte (c div 8) stands for c.
struct TVORKELCharSet {
    std::array<uint8_t, 32> Bytes{};

    bool Contains(char C) const {
        const auto c = static_cast<unsigned char>(C);
        return (Bytes[c >> 3] >> (c & 7)) & 1;
    }
    void Include(char C) {
        const auto c = static_cast<unsigned char>(C);
        Bytes[c >> 3] = static_cast<uint8_t>(Bytes[c >> 3] | (1u << (c & 7)));
    }
    bool operator==(const TVORKELCharSet&) const = default;
};
// The members from character 1 to 255 in ascending order.
std::string CharSetToText(const TVORKELCharSet& CharSet);
TVORKELCharSet TextToCharSet(std::string_view Text);

// Plan texts of the SQL processor; an unknown code gives an empty text.
std::string OptimizeLevelToText(uint8_t Level);
std::string JoinTypeToText(uint8_t JoinType);
std::string MergeTypeToText(uint8_t MergeType);

// The SQL type text of a field ("VARCHAR(20)", "AUTOINC", ...).
std::string GetSQLDataTypeName(uint16_t DataType, uint16_t SubType, int32_t DataSize, int32_t Decimals);

// Bit N mod 32 of a flag word.
bool IsFlagBitSet(uint32_t Flags, int N);
void ChangeFlagBit(uint32_t& Flags, int N, bool On);

// The user locale's comparison (locale_table.h UserDefaultLocaleID; marks
// significant): -1, 0 or 1. Names of databases, tables, fields, indexes and
// files are compared with CompareAnsiTextNoCase.
int CompareAnsiTextNoCase(std::string_view S1, std::string_view S2);
// CompareAnsiTextNoCase(S1, S2) == 0, without the collation for two texts of
// ASCII bytes only: the comparison's last level tells apart every pair of
// texts whose case-folded characters differ, so such texts are equal exactly
// when they are equal ignoring ASCII case.
bool SameAnsiTextNoCase(std::string_view S1, std::string_view S2);
int CompareAnsiText(std::string_view S1, std::string_view S2);

int SignOfInteger(int32_t Value);
// Value + 1, except that the largest value is followed by 1.
int32_t IncrementWithWrap(int32_t Value);

// Zero-terminated texts.
// Remove the leading, the trailing or both runs of the single-byte character C.
void TrimZStringLeft(char* Text, char C);
void TrimZStringRight(char* Text, char C);
void TrimZStringBothEnds(char* Text, char C);
// At most N bytes of Source (all of it when shorter).
void LeftOfZString(const char* Source, int N, char* Destination);
// The last N bytes; an empty text when Source is shorter than N.
void RightOfZString(const char* Source, int N, char* Destination);
// N copies of Source; callers pass N >= 1.
void RepeatZString(const char* Source, int N, char* Destination);
// 1-based position of the first occurrence, 0 when absent or either is empty.
int PosInZString(const char* Sub, const char* Text);
// Non-overlapping occurrences from the start; 0 for an empty Sub.
int CountInZString(const char* Sub, const char* Text);
// The length of Source after ReplaceInZString.
int ReplacedZStringLength(const char* Find, const char* Replace, const char* Source);
// Every occurrence of Find, left to right and non-overlapping, replaced.
void ReplaceInZString(const char* Find, const char* Replace, const char* Source, char* Destination);

}  // namespace vorkellb
