/*
 * Builds a borderless start window with two centred labels and shows it painted before the caller
 * goes on. The colours sit in the form's palette, which the labels inherit.
 */
#include "app/startup/splash.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/ui/text/qt_text.h"

namespace hanakiro {

using namespace platform;

TFormSplash::TFormSplash(QWidget* Owner) : TForm(Owner) {
    setObjectName("FormSplash");
    SetBorderStyle(bsNone);
    SetPosition(poScreenCenter);
    SetClientSize(320, 160);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0x2E, 0x7D, 0x5B));
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel(ToQString(u"はなきろ"), this);
    name->setObjectName("LabelName");
    QFont big = name->font();
    big.setPixelSize(40);
    big.setBold(true);
    name->setFont(big);
    name->setAlignment(Qt::AlignCenter);
    auto* kind = new QLabel(ToQString(u"日記＋金銭"), this);
    kind->setObjectName("LabelKind");
    QFont small = kind->font();
    small.setPixelSize(18);
    kind->setFont(small);
    kind->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
    layout->addWidget(kind);
}

void TFormSplash::ShowAndPaint() {
    show();
    // Draws at once instead of leaving the paint event to an event loop that may not be running
    // yet.
    repaint();
    // Lets pending window events through; user input is held back and stays queued for later.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace hanakiro
