// TVORKELStringList: the word-list type of the engine component's
// BuildWordList: a locale string list (sorted by the engine collation of its
// locale, letter case ignored, duplicates ignored) whose partial searches are
// the base list's own. One owner; not locked.
#pragma once

#include <cstdint>

#include "engine/storage/support/text/locale_string_list.h"

namespace vorkeltb {

class TVORKELStringList : public vorkellb::TVORKELLocaleStringList {
public:
    bool FindUsingPartials(const platform::AnsiString& S, int& Index) const override {
        return vorkellb::TVORKELLocaleStringList::FindUsingPartials(S, Index);
    }
    bool FindPartial(const platform::AnsiString& S, int& Index, uint16_t PartialLength) const override {
        return vorkellb::TVORKELLocaleStringList::FindPartial(S, Index, PartialLength);
    }
};

}  // namespace vorkeltb
