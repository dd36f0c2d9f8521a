// Pattern matching of 8-bit text: the SQL LIKE test of values and the
// wildcard test of names.
//
// Both step through text by characters (a double-byte CP932 character is one
// character, under every locale), so "_" stands for a whole character and
// no literal ever matches the second byte of one. A rest of the pattern
// made only of any-run characters matches whatever is left, also nothing
// ('abc' LIKE 'abc%%' and '' LIKE '%%' are true).
//
// Free of state; any thread may call them.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorkellb {

// SQL LIKE: "%" any run of characters, "_" one character, Escape (0 = none)
// makes the next pattern character literal. Characters compare under the
// locale's language with case kept (CompareLocaleCharAt), or byte for byte
// under locale 0. Texts are zero-terminated; null counts as empty.
bool MatchLikePattern(uint32_t LocaleID, const char* Value, const char* Pattern, char Escape);

// Wildcard test of a name against a mask: the any-run character is "%" in
// SQL style and "*" otherwise; "_" stands for one character only in SQL
// style; Escape (0 = none) makes the next mask character literal. Characters
// compare as one-character texts with the user locale's comparison, case
// kept or ignored.
bool MatchWildcard(std::string_view Value, std::string_view Mask, bool SQLStyle, bool CaseSensitive, char Escape);

}  // namespace vorkellb
