// TVORKELSQLStrings: the query's SQL text as a list of UTF-16 lines. Text
// joins the lines, each followed by CR LF; setting Text splits at CR, LF or
// CR LF (a final line break makes no empty last line). Every change calls
// OnChange once.
#pragma once

#include <functional>
#include <vector>

#include "platform/core/text.h"

namespace vorkeltb {

class TVORKELSQLStrings {
public:
    int Count() const { return static_cast<int>(FLines.size()); }
    const platform::UnicodeString& operator[](int Index) const { return FLines[static_cast<std::size_t>(Index)]; }

    platform::UnicodeString Text() const {
        platform::UnicodeString text;
        for (const auto& line : FLines) {
            text += line;
            text += u"\r\n";
        }
        return text;
    }

    void SetText(const platform::UnicodeString& Value) {
        FLines.clear();
        std::size_t start = 0;
        for (std::size_t i = 0; i < Value.size(); ++i) {
            if (Value[i] != u'\r' && Value[i] != u'\n') continue;
            FLines.push_back(Value.substr(start, i - start));
            if (Value[i] == u'\r' && i + 1 < Value.size() && Value[i + 1] == u'\n') ++i;
            start = i + 1;
        }
        if (start < Value.size()) FLines.push_back(Value.substr(start));
        Changed();
    }

    void Add(const platform::UnicodeString& Line) {
        FLines.push_back(Line);
        Changed();
    }

    void Clear() {
        FLines.clear();
        Changed();
    }

    std::function<void()> OnChange;

private:
    void Changed() {
        if (OnChange) OnChange();
    }

    std::vector<platform::UnicodeString> FLines;
};

}  // namespace vorkeltb
