/*
 * Draws small button pictures in code and keeps them for the life of the program. Lookups turn the
 * name into upper case, which serves both as the cache key and as the text the drawing routine
 * compares with.
 */
#include "platform/ui/graphics/glyphs.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include "platform/ui/text/qt_text.h"

namespace platform {
namespace {

constexpr int kSize = 16;

QPixmap Draw(const QString& Name) {
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor ink(0, 0, 128);
    // Without a pen a shape covers just its filled area, so a 2 x 10 bar is no wider than 2
    // pixels.
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    auto triangle = [&p](QPointF a, QPointF b, QPointF c) { p.drawPolygon(QPolygonF({a, b, c})); };
    if (Name == "DB_FIRST") {
        p.drawRect(3, 3, 2, 10);
        triangle({12, 3}, {12, 13}, {6, 8});
    } else if (Name == "DB_PRIOR") {
        triangle({11, 3}, {11, 13}, {5, 8});
    } else if (Name == "DB_NEXT") {
        triangle({5, 3}, {5, 13}, {11, 8});
    } else if (Name == "DB_LAST") {
        triangle({4, 3}, {4, 13}, {10, 8});
        p.drawRect(11, 3, 2, 10);
    } else if (Name == "DB_INSERT") {
        p.drawRect(7, 3, 2, 10);
        p.drawRect(3, 7, 10, 2);
    } else if (Name == "DB_DELETE") {
        p.drawRect(3, 7, 10, 2);
    } else if (Name == "DB_EDIT") {
        triangle({3, 11}, {13, 11}, {8, 5});
    } else if (Name == "DB_POST") {
        // The stroked glyphs switch to a 2 pixel pen, as a line has no area for the brush to fill.
        p.setPen(QPen(QColor(0, 128, 0), 2));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(6, 12), QPointF(13, 4)}));
    } else if (Name == "DB_CANCEL") {
        p.setPen(QPen(QColor(128, 0, 0), 2));
        p.drawLine(4, 4, 12, 12);
        p.drawLine(12, 4, 4, 12);
    } else if (Name == "DB_REFRESH") {
        p.setPen(QPen(ink, 2));
        p.setBrush(Qt::NoBrush);
        // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock. The
        // arc runs from 60 to 330 degrees, and the arrowhead below sits at its 60 degree end.
        p.drawArc(QRectF(3, 3, 10, 10), 60 * 16, 270 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        triangle({9, 1}, {13, 4}, {9, 6});
    } else {
        return QPixmap();
    }
    return pixmap;
}

}  // namespace

QPixmap LoadGlyphResource(const UnicodeString& Name) {
    static QHash<QString, QPixmap> cache;
    QString key = ToQString(Name).toUpper();
    auto it = cache.find(key);
    // The null pixmap of an unknown name is cached too, so a repeated miss costs only a lookup.
    if (it == cache.end()) it = cache.insert(key, Draw(key));
    return it.value();
}

}  // namespace platform
