// TFormSplash: the window shown while Hanakiro starts: the program's name
// and "日記＋金銭" on a coloured panel, without a title bar.
#pragma once

#include "platform/ui/forms/form.h"

namespace hanakiro {

class TFormSplash : public platform::TForm {
    Q_OBJECT
public:
    explicit TFormSplash(QWidget* Owner = nullptr);
    // Shows the window and paints it at once.
    void ShowAndPaint();
};

}  // namespace hanakiro
