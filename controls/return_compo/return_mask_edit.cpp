/*
 * Forwards the parent widget; key and focus handling live in the template.
 */
#include "controls/return_compo/return_mask_edit.h"

#include "platform/ui/component/component_stream.h"

namespace controls {

TReturnMaskEdit::TReturnMaskEdit(QWidget* Parent) : TReturnKeyEdit<platform::TMaskEdit>(Parent) {}

}  // namespace controls
