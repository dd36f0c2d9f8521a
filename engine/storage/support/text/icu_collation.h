// The ICU side of the engine collation, used by collation.cpp, by the
// user-locale comparisons of text_utils.cpp and by the file-name key of
// list_comparers.cpp; not for other callers.
//
// Collators are opened once per locale id and sort kind, on first use, and
// kept for the life of the process; any thread may compare at any time (a
// shared ICU collator is only read). Nothing here raises: a locale the table
// does not hold, or one ICU cannot open, makes the comparison fail (-2) and
// the case mapping leave the text alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorkellb::icu_collation {

struct CompareOptions {
    bool IgnoreNonSpace = true;  // marks such as the voiced-sound mark or the diaeresis
    bool IgnoreCase = false;
    bool WordSort = false;       // false: string sort, punctuation sorts like other symbols
};

// Compares N1 bytes of S1 with N2 bytes of S2 (CP932, stopping early at a
// zero byte) under the locale: -1, 0 or 1, or -2 when the locale cannot
// compare.
int CompareText(uint32_t LocaleID, const CompareOptions& Options, const char* S1, std::size_t N1,
                const char* S2, std::size_t N2);

// N bytes of S (CP932, stopping early at a zero byte) decoded, case-folded
// as the IgnoreCase comparison folds them and canonically decomposed, into
// Out: texts that comparison finds equal give equal forms. False when ICU
// fails.
bool FoldedDecomposedForm(const char* S, std::size_t N, std::u16string& Out);

// Rewrites the zero-terminated text in place with the locale's linguistic
// casing. A character keeps its bytes when its mapped form is not a character
// of the code page of the same byte length, so the text never changes length.
// False (text unchanged) when the table does not hold the locale.
bool MapCase(uint32_t LocaleID, char* S, bool Upper);

}  // namespace vorkellb::icu_collation
