// TReturnMaskEdit: Kagiban's password edit, the platform's mask edit with the
// return-key focus movement of TReturnKeyEdit.
#pragma once

#include "controls/return_compo/return_key_edit.h"
#include "platform/ui/forms/controls.h"

namespace controls {

class TReturnMaskEdit : public TReturnKeyEdit<platform::TMaskEdit> {
    Q_OBJECT
    Q_PROPERTY(bool ReturnNext MEMBER ReturnNext)
    Q_PROPERTY(bool CarretEnd MEMBER CarretEnd)
public:
    explicit TReturnMaskEdit(QWidget* Parent = nullptr);
};

}  // namespace controls
