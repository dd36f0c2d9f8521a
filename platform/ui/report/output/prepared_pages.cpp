/*
 * Holds finished pages as lists of drawing items and replays them onto a painter. Add appends
 * pages; PaintPage draws one in report units, and PaintAll scales that to a paged device, which
 * ExportToPdf supplies as a PDF writer.
 */
#include "platform/ui/report/output/prepared_pages.h"

#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>

#include "platform/ui/report/report_text.h"

namespace platform {

QStringList TPreparedPage::Texts() const {
    QStringList texts;
    for (const TPreparedItem& item : Items) {
        if (item.Kind == TPreparedItem::TKind::Text) texts.push_back(item.Text);
    }
    return texts;
}

// The reference leads into a vector, so it is valid only until the next Add or Clear.
TPreparedPage& TPreparedPages::Add(double PaperWidth, double PaperHeight) {
    TPreparedPage& page = FPages.emplace_back();
    page.PaperWidth = PaperWidth;
    page.PaperHeight = PaperHeight;
    return page;
}

void TPreparedPages::PaintPage(QPainter& Painter, int Index) const {
    const TPreparedPage& page = Page(Index);
    // Pen and render hints are changed below; save and restore keep them from the caller.
    Painter.save();
    Painter.setRenderHint(QPainter::Antialiasing, true);
    Painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (const TPreparedItem& item : page.Items) {
        switch (item.Kind) {
            case TPreparedItem::TKind::Text:
                Painter.setPen(Qt::black);
                DrawReportText(Painter, item.Pos, item.Font, item.Text);
                break;
            case TPreparedItem::TKind::Line:
                Painter.setPen(QPen(Qt::black, item.LineWidth));
                Painter.drawLine(item.Line);
                break;
            case TPreparedItem::TKind::Image:
                Painter.drawImage(item.Rect, item.Image);
                break;
        }
    }
    Painter.restore();
}

void TPreparedPages::PaintAll(QPagedPaintDevice& Device) const {
    // Nothing is started on the device for an empty report; ExportToPdf therefore makes its blank
    // page itself.
    if (FPages.empty()) return;
    auto pageSize = [](const TPreparedPage& page) {
        return QPageSize(QSizeF(page.PaperWidth, page.PaperHeight), QPageSize::Millimeter);
    };
    Device.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    // The first page's size must be set before begin, which opens that page.
    Device.setPageSize(pageSize(FPages.front()));
    QPainter painter;
    if (!painter.begin(&Device)) throw EReportError("印刷を開始できません");
    // At 300 dpi a report unit of 1/96 inch becomes 300 / 96 = 3.125 device pixels.
    const double scale = Device.logicalDpiX() / ReportUnitsPerInch;
    for (int i = 0; i < Count(); ++i) {
        if (i > 0) {
            // The size applies from the next page on, so it is set before newPage.
            Device.setPageSize(pageSize(Page(i)));
            Device.newPage();
        }
        painter.save();
        painter.scale(scale, Device.logicalDpiY() / ReportUnitsPerInch);
        PaintPage(painter, i);
        painter.restore();
    }
    painter.end();
}

void TPreparedPages::ExportToPdf(const QString& FileName) const {
    QPdfWriter writer(FileName);
    writer.setResolution(300);
    writer.setCreator(QStringLiteral("Vorkel report"));
    if (FPages.empty()) {
        // An empty report still gives a file of one blank page.
        QPainter painter;
        if (!painter.begin(&writer)) throw EReportError("PDF ファイルを作成できません: " + FileName.toStdString());
        painter.end();
        return;
    }
    try {
        PaintAll(writer);
    } catch (const EReportError&) {
        // Replaces the general printing message by one that names the file.
        throw EReportError("PDF ファイルを作成できません: " + FileName.toStdString());
    }
}

}  // namespace platform
