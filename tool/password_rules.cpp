/*
 * The key filter and whole-text checks share one ASCII letter-and-digit test, so accepted text
 * cannot contain a quote.
 */
#include "tool/password_rules.h"

namespace kagiban {
namespace {

bool IsAlphanumeric(char16_t C) {
    return (C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z');
}

}  // namespace

bool IsPasswordKey(char16_t Key) { return Key == 8 || Key == 13 || Key == 27 || IsAlphanumeric(Key); }

bool HasOnlyPasswordCharacters(const platform::UnicodeString& Text) {
    for (char16_t c : Text) {
        if (!IsAlphanumeric(c)) return false;
    }
    // Empty text skips the loop and passes, so IsValidPassword tests for it separately.
    return true;
}

bool IsValidPassword(const platform::UnicodeString& Text) {
    return !Text.empty() && Text.size() <= static_cast<std::size_t>(kPasswordMaxLength) &&
           HasOnlyPasswordCharacters(Text);
}

// Password goes in unescaped, so callers must pass text IsValidPassword accepts, or empty text.
platform::UnicodeString EncryptStatement(const platform::UnicodeString& Password) {
    return u"ALTER TABLE JpDiary ENCRYPTED WITH '" + Password + u"'";
}

}  // namespace kagiban
