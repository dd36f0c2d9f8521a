// TVORKELSourceAliasStringList: a sorted list of table correlation names
// that sorts and searches without regard to letter case (the engine's
// comparison of names), so that alias sets can be combined and looked up.
// A list belongs to one owner and is not locked.
#pragma once

#include "platform/core/string_list.h"

namespace vorkelsq {

class TVORKELSourceAliasStringList : public platform::TStringList {
public:
    // An empty sorted list.
    TVORKELSourceAliasStringList();

    // Binary search with CompareAnsiTextNoCase; Index is the first equal item
    // or the insertion point.
    bool Find(const platform::AnsiString& S, int& Index) const override;
    // Puts the items in CompareAnsiTextNoCase order.
    void Sort() override;

protected:
    int CompareStrings(const platform::AnsiString& S1, const platform::AnsiString& S2) const override;
};

}  // namespace vorkelsq
