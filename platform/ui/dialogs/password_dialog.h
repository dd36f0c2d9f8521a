// The platform's password dialog: one masked edit, OK and Cancel. The
// dialog service shows it when an encrypted table needs a password that the
// session does not hold; OK hands the typed text to the session.
#pragma once

#include <QDialog>

#include "platform/core/text.h"

class QLineEdit;

namespace platform {

class TPasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit TPasswordDialog(QWidget* Parent = nullptr);
    UnicodeString Password() const;

private:
    QLineEdit* FEdit;
};

}  // namespace platform
