// The platform's own texts of the user-interface layer, in Japanese: the
// captions of the message dialogs, the navigator's delete question, the
// image and help errors, the password dialog and the remote-login dialog.
#pragma once

#include "platform/core/text.h"

namespace platform {

enum class TUiMessage {
    WarningCaption,        // "警告"
    ErrorCaption,          // "エラー"
    InformationCaption,    // "情報"
    ConfirmationCaption,   // "確認"
    DeleteRecordQuestion,  // "レコードを削除しますか?"
    UnknownPictureExtension,  // "不明な画像ファイルの拡張子です (%s)"
    InvalidPicture,        // "画像が無効です"
    HelpFileMissing,       // "ヘルプファイル '%s' が見つかりません"
    PasswordCaption,       // "パスワードの入力"
    PasswordPrompt,        // "パスワード:"
    OkButton,              // "OK"
    CancelButton,          // "キャンセル"
    YesButton,             // "はい(&Y)"
    NoButton,              // "いいえ(&N)"
    LoginCaption,          // "ログイン"
    UserNamePrompt,        // "ユーザー名:"
};

UnicodeString UiMessage(TUiMessage Id);
// The message with its "%s" replaced by Arg.
UnicodeString FormatUiMessage(TUiMessage Id, const UnicodeString& Arg);

}  // namespace platform
