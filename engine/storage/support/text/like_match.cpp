/*
 * Decides whether a text fits a pattern, in two independent ways. MatchLikePattern walks both
 * zero-terminated texts in one loop and keeps a single retry point, while MatchWildcard hands its
 * arguments to a short-lived WildcardMatcher that recurses on ever shorter views. Both first test
 * for a pattern tail of bare any-run characters, so that such a tail also fits a value that is
 * already used up.
 */
#include "engine/storage/support/text/like_match.h"

#include "engine/storage/support/text/collation.h"
#include "engine/storage/support/text/cp932_chars.h"
#include "engine/storage/support/text/text_utils.h"
#include "platform/core/text.h"

namespace vorkellb {
namespace {

void Step(const char*& p) { NextCharPtr(1, p); }

bool OnlyAnyRun(const char* p) {
    for (; *p != 0; ++p) {
        if (*p != '%') return false;
    }
    return true;
}

// The characters at P (pattern) and V (value) are the same character.
bool SameLikeChar(uint32_t LocaleID, const char* P, const char* V) {
    // Only the low 16 bits choose the path: when they are zero the bytes are compared, whatever
    // the upper bits hold.
    if ((LocaleID & 0xFFFF) != 0) return CompareLocaleCharAt(LocaleID, P, V) == 0;
    if (P[0] != V[0]) return false;
    if (!platform::IsCp932LeadByte(static_cast<unsigned char>(P[0]))) return true;
    return P[1] == V[1];  // also when both end after the lead byte
}

}  // namespace

bool MatchLikePattern(uint32_t LocaleID, const char* Value, const char* Pattern, char Escape) {
    const char* v = Value != nullptr ? Value : "";
    const char* p = Pattern != nullptr ? Pattern : "";
    // The one backtrack point: the last "%" met and the value position then.
    const char* backPattern = nullptr;
    const char* backValue = nullptr;
    for (;;) {
        bool matched = false;
        // Needed ahead of the other tests, because a "%" is consumed below only while the value
        // has characters left. With 'abc' LIKE 'abc%' the loop gets here with v on the closing
        // zero.
        if (*p == '%' && Escape != '%' && OnlyAnyRun(p)) return true;
        if (*v == 0 && *p == 0) return true;
        if (*v != 0 && *p != 0) {
            bool literal = false;
            const char* q = p;
            // The step is made on the copy q, so p stays on the escape until the character has
            // matched. An escape that ends the pattern leaves q on the zero and matches nothing.
            if (Escape != 0 && *q == Escape) {
                Step(q);
                literal = true;
            }
            if (!literal && *q == '%') {
                backPattern = p;
                backValue = v;
                Step(p);
                continue;
            }
            if (*q != 0 && ((!literal && *q == '_') || SameLikeChar(LocaleID, q, v))) {
                p = q;
                Step(p);
                Step(v);
                matched = true;
            }
        }
        if (matched) continue;
        // A mismatch, a value left over or a value ended too soon: retry from
        // the last "%" one character further on in the value.
        if (backPattern == nullptr || *backValue == 0) return false;
        // In 'aab' LIKE '%ab' the first "a" fits and then "b" fails against "a", so v moves to the
        // second "a" and p returns to the "%", which records a new retry point there.
        p = backPattern;
        v = backValue;
        Step(v);
        backPattern = nullptr;
    }
}

namespace {

class WildcardMatcher {
public:
    WildcardMatcher(bool sqlStyle, bool caseSensitive, char escape)
        : anyRun_(sqlStyle ? '%' : '*'), sqlStyle_(sqlStyle), caseSensitive_(caseSensitive), escape_(escape) {}

    bool Match(std::string_view v, std::string_view m) const {
        if (!m.empty() && OnlyAnyRun(m)) return true;
        if (v.empty()) return m.empty();
        if (m.empty()) return false;
        const std::string_view vFirst = FirstChar(v);
        const std::string_view mFirst = FirstChar(m);
        // An escape that is the last character of the mask has nothing to make literal and goes on
        // to the tests below.
        if (escape_ != 0 && mFirst.size() == 1 && m[0] == escape_ && m.size() > 1) {
            const std::string_view literal = FirstChar(m.substr(1));
            if (!SameChar(literal, vFirst)) return false;
            return Match(v.substr(vFirst.size()), m.substr(1 + literal.size()));
        }
        if (m[0] == anyRun_) {
            const std::string_view rest = m.substr(1);
            // The loop can stop before the empty tail: a rest that is empty or all any-run was
            // accepted at the top, so the rest needs at least one character.
            for (std::string_view tail = v; !tail.empty(); tail.remove_prefix(FirstChar(tail).size())) {
                if (Match(tail, rest)) return true;
            }
            return false;
        }
        if (sqlStyle_ && m[0] == '_') return Match(v.substr(vFirst.size()), m.substr(1));
        if (!SameChar(mFirst, vFirst)) return false;
        return Match(v.substr(vFirst.size()), m.substr(mFirst.size()));
    }

private:
    static std::string_view FirstChar(std::string_view s) {
        return s.substr(0, cp932::NextCharIndex(s, 0));
    }
    bool OnlyAnyRun(std::string_view m) const { return m.find_first_not_of(anyRun_) == std::string_view::npos; }
    bool SameChar(std::string_view a, std::string_view b) const {
        // Equal bytes settle the matter without the collation. A comparison that fails gives a
        // non-zero result and so counts as a different character.
        if (a == b) return true;
        return (caseSensitive_ ? CompareAnsiText(a, b) : CompareAnsiTextNoCase(a, b)) == 0;
    }

    char anyRun_;
    bool sqlStyle_;
    bool caseSensitive_;
    char escape_;
};

}  // namespace

bool MatchWildcard(std::string_view Value, std::string_view Mask, bool SQLStyle, bool CaseSensitive, char Escape) {
    return WildcardMatcher(SQLStyle, CaseSensitive, Escape).Match(Value, Mask);
}

}  // namespace vorkellb
