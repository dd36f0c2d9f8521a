// TFormHanakiro: Hanakiro's main window. One diary day at a time with its
// cash lines (top panel with the date picker, the diary tab, the bottom
// panel), a list of all diary days, and the whole cash book with the balance
// recalculation. It works only on the data module's components; every day
// the date picker reaches gets a diary record. Position, sizes, column
// widths, the font and the fast-start switch are kept in the registry-backed
// INI files. The picture panel, the print items and the summary-word editor
// have their places here; their actions come with those features.
//
// GUI thread only; the program-wide instance is FormHanakiro.
#pragma once

#include <QWidget>

#include <exception>
#include <set>

#include "platform/core/exceptions.h"
#include "platform/core/text.h"
#include "platform/db/values/date_time.h"
#include "platform/ui/forms/form.h"

class QAction;
class QFrame;
class QLabel;
class QMenuBar;
class QPushButton;
class QSplitter;
class QTabWidget;

namespace platform {
class TDBGrid;
class TDBMemo;
class TDBNavigator;
class TDateTimePicker;
class TFindDialog;
class TDataSet;
class TDBImage;
class TField;
}  // namespace platform

namespace controls {
class TCaptionDBNavi;
class TDBReturnEdit;
class TRegManager;
}  // namespace controls

namespace hanakiro {

class TFormGazouKensaku;
class TFormGazouSize;

// The open-picture dialog's filter list.
extern const char16_t* const kOpenPictureFilter;

class TFormHanakiro : public platform::TForm {
    Q_OBJECT
public:
    explicit TFormHanakiro(QWidget* Owner = nullptr);
    ~TFormHanakiro() override;

    // The registry key of the window's settings ("Software\Morvane\Hanakiro\"
    // and the executable's base name) and of the window font.
    static platform::UnicodeString SettingsKey();
    static const char16_t* const kFontKey;

    // Sets the date picker as the program does (no handler runs).
    void SetPickerDate(platform::TDateTime Date);
    platform::TDateTime PickerDate() const;

    // Handlers.
    void DateTimePickerDiaryCloseUp();
    void BitBtnTodayClick();
    void cxPageControl1Change();
    void BitBtnCalkZandakaClick();
    void cxGridKinsenExit();
    void cxGridKinsenItiranExit();
    void BitBtnHonmonKensakuClick();
    void FindDialogDiaryFind();
    void fFontClick();
    void hShowHelpClick();
    void NHighSpeedClick();
    void bVersionClick();
    void NKamokuSetteiClick();
    void BitBtnTekiyouListEditClick();
    void Splitter2Moved();
    void tCloseClick();
    // A value of a record that could not be read (a damaged memo, picture or
    // record): told once for each day and value, after the current event.
    void FieldReadError(platform::TField* Field, const std::exception& E);
    // A damaged record met while a list is filled: told once per table; the
    // list ends before it and the other records stay usable.
    void ReadAheadError(platform::TDataSet* DataSet, const platform::EDatabaseError& E);

    // ==== Pictures of the day, summary words and printing
    void BitBtnGazouLoadClick();
    void BitBtnGazouClearClick();
    // Mode 0 turns clockwise (cxButtonRotate90), 2 counter-clockwise.
    void RotatePicture(int Mode);
    void cxButtonRotate90Click() { RotatePicture(0); }
    void cxButtonRotate270Click() { RotatePicture(2); }
    void BitBtnGazouKensakuClick();
    // Tag 0 prints the diary, 1 the diary and cash, 3 with the pictures.
    void NNikkiInsatuClick(int Tag);
    void NPrintDesignClick();
    // The program's picture dialogs (made here when the program has none).
    TFormGazouSize& GazouSizeDialog();
    TFormGazouKensaku& GazouKensakuDialog();
    QLabel* LabelGazou = nullptr;
    QPushButton* BitBtnGazouLoad = nullptr;
    QPushButton* BitBtnGazouClear = nullptr;
    platform::TDBImage* cxDBImageGazou = nullptr;
    QPushButton* cxButtonRotate90 = nullptr;
    QPushButton* cxButtonRotate270 = nullptr;
    platform::UnicodeString SrcImageFilename;
    QAction* NPrintDiary = nullptr;
    QAction* NPrintDiaryKinsen = nullptr;
    QAction* NPrintDiaryKinsenGazou = nullptr;
    QAction* NPrintDesign = nullptr;
    QAction* NTekiyouListEdit = nullptr;
    // ==== end

    // Regions and controls.
    QMenuBar* MainMenu1;
    QFrame* PanelTopUnder;
    QFrame* PanelTop;
    platform::TDateTimePicker* DateTimePickerDiary;
    QPushButton* BitBtnToday;
    controls::TCaptionDBNavi* CaptionDBNavi1;
    QTabWidget* cxPageControl1;
    QWidget* cxTabSheetNikki;
    QWidget* cxTabSheetItiran;
    QWidget* cxTabSheetKinsenItiran;
    controls::TDBReturnEdit* DBRetEditOtenki;
    QFrame* PanelDiaryLeft;
    platform::TDBMemo* DBMemoDiary;
    QSplitter* SplitterDiary;
    QFrame* PanelPicture;
    controls::TDBReturnEdit* DBRetEditSent;
    controls::TDBReturnEdit* DBRetEditReceived;
    QPushButton* BitBtnHonmonKensaku;
    QPushButton* BitBtnGazouKensaku;
    platform::TDBGrid* cxGridDiary;
    platform::TDBNavigator* DBNavigatorKinsenItiran;
    platform::TDBGrid* cxGridKinsenItiran;
    controls::TCaptionDBNavi* CaptionDBNaviItiranInsert;
    controls::TCaptionDBNavi* CaptionDBNaviItiranPost;
    controls::TCaptionDBNavi* CaptionDBNaviItiranCancel;
    controls::TCaptionDBNavi* CaptionDBNaviItiranDelete;
    QPushButton* BitBtnCalkZandaka;
    QSplitter* Splitter2;
    QFrame* PanelBottom;
    platform::TDBNavigator* DBNavigatorKinsen;
    QPushButton* BitBtnTekiyouListEdit;
    platform::TDBGrid* cxGridKinsen;
    controls::TCaptionDBNavi* CaptionDBNaviKinsenInsert;
    controls::TCaptionDBNavi* CaptionDBNaviKinsenPost;
    controls::TCaptionDBNavi* CaptionDBNaviKinsenCancel;
    controls::TCaptionDBNavi* CaptionDBNaviKinsenDelete;
    platform::TFindDialog* FindDialogDiary;
    controls::TRegManager* RegManager1;

    // Menu items.
    QAction* NPositionSize;
    QAction* NHighSpeed;

    // The tab shown before the last page change.
    QWidget* PrevTabSheet = nullptr;

    // Column indexes of the grids.
    enum { DiaryDateColumn, DiaryWeatherColumn, DiaryDiaryColumn, DiaryPictureColumn };
    enum { KinsenCodeColumn, KinsenKamokuColumn, KinsenTekiyouColumn, KinsenInColumn, KinsenOutColumn };

protected:
    void FormCreate() override;
    void FormShow() override;
    void FormClose(platform::TCloseAction& Action) override;

private:
    void BuildTopPanel(QWidget* Parent);
    void BuildDiaryTab();
    void BuildDiaryListTab();
    void BuildCashListTab();
    void BuildBottomPanel(QWidget* Parent);
    void BuildMenu();
    void ReadSettings();
    void ApplyStoredPanelSizes();
    void WriteSettings();
    void LoadSummaryWords();
    void FocusWeather();
    void BuildPicturePanel();
    // The days and values whose read failure was told ("day/field").
    std::set<platform::UnicodeString> FToldReadErrors;
    // Panel sizes read from the settings, applied at the first show (-1: none).
    int FStoredPanelBottom = -1;
    int FStoredDiaryLeft = -1;
};

}  // namespace hanakiro
