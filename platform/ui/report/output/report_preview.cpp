/*
 * Shows the prepared pages of a report one at a time and sends them to a printer or a PDF file.
 * The buttons and the zoom box go through SetPageIndex and SetZoom, which clamp their value and
 * call UpdatePage to refresh the label and the page view. The view reads the report's own prepared
 * pages on each paint, so the report must outlive the window.
 */
#include "platform/ui/report/output/report_preview.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/ui/dialogs/dialog_service.h"
#include "platform/ui/report/report.h"
#include "platform/ui/report/report_text.h"

namespace platform {

// One prepared page drawn on white paper at the preview's zoom.
class TReportPageView : public QWidget {
public:
    // Keeps a reference to the pages, not a copy.
    TReportPageView(const TPreparedPages& Pages, QWidget* Parent) : QWidget(Parent), FPages(Pages) {}
    // Sizes the widget to the page in pixels: A4 at zoom 1 is about 793 by 1122. An index without
    // a page gives a blank sheet of 400 by 400.
    void Show(int Index, double Zoom) {
        FIndex = Index;
        FZoom = Zoom;
        QSize size(400, 400);
        if (Index >= 0 && Index < FPages.Count()) {
            const TPreparedPage& page = FPages.Page(Index);
            size = QSize(static_cast<int>(page.WidthUnits() * Zoom), static_cast<int>(page.HeightUnits() * Zoom));
        }
        setFixedSize(size);
        // Two pages of equal size cause no resize, so the repaint has to be requested.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        if (FIndex < 0 || FIndex >= FPages.Count()) return;
        // Scaling comes after the white fill, because rect() is in widget pixels while PaintPage
        // draws in report units.
        painter.scale(FZoom, FZoom);
        FPages.PaintPage(painter, FIndex);
    }

private:
    const TPreparedPages& FPages;
    int FIndex = 0;
    double FZoom = 1;
};

TReportPreview::TReportPreview(TReport& Report, QWidget* Parent) : QDialog(Parent), FReport(Report) {
    setWindowTitle(QStringLiteral("プレビュー"));
    setObjectName(QStringLiteral("ReportPreview"));
    resize(900, 1000);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto button = [&](const QString& name, const QString& text, auto slot) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, slot);
        bar->addWidget(b);
        return b;
    };
    button(QStringLiteral("FirstButton"), QStringLiteral("最初"), [this] { SetPageIndex(0); });
    // Stepping past either end is harmless, as SetPageIndex clamps the index.
    button(QStringLiteral("PriorButton"), QStringLiteral("前"), [this] { SetPageIndex(FPageIndex - 1); });
    FPageLabel = new QLabel(this);
    FPageLabel->setObjectName(QStringLiteral("PageLabel"));
    bar->addWidget(FPageLabel);
    button(QStringLiteral("NextButton"), QStringLiteral("次"), [this] { SetPageIndex(FPageIndex + 1); });
    button(QStringLiteral("LastButton"), QStringLiteral("最後"), [this] { SetPageIndex(PageCount() - 1); });
    FZoomBox = new QComboBox(this);
    FZoomBox->setObjectName(QStringLiteral("ZoomBox"));
    // Each item carries its zoom as a factor, so 75% is stored as 0.75 and the handler need not
    // parse the text.
    for (int percent : {50, 75, 100, 150, 200}) FZoomBox->addItem(QString::number(percent) + u'%', percent / 100.0);
    // Selects 100%, matching the initial FZoom. This must come before the connect: SetZoom would
    // otherwise reach UpdatePage while FView is still null.
    FZoomBox->setCurrentIndex(2);
    connect(FZoomBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { SetZoom(FZoomBox->itemData(index).toDouble()); });
    bar->addWidget(FZoomBox);
    button(QStringLiteral("PrintButton"), QStringLiteral("印刷"), &TReportPreview::PrintPages);
    button(QStringLiteral("PdfButton"), QStringLiteral("PDF 出力"), &TReportPreview::AskAndExport);
    button(QStringLiteral("CloseButton"), QStringLiteral("閉じる"), &QDialog::accept);
    bar->addStretch();
    layout->addLayout(bar);
    FScroll = new QScrollArea(this);
    FScroll->setBackgroundRole(QPalette::Dark);
    FScroll->setAlignment(Qt::AlignHCenter);
    FView = new TReportPageView(FReport.PreparedPages(), FScroll);
    FScroll->setWidget(FView);
    layout->addWidget(FScroll);
    UpdatePage();
}

int TReportPreview::PageCount() const { return FReport.PreparedPages().Count(); }

void TReportPreview::SetPageIndex(int Index) {
    // The inner max keeps the upper bound at 0 for a report without pages, since clamp requires
    // that it is not below the lower one.
    FPageIndex = std::clamp(Index, 0, std::max(0, PageCount() - 1));
    UpdatePage();
}

void TReportPreview::SetZoom(double Zoom) {
    FZoom = std::clamp(Zoom, 0.1, 8.0);
    UpdatePage();
}

void TReportPreview::UpdatePage() {
    // Pages are counted from 1 for the user; an empty report reads "0 / 0".
    FPageLabel->setText(QStringLiteral("%1 / %2").arg(PageCount() == 0 ? 0 : FPageIndex + 1).arg(PageCount()));
    FView->Show(FPageIndex, FZoom);
}

// Lets EReportError pass to the caller; AskAndExport turns it into a message box.
void TReportPreview::ExportPdf(const QString& FileName) { FReport.PreparedPages().ExportToPdf(FileName); }

void TReportPreview::PrintPages() {
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    // The dialog puts the user's choices into the printer object, which is then handed to the
    // report.
    if (dialog.exec() != QDialog::Accepted) return;
    try {
        FReport.Print(printer);
    } catch (const EReportError& e) {
        QMessageBox::warning(this, windowTitle(), QString::fromUtf8(e.what()));
    }
}

void TReportPreview::AskAndExport() {
    const QString fileName = QFileDialog::getSaveFileName(this, QStringLiteral("PDF 出力"), DocumentsFolder(),
                                                          QStringLiteral("PDF (*.pdf)"));
    // An empty name means the dialog was cancelled.
    if (fileName.isEmpty()) return;
    try {
        ExportPdf(fileName);
    } catch (const EReportError& e) {
        QMessageBox::warning(this, windowTitle(), QString::fromUtf8(e.what()));
    }
}

}  // namespace platform
