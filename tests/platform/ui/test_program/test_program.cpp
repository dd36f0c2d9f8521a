// A small program for the test driver's tests: one form with an edit, a
// check box, a button that asks and saves the edit's text into the file named
// by the first argument, a button that opens a modal form and one that opens
// the font dialog.
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/core/exceptions.h"
#include "platform/ui/app/application.h"
#include "platform/ui/dialogs/dialog_service.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/form.h"
#include "platform/ui/graphics/font.h"

namespace {

using namespace platform;

// The modal form behind Button2. SubOK ends it with mrOk, which DemoForm answers with a message,
// so a script can tell that the form was closed by its button.
class SubForm : public TForm {
public:
    explicit SubForm(QWidget* Owner) : TForm(Owner) {
        setObjectName("SubForm");
        SetCaption(u"サブ");
        SetPosition(poOwnerFormCenter);
        auto* ok = new QPushButton("OK", this);
        ok->setObjectName("SubOK");
        SetButtonModalResult(ok, mrOk);
    }
};

// The object names given here are the ones scripts use to address the form and its widgets, so
// renaming one breaks the scripts.
class DemoForm : public TForm {
public:
    explicit DemoForm(QString SavePath) : FSavePath(std::move(SavePath)) {
        setObjectName("DemoForm");
        SetCaption(u"デモ");
        SetClientSize(300, 200);
        auto* layout = new QVBoxLayout(this);
        FEdit = new QLineEdit(this);
        FEdit->setObjectName("Edit1");
        auto* check = new TCheckBox(u"チェック", this);
        check->setObjectName("Check1");
        check->OnClick = [check] {
            MessageDlg(check->Checked() ? u"チェック: on" : u"チェック: off", mtInformation);
        };
        auto* save = new QPushButton("&Save", this);
        save->setObjectName("Button1");
        // Save can throw, and Qt does not support exceptions leaving a slot, so the call goes
        // through CallProtected.
        connect(save, &QPushButton::clicked, this, [this] { CallProtected([this] { Save(); }); });
        auto* open = new QPushButton("&Open", this);
        open->setObjectName("Button2");
        connect(open, &QPushButton::clicked, this, [this] {
            // Lives on the stack, so it is destroyed when the handler ends, after the message has
            // been answered.
            SubForm sub(this);
            if (sub.ShowModal() == mrOk) MessageDlg(u"閉じました", mtInformation);
        });
        auto* font = new QPushButton("&Font", this);
        font->setObjectName("Button3");
        connect(font, &QPushButton::clicked, this, [this] {
            // A copy that is dropped afterwards: only the dialog's result matters here.
            TFont chosen = FontOf(this);
            if (Dialogs().FontDialog(chosen, this)) MessageDlg(u"フォント: OK", mtInformation);
        });
        for (QWidget* w : std::initializer_list<QWidget*>{FEdit, check, save, open, font}) layout->addWidget(w);
    }

protected:
    // Raises a dialog during start-up, which is why the scripts begin with an answer before they
    // wait for DemoForm.
    void FormCreate() override { MessageDlg(u"起動しました", mtWarning); }

private:
    void Save() {
        // Any result but Yes returns before the file is opened, so a refused save creates no file.
        if (MessageDlg(u"保存しますか？", mtConfirmation, mbYesNo) != mrYes) return;
        QFile file(FSavePath);
        if (!file.open(QIODevice::WriteOnly)) throw Exception("cannot save");
        file.write(FEdit->text().toUtf8());
        // Closed before the message appears, so the text is fully written while that dialog waits.
        file.close();
        ShowMessage(u"保存しました。");
    }

    QString FSavePath;
    QLineEdit* FEdit;
};

}  // namespace

int main(int argc, char** argv) {
    // Constructed first because widgets need a QApplication, and destroyed last for the same
    // reason.
    platform::TQtApplication qt(argc, argv);
    platform::TApplication app;
    app.SetTitle(u"テスト");
    app.CreateForm<DemoForm>(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("saved.txt"));
    app.Run();
    return 0;
}
