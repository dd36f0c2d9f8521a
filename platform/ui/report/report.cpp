/*
 * Takes a report from its pages and data sets to prepared output. Loading, saving and clearing
 * work on the pages and script; PrepareReport runs one renderer per page and collects the result
 * in FPrepared. ShowReport and ExportToPdf prepare afresh, while Print paints whatever the last
 * run left, so PrepareReport has to come first. Data sets are borrowed pointers, kept valid
 * through free notifications. The two hooks are shared by all reports of the process.
 */
#include "platform/ui/report/report.h"

#include <algorithm>

#include <QDate>
#include <QFile>
#include <QPrinter>
#include <QSaveFile>

#include "platform/ui/report/report_dataset.h"
#include "platform/ui/report/design/report_designer.h"
#include "platform/ui/report/output/report_preview.h"
#include "platform/ui/report/output/report_renderer.h"
#include "platform/ui/report/report_template.h"
#include "platform/ui/report/report_text.h"

namespace platform {

namespace {

// Built on first call, so a hook can be set even from another file's static initialiser.
TReportPreviewHook& PreviewHook() {
    static TReportPreviewHook hook;
    return hook;
}

TReportDesignerHook& DesignerHook() {
    static TReportDesignerHook hook;
    return hook;
}

}  // namespace

TReportPreviewHook SetReportPreviewHook(TReportPreviewHook Hook) {
    // After the swap the parameter holds the former hook; passing that back later restores it, and
    // an empty hook brings the window back.
    std::swap(PreviewHook(), Hook);
    return Hook;
}

TReportDesignerHook SetReportDesignerHook(TReportDesignerHook Hook) {
    std::swap(DesignerHook(), Hook);
    return Hook;
}

TReport::TReport(TComponent* AOwner) : TComponent(AOwner) { Clear(); }

// Each RemoveDataSet call shortens the list and cancels the notification, so data sets that
// outlive the report keep no link to it.
TReport::~TReport() {
    while (!FDataSets.empty()) RemoveDataSet(FDataSets.back());
}

void TReport::AddDataSet(TReportDataSet* DataSet) {
    // Keeping each pointer at most once lets Notification and RemoveDataSet get by with a single
    // erase.
    if (DataSet == nullptr || std::find(FDataSets.begin(), FDataSets.end(), DataSet) != FDataSets.end()) return;
    FDataSets.push_back(DataSet);
    DataSet->FreeNotification(this);
}

void TReport::RemoveDataSet(TReportDataSet* DataSet) {
    auto it = std::find(FDataSets.begin(), FDataSets.end(), DataSet);
    if (it == FDataSets.end()) return;
    FDataSets.erase(it);
    DataSet->RemoveFreeNotification(this);
}

// Names differing only in case count as equal; the data set added first wins.
TReportDataSet* TReport::FindDataSet(const QString& UserName) const {
    for (TReportDataSet* dataSet : FDataSets) {
        if (dataSet->UserName().compare(UserName, Qt::CaseInsensitive) == 0) return dataSet;
    }
    return nullptr;
}

void TReport::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    // Compares addresses only and calls nothing on the component, which is being destroyed.
    auto it = std::find(FDataSets.begin(), FDataSets.end(), AComponent);
    if (it != FDataSets.end()) FDataSets.erase(it);
}

void TReport::Clear() {
    // Data sets and the report date are left as they are.
    FPages.assign(1, TReportPage{});
    FScript.clear();
    FFileName.clear();
    FPrepared.Clear();
}

void TReport::LoadFromFile(const QString& FileName) {
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw EReportError("レポートファイルを開けません: " + FileName.toStdString());
    }
    // Parsed into a local, so a bad or pageless template throws before the current report is
    // touched.
    TReportTemplate loaded = ReadReportTemplate(file.readAll());
    if (loaded.Pages.empty()) throw EReportError("レポートテンプレートにページがありません: " + FileName.toStdString());
    FPages = std::move(loaded.Pages);
    FScript = loaded.Script;
    FFileName = FileName;
    FPrepared.Clear();
}

void TReport::SaveToFile(const QString& FileName) {
    TReportTemplate out;
    out.Pages = FPages;
    out.Script = FScript;
    for (const TReportDataSet* dataSet : FDataSets) out.DataSetNames.push_back(dataSet->UserName());
    // Written beside the old file and renamed over it, so a failed write
    // leaves the old template whole.
    QSaveFile file(FileName);
    // The checks stop at the first failure, so commit runs only after a successful write, and
    // FFileName changes only after commit.
    if (!file.open(QIODevice::WriteOnly) || file.write(WriteReportTemplate(out)) < 0 || !file.commit()) {
        throw EReportError("レポートファイルを保存できません: " + FileName.toStdString());
    }
    FFileName = FileName;
}

void TReport::PrepareReport() {
    FPrepared.Clear();
    TDateTime today = FReportDate;
    // Only the local is filled in; FReportDate stays 0, so a later run takes its own day.
    if (today == 0) {
        const QDate date = QDate::currentDate();
        today = EncodeDate(date.year(), date.month(), date.day());
    }
    auto find = [this](const QString& UserName) { return FindDataSet(UserName); };
    try {
        for (const TReportPage& page : FPages) TReportRenderer(page, find, today, FPrepared).Run();
    } catch (...) {
        // A failure on page 3 would otherwise leave pages 1 and 2 looking like a finished report.
        FPrepared.Clear();
        throw;
    }
}

void TReport::ShowReport(QWidget* Parent) {
    PrepareReport();
    if (PreviewHook()) {
        PreviewHook()(*this);
        return;
    }
    TReportPreview preview(*this, Parent);
    preview.exec();
}

void TReport::ExportToPdf(const QString& FileName) {
    PrepareReport();
    FPrepared.ExportToPdf(FileName);
}

void TReport::Print(QPrinter& Printer) const {
    // Puts the origin at the paper's corner rather than at the printer's printable area.
    Printer.setFullPage(true);
    FPrepared.PaintAll(Printer);
}

void TReport::DesignReport(QWidget* Parent) {
    if (DesignerHook()) {
        DesignerHook()(*this);
        return;
    }
    TReportDesignerWindow designer(*this, Parent);
    designer.exec();
}

}  // namespace platform
