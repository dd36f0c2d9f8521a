// The drawing surface of the report designer: the page's bands stacked
// under their title strips, their objects inside, the selection marked.
// A press selects the object or band under the mouse; dragging moves the
// object, dragging its lower right corner resizes it, and dragging a band's
// lower edge changes the band's height; the Delete key deletes the selected
// object. One canvas pixel is one report unit.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QWidget>

namespace platform {

class TReportDesignerWindow;

class TReportDesignCanvas : public QWidget {
public:
    static constexpr double TitleHeight = 18;
    static constexpr double BandGap = 6;
    static constexpr double Grip = 5;

    explicit TReportDesignCanvas(TReportDesignerWindow& Designer, QWidget* Parent);

    // The band's area (below its title strip) and an object's box, in
    // canvas pixels.
    QRectF BandArea(int Band) const;
    QRectF ObjectRect(int Band, int Object) const;
    void Relayout();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    enum class TDrag { None, Move, Resize, BandHeight };

    double BandLeft() const;
    double BandWidth() const;

    TReportDesignerWindow& FDesigner;
    TDrag FDrag = TDrag::None;
    QPointF FPressAt;
    QRectF FStartRect;
    double FStartHeight = 0;
};

}  // namespace platform
