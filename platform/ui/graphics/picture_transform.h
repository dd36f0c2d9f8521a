// Pictures of the day as the diary stores them: a quarter turn of a 24-bit
// bitmap (RotateBitmap), the bytes a loaded picture file is stored as
// (scaled down to a target width and re-encoded as JPEG, or the file's own
// bytes), and the JPEG of a shown picture turned by a quarter.
#pragma once

#include <QByteArray>
#include <QImage>

#include "platform/core/text.h"

namespace platform {

// Modes of RotateBitmap.
inline constexpr int RotateClockwise = 0;
inline constexpr int RotateCounterClockwise = 2;

// Turns Bitmap in place into a 24-bit bitmap of swapped width and height:
// mode 0 puts source pixel (x, y) at row x, column H - 1 - y (clockwise),
// mode 2 at row W - 1 - x, column y (counter-clockwise); any other mode
// copies nothing (the new bitmap stays black). When a step fails (no
// memory for the new bitmap) Bitmap keeps its own unrotated image.
QImage& RotateBitmap(QImage& Bitmap, int Mode);

// The height of a picture Width x Height scaled to DestWidth: integer
// division, as the stored pictures have always been sized.
int ScaledPictureHeight(int Width, int Height, int DestWidth);

// The bytes to store for the picture file FileName whose picture measures
// PictureWidth x PictureHeight: with Resize and DestWidth below the width,
// the file read as JPEG (any other kind raises EInvalidGraphic), drawn
// stretched into DestWidth x ScaledPictureHeight and encoded as JPEG at the
// platform's default quality; otherwise the file's own bytes.
QByteArray PictureBytesToStore(const UnicodeString& FileName, int PictureWidth, int PictureHeight, bool Resize,
                               int DestWidth);

// The shown picture drawn into a bitmap of its size, turned with
// RotateBitmap and encoded as JPEG. A picture of width 0 gives empty bytes
// (nothing to turn).
QByteArray RotatedJpeg(const QImage& Shown, int Mode);

}  // namespace platform
