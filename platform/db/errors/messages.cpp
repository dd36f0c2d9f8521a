/*
 * Looks up message texts by identifier, fills in their placeholders, and supplies the layer's case
 * folding and integer formatting. FormatDbMessage chains the two main steps: DbMessage finds the
 * template and FormatText copies it while substituting the arguments. SameTextU and UpperCaseU
 * share one folding function, so two names match exactly when their upper-case forms are equal. An
 * identifier without an entry, or too few arguments, gives shorter text and no error.
 */
#include "platform/db/errors/messages.h"

#include <charconv>

namespace platform {
namespace {

struct MessageEntry {
    TDbMessage Id;
    const char16_t* Text;
};

// Entries are found by Id and not by position, so their order is free. A new TDbMessage value
// needs an entry here, or its message comes out empty.
constexpr MessageEntry kMessages[] = {
    {TDbMessage::CircularDataLink, u"Circular data links are not allowed"},
    {TDbMessage::FieldNotFound, u"項目 '%s' が見つかりません"},
    {TDbMessage::UnknownFieldType, u"項目 '%s' の型がわかりません"},
    {TDbMessage::UnsupportedFieldType, u"項目 '%s' はサポートされていない種類です。"},
    {TDbMessage::InvalidFieldSize, u"項目の大きさが不正です"},
    {TDbMessage::FieldNameMissing, u"項目名がありません"},
    {TDbMessage::DuplicateIndexName, u"インデックス名 '%s' が重複しています"},
    {TDbMessage::IndexNotFound, u"インデックス '%s' が見つかりません"},
    {TDbMessage::NoIndexForFields, u"項目 '%s' のインデックスを持っていません"},
    {TDbMessage::ParameterNotFound, u"パラメータ '%s' が見つかりません"},
    {TDbMessage::DataSetClosed, u"閉じているデータセットではこの操作はできません"},
    {TDbMessage::DataSetOpen, u"開いているデータセットではこの操作はできません"},
    {TDbMessage::NotEditing, u"データセットが編集中でも挿入中でもありません"},
    {TDbMessage::DataSetEmpty, u"空のデータセットではこの操作はできません"},
    {TDbMessage::DataSetReadOnly, u"読み取り専用のデータセットは変更できません"},
    {TDbMessage::FieldRequired, u"項目 '%s' には値が必要です"},
    {TDbMessage::FieldReadOnly, u"項目 '%s' は変更できません"},
    {TDbMessage::FieldTypeMismatch, u"項目 '%s' の型が違います。%s 型が必要ですが %s 型です"},
    {TDbMessage::FieldAccessError, u"項目 '%s' の値を %s として扱えません"},
    {TDbMessage::FieldValueError, u"項目 '%s' の値が不正です"},
    {TDbMessage::RecordNotFound, u"レコードが見つかりません"},
    {TDbMessage::BookmarkNotFound, u"ブックマークのレコードが見つかりません"},
    {TDbMessage::DuplicateFieldName, u"項目名 '%s' が重複しています"},
    {TDbMessage::FieldIndexError, u"項目のインデックスが範囲外です"},
    {TDbMessage::LookupInfoError, u"項目 '%s' の参照情報が不完全です"},
    {TDbMessage::DataSourceFixed, u"このデータソースは変更できません"},
    {TDbMessage::NotConnected, u"接続していません"},
    {TDbMessage::OperationAborted, u"操作は中止されました"},
    {TDbMessage::AbstractError, u"抽象メソッドが呼び出されました"},
    {TDbMessage::CannotAssign, u"%s を %s に代入できません"},
    {TDbMessage::DuplicateName, u"名前 '%s' のコンポーネントは既にあります"},
    {TDbMessage::ListIndexError, u"リストのインデックスが範囲外です (%d)"},
    {TDbMessage::InvalidVariantConversion, u"バリアント型 (%s) を (%s) 型に変換できません"},
    {TDbMessage::InvalidBoolean, u"'%s' は正しい論理値ではありません"},
    {TDbMessage::InvalidInteger, u"'%s' は正しい整数値ではありません"},
    {TDbMessage::InvalidFloat, u"'%s' は正しい浮動小数点値ではありません"},
    {TDbMessage::InvalidDate, u"'%s' は正しい日付ではありません"},
    {TDbMessage::InvalidTime, u"'%s' は正しい時刻ではありません"},
    {TDbMessage::InvalidDateTime, u"'%s' は正しい日付時刻ではありません"},
    {TDbMessage::BcdOverflow, u"BCD 値が大きすぎます"},
    {TDbMessage::StreamReadError, u"ストリームの読み込みエラー"},
    {TDbMessage::StreamWriteError, u"ストリームの書き込みエラー"},
    {TDbMessage::FileOpenError, u"ファイル %s を開けません"},
    {TDbMessage::NotBlobField, u"項目 '%s' は BLOB 項目ではありません"},
};

// Shifts a to z and the full-width letters U+FF41 to U+FF5A to upper case by a fixed distance, so
// U+FF41 becomes U+FF21. Other characters, accented letters included, come back unchanged.
char16_t FoldChar(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - u'a' + u'A');
    if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 0xFF41 + 0xFF21);
    return c;
}

}  // namespace

UnicodeString DbMessage(TDbMessage Id) {
    for (const MessageEntry& e : kMessages) {
        if (e.Id == Id) return e.Text;
    }
    return UnicodeString();
}

// Works in a single pass and does not scan inserted arguments again, so a field name that contains
// "%s" stays as it is. "%s" and "%d" are treated alike; numbers must arrive as text, for instance
// from IntToStrU.
UnicodeString FormatText(const UnicodeString& Template, std::initializer_list<UnicodeString> Args) {
    UnicodeString out;
    auto arg = Args.begin();
    for (std::size_t i = 0; i < Template.size(); ++i) {
        if (Template[i] == u'%' && i + 1 < Template.size() && (Template[i + 1] == u's' || Template[i + 1] == u'd')) {
            // A placeholder with no argument left is dropped, and surplus arguments are ignored:
            // "%s-%d" with only "A" gives "A-".
            if (arg != Args.end()) out += *arg++;
            ++i;
        } else {
            out += Template[i];
        }
    }
    return out;
}

UnicodeString FormatDbMessage(TDbMessage Id, std::initializer_list<UnicodeString> Args) {
    return FormatText(DbMessage(Id), Args);
}

bool SameTextU(const UnicodeString& A, const UnicodeString& B) {
    // Folding replaces one unit by one unit, so texts of different lengths cannot match.
    if (A.size() != B.size()) return false;
    for (std::size_t i = 0; i < A.size(); ++i) {
        if (FoldChar(A[i]) != FoldChar(B[i])) return false;
    }
    return true;
}

UnicodeString UpperCaseU(const UnicodeString& S) {
    UnicodeString out = S;
    for (char16_t& c : out) c = FoldChar(c);
    return out;
}

UnicodeString IntToStrU(long long Value) {
    // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
    // room and its error code needs no test.
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, Value);
    return UnicodeString(buffer, r.ptr);
}

}  // namespace platform
