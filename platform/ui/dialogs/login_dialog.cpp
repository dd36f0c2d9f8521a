/*
 * Builds a form of two edits filled with the caller's values above the shared buttons of
 * OkCancelButtons, which end the dialog with accept or reject. The texts stay in the edits, so the
 * caller reads UserName and Password after the dialog has closed and must check its result first:
 * both return the edits' text after Cancel too.
 */
#include "platform/ui/dialogs/login_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/ui/dialogs/password_dialog.h"
#include "platform/ui/dialogs/ui_messages.h"
#include "platform/ui/text/qt_text.h"

namespace platform {

TRemoteLoginDialog::TRemoteLoginDialog(const UnicodeString& UserName, const UnicodeString& Password, QWidget* Parent)
    : QDialog(Parent), FUserName(new QLineEdit(this)), FPassword(new QLineEdit(this)) {
    setObjectName(QStringLiteral("RemoteLoginDialog"));
    setWindowTitle(ToQString(UiMessage(TUiMessage::LoginCaption)));
    FUserName->setObjectName(QStringLiteral("UserName"));
    FUserName->setText(ToQString(UserName));
    FPassword->setObjectName(QStringLiteral("Password"));
    FPassword->setEchoMode(QLineEdit::Password);
    FPassword->setText(ToQString(Password));
    QDialogButtonBox* buttons = OkCancelButtons(this);
    auto* fields = new QFormLayout();
    fields->addRow(ToQString(UiMessage(TUiMessage::UserNamePrompt)), FUserName);
    fields->addRow(ToQString(UiMessage(TUiMessage::PasswordPrompt)), FPassword);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(buttons);
    // The password is what is usually missing.
    if (!UserName.empty()) FPassword->setFocus();
}

UnicodeString TRemoteLoginDialog::UserName() const { return FromQString(FUserName->text()); }

// text() gives the real characters; the Password echo mode masks only what is drawn.
UnicodeString TRemoteLoginDialog::Password() const { return FromQString(FPassword->text()); }

}  // namespace platform
