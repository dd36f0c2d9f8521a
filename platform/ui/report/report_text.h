// The texts of a report's memos: expansion of the expressions a memo text
// holds ([Date] the day of the run, [Page] the page number, and
// [DataSet."Field"] a field of a named data set), the date display formats
// of the programs (yyyy, mm, dd, aaa, quoted text), and the laying out of a
// memo's text into lines of its width.
#pragma once

#include <functional>
#include <vector>

#include <QFont>
#include <QPointF>
#include <QStringList>
#include <QString>

#include "platform/core/exceptions.h"
#include "platform/db/values/date_time.h"
#include "platform/ui/report/report_model.h"

class QPainter;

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

// The font a memo's text is laid out and drawn with, at pixel height
// Font.Height. The Japanese Windows families the layouts name are asked for
// as the installed fonts made to their measure (IPA Mincho for MS Mincho,
// IPA Gothic for MS Gothic), before the family itself: their widths are the
// ones the layouts were made for, and each of their ideographs has a glyph
// of its own, so the text of a PDF file reads back as it was written.
QFont ReportQFont(const TReportFont& Font);
// The families ReportQFont asks for, in order.
QStringList ReportFontFamilies(const QString& Name);

// Draws Line with its base line starting at BaseLine. The font is set up at
// a multiple of its height under a painter scaled down by as much, so that
// heights between whole pixels keep their size on every device.
void DrawReportText(QPainter& Painter, const QPointF& BaseLine, const TReportFont& Font, const QString& Line);

// A memo's text broken into lines that fit Width (the memo's width less its
// gaps). The heights come from the fonts the lines are drawn with (the
// memo's font and any font standing in for characters it lacks).
struct TMemoLines {
    std::vector<QString> Lines;
    TReportFont Font;        // the font laid out, smaller than the memo's when reduced to fit
    double LineHeight = 0;   // the step from one line to the next
    double Ascent = 0;       // from a line's top to its base line
    double Descent = 0;      // below the base line
    double LineSpacing = 0;  // the part of LineHeight between two lines
    // The height the lines and the gaps need; the spacing lies only between lines.
    double TextHeight(double Gap) const {
        if (Lines.empty()) return 2 * Gap;
        return static_cast<double>(Lines.size()) * LineHeight - LineSpacing + 2 * Gap;
    }
};
TMemoLines LayoutMemoText(const TReportObject& Memo, const QString& Text, double Width);
// As LayoutMemoText; where the lines are taller than the memo's fixed Height
// (a memo that does not stretch), the font is made smaller until they fit,
// since a frame of the layout cannot grow.
TMemoLines FitMemoText(const TReportObject& Memo, const QString& Text, double Width, double Height);
// The width of the widest line of Text unbroken.
double MemoTextWidth(const TReportObject& Memo, const QString& Text);
double TextLineWidth(const TReportFont& Font, const QString& Line);

}  // namespace platform
