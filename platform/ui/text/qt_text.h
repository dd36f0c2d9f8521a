// Conversions between the platform's UTF-16 text and Qt's QString, and the
// platform's line breaks in texts shown by Qt (hints, message texts).
#pragma once

#include <QString>

#include "platform/core/text.h"

namespace platform {

inline QString ToQString(const UnicodeString& Text) { return QString::fromStdU16String(Text); }
inline UnicodeString FromQString(const QString& Text) { return Text.toStdU16String(); }

// "\r\n" and a lone "\r" become "\n", the line break Qt draws.
inline QString WithQtLineBreaks(QString Text) {
    Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Text.replace(QChar(u'\r'), QChar(u'\n'));
    return Text;
}

}  // namespace platform
