// Quarter turns of bitmaps and the bytes a loaded picture file is stored as.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/ui/graphics/picture.h"
#include "platform/ui/graphics/picture_transform.h"
#include "platform/ui/text/qt_text.h"

namespace {

using namespace platform;

// A 3 x 2 bitmap whose pixels are told apart by their red value 1 ... 6.
QImage Distinct3x2() {
    // This format takes three bytes a pixel, and QImage pads rows to a multiple of four bytes: 9
    // bytes become 12 at width 3, and 6 become 8 at width 2. Both sizes are padded, so a rotation
    // that treats the pixels as one unbroken run gives wrong values.
    QImage image(3, 2, QImage::Format_BGR888);
    int n = 1;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) image.setPixel(x, y, qRgb(n++, 10, 20));
    }
    return image;
}

// Reads rows from the top and pixels from the left, so the result can be compared with a table
// laid out like the picture.
std::vector<std::vector<int>> Reds(const QImage& Image) {
    std::vector<std::vector<int>> rows;
    for (int y = 0; y < Image.height(); ++y) {
        rows.emplace_back();
        for (int x = 0; x < Image.width(); ++x) rows.back().push_back(qRed(Image.pixel(x, y)));
    }
    return rows;
}

TEST(RotateBitmapTest, QuarterTurnsMoveEveryPixelAndOtherModesCopyNothing) {
    // Source rows: 1 2 3 / 4 5 6.
    const struct {
        // Clockwise, the pixel at (x, y) of a picture of height 2 goes to (1 - y, x), so 1 moves
        // from the top left to the top right and the first row reads 4 1. Mode 1 is neither turn:
        // the bitmap still gets the turned size, but its pixels stay zero.
        int mode;
        std::vector<std::vector<int>> expected;
    } cases[] = {
        {RotateClockwise, {{4, 1}, {5, 2}, {6, 3}}},
        {RotateCounterClockwise, {{3, 6}, {2, 5}, {1, 4}}},
        {1, {{0, 0}, {0, 0}, {0, 0}}},
    };
    for (const auto& c : cases) {
        QImage bitmap = Distinct3x2();
        QImage& result = RotateBitmap(bitmap, c.mode);
        // The bitmap is changed in place and returned by reference, which is what lets the calls
        // below be nested.
        EXPECT_EQ(&result, &bitmap);
        EXPECT_EQ(bitmap.format(), QImage::Format_BGR888);
        EXPECT_EQ(bitmap.size(), QSize(2, 3)) << c.mode;
        EXPECT_EQ(Reds(bitmap), c.expected) << c.mode;
    }
    QImage bitmap = Distinct3x2();
    RotateBitmap(RotateBitmap(bitmap, RotateClockwise), RotateCounterClockwise);
    EXPECT_EQ(Reds(bitmap), Reds(Distinct3x2()));
}

TEST(RotateBitmapTest, RightThenLeftThroughJpegGivesBackSizeAndOrientation) {
    // Red left half, blue right half, a green band at the top.
    QImage picture(64, 32, QImage::Format_RGB32);
    picture.fill(Qt::red);
    for (int y = 0; y < 32; ++y) {
        for (int x = 32; x < 64; ++x) picture.setPixel(x, y, qRgb(0, 0, 255));
    }
    // The band is drawn last and covers the top eight rows of both halves.
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 64; ++x) picture.setPixel(x, y, qRgb(0, 255, 0));
    }
    const QImage right = PictureFromBytes(RotatedJpeg(picture, RotateClockwise));
    EXPECT_EQ(right.size(), QSize(32, 64));
    // The clockwise turn takes (x, y) to (31 - y, x). The pixel at (28, 2) comes from (2, 3),
    // inside the green band, which now fills columns 24 to 31.
    EXPECT_GT(qGreen(right.pixel(28, 2)), 200);  // the top band is now at the right
    const QImage back = PictureFromBytes(RotatedJpeg(right, RotateCounterClockwise));
    // An assertion, because the loop below reads pixels at places that exist only if the size is
    // right.
    ASSERT_EQ(back.size(), picture.size());
    // One point from each coloured area. The picture has been through JPEG twice by now, so the
    // colours are compared with a tolerance of 40.
    for (const QPoint at : {QPoint(10, 20), QPoint(50, 20), QPoint(30, 3)}) {
        const QRgb a = back.pixel(at), b = picture.pixel(at);
        EXPECT_NEAR(qRed(a), qRed(b), 40) << at.x() << "," << at.y();
        EXPECT_NEAR(qGreen(a), qGreen(b), 40) << at.x() << "," << at.y();
        EXPECT_NEAR(qBlue(a), qBlue(b), 40) << at.x() << "," << at.y();
    }
    // A null image gives empty bytes and not an error.
    EXPECT_TRUE(RotatedJpeg(QImage(), RotateClockwise).isEmpty());
}

// Each test gets its own fixture and so its own temporary directory, which is removed with its
// files when the fixture is destroyed.
class PictureStoreTest : public ::testing::Test {
protected:
    QString Write(const char* Name, const QImage& Image, const char* Format) {
        const QString path = dir_.filePath(QLatin1String(Name));
        // The helper returns a value, which rules out the ASSERT macros; a failed save is reported
        // and the test goes on.
        EXPECT_TRUE(Image.save(path, Format));
        return path;
    }
    static QByteArray Bytes(const QString& Path) {
        QFile file(Path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    static QImage Picture(int Width, int Height) {
        QImage image(Width, Height, QImage::Format_RGB32);
        image.fill(QColor(30, 120, 200));
        return image;
    }
    QTemporaryDir dir_;
};

TEST_F(PictureStoreTest, AWidePictureIsScaledToTheTargetWidthAndOthersKeepTheirBytes) {
    const QString large = Write("large.jpg", Picture(3000, 2000), "JPEG");
    // The width and height are passed in beside the file. As 3000 is above the target of 1024 and
    // resizing is chosen, the picture is scaled and encoded again.
    const QByteArray scaled = PictureBytesToStore(FromQString(large), 3000, 2000, true, 1024);
    // QBuffer takes a pointer to a non-const array. Opening it read-only keeps the bytes unchanged
    // despite the cast.
    QBuffer buffer(const_cast<QByteArray*>(&scaled));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.format(), "jpeg");
    // The height is 2000 * 1024 / 3000 = 682.67, cut to 682 and not rounded.
    EXPECT_EQ(reader.size(), QSize(1024, 682));

    const QString narrow = Write("narrow.jpg", Picture(800, 600), "JPEG");
    const QString png = Write("wide.png", Picture(1200, 100), "PNG");
    const struct {
        const char* name;
        QString file;
        int width, height;
        bool resize;
        int destWidth;
    } unchanged[] = {
        {"narrower than the target", narrow, 800, 600, true, 1024},
        {"as wide as the target", narrow, 800, 600, true, 800},
        {"original size chosen", large, 3000, 2000, false, 1024},
        {"original size of a PNG", png, 1200, 100, false, 1024},
    };
    // Equal bytes show that the file is stored as it is and not decoded and encoded again. A
    // picture exactly as wide as the target counts as fitting: 800 against 800 is left alone.
    for (const auto& c : unchanged) {
        EXPECT_EQ(PictureBytesToStore(FromQString(c.file), c.width, c.height, c.resize, c.destWidth), Bytes(c.file))
            << c.name;
    }
    // The same PNG that is stored untouched at its original size is refused when it would have to
    // be scaled.
    EXPECT_THROW(PictureBytesToStore(FromQString(png), 1200, 100, true, 1024), EInvalidGraphic);
}

TEST(PictureStoreHeightTest, HeightsAreDividedDownWithoutOverflow) {
    EXPECT_EQ(ScaledPictureHeight(3000, 2000, 1024), 682);
    EXPECT_EQ(ScaledPictureHeight(3, 2, 1), 0);
    // The product 40000 * 59999 is 2,399,960,000, more than a 32-bit int holds, so the
    // multiplication needs a wider type. A width of zero, on the next line, gives 0 and no
    // division by zero.
    EXPECT_EQ(ScaledPictureHeight(60000, 40000, 59999), 39999);
    EXPECT_EQ(ScaledPictureHeight(0, 10, 10), 0);
}

}  // namespace
