// One service through which the programs show every dialog they wait for:
// message dialogs (warning, error, information, confirmation) captioned from
// the platform's message table, plain message boxes, the password dialog of
// encrypted tables, the font dialog, the open-picture dialog and the
// desktop's handler for documents (help). The Qt service shows real dialogs;
// tests and the test driver put their own service in place with
// SetDialogService (or TDialogServiceScope), which answers without a window.
//
// Used on the GUI thread only. The service installed last stays installed
// until it is replaced; ownership passes to the layer.
#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "platform/core/text.h"
#include "platform/ui/graphics/font.h"

class QWidget;

namespace platform {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn : int { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };
using TMsgDlgButtons = int;
constexpr TMsgDlgButtons mbYesNo = mbYes | mbNo;
constexpr TMsgDlgButtons mbOKCancel = mbOK | mbCancel;

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
                          mrYes = 6, mrNo = 7 };

// The icon of a plain message box.
enum class TBoxIcon { None, Information, Question, Warning, Error };

// What a dialog is, as the test driver reports it.
const char* MsgDlgTypeName(TMsgDlgType Type);
UnicodeString MsgDlgCaption(TMsgDlgType Type);

class TDialogService {
public:
    virtual ~TDialogService() = default;

    // A message dialog captioned from the message table; returns the modal
    // result of the button chosen (mrCancel when closed otherwise).
    virtual int MessageDlg(const UnicodeString& Text, TMsgDlgType Type, TMsgDlgButtons Buttons) = 0;
    // A plain box with the given caption (may be empty) and icon.
    virtual int MessageBox(const UnicodeString& Text, const UnicodeString& Caption, TBoxIcon Icon,
                           TMsgDlgButtons Buttons) = 0;
    // Asks for passwords; each one typed is handed to AddPassword. True for OK.
    virtual bool PasswordDialog(const std::function<void(const UnicodeString&)>& AddPassword) = 0;
    // Asks for a remote login, starting from the names given; true and the
    // names typed for OK, false and the names unchanged for Cancel.
    virtual bool RemoteLoginDialog(UnicodeString& UserName, UnicodeString& Password) = 0;
    // Edits Font (name, size, style); true for OK.
    virtual bool FontDialog(TFont& Font, QWidget* Parent) = 0;
    // Filter in the platform's form "name|patterns|name|patterns"; true and
    // the chosen file for OK.
    virtual bool OpenPictureDialog(const UnicodeString& Filter, UnicodeString& FileName, QWidget* Parent) = 0;
    // Asks where to save a picture; true and the file for OK.
    virtual bool SavePictureDialog(UnicodeString& FileName, QWidget* Parent) = 0;
    // Opens a document with the desktop's handler.
    virtual void OpenDocument(const UnicodeString& Path) = 0;
};

// The service in use (the Qt service unless replaced).
TDialogService& Dialogs();
// Installs Service and returns the one it replaces.
std::unique_ptr<TDialogService> SetDialogService(std::unique_ptr<TDialogService> Service);
// A new service that shows the real Qt dialogs (the one in use at start),
// for a replacement that wants to show a dialog after all.
std::unique_ptr<TDialogService> MakeQtDialogService();

// Puts a service in place for a scope and restores the previous one.
class TDialogServiceScope {
public:
    explicit TDialogServiceScope(std::unique_ptr<TDialogService> Service)
        : FPrevious(SetDialogService(std::move(Service))) {}
    ~TDialogServiceScope() { SetDialogService(std::move(FPrevious)); }
    TDialogServiceScope(const TDialogServiceScope&) = delete;
    TDialogServiceScope& operator=(const TDialogServiceScope&) = delete;

private:
    std::unique_ptr<TDialogService> FPrevious;
};

// Conveniences over the service in use.
int MessageDlg(const UnicodeString& Text, TMsgDlgType Type, TMsgDlgButtons Buttons = mbOK);
// The plain message under the application's title.
void ShowMessage(const UnicodeString& Text);
// Opens the help file with the desktop's handler; a missing file is said in
// an error dialog.
void ShowHelpFile(const UnicodeString& HelpFile);

// Where the file dialogs open: the user's documents folder ($USERPROFILE,
// else $HOME, followed by "/Documents"), else the home folder; never the
// folder the program happened to be started in.
QString DocumentsFolder();

// The Qt filter list ("name (*.a *.b);;...") of a filter in the platform's form.
QString QtFilterList(const UnicodeString& Filter);

}  // namespace platform
