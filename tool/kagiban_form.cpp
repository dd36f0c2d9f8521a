/*
 * Sets, changes or removes the password of a diary table by running an SQL statement that rebuilds
 * the table, then deletes the old files once the new table has been checked. Control runs through
 * the controls in order: the file name arriving in Edit1 enables the check box, ticking it opens
 * the database on the shown directory, and that enables the password edits and buttons. Both
 * buttons follow the same path of statement, verification and backup removal. The database, query
 * and table components are tied together by one database name, so the check box handler must open
 * the directory before a statement runs.
 */
#include "tool/kagiban_form.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QPalette>
#include <QStyle>

#include <exception>

#include "engine/dataset/database/database.h"
#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/errors/user_error_text.h"
#include "engine/dataset/query/vorkel_query.h"
#include "engine/dataset/session/session.h"
#include "engine/dataset/table/vorkel_table.h"
#include "platform/ui/app/error_text.h"
#include "platform/ui/app/focus.h"
#include "platform/ui/dialogs/dialog_service.h"
#include "platform/ui/text/qt_text.h"
#include "tool/password_rules.h"

namespace kagiban {
namespace {

using platform::FromQString;
using platform::ToQString;
using platform::UnicodeString;

// Shown for any std::exception caught while the table's encryption is read or a statement runs,
// not for one particular error code.
const char16_t kWrongPassword[] = u"正しいパスワードを入力してください。";
const char16_t kAlphanumericOnly[] = u"半角英数字だけを入力できます。";

// Parent owns the label, so the form keeps a plain pointer and deletes nothing; the same holds for
// the two helpers below.
QLabel* NewLabel(QWidget* Parent, const char* Name, const char16_t* Text, QRect Geometry) {
    auto* label = new QLabel(QString::fromUtf16(Text), Parent);
    label->setObjectName(QString::fromLatin1(Name));
    label->setGeometry(Geometry);
    return label;
}

// In a Qt dialog, Return can press an auto-default button while another control has the focus.
// Turning it off keeps a Return typed in a password edit from starting a rebuild.
QPushButton* NewButton(QWidget* Parent, const char* Name, const char16_t* Text, QRect Geometry) {
    auto* button = new QPushButton(QString::fromUtf16(Text), Parent);
    button->setObjectName(QString::fromLatin1(Name));
    button->setGeometry(Geometry);
    button->setAutoDefault(false);
    return button;
}

// The edit starts disabled and waits for SetPasswordControlsEnabled. The length limit sits here,
// while the character rule is applied by the handlers set in ConnectHandlers.
controls::TReturnMaskEdit* NewPasswordEdit(QWidget* Parent, const char* Name, QRect Geometry) {
    auto* edit = new controls::TReturnMaskEdit(Parent);
    edit->setObjectName(QString::fromLatin1(Name));
    edit->setGeometry(Geometry);
    edit->SetMaxLength(kPasswordMaxLength);
    edit->SetPasswordChar(u'*');
    edit->setEnabled(false);
    return edit;
}

// The old files a rebuild of the diary table leaves beside the new ones.
const QStringList kBackupFiles{QStringLiteral("JPDiary.dbk"), QStringLiteral("JPDiary.ibk"),
                               QStringLiteral("JPDiary.bbk")};

}  // namespace

// Lists the backups that exist now, as full paths in name order; with none there, the list is
// empty. RemoveBackupsOnceVerified calls it again after deleting, so the result must come from the
// disk each time and not be cached.
QStringList BackupFilesIn(const UnicodeString& Folder) {
    const QDir folder(ToQString(Folder));
    QStringList paths;
    for (const QString& name : folder.entryList(kBackupFiles, QDir::Files, QDir::Name)) {
        paths << QDir::toNativeSeparators(folder.filePath(name));
    }
    return paths;
}

// USERPROFILE is tried first and HOME when it is unset or empty. With neither, the path starts at
// "/Documents". The folder need not exist: FormCreate passes the result through
// NearestExistingFolder.
UnicodeString DefaultTableFolder() {
    QString profile = qEnvironmentVariable("USERPROFILE");
    if (profile.isEmpty()) profile = qEnvironmentVariable("HOME");
    return FromQString(profile + QStringLiteral("/Documents/Hanakiro/Table"));
}

// Climbs one level at a time until a directory exists. If only /home/u/Documents exists,
// /home/u/Documents/Hanakiro/Table takes two steps to reach it. The path is made absolute and
// cleaned first, so that each step really drops one name. At a root, path() gives the root itself,
// which ends the loop even when that root is missing.
UnicodeString NearestExistingFolder(const UnicodeString& Path) {
    QString folder = QDir::cleanPath(QDir(ToQString(Path)).absolutePath());
    while (!QFileInfo(folder).isDir()) {
        QString parent = QFileInfo(folder).path();
        if (parent == folder) break;
        folder = parent;
    }
    return FromQString(folder);
}

// The components get no owner, so the unique_ptr members alone delete them. CreateControls must
// come before ConnectHandlers, which uses the control pointers; this order also keeps the initial
// texts from reaching the handlers.
TForm1::TForm1(QWidget* Owner)
    : TForm(Owner),
      FDBDbHanakiro(std::make_unique<vorkeltb::TVORKELDatabase>(nullptr)),
      FQueryEncrypt(std::make_unique<vorkeltb::TVORKELQuery>(nullptr)),
      FTableJpDiary(std::make_unique<vorkeltb::TVORKELTable>(nullptr)) {
    setObjectName(QStringLiteral("Form1"));
    // Engine errors reach the user in Japanese, with the engine's own text below.
    platform::SetErrorExplainer(vorkeltb::UserErrorText);
    SetCaption(u"はなきろ　- パスワードの設定/削除");
    SetBorderStyle(platform::bsSingle);
    SetClientSize(731, 501);
    SetFontNameHeight(u"Meiryo UI", 15);

    // The query and the table refer to the database by this name, so the three names must stay
    // equal, as must the one in VerifyRebuiltTable. No directory is set yet; CheckBoxPasswordClick
    // does that.
    FDBDbHanakiro->SetDatabaseName(u"HanakiroDiary");
    FDBDbHanakiro->SetSessionName(u"Default");
    FQueryEncrypt->SetDatabaseName(u"HanakiroDiary");
    FTableJpDiary->SetDatabaseName(u"HanakiroDiary");
    FTableJpDiary->SetTableName(u"JPDiary");

    CreateControls();
    ConnectHandlers();
    BitBtnClose->setFocus();
}

// The components go before the engine's global objects: the table and the
// query first, the database last.
TForm1::~TForm1() {
    // Explicit resets keep this order whatever the order in which the header declares the members.
    FTableJpDiary.reset();
    FQueryEncrypt.reset();
    FDBDbHanakiro.reset();
}

void TForm1::CreateControls() {
    Label2 = NewLabel(this, "Label2",
                      u"パスワードを設定／変更／削除したい日記帳のデータ（JpDiary.dat）を選択してください。",
                      QRect(16, 10, 700, 22));

    JvDriveCombo1 = new platform::TDriveComboBox(this);
    JvDriveCombo1->setObjectName(QStringLiteral("JvDriveCombo1"));
    JvDriveCombo1->setGeometry(16, 38, 284, 26);
    JvDirectoryListBox1 = new platform::TDirectoryListBox(this);
    JvDirectoryListBox1->setObjectName(QStringLiteral("JvDirectoryListBox1"));
    JvDirectoryListBox1->setGeometry(16, 70, 284, 190);
    JvFileListBox1 = new platform::TFileListBox(this);
    JvFileListBox1->setObjectName(QStringLiteral("JvFileListBox1"));
    JvFileListBox1->setGeometry(16, 266, 284, 130);
    JvFileListBox1->SetMask(u"*.dat");

    Label3 = NewLabel(this, "Label3", u"パスワードを設定するデータファイル：", QRect(16, 404, 284, 20));
    Edit1 = new QLineEdit(QStringLiteral("*.dat"), this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(16, 426, 284, 26);
    // The user cannot type here. The edit receives the name of the chosen file, and its
    // textChanged signal, which a disabled edit still sends, drives Edit1Change.
    Edit1->setReadOnly(true);
    Edit1->setEnabled(false);
    LabelSelectedFile = NewLabel(this, "LabelSelectedFile", u"*.*", QRect(16, 462, 700, 22));
    LabelSelectedFile->setEnabled(false);

    // Links drive, directory, file list and Edit1 into a chain, so a choice made in one control
    // can reach the next without code in this form.
    JvDriveCombo1->SetDirList(JvDirectoryListBox1);
    JvDirectoryListBox1->SetDriveCombo(JvDriveCombo1);
    JvDirectoryListBox1->SetFileList(JvFileListBox1);
    JvFileListBox1->SetFileEdit(Edit1);

    StaticText8 = new platform::TStaticText(this);
    StaticText8->setObjectName(QStringLiteral("StaticText8"));
    StaticText8->setText(QString::fromUtf16(u"　[設定/変更]ボタンのクリックでパスワードが設定\n"
                                            u"　あるいは変更されます。\n"
                                            u"　[削除]ボタンでパスワードが削除されます。\n"
                                            u"　パスワードを設定した場合、パスワードを忘れない\n"
                                            u"　ようにしてください。パスワードを忘れると、二度と\n"
                                            u"　データを開くことができなくなります。"));
    QPalette white = StaticText8->palette();
    white.setColor(QPalette::Window, Qt::white);
    StaticText8->setPalette(white);
    StaticText8->setGeometry(316, 38, 400, 150);

    CheckBoxPassword = new platform::TCheckBox(u"パスワードを設定/変更/削除する", this);
    CheckBoxPassword->setObjectName(QStringLiteral("CheckBoxPassword"));
    QFont bold = CheckBoxPassword->font();
    bold.setBold(true);
    CheckBoxPassword->setFont(bold);
    CheckBoxPassword->setGeometry(316, 196, 400, 24);
    CheckBoxPassword->setEnabled(false);

    Label1 = NewLabel(this, "Label1",
                      u"パスワードを設定すると、以降の操作で\nパスワードの入力が求められることがあります。",
                      QRect(316, 224, 400, 46));
    LabelPasswordMsg2 = NewLabel(this, "LabelPasswordMsg2", u"半角英数字15文字以内", QRect(316, 276, 200, 20));
    LabelPasswordMsg2->setEnabled(false);
    MaskEditPassword1 = NewPasswordEdit(this, "MaskEditPassword1", QRect(316, 298, 200, 26));
    MaskEditPassword2 = NewPasswordEdit(this, "MaskEditPassword2", QRect(316, 332, 200, 26));
    LabelPasswordMsg1 = NewLabel(this, "LabelPasswordMsg1", u"確認のため再入力", QRect(526, 335, 190, 20));
    LabelPasswordMsg1->setEnabled(false);

    BitBtnAddPassword = NewButton(this, "BitBtnAddPassword", u"設定/変更(&P)", QRect(316, 376, 190, 36));
    BitBtnAddPassword->setEnabled(false);
    BitBtnDeletePassword = NewButton(this, "BitBtnDeletePassword", u"削除(&X)", QRect(526, 376, 190, 36));
    BitBtnDeletePassword->setEnabled(false);

    SpeedButtonVersion = new platform::TSpeedButton(this);
    SpeedButtonVersion->setObjectName(QStringLiteral("SpeedButtonVersion"));
    SpeedButtonVersion->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    SpeedButtonVersion->setGeometry(316, 440, 42, 36);
    BitBtnClose = NewButton(this, "BitBtnClose", u"閉じる(&C)", QRect(526, 440, 190, 36));
    BitBtnClose->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));

    SetTabOrder({JvDriveCombo1, JvDirectoryListBox1, JvFileListBox1, Edit1, CheckBoxPassword, MaskEditPassword1,
                 MaskEditPassword2, BitBtnAddPassword, BitBtnDeletePassword, BitBtnClose});
}

void TForm1::ConnectHandlers() {
    JvDirectoryListBox1->OnChange = [this] { JvDirectoryListBox1Change(); };
    JvFileListBox1->OnChange = [this] { JvFileListBox1Change(); };
    JvFileListBox1->OnClick = [this] { JvFileListBox1Change(); };
    // Qt does not support exceptions leaving a slot, and these handlers reach engine calls that
    // can throw, so slots that run a handler go through CallProtected.
    connect(Edit1, &QLineEdit::textChanged, this, [this] { platform::CallProtected([this] { Edit1Change(); }); });
    CheckBoxPassword->OnClick = [this] { CheckBoxPasswordClick(); };
    struct Pair { controls::TReturnMaskEdit* Edit; QString* Accepted; };
    // Each edit is paired with the string that holds its last accepted text. The lambdas copy the
    // pair; its pointers stay valid because the edit and the string both live as long as the form.
    for (Pair p : {Pair{MaskEditPassword1, &FAccepted1}, Pair{MaskEditPassword2, &FAccepted2}}) {
        p.Edit->OnKeyPress = [this](char16_t& Key) { MaskEditPasswordKeyPress(Key); };
        // textEdited comes only from the user's edits, while textChanged also follows setText and
        // clear. PasswordEdited can therefore put a text back without calling itself again.
        connect(p.Edit, &QLineEdit::textEdited, this,
                [this, p] { platform::CallProtected([this, p] { PasswordEdited(p.Edit, *p.Accepted); }); });
        // Only a text that passes the character rule is stored, so Accepted can serve as the text
        // to go back to. The text is read from the edit, not from the signal's argument, because
        // PasswordEdited may have replaced it in the meantime.
        connect(p.Edit, &QLineEdit::textChanged, this, [this, p] {
            if (HasOnlyPasswordCharacters(FromQString(p.Edit->text()))) *p.Accepted = p.Edit->text();
            platform::CallProtected([this] { MaskEditPasswordChange(); });
        });
    }
    auto clicked = [this](QAbstractButton* Button, void (TForm1::*Handler)()) {
        connect(Button, &QAbstractButton::clicked, this,
                [this, Handler] { platform::CallProtected([this, Handler] { (this->*Handler)(); }); });
    };
    clicked(BitBtnAddPassword, &TForm1::BitBtnAddPasswordClick);
    clicked(BitBtnDeletePassword, &TForm1::BitBtnDeletePasswordClick);
    clicked(SpeedButtonVersion, &TForm1::SpeedButtonVersionClick);
    connect(BitBtnClose, &QAbstractButton::clicked, this, &QWidget::close);
}

void TForm1::FormCreate() {
    // Centred in the work area, halves rounded toward zero.
    const QRect area = platform::WorkArea();
    const QRect frame = frameGeometry();
    // With an area 1920 wide and a frame 737 wide, the offset is 1183 / 2 = 591. A frame wider
    // than the area gives a negative offset: (700 - 737) / 2 = -18.
    move(area.left() + (area.width() - frame.width()) / 2, area.top() + (area.height() - frame.height()) / 2);
    JvDirectoryListBox1->SetDirectory(NearestExistingFolder(DefaultTableFolder()));
}

// Covers the edits and their labels but not the buttons, which follow other conditions: equal
// texts for setting, an encrypted table for deleting. Callers handle the buttons themselves.
void TForm1::SetPasswordControlsEnabled(bool Enabled) {
    MaskEditPassword1->setEnabled(Enabled);
    MaskEditPassword2->setEnabled(Enabled);
    LabelPasswordMsg1->setEnabled(Enabled);
    LabelPasswordMsg2->setEnabled(Enabled);
}

// Statements run on the directory opened by the last click on the check box, while backups are
// looked up in the directory shown now. Switching everything off here makes the user tick the box
// again, which brings the two together before a button can be used.
void TForm1::JvDirectoryListBox1Change() {
    SetPasswordControlsEnabled(false);
    BitBtnAddPassword->setEnabled(false);
    BitBtnDeletePassword->setEnabled(false);
    CheckBoxPassword->setEnabled(false);
    CheckBoxPassword->SetChecked(false);
}

void TForm1::JvFileListBox1Change() {
    QString folder = ToQString(JvDirectoryListBox1->Directory());
    // A drive root such as "C:/" already ends in a slash, while "C:/Table" does not; the test
    // avoids a doubled slash in the label.
    if (!folder.endsWith(QChar(u'/'))) folder += QChar(u'/');
    LabelSelectedFile->setText(folder + Edit1->text());
}

void TForm1::Edit1Change() {
    // The table name is fixed, so this is the one file name accepted. Case and surrounding spaces
    // do not count: "jpdiary.dat" passes, "*.dat" does not.
    const bool diaryFile = Edit1->text().trimmed().toUpper() == QStringLiteral("JPDIARY.DAT");
    CheckBoxPassword->setEnabled(diaryFile);
    LabelSelectedFile->setEnabled(diaryFile);
    // Must follow setEnabled above, since a disabled widget cannot take the focus.
    if (diaryFile) CheckBoxPassword->setFocus();
    CheckBoxPassword->SetChecked(false);
}

void TForm1::CheckBoxPasswordClick() {
    // The database is closed before its directory changes and opened again after, so that the
    // table name resolves in the directory shown now.
    FDBDbHanakiro->Close();
    FDBDbHanakiro->SetDirectory(JvDirectoryListBox1->Directory());
    FDBDbHanakiro->Open();
    if (!CheckBoxPassword->Checked()) {
        SetPasswordControlsEnabled(false);
        BitBtnAddPassword->setEnabled(false);
        return;
    }
    // An encrypted table makes the engine ask for its password until the
    // right one is given or the question is cancelled.
    bool encrypted = false;
    // This is the first access to the table and can fail, for instance when the password question
    // is cancelled. The box is then unticked and the password controls are not enabled.
    try {
        encrypted = FTableJpDiary->Encrypted();
    } catch (const std::exception&) {
        platform::MessageDlg(kWrongPassword, platform::mtWarning);
        CheckBoxPassword->SetChecked(false);
        return;
    }
    BitBtnDeletePassword->setEnabled(encrypted);
    SetPasswordControlsEnabled(true);
    // The edits may still hold text from earlier, so the state of the set button is worked out
    // afresh here instead of waiting for the next change.
    MaskEditPasswordChange();
    MaskEditPassword1->setFocus();
}

// Handles single typed characters. Key is a reference, so the 0 goes back to the edit in place of
// the refused character, before the message opens.
void TForm1::MaskEditPasswordKeyPress(char16_t& Key) {
    if (IsPasswordKey(Key)) return;
    Key = 0;
    platform::ShowMessage(kAlphanumericOnly);
}

// Catches text that arrives without a key press, such as a paste. If "abc1" was accepted and a
// paste makes it "abc1あ", the whole edit returns to "abc1".
void TForm1::PasswordEdited(controls::TReturnMaskEdit* Edit, QString& Accepted) {
    if (HasOnlyPasswordCharacters(FromQString(Edit->text()))) return;
    Edit->setText(Accepted);
    platform::ShowMessage(kAlphanumericOnly);
}

// Two empty edits also count as equal and enable the button; BitBtnAddPasswordClick turns a blank
// password away.
void TForm1::MaskEditPasswordChange() {
    BitBtnAddPassword->setEnabled(MaskEditPassword1->text() == MaskEditPassword2->text());
}

void TForm1::BitBtnAddPasswordClick() {
    const UnicodeString password = FromQString(MaskEditPassword1->text());
    if (MaskEditPassword1->text().trimmed().isEmpty()) {
        platform::ShowMessage(u"空白のパスワードは設定できません。");
        return;
    }
    // The statement carries the password inside quotes: only a password of
    // password characters may go into it, however the text arrived.
    if (!IsValidPassword(password)) {
        platform::ShowMessage(kAlphanumericOnly);
        return;
    }
    try {
        FQueryEncrypt->Close();
        FQueryEncrypt->SetSQL(EncryptStatement(password));
        FQueryEncrypt->ExecSQL();
    } catch (const std::exception&) {
        platform::MessageDlg(kWrongPassword, platform::mtWarning);
        return;
    }
    // On false the user has already been told why, so the handler just leaves. The typed password
    // then stays in the edits and no success message appears.
    if (!RemoveBackupsOnceVerified(password)) return;
    platform::ShowMessage(u"パスワードを設定/修正しました。");
    // Each clear runs MaskEditPasswordChange. After the first one the texts differ and the set
    // button goes off; after the second both are empty and it comes on again.
    MaskEditPassword1->clear();
    MaskEditPassword2->clear();
    // The table has just been verified as encrypted, so there is now a password to delete.
    BitBtnDeletePassword->setEnabled(true);
    FDBDbHanakiro->Close();
}

void TForm1::BitBtnDeletePasswordClick() {
    if (platform::MessageDlg(u"パスワードを削除します。\rよろしいですか？", platform::mtConfirmation,
                             platform::mbYesNo) != platform::mrYes) {
        return;
    }
    try {
        FQueryEncrypt->Close();
        // The empty password asks for a table without encryption. The same empty value goes to
        // RemoveBackupsOnceVerified, which then expects an unencrypted table.
        FQueryEncrypt->SetSQL(EncryptStatement(u""));
        FQueryEncrypt->ExecSQL();
    } catch (const std::exception&) {
        platform::MessageDlg(kWrongPassword, platform::mtWarning);
        return;
    }
    if (!RemoveBackupsOnceVerified(u"")) return;
    platform::ShowMessage(u"パスワードを削除しました。");
    CheckBoxPassword->SetChecked(false);
    BitBtnDeletePassword->setEnabled(false);
    FDBDbHanakiro->Close();
}

// Opens the table through a fresh component and reports whether its encryption state matches
// Password and the engine's own check passes. Any std::exception counts as a failed check.
bool TForm1::VerifyRebuiltTable(const UnicodeString& Password) {
    // The check must not ask the user: a password that does not open the
    // table is a failed check, not a question.
    vorkeltb::TVORKELSession* session = vorkeltb::GetDefaultSession();
    // The session is shared with the rest of the program, so its handler is kept here and put back
    // below, after the try block, where a caught exception passes too.
    const vorkeltb::TPasswordEvent asking = session->OnPassword;
    session->OnPassword = [](vorkeltb::TVORKELSession*, bool& Continue) { Continue = false; };
    if (!Password.empty()) session->AddPassword(Password);
    bool verified = false;
    try {
        vorkeltb::TVORKELTable check(nullptr);
        check.SetDatabaseName(u"HanakiroDiary");
        check.SetTableName(u"JPDiary");
        // The encryption state is compared first, and VerifyTable runs only if it fits. For "abc1"
        // the table must be encrypted (true == true); for an empty password it must not be (false
        // == false).
        verified = check.Encrypted() == !Password.empty() && check.VerifyTable();
    } catch (const std::exception&) {
        verified = false;
    }
    // By now the checking table has been destroyed at the end of the try block, so it no longer
    // needs the password.
    if (!Password.empty()) session->RemovePassword(Password);
    session->OnPassword = asking;
    return verified;
}

// Returns true only when the table was verified and no backup is left. The old files are the only
// way back if the new table cannot be opened, so nothing is deleted before the check succeeds.
// Both failing paths close the database here; on true the caller closes it.
bool TForm1::RemoveBackupsOnceVerified(const UnicodeString& Password) {
    const UnicodeString folder = JvDirectoryListBox1->Directory();
    if (!VerifyRebuiltTable(Password)) {
        FDBDbHanakiro->Close();
        platform::MessageDlg(u"新しいデータを開けることを確認できなかったため、元のデータを次のファイルに残しました。\n" +
                                 FromQString(BackupFilesIn(folder).join(QChar(u'\n'))),
                             platform::mtWarning);
        return false;
    }
    // Results of remove are not tested one by one; the second listing shows what is left. If only
    // JPDiary.ibk cannot be deleted, the message names that file alone.
    for (const QString& path : BackupFilesIn(folder)) QFile::remove(path);
    const QStringList left = BackupFilesIn(folder);
    if (!left.isEmpty()) {
        FDBDbHanakiro->Close();
        platform::MessageDlg(u"元のデータのファイルを削除できませんでした。次のファイルを削除してください。\n" +
                                 FromQString(left.join(QChar(u'\n'))),
                             platform::mtWarning);
        return false;
    }
    return true;
}

void TForm1::SpeedButtonVersionClick() {
    platform::MessageDlg(u"”はなきろ”パスワードの設定/削除\r\nVer.1.0.2023.11.24", platform::mtConfirmation,
                         platform::mbOK);
}

}  // namespace kagiban
