/*
 * Prepares pictures for storage by scaling, turning and re-encoding them as JPEG. The scaling and
 * turning paths each paint into a fresh RGB32 bitmap, finish the painter and hand the result to
 * JpegBytes; a file that needs no scaling passes through byte for byte.
 */
#include "platform/ui/graphics/picture_transform.h"

#include <cstring>

#include <QFile>
#include <QImageReader>
#include <QPainter>

#include "platform/ui/dialogs/ui_messages.h"
#include "platform/ui/graphics/picture.h"
#include "platform/ui/text/qt_text.h"

namespace platform {

QImage& RotateBitmap(QImage& Bitmap, int Mode) {
    // The separate copy is what the loop reads, and its format fixes three bytes per pixel, which
    // the memcpy below relies on.
    const QImage source = Bitmap.convertToFormat(QImage::Format_BGR888);
    if (source.isNull()) return Bitmap;  // keeps its own image
    const int width = source.width(), height = source.height();
    QImage destination(height, width, QImage::Format_BGR888);
    if (destination.isNull()) return Bitmap;
    destination.fill(Qt::black);
    for (int y = 0; y < height; ++y) {
        const uchar* row = source.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            int toRow = 0, toColumn = 0;
            if (Mode == RotateCounterClockwise) {
                toRow = width - 1 - x;
                toColumn = y;
            } else if (Mode == RotateClockwise) {
                // In a 3 x 2 picture the top left pixel (0, 0) goes to row 0, column 1, the top
                // right corner of the 2 x 3 result.
                toRow = x;
                toColumn = height - 1 - y;
            } else {
                continue;
            }
            std::memcpy(destination.scanLine(toRow) + 3 * toColumn, row + 3 * x, 3);
        }
    }
    Bitmap = destination;
    return Bitmap;
}

int ScaledPictureHeight(int Width, int Height, int DestWidth) {
    if (Width <= 0) return 0;
    // The product is formed in 64 bits so that large pictures do not overflow. The fraction is cut
    // off: 1000 x 333 at width 320 gives 106, not 107.
    return static_cast<int>(static_cast<long long>(Height) * DestWidth / Width);
}

QByteArray PictureBytesToStore(const UnicodeString& FileName, int PictureWidth, int PictureHeight, bool Resize,
                               int DestWidth) {
    const QString path = ToQString(FileName);
    // Pictures are only ever made smaller; a target equal to or above the width keeps the file's
    // bytes.
    if (Resize && DestWidth < PictureWidth) {
        QImageReader reader(path, "jpeg");
        reader.setAutoTransform(false);
        // The decoder stays the JPEG one named above, whatever the content looks like.
        reader.setDecideFormatFromContent(false);
        const QImage jpeg = reader.read();
        if (jpeg.isNull()) throw EInvalidGraphic(Utf16ToUtf8(UiMessage(TUiMessage::InvalidPicture)));
        QImage bitmap(DestWidth, ScaledPictureHeight(PictureWidth, PictureHeight, DestWidth), QImage::Format_RGB32);
        // A very flat picture ends here as well: 5000 x 10 at width 100 has height 0, which makes
        // a null bitmap.
        if (bitmap.isNull()) throw EInvalidGraphic(Utf16ToUtf8(UiMessage(TUiMessage::InvalidPicture)));
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(bitmap.rect(), jpeg);
        painter.end();
        return JpegBytes(bitmap);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw EInvalidGraphic(Utf16ToUtf8(UiMessage(TUiMessage::InvalidPicture)));
    return file.readAll();
}

QByteArray RotatedJpeg(const QImage& Shown, int Mode) {
    if (Shown.width() == 0) return {};
    QImage bitmap(Shown.size(), QImage::Format_RGB32);
    // White shows through wherever the shown picture is transparent.
    bitmap.fill(Qt::white);
    QPainter painter(&bitmap);
    painter.drawImage(0, 0, Shown);
    // The painter must let go of the bitmap before RotateBitmap replaces its image.
    painter.end();
    return JpegBytes(RotateBitmap(bitmap, Mode));
}

}  // namespace platform
