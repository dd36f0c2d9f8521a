// The texts of a report's memos: expansion of the expressions a memo text
// holds ([Date] the day of the run, [Page] the page number, and
// [DataSet."Field"] a field of a named data set), the date display formats
// of the programs (yyyy, mm, dd, aaa, quoted text), and the laying out of a
// memo's text into lines of its width.
#pragma once

#include <functional>
#include <vector>

#include <QFont>
#include <QString>

#include "platform/core/exceptions.h"
#include "platform/db/values/date_time.h"
#include "platform/ui/report/report_model.h"

namespace platform {

class TReportDataSet;

// A report that cannot be read, prepared or written.
class EReportError : public Exception {
public:
    using Exception::Exception;
};

// Formats a date with the display-format tokens: yyyy, yy, m, mm, mmm,
// mmmm, d, dd, ddd (short weekday), dddd, aaa (Japanese short weekday),
// aaaa, '/' (date separator), text in double or single quotes.
QString FormatDisplayDate(const QString& Format, TDateTime Value);

struct TMemoContext {
    int Page = 1;
    TDateTime Today = 0;
    std::function<TReportDataSet*(const QString& UserName)> FindDataSet;
};

// The memo's text with each expression replaced by its value. An unknown
// data set or field raises EReportError.
QString ExpandMemoText(const TReportObject& Memo, const TMemoContext& Context);

QFont ReportQFont(const TReportFont& Font);

// A memo's text broken into lines that fit Width (the memo's width less its
// gaps); LineHeight is the step from one line to the next.
struct TMemoLines {
    std::vector<QString> Lines;
    double LineHeight = 0;
    double Ascent = 0;
    // The height the lines and the gaps need.
    double TextHeight(double Gap) const { return static_cast<double>(Lines.size()) * LineHeight + 2 * Gap; }
};
TMemoLines LayoutMemoText(const TReportObject& Memo, const QString& Text, double Width);
// The width of the widest line of Text unbroken.
double MemoTextWidth(const TReportObject& Memo, const QString& Text);
double TextLineWidth(const TReportFont& Font, const QString& Line);

}  // namespace platform
