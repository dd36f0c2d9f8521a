// Lays a report's pages out into prepared pages: the report title on the
// first page, the page header at the top and the page footer at the bottom
// of every page, and the data bands once per record of their data sets (a
// master band per master record, then its detail bands per detail record).
//
// A band that does not fit below what the page holds moves to the next
// page; a band taller than a whole page breaks its stretching memos between
// lines and goes on under the next page's header.
#pragma once

#include <functional>

#include "platform/db/values/date_time.h"
#include "platform/ui/report/output/prepared_pages.h"
#include "platform/ui/report/report_model.h"

namespace platform {

class TReportDataSet;

class TReportRenderer {
public:
    using TFindDataSet = std::function<TReportDataSet*(const QString& UserName)>;

    TReportRenderer(const TReportPage& Page, TFindDataSet FindDataSet, TDateTime Today, TPreparedPages& Output);
    // Adds the page's prepared pages to the output.
    void Run();

private:
    struct TPlacedObject;
    struct TBandLayout;

    TBandLayout Measure(const TReportBand& Band);
    void PrintBand(const TReportBand& Band);
    void PrintDataBands(std::size_t MasterIndex);
    bool HasDetailRecords(const std::vector<const TReportBand*>& Details);
    void NewPage();
    void FinishPage();
    void PlaceWhole(const TBandLayout& Layout, double Top);
    void PlaceSplit(TBandLayout& Layout);
    void PlaceMemoLines(const TPlacedObject& Object, const QRectF& Box, std::size_t FirstLine,
                        std::size_t LineCount);
    void PlaceFrame(const TReportObject& Object, const QRectF& Rect);
    TReportDataSet& DataSetOf(const TReportBand& Band) const;
    double ContentTop() const;
    double ContentLeft() const;
    double PageLimit() const;

    const TReportPage& FPage;
    TFindDataSet FFindDataSet;
    TDateTime FToday;
    TPreparedPages& FOutput;
    TPreparedPage* FCurrent = nullptr;
    int FPageNo = 0;
    double FY = 0;          // next free place below the content top
    double FBodyTop = 0;    // where data starts on the current page
    double FFooterHeight = 0;
    double FContentHeight = 0;
};

}  // namespace platform
