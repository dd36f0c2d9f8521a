/*
 * Shows the programs' dialogs through one replaceable service object and supplies the Qt
 * implementation used by default. The free functions MessageDlg and ShowMessage go to whatever
 * CurrentService holds, so installing another service redirects them without touching their
 * callers. In the Qt service both kinds of message box end in RunBox, which maps Qt buttons to
 * modal results. The file dialogs share DocumentsFolder as their starting place. CurrentService's
 * static pointer is the shared state, and SetDialogService keeps it filled.
 */
#include "platform/ui/dialogs/dialog_service.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "platform/ui/app/application.h"
#include "platform/ui/dialogs/help_window.h"
#include "platform/ui/dialogs/login_dialog.h"
#include "platform/ui/dialogs/password_dialog.h"
#include "platform/ui/dialogs/ui_messages.h"
#include "platform/ui/text/qt_text.h"

namespace platform {
namespace {

// A modal dialog comes first so that a new box opens above it and not behind it. The result is
// null when the program has no active window, which gives a box without a parent.
QWidget* ActiveParent() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) w = QApplication::activeWindow();
    return w;
}

int RunBox(QMessageBox::Icon Icon, const UnicodeString& Caption, const UnicodeString& Text,
           TMsgDlgButtons Buttons) {
    // Starts without standard buttons; those wanted are added below with labels from the message
    // table.
    QMessageBox box(Icon, ToQString(Caption), WithQtLineBreaks(ToQString(Text)), QMessageBox::NoButton,
                    ActiveParent());
    struct Choice { TMsgDlgBtn Button; TUiMessage Label; QMessageBox::ButtonRole Role; int Result; };
    // The order matters: the first entry present in the mask becomes the default button, so
    // mbYesNo defaults to Yes and mbOKCancel to OK.
    const Choice choices[] = {
        {mbYes, TUiMessage::YesButton, QMessageBox::YesRole, mrYes},
        {mbNo, TUiMessage::NoButton, QMessageBox::NoRole, mrNo},
        {mbOK, TUiMessage::OkButton, QMessageBox::AcceptRole, mrOk},
        {mbCancel, TUiMessage::CancelButton, QMessageBox::RejectRole, mrCancel},
    };
    std::vector<std::pair<QAbstractButton*, int>> made;
    for (const Choice& c : choices) {
        if (Buttons & c.Button) {
            QPushButton* b = box.addButton(ToQString(UiMessage(c.Label)), c.Role);
            // Fixed object names let a button be found whatever its label says.
            b->setObjectName(QString::fromLatin1(c.Button == mbYes ? "Yes" : c.Button == mbNo ? "No"
                                                 : c.Button == mbOK ? "OK" : "Cancel"));
            made.emplace_back(b, c.Result);
            if (made.size() == 1) box.setDefaultButton(b);
        }
    }
    // An empty mask would leave the box without a button of its own, so it gets Qt's OK, reported
    // as mrOk.
    if (made.empty()) made.emplace_back(box.addButton(QMessageBox::Ok), mrOk);
    box.exec();
    // Buttons are matched by pointer. Qt may treat Escape as a click on a button it picks for
    // that, so closing a box need not give mrCancel; that is the result when none of the buttons
    // in the list was clicked.
    for (auto& [button, result] : made)
        if (box.clickedButton() == button) return result;
    return mrCancel;
}

class TQtDialogService final : public TDialogService {
public:
    int MessageDlg(const UnicodeString& Text, TMsgDlgType Type, TMsgDlgButtons Buttons) override {
        QMessageBox::Icon icon = Type == mtWarning ? QMessageBox::Warning
                                 : Type == mtError ? QMessageBox::Critical
                                 : Type == mtInformation ? QMessageBox::Information
                                 : Type == mtConfirmation ? QMessageBox::Question
                                                          : QMessageBox::NoIcon;
        return RunBox(icon, MsgDlgCaption(Type), Text, Buttons);
    }

    int MessageBox(const UnicodeString& Text, const UnicodeString& Caption, TBoxIcon Icon,
                   TMsgDlgButtons Buttons) override {
        QMessageBox::Icon icon = Icon == TBoxIcon::Information ? QMessageBox::Information
                                 : Icon == TBoxIcon::Question ? QMessageBox::Question
                                 : Icon == TBoxIcon::Warning ? QMessageBox::Warning
                                 : Icon == TBoxIcon::Error ? QMessageBox::Critical
                                                           : QMessageBox::NoIcon;
        return RunBox(icon, Caption, Text, Buttons);
    }

    bool PasswordDialog(const std::function<void(const UnicodeString&)>& AddPassword) override {
        TPasswordDialog dialog(ActiveParent());
        if (dialog.exec() != QDialog::Accepted) return false;
        // Called once, and only after OK; a cancelled dialog hands over nothing.
        AddPassword(dialog.Password());
        return true;
    }

    bool RemoteLoginDialog(UnicodeString& UserName, UnicodeString& Password) override {
        TRemoteLoginDialog dialog(UserName, Password, ActiveParent());
        if (dialog.exec() != QDialog::Accepted) return false;
        // The caller's strings are written only after OK, which is what leaves them unchanged on
        // Cancel.
        UserName = dialog.UserName();
        Password = dialog.Password();
        return true;
    }

    bool FontDialog(TFont& Font, QWidget* Parent) override {
        bool ok = false;
        // The dialog opens on the family the text is drawn in: a family
        // that is missing here stands for the one that replaces it.
        QFont initial = Font.ToQFont();
        initial.setFamily(QFontInfo(initial).family());
        QFont chosen = QFontDialog::getFont(&ok, initial, Parent);
        // getFont returns a font on Cancel too, so ok decides whether the caller's font is
        // touched.
        if (ok) Font.AssignQFont(chosen);
        return ok;
    }

    bool OpenPictureDialog(const UnicodeString& Filter, UnicodeString& FileName, QWidget* Parent) override {
        QString chosen = QFileDialog::getOpenFileName(Parent, QString(), DocumentsFolder(), QtFilterList(Filter));
        // Qt returns an empty name on Cancel; FileName then keeps its old value.
        if (chosen.isEmpty()) return false;
        FileName = FromQString(chosen);
        return true;
    }

    bool SavePictureDialog(UnicodeString& FileName, QWidget* Parent) override {
        QString chosen = QFileDialog::getSaveFileName(Parent, QString(), DocumentsFolder(),
                                                      QStringLiteral("JPEG (*.jpg *.jpeg);;PNG (*.png);;BMP (*.bmp)"));
        if (chosen.isEmpty()) return false;
        FileName = FromQString(chosen);
        return true;
    }

    void OpenDocument(const UnicodeString& Path) override {
        // fromLocalFile takes the text as a path, so a character such as # in a file name is not
        // read as part of a URL.
        QDesktopServices::openUrl(QUrl::fromLocalFile(ToQString(Path)));
    }
};

// A function-local static is built on first use, so the service is there even for a call made
// during static initialisation. It is returned by reference so that SetDialogService can exchange
// it.
std::unique_ptr<TDialogService>& CurrentService() {
    static std::unique_ptr<TDialogService> service = std::make_unique<TQtDialogService>();
    return service;
}

}  // namespace

const char* MsgDlgTypeName(TMsgDlgType Type) {
    switch (Type) {
        case mtWarning: return "warning";
        case mtError: return "error";
        case mtInformation: return "information";
        case mtConfirmation: return "confirmation";
        default: return "custom";
    }
}

UnicodeString MsgDlgCaption(TMsgDlgType Type) {
    switch (Type) {
        case mtWarning: return UiMessage(TUiMessage::WarningCaption);
        case mtError: return UiMessage(TUiMessage::ErrorCaption);
        case mtInformation: return UiMessage(TUiMessage::InformationCaption);
        case mtConfirmation: return UiMessage(TUiMessage::ConfirmationCaption);
        // Application may be null, in which case a custom dialog has an empty caption.
        default: return Application ? Application->Title() : UnicodeString();
    }
}

// Do not keep this reference across SetDialogService: ownership of the old service passes to the
// caller there, who may destroy it.
TDialogService& Dialogs() { return *CurrentService(); }

std::unique_ptr<TDialogService> MakeQtDialogService() { return std::make_unique<TQtDialogService>(); }

std::unique_ptr<TDialogService> SetDialogService(std::unique_ptr<TDialogService> Service) {
    // Moving the old service out leaves the slot empty until the next line fills it. A null
    // Service installs a new Qt service, so Dialogs can dereference the slot without a check.
    std::unique_ptr<TDialogService> previous = std::move(CurrentService());
    CurrentService() = Service ? std::move(Service) : std::make_unique<TQtDialogService>();
    return previous;
}

int MessageDlg(const UnicodeString& Text, TMsgDlgType Type, TMsgDlgButtons Buttons) {
    return Dialogs().MessageDlg(Text, Type, Buttons);
}

void ShowMessage(const UnicodeString& Text) {
    Dialogs().MessageBox(Text, Application ? Application->Title() : UnicodeString(), TBoxIcon::None, mbOK);
}

void ShowHelpFile(const UnicodeString& HelpFile) {
    // isFile is false for a folder as well, so a folder's path is reported as missing too.
    if (HelpFile.empty() || !QFileInfo(ToQString(HelpFile)).isFile()) {
        MessageDlg(FormatUiMessage(TUiMessage::HelpFileMissing, HelpFile), mtError, mbOK);
        return;
    }
    // An HTML help file is shown in the program's own help window.
    const QString suffix = QFileInfo(ToQString(HelpFile)).suffix().toLower();
    // The suffix was lowered, so "Guide.HTM" matches as well. This window is opened directly and
    // not through Dialogs, so a replacement service does not see it; other document types do reach
    // the service.
    if (suffix == QStringLiteral("html") || suffix == QStringLiteral("htm")) {
        ShowHelpWindow(HelpFile);
        return;
    }
    Dialogs().OpenDocument(HelpFile);
}

QString DocumentsFolder() {
    QString profile = qEnvironmentVariable("USERPROFILE");
    if (profile.isEmpty()) profile = QDir::homePath();
    const QString documents = profile + QStringLiteral("/Documents");
    // Falls back to the profile folder when it has no Documents folder, so the dialogs are not
    // given a path that does not exist.
    return QFileInfo(documents).isDir() ? documents : profile;
}

QString QtFilterList(const UnicodeString& Filter) {
    QStringList parts = ToQString(Filter).split(QChar(u'|'));
    QStringList filters;
    // Takes the parts in pairs: "Bitmaps (*.bmp)|*.bmp|JPEG|*.jpg;*.jpeg" becomes "Bitmaps
    // (*.bmp);;JPEG (*.jpg *.jpeg)". A last name without patterns is dropped, and an empty filter
    // gives an empty list.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i].trimmed();
        // A name that already shows its patterns in brackets keeps only its words.
        if (name.endsWith(QChar(u')'))) {
            qsizetype open = name.lastIndexOf(QChar(u'('));
            // Only the last bracket is cut, so "Icons (16) (*.ico)" keeps "Icons (16)". A name
            // that starts with its only bracket is left whole, since cutting would leave it empty.
            if (open > 0) name = name.left(open).trimmed();
        }
        QString patterns = parts[i + 1];
        patterns.replace(QChar(u';'), QChar(u' '));
        filters << name + QStringLiteral(" (") + patterns + QStringLiteral(")");
    }
    return filters.join(QStringLiteral(";;"));
}

}  // namespace platform
