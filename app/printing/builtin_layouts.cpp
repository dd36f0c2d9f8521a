/*
 * Builds report layouts in code, as a page of bands that hold text and picture objects. A layout
 * starts from a cleared report, sets paper and margins, then takes title, header and footer from
 * FrameBands and the day's band from DayBand. The cash layout adds a detail band for the cash
 * lines, and the picture layout starts from the finished cash layout and links one more band to
 * the day. Bands and data sets are tied by name strings, so a name has to be the same wherever it
 * is used.
 */
#include "app/printing/builtin_layouts.h"

namespace hanakiro {

using namespace platform;

namespace {

// The same names are spelled out inside the bracketed memo texts below, so changing one of these
// constants alone would leave a band and its memos on different data sets.
const QString kDiaryData = QStringLiteral("frxDBDatasetDiary");
const QString kKinsenData = QStringLiteral("frxDBDatasetKinsen");
// Days as the diary's date field shows them.
const QString kDateFormat = QStringLiteral("yyyy\"年\"mm\"月\"dd\"日 (\"aaa\")\"");

// Gives a text object the common font at height 15; callers change what differs, as the title does
// with bold and 21.
TReportObject Memo(const QString& Name, double Left, double Top, double Width, double Height, const QString& Text) {
    TReportObject memo;
    memo.Name = Name;
    memo.Left = Left;
    memo.Top = Top;
    memo.Width = Width;
    memo.Height = Height;
    memo.Text = Text;
    memo.Font.Name = QStringLiteral("ＭＳ 明朝");
    memo.Font.Height = 15;
    return memo;
}

TReportBand Band(TReportBandKind Kind, const QString& Name, double Top, double Height) {
    TReportBand band;
    band.Kind = Kind;
    band.Name = Name;
    band.Top = Top;
    band.Height = Height;
    return band;
}

// Title, print date and page number, the same in both layouts but for the title.
void FrameBands(TReportPage& Page, const QString& Title) {
    // Paper less both side margins: 210 - 20 - 18 = 172 mm for the diary layout. The page number's
    // memo gets this full width, so centring its text centres it between the margins.
    const double contentWidth = MmToUnits(Page.PaperWidth - Page.LeftMargin - Page.RightMargin);
    TReportBand title = Band(TReportBandKind::ReportTitle, QStringLiteral("ReportTitle1"), 18.9, 45.35);
    TReportObject caption = Memo(QStringLiteral("Memo1"), 188.98, 7.56, 400, 26.46, Title);
    caption.Font.Bold = true;
    caption.Font.Height = 21;
    title.Objects.push_back(caption);
    Page.Bands.push_back(title);

    TReportBand header = Band(TReportBandKind::PageHeader, QStringLiteral("PageHeader1"), 86.93, 22.68);
    TReportObject printed = Memo(QStringLiteral("Memo2"), 0, 0, 94.49, 18.9, QStringLiteral("印刷：[Date]"));
    printed.AutoWidth = true;
    header.Objects.push_back(printed);
    Page.Bands.push_back(header);

    TReportBand footer = Band(TReportBandKind::PageFooter, QStringLiteral("PageFooter1"), 400, 22.68);
    TReportObject number = Memo(QStringLiteral("Memo3"), 0, 0, contentWidth, 18.9, QStringLiteral("－ [Page] －"));
    number.HAlign = TReportHAlign::Center;
    footer.Objects.push_back(number);
    Page.Bands.push_back(footer);
}

// The day's date and diary text.
TReportBand DayBand(double MemoTop, double DiaryWidth, double LineSpacing) {
    TReportBand days = Band(TReportBandKind::MasterData, QStringLiteral("MasterData1"), 170.08, 30.24);
    days.DataSetName = kDiaryData;
    // Works together with the diary memo's Stretch below: the memo grows with a long text, and the
    // band has to grow with it.
    days.Stretched = true;
    TReportObject date = Memo(QStringLiteral("frxDBDatasetDiaryDate"), 0, MemoTop, 151.18, 18.9,
                              QStringLiteral("[frxDBDatasetDiary.\"Date\"]"));
    date.FormatKind = TReportFormatKind::Date;
    date.DisplayFormat = kDateFormat;
    date.Underlines = true;
    days.Objects.push_back(date);
    TReportObject diary = Memo(QStringLiteral("frxDBDatasetDiaryDiary"), 151.18, MemoTop, DiaryWidth, 18.9,
                               QStringLiteral("[frxDBDatasetDiary.\"Diary\"]"));
    diary.Frame = fsAll;
    diary.Stretch = true;
    diary.Gap = 3;
    diary.LineSpacing = LineSpacing;
    days.Objects.push_back(diary);
    return days;
}

}  // namespace

void BuildDiaryLayout(TReport& Report) {
    Report.Clear();
    TReportPage& page = Report.Pages().front();
    page.PaperWidth = 210;
    page.PaperHeight = 297;
    page.LeftMargin = 20;
    page.RightMargin = 18;
    page.TopMargin = 15;
    page.BottomMargin = 10;
    FrameBands(page, QStringLiteral("はなきろ － 日記の印刷"));
    // Date column and text fill the content width: 151.18 + 498.90 = 650.08 units over 172 mm. The
    // cash layout has 170 mm and so a narrower text, 151.18 + 491.34 = 642.52.
    page.Bands.push_back(DayBand(0, 498.90, 4));
}

void BuildDiaryKinsenLayout(TReport& Report) {
    Report.Clear();
    TReportPage& page = Report.Pages().front();
    page.PaperWidth = 210;
    page.PaperHeight = 297;
    page.LeftMargin = 20;
    page.RightMargin = 20;
    page.TopMargin = 15;
    page.BottomMargin = 10;
    FrameBands(page, QStringLiteral("はなきろ － 日記＋金銭の印刷"));
    TReportBand days = DayBand(6, 491.34, 3);
    // Keeps days without cash lines in the print, where the detail band is empty.
    days.PrintIfDetailEmpty = true;
    days.PrintChildIfInvisible = true;
    page.Bands.push_back(days);

    TReportBand lines = Band(TReportBandKind::DetailData, QStringLiteral("DetailData1"), 230.55, 18.90);
    lines.DataSetName = kKinsenData;
    // The columns start under the diary text at 151.18; the first ends at 151.18 + 98.27 = 249.45,
    // where the second begins. The amount flag picks right alignment and thousands grouping, so
    // 2380 prints as 2,380.
    const struct {
        const char* name;
        const char16_t* field;
        double left, width;
        bool amount;
    } columns[] = {
        {"frxDBDatasetKinsenKanjou", u"勘定科目", 151.18, 98.27, false},
        {"frxDBDatasetKinsenTekiyou", u"摘要", 249.45, 241.13, false},
        {"frxDBDatasetKinsenNyukin", u"入金", 490.78, 75.59, true},
        {"frxDBDatasetKinsenSyukkin", u"出金", 566.55, 75.59, true},
    };
    for (const auto& column : columns) {
        TReportObject memo = Memo(QString::fromLatin1(column.name), column.left, 0, column.width, 18.90,
                                  QStringLiteral("[frxDBDatasetKinsen.\"") + QString::fromUtf16(column.field) +
                                      QStringLiteral("\"]"));
        memo.Frame = fsAll;
        if (column.amount) {
            memo.HAlign = TReportHAlign::Right;
            memo.FormatKind = TReportFormatKind::Numeric;
            memo.DisplayFormat = QStringLiteral("#,###");
        }
        lines.Objects.push_back(memo);
    }
    page.Bands.push_back(lines);
}

void BuildDiaryKinsenPictureLayout(TReport& Report) {
    BuildDiaryKinsenLayout(Report);
    // The call above has already cleared and filled the report, so this is its finished page.
    // FindBand's result is used unchecked and relies on DayBand naming its band MasterData1.
    TReportPage& page = Report.Pages().front();
    // The picture goes in a child band of the day, between its text and its lines.
    page.FindBand(QStringLiteral("MasterData1"))->ChildName = QStringLiteral("Child1");
    // The day's band refers to this one by the name Child1, so the two strings must agree. The
    // picture ends at 5.67 + 170.08 = 175.75 of the 181.42 units, leaving 5.67 below as above.
    TReportBand child = Band(TReportBandKind::Child, QStringLiteral("Child1"), 215, 181.42);
    TReportObject picture;
    picture.Kind = TReportObjectKind::Picture;
    picture.Name = QStringLiteral("frxDBDatasetDiaryPicture");
    picture.Left = 151.18;
    picture.Top = 5.67;
    picture.Width = 226.77;
    picture.Height = 170.08;
    picture.DataSetName = kDiaryData;
    picture.DataField = QStringLiteral("Picture");
    child.Objects.push_back(picture);
    page.Bands.push_back(child);
}

}  // namespace hanakiro
