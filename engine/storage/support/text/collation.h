// The engine collation: comparison and case mapping of 8-bit text (CP932)
// under a locale id, the locale stored in a table's header. These are the
// engine's only text comparison and case mapping of values: string parts of
// keys, sorted word lists, LIKE and the string comparisons of expressions.
//
// Locale 0 means no locale: plain unsigned byte order, and the system's
// default case mapping, which maps the ASCII letters and leaves every
// double-byte character whole. Any other id goes through the locale table
// (locale_table.h) to ICU: string sort (punctuation sorts like other
// symbols), non-spacing marks ignored, case ignored only when asked. A text
// is stepped by characters: a lead byte and the byte after it are one
// character, and no routine here reads past a terminator.
//
// All routines are free of state visible to callers and may run on any
// thread; texts are zero-terminated and a null text counts as empty.
#pragma once

#include <cstdint>

namespace platform {
class TStringList;
}

namespace vorkellb {

// -1, 0 or 1; -2 when the locale cannot compare (an id the locale table does
// not hold), which callers take as less. PartialLength 0 compares the whole
// texts; otherwise at most PartialLength bytes of each.
int CompareLocaleText(uint32_t LocaleID, const char* S1, const char* S2, bool CaseInsensitive,
                      uint16_t PartialLength);

// Two single bytes as one-character texts, case kept: -1, 0 or 1 (byte order
// for locale 0).
int CompareLocaleChars(uint32_t LocaleID, char A, char B);

// The characters at P and Q under the language of LocaleID (its low 16 bits,
// the language's default sort): the first bytes decide, and for a double-byte
// character at P that compares equal, the second bytes.
int CompareLocaleCharAt(uint32_t LocaleID, const char* P, const char* Q);

// Steps P to the next character. Without MultiByte (0) by one byte; with it a
// double-byte character is stepped whole and P never passes a terminator.
void NextCharPtr(uint32_t MultiByte, const char*& P);
void NextCharPtr(uint32_t MultiByte, char*& P);

// Rewrite the zero-terminated text in place; its length never changes. An id
// the locale table does not hold leaves the text alone.
void UpperCaseWithLocale(uint32_t LocaleID, char* S);
void LowerCaseWithLocale(uint32_t LocaleID, char* S);

// Two absent lists are the same, exactly one absent list is not; otherwise the
// same count and every item equal, case ignored, to the item at its position.
bool SameLocaleStringLists(uint32_t LocaleID, const platform::TStringList* List1,
                           const platform::TStringList* List2);

}  // namespace vorkellb
