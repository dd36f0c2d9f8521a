/*
 * Wires up the data module's tables, fields, links and reports in code, then picks a data folder,
 * creates missing tables in it and opens them. The constructor touches no table; the work on disk
 * starts in DataModuleCreate, which sets the folder, then runs MakeAllTable, then AllTableSQLOpen,
 * and that order is required because a table must exist before it can be opened. Once open, the
 * scroll events keep DiaryDate and ListDate in step with the current records. KINSEN and KAMOKU
 * each have two table components, so an edit through one can outdate the record the other holds,
 * which RecordChangedElsewhere deals with.
 */
#include "app/data/dtm_hanakiro.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/data/program_values.h"
#include "app/main_window/hanakiro_form.h"
#include "app/printing/builtin_layouts.h"
#include "engine/dataset/database/database.h"
#include "engine/dataset/errors/user_error_text.h"
#include "engine/dataset/query/vorkel_query.h"
#include "engine/dataset/table/vorkel_table.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/os/files/os_files.h"
#include "platform/db/fields/field_classes.h"
#include "platform/db/links/data_link.h"
#include "platform/ui/app/error_text.h"
#include "platform/ui/dialogs/dialog_service.h"
#include "platform/ui/report/report.h"
#include "platform/ui/report/report_dataset.h"
#include "platform/ui/report/design/report_designer.h"
#include "platform/ui/text/qt_text.h"

namespace hanakiro {

using namespace platform;
using vorkeltb::TVORKELDatabase;
using vorkeltb::TVORKELQuery;
using vorkeltb::TVORKELTable;

namespace {

// Tables, query and database component find each other by this name alone, so all of them must
// take it from here.
constexpr const char16_t* kDatabaseName = u"DbDbHanakiro";
constexpr const char16_t* kFolderNotCreated = u"ディレクトリーを作成できませんでした。";
constexpr const char16_t* kNoDataFolder =
    u"保存先フォルダがないか、または、作成できません。\r\n正しい保存先フォルダを指定してください。\r\n"
    u"プログラムを終了します。";
constexpr const char16_t* kDiaryNotOpened = u"”はなきろ”のデータテーブルが開けません。";
constexpr const char16_t* kChangedElsewhere =
    u"このデータは、ほかの場所（別に起動した“はなきろ”や残高再計算）で変更されていました。\r\n"
    u"いまの内容を読み込み直しましたので、もう一度入力してください。";
constexpr const char16_t* kReadOnlyData =
    u"保存先フォルダに書き込めないため、読み取り専用で開きました。\r\n日記と金銭は表示だけで、変更はできません。";

// The data set is passed as the field's owner, so nothing here deletes the field. Size 0 means the
// type has no length to set, as with dates, memos and floats.
template <class F>
F* AddField(TDataSet* DataSet, const char16_t* Name, int Size = 0) {
    auto* field = new F(DataSet);
    if (Size > 0) field->SetSize(Size);
    field->SetFieldName(Name);
    // Joining the data set comes last, when the name and size are already in place.
    field->SetDataSet(DataSet);
    return field;
}

// For the columns the scripts declare as CHARACTER(n), such as コード with 4; VARCHAR columns such as
// Weather go through AddField without the fixed-length mark.
TStringField* AddFixedField(TDataSet* DataSet, const char16_t* Name, int Size) {
    auto* field = new TStringField(DataSet);
    field->SetSize(Size);
    field->SetFixedChar(true);
    field->SetFieldName(Name);
    field->SetDataSet(DataSet);
    return field;
}

// The account name of a cash line, looked up in Accounts by コード.
void AddAccountLookup(TDataSet* DataSet, TDataSet* Accounts, int Size) {
    auto* field = new TStringField(DataSet);
    field->SetSize(Size);
    field->SetFieldName(u"勘定科目");
    // KINSEN has no 勘定科目 column: the name is fetched from Accounts by matching コード on both sides,
    // so nothing is stored for it in the cash line.
    field->SetFieldKind(fkLookup);
    field->SetLookupDataSet(Accounts);
    field->SetKeyFields(u"コード");
    field->SetLookupKeyFields(u"コード");
    field->SetLookupResultField(u"勘定科目");
    field->SetDataSet(DataSet);
}

TDataSource* AddSource(TComponent* Owner, TDataSet* DataSet) {
    auto* source = new TDataSource(Owner);
    source->SetDataSet(DataSet);
    return source;
}

TVORKELTable* AddTable(TComponent* Owner, const char16_t* TableName) {
    auto* table = new TVORKELTable(Owner);
    table->SetDatabaseName(kDatabaseName);
    table->SetTableName(TableName);
    return table;
}

// The profile folder: $USERPROFILE where it is set, else $HOME.
UnicodeString ProfileFolder() {
    const char* profile = std::getenv("USERPROFILE");
    // A USERPROFILE that is set but empty counts as missing.
    if (profile == nullptr || *profile == '\0') profile = std::getenv("HOME");
    return profile != nullptr ? Utf8ToUtf16(profile) : UnicodeString();
}

std::filesystem::path SystemPath(const UnicodeString& Folder) {
    return std::filesystem::path(Utf16ToUtf8(Folder));
}

// The error_code form of is_directory does not throw: a folder that cannot be examined simply
// counts as absent.
bool DirectoryExists(const UnicodeString& Folder) {
    std::error_code error;
    return !Folder.empty() && std::filesystem::is_directory(SystemPath(Folder), error);
}

// ForceDirectories: true when the folder exists afterwards.
bool ForceDirectories(const UnicodeString& Folder) {
    if (Folder.empty()) return false;
    std::error_code error;
    // The return value is no use here, since create_directories also gives false for a folder that
    // was there already. The test afterwards decides instead.
    std::filesystem::create_directories(SystemPath(Folder), error);
    return DirectoryExists(Folder);
}

// A file test in the data folder without regard to letter case.
bool TableFileExists(const UnicodeString& FileName) {
    return vorkellb::OSFileExists(UnicodeToAnsi(TableFolder + u"/" + FileName));
}

// Only asks for the end and then returns, so a caller that must not go on has to return by itself.
void RequestEnd() {
    if (Application) Application->Terminate();
}

}  // namespace

// Publishes the instance and builds the components, but opens nothing; that waits for DoCreate.
TDtmHanakiro::TDtmHanakiro() : FComponents(std::make_unique<TComponent>(nullptr)) {
    setObjectName("DtmHanakiro");
    DtmHanakiro = this;
    // Engine errors reach the user in Japanese, with the engine's own text below.
    SetErrorExplainer(vorkeltb::UserErrorText);
    CreateComponents();
}

// The components are freed explicitly, while the module is still whole, because their event
// handlers capture this.
TDtmHanakiro::~TDtmHanakiro() {
    // The owner frees its components last-created first, the database last.
    FComponents.reset();
    // The global is cleared only while it names this module; a module constructed later would have
    // put itself there.
    if (DtmHanakiro == this) DtmHanakiro = nullptr;
}

// Creation order is also the reverse of the order of freeing, so a component belongs after those
// it points to. Nothing is opened here; the tables get their folder later through the database
// component.
void TDtmHanakiro::CreateComponents() {
    TComponent* owner = FComponents.get();
    DbDatabaseHanakiro = new TVORKELDatabase(owner);
    DbDatabaseHanakiro->SetName(u"DbDatabaseHanakiro");
    DbDatabaseHanakiro->SetDatabaseName(kDatabaseName);
    DbDatabaseHanakiro->SetSessionName(u"Default");

    DbTableDiary = AddTable(owner, u"JPDiary");
    DbTableDiary->SetName(u"DbTableDiary");
    DbTableDiary->SetIndexFieldNames(u"Date");
    AddField<TDateField>(DbTableDiary, u"Date");
    AddField<TStringField>(DbTableDiary, u"Weather", 40);
    AddField<TStringField>(DbTableDiary, u"Received", 80);
    AddField<TStringField>(DbTableDiary, u"Sent", 80);
    AddField<TMemoField>(DbTableDiary, u"Diary");
    AddField<TGraphicField>(DbTableDiary, u"Picture");
    DbTableDiary->AfterScroll = [this](TDataSet* DataSet) { DbTableDiaryAfterScroll(DataSet); };

    DbTableKinsen = AddTable(owner, u"KINSEN");
    DbTableKinsen->SetName(u"DbTableKinsen");
    DbTableKinsen->SetIndexFieldNames(u"年月日");

    DsrDiary = AddSource(owner, DbTableDiary);
    DsrDiary->SetName(u"DsrDiary");
    // Master and detail: only the cash lines whose 年月日 equals the Date of the current diary record
    // are visible, so moving the diary to another day changes the lines. The link works through
    // the index chosen above, which therefore has to begin with 年月日.
    DbTableKinsen->SetMasterSource(DsrDiary);
    DbTableKinsen->SetMasterFields(u"Date");
    DsrKinsen = AddSource(owner, DbTableKinsen);
    DsrKinsen->SetName(u"DsrKinsen");

    DbTableKamoku = AddTable(owner, u"KAMOKU");
    DbTableKamoku->SetName(u"DbTableKamoku");
    AddFixedField(DbTableKamoku, u"コード", 4);
    AddFixedField(DbTableKamoku, u"勘定科目", 20);
    DsrKamonku = AddSource(owner, DbTableKamoku);
    DsrKamonku->SetName(u"DsrKamonku");

    // These fields are added only now because the lookup among them needs DbTableKamoku to exist.
    AddField<TDateField>(DbTableKinsen, u"年月日");
    AddField<TAutoIncField>(DbTableKinsen, u"カウンタ");
    AddFixedField(DbTableKinsen, u"コード", 4);
    AddAccountLookup(DbTableKinsen, DbTableKamoku, 20);
    AddFixedField(DbTableKinsen, u"区分", 10);
    AddFixedField(DbTableKinsen, u"摘要", 30);
    AddField<TFloatField>(DbTableKinsen, u"入金");
    AddField<TFloatField>(DbTableKinsen, u"出金");
    AddField<TFloatField>(DbTableKinsen, u"残高");

    QueryMakeTable = new TVORKELQuery(owner);
    QueryMakeTable->SetName(u"QueryMakeTable");
    QueryMakeTable->SetDatabaseName(kDatabaseName);

    // The diary reports print from the diary and the day's cash lines.
    frxReportDiary = new TReport(owner);
    frxReportDiary->SetName(u"frxReportDiary");
    frxDBDsDiaryPrint = new TReportDataSet(owner);
    frxDBDsDiaryPrint->SetName(u"frxDBDsDiaryPrint");
    frxDBDsDiaryPrint->SetUserName(QStringLiteral("frxDBDatasetDiary"));
    frxDBDsDiaryPrint->SetDataSet(DbTableDiary);
    frxDBDsKinsenPrint = new TReportDataSet(owner);
    frxDBDsKinsenPrint->SetName(u"frxDBDsKinsenPrint");
    frxDBDsKinsenPrint->SetUserName(QStringLiteral("frxDBDatasetKinsen"));
    frxDBDsKinsenPrint->SetDataSet(DbTableKinsen);
    frxReportDiary->AddDataSet(frxDBDsDiaryPrint);
    BuildDiaryLayout(*frxReportDiary);
    frxReportDiaryKinsen = new TReport(owner);
    frxReportDiaryKinsen->SetName(u"frxReportDiaryKinsen");
    // Unlike the first report, this one also reads the cash lines; both share the same diary data
    // set.
    frxReportDiaryKinsen->AddDataSet(frxDBDsKinsenPrint);
    frxReportDiaryKinsen->AddDataSet(frxDBDsDiaryPrint);
    BuildDiaryKinsenLayout(*frxReportDiaryKinsen);
    frxDesigner1 = new TReportDesigner(owner);
    frxDesigner1->SetName(u"frxDesigner1");
    frxDesigner1->PaperWidth = 210;
    frxDesigner1->PaperHeight = 297;
    frxDesigner1->Margin = 10;
    frxDesigner1->DefaultExtension = QStringLiteral("fr3");

    // A second component on KINSEN without a master, so it covers the lines of all dates and keeps
    // a record position of its own beside DbTableKinsen.
    DBTableKinsenItiran = AddTable(owner, u"KINSEN");
    DBTableKinsenItiran->SetName(u"DBTableKinsenItiran");
    DsrTableKinsenItiran = AddSource(owner, DBTableKinsenItiran);
    DsrTableKinsenItiran->SetName(u"DsrTableKinsenItiran");
    // The whole cash book looks up its account names through this component, apart from the
    // DbTableKamoku that serves the day's lines.
    DBTableKamokuItiran = AddTable(owner, u"KAMOKU");
    DBTableKamokuItiran->SetName(u"DBTableKamokuItiran");
    AddFixedField(DBTableKamokuItiran, u"コード", 4);
    AddFixedField(DBTableKamokuItiran, u"勘定科目", 20);
    AddField<TDateField>(DBTableKinsenItiran, u"年月日");
    AddField<TAutoIncField>(DBTableKinsenItiran, u"カウンタ");
    AddFixedField(DBTableKinsenItiran, u"コード", 4);
    AddFixedField(DBTableKinsenItiran, u"区分", 10);
    AddFixedField(DBTableKinsenItiran, u"摘要", 30);
    AddField<TFloatField>(DBTableKinsenItiran, u"入金");
    AddField<TFloatField>(DBTableKinsenItiran, u"出金");
    AddField<TFloatField>(DBTableKinsenItiran, u"残高");
    AddAccountLookup(DBTableKinsenItiran, DBTableKamokuItiran, 10);
    DBTableKinsenItiran->AfterScroll = [this](TDataSet* DataSet) { DBTableKinsenItiranAfterScroll(DataSet); };
    DsrKanlkuItiran = AddSource(owner, DBTableKinsenItiran);
    DsrKanlkuItiran->SetName(u"DsrKanlkuItiran");

    // Both events are needed: a stale record can be noticed when an edit begins or only when it is
    // posted.
    for (TVORKELTable* table : {DbTableDiary, DbTableKinsen, DbTableKamoku, DBTableKinsenItiran, DBTableKamokuItiran}) {
        auto changed = [this](TDataSet* DataSet, EDatabaseError& E, TDataAction& Action) {
            RecordChangedElsewhere(DataSet, E, Action);
        };
        table->OnEditError = changed;
        table->OnPostError = changed;
    }
}

// Handles one engine error and leaves the rest alone: for these Action is not touched, and the
// data set reports them in its usual way.
void TDtmHanakiro::RecordChangedElsewhere(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action) {
    const auto* engine = dynamic_cast<const vorkelen::EVORKELEngineError*>(&E);
    if (engine == nullptr || engine->ErrorCode != vorkelcn::VORKEL_KEYORRECDELETED) return;
    // Ends the failed operation without a message of its own, since the delayed block below tells
    // the user.
    Action = daAbort;
    QPointer<QObject> alive(this);
    // The data set is still in the middle of its edit or post here, so cancelling and refreshing
    // wait until control is back in the event loop. The module may be gone by then, and DataSet
    // with it, as FComponents owns both; the alive test covers the two.
    QTimer::singleShot(0, this, [alive, DataSet] {
        if (!alive) return;
        try {
            // A refused post leaves the data set in dsEdit and is cancelled first; a refused edit
            // leaves it browsing and goes straight to the refresh. A pending insert meets neither
            // test and is kept.
            if (DataSet->State() == dsEdit) DataSet->Cancel();
            if (DataSet->Active() && DataSet->State() == dsBrowse) DataSet->Refresh();
        } catch (const std::exception& e) {
            ShowMessage(ExceptionMessage(e));
        }
        MessageDlg(kChangedElsewhere, mtWarning, mbOK);
    });
}

// Can run again: it closes the connection and clears both flags first, so each early return leaves
// DataReady false.
void TDtmHanakiro::DataModuleCreate() {
    if (DbDatabaseHanakiro->Connected()) DbDatabaseHanakiro->Close();
    FDataReady = false;
    FReadOnlyData = false;
    // Today stands in for both dates until the tables open and their scroll events put in the
    // dates of real records.
    ListDate = Today();
    DiaryDate = Today();
    const UnicodeString profile = ProfileFolder();
    TableFolder = profile + u"/Documents/Hanakiro/Table";
    IniFolder = profile + u"/Documents/Hanakiro/INI";
    // The folder in the profile is created even when an argument names another one. Its result is
    // judged further down, because it is fatal only without an argument.
    const bool defaultFolder = DirectoryExists(TableFolder) || ForceDirectories(TableFolder);
    const QStringList arguments = QCoreApplication::arguments();
    // Argument 0 is the program itself, so a folder was given only when there are at least two.
    const UnicodeString argument = arguments.size() > 1 ? FromQString(arguments.at(1)) : UnicodeString();
    if (!argument.empty()) {
        TableFolder = argument;
        if (!DirectoryExists(argument) && !ForceDirectories(argument)) {
            // Without its data folder the program has nothing to show: one
            // message and the end, not a chain of failures that follow from it.
            MessageDlg(kNoDataFolder, mtWarning, mbOK);
            RequestEnd();
            return;
        }
        // The given folder is usable, so the missing default one is worth a warning but start-up
        // continues.
        if (!defaultFolder) MessageDlg(kFolderNotCreated, mtWarning, mbOK);
    } else if (!defaultFolder) {
        MessageDlg(kNoDataFolder, mtWarning, mbOK);
        RequestEnd();
        return;
    }
    DbDatabaseHanakiro->SetDirectory(TableFolder);
    // No line here connects again; that is left to the first script or table open, which then uses
    // the new folder.
    DbDatabaseHanakiro->SetConnected(false);
    MakeAllTable();
    AllTableSQLOpen();
}

// Closes the query before its text is replaced. ExecSQL is used because the scripts return no
// rows; KINSEN's holds four statements, one table and three indexes. Failures pass to
// MakeAllTable.
void TDtmHanakiro::RunScript(const char16_t* Script) {
    QueryMakeTable->Close();
    QueryMakeTable->SQL().SetText(Script);
    QueryMakeTable->ExecSQL();
}

// Failures are shown here and not passed on, so the opening of the tables is tried in any case.
// The order is diary, cash book, accounts, and a failure of one of the first two skips those after
// it.
void TDtmHanakiro::MakeAllTable() {
    try {
        if (!TableFileExists(u"JPDiary.dat")) RunScript(kJPDiaryScript);
    } catch (const std::exception& e) {
        ShowMessage(ExceptionMessage(e));
        MessageDlg(u"JPDiaryテーブルが作成できませんでした。", mtError, mbOK);
        return;
    }
    try {
        if (!TableFileExists(u"kinsen.dat")) RunScript(kKinsenScript);
    } catch (const std::exception& e) {
        ShowMessage(ExceptionMessage(e));
        MessageDlg(u"KINSENテーブルが作成できませんでした。", mtError, mbOK);
        return;
    }
    try {
        if (!TableFileExists(u"kamoku.dat")) RunScript(kKamokuScript);
    } catch (const std::exception&) {
        MessageDlg(u"KAMOKUテーブルが作成できませんでした。", mtError, mbOK);
    }
}

// Expects the database directory to be set. The diary opens first because it is the master of
// DbTableKinsen.
void TDtmHanakiro::AllTableSQLOpen() {
    bool diaryOpen = false;
    try {
        DbTableDiary->Open();
        diaryOpen = true;
    } catch (const std::exception&) {
        MessageDlg(kDiaryNotOpened, mtWarning, mbOK);
        RequestEnd();
    }
    // These four opens have no handler here: an exception leaves the method before FDataReady is
    // set, and it stays false.
    DbTableKamoku->Open();
    DbTableKinsen->Open();
    DBTableKamokuItiran->Open();
    DBTableKinsenItiran->Open();
    FDataReady = diaryOpen;
    // Tables that cannot be written are used as they are: said once here,
    // and the views then take no changes instead of refusing every key.
    FReadOnlyData = diaryOpen && (!DbTableDiary->CanModify() || !DbTableKinsen->CanModify());
    if (FReadOnlyData) MessageDlg(kReadOnlyData, mtInformation, mbOK);
}

void TDtmHanakiro::DbTableDiaryAfterScroll(TDataSet* DataSet) {
    const TDateTime date = DataSet->FieldByName(u"Date")->AsDateTime();
    // The tables can open while there is no main window; then only DiaryDate is updated.
    if (FormHanakiro != nullptr) FormHanakiro->SetPickerDate(date);
    DiaryDate = date;
}

void TDtmHanakiro::DBTableKinsenItiranAfterScroll(TDataSet* DataSet) {
    ListDate = DataSet->FieldByName(u"年月日")->AsDateTime();
}

}  // namespace hanakiro
