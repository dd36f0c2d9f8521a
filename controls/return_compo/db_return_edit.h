// TDBReturnEdit: Hanakiro's data-aware edit (Weather, Sent, Received) with
// the return-key focus movement of TReturnKeyEdit.
#pragma once

#include "controls/return_compo/return_key_edit.h"
#include "platform/ui/data/db_controls.h"

namespace controls {

class TDBReturnEdit : public TReturnKeyEdit<platform::TDBEdit> {
    Q_OBJECT
    Q_PROPERTY(bool ReturnNext MEMBER ReturnNext)
    Q_PROPERTY(bool CarretEnd MEMBER CarretEnd)
public:
    explicit TDBReturnEdit(QWidget* Parent = nullptr);
};

}  // namespace controls
