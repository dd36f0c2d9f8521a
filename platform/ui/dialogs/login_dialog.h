// The platform's remote-login dialog: the user name and a masked password,
// OK and Cancel. The dialog service shows it when a remote session logs in
// without a login handler of its own.
#pragma once

#include <QDialog>

#include "platform/core/text.h"

class QLineEdit;

namespace platform {

class TRemoteLoginDialog : public QDialog {
    Q_OBJECT
public:
    // The edits start with the names the session holds.
    TRemoteLoginDialog(const UnicodeString& UserName, const UnicodeString& Password, QWidget* Parent = nullptr);
    UnicodeString UserName() const;
    UnicodeString Password() const;

private:
    QLineEdit* FUserName;
    QLineEdit* FPassword;
};

}  // namespace platform
