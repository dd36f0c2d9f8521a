// TFormGazouSize, the dialog asked at every picture load: store the picture
// scaled to a width (kept as DestWidth and in the registry, section
// GazouSize of the key "Software\Brevo\TorimaPlanner\" + the executable's
// base name) or at the loaded file's own size. FormShow reads the choice
// and the width; FormClose (after OK and after Cancel) writes them back.
#pragma once

#include "platform/core/text.h"
#include "platform/ui/forms/form.h"

class QLabel;
class QPushButton;
class QRadioButton;

namespace platform {
class TSpinEdit;
}

namespace hanakiro {

class TFormGazouSize;

// The target width of scaled pictures, in pixels.
extern int32_t DestWidth;

// The program's size dialog while it exists (the first one made).
extern TFormGazouSize* FormGazouSize;

// The registry key of the dialog's settings.
platform::UnicodeString GazouSizeKey();

class TFormGazouSize : public platform::TForm {
    Q_OBJECT
public:
    explicit TFormGazouSize(QWidget* Owner = nullptr);
    ~TFormGazouSize() override;

    QRadioButton* RadioButtonResize = nullptr;
    platform::TSpinEdit* SpinEditDestWidth = nullptr;
    QRadioButton* RadioButtonOriginalSize = nullptr;
    QLabel* LabelOriginalWidth = nullptr;
    QLabel* LabelOriginalHeight = nullptr;
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;

    void FormShow() override;
    void FormClose(platform::TCloseAction& Action) override;
};

}  // namespace hanakiro
