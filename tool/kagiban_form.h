// TForm1: Kagiban's one window. The user chooses the diary table's data
// file JPDiary.dat in the drive, folder and file choosers, ticks the check
// box (which opens the folder as the database "HanakiroDiary" and asks
// whether the table is encrypted, so that the engine asks for the current
// password of an encrypted table), and sets or changes the password with
// the two password edits and the set button, or removes it with the delete
// button. Both run ALTER TABLE JpDiary ENCRYPTED WITH through QueryEncrypt.
//
// The window owns its database, query and table components; they are freed
// with it, the database last. The engine's global components must exist
// for its whole life. GUI thread only.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

#include "controls/return_compo/return_mask_edit.h"
#include "platform/ui/choosers/file_choosers.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/form.h"

namespace vorkeltb {
class TVORKELDatabase;
class TVORKELQuery;
class TVORKELTable;
}  // namespace vorkeltb

namespace kagiban {

class TForm1 : public platform::TForm {
    Q_OBJECT
public:
    explicit TForm1(QWidget* Owner = nullptr);
    ~TForm1() override;

    // The controls, named as the window's objects are.
    QLabel* Label2;
    platform::TDriveComboBox* JvDriveCombo1;
    platform::TDirectoryListBox* JvDirectoryListBox1;
    platform::TFileListBox* JvFileListBox1;
    QLabel* Label3;
    QLineEdit* Edit1;
    QLabel* LabelSelectedFile;
    platform::TStaticText* StaticText8;
    platform::TCheckBox* CheckBoxPassword;
    QLabel* Label1;
    QLabel* LabelPasswordMsg2;
    controls::TReturnMaskEdit* MaskEditPassword1;
    controls::TReturnMaskEdit* MaskEditPassword2;
    QLabel* LabelPasswordMsg1;
    QPushButton* BitBtnAddPassword;
    QPushButton* BitBtnDeletePassword;
    platform::TSpeedButton* SpeedButtonVersion;
    QPushButton* BitBtnClose;

    vorkeltb::TVORKELDatabase& DBDbHanakiro() { return *FDBDbHanakiro; }
    vorkeltb::TVORKELQuery& QueryEncrypt() { return *FQueryEncrypt; }
    vorkeltb::TVORKELTable& TableJpDiary() { return *FTableJpDiary; }

    // The handlers, as the controls call them.
    void JvDirectoryListBox1Change();
    void JvFileListBox1Change();
    void Edit1Change();
    void CheckBoxPasswordClick();
    void MaskEditPasswordKeyPress(char16_t& Key);
    void MaskEditPasswordChange();
    void BitBtnAddPasswordClick();
    void BitBtnDeletePasswordClick();
    void SpeedButtonVersionClick();

protected:
    void FormCreate() override;

private:
    void CreateControls();
    void ConnectHandlers();
    // Text that reached a password edit without its key-press check (a
    // paste, a drop, an input method): refused as a whole.
    void PasswordEdited(controls::TReturnMaskEdit* Edit, QString& Accepted);
    void SetPasswordControlsEnabled(bool Enabled);
    // After a rebuild: whether the diary table opens with Password (none:
    // plain) and passes the engine's verification, asking the user nothing.
    bool VerifyRebuiltTable(const platform::UnicodeString& Password);
    // The old files the rebuild kept beside the table (the diary in plain
    // text when a password was just set) are removed once the rebuilt table
    // is verified. When it is not, or a file will not go, they stay, the
    // user is told where, and the result is false.
    bool RemoveBackupsOnceVerified(const platform::UnicodeString& Password);

    std::unique_ptr<vorkeltb::TVORKELDatabase> FDBDbHanakiro;
    std::unique_ptr<vorkeltb::TVORKELQuery> FQueryEncrypt;
    std::unique_ptr<vorkeltb::TVORKELTable> FTableJpDiary;
    // The last text of each password edit that held password characters only.
    QString FAccepted1;
    QString FAccepted2;
};

// The old files of the diary table that a rebuild kept in Folder, as full
// paths.
QStringList BackupFilesIn(const platform::UnicodeString& Folder);
// The folder the window starts in: $USERPROFILE, else $HOME, followed by
// "/Documents/Hanakiro/Table".
platform::UnicodeString DefaultTableFolder();
// Path itself when it is a folder, else its nearest existing parent.
platform::UnicodeString NearestExistingFolder(const platform::UnicodeString& Path);

}  // namespace kagiban
