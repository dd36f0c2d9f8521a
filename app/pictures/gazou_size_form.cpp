/*
 * Asks whether a loaded picture is stored at a given width or at its own size, and remembers the
 * answer between runs. The constructor builds the controls, FormShow fills them from the registry,
 * and FormClose writes them back under the same key and names. The width also lives in the global
 * DestWidth, which FormShow and FormClose keep in step with the spin box. The global FormGazouSize
 * points at the first dialog made, for as long as that one exists.
 */
#include "app/pictures/gazou_size_form.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "platform/ui/forms/controls.h"
#include "platform/ui/settings/ini_file.h"
#include "platform/ui/text/qt_text.h"

namespace hanakiro {

using namespace platform;

int32_t DestWidth = 1024;
TFormGazouSize* FormGazouSize = nullptr;

namespace {

constexpr const char16_t* kSection = u"GazouSize";

}  // namespace

// The executable's name is part of the key, so a renamed copy keeps settings of its own.
// completeBaseName drops just the last suffix: planner.v2.exe gives planner.v2.
UnicodeString GazouSizeKey() {
    return u"Software\\Brevo\\TorimaPlanner\\" +
           FromQString(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
}

TFormGazouSize::TFormGazouSize(QWidget* Owner) : TForm(Owner) {
    setObjectName(QStringLiteral("FormGazouSize"));
    // A second dialog leaves the pointer with the first; the destructor clears it only when the
    // dialog being destroyed is the registered one.
    if (FormGazouSize == nullptr) FormGazouSize = this;
    SetCaption(u"画像の保存時のサイズ");
    SetBorderStyle(bsSingle);
    SetBorderIcons(0);
    SetStaysOnTop(true);
    SetPosition(poOwnerFormCenter);
    SetColor(clInfoBk);
    auto* grid = new QGridLayout(this);
    RadioButtonResize = new QRadioButton(QStringLiteral("画像読み込み時、指定サイズで保存する"), this);
    RadioButtonResize->setObjectName(QStringLiteral("RadioButtonResize"));
    RadioButtonResize->setChecked(true);
    grid->addWidget(RadioButtonResize, 0, 0, 1, 4);
    grid->addWidget(new QLabel(QStringLiteral("幅："), this), 1, 1);
    SpinEditDestWidth = new TSpinEdit(this);
    SpinEditDestWidth->setObjectName(QStringLiteral("SpinEditDestWidth"));
    // The range comes before the value, because a spin box clamps: with Qt's default maximum of
    // 99, 1024 would become 99.
    SpinEditDestWidth->setRange(1, 100000);
    SpinEditDestWidth->setAlignment(Qt::AlignRight);
    SpinEditDestWidth->setValue(1024);
    grid->addWidget(SpinEditDestWidth, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("ピクセル"), this), 1, 3);
    // Both radio buttons have the form as parent, so Qt makes them exclusive; FormClose can
    // therefore store the choice as one bool.
    RadioButtonOriginalSize = new QRadioButton(QStringLiteral("画像は読み込んだファイルの元の大きさで保存する"), this);
    RadioButtonOriginalSize->setObjectName(QStringLiteral("RadioButtonOriginalSize"));
    grid->addWidget(RadioButtonOriginalSize, 2, 0, 1, 4);
    grid->addWidget(new QLabel(QStringLiteral("幅："), this), 3, 1);
    LabelOriginalWidth = new QLabel(this);
    LabelOriginalWidth->setObjectName(QStringLiteral("LabelOriginalWidth"));
    grid->addWidget(LabelOriginalWidth, 3, 2);
    grid->addWidget(new QLabel(QStringLiteral("高さ："), this), 4, 1);
    LabelOriginalHeight = new QLabel(this);
    LabelOriginalHeight->setObjectName(QStringLiteral("LabelOriginalHeight"));
    grid->addWidget(LabelOriginalHeight, 4, 2);
    ButtonOK = new QPushButton(QStringLiteral("OK"), this);
    ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
    ButtonOK->setDefault(true);
    ButtonCancel = new QPushButton(QStringLiteral("キャンセル"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    grid->addWidget(ButtonOK, 5, 2);
    grid->addWidget(ButtonCancel, 5, 3);
    SetButtonModalResult(ButtonOK, mrOk);
    SetButtonModalResult(ButtonCancel, mrCancel);
    SetCancelButton(ButtonCancel);
}

TFormGazouSize::~TFormGazouSize() {
    if (FormGazouSize == this) FormGazouSize = nullptr;
}

void TFormGazouSize::FormShow() {
    TRegistryIniFile settings(GazouSizeKey());
    DestWidth = settings.ReadInteger(kSection, u"destWidth", 1024);
    // The box limits the stored width to 1 to 100000. A stored 0 shows as 1, and FormClose then
    // finds 1 != 0 and puts 1 into DestWidth.
    SpinEditDestWidth->setValue(DestWidth);
    if (settings.ReadBool(kSection, u"SiteiSize", true)) {
        RadioButtonResize->setChecked(true);
    } else {
        RadioButtonOriginalSize->setChecked(true);
    }
}

void TFormGazouSize::FormClose(TCloseAction&) {
    if (SpinEditDestWidth->value() != DestWidth) DestWidth = SpinEditDestWidth->value();
    TRegistryIniFile settings(GazouSizeKey());
    settings.WriteInteger(kSection, u"destWidth", DestWidth);
    settings.WriteBool(kSection, u"SiteiSize", RadioButtonResize->isChecked());
}

}  // namespace hanakiro
