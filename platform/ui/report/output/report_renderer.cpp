/*
 * Turns a report page's bands and their data into prepared pages. Run opens the first page and
 * walks the master bands; PrintBand measures each band against the current record and then places
 * it whole, moves it to a new page or splits it. FY is the next free position, counted from the
 * top margin, and FBodyTop is where the body of the current page begins; together they tell
 * whether a page is still fresh. NewPage and FinishPage must frame the placing, because items go
 * to the page in FCurrent, which is null between pages.
 */
#include "platform/ui/report/output/report_renderer.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/graphics/picture.h"
#include "platform/ui/report/report_dataset.h"
#include "platform/ui/report/report_text.h"

namespace platform {

namespace {

// Tolerance in report units for comparing sums of heights, so that a band which fits exactly is
// not pushed to a new page by rounding.
constexpr double kEpsilon = 0.01;

// Memos of this kind can be broken over pages; PlaceSplit keeps other objects in one piece.
bool IsStretchingMemo(const TReportObject& Object) {
    return Object.Kind == TReportObjectKind::Memo && Object.Stretch;
}

}  // namespace

// An object with its content resolved for one record: the final size and either fitted text lines
// or a decoded image. It points to the object in the page template, which must stay alive and
// unmoved.
struct TReportRenderer::TPlacedObject {
    const TReportObject* Object = nullptr;
    double Width = 0;
    double Height = 0;
    TMemoLines Lines;
    QImage Image;
};

// The measured form of a band. Height may exceed the designed height when the band stretches.
struct TReportRenderer::TBandLayout {
    const TReportBand* Band = nullptr;
    double Height = 0;
    std::vector<TPlacedObject> Objects;
};

TReportRenderer::TReportRenderer(const TReportPage& Page, TFindDataSet FindDataSet, TDateTime Today,
                                 TPreparedPages& Output)
    : FPage(Page), FFindDataSet(std::move(FindDataSet)), FToday(Today), FOutput(Output) {
    FContentHeight = MmToUnits(FPage.PaperHeight - FPage.TopMargin - FPage.BottomMargin);
    // The footer's designed height is reserved on every page, so the body ends above it. An
    // invisible footer reserves nothing.
    if (const TReportBand* footer = FPage.BandOfKind(TReportBandKind::PageFooter); footer && footer->Visible) {
        FFooterHeight = footer->Height;
    }
}

double TReportRenderer::ContentTop() const { return MmToUnits(FPage.TopMargin); }
double TReportRenderer::ContentLeft() const { return MmToUnits(FPage.LeftMargin); }
// The lower end of the body, on the same scale as FY. With 1047 units of content and a footer of
// 30, bands may reach down to 1017.
double TReportRenderer::PageLimit() const { return FContentHeight - FFooterHeight; }

// Raises EReportError when no lookup function is set or the name is unknown, so callers get a
// usable reference.
TReportDataSet& TReportRenderer::DataSetOf(const TReportBand& Band) const {
    TReportDataSet* dataSet = FFindDataSet ? FFindDataSet(Band.DataSetName) : nullptr;
    if (dataSet == nullptr) {
        throw EReportError("データセットが見つかりません: " + Band.DataSetName.toStdString());
    }
    return *dataSet;
}

void TReportRenderer::Run() {
    FCurrent = nullptr;
    FPageNo = 0;
    // The first page is opened before any data is read, so a report without records still yields a
    // page with title, header and footer.
    NewPage();
    for (std::size_t i = 0; i < FPage.Bands.size(); ++i) {
        if (FPage.Bands[i].Kind == TReportBandKind::MasterData) PrintDataBands(i);
    }
    FinishPage();
}

// Prints one master band with the detail bands that belong to it, which are those between it and
// the next master band. For the order M1, D1, D2, M2, D3, the master M1 gets D1 and D2, and M2
// gets D3.
void TReportRenderer::PrintDataBands(std::size_t MasterIndex) {
    const TReportBand& master = FPage.Bands[MasterIndex];
    std::vector<const TReportBand*> details;
    for (std::size_t i = MasterIndex + 1; i < FPage.Bands.size(); ++i) {
        const TReportBand& band = FPage.Bands[i];
        if (band.Kind == TReportBandKind::MasterData) break;
        if (band.Kind == TReportBandKind::DetailData) details.push_back(&band);
    }
    auto printDetails = [&] {
        for (const TReportBand* detail : details) {
            // A detail band without a data set prints once for each printed master record.
            if (detail->DataSetName.isEmpty()) {
                PrintBand(*detail);
                continue;
            }
            TReportDataSet& rows = DataSetOf(*detail);
            // The rows are rewound each time, so the detail runs from its first record again under
            // every master record.
            for (rows.First(); !rows.Eof(); rows.Next()) PrintBand(*detail);
        }
    };
    if (master.DataSetName.isEmpty()) {
        PrintBand(master);
        printDetails();
        return;
    }
    TReportDataSet& records = DataSetOf(master);
    for (records.First(); !records.Eof(); records.Next()) {
        // The continue still moves on to the next master record. HasDetailRecords moves the detail
        // data sets, which does no harm here because printDetails rewinds them.
        if (!details.empty() && !master.PrintIfDetailEmpty && !HasDetailRecords(details)) continue;
        PrintBand(master);
        printDetails();
    }
}

bool TReportRenderer::HasDetailRecords(const std::vector<const TReportBand*>& Details) {
    for (const TReportBand* detail : Details) {
        // A band without a data set would print once, so it counts as having content.
        if (detail->DataSetName.isEmpty()) return true;
        TReportDataSet& rows = DataSetOf(*detail);
        rows.First();
        if (!rows.Eof()) return true;
    }
    return false;
}

// Resolves texts, images and sizes without placing anything. Values come from the data sets'
// current records and the current page number, so call it while the record to print is current and
// after any page change.
TReportRenderer::TBandLayout TReportRenderer::Measure(const TReportBand& Band) {
    TBandLayout layout;
    layout.Band = &Band;
    layout.Height = Band.Height;
    TMemoContext context;
    context.Page = FPageNo;
    context.Today = FToday;
    context.FindDataSet = FFindDataSet;
    for (const TReportObject& object : Band.Objects) {
        TPlacedObject placed;
        placed.Object = &object;
        placed.Width = object.Width;
        placed.Height = object.Height;
        if (object.Kind == TReportObjectKind::Memo) {
            const QString text = ExpandMemoText(object, context);
            // The width has to be settled first, because the text is fitted to it less the gap on
            // both sides.
            if (object.AutoWidth) placed.Width = MemoTextWidth(object, text);
            placed.Lines = FitMemoText(object, text, placed.Width - 2 * object.Gap, object.Height);
            // Stretching makes a memo taller, never shorter than designed.
            if (object.Stretch) placed.Height = std::max(object.Height, placed.Lines.TextHeight(object.Gap));
        } else if (!object.DataField.isEmpty()) {
            TReportDataSet* dataSet = FFindDataSet ? FFindDataSet(object.DataSetName) : nullptr;
            if (dataSet == nullptr) {
                throw EReportError("データセットが見つかりません: " + object.DataSetName.toStdString());
            }
            const QByteArray bytes = dataSet->FieldBytes(object.DataField);
            if (!bytes.isEmpty()) {
                try {
                    placed.Image = PictureFromBytes(bytes);
                } catch (const EInvalidGraphic&) {
                    // A value no image reader knows prints as an empty box.
                }
            }
        }
        // With a band height of 20 and a memo at top 5 that grew to 40, the band becomes 45 high.
        // A band that is not stretched keeps its height whatever its objects need.
        if (Band.Stretched) layout.Height = std::max(layout.Height, object.Top + placed.Height);
        layout.Objects.push_back(std::move(placed));
    }
    return layout;
}

void TReportRenderer::PrintBand(const TReportBand& Band) {
    const TReportBand* child = Band.ChildName.isEmpty() ? nullptr : FPage.FindBand(Band.ChildName);
    // A band that names itself as its child would print itself without end, so it counts as having
    // none.
    if (child == &Band) child = nullptr;
    if (!Band.Visible) {
        // A hidden band takes no space, but its child may still stand in for it.
        if (child != nullptr && Band.PrintChildIfInvisible) PrintBand(*child);
        return;
    }
    TBandLayout layout = Measure(Band);
    // Suppose the limit is 1000, FBodyTop is 100 and FY is 900. A band of 80 is placed here; one
    // of 150 moves to a new page, which offers 900; one of 950 fits on no page and is split,
    // starting here.
    if (FY + layout.Height <= PageLimit() + kEpsilon) {
        PlaceWhole(layout, FY);
        FY += layout.Height;
    } else if (layout.Height <= PageLimit() - FBodyTop + kEpsilon && FY > FBodyTop + kEpsilon) {
        NewPage();
        // Measured again because the page number has changed and memo texts may contain it.
        layout = Measure(Band);
        PlaceWhole(layout, FY);
        FY += layout.Height;
    } else {
        PlaceSplit(layout);
    }
    // The child follows as a band of its own, so a page break may fall between the two. Its own
    // child is printed in turn.
    if (child != nullptr) PrintBand(*child);
}

void TReportRenderer::NewPage() {
    // The old page gets its footer before the page number goes up.
    FinishPage();
    const double width = FPage.PaperWidth, height = FPage.PaperHeight;
    // Points into the output's page vector. The next Add may move the pages, so the pointer is
    // renewed with each page and not kept longer.
    FCurrent = &FOutput.Add(width, height);
    ++FPageNo;
    FY = 0;
    // The title stands above the page header, and on the first page alone.
    if (FPageNo == 1) {
        if (const TReportBand* title = FPage.BandOfKind(TReportBandKind::ReportTitle); title && title->Visible) {
            const TBandLayout layout = Measure(*title);
            PlaceWhole(layout, FY);
            FY += layout.Height;
        }
    }
    if (const TReportBand* header = FPage.BandOfKind(TReportBandKind::PageHeader); header && header->Visible) {
        const TBandLayout layout = Measure(*header);
        PlaceWhole(layout, FY);
        FY += layout.Height;
    }
    // As long as FY has not passed this mark the page body is empty, and breaking again would gain
    // no room.
    FBodyTop = FY;
}

void TReportRenderer::FinishPage() {
    // On the first call from NewPage there is no page to finish yet.
    if (FCurrent == nullptr) return;
    if (const TReportBand* footer = FPage.BandOfKind(TReportBandKind::PageFooter); footer && footer->Visible) {
        const TBandLayout layout = Measure(*footer);
        // The footer goes to its reserved place at the bottom, however far the body reached.
        PlaceWhole(layout, PageLimit());
    }
    FCurrent = nullptr;
}

// Top counts from the top margin, like FY; the margins are added here to get paper coordinates.
void TReportRenderer::PlaceWhole(const TBandLayout& Layout, double Top) {
    for (const TPlacedObject& placed : Layout.Objects) {
        const TReportObject& object = *placed.Object;
        const QRectF rect(ContentLeft() + object.Left, ContentTop() + Top + object.Top, placed.Width, placed.Height);
        if (object.Kind == TReportObjectKind::Memo) {
            PlaceFrame(object, rect);
            PlaceMemoLines(placed, rect, 0, placed.Lines.Lines.size());
            continue;
        }
        // A picture without data, or with unreadable data, leaves its place blank.
        if (placed.Image.isNull()) continue;
        TPreparedItem item;
        item.Kind = TPreparedItem::TKind::Image;
        QSizeF size = placed.Image.size();
        // With the aspect ratio kept, an image of 200 by 100 in a box of 96 by 96 becomes 96 by 48
        // and sits at the box's top left.
        size.scale(rect.size(), object.KeepAspectRatio ? Qt::KeepAspectRatio : Qt::IgnoreAspectRatio);
        item.Rect = QRectF(rect.topLeft(), size);
        item.Image = placed.Image;
        FCurrent->Items.push_back(std::move(item));
    }
}

// Breaks a band's stretching memos by lines over as many pages as they need, side by side in each
// portion. The band is not measured again on later pages, because the counters in next refer to
// the lines of this one layout.
void TReportRenderer::PlaceSplit(TBandLayout& Layout) {
    std::vector<std::size_t> next(Layout.Objects.size(), 0);
    bool first = true;
    for (;;) {
        const double room = PageLimit() - FY;
        // Go on on a fresh page when not even one more line fits here.
        bool anyFits = false;
        for (std::size_t i = 0; i < Layout.Objects.size(); ++i) {
            const TPlacedObject& placed = Layout.Objects[i];
            if (!IsStretchingMemo(*placed.Object) || next[i] >= placed.Lines.Lines.size()) continue;
            // An object's offset within the band applies to the first portion; continued text
            // starts at the top of the body.
            const double top = first ? placed.Object->Top : 0;
            const double oneLine = placed.Lines.LineHeight - placed.Lines.LineSpacing;
            if (top + 2 * placed.Object->Gap + oneLine <= room + kEpsilon) anyFits = true;
        }
        // A fresh page is never skipped, even if no line fits, or this loop would add pages
        // forever. Since first is still true after a skip at the start, the offsets apply on the
        // new page too.
        if (!anyFits && FY > FBodyTop + kEpsilon) {
            NewPage();
            continue;
        }
        double portion = 0;
        bool done = true;
        for (std::size_t i = 0; i < Layout.Objects.size(); ++i) {
            TPlacedObject& placed = Layout.Objects[i];
            const TReportObject& object = *placed.Object;
            if (!IsStretchingMemo(object)) {
                // Pictures and fixed memos belong to the first portion and are placed there where
                // they fit whole.
                if (first && object.Top + placed.Height <= room + kEpsilon) {
                    TBandLayout single;
                    single.Objects.push_back(placed);
                    PlaceWhole(single, FY);
                    portion = std::max(portion, object.Top + placed.Height);
                }
                continue;
            }
            const std::size_t total = placed.Lines.Lines.size();
            // In the first portion a memo without lines still passes, so that its frame is drawn.
            if (!first && next[i] >= total) continue;
            const double top = first ? object.Top : 0;
            const double step = placed.Lines.LineHeight;
            const double spacing = placed.Lines.LineSpacing;
            std::size_t count = 0;
            if (step > 0) {
                // The spacing lies between lines, none after the last.
                const double fit = std::floor((room - top - 2 * object.Gap + spacing + kEpsilon) / step);
                // With room 100, top 0, gap 2, line height 14 and spacing 2, (100 - 4 + 2) / 14
                // gives 7 lines, which fill 7 * 14 - 2 + 4 = 100 exactly. A negative result must
                // not reach the unsigned cast.
                count = fit > 0 ? static_cast<std::size_t>(fit) : 0;
            }
            // Guarantees progress when a single line is taller than the whole body.
            if (count == 0 && FY <= FBodyTop + kEpsilon) count = 1;  // a page always takes a line
            count = std::min(count, total - next[i]);
            double height = (count > 0 ? static_cast<double>(count) * step - spacing : 0) + 2 * object.Gap;
            const bool last = next[i] + count >= total;
            // A memo that ends in its first portion was not broken, so it keeps at least its
            // designed height.
            if (last && first) height = std::max(height, object.Height);
            const QRectF rect(ContentLeft() + object.Left, ContentTop() + FY + top, placed.Width, height);
            PlaceFrame(object, rect);
            PlaceMemoLines(placed, rect, next[i], count);
            next[i] += count;
            if (!last) done = false;
            portion = std::max(portion, top + height);
        }
        // The tallest portion decides where the band ends on this page, and the next band
        // continues from there.
        FY += portion;
        first = false;
        if (done) break;
        NewPage();
    }
}

// Places LineCount lines from FirstLine on. Box is the part of the memo on this page and governs
// the vertical alignment, while Placed.Width governs the horizontal one.
void TReportRenderer::PlaceMemoLines(const TPlacedObject& Placed, const QRectF& Box, std::size_t FirstLine,
                                     std::size_t LineCount) {
    const TReportObject& object = *Placed.Object;
    const TMemoLines& lines = Placed.Lines;
    const double Left = Box.left(), Top = Box.top(), Height = Box.height();
    // The last line has no spacing after it, matching the height computed in PlaceSplit.
    const double textHeight =
        LineCount > 0 ? static_cast<double>(LineCount) * lines.LineHeight - lines.LineSpacing : 0;
    double y = Top + object.Gap;
    // Text of 24 in a box of 40 starts 8 below the top.
    if (object.VAlign == TReportVAlign::Center) y = Top + (Height - textHeight) / 2;
    if (object.VAlign == TReportVAlign::Bottom) y = Top + Height - object.Gap - textHeight;
    for (std::size_t i = 0; i < LineCount; ++i) {
        QString text = lines.Lines[FirstLine + i];
        while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
        const double lineTop = y + static_cast<double>(i) * lines.LineHeight;
        if (!text.isEmpty()) {
            // Measured after the trailing spaces are cut, so that right-aligned and centered lines
            // line up by their visible text.
            const double width = TextLineWidth(lines.Font, text);
            double x = Left + object.Gap;
            if (object.HAlign == TReportHAlign::Right) x = Left + Placed.Width - object.Gap - width;
            if (object.HAlign == TReportHAlign::Center) x = Left + (Placed.Width - width) / 2;
            TPreparedItem item;
            item.Kind = TPreparedItem::TKind::Text;
            // Text is positioned by its base line, which lies one ascent below the top of the
            // line.
            item.Pos = QPointF(x, lineTop + lines.Ascent);
            item.Text = text;
            item.Font = lines.Font;
            item.Box = Box;
            FCurrent->Items.push_back(std::move(item));
        }
        // Rules are drawn under blank lines as well, as this stands outside the test for empty
        // text.
        if (object.Underlines) {
            TPreparedItem rule;
            rule.Kind = TPreparedItem::TKind::Line;
            const double ruleY = lineTop + lines.Ascent + lines.Descent + object.LineSpacing / 2;
            rule.Line = QLineF(Left + object.Gap, ruleY, Left + Placed.Width - object.Gap, ruleY);
            rule.LineWidth = 0.5;
            FCurrent->Items.push_back(std::move(rule));
        }
    }
}

// Each side set in Frame becomes a line item of its own. PlaceSplit passes the rectangle of one
// portion, so a broken memo gets its sides anew on each page.
void TReportRenderer::PlaceFrame(const TReportObject& Object, const QRectF& Rect) {
    auto add = [&](QLineF line) {
        TPreparedItem item;
        item.Kind = TPreparedItem::TKind::Line;
        item.Line = line;
        item.LineWidth = Object.FrameWidth;
        FCurrent->Items.push_back(std::move(item));
    };
    // A memo broken over pages is closed at each page's edge.
    if (Object.Frame & fsLeft) add(QLineF(Rect.topLeft(), Rect.bottomLeft()));
    if (Object.Frame & fsRight) add(QLineF(Rect.topRight(), Rect.bottomRight()));
    if (Object.Frame & fsTop) add(QLineF(Rect.topLeft(), Rect.topRight()));
    if (Object.Frame & fsBottom) add(QLineF(Rect.bottomLeft(), Rect.bottomRight()));
}

}  // namespace platform
