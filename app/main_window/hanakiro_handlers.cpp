// The main window's event handlers: moving between days, tab changes, the
// balance recalculation, posting on leaving the cash grids, the text search
// of the diary, and the menu's dialogs.
#include <QApplication>
#include <QLayout>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>

#include "app/data/cash_book.h"
#include "app/data/dtm_hanakiro.h"
#include "app/data/program_values.h"
#include "app/main_window/hanakiro_form.h"
#include "app/main_window/kamoku_edit.h"
#include "engine/dataset/errors/engine_error.h"
#include "engine/dataset/table/vorkel_table.h"
#include "engine/storage/values/engine_values.h"
#include "engine/storage/values/text/literal_text.h"
#include "platform/db/dataset/dataset.h"
#include "platform/db/fields/field.h"
#include "platform/db/values/variant.h"
#include "platform/ui/app/guards.h"
#include "platform/ui/data/db_controls.h"
#include "platform/ui/data/db_grid.h"
#include "platform/ui/dialogs/dialog_service.h"
#include "platform/ui/dialogs/find_dialog.h"
#include "platform/ui/forms/date_time_picker.h"
#include "platform/ui/graphics/font.h"
#include "controls/return_compo/db_return_edit.h"

namespace hanakiro {

using namespace platform;

namespace {

bool Editing(const TDataSet* DataSet) { return DataSet->State() == dsEdit || DataSet->State() == dsInsert; }

void PostPending(TDataSet* DataSet) {
    if (Editing(DataSet)) DataSet->Post();
}

bool FocusIfPossible(QWidget* Control) {
    if (!Control->isVisible() || !Control->isEnabled()) return false;
    Control->setFocus(Qt::OtherFocusReason);
    return true;
}

}  // namespace

void TFormHanakiro::SetPickerDate(TDateTime Date) {
    int y = 0, m = 0, d = 0;
    DecodeDate(Date, y, m, d);
    DateTimePickerDiary->SetDate(QDate(y, m, d));
}

TDateTime TFormHanakiro::PickerDate() const {
    const QDate date = DateTimePickerDiary->date();
    return EncodeDate(date.year(), date.month(), date.day());
}

void TFormHanakiro::FocusWeather() { FocusIfPossible(DBRetEditOtenki); }

void TFormHanakiro::DateTimePickerDiaryCloseUp() {
    vorkeltb::TVORKELTable* diary = DtmHanakiro->DbTableDiary;
    const TDateTime newDate = PickerDate();
    const TDateTime oldDate = diary->FieldByName(u"Date")->AsDateTime();
    if (diary->Locate(u"Date", Variant::FromDate(newDate), 0)) return;
    try {
        diary->Append();
        diary->FieldByName(u"Date")->SetAsDateTime(newDate);
        diary->Post();
        SetPickerDate(newDate);
    } catch (const std::exception&) {
        // The day stays as it was; nothing is said.
        try {
            diary->Cancel();
        } catch (const std::exception&) {
        }
        SetPickerDate(oldDate);
    }
}

void TFormHanakiro::BitBtnTodayClick() {
    SetPickerDate(Today());
    DateTimePickerDiaryCloseUp();
    FocusWeather();
}

void TFormHanakiro::cxPageControl1Change() {
    QWidget* page = cxPageControl1->currentWidget();
    if (page == cxTabSheetNikki || page == cxTabSheetItiran) {
        PanelTopUnder->show();
        if (page == cxTabSheetNikki) FocusWeather();
        else FocusIfPossible(cxGridDiary);
        PanelBottom->show();
        if (PrevTabSheet == cxTabSheetKinsenItiran) {
            DtmHanakiro->DbTableDiary->Locate(u"Date", Variant::FromDate(ListDate), 0);
        }
    } else if (page == cxTabSheetKinsenItiran) {
        PanelTopUnder->hide();
        PanelBottom->hide();
        FocusIfPossible(cxGridKinsenItiran);
        vorkeltb::TVORKELTable* list = DtmHanakiro->DBTableKinsenItiran;
        if (!list->Locate(u"年月日", Variant::FromDate(DiaryDate), 0)) list->Last();
    }
    PrevTabSheet = page;
}

void TFormHanakiro::BitBtnCalkZandakaClick() {
    vorkeltb::TVORKELTable* list = DtmHanakiro->DBTableKinsenItiran;
    // The day's lines are read through another table component: a pending
    // line is posted first, and afterwards the day shows what was written,
    // so that its next edit starts from the stored lines.
    PostPending(DtmHanakiro->DbTableKinsen);
    try {
        TScreenCursorGuard hourglass;
        TDisabledControlsGuard<TDataSet> disabled(*list);
        RecalculateBalances(*list);
    } catch (...) {
        // Stopped half-way, the lines before the failure are written all the
        // same: the day shows them as stored before the failure is told.
        try {
            DtmHanakiro->DbTableKinsen->Refresh();
        } catch (...) {
            // The recalculation's failure is the one to report.
        }
        throw;
    }
    DtmHanakiro->DbTableKinsen->Refresh();
}

void TFormHanakiro::cxGridKinsenExit() { PostPending(DtmHanakiro->DbTableKinsen); }

void TFormHanakiro::cxGridKinsenItiranExit() { PostPending(DtmHanakiro->DBTableKinsenItiran); }

void TFormHanakiro::BitBtnHonmonKensakuClick() {
    FindDialogDiary->SetPosition(mapToGlobal(QPoint(0, 0)));
    FindDialogDiary->Execute();
}

void TFormHanakiro::FindDialogDiaryFind() {
    vorkeltb::TVORKELTable* diary = DtmHanakiro->DbTableDiary;
    const UnicodeString text = FindDialogDiary->FindText();
    const bool down = (FindDialogDiary->Options() & frDown) != 0;
    TDiaryHit hit = TDiaryHit::None;
    try {
        TScreenCursorGuard hourglass;
        TDisabledControlsGuard<TDataSet> disabled(*diary);
        const TBookmark mark = diary->GetBookmark();
        hit = SearchDiary(*diary, text, down);
        if (hit == TDiaryHit::None) {
            MessageDlg(u"見つかりませんでした。", mtInformation, mbOK);
            diary->GotoBookmark(mark);
        }
    } catch (const std::exception& e) {
        ShowMessage(ExceptionMessage(e));
        return;
    }
    if (hit == TDiaryHit::Diary) {
        const std::size_t at = Pos(text, diary->FieldByName(u"Diary")->AsString());
        DBMemoDiary->SetSelStart(static_cast<int>(at) - 1);
        DBMemoDiary->SetSelLength(static_cast<int>(text.size()));
        FocusIfPossible(DBMemoDiary);
    }
}

void TFormHanakiro::fFontClick() {
    TFont chosen = FontOf(this);
    if (!Dialogs().FontDialog(chosen, this)) return;
    TFont font = FontOf(this);
    font.Name = chosen.Name;
    font.Height = chosen.Height;
    font.Style = chosen.Style;
    font.Color = chosen.Color;
    ApplyFont(this, font);
}

void TFormHanakiro::hShowHelpClick() {
    if (Application) Application->HelpContents();
}

void TFormHanakiro::NHighSpeedClick() {
    Dialogs().MessageBox(u"次回の起動時から有効になります。", u"", TBoxIcon::Information, mbOK);
}

void TFormHanakiro::bVersionClick() {
    Dialogs().MessageBox(u"はなきろ Ver.1.0.2.20231211", u"", TBoxIcon::Question, mbOK);
}

void TFormHanakiro::NKamokuSetteiClick() {
    TFormKamokuEdit editor(this);
    editor.ShowModal();
}

void TFormHanakiro::ReadAheadError(TDataSet* DataSet, const EDatabaseError& E) {
    const bool diary = DataSet->FindField(u"Date") != nullptr;
    const bool cash = !diary && DataSet->FindField(u"年月日") != nullptr;
    // The day is the one of the index entry that led to the damaged record:
    // the record's own date cannot be trusted. Both tables' indexes begin
    // with the date.
    UnicodeString day;
    if (const auto* engine = dynamic_cast<const vorkeltb::EVORKELEngineError*>(&E);
        engine && (diary || cash) && !engine->ErrorKeyValues().empty()) {
        int32_t dayNumber = 0;
        if (vorkellb::TryEngineStrToDate(engine->ErrorKeyValues().front(), dayNumber)) {
            day = FormatDateTimeText(kDiaryDateDisplayFormat, vorkellb::DayTimeToDateTime(dayNumber, 0));
        }
    }
    const UnicodeString what = diary ? UnicodeString(u"日記") : cash ? UnicodeString(u"金銭出納帳") : UnicodeString(u"データ");
    if (!FToldReadErrors.insert(day + u"/record/" + what).second) return;
    const UnicodeString first =
        day.empty() ? what + u"の記録の一部が壊れているため、表示できない日があります。"
                    : day + u"の" + what + (diary ? u"" : u"の記録") + u"が壊れているため表示できません。";
    const UnicodeString text = first + u"\r\nほかの日はそのまま使えます（データは書き換えません）。\r\n\r\n" +
                               ExceptionMessage(E);
    QTimer::singleShot(0, this, [text] { MessageDlg(text, mtError, mbOK); });
}

void TFormHanakiro::FieldReadError(TField* Field, const std::exception& E) {
    // The day is read from the record's own date, which lies in the record
    // buffer and not in the damaged value.
    UnicodeString day;
    TDataSet* dataSet = Field->DataSet();
    TField* date = dataSet ? dataSet->FindField(u"Date") : nullptr;
    if (!date && dataSet) date = dataSet->FindField(u"年月日");
    try {
        if (date && date != Field && !date->IsNull()) day = FormatDateTimeText(kDiaryDateDisplayFormat, date->AsDateTime());
    } catch (const std::exception&) {
    }
    const UnicodeString name = Field->FieldName();
    if (!FToldReadErrors.insert(day + u"/" + name).second) return;
    const UnicodeString what = name == u"Diary" ? UnicodeString(u"日記") : name == u"Picture" ? UnicodeString(u"画像") : name;
    const UnicodeString text = (day.empty() ? UnicodeString(u"ある日") : day) + u"の" + what +
                               u"が壊れているため表示できません。\r\n空欄で表示します（データは書き換えません）。\r\n\r\n" +
                               ExceptionMessage(E);
    // Told once the current event is done: the value may be read while a
    // view paints or while the window is still being made.
    QTimer::singleShot(0, this, [text] { MessageDlg(text, mtError, mbOK); });
}

void TFormHanakiro::Splitter2Moved() { update(); }

void TFormHanakiro::tCloseClick() { close(); }

void TFormHanakiro::FormShow() {
    if (QLayout* top = layout()) top->activate();
    ApplyStoredPanelSizes();
    {
        const QSignalBlocker blocker(cxPageControl1);
        cxPageControl1->setCurrentWidget(cxTabSheetNikki);
    }
    FocusWeather();
    PrevTabSheet = cxTabSheetNikki;
}

void TFormHanakiro::FormClose(TCloseAction&) {
    PostPending(DtmHanakiro->DbTableDiary);
    PostPending(DtmHanakiro->DbTableKinsen);
    PostPending(DtmHanakiro->DbTableKamoku);
    // A line being edited in the cash list would be lost with the window.
    cxGridKinsenItiran->CommitEditor();
    PostPending(DtmHanakiro->DBTableKinsenItiran);
    WriteSettings();
}

}  // namespace hanakiro
