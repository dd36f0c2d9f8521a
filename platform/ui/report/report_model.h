// The layout of a band report: pages of paper with margins, bands of the
// kinds a report knows (report title, page header, page footer, master data,
// detail data, child) and the objects placed on them (memos and pictures).
//
// Positions and sizes of bands and objects are in report units, 1/96 inch;
// paper sizes and margins in millimetres. The model is plain data: the
// report owns its pages, a page its bands, a band its objects. Data sets are
// named by their user names and resolved when the report is prepared.
#pragma once

#include <memory>
#include <vector>

#include <QString>

namespace platform {

inline constexpr double ReportUnitsPerInch = 96.0;
inline double MmToUnits(double Mm) { return Mm * ReportUnitsPerInch / 25.4; }

enum class TReportBandKind { ReportTitle, PageHeader, PageFooter, MasterData, DetailData, Child };
enum class TReportObjectKind { Memo, Picture };
enum class TReportHAlign { Left, Center, Right };
enum class TReportVAlign { Top, Center, Bottom };
// How a memo shows the values of its field expressions.
enum class TReportFormatKind { Text, Numeric, Date };

// Sides of a memo's frame.
enum TReportFrameSide : int { fsLeft = 1, fsTop = 2, fsRight = 4, fsBottom = 8, fsAll = 15 };

struct TReportFont {
    QString Name = QStringLiteral("ＭＳ 明朝");
    double Height = 15;  // pixel height in report units
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool operator==(const TReportFont&) const = default;
};

// A memo or a picture on a band, placed relative to the band's top left.
struct TReportObject {
    TReportObjectKind Kind = TReportObjectKind::Memo;
    QString Name;
    double Left = 0, Top = 0, Width = 94.49, Height = 18.9;

    // Memo: text with [Date], [Page] and [DataSet."Field"] expressions.
    QString Text;
    TReportFont Font;
    int Frame = 0;  // TReportFrameSide bits
    double FrameWidth = 1;
    TReportHAlign HAlign = TReportHAlign::Left;
    TReportVAlign VAlign = TReportVAlign::Top;
    TReportFormatKind FormatKind = TReportFormatKind::Text;
    QString DisplayFormat;
    bool AutoWidth = false;   // the width follows the text (one line)
    bool Stretch = false;     // grows to the height of its text
    bool WordWrap = true;
    double Gap = 2;           // space between frame and text
    double LineSpacing = 2;   // extra space between lines
    bool Underlines = false;  // a rule under each line of text

    // Picture: the graphic field it shows, scaled into its box.
    QString DataSetName;
    QString DataField;
    bool KeepAspectRatio = true;

    bool operator==(const TReportObject&) const = default;
};

struct TReportBand {
    TReportBandKind Kind = TReportBandKind::MasterData;
    QString Name;
    double Top = 0;  // place in the designer only
    double Height = 18.9;
    bool Visible = true;
    bool Stretched = false;               // grows with its stretching memos
    QString DataSetName;                  // data bands: the data set iterated
    bool PrintIfDetailEmpty = false;      // master data: print without detail records
    QString ChildName;                    // the child band printed after this one
    bool PrintChildIfInvisible = false;   // print the child even when this band is hidden
    std::vector<TReportObject> Objects;

    TReportObject* FindObject(const QString& ObjectName);
    bool operator==(const TReportBand&) const = default;
};

struct TReportPage {
    QString Name = QStringLiteral("Page1");
    double PaperWidth = 210, PaperHeight = 297;  // mm
    double LeftMargin = 10, RightMargin = 10, TopMargin = 10, BottomMargin = 10;  // mm
    std::vector<TReportBand> Bands;

    TReportBand* FindBand(const QString& BandName);
    const TReportBand* FindBand(const QString& BandName) const;
    // The first band of a kind (null: none).
    const TReportBand* BandOfKind(TReportBandKind Kind) const;
    bool operator==(const TReportPage&) const = default;
};

const char* BandKindName(TReportBandKind Kind);
bool BandKindFromName(const QString& Name, TReportBandKind& Kind);

}  // namespace platform
