// TReport: the band report component. It holds the report's pages (paper,
// margins, bands and objects), its named data sets and its script text
// (kept and saved, never run), reads and writes templates, prepares the
// pages from the data sets, shows them in the preview window (from which
// the user prints or exports a PDF file) and opens the designer on itself.
//
// A new report has one A4 portrait page with 10 mm margins and no bands.
// LoadFromFile replaces pages and script; the data sets stay. The report
// does not own its data sets; a freed one is taken off.
//
// ShowReport and DesignReport are modal. Tests and the test driver put a
// hook in place of the preview (SetReportPreviewHook) that receives the
// prepared report instead of a window.
#pragma once

#include <functional>
#include <vector>

#include <QString>

#include "platform/db/component/component.h"
#include "platform/db/values/date_time.h"
#include "platform/ui/report/output/prepared_pages.h"
#include "platform/ui/report/report_model.h"

class QWidget;
class QPrinter;

namespace platform {

class TReportDataSet;

class TReport : public TComponent {
public:
    explicit TReport(TComponent* AOwner);
    ~TReport() override;

    UnicodeString ClassName() const override { return u"TReport"; }

    std::vector<TReportPage>& Pages() { return FPages; }
    const std::vector<TReportPage>& Pages() const { return FPages; }
    const QString& Script() const { return FScript; }
    void SetScript(const QString& Value) { FScript = Value; }
    // The template last loaded or saved (empty: the built-in layout).
    const QString& FileName() const { return FFileName; }

    void AddDataSet(TReportDataSet* DataSet);
    void RemoveDataSet(TReportDataSet* DataSet);
    const std::vector<TReportDataSet*>& DataSets() const { return FDataSets; }
    TReportDataSet* FindDataSet(const QString& UserName) const;

    // Puts back the empty new report (one A4 page, 10 mm margins).
    void Clear();
    // Raises EReportError for a file that cannot be read or is no template.
    void LoadFromFile(const QString& FileName);
    void SaveToFile(const QString& FileName);

    // The date [Date] prints: 0 means the day of the run.
    TDateTime ReportDate() const { return FReportDate; }
    void SetReportDate(TDateTime Value) { FReportDate = Value; }

    // Lays the pages out from the data sets (a fresh run each time).
    void PrepareReport();
    const TPreparedPages& PreparedPages() const { return FPrepared; }
    // Prepares and shows the preview modally.
    void ShowReport(QWidget* Parent = nullptr);
    // Prepares and writes a PDF file.
    void ExportToPdf(const QString& FileName);
    // Prints the prepared pages on a printer set up by the caller.
    void Print(QPrinter& Printer) const;
    // Opens the designer on this report, modally.
    void DesignReport(QWidget* Parent = nullptr);

    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    std::vector<TReportPage> FPages;
    QString FScript;
    QString FFileName;
    TDateTime FReportDate = 0;
    std::vector<TReportDataSet*> FDataSets;
    TPreparedPages FPrepared;
};

using TReportPreviewHook = std::function<void(TReport& Report)>;
// Replaces the preview window; returns the hook it replaces.
TReportPreviewHook SetReportPreviewHook(TReportPreviewHook Hook);

using TReportDesignerHook = std::function<void(TReport& Report)>;
// Replaces the designer window; returns the hook it replaces.
TReportDesignerHook SetReportDesignerHook(TReportDesignerHook Hook);

}  // namespace platform
