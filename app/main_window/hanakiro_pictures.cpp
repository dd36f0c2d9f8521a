// The main window's picture of the day (load, clear, rotate, search), the
// summary-word editor and the print items.
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/data/dtm_hanakiro.h"
#include "app/data/program_values.h"
#include "app/his_edit/his_edit_form.h"
#include "app/main_window/hanakiro_form.h"
#include "app/pictures/gazou_kensaku_form.h"
#include "app/pictures/gazou_size_form.h"
#include "app/printing/print_diary_form.h"
#include "engine/dataset/table/vorkel_table.h"
#include "platform/db/dataset/dataset.h"
#include "platform/db/fields/field_classes.h"
#include "platform/db/values/stream.h"
#include "platform/ui/app/guards.h"
#include "platform/ui/data/db_grid.h"
#include "platform/ui/data/db_image.h"
#include "platform/ui/dialogs/dialog_service.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/graphics/picture.h"
#include "platform/ui/graphics/picture_transform.h"
#include "platform/ui/report/report.h"
#include "platform/ui/text/qt_text.h"

namespace hanakiro {

using namespace platform;

// Captions and patterns alternate, separated by "|", and the patterns inside one entry by ";". A
// new file type needs both halves of its own entry and a place in the first entry, which gathers
// the extensions twice: once in its caption and once in its patterns.
const char16_t* const kOpenPictureFilter =
    u"すべて (*.png;*.gif;*.png;*.jpg;*.jpeg;*.bmp;*.tif;*.tiff;*.ico;*.emf;*.wmf)|"
    u"*.png;*.gif;*.png;*.jpg;*.jpeg;*.bmp;*.tif;*.tiff;*.ico;*.emf;*.wmf|"
    u"PNG graphics from DevExpress (*.png)|*.png|"
    u"GIF 画像 (*.gif)|*.gif|"
    u"Portable Network Graphics (*.png)|*.png|"
    u"JPEG イメージファイル (*.jpg)|*.jpg|"
    u"JPEG イメージファイル (*.jpeg)|*.jpeg|"
    u"ビットマップ (*.bmp)|*.bmp|"
    u"TIFF 画像 (*.tif)|*.tif|"
    u"TIFF 画像 (*.tiff)|*.tiff|"
    u"アイコン (*.ico)|*.ico|"
    u"エンハンスメタファイル (*.emf)|*.emf|"
    u"メタファイル (*.wmf)|*.wmf";

namespace {

bool Editing(const TDataSet* DataSet) { return DataSet->State() == dsEdit || DataSet->State() == dsInsert; }

// Puts the diary into edit mode unless it is editing already; true when
// this call began the edit.
bool EditDiary() {
    // Only the picture load uses the result, to know whether it may cancel the edit. Clearing and
    // rotating ignore it and leave the record in edit mode, so their change waits for a later
    // post, at the latest the one in FormClose.
    TDataSet* diary = DtmHanakiro->DbTableDiary;
    if (Editing(diary)) return false;
    diary->Edit();
    return true;
}

// The cast is checked, so a Picture field of another class ends in an exception here and not in a
// null pointer at the callers.
TBlobField& PictureField() {
    auto* field = dynamic_cast<TBlobField*>(DtmHanakiro->DbTableDiary->FieldByName(u"Picture"));
    if (field == nullptr) throw Exception("the diary has no picture field");
    return *field;
}

// The diary must be in edit mode already: both callers run EditDiary first. The bytes go into the
// field of the current record and nothing is posted here.
void StorePicture(const QByteArray& Bytes) {
    TMemoryStream stream;
    stream.WriteBuffer(Bytes.constData(), static_cast<int32_t>(Bytes.size()));
    // Writing leaves the position behind the last byte, so it goes back to the start before the
    // field loads.
    stream.SetPosition(0);
    PictureField().LoadFromStream(stream);
}

// The button becomes a child of Parent but is put into no layout; the caller does that, and so
// decides the order in the row.
QPushButton* AddPanelButton(QWidget* Parent, const char* Name, const char16_t* Caption) {
    auto* button = new QPushButton(ToQString(Caption), Parent);
    button->setObjectName(Name);
    return button;
}

}  // namespace

void TFormHanakiro::BuildPicturePanel() {
    auto* layout = new QVBoxLayout(PanelPicture);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* top = new QHBoxLayout;
    LabelGazou = new QLabel(ToQString(u"今日の1枚："), PanelPicture);
    top->addWidget(LabelGazou);
    BitBtnGazouLoad = AddPanelButton(PanelPicture, "BitBtnGazouLoad", u"読込");
    BitBtnGazouClear = AddPanelButton(PanelPicture, "BitBtnGazouClear", u"消去");
    top->addWidget(BitBtnGazouLoad);
    top->addWidget(BitBtnGazouClear);
    // The stretch takes the spare width, which keeps load and clear at the left and the two rotate
    // buttons at the right edge.
    top->addStretch(1);
    cxButtonRotate90 = AddPanelButton(PanelPicture, "cxButtonRotate90", u"↻");
    SetHint(cxButtonRotate90, u"画像を90度、\r\n右回転する");
    cxButtonRotate270 = AddPanelButton(PanelPicture, "cxButtonRotate270", u"↺");
    SetHint(cxButtonRotate270, u"画像を90度、\r\n左回転する");
    cxButtonRotate90->setFixedWidth(36);
    cxButtonRotate270->setFixedWidth(36);
    top->addWidget(cxButtonRotate90);
    top->addWidget(cxButtonRotate270);
    layout->addLayout(top);
    // A file dropped on the picture does nothing.
    cxDBImageGazou = new TDBImage(PanelPicture);
    cxDBImageGazou->setObjectName("cxDBImageGazou");
    cxDBImageGazou->SetDataSource(DtmHanakiro->DsrDiary);
    cxDBImageGazou->SetDataField(u"Picture");
    layout->addWidget(cxDBImageGazou, 1);

    // The handlers may throw (the load rethrows its failures), and Qt does not support an
    // exception leaving a slot, so each click runs inside CallProtected.
    connect(BitBtnGazouLoad, &QPushButton::clicked, this, [this] { CallProtected([this] { BitBtnGazouLoadClick(); }); });
    connect(BitBtnGazouClear, &QPushButton::clicked, this,
            [this] { CallProtected([this] { BitBtnGazouClearClick(); }); });
    connect(cxButtonRotate90, &QPushButton::clicked, this,
            [this] { CallProtected([this] { cxButtonRotate90Click(); }); });
    connect(cxButtonRotate270, &QPushButton::clicked, this,
            [this] { CallProtected([this] { cxButtonRotate270Click(); }); });
}

TFormGazouSize& TFormHanakiro::GazouSizeDialog() {
    // The pointer from new is not kept here: the line below relies on FormGazouSize being set once
    // the form is constructed.
    if (FormGazouSize == nullptr) new TFormGazouSize(this);
    return *FormGazouSize;
}

TFormGazouKensaku& TFormHanakiro::GazouKensakuDialog() {
    // The constructor enters the new form in FormGazouKensaku and the destructor takes it out
    // again, so later clicks reuse one window and a destroyed one is made anew.
    if (FormGazouKensaku == nullptr) new TFormGazouKensaku(DtmHanakiro->DbTableDiary, this);
    return *FormGazouKensaku;
}

void TFormHanakiro::BitBtnGazouLoadClick() {
    UnicodeString fileName;
    if (!Dialogs().OpenPictureDialog(kOpenPictureFilter, fileName, this)) return;
    // Set as soon as a file is chosen, so it names that file even when the size dialog is
    // cancelled or the load fails.
    SrcImageFilename = fileName;

    TScreenCursorGuard cursor;
    // The load ends only an edit it began itself, and puts nothing into the
    // record until the size is chosen: Cancel and failures leave the record
    // (its picture and the text typed before) as it was.
    const bool began = EditDiary();
    try {
        const QImage picture = LoadPictureFile(fileName);
        TFormGazouSize& size = GazouSizeDialog();
        size.LabelOriginalWidth->setText(QString::number(picture.width()) + ToQString(u" ピクセル"));
        size.LabelOriginalHeight->setText(QString::number(picture.height()) + ToQString(u" ピクセル"));
        if (size.ShowModal() == mrOk) {
            const bool resize = size.RadioButtonResize->isChecked();
            // DestWidth changes only when resizing is chosen. A picture stored at its own size
            // leaves the last chosen width in place.
            if (resize) DestWidth = size.SpinEditDestWidth->value();
            StorePicture(PictureBytesToStore(fileName, picture.width(), picture.height(), resize, DestWidth));
        } else if (began) {
            DtmHanakiro->DbTableDiary->Cancel();
        }
    } catch (...) {
        // The state is looked at again because the edit may be over by now, for instance when the
        // Cancel above is itself what threw. An edit that was open before the load is left open
        // with its text.
        if (began && DtmHanakiro->DbTableDiary->State() == dsEdit) DtmHanakiro->DbTableDiary->Cancel();
        throw;
    }
}

void TFormHanakiro::BitBtnGazouClearClick() {
    if (MessageDlg(u"保存されている画像を消去します。\r\nよろしいですか？", mtConfirmation, mbYesNo) != mrYes) return;
    EditDiary();
    PictureField().Clear();
}

// Starts from the image on display and writes the result back to the field, so repeated turns
// build on one another. Mode is handed through unchanged.
void TFormHanakiro::RotatePicture(int Mode) {
    const QImage shown = cxDBImageGazou->Picture();
    // Without a picture the width is 0. Leaving before EditDiary keeps a click on an empty day
    // from opening an edit.
    if (shown.width() == 0) return;
    EditDiary();
    TScreenCursorGuard cursor;
    StorePicture(RotatedJpeg(shown, Mode));
}

void TFormHanakiro::BitBtnGazouKensakuClick() { ToggleGazouKensaku(GazouKensakuDialog(), *this); }

void TFormHanakiro::BitBtnTekiyouListEditClick() {
    THisEditTargets targets;
    targets.TableFolder = TableFolder;
    // Replaces the choices of the summary column in the open window, so edited words are offered
    // without LoadSummaryWords reading the file again. The callback holds this and must not
    // outlive the window.
    targets.RefreshList = [this](const QStringList& Words) {
        cxGridKinsen->ColumnItems(KinsenTekiyouColumn) = Words;
    };
    RunHisEdit(targets, this);
}

void TFormHanakiro::NNikkiInsatuClick(int Tag) {
    TPrintDiaryTargets targets;
    targets.Diary = DtmHanakiro->DbTableDiary;
    targets.ReportDiary = DtmHanakiro->frxReportDiary;
    targets.ReportDiaryKinsen = DtmHanakiro->frxReportDiaryKinsen;
    targets.IniFolder = IniFolder;
    RunPrintDialog(targets, Tag, this);
}

void TFormHanakiro::NPrintDesignClick() { DtmHanakiro->frxReportDiary->DesignReport(this); }

}  // namespace hanakiro
