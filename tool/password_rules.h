// What Kagiban accepts as a password and the statement that sets it.
//
// A password is 1 to 15 of the characters 0-9, A-Z and a-z. The password
// edits let only those characters (and backspace, Enter and Escape) through
// from the keyboard; text that arrives another way (pasted, dropped or from
// an input method) is checked as a whole, and the set button checks the
// whole text once more before it builds the statement, which carries the
// password inside quotes.
#pragma once

#include "platform/core/text.h"

namespace kagiban {

// The longest password the edits take.
constexpr int kPasswordMaxLength = 15;

// A character the password edits' key-press handler lets through.
bool IsPasswordKey(char16_t Key);
// Text made of password characters only (empty text too).
bool HasOnlyPasswordCharacters(const platform::UnicodeString& Text);
// A password the statement may carry: 1 to 15 password characters.
bool IsValidPassword(const platform::UnicodeString& Text);

// "ALTER TABLE JpDiary ENCRYPTED WITH '<Password>'"; an empty password
// removes the encryption.
platform::UnicodeString EncryptStatement(const platform::UnicodeString& Password);

}  // namespace kagiban
