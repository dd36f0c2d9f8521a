/*
 * Decodes pictures from files or memory and encodes them as JPEG, turning a failed decode into
 * EInvalidGraphic so that callers do not receive a null image from the loaders.
 */
#include "platform/ui/graphics/picture.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include "platform/ui/dialogs/ui_messages.h"
#include "platform/ui/text/qt_text.h"

namespace platform {

QImage LoadPictureFile(const UnicodeString& FileName) {
    QString path = ToQString(FileName);
    // Qt lists its formats in lower case, so "A.PNG" has to become "png" to match. Only the part
    // after the last dot counts.
    QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    if (suffix.isEmpty() || !QImageReader::supportedImageFormats().contains(suffix)) {
        throw EInvalidGraphic(
            Utf16ToUtf8(FormatUiMessage(TUiMessage::UnknownPictureExtension, u"." + FromQString(QString::fromLatin1(suffix)))));
    }
    QImageReader reader(path);
    // Pixels stay as stored; an orientation tag in the file is not applied.
    reader.setAutoTransform(false);
    QImage image = reader.read();
    if (image.isNull()) throw EInvalidGraphic(Utf16ToUtf8(UiMessage(TUiMessage::InvalidPicture)));
    return image;
}

QImage PictureFromBytes(const QByteArray& Bytes) {
    QImage image;
    if (!image.loadFromData(Bytes)) throw EInvalidGraphic(Utf16ToUtf8(UiMessage(TUiMessage::InvalidPicture)));
    return image;
}

QByteArray JpegBytes(const QImage& Image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(75);
    // RGB32 has no alpha channel, matching JPEG, which cannot store one.
    writer.write(Image.convertToFormat(QImage::Format_RGB32));
    return bytes;
}

}  // namespace platform
