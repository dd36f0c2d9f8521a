// TFormKamokuEdit: the account editor, a navigator and a plain data grid on
// the data module's accounts (DsrKamonku), shown modally in the screen's
// centre. Closing it posts the account being edited.
#pragma once

#include "platform/ui/forms/form.h"

namespace platform {
class TDBGrid;
class TDBNavigator;
}  // namespace platform

namespace hanakiro {

class TFormKamokuEdit : public platform::TForm {
    Q_OBJECT
public:
    explicit TFormKamokuEdit(QWidget* Owner = nullptr);

    platform::TDBNavigator* DBNavigator1;
    platform::TDBGrid* DBGrid1;

protected:
    // A pending edit is posted; when the post fails the window stays open.
    void FormClose(platform::TCloseAction& Action) override;
};

}  // namespace hanakiro
