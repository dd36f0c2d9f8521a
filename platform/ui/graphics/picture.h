// Pictures as the programs load them: from a file by its extension, through
// Qt's image plugins (JPEG, PNG, GIF, BMP, TIFF, ICO, ...). What the plugins
// cannot read fails with the platform's image error EInvalidGraphic: an
// extension no plugin knows (EMF and WMF among them) as "unknown picture
// file extension", an unreadable file of a known kind as "invalid picture".
#pragma once

#include <QByteArray>
#include <QImage>

#include "platform/core/exceptions.h"
#include "platform/core/text.h"

namespace platform {

class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

QImage LoadPictureFile(const UnicodeString& FileName);
// A picture from stored bytes (any kind Qt reads); EInvalidGraphic otherwise.
QImage PictureFromBytes(const QByteArray& Bytes);
// The JPEG bytes of an image, at the platform's default quality.
QByteArray JpegBytes(const QImage& Image);

}  // namespace platform
