// The report designer: TReportDesigner, the component that gives new
// reports their defaults (paper, margins, template extension), and
// TReportDesignerWindow, the modal window that shows a report's bands and
// objects, selects, moves, resizes and deletes them, edits a memo's
// text, font and frame and a band's height, adds memos and pictures, and
// saves the template. The window edits the report in place.
#pragma once

#include <QDialog>

#include "platform/db/component/component.h"
#include "platform/ui/report/report_model.h"

class QCheckBox;
class QDoubleSpinBox;
class QFontComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace platform {

class TReport;
class TReportDesignCanvas;

// The defaults of new reports. The designer window uses the designer
// component created last (while it lives), else the same defaults.
class TReportDesigner : public TComponent {
public:
    explicit TReportDesigner(TComponent* AOwner);
    ~TReportDesigner() override;
    UnicodeString ClassName() const override { return u"TReportDesigner"; }

    double PaperWidth = 210, PaperHeight = 297;  // A4 portrait
    double Margin = 10;                          // mm, every side
    QString DefaultExtension = QStringLiteral("fr3");

    // The page a new report starts with.
    TReportPage NewPage() const;
    static TReportDesigner* Current();
};

// What the designer has selected: a band, or an object on a band.
struct TDesignSelection {
    int Band = -1;
    int Object = -1;
};

class TReportDesignerWindow : public QDialog {
    Q_OBJECT
public:
    explicit TReportDesignerWindow(TReport& Report, QWidget* Parent = nullptr);

    TReport& Report() { return FReport; }
    TReportPage& Page();
    const TDesignSelection& Selection() const { return FSelection; }
    void Select(int Band, int Object);
    TReportBand* SelectedBand();
    TReportObject* SelectedObject();
    TReportDesignCanvas* Canvas() const { return FCanvas; }

    // Adds a memo or a picture to the selected band (the first band when
    // none is selected) and selects it.
    void AddMemo();
    void AddPicture();
    // Deletes the selected object (nothing when none is); its band stays selected.
    void DeleteSelected();
    // Replaces the report by a new one with the designer's defaults.
    void NewReport();
    // Saves to the report's file (asking for a name when it has none).
    void Save();
    void SaveAs(const QString& FileName);
    // Called by the canvas after a mouse edit.
    void Changed();

private:
    void ShowProperties();
    void ApplyProperties();
    QString FreeName(const QString& Stem) const;
    // Where the save dialogs start: the report's own file, else the user's
    // documents folder.
    QString SaveDialogStart() const;

    TReport& FReport;
    TDesignSelection FSelection;
    TReportDesignCanvas* FCanvas = nullptr;
    bool FShowing = false;
    QLabel* FSelectionLabel = nullptr;
    QPlainTextEdit* FText = nullptr;
    QFontComboBox* FFontName = nullptr;
    QDoubleSpinBox* FFontHeight = nullptr;
    QCheckBox* FBold = nullptr;
    QCheckBox* FItalic = nullptr;
    QCheckBox* FUnderline = nullptr;
    QCheckBox* FFrame[4] = {};
    QDoubleSpinBox* FLeft = nullptr;
    QDoubleSpinBox* FTop = nullptr;
    QDoubleSpinBox* FWidth = nullptr;
    QDoubleSpinBox* FHeight = nullptr;
    QLineEdit* FDataSet = nullptr;
    QLineEdit* FDataField = nullptr;
};

}  // namespace platform
