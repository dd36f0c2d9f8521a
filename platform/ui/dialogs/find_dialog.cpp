/*
 * Keeps the search state in the widgets themselves: FindText and Options read it from them on each
 * call, SetFindText and SetOptions write it there. Just the two hide bits have a field, FHidden. A
 * click on the find button runs OnFind through CallProtected; OnFind takes no arguments, so a
 * handler has to ask the dialog for the text and options.
 */
#include "platform/ui/dialogs/find_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "platform/ui/app/application.h"
#include "platform/ui/text/qt_text.h"

namespace platform {

TFindDialog::TFindDialog(QWidget* Parent)
    : QDialog(Parent),
      FText(new QLineEdit(this)),
      FDown(new QRadioButton(QString::fromUtf16(u"下へ(&D)"), this)),
      FUp(new QRadioButton(QString::fromUtf16(u"上へ(&U)"), this)),
      FWholeWord(new QCheckBox(QString::fromUtf16(u"単語単位で探す(&W)"), this)),
      FMatchCase(new QCheckBox(QString::fromUtf16(u"大文字と小文字を区別する(&C)"), this)),
      FFindNext(new QPushButton(QString::fromUtf16(u"次を検索(&F)"), this)) {
    setObjectName(QStringLiteral("FindDialog"));
    setWindowTitle(QString::fromUtf16(u"検索"));
    FText->setObjectName(QStringLiteral("FindText"));
    FDown->setObjectName(QStringLiteral("Down"));
    FUp->setObjectName(QStringLiteral("Up"));
    FWholeWord->setObjectName(QStringLiteral("WholeWord"));
    FMatchCase->setObjectName(QStringLiteral("MatchCase"));
    FFindNext->setObjectName(QStringLiteral("FindNext"));
    FFindNext->setDefault(true);
    auto* cancel = new QPushButton(QString::fromUtf16(u"キャンセル"), this);
    cancel->setObjectName(QStringLiteral("Cancel"));
    auto* direction = new QGroupBox(QString::fromUtf16(u"検索する方向"), this);
    auto* directionLayout = new QHBoxLayout(direction);
    directionLayout->addWidget(FUp);
    directionLayout->addWidget(FDown);
    FDown->setChecked(true);
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QString::fromUtf16(u"検索する文字列(&N):"), this), 0, 0);
    layout->addWidget(FText, 0, 1);
    layout->addWidget(FFindNext, 0, 2);
    layout->addWidget(FWholeWord, 1, 0, 1, 2);
    layout->addWidget(cancel, 1, 2);
    layout->addWidget(FMatchCase, 2, 0);
    layout->addWidget(direction, 2, 1);
    connect(FText, &QLineEdit::textChanged, this, [this] { FFindNext->setEnabled(!FText->text().isEmpty()); });
    // textChanged comes only with a change, so the state for the empty edit is set by hand; later
    // typing or SetFindText updates it.
    FFindNext->setEnabled(false);
    connect(FFindNext, &QPushButton::clicked, this, [this] { CallProtected(OnFind); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
}

UnicodeString TFindDialog::FindText() const { return FromQString(FText->text()); }

void TFindDialog::SetFindText(const UnicodeString& Text) { FText->setText(ToQString(Text)); }

TFindOptions TFindDialog::Options() const {
    // Adding FHidden lets SetOptions(Options()) keep hidden parts hidden. A hidden check box still
    // counts: 10 (frWholeWord and frHideWholeWord) comes back as 10.
    return (FDown->isChecked() ? frDown : 0) | (FWholeWord->isChecked() ? frWholeWord : 0) |
           (FMatchCase->isChecked() ? frMatchCase : 0) | FHidden;
}

void TFindDialog::SetOptions(TFindOptions Options) {
    FDown->setChecked(Options & frDown);
    // Qt won't uncheck the checked button of an exclusive group, so switching to up happens here:
    // checking FUp clears FDown.
    FUp->setChecked(!(Options & frDown));
    FWholeWord->setChecked(Options & frWholeWord);
    FMatchCase->setChecked(Options & frMatchCase);
    FHidden = Options & (frHideWholeWord | frHideUpDown);
    FWholeWord->setVisible(!(Options & frHideWholeWord));
    // The layout moved both radio buttons into the group box, so this hides the box with its
    // title.
    FDown->parentWidget()->setVisible(!(Options & frHideUpDown));
}

void TFindDialog::Execute() {
    // Applied at every call, so a dialog the user has moved returns to the set point.
    if (FHasPosition) move(FPosition);
    show();
    raise();
    activateWindow();
}

}  // namespace platform
