/*
 * Steps the diary table itself from record to record until the Picture field is not null, so a hit
 * simply leaves the diary on that day. The direction comes from the two radio buttons, and a
 * bookmark taken beforehand brings the diary back after a miss. FormGazouKensaku follows the
 * form's lifetime, which lets the main window reuse it.
 */
#include "app/pictures/gazou_kensaku_form.h"

#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/db/dataset/dataset.h"
#include "platform/ui/app/application.h"
#include "platform/ui/app/guards.h"

namespace hanakiro {

using namespace platform;

TFormGazouKensaku* FormGazouKensaku = nullptr;

TFormGazouKensaku::TFormGazouKensaku(TDataSet* Diary, QWidget* Owner) : TForm(Owner), FDiary(Diary) {
    setObjectName(QStringLiteral("FormGazouKensaku"));
    // Only the first form registers itself; the destructor clears the pointer only for that one,
    // so destroying a second form leaves it valid.
    if (FormGazouKensaku == nullptr) FormGazouKensaku = this;
    SetCaption(u"画像検索");
    SetBorderStyle(bsDialog);
    SetStaysOnTop(true);
    auto* layout = new QVBoxLayout(this);
    RadioMae = new QRadioButton(QStringLiteral("前を検索"), this);
    RadioMae->setObjectName(QStringLiteral("RadioMae"));
    RadioMae->setChecked(true);
    RadioUsiro = new QRadioButton(QStringLiteral("後ろを検索"), this);
    RadioUsiro->setObjectName(QStringLiteral("RadioUsiro"));
    BitBtnKensaku = new QPushButton(QStringLiteral("検索実行"), this);
    BitBtnKensaku->setObjectName(QStringLiteral("BitBtnKensaku"));
    layout->addWidget(RadioMae);
    layout->addWidget(RadioUsiro);
    layout->addWidget(BitBtnKensaku);
    connect(BitBtnKensaku, &QPushButton::clicked, this, [this] { CallProtected([this] { BitBtnKensakuClick(); }); });
}

TFormGazouKensaku::~TFormGazouKensaku() {
    if (FormGazouKensaku == this) FormGazouKensaku = nullptr;
}

void TFormGazouKensaku::BitBtnKensakuClick() {
    TDataSet& diary = *FDiary;
    TScreenCursorGuard cursor;
    try {
        // Controls are off for the whole scan, so the grids and the picture do not follow every
        // record passed.
        TDisabledControlsGuard<TDataSet> disabled(diary);
        const TBookmark bookmark = diary.GetBookmark();
        TField* picture = diary.FieldByName(u"Picture");
        bool found = false;
        if (RadioUsiro->isChecked()) {
            // One step is taken before the first test, otherwise a current day with a picture
            // would be found again at each click.
            if (!diary.Eof()) diary.Next();
            while (!diary.Eof() && !found) {
                if (!picture->IsNull()) found = true;
                else diary.Next();
            }
        } else {
            if (!diary.Bof()) diary.Prior();
            while (!diary.Bof() && !found) {
                if (!picture->IsNull()) found = true;
                else diary.Prior();
            }
        }
        if (!found) {
            MessageDlg(u"ありませんでした。", mtInformation, mbOK);
            diary.GotoBookmark(bookmark);
        }
    } catch (const std::exception& e) {
        if (Application != nullptr) Application->ShowException(e);
    }
}

void ToggleGazouKensaku(TFormGazouKensaku& Search, QWidget& MainWindow) {
    if (Search.isVisible()) {
        Search.close();
        return;
    }
    // Placed anew at each opening, so the window follows a main window that was moved meanwhile.
    Search.move(MainWindow.frameGeometry().topLeft());
    Search.show();
}

}  // namespace hanakiro
