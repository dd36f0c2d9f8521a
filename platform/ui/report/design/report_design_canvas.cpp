/*
 * Shows the designer's report page as a column of titled bands and lets the mouse and keyboard
 * edit it. The page and the selection belong to the designer window; this widget keeps only the
 * state of a running drag. Positions are computed from the page whenever they are needed, so
 * painting and hit testing share BandArea and ObjectRect and cannot disagree. A press selects
 * something and records the starting geometry, moves write new sizes or positions into the page
 * and report them through Changed, and the release ends the drag.
 */
#include "platform/ui/report/design/report_design_canvas.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "platform/ui/report/design/report_designer.h"
#include "platform/ui/report/report_text.h"

namespace platform {

// The designer is held by reference and must outlive the canvas. Relayout already reads its page,
// so the page has to be usable by the time the canvas is constructed.
TReportDesignCanvas::TReportDesignCanvas(TReportDesignerWindow& Designer, QWidget* Parent)
    : QWidget(Parent), FDesigner(Designer) {
    setObjectName(QStringLiteral("DesignCanvas"));
    // Without tracking, Qt sends move events only while a button is held.
    setMouseTracking(false);
    // Lets a click give the canvas the keyboard focus, which the Delete key needs.
    setFocusPolicy(Qt::StrongFocus);
    Relayout();
}

double TReportDesignCanvas::BandLeft() const { return MmToUnits(FDesigner.Page().LeftMargin); }

double TReportDesignCanvas::BandWidth() const {
    const TReportPage& page = FDesigner.Page();
    return MmToUnits(page.PaperWidth - page.LeftMargin - page.RightMargin);
}

// Walks down from the top, because a band's position depends on the heights of those before it.
// After a first band of height 50 the second area starts at 2 * BandGap + 2 * TitleHeight + 50.
// The returned area excludes the title, and an index outside the list gives an empty rectangle.
QRectF TReportDesignCanvas::BandArea(int Band) const {
    const auto& bands = FDesigner.Page().Bands;
    double y = BandGap;
    for (int i = 0; i < static_cast<int>(bands.size()); ++i) {
        const QRectF area(BandLeft(), y + TitleHeight, BandWidth(), bands[static_cast<std::size_t>(i)].Height);
        if (i == Band) return area;
        y = area.bottom() + BandGap;
    }
    return {};
}

// Object positions are relative to their band's area, so changing a band's height moves the
// objects of later bands without touching their stored values. Both indices must be valid, as at()
// throws otherwise.
QRectF TReportDesignCanvas::ObjectRect(int Band, int Object) const {
    const QRectF area = BandArea(Band);
    const TReportObject& object =
        FDesigner.Page().Bands.at(static_cast<std::size_t>(Band)).Objects.at(static_cast<std::size_t>(Object));
    return QRectF(area.left() + object.Left, area.top() + object.Top, object.Width, object.Height);
}

// Has to run again after a change of paper width, band count or band height, since the widget's
// size is fixed here. The last band keeps 40 units of room below it, and a page without bands
// still gets a height of 100.
void TReportDesignCanvas::Relayout() {
    const TReportPage& page = FDesigner.Page();
    const int bands = static_cast<int>(page.Bands.size());
    const double bottom = bands == 0 ? 100 : BandArea(bands - 1).bottom() + 40;
    setFixedSize(static_cast<int>(MmToUnits(page.PaperWidth)) + 1, static_cast<int>(bottom));
    update();
}

namespace {

// A memo's text as it prints: broken into the lines of its width and, in a
// memo that does not stretch, made smaller until it fits its box whole.
void PaintMemoText(QPainter& Painter, const TReportObject& Memo, const QRectF& Box) {
    // The designer's box is the memo's size as laid out, stretching or not.
    TReportObject fixed = Memo;
    fixed.Stretch = false;
    // The gap is taken off both sides of the width, but the full box height is passed on.
    const TMemoLines lines = FitMemoText(fixed, Memo.Text, Box.width() - 2 * Memo.Gap, Box.height());
    double y = Box.top() + Memo.Gap + lines.Ascent;
    for (const QString& line : lines.Lines) {
        // Trailing spaces go before the width is measured, so right-aligned and centred lines are
        // placed by their visible characters.
        QString text = line;
        while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
        const double width = TextLineWidth(lines.Font, text);
        double x = Box.left() + Memo.Gap;
        // With a box from 0 to 100, a gap of 2 and a text width of 30, x is 2 for left, 68 for
        // right and 35 for centre.
        if (Memo.HAlign == TReportHAlign::Right) x = Box.right() - Memo.Gap - width;
        if (Memo.HAlign == TReportHAlign::Center) x = Box.left() + (Box.width() - width) / 2;
        DrawReportText(Painter, QPointF(x, y), lines.Font, text);
        y += lines.LineHeight;
    }
}

}  // namespace

// Bands and their objects are painted in list order, so a later object covers an earlier one;
// mousePressEvent searches backwards to match.
void TReportDesignCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const TReportPage& page = FDesigner.Page();
    const TDesignSelection& selection = FDesigner.Selection();
    for (int b = 0; b < static_cast<int>(page.Bands.size()); ++b) {
        const TReportBand& band = page.Bands[static_cast<std::size_t>(b)];
        const QRectF area = BandArea(b);
        const QRectF title(area.left(), area.top() - TitleHeight, area.width(), TitleHeight);
        // A negative object index means that the band itself is selected.
        const bool bandSelected = selection.Band == b && selection.Object < 0;
        painter.fillRect(title, bandSelected ? QColor(255, 220, 150) : QColor(225, 230, 240));
        painter.setPen(Qt::black);
        painter.setFont(QFont());
        QString caption = QString::fromLatin1(BandKindName(band.Kind)) + QStringLiteral(": ") + band.Name;
        if (!band.DataSetName.isEmpty()) caption += QStringLiteral(" (") + band.DataSetName + u')';
        painter.drawText(title.adjusted(4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, caption);
        painter.setPen(QPen(QColor(180, 180, 180), 1, Qt::DashLine));
        painter.drawRect(area);
        for (int o = 0; o < static_cast<int>(band.Objects.size()); ++o) {
            const TReportObject& object = band.Objects[static_cast<std::size_t>(o)];
            const QRectF box = ObjectRect(b, o);
            painter.setPen(QPen(Qt::lightGray, 1, Qt::DotLine));
            painter.drawRect(box);
            painter.setPen(Qt::black);
            if (object.Kind == TReportObjectKind::Memo) {
                PaintMemoText(painter, object, box);
                if (object.Frame & fsLeft) painter.drawLine(box.topLeft(), box.bottomLeft());
                if (object.Frame & fsRight) painter.drawLine(box.topRight(), box.bottomRight());
                if (object.Frame & fsTop) painter.drawLine(box.topLeft(), box.topRight());
                if (object.Frame & fsBottom) painter.drawLine(box.bottomLeft(), box.bottomRight());
            } else {
                painter.fillRect(box, QColor(235, 245, 235));
                painter.setFont(QFont());
                painter.drawText(box, Qt::AlignCenter, object.DataSetName + u'.' + object.DataField);
            }
            // Drawn after the object's own content so that the outline and the grip stay visible
            // on top of it. The square has the size that mousePressEvent tests for a resize.
            if (selection.Band == b && selection.Object == o) {
                painter.setPen(QPen(Qt::blue, 1));
                painter.drawRect(box);
                painter.fillRect(QRectF(box.right() - Grip, box.bottom() - Grip, Grip, Grip), Qt::blue);
            }
        }
    }
}

// Tries targets from the most specific to the least: objects, then a band's bottom edge, then its
// title or body, and finally empty space, which clears the selection. Any mouse button selects,
// but mouseMoveEvent drags only with the left one. The lists are held by reference across Select,
// which therefore must not rearrange them.
void TReportDesignCanvas::mousePressEvent(QMouseEvent* Event) {
    const QPointF at = Event->position();
    FDrag = TDrag::None;
    const auto& bands = FDesigner.Page().Bands;
    // Objects first, the one drawn last on top.
    for (int b = 0; b < static_cast<int>(bands.size()); ++b) {
        const auto& objects = bands[static_cast<std::size_t>(b)].Objects;
        for (int o = static_cast<int>(objects.size()) - 1; o >= 0; --o) {
            const QRectF box = ObjectRect(b, o);
            // One extra unit to the right and below makes the outline drawn on those edges
            // clickable too.
            if (!box.adjusted(0, 0, 1, 1).contains(at)) continue;
            FDesigner.Select(b, o);
            const bool corner = at.x() >= box.right() - Grip && at.y() >= box.bottom() - Grip;
            FDrag = corner ? TDrag::Resize : TDrag::Move;
            FPressAt = at;
            // The start position is kept relative to the band, as the object stores it, so a drag
            // can add the mouse offset directly.
            FStartRect = QRectF(objects[static_cast<std::size_t>(o)].Left, objects[static_cast<std::size_t>(o)].Top,
                                box.width(), box.height());
            return;
        }
    }
    for (int b = 0; b < static_cast<int>(bands.size()); ++b) {
        const QRectF area = BandArea(b);
        // The edge is tested before the body because half of its grab strip lies inside the band.
        if (std::abs(at.y() - area.bottom()) <= Grip / 2 + 1 && at.x() >= area.left() && at.x() <= area.right()) {
            FDesigner.Select(b, -1);
            FDrag = TDrag::BandHeight;
            FPressAt = at;
            FStartHeight = bands[static_cast<std::size_t>(b)].Height;
            return;
        }
        if (area.adjusted(0, -TitleHeight, 0, 0).contains(at)) {
            FDesigner.Select(b, -1);
            return;
        }
    }
    FDesigner.Select(-1, -1);
}

void TReportDesignCanvas::mouseMoveEvent(QMouseEvent* Event) {
    if (FDrag == TDrag::None || !(Event->buttons() & Qt::LeftButton)) return;
    // The offset is measured from the press, not from the previous event, so clamping loses
    // nothing. An object at Left 10 dragged by -30 stops at 0, and back at -5 it stands at 5.
    const QPointF delta = Event->position() - FPressAt;
    if (FDrag == TDrag::BandHeight) {
        // The limit of 4 keeps a band tall enough to be grabbed again: height 20 dragged by -30
        // gives 4, not -10.
        if (TReportBand* band = FDesigner.SelectedBand()) band->Height = std::max(4.0, FStartHeight + delta.y());
        FDesigner.Changed();
        return;
    }
    TReportObject* object = FDesigner.SelectedObject();
    if (object == nullptr) return;
    if (FDrag == TDrag::Move) {
        object->Left = std::max(0.0, FStartRect.left() + delta.x());
        object->Top = std::max(0.0, FStartRect.top() + delta.y());
    } else {
        // Resizing keeps the top left corner in place; only the lower limit of 4 is enforced, so
        // an object may grow past its band.
        object->Width = std::max(4.0, FStartRect.width() + delta.x());
        object->Height = std::max(4.0, FStartRect.height() + delta.y());
    }
    FDesigner.Changed();
}

void TReportDesignCanvas::mouseReleaseEvent(QMouseEvent*) { FDrag = TDrag::None; }

void TReportDesignCanvas::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Delete && FDesigner.SelectedObject() != nullptr) {
        // Ends a drag in progress first, since further moves would otherwise apply the old start
        // rectangle to whatever object is selected next.
        FDrag = TDrag::None;
        FDesigner.DeleteSelected();
        return;
    }
    // Other keys, and Delete without a selected object, go to the base class, which lets the
    // parent widget handle them.
    QWidget::keyPressEvent(Event);
}

}  // namespace platform
