/*
 * Builds the designer window around one report and keeps three things in step: the report's first
 * page, the selection indices and the property editors. Select turns a choice into valid indices
 * and fills the editors through ShowProperties; an edit by the user goes back into the selected
 * object or band through ApplyProperties, which then has the canvas lay itself out again. FShowing
 * keeps these two directions apart, so that filling the editors is not taken for an edit. The
 * designer component supplies the page and file extension for new reports through a single shared
 * pointer.
 */
#include "platform/ui/report/design/report_designer.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/ui/dialogs/dialog_service.h"
#include "platform/ui/report/report.h"
#include "platform/ui/report/design/report_design_canvas.h"
#include "platform/ui/report/report_text.h"

namespace platform {

namespace {

// Returns a reference to the pointer, so the constructor and destructor below assign through this
// call. It starts as null, which callers must expect.
TReportDesigner*& CurrentDesigner() {
    static TReportDesigner* current = nullptr;
    return current;
}

// The spin box holds two decimals and clamps to 0..Max, so negative positions and sizes cannot be
// entered here.
QDoubleSpinBox* NewSpin(QWidget* Parent, const char* Name, double Max) {
    auto* spin = new QDoubleSpinBox(Parent);
    spin->setObjectName(QLatin1String(Name));
    spin->setDecimals(2);
    spin->setRange(0, Max);
    return spin;
}

}  // namespace

// The newest component takes over as the current one, whatever was registered before.
TReportDesigner::TReportDesigner(TComponent* AOwner) : TComponent(AOwner) { CurrentDesigner() = this; }

TReportDesigner::~TReportDesigner() {
    // An older designer that dies must not unregister a newer one. When the current one dies the
    // pointer becomes null; it does not fall back to an earlier component that still lives.
    if (CurrentDesigner() == this) CurrentDesigner() = nullptr;
}

TReportDesigner* TReportDesigner::Current() { return CurrentDesigner(); }

// The single Margin value is used for all four sides, in millimetres like the paper size.
TReportPage TReportDesigner::NewPage() const {
    TReportPage page;
    page.PaperWidth = PaperWidth;
    page.PaperHeight = PaperHeight;
    page.LeftMargin = page.RightMargin = page.TopMargin = page.BottomMargin = Margin;
    return page;
}

TReportDesignerWindow::TReportDesignerWindow(TReport& Report, QWidget* Parent) : QDialog(Parent), FReport(Report) {
    setWindowTitle(QStringLiteral("レポートデザイナー"));
    setObjectName(QStringLiteral("ReportDesigner"));
    resize(1100, 900);
    // Page() takes the front of the page list, which is undefined on an empty list, so a page must
    // exist before the canvas or the editors ask for one.
    if (FReport.Pages().empty()) FReport.Pages().push_back(TReportPage{});

    auto* layout = new QHBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    FCanvas = new TReportDesignCanvas(*this, scroll);
    // The scroll area takes ownership of the canvas; FCanvas is a plain pointer to it.
    scroll->setWidget(FCanvas);
    layout->addWidget(scroll, 1);

    auto* side = new QVBoxLayout;
    auto* buttons = new QHBoxLayout;
    // The slot parameter is generic so that a row can mix member functions and lambdas. The object
    // name gives each button a stable identity apart from its Japanese caption.
    auto button = [&](QBoxLayout* row, const char* name, const QString& text, auto slot) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        connect(b, &QPushButton::clicked, this, slot);
        row->addWidget(b);
    };
    button(buttons, "NewButton", QStringLiteral("新規"), &TReportDesignerWindow::NewReport);
    button(buttons, "AddMemoButton", QStringLiteral("メモ追加"), &TReportDesignerWindow::AddMemo);
    button(buttons, "AddPictureButton", QStringLiteral("画像追加"), &TReportDesignerWindow::AddPicture);
    button(buttons, "DeleteButton", QStringLiteral("削除"), &TReportDesignerWindow::DeleteSelected);
    side->addLayout(buttons);

    FSelectionLabel = new QLabel(this);
    FSelectionLabel->setObjectName(QStringLiteral("SelectionLabel"));
    side->addWidget(FSelectionLabel);
    auto* form = new QFormLayout;
    FText = new QPlainTextEdit(this);
    FText->setObjectName(QStringLiteral("TextEdit"));
    form->addRow(QStringLiteral("テキスト"), FText);
    FFontName = new QFontComboBox(this);
    FFontName->setObjectName(QStringLiteral("FontName"));
    // With an editable combo box setCurrentText accepts a name that is not in the list, so a
    // template's font name is shown even where that font is not installed.
    FFontName->setEditable(true);
    form->addRow(QStringLiteral("フォント"), FFontName);
    FFontHeight = NewSpin(this, "FontHeight", 200);
    form->addRow(QStringLiteral("高さ"), FFontHeight);
    auto* styles = new QHBoxLayout;
    FBold = new QCheckBox(QStringLiteral("太字"), this);
    FBold->setObjectName(QStringLiteral("Bold"));
    FItalic = new QCheckBox(QStringLiteral("斜体"), this);
    FItalic->setObjectName(QStringLiteral("Italic"));
    FUnderline = new QCheckBox(QStringLiteral("下線"), this);
    FUnderline->setObjectName(QStringLiteral("Underline"));
    styles->addWidget(FBold);
    styles->addWidget(FItalic);
    styles->addWidget(FUnderline);
    form->addRow(QString(), styles);
    auto* frame = new QHBoxLayout;
    // The order left, top, right, bottom fixes the meaning of the FFrame indices. The sides arrays
    // in ShowProperties and ApplyProperties must list their flags in the same order.
    const char* sideNames[] = {"FrameLeft", "FrameTop", "FrameRight", "FrameBottom"};
    const QString sideTexts[] = {QStringLiteral("左"), QStringLiteral("上"), QStringLiteral("右"), QStringLiteral("下")};
    for (int i = 0; i < 4; ++i) {
        FFrame[i] = new QCheckBox(sideTexts[i], this);
        FFrame[i]->setObjectName(QLatin1String(sideNames[i]));
        frame->addWidget(FFrame[i]);
    }
    form->addRow(QStringLiteral("枠"), frame);
    FLeft = NewSpin(this, "LeftEdit", 5000);
    FTop = NewSpin(this, "TopEdit", 5000);
    FWidth = NewSpin(this, "WidthEdit", 5000);
    FHeight = NewSpin(this, "HeightEdit", 5000);
    form->addRow(QStringLiteral("左"), FLeft);
    form->addRow(QStringLiteral("上"), FTop);
    form->addRow(QStringLiteral("幅"), FWidth);
    form->addRow(QStringLiteral("高さ"), FHeight);
    FDataSet = new QLineEdit(this);
    FDataSet->setObjectName(QStringLiteral("DataSetEdit"));
    FDataField = new QLineEdit(this);
    FDataField->setObjectName(QStringLiteral("DataFieldEdit"));
    form->addRow(QStringLiteral("データセット"), FDataSet);
    form->addRow(QStringLiteral("フィールド"), FDataField);
    side->addLayout(form);
    auto* bottom = new QHBoxLayout;
    button(bottom, "SaveButton", QStringLiteral("保存"), &TReportDesignerWindow::Save);
    button(bottom, "SaveAsButton", QStringLiteral("名前を付けて保存"), [this] {
        const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("名前を付けて保存"), SaveDialogStart(),
                                                          QStringLiteral("レポート (*.fr3)"));
        // A cancelled dialog returns an empty name, and then nothing is written.
        if (!name.isEmpty()) SaveAs(name);
    });
    // Closing neither saves to a file nor takes edits back: they are already in the report object.
    button(bottom, "CloseButton", QStringLiteral("閉じる"), &QDialog::accept);
    side->addStretch();
    side->addLayout(bottom);
    layout->addLayout(side);

    // Every property editor writes back at once.
    connect(FText, &QPlainTextEdit::textChanged, this, &TReportDesignerWindow::ApplyProperties);
    connect(FFontName, &QFontComboBox::currentTextChanged, this, &TReportDesignerWindow::ApplyProperties);
    for (QDoubleSpinBox* spin : {FFontHeight, FLeft, FTop, FWidth, FHeight}) {
        connect(spin, &QDoubleSpinBox::valueChanged, this, &TReportDesignerWindow::ApplyProperties);
    }
    for (QCheckBox* box : {FBold, FItalic, FUnderline, FFrame[0], FFrame[1], FFrame[2], FFrame[3]}) {
        connect(box, &QCheckBox::toggled, this, &TReportDesignerWindow::ApplyProperties);
    }
    for (QLineEdit* edit : {FDataSet, FDataField}) {
        connect(edit, &QLineEdit::textChanged, this, &TReportDesignerWindow::ApplyProperties);
    }
    // Nothing is selected yet, so this clears the label and disables the editors.
    ShowProperties();
}

// The designer works on the first page; further pages of the report are not reached through this
// window.
TReportPage& TReportDesignerWindow::Page() { return FReport.Pages().front(); }

// Returns null when the index is out of range, which covers the -1 of an empty selection. The
// pointer leads into the band vector, so adding or removing bands can make it invalid.
TReportBand* TReportDesignerWindow::SelectedBand() {
    auto& bands = Page().Bands;
    if (FSelection.Band < 0 || FSelection.Band >= static_cast<int>(bands.size())) return nullptr;
    return &bands[static_cast<std::size_t>(FSelection.Band)];
}

// Needs a valid band first, then checks the object index against that band. As with SelectedBand,
// do not keep the pointer across an insertion or removal in the vector.
TReportObject* TReportDesignerWindow::SelectedObject() {
    TReportBand* band = SelectedBand();
    if (band == nullptr || FSelection.Object < 0 || FSelection.Object >= static_cast<int>(band->Objects.size())) {
        return nullptr;
    }
    return &band->Objects[static_cast<std::size_t>(FSelection.Object)];
}

// Stores the indices first and then lets the two lookups judge them. With two bands, Select(9, 0)
// ends as no selection (-1, -1); Select(1, 7) on a band of three objects ends as the band alone
// (1, -1).
void TReportDesignerWindow::Select(int Band, int Object) {
    FSelection = {Band, Object};
    if (SelectedBand() == nullptr) FSelection = {};
    else if (SelectedObject() == nullptr) FSelection.Object = -1;
    ShowProperties();
    FCanvas->update();
}

// The selection stays as it is; its new position and size are read back into the editors, and the
// canvas is laid out for the new geometry.
void TReportDesignerWindow::Changed() {
    ShowProperties();
    FCanvas->Relayout();
}

// Counts up from 1 and returns the first number that no object on any band of the page uses. With
// Memo1 and Memo3 present, the stem Memo gives Memo2, so the numbers of deleted objects are used
// again.
QString TReportDesignerWindow::FreeName(const QString& Stem) const {
    for (int n = 1;; ++n) {
        const QString name = Stem + QString::number(n);
        bool used = false;
        for (const TReportBand& band : FReport.Pages().front().Bands) {
            for (const TReportObject& object : band.Objects) used = used || object.Name == name;
        }
        if (!used) return name;
    }
}

void TReportDesignerWindow::AddMemo() {
    // An object has to live on a band, so an empty page first gets a master data band.
    if (Page().Bands.empty()) {
        TReportBand band;
        band.Kind = TReportBandKind::MasterData;
        band.Name = QStringLiteral("MasterData1");
        Page().Bands.push_back(band);
    }
    // Falls back to the first band, which exists by now. If an object is selected, its band
    // receives the new memo.
    if (SelectedBand() == nullptr) FSelection = {0, -1};
    TReportObject memo;
    memo.Name = FreeName(QStringLiteral("Memo"));
    // The name serves as the first text, so the new memo is not blank.
    memo.Text = memo.Name;
    SelectedBand()->Objects.push_back(memo);
    FCanvas->Relayout();
    // The new object was appended, so its index is the size less one: the fourth object gets index
    // 3. Select also fills the editors with its values.
    Select(FSelection.Band, static_cast<int>(SelectedBand()->Objects.size()) - 1);
}

void TReportDesignerWindow::AddPicture() {
    // AddMemo finds or makes the band, appends the object and leaves it selected, so
    // SelectedObject cannot be null on the next line. The object is then turned into a picture in
    // place.
    AddMemo();
    TReportObject* object = SelectedObject();
    object->Kind = TReportObjectKind::Picture;
    object->Name = FreeName(QStringLiteral("Picture"));
    object->Text.clear();
    // 96 report units are one inch, so a new picture starts as a one inch square.
    object->Width = object->Height = 96;
    // AddMemo has already shown the object as a memo; the label, the enabled editors and the
    // canvas must follow the new kind and size.
    Changed();
}

void TReportDesignerWindow::DeleteSelected() {
    TReportBand* band = SelectedBand();
    if (band == nullptr || SelectedObject() == nullptr) return;
    // After the erase the old index would name the following object, or none at all, so the
    // selection is reset to the band below.
    band->Objects.erase(band->Objects.begin() + FSelection.Object);
    FCanvas->Relayout();
    Select(FSelection.Band, -1);
}

void TReportDesignerWindow::NewReport() {
    const TReportDesigner* defaults = TReportDesigner::Current();
    FReport.Clear();
    // Using front() requires that Clear leaves at least one page. Without a designer component the
    // defaults of TReportPage itself apply.
    FReport.Pages().front() = defaults != nullptr ? defaults->NewPage() : TReportPage{};
    // The old indices belonged to the bands of the replaced page.
    Select(-1, -1);
    FCanvas->Relayout();
}

QString TReportDesignerWindow::SaveDialogStart() const {
    return FReport.FileName().isEmpty() ? DocumentsFolder() : FReport.FileName();
}

// A report that already has a file name is written there without a question; otherwise the user is
// asked, and cancelling writes nothing.
void TReportDesignerWindow::Save() {
    if (!FReport.FileName().isEmpty()) {
        SaveAs(FReport.FileName());
        return;
    }
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("保存"), SaveDialogStart(),
                                                      QStringLiteral("レポート (*.fr3)"));
    if (!name.isEmpty()) SaveAs(name);
}

void TReportDesignerWindow::SaveAs(const QString& FileName) {
    const TReportDesigner* defaults = TReportDesigner::Current();
    const QString extension = defaults != nullptr ? defaults->DefaultExtension : QStringLiteral("fr3");
    QString name = FileName;
    // The dot is added here, so DefaultExtension must not contain one. With fr3, "invoice" becomes
    // "invoice.fr3", while "invoice.v2" already has a suffix and stays as it is.
    if (QFileInfo(name).suffix().isEmpty()) name += u'.' + extension;
    try {
        FReport.SaveToFile(name);
    } catch (const EReportError& e) {
        // A failed save is reported and the window stays open with the edits intact.
        QMessageBox::warning(this, windowTitle(), QString::fromUtf8(e.what()));
    }
}

void TReportDesignerWindow::ShowProperties() {
    // Setting an editor emits its change signal, which calls ApplyProperties. Without this flag,
    // setting FLeft for a newly selected object would at once write the previous object's top,
    // width and height into it.
    FShowing = true;
    const TReportBand* band = SelectedBand();
    const TReportObject* object = SelectedObject();
    const bool memo = object != nullptr && object->Kind == TReportObjectKind::Memo;
    // Every kind other than a memo is handled as a picture, here and in ApplyProperties.
    const bool picture = object != nullptr && !memo;
    if (object != nullptr) {
        FSelectionLabel->setText(object->Name);
    } else if (band != nullptr) {
        FSelectionLabel->setText(band->Name);
    } else {
        FSelectionLabel->clear();
    }
    // The element type is spelled out because these editors are of different classes, from which
    // the list could not deduce a common one.
    for (QWidget* w : std::initializer_list<QWidget*>{FText, FFontName, FFontHeight, FBold, FItalic, FUnderline,
                                                      FFrame[0], FFrame[1], FFrame[2], FFrame[3]}) {
        w->setEnabled(memo);
    }
    FDataSet->setEnabled(picture);
    FDataField->setEnabled(picture);
    FLeft->setEnabled(object != nullptr);
    FTop->setEnabled(object != nullptr);
    FWidth->setEnabled(object != nullptr);
    // This editor serves both objects and bands. A selected object implies a selected band, so
    // testing the band covers both cases.
    FHeight->setEnabled(band != nullptr);
    if (memo) {
        // setPlainText resets the cursor and the undo history, so the text is replaced only when
        // it differs.
        if (FText->toPlainText() != object->Text) FText->setPlainText(object->Text);
        FFontName->setCurrentText(object->Font.Name);
        FFontHeight->setValue(object->Font.Height);
        FBold->setChecked(object->Font.Bold);
        FItalic->setChecked(object->Font.Italic);
        FUnderline->setChecked(object->Font.Underline);
        const int sides[] = {fsLeft, fsTop, fsRight, fsBottom};
        for (int i = 0; i < 4; ++i) FFrame[i]->setChecked((object->Frame & sides[i]) != 0);
    }
    if (picture) {
        FDataSet->setText(object->DataSetName);
        FDataField->setText(object->DataField);
    }
    if (object != nullptr) {
        FLeft->setValue(object->Left);
        FTop->setValue(object->Top);
        FWidth->setValue(object->Width);
        FHeight->setValue(object->Height);
    } else if (band != nullptr) {
        FHeight->setValue(band->Height);
    }
    FShowing = false;
}

// Any single change writes the whole set of editors that belongs to the selection, so they must
// all show the selected item's values before the user can edit.
void TReportDesignerWindow::ApplyProperties() {
    if (FShowing) return;
    TReportObject* object = SelectedObject();
    TReportBand* band = SelectedBand();
    if (object != nullptr) {
        object->Left = FLeft->value();
        object->Top = FTop->value();
        object->Width = FWidth->value();
        object->Height = FHeight->value();
        // Editors of the other kind are disabled but may still hold values of an earlier
        // selection, so each branch reads just its own.
        if (object->Kind == TReportObjectKind::Memo) {
            object->Text = FText->toPlainText();
            object->Font.Name = FFontName->currentText();
            object->Font.Height = FFontHeight->value();
            object->Font.Bold = FBold->isChecked();
            object->Font.Italic = FItalic->isChecked();
            object->Font.Underline = FUnderline->isChecked();
            const int sides[] = {fsLeft, fsTop, fsRight, fsBottom};
            // Rebuilt from zero so that unchecking a side removes its flag; left and bottom
            // checked give fsLeft | fsBottom.
            object->Frame = 0;
            for (int i = 0; i < 4; ++i) {
                if (FFrame[i]->isChecked()) object->Frame |= sides[i];
            }
        } else {
            object->DataSetName = FDataSet->text();
            object->DataField = FDataField->text();
        }
    } else if (band != nullptr) {
        band->Height = FHeight->value();
    }
    // The editors already show the new values, so only the canvas is refreshed, and typing is not
    // disturbed.
    FCanvas->Relayout();
}

}  // namespace platform
