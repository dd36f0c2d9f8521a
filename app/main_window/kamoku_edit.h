// TFormKamokuEdit: the account editor, a navigator and a plain data grid on
// the data module's accounts (DsrKamonku), shown modally in the screen's
// centre.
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
};

}  // namespace hanakiro
