// The preview window of a prepared report: shows one page at a time at a
// chosen zoom, pages forward and back, prints through the printer dialog
// and exports the pages as a PDF file. Modal; it shows the pages the
// report held when it was opened.
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QScrollArea;

namespace platform {

class TReport;
class TReportPageView;

class TReportPreview : public QDialog {
    Q_OBJECT
public:
    explicit TReportPreview(TReport& Report, QWidget* Parent = nullptr);

    int PageIndex() const { return FPageIndex; }
    void SetPageIndex(int Index);
    int PageCount() const;
    double Zoom() const { return FZoom; }
    void SetZoom(double Zoom);
    // Writes the pages as a PDF file (what the export button does after
    // asking for the file name).
    void ExportPdf(const QString& FileName);

private:
    void UpdatePage();
    void PrintPages();
    void AskAndExport();

    TReport& FReport;
    int FPageIndex = 0;
    double FZoom = 1.0;
    TReportPageView* FView = nullptr;
    QScrollArea* FScroll = nullptr;
    QLabel* FPageLabel = nullptr;
    QComboBox* FZoomBox = nullptr;
};

}  // namespace platform
