// TFormGazouKensaku, the picture search: moves the diary to the previous or
// the next day that has a picture. Without one it says so and the diary
// goes back to its day. The window is not modal; ToggleGazouKensaku shows
// it at the main window's top left corner or closes it.
#pragma once

#include "platform/ui/forms/form.h"

class QPushButton;
class QRadioButton;

namespace platform {
class TDataSet;
}

namespace hanakiro {

class TFormGazouKensaku : public platform::TForm {
    Q_OBJECT
public:
    // Diary: the diary table whose Picture field is searched.
    explicit TFormGazouKensaku(platform::TDataSet* Diary, QWidget* Owner = nullptr);
    ~TFormGazouKensaku() override;

    QRadioButton* RadioMae = nullptr;
    QRadioButton* RadioUsiro = nullptr;
    QPushButton* BitBtnKensaku = nullptr;

    void BitBtnKensakuClick();

private:
    platform::TDataSet* FDiary;
};

// The program's search window while it exists (the first one made).
extern TFormGazouKensaku* FormGazouKensaku;

// The main window's picture-search button: closes a visible search window,
// else places it at MainWindow's top left corner and shows it.
void ToggleGazouKensaku(TFormGazouKensaku& Search, QWidget& MainWindow);

}  // namespace hanakiro
