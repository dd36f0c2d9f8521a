#include "engine/storage/support/text/collation.h"

#include <cstring>

#include "engine/storage/support/text/icu_collation.h"
#include "platform/core/string_list.h"
#include "platform/core/text.h"

namespace vorkellb {
namespace {

bool IsLead(char c) { return platform::IsCp932LeadByte(static_cast<unsigned char>(c)); }

// The system's default case mapping of one byte: ASCII letters only, and never
// the second byte of a double-byte character (`trail`).
unsigned char DefaultUpper(unsigned char c, bool trail) {
    return !trail && c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Whether byte I of S is the second byte of a double-byte character: a byte
// outside the lead-byte range always ends a character, so the run of
// lead-range bytes just before I decides by its parity.
bool IsSecondByte(const char* S, std::size_t I) {
    std::size_t run = 0;
    while (run < I && IsLead(S[I - 1 - run])) ++run;
    return run % 2 == 1;
}

// Byte comparison of the upper-cased texts, without copying them. Up to the
// first difference both texts hold the same characters (apart from the case
// of ASCII letters), so whether a byte is a second byte is read from S1, and
// only where the bytes differ.
int CompareUpperCasedBytes(const char* S1, const char* S2, uint16_t PartialLength) {
    for (std::size_t i = 0; PartialLength == 0 || i < PartialLength; ++i) {
        const auto b1 = static_cast<unsigned char>(S1[i]);
        const auto b2 = static_cast<unsigned char>(S2[i]);
        if (b1 == b2) {
            if (b1 == 0) return 0;
            continue;
        }
        const bool trail = IsSecondByte(S1, i);
        const unsigned char c1 = DefaultUpper(b1, trail);
        const unsigned char c2 = DefaultUpper(b2, trail);
        if (c1 != c2) return c1 < c2 ? -1 : 1;
    }
    return 0;
}

int SignOf(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

void DefaultCaseMapping(char* S, bool Upper) {
    for (char* p = S; *p != 0; ++p) {
        if (IsLead(*p)) {
            if (p[1] == 0) break;
            ++p;  // the second byte of the character is left alone
            continue;
        }
        if (Upper && *p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
        if (!Upper && *p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    }
}

constexpr icu_collation::CompareOptions LocaleOptions(bool caseInsensitive) {
    return {.IgnoreNonSpace = true, .IgnoreCase = caseInsensitive, .WordSort = false};
}

}  // namespace

int CompareLocaleText(uint32_t LocaleID, const char* S1, const char* S2, bool CaseInsensitive,
                      uint16_t PartialLength) {
    if (S1 == nullptr) S1 = "";
    if (S2 == nullptr) S2 = "";
    if (LocaleID == 0) {
        if (CaseInsensitive) return CompareUpperCasedBytes(S1, S2, PartialLength);
        return SignOf(PartialLength == 0 ? std::strcmp(S1, S2) : std::strncmp(S1, S2, PartialLength));
    }
    const std::size_t n1 = PartialLength == 0 ? std::strlen(S1) : strnlen(S1, PartialLength);
    const std::size_t n2 = PartialLength == 0 ? std::strlen(S2) : strnlen(S2, PartialLength);
    return icu_collation::CompareText(LocaleID, LocaleOptions(CaseInsensitive), S1, n1, S2, n2);
}

int CompareLocaleChars(uint32_t LocaleID, char A, char B) {
    if (LocaleID == 0) {
        const auto a = static_cast<unsigned char>(A);
        const auto b = static_cast<unsigned char>(B);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    return icu_collation::CompareText(LocaleID, LocaleOptions(false), &A, 1, &B, 1);
}

int CompareLocaleCharAt(uint32_t LocaleID, const char* P, const char* Q) {
    const uint32_t language = LocaleID & 0xFFFF;
    const int result = CompareLocaleChars(language, *P, *Q);
    if (language != 0 && result == 0 && IsLead(*P)) {
        if (P[1] == 0 && Q[1] == 0) return 0;
        if (P[1] == 0) return -1;
        if (Q[1] == 0) return 1;
        return CompareLocaleChars(language, P[1], Q[1]);
    }
    return result;
}

void NextCharPtr(uint32_t MultiByte, const char*& P) {
    if (MultiByte == 0) {
        ++P;
        return;
    }
    if (IsLead(*P)) ++P;
    if (*P != 0) ++P;
}

void NextCharPtr(uint32_t MultiByte, char*& P) {
    const char* q = P;
    NextCharPtr(MultiByte, q);
    P += q - P;
}

void UpperCaseWithLocale(uint32_t LocaleID, char* S) {
    if (S == nullptr) return;
    if (LocaleID == 0) {
        DefaultCaseMapping(S, true);
    } else {
        icu_collation::MapCase(LocaleID, S, true);
    }
}

void LowerCaseWithLocale(uint32_t LocaleID, char* S) {
    if (S == nullptr) return;
    if (LocaleID == 0) {
        DefaultCaseMapping(S, false);
    } else {
        icu_collation::MapCase(LocaleID, S, false);
    }
}

bool SameLocaleStringLists(uint32_t LocaleID, const platform::TStringList* List1,
                           const platform::TStringList* List2) {
    if (List1 == nullptr || List2 == nullptr) return List1 == List2;
    if (List1->Count() != List2->Count()) return false;
    for (int i = 0; i < List1->Count(); ++i) {
        if (CompareLocaleText(LocaleID, (*List1)[i].c_str(), (*List2)[i].c_str(), true, 0) != 0) return false;
    }
    return true;
}

}  // namespace vorkellb
