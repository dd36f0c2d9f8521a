// Layouts of the report tests: a diary report like the diary program's,
// built in code, and the pieces it is made of.
#pragma once

#include "platform/ui/report/report.h"

namespace report_test {

using namespace platform;

// Sets the place, size and text and leaves the remaining fields at their defaults; callers change
// the font, frame or alignment on the returned object before adding it to a band.
inline TReportObject Memo(const QString& Name, double Left, double Top, double Width, double Height,
                          const QString& Text) {
    TReportObject memo;
    memo.Name = Name;
    memo.Left = Left;
    memo.Top = Top;
    memo.Width = Width;
    memo.Height = Height;
    memo.Text = Text;
    return memo;
}

// A band made without a data set name belongs to no table, as with the title, header and footer
// below.
inline TReportBand Band(TReportBandKind Kind, const QString& Name, double Height, const QString& DataSet = {}) {
    TReportBand band;
    band.Kind = Kind;
    band.Name = Name;
    band.Height = Height;
    band.DataSetName = DataSet;
    return band;
}

// Title, print date, page number, the days with their diary text and, with
// Lines, each day's cash lines.
inline void DiaryLayout(TReport& Report, bool Lines, bool PrintIfDetailEmpty = true) {
    // Needs a report that already has a page, and works on the first one.
    TReportPage& page = Report.Pages().front();
    page.LeftMargin = 20;
    page.RightMargin = 18;
    page.TopMargin = 15;
    page.BottomMargin = 10;
    // Clearing first lets a test lay out the same report again with other options, as the loops in
    // the render tests do, without bands from the previous round.
    page.Bands.clear();

    TReportBand title = Band(TReportBandKind::ReportTitle, QStringLiteral("ReportTitle1"), 45.35);
    TReportObject caption = Memo(QStringLiteral("Memo1"), 188.98, 7.56, 400, 26.46,
                                 Lines ? QStringLiteral("はなきろ － 日記＋金銭の印刷")
                                       : QStringLiteral("はなきろ － 日記の印刷"));
    caption.Font.Bold = true;
    caption.Font.Height = 21;
    title.Objects.push_back(caption);
    // The band goes in after its objects, because push_back stores a copy and later changes to the
    // local band would not reach the page.
    page.Bands.push_back(title);

    TReportBand header = Band(TReportBandKind::PageHeader, QStringLiteral("PageHeader1"), 22.68);
    TReportObject printed = Memo(QStringLiteral("Memo2"), 0, 0, 100, 18.9, QStringLiteral("印刷：[Date]"));
    printed.AutoWidth = true;
    header.Objects.push_back(printed);
    page.Bands.push_back(header);

    TReportBand footer = Band(TReportBandKind::PageFooter, QStringLiteral("PageFooter1"), 22.68);
    // [Page] is replaced on each page, so the first page reads "－ 1 －" and the second "－ 2 －".
    TReportObject number = Memo(QStringLiteral("Memo3"), 0, 0, 650, 18.9, QStringLiteral("－ [Page] －"));
    number.HAlign = TReportHAlign::Center;
    footer.Objects.push_back(number);
    page.Bands.push_back(footer);

    TReportBand days = Band(TReportBandKind::MasterData, QStringLiteral("MasterData1"), 30,
                            QStringLiteral("frxDBDatasetDiary"));
    // Works together with Stretch on the diary text below: the memo grows with its text and the
    // band grows with the memo. Long diary texts depend on both.
    days.Stretched = true;
    days.PrintIfDetailEmpty = PrintIfDetailEmpty;
    TReportObject date = Memo(QStringLiteral("DiaryDate"), 0, 6, 151.18, 18.9,
                              QStringLiteral("[frxDBDatasetDiary.\"Date\"]"));
    date.FormatKind = TReportFormatKind::Date;
    // The parts in double quotes are printed as they stand and aaa gives the short Japanese
    // weekday, so 1 March 2024 prints as "2024年03月01日 (金)".
    date.DisplayFormat = QStringLiteral("yyyy\"年\"mm\"月\"dd\"日 (\"aaa\")\"");
    date.Underlines = true;
    days.Objects.push_back(date);
    TReportObject text = Memo(QStringLiteral("DiaryText"), 151.18, 6, 491.34, 18.9,
                              QStringLiteral("[frxDBDatasetDiary.\"Diary\"]"));
    text.Frame = fsAll;
    text.Stretch = true;
    text.Gap = 3;
    text.LineSpacing = 3;
    // The date has to stay first and the diary text second: the test of failing expressions
    // replaces the text by its index, Objects[1].
    days.Objects.push_back(text);
    page.Bands.push_back(days);

    if (!Lines) return;
    // The detail band follows its master in the page, and its records print below the day they
    // belong to.
    TReportBand lines = Band(TReportBandKind::DetailData, QStringLiteral("DetailData1"), 18.9,
                             QStringLiteral("frxDBDatasetKinsen"));
    TReportObject summary = Memo(QStringLiteral("Summary"), 249.45, 0, 241.13, 18.9,
                                 QStringLiteral("[frxDBDatasetKinsen.\"摘要\"]"));
    summary.Frame = fsAll;
    lines.Objects.push_back(summary);
    // The first element names its type, std::pair, and the second, a bare braced list, takes the
    // same one. The columns start at 490.78 and 566.55 and are 75.59 wide, so they sit side by
    // side and end near 642, like the diary text above them.
    for (const auto& [name, left] : {std::pair{QStringLiteral("Income"), 490.78}, {QStringLiteral("Expense"), 566.55}}) {
        TReportObject amount = Memo(name, left, 0, 75.59, 18.9,
                                    QStringLiteral("[frxDBDatasetKinsen.\"%1\"]")
                                        .arg(name == QLatin1String("Income") ? QStringLiteral("入金") : QStringLiteral("出金")));
        amount.Frame = fsAll;
        amount.HAlign = TReportHAlign::Right;
        amount.FormatKind = TReportFormatKind::Numeric;
        amount.DisplayFormat = QStringLiteral("#,###");
        lines.Objects.push_back(amount);
    }
    page.Bands.push_back(lines);
}

}  // namespace report_test
