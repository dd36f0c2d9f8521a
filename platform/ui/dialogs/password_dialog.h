// The platform's password dialog: one masked edit, OK and Cancel. The
// dialog service shows it when an encrypted table needs a password that the
// session does not hold; OK hands the typed text to the session.
#pragma once

#include <QDialog>

#include "platform/core/text.h"

class QDialogButtonBox;
class QLineEdit;

namespace platform {

// The OK (default) and Cancel buttons of the platform's small input dialogs,
// named for the test driver and wired to accept and reject.
QDialogButtonBox* OkCancelButtons(QDialog* Dialog);

class TPasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit TPasswordDialog(QWidget* Parent = nullptr);
    UnicodeString Password() const;

private:
    QLineEdit* FEdit;
};

}  // namespace platform
