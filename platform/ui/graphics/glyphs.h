// The bitmaps built into the programs, found by resource name without regard
// to letter case: the navigator's button glyphs DB_FIRST, DB_PRIOR, DB_NEXT,
// DB_LAST, DB_INSERT, DB_DELETE, DB_EDIT, DB_POST, DB_CANCEL, DB_REFRESH
// (16 x 16, drawn once on first use). An unknown name gives a null pixmap.
#pragma once

#include <QPixmap>

#include "platform/core/text.h"

namespace platform {

QPixmap LoadGlyphResource(const UnicodeString& Name);

}  // namespace platform
