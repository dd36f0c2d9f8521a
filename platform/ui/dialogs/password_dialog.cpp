/*
 * Asks for one password and holds it in the edit until the caller reads it with Password() once
 * the dialog has been accepted. OkCancelButtons also serves the login dialog, so a change to its
 * names or wiring reaches both.
 */
#include "platform/ui/dialogs/password_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/dialogs/ui_messages.h"
#include "platform/ui/text/qt_text.h"

namespace platform {

// The box becomes a child of Dialog, which frees it, but the caller must still add it to a layout.
// Call it after making the edits: Qt's tab order follows creation, so the buttons then come last.
QDialogButtonBox* OkCancelButtons(QDialog* Dialog) {
    auto* buttons = new QDialogButtonBox(Dialog);
    QPushButton* ok = buttons->addButton(ToQString(UiMessage(TUiMessage::OkButton)), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OK"));
    // Lets Enter in the edit press OK.
    ok->setDefault(true);
    QPushButton* cancel =
        buttons->addButton(ToQString(UiMessage(TUiMessage::CancelButton)), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("Cancel"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, Dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, Dialog, &QDialog::reject);
    return buttons;
}

TPasswordDialog::TPasswordDialog(QWidget* Parent) : QDialog(Parent), FEdit(new QLineEdit(this)) {
    setObjectName(QStringLiteral("PasswordDialog"));
    setWindowTitle(ToQString(UiMessage(TUiMessage::PasswordCaption)));
    FEdit->setObjectName(QStringLiteral("Password"));
    FEdit->setEchoMode(QLineEdit::Password);
    QDialogButtonBox* buttons = OkCancelButtons(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(ToQString(UiMessage(TUiMessage::PasswordPrompt)), this));
    layout->addWidget(FEdit);
    layout->addWidget(buttons);
}

UnicodeString TPasswordDialog::Password() const { return FromQString(FEdit->text()); }

}  // namespace platform
