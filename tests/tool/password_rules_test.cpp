/*
 * Checks the password rules without a window or table: the single key, the whole text, then the
 * exact statement built from it.
 */
#include "tool/password_rules.h"

#include <gtest/gtest.h>

namespace kagiban {
namespace {

TEST(PasswordRules, KeysThatPassTheKeyPressCheck) {
    for (char16_t key : {u'\b', u'\r', u'\x1b', u'0', u'9', u'A', u'Z', u'a', u'z'}) {
        EXPECT_TRUE(IsPasswordKey(key)) << int(key);
    }
    // Most signs here sit just outside an accepted range: / and : around 0-9, @ and [ around A-Z,
    // ` and { around a-z.
    for (char16_t key : {u' ', u'\'', u'!', u'/', u':', u'@', u'[', u'`', u'{', u'\t', u'あ', u'Ａ', u'０'}) {
        EXPECT_FALSE(IsPasswordKey(key)) << int(key);
    }
}

TEST(PasswordRules, ThePasswordAStatementMayCarry) {
    struct Case {
        const char16_t* Text;
        bool Valid;
    };
    // Fifteen characters pass, sixteen fail.
    for (const Case& c : {Case{u"a", true}, Case{u"Abc123", true}, Case{u"abcdefghijklmno", true},
                          Case{u"", false}, Case{u"abcdefghijklmnop", false}, Case{u"ab'c", false},
                          Case{u"x' OR 'y", false}, Case{u"ab c", false}, Case{u"パス", false}}) {
        EXPECT_EQ(IsValidPassword(c.Text), c.Valid) << platform::Utf16ToUtf8(c.Text);
    }
    // Empty text holds no wrong character, so it passes here though IsValidPassword refuses it.
    EXPECT_TRUE(HasOnlyPasswordCharacters(u""));
    EXPECT_FALSE(HasOnlyPasswordCharacters(u"a;b"));
}

TEST(PasswordRules, StatementsSetAndRemoveThePassword) {
    EXPECT_EQ(EncryptStatement(u"Abc123"), u"ALTER TABLE JpDiary ENCRYPTED WITH 'Abc123'");
    // Empty text still gives a statement, with nothing between the quotes.
    EXPECT_EQ(EncryptStatement(u""), u"ALTER TABLE JpDiary ENCRYPTED WITH ''");
}

}  // namespace
}  // namespace kagiban
