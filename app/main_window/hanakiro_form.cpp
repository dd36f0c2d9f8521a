// The main window's regions, controls and menu.
#include "app/main_window/hanakiro_form.h"

#include <algorithm>

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/data/dtm_hanakiro.h"
#include "app/data/program_values.h"
#include "controls/cap_navi/caption_db_navi.h"
#include "controls/reg_mng/reg_manager.h"
#include "controls/return_compo/db_return_edit.h"
#include "platform/core/format_settings.h"
#include "platform/db/links/data_link.h"
#include "platform/ui/data/db_controls.h"
#include "platform/ui/data/db_grid.h"
#include "platform/ui/data/db_navigator.h"
#include "platform/ui/dialogs/find_dialog.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/date_time_picker.h"
#include "platform/ui/forms/menus.h"
#include "platform/ui/graphics/font.h"
#include "platform/ui/text/qt_text.h"

namespace hanakiro {

using namespace platform;
using controls::TCaptionDBNavi;
using controls::TDBReturnEdit;

namespace {

// Turns a button's ordinal into its own bit, so that several can be joined with | into the mask
// SetVisibleButtons takes; a button with ordinal 4 gives 1 << 4 = 16.
constexpr int Bit(TNavigateBtn Button) { return 1 << Button; }

// The button gets its parent and object name only. The caller still has to put it into a layout
// and connect its click.
QPushButton* AddButton(QWidget* Parent, const char* Name, const char16_t* Caption) {
    auto* button = new QPushButton(ToQString(Caption), Parent);
    button->setObjectName(Name);
    return button;
}

QLabel* AddLabel(QWidget* Parent, const char16_t* Caption) { return new QLabel(ToQString(Caption), Parent); }

// A captioned navigator on Source showing one button with its caption.
TCaptionDBNavi* AddOneButtonNavi(QWidget* Parent, const char* Name, TDataSource* Source, TNavigateBtn Button,
                                 const char16_t* Caption) {
    auto* navi = new TCaptionDBNavi(Parent);
    navi->setObjectName(Name);
    QStringList captions;
    // SetCaptions takes its texts by button ordinal. The list is filled with kNavigatorButtons
    // empty strings first, because captions[Button] may only be assigned at an index that exists.
    for (int i = 0; i < kNavigatorButtons; ++i) captions << QString();
    captions[Button] = ToQString(Caption);
    navi->SetCaptions(captions);
    navi->SetCaptionLayout(controls::cbLeft);
    // The mask has a single bit, so the one visible button is also the one whose caption was set
    // above; both come from the same Button argument.
    navi->SetVisibleButtons(Bit(Button));
    navi->SetDataSource(Source);
    navi->setFixedSize(90, 32);
    // Loaded comes last, after the captions, the layout, the visible buttons and the data source
    // are set. CaptionDBNavi1 is built in the same order.
    navi->Loaded();
    return navi;
}

// Binds the edit to a field of the current diary record. DtmHanakiro is dereferenced here, so the
// data module must exist before the window is built; RunHanakiro creates it first.
TDBReturnEdit* AddReturnEdit(QWidget* Parent, const char* Name, const char16_t* Field) {
    auto* edit = new TDBReturnEdit(Parent);
    edit->setObjectName(Name);
    edit->SetDataSource(DtmHanakiro->DsrDiary);
    edit->SetDataField(Field);
    return edit;
}

// A new line from a navigator's insert button is typed at once: the focus
// goes to its first cell.
void FocusNewLineOnInsert(TDBNavigator* Navigator, TDBGrid* Grid) {
    // The handler is assigned, not added: a second assignment to the same navigator's OnClick
    // replaces this one. The grid pointer is captured by value, so the grid has to live as long as
    // the navigator can be clicked; the callers give both the same parent. Buttons other than
    // insert leave the focus alone.
    Navigator->OnClick = [Grid](TNavigateBtn Button) {
        if (Button == nbInsert) Grid->FocusNewRow();
    };
}

TGridColumn Column(const char16_t* Field, const char16_t* Caption, int Width) { return TGridColumn(Field, Caption, Width); }

// A money column whose field name serves as its caption too. The format groups thousands, so 12345
// shows as 12,345. With ImeOff false the column's input mode keeps its default.
TGridColumn AmountColumn(const char16_t* Field, int Width, bool ImeOff) {
    TGridColumn column(Field, Field, Width);
    column.DisplayFormat = u"#,###";
    column.Filtering = false;
    if (ImeOff) column.ImeMode = imClose;
    return column;
}

// Takes the column by value and returns the changed copy, so it can be wrapped around AmountColumn
// inside a column list. The balance column is passed without it, since adding up running balances
// gives no useful figure.
TGridColumn SumColumn(TGridColumn Column) {
    Column.FooterSum = true;
    Column.FooterFormat = u"#,###";
    return Column;
}

}  // namespace

// Builds the whole window in code: menu, top panel, then a vertical splitter with the three tabs
// above and the day's cash lines below, and last the find dialog and the settings item. The
// builders bind their controls to DtmHanakiro's data sources at once, so the data module must be
// there and ready.
TFormHanakiro::TFormHanakiro(QWidget* Owner) : TForm(Owner) {
    setObjectName("FormHanakiro");
    // Set before anything is built, so that code running during the build already finds the window
    // through the program-wide pointer.
    FormHanakiro = this;
    // The views below already read records while they are built.
    OnFieldReadError = [this](TField* Field, const std::exception& E) { FieldReadError(Field, E); };
    // Like the hook above, this one captures the window itself; the destructor has to clear both.
    OnReadAheadError = [this](TDataSet* DataSet, const EDatabaseError& E) { ReadAheadError(DataSet, E); };
    SetCaption(u"はなきろ");
    SetFontNameHeight(u"Meiryo UI", 15);
    SetMinimumWindowSize(770, 630);
    SetClientSize(762, 669);
    // Takes the question mark button off the title bar of the dialog-style window.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    BuildMenu();
    // The layout keeps the menu bar above its other contents, so the bar needs no addWidget;
    // BuildMenu must have made it by now.
    layout->setMenuBar(MainMenu1);
    BuildTopPanel(this);
    layout->addWidget(PanelTopUnder);

    Splitter2 = new QSplitter(Qt::Vertical, this);
    Splitter2->setObjectName("Splitter2");
    // Neither part can be dragged down to nothing; each stops at its minimum height.
    Splitter2->setChildrenCollapsible(false);
    cxPageControl1 = new QTabWidget(Splitter2);
    cxPageControl1->setObjectName("cxPageControl1");
    // The builders add their pages to cxPageControl1 in call order, which fixes the page indexes:
    // diary 0, diary list 1, cash book 2.
    BuildDiaryTab();
    BuildDiaryListTab();
    BuildCashListTab();
    // The page control goes in before the bottom panel and so has index 0, the panel index 1. The
    // stretch factors and sizes below go by these indexes.
    Splitter2->addWidget(cxPageControl1);
    BuildBottomPanel(Splitter2);
    Splitter2->addWidget(PanelBottom);
    // When the window grows, the extra height goes to the tabs; the bottom panel keeps the height
    // the user gave it.
    Splitter2->setStretchFactor(0, 1);
    Splitter2->setStretchFactor(1, 0);
    // The client height of 669 less the top panel's 50 and the bottom panel's 209 leaves 410 for
    // the tabs. The splitter fits the pair 410 and 209 to the height it really gets, and a stored
    // panel size can replace it at the first show.
    Splitter2->setSizes({669 - 50 - 209, 209});
    layout->addWidget(Splitter2, 1);
    connect(Splitter2, &QSplitter::splitterMoved, this, [this] { CallProtected([this] { Splitter2Moved(); }); });
    // Connected only after the three pages are in. Adding the first page to an empty tab widget
    // emits currentChanged, which would run the handler while the window is still half built.
    connect(cxPageControl1, &QTabWidget::currentChanged, this,
            [this] { CallProtected([this] { cxPageControl1Change(); }); });

    // The dialog is made once and belongs to the window. Its search starts downwards, and the
    // whole-word choice is hidden.
    FindDialogDiary = new TFindDialog(this);
    FindDialogDiary->setObjectName("FindDialogDiary");
    FindDialogDiary->SetOptions(frDown | frHideWholeWord);
    FindDialogDiary->OnFind = [this] { FindDialogDiaryFind(); };

    RegManager1 = new controls::TRegManager(this);
    RegManager1->setObjectName("RegManager1");
    // Describes the one setting kept through RegManager1, the window font. The default repeats the
    // font name set near the top of the constructor, so the two should be changed together.
    controls::TRegItem* item = RegManager1->RegItems().Add();
    item->Name = u"FormHanakiro";
    item->Section = u"Font";
    item->Ident = u"FormHanakiro";
    item->DefaultValue = u"Meiryo UI";
    RegManager1->SetRegType(controls::rtReg);
}

// The two read-error hooks hold lambdas that capture this window, so they are emptied before it
// goes; a later read failure would otherwise call into a freed object. FormHanakiro is cleared
// only while it still points here, because a window created later has put its own address there.
TFormHanakiro::~TFormHanakiro() {
    OnFieldReadError = nullptr;
    OnReadAheadError = nullptr;
    if (FormHanakiro == this) FormHanakiro = nullptr;
}

// Items that other code needs are kept in members; the rest can be reached only by their object
// names. The menu bar is attached to the layout by the constructor, not here.
void TFormHanakiro::BuildMenu() {
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName("MainMenu1");
    QMenu* file = MainMenu1->addMenu(ToQString(u"ファイル(&F)"));
    file->setObjectName("mFile");
    QMenu* print = file->addMenu(ToQString(u"印刷(&P)"));
    print->setObjectName("fPrint");
    // The three print items share one handler and differ only in the tag they pass: 0, 1 or 3. No
    // item passes 2, so the tag is not the item's position in the menu.
    NPrintDiary = AddMenuItem(print, u"日記を印刷する(&D)", "fPrintDiary", [this] { NNikkiInsatuClick(0); });
    NPrintDiaryKinsen =
        AddMenuItem(print, u"日記＋金銭を印刷する(&K)", "fPrintDiaryKinsen", [this] { NNikkiInsatuClick(1); });
    NPrintDiaryKinsenGazou = AddMenuItem(print, u"日記＋金銭＋画像を印刷する(&P)", "fPrintDiaryKinsenGazou",
                                         [this] { NNikkiInsatuClick(3); });
    NPrintDesign = AddMenuItem(file, u"印刷画面の設計(&A)", "fDesign", [this] { NPrintDesignClick(); });
    AddMenuItem(file, u"閉じる(&X)", "tClose", [this] { tCloseClick(); });
    QMenu* settings = MainMenu1->addMenu(ToQString(u"設定(&V)"));
    settings->setObjectName("mSettings");
    AddMenuItem(settings, u"フォント(&F)...", "fFont", [this] { fFontClick(); });
    AddMenuItem(settings, u"科目設定(&C)", "NKamokuSettei", [this] { NKamokuSetteiClick(); });
    // Runs the same handler as the button over the day's cash grid, so both ways open the same
    // editor.
    NTekiyouListEdit =
        AddMenuItem(settings, u"摘要リストを編集する(&T)", "NTekiyouListEdit", [this] { BitBtnTekiyouListEditClick(); });
    // Unlike the fast-start item below, this one gets no click handler; what counts is its check
    // mark.
    NPositionSize = AddCheckItem(settings, u"位置とサイズを保存する(&P)", "NPositionSize");
    NHighSpeed = AddCheckItem(settings, u"起動までの時間を短くする(&H)", "NHighSpeed", [this] { NHighSpeedClick(); });
    QMenu* help = MainMenu1->addMenu(ToQString(u"ヘルプ(&H)"));
    help->setObjectName("mHelp");
    QAction* showHelp = AddMenuItem(help, u"ヘルプ(&H)", "hShowHelp", [this] { hShowHelpClick(); });
    showHelp->setShortcut(QKeySequence(Qt::Key_F1));
    // With application scope F1 also works while another window of the program is active, not just
    // in the main window.
    showHelp->setShortcutContext(Qt::ApplicationShortcut);
    AddMenuItem(help, u"バージョン情報(&V)...", "bVersion", [this] { bVersionClick(); });
}

void TFormHanakiro::BuildTopPanel(QWidget* Parent) {
    PanelTopUnder = new QFrame(Parent);
    PanelTopUnder->setObjectName("PanelTopUnder");
    // The constructor's first splitter sizes count on this height of 50; change both together.
    PanelTopUnder->setFixedHeight(50);
    auto* under = new QHBoxLayout(PanelTopUnder);
    under->setContentsMargins(0, 0, 0, 0);
    PanelTop = new QFrame(PanelTopUnder);
    PanelTop->setObjectName("PanelTop");
    under->addWidget(PanelTop);
    auto* row = new QHBoxLayout(PanelTop);
    row->setContentsMargins(6, 4, 6, 4);

    DateTimePickerDiary = new TDateTimePicker(PanelTop);
    DateTimePickerDiary->setObjectName("DateTimePickerDiary");
    // The picker takes the focus by a mouse click but is left out of the Tab order.
    DateTimePickerDiary->setFocusPolicy(Qt::ClickFocus);
    // The system's long date pattern is written in the platform's notation, so QtDateFormat
    // translates it before Qt gets it.
    DateTimePickerDiary->setDisplayFormat(QtDateFormat(ToQString(GetFormatSettings().LongDateFormat)));
    DateTimePickerDiary->setMinimumWidth(150);
    // One handler serves closing the calendar, changing the date and leaving the picker, so a date
    // picked or typed is followed either way. It may run more than once for the same date and must
    // bear that. SetPickerDate is the way to set a date without running it.
    auto closeUp = [this] { CallProtected([this] { DateTimePickerDiaryCloseUp(); }); };
    DateTimePickerDiary->OnCloseUp = closeUp;
    DateTimePickerDiary->OnChange = closeUp;
    DateTimePickerDiary->OnExit = closeUp;
    row->addWidget(DateTimePickerDiary);

    BitBtnToday = AddButton(PanelTop, "BitBtnToday", u"今日");
    connect(BitBtnToday, &QPushButton::clicked, this, [this] { CallProtected([this] { BitBtnTodayClick(); }); });
    row->addWidget(BitBtnToday);

    CaptionDBNavi1 = new TCaptionDBNavi(PanelTop);
    CaptionDBNavi1->setObjectName("CaptionDBNavi1");
    // One caption for each button, in ordinal order: first, prior, next, last, insert, delete,
    // edit, post, cancel, refresh. The places must be kept even for hidden buttons, or the later
    // captions would move to the wrong ones.
    CaptionDBNavi1->SetCaptions({ToQString(u" 最初"), ToQString(u" 前の日"), ToQString(u" 次の日"),
                                 ToQString(u" 最後"), ToQString(u" 追加"), ToQString(u" 削除"),
                                 ToQString(u" 修正"), ToQString(u" 登録"), ToQString(u" 取消"),
                                 ToQString(u" 更新")});
    CaptionDBNavi1->SetCaptionLayout(controls::cbLeft);
    // Insert, edit and refresh stay hidden. A day needs no insert button, because choosing it in
    // the date picker makes its record.
    CaptionDBNavi1->SetVisibleButtons(Bit(nbFirst) | Bit(nbPrior) | Bit(nbNext) | Bit(nbLast) | Bit(nbDelete) |
                                      Bit(nbPost) | Bit(nbCancel));
    TFont naviFont;
    naviFont.Name = u"Meiryo UI";
    // By the Windows convention a negative height measures the characters themselves, without the
    // extra line space a positive one includes.
    naviFont.Height = -13;
    naviFont.Charset = SHIFTJIS_CHARSET;
    ApplyFont(CaptionDBNavi1, naviFont);
    CaptionDBNavi1->SetDataSource(DtmHanakiro->DsrDiary);
    CaptionDBNavi1->setMinimumWidth(480);
    CaptionDBNavi1->Loaded();
    row->addWidget(CaptionDBNavi1, 1);
}

// Weather, text and post fields are all bound to DsrDiary, the source CaptionDBNavi1 moves, so one
// step of that navigator changes the whole page to another day.
void TFormHanakiro::BuildDiaryTab() {
    cxTabSheetNikki = new QWidget(cxPageControl1);
    cxTabSheetNikki->setObjectName("cxTabSheetNikki");
    cxPageControl1->addTab(cxTabSheetNikki, ToQString(u"　日記　"));
    auto* layout = new QVBoxLayout(cxTabSheetNikki);
    layout->setContentsMargins(4, 4, 4, 4);

    auto* weatherRow = new QHBoxLayout;
    weatherRow->addWidget(AddLabel(cxTabSheetNikki, u"お天気："));
    DBRetEditOtenki = AddReturnEdit(cxTabSheetNikki, "DBRetEditOtenki", u"Weather");
    DBRetEditOtenki->CarretEnd = true;
    // Asks for hiragana input in the weather field, whose text is normally Japanese.
    SetImeMode(DBRetEditOtenki, imHira);
    weatherRow->addWidget(DBRetEditOtenki, 1);
    layout->addLayout(weatherRow);

    SplitterDiary = new QSplitter(Qt::Horizontal, cxTabSheetNikki);
    SplitterDiary->setObjectName("SplitterDiary");
    PanelDiaryLeft = new QFrame(SplitterDiary);
    PanelDiaryLeft->setObjectName("PanelDiaryLeft");
    auto* left = new QVBoxLayout(PanelDiaryLeft);
    left->setContentsMargins(0, 0, 0, 0);
    DBMemoDiary = new TDBMemo(PanelDiaryLeft);
    DBMemoDiary->setObjectName("DBMemoDiary");
    DBMemoDiary->SetDataSource(DtmHanakiro->DsrDiary);
    DBMemoDiary->SetDataField(u"Diary");
    left->addWidget(DBMemoDiary);
    SplitterDiary->addWidget(PanelDiaryLeft);
    // The picture of the day takes this panel.
    PanelPicture = new QFrame(SplitterDiary);
    PanelPicture->setObjectName("PanelPicture");
    PanelPicture->setFrameShape(QFrame::StyledPanel);
    SplitterDiary->addWidget(PanelPicture);
    // Comes after PanelPicture is made, since that is the panel it fills.
    BuildPicturePanel();
    // Starting widths of the text and the picture, which the splitter scales to the room it has. A
    // stored width of the left panel replaces them at the first show.
    SplitterDiary->setSizes({209, 500});
    layout->addWidget(SplitterDiary, 1);

    auto* postRow = new QHBoxLayout;
    postRow->addWidget(AddLabel(cxTabSheetNikki, u"郵便/宅配　出："));
    DBRetEditSent = AddReturnEdit(cxTabSheetNikki, "DBRetEditSent", u"Sent");
    postRow->addWidget(DBRetEditSent, 1);
    BitBtnHonmonKensaku = AddButton(cxTabSheetNikki, "BitBtnHonmonKensaku", u"本文検索");
    connect(BitBtnHonmonKensaku, &QPushButton::clicked, this,
            [this] { CallProtected([this] { BitBtnHonmonKensakuClick(); }); });
    postRow->addWidget(BitBtnHonmonKensaku);
    layout->addLayout(postRow);
    auto* receivedRow = new QHBoxLayout;
    receivedRow->addWidget(AddLabel(cxTabSheetNikki, u"郵便/宅配　受："));
    DBRetEditReceived = AddReturnEdit(cxTabSheetNikki, "DBRetEditReceived", u"Received");
    receivedRow->addWidget(DBRetEditReceived, 1);
    BitBtnGazouKensaku = AddButton(cxTabSheetNikki, "BitBtnGazouKensaku", u"画像検索");
    connect(BitBtnGazouKensaku, &QPushButton::clicked, this,
            [this] { CallProtected([this] { BitBtnGazouKensakuClick(); }); });
    receivedRow->addWidget(BitBtnGazouKensaku);
    layout->addLayout(receivedRow);
}

// The grid uses the same DsrDiary as the diary tab, so choosing a row here also changes the day
// shown there, and edits on either side reach the same record.
void TFormHanakiro::BuildDiaryListTab() {
    cxTabSheetItiran = new QWidget(cxPageControl1);
    cxTabSheetItiran->setObjectName("cxTabSheetItiran");
    cxPageControl1->addTab(cxTabSheetItiran, ToQString(u"　日記一覧　"));
    auto* layout = new QVBoxLayout(cxTabSheetItiran);
    layout->setContentsMargins(0, 0, 0, 0);
    cxGridDiary = new TDBGrid(cxTabSheetItiran);
    cxGridDiary->setObjectName("cxGridDiary");
    TGridColumn date = Column(u"Date", u"日付", 166);
    date.Editor = ceDate;
    date.Filtering = false;
    date.DisplayFormat = kDiaryDateDisplayFormat;
    TGridColumn weather = Column(u"Weather", u"天気", 101);
    TGridColumn diary = Column(u"Diary", u"日記", 417);
    diary.Editor = ceMemo;
    diary.Filtering = false;
    TGridColumn picture = Column(u"Picture", u"ピクチャー", 64);
    picture.Editor = ceImage;
    // The order must match the enum DiaryDateColumn to DiaryPictureColumn in the header; the
    // picture is fourth and so has index 3, which the width setting below uses.
    cxGridDiary->SetColumns({date, weather, diary, picture});
    // The picture column is narrow: it widens to show its whole caption.
    QHeaderView* header = cxGridDiary->View()->horizontalHeader();
    // Takes the larger of the planned 64 and what the caption needs: a caption needing 80 gives
    // 80, one needing 50 leaves 64. The header can only be asked once SetColumns has made its
    // sections.
    cxGridDiary->SetColumnWidth(DiaryPictureColumn,
                                std::max(picture.Width, header->sectionSizeHint(DiaryPictureColumn)));
    cxGridDiary->SetFooterVisible(false);
    cxGridDiary->SetAutoRowHeight(true);
    cxGridDiary->Appending = true;
    cxGridDiary->EnterToNextCell = true;
    cxGridDiary->FocusFirstCellOnNewRow = true;
    cxGridDiary->SetDataSource(DtmHanakiro->DsrDiary);
    layout->addWidget(cxGridDiary);
}

void TFormHanakiro::BuildCashListTab() {
    cxTabSheetKinsenItiran = new QWidget(cxPageControl1);
    cxTabSheetKinsenItiran->setObjectName("cxTabSheetKinsenItiran");
    cxPageControl1->addTab(cxTabSheetKinsenItiran, ToQString(u"　金銭一覧　"));
    auto* layout = new QHBoxLayout(cxTabSheetKinsenItiran);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* left = new QVBoxLayout;
    DBNavigatorKinsenItiran = new TDBNavigator(cxTabSheetKinsenItiran);
    DBNavigatorKinsenItiran->setObjectName("DBNavigatorKinsenItiran");
    // Edit and refresh are left out. The four captioned buttons at the right repeat insert, post,
    // cancel and delete on the same data source.
    DBNavigatorKinsenItiran->SetVisibleButtons(Bit(nbFirst) | Bit(nbPrior) | Bit(nbNext) | Bit(nbLast) |
                                               Bit(nbInsert) | Bit(nbDelete) | Bit(nbPost) | Bit(nbCancel));
    DBNavigatorKinsenItiran->SetDataSource(DtmHanakiro->DsrTableKinsenItiran);
    DBNavigatorKinsenItiran->setFixedHeight(28);
    left->addWidget(DBNavigatorKinsenItiran);
    cxGridKinsenItiran = new TDBGrid(cxTabSheetKinsenItiran);
    cxGridKinsenItiran->setObjectName("cxGridKinsenItiran");
    TGridColumn date = Column(u"年月日", u"年月日", 95);
    date.Editor = ceDate;
    TGridColumn code = Column(u"コード", u"コード", 42);
    code.ImeMode = imClose;
    TGridColumn summary = Column(u"摘要", u"摘要", 193);
    summary.ImeMode = imHira;
    // The date comes first here, so each later column lies one place further right than in the
    // day's cash grid: the summary is at 3, not 2. The Kinsen column enum in the header therefore
    // does not fit this grid. Income and expense get a footer sum.
    cxGridKinsenItiran->SetColumns({date, code, Column(u"勘定科目", u"勘定科目", 77), summary,
                                    SumColumn(AmountColumn(u"入金", 67, false)),
                                    SumColumn(AmountColumn(u"出金", 66, false)), AmountColumn(u"残高", 66, false)});
    // The grid has a data source of its own, while the navigators of this tab work on
    // DsrTableKinsenItiran. Keep the two apart when rebinding anything here.
    cxGridKinsenItiran->SetDataSource(DtmHanakiro->DsrKanlkuItiran);
    cxGridKinsenItiran->OnExit = [this] { cxGridKinsenItiranExit(); };
    left->addWidget(cxGridKinsenItiran, 1);
    layout->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    TDataSource* source = DtmHanakiro->DsrTableKinsenItiran;
    CaptionDBNaviItiranInsert = AddOneButtonNavi(cxTabSheetKinsenItiran, "CaptionDBNaviItiranInsert", source,
                                                 nbInsert, u"追加");
    CaptionDBNaviItiranPost = AddOneButtonNavi(cxTabSheetKinsenItiran, "CaptionDBNaviItiranPost", source, nbPost,
                                               u" 登録");
    CaptionDBNaviItiranCancel = AddOneButtonNavi(cxTabSheetKinsenItiran, "CaptionDBNaviItiranCancel", source,
                                                 nbCancel, u" 取消");
    CaptionDBNaviItiranDelete = AddOneButtonNavi(cxTabSheetKinsenItiran, "CaptionDBNaviItiranDelete", source,
                                                 nbDelete, u"削除");
    // The order of the list is the order of the buttons from top to bottom.
    for (QWidget* w : {static_cast<QWidget*>(CaptionDBNaviItiranInsert), static_cast<QWidget*>(CaptionDBNaviItiranPost),
                       static_cast<QWidget*>(CaptionDBNaviItiranCancel),
                       static_cast<QWidget*>(CaptionDBNaviItiranDelete)}) {
        right->addWidget(w);
    }
    // The stretch takes the free height, so the four buttons stay at the top and the recalculation
    // button added later sits at the bottom.
    right->addStretch(1);
    // Both navigators that offer insert get the handler, so a new line is ready for typing
    // whichever button made it.
    FocusNewLineOnInsert(DBNavigatorKinsenItiran, cxGridKinsenItiran);
    FocusNewLineOnInsert(CaptionDBNaviItiranInsert, cxGridKinsenItiran);
    BitBtnCalkZandaka = AddButton(cxTabSheetKinsenItiran, "BitBtnCalkZandaka", u"残高再計算");
    connect(BitBtnCalkZandaka, &QPushButton::clicked, this,
            [this] { CallProtected([this] { BitBtnCalkZandakaClick(); }); });
    right->addWidget(BitBtnCalkZandaka);
    layout->addLayout(right);
}

// Builds the cash lines of the day, all on DsrKinsen. The panel is a neighbour of the page control
// in Splitter2, not part of a tab, so its controls belong to no single page.
void TFormHanakiro::BuildBottomPanel(QWidget* Parent) {
    PanelBottom = new QFrame(Parent);
    PanelBottom->setObjectName("PanelBottom");
    auto* layout = new QHBoxLayout(PanelBottom);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* left = new QVBoxLayout;
    auto* top = new QHBoxLayout;
    DBNavigatorKinsen = new TDBNavigator(PanelBottom);
    DBNavigatorKinsen->setObjectName("DBNavigatorKinsen");
    // No button mask is set here, so this navigator keeps its default set of buttons.
    DBNavigatorKinsen->SetDataSource(DtmHanakiro->DsrKinsen);
    DBNavigatorKinsen->setFixedHeight(28);
    top->addWidget(DBNavigatorKinsen, 1);
    BitBtnTekiyouListEdit = AddButton(PanelBottom, "BitBtnTekiyouListEdit", u"摘要のリストを編集する");
    connect(BitBtnTekiyouListEdit, &QPushButton::clicked, this,
            [this] { CallProtected([this] { BitBtnTekiyouListEditClick(); }); });
    top->addWidget(BitBtnTekiyouListEdit);
    left->addLayout(top);

    cxGridKinsen = new TDBGrid(PanelBottom);
    cxGridKinsen->setObjectName("cxGridKinsen");
    TGridColumn code = Column(u"コード", u"コード", 51);
    code.ImeMode = imClose;
    TGridColumn summary = Column(u"摘要", u"摘要", 229);
    // The summary is chosen from a drop-down list here, while the cash book tab edits the same
    // field as plain text with hiragana input.
    summary.Editor = ceCombo;
    // The order must match the enum KinsenCodeColumn to KinsenOutColumn in the header, with the
    // summary at 2 and expense at 4. The amounts switch the input method off, which the cash book
    // tab's amounts do not.
    cxGridKinsen->SetColumns({code, Column(u"勘定科目", u"勘定科目", 154), summary,
                              SumColumn(AmountColumn(u"入金", 79, true)), SumColumn(AmountColumn(u"出金", 78, true))});
    cxGridKinsen->SetDataSource(DtmHanakiro->DsrKinsen);
    cxGridKinsen->OnExit = [this] { cxGridKinsenExit(); };
    left->addWidget(cxGridKinsen, 1);
    layout->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    TDataSource* source = DtmHanakiro->DsrKinsen;
    CaptionDBNaviKinsenInsert = AddOneButtonNavi(PanelBottom, "CaptionDBNaviKinsenInsert", source, nbInsert, u"追加");
    CaptionDBNaviKinsenPost = AddOneButtonNavi(PanelBottom, "CaptionDBNaviKinsenPost", source, nbPost, u" 登録");
    CaptionDBNaviKinsenCancel = AddOneButtonNavi(PanelBottom, "CaptionDBNaviKinsenCancel", source, nbCancel, u" 取消");
    CaptionDBNaviKinsenDelete = AddOneButtonNavi(PanelBottom, "CaptionDBNaviKinsenDelete", source, nbDelete, u"削除");
    for (QWidget* w : {static_cast<QWidget*>(CaptionDBNaviKinsenInsert), static_cast<QWidget*>(CaptionDBNaviKinsenPost),
                       static_cast<QWidget*>(CaptionDBNaviKinsenCancel),
                       static_cast<QWidget*>(CaptionDBNaviKinsenDelete)}) {
        right->addWidget(w);
    }
    // Nothing follows the stretch, so the free height collects below the four buttons.
    right->addStretch(1);
    layout->addLayout(right);
    // As on the cash book tab, the full navigator and the captioned insert button both lead the
    // focus to the new line.
    FocusNewLineOnInsert(DBNavigatorKinsen, cxGridKinsen);
    FocusNewLineOnInsert(CaptionDBNaviKinsenInsert, cxGridKinsen);
}

}  // namespace hanakiro
