// The pages of a prepared report: per page the texts, lines and pictures at
// their places in report units (1/96 inch) from the paper's top left, ready
// to be painted on the screen, a printer or a PDF file. Painting needs no
// data set: a prepared report can be shown and exported after its data
// has moved on.
#pragma once

#include <vector>

#include <QImage>
#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <QString>

#include "platform/ui/report/report_model.h"

class QPainter;
class QPagedPaintDevice;

namespace platform {

struct TPreparedItem {
    enum class TKind { Text, Line, Image };
    TKind Kind = TKind::Text;
    QPointF Pos;  // Text: the start of its base line
    QString Text;
    TReportFont Font;  // Text: the memo's font, or smaller where reduced to fit
    QRectF Box;        // Text: the frame of the memo it belongs to
    QLineF Line;
    double LineWidth = 1;
    QRectF Rect;  // Image: the box it fills
    QImage Image;
};

struct TPreparedPage {
    double PaperWidth = 210, PaperHeight = 297;  // mm
    std::vector<TPreparedItem> Items;

    double WidthUnits() const { return MmToUnits(PaperWidth); }
    double HeightUnits() const { return MmToUnits(PaperHeight); }
    // All texts of the page in the order they were placed.
    QStringList Texts() const;
};

class TPreparedPages {
public:
    int Count() const { return static_cast<int>(FPages.size()); }
    bool Empty() const { return FPages.empty(); }
    const TPreparedPage& Page(int Index) const { return FPages.at(static_cast<std::size_t>(Index)); }
    TPreparedPage& Add(double PaperWidth, double PaperHeight);
    void Clear() { FPages.clear(); }

    // Paints one page; Painter draws in report units.
    void PaintPage(QPainter& Painter, int Index) const;
    // Paints every page onto a paged device (PDF writer, printer) whose page
    // size is set per page; the device's resolution scales report units.
    void PaintAll(QPagedPaintDevice& Device) const;
    // Writes a PDF file of all pages; raises EReportError when it cannot.
    void ExportToPdf(const QString& FileName) const;

private:
    std::vector<TPreparedPage> FPages;
};

}  // namespace platform
