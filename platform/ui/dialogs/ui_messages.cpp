/*
 * Looks up the fixed texts of the user interface by their enum value and fills in the one argument
 * some of them take. FormatUiMessage builds on UiMessage, so both share one table.
 */
#include "platform/ui/dialogs/ui_messages.h"

namespace platform {

UnicodeString UiMessage(TUiMessage Id) {
    switch (Id) {
        case TUiMessage::WarningCaption: return u"警告";
        case TUiMessage::ErrorCaption: return u"エラー";
        case TUiMessage::InformationCaption: return u"情報";
        case TUiMessage::ConfirmationCaption: return u"確認";
        case TUiMessage::DeleteRecordQuestion: return u"レコードを削除しますか?";
        case TUiMessage::UnknownPictureExtension: return u"不明な画像ファイルの拡張子です (%s)";
        case TUiMessage::InvalidPicture: return u"画像が無効です";
        case TUiMessage::HelpFileMissing: return u"ヘルプファイル '%s' が見つかりません";
        case TUiMessage::PasswordCaption: return u"パスワードの入力";
        case TUiMessage::PasswordPrompt: return u"パスワード:";
        case TUiMessage::OkButton: return u"OK";
        case TUiMessage::CancelButton: return u"キャンセル";
        case TUiMessage::YesButton: return u"はい(&Y)";
        case TUiMessage::NoButton: return u"いいえ(&N)";
        case TUiMessage::LoginCaption: return u"ログイン";
        case TUiMessage::UserNamePrompt: return u"ユーザー名:";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new enumerator lacks its text.
    return {};
}

UnicodeString FormatUiMessage(TUiMessage Id, const UnicodeString& Arg) {
    UnicodeString text = UiMessage(Id);
    // Replaces the first "%s" only, so a "%s" inside Arg stays as it is; a message without one
    // comes back unchanged.
    if (auto at = text.find(u"%s"); at != UnicodeString::npos) text.replace(at, 2, Arg);
    return text;
}

}  // namespace platform
