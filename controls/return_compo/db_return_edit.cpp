/*
 * Passes the parent widget on; the behaviour comes from the template.
 */
#include "controls/return_compo/db_return_edit.h"

namespace controls {

TDBReturnEdit::TDBReturnEdit(QWidget* Parent) : TReturnKeyEdit<platform::TDBEdit>(Parent) {}

}  // namespace controls
