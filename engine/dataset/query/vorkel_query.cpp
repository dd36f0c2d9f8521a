// TVORKELQuery: construction, the SQL text and its scanning, preparation,
// properties, the data link and the transfer operations on the result.
#include "engine/dataset/query/vorkel_query.h"

#include <algorithm>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/adapters/sql_statement_type.h"
#include "engine/dataset/params/param_marshalling.h"
#include "engine/sql/model/sql_types.h"
#include "engine/sql/statement/statement_manager.h"
#include "platform/db/defs/field_defs.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"
#include "platform/db/fields/field.h"
#include "platform/db/params/params.h"

namespace vorkeltb {

using namespace platform;

// ---- TVORKELQueryDataLink ----------------------------------------------------------

TDataSet* TVORKELQueryDataLink::GetDetailDataSet() { return FQuery; }

void TVORKELQueryDataLink::ActiveChanged() {
    if (FQuery->Active()) FQuery->RefreshParams();
}

void TVORKELQueryDataLink::CheckBrowseMode() {
    if (FQuery->Active()) FQuery->CheckBrowseMode();
}

// A null Field stands for the record as a whole; a change to a single field does not reopen the
// query.
void TVORKELQueryDataLink::RecordChanged(TField* Field) {
    if (Field == nullptr && FQuery->Active()) FQuery->RefreshParams();
}

// ---- TVORKELQuery ------------------------------------------------------------------

TVORKELQuery::TVORKELQuery(TComponent* AOwner)
    : TVORKELDBDataSet(AOwner),
      FSQL(std::make_unique<TVORKELSQLStrings>()),
      FParams(std::make_unique<TVORKELParams>(this)),
      FPSParams(std::make_unique<TParams>(this)),
      FDataLink(std::make_unique<TVORKELQueryDataLink>(this)) {
    // Connected last, because SQLChanged uses the parameter list and the other members built
    // above.
    FSQL->OnChange = [this] { SQLChanged(); };
}

// An exception must not leave a destructor, so errors from Disconnect are dropped. The link goes
// early because it holds a plain pointer to this query.
TVORKELQuery::~TVORKELQuery() {
    Destroying();
    try {
        Disconnect();
    } catch (...) {
    }
    FSQL->OnChange = nullptr;
    FDataLink.reset();
}

// The cursor is closed before the statement that produced it is freed.
void TVORKELQuery::Disconnect() {
    Close();
    UnPrepare();
}

// Frees the statement just before the last mark is given back. Flag 0 is bit 1 and flag 1 is bit
// 2: clearing flag 0 with DBFlags 1 leaves nothing, so the statement goes; with DBFlags 3, bit 2
// remains and the statement is kept.
bool TVORKELQuery::SetDBFlag(int Flag, bool Value) {
    const auto bit = static_cast<uint16_t>(1u << Flag);
    if (!Value && (DBFlags() & bit) != 0 && (DBFlags() & ~bit) == 0 && FPrepared) {
        FStmtHandle.reset();
        FPrepared = false;
    }
    return TVORKELDBDataSet::SetDBFlag(Flag, Value);
}

void TVORKELQuery::DataEvent(TDataEvent Event, intptr_t Info) {
    // Done before the base class handles the event, while the statement can still be released in
    // order. The marks are not touched here.
    if (Event == deConnectChange && Info == 0 && FPrepared) {
        FStmtHandle.reset();
        FPrepared = false;
    }
    TVORKELDBDataSet::DataEvent(Event, Info);
}

// ---- SQL text and scanning -----------------------------------------------------------

void TVORKELQuery::SetSQL(const UnicodeString& Text) {
    // The new text goes through a temporary list so that both sides have the same line ends:
    // "a\nb" and "a\r\nb" both read back as "a\r\nb\r\n". Assigning equal text therefore neither
    // closes nor unprepares the query.
    TVORKELSQLStrings lines;
    lines.SetText(Text);
    if (lines.Text() != FSQL->Text()) FSQL->SetText(Text);
}

// Positions, lines and columns count from 1.
void TVORKELQuery::ResetPositions() {
    FSQLTextPos = FSQLTextLine = FSQLTextColumn = FSQLLastTextLine = FSQLLastTextColumn = 1;
}

// Remembers where the coming scan starts; ExecuteScript returns there through RestorePositions
// when a failed statement is to be retried.
void TVORKELQuery::SavePositions() {
    FSaveSQLTextPos = FSQLTextPos;
    FSaveSQLTextLine = FSQLTextLine;
    FSaveSQLTextColumn = FSQLTextColumn;
    FSaveSQLLastTextLine = FSQLLastTextLine;
    FSaveSQLLastTextColumn = FSQLLastTextColumn;
}

void TVORKELQuery::RestorePositions() {
    FSQLTextPos = FSaveSQLTextPos;
    FSQLTextLine = FSaveSQLTextLine;
    FSQLTextColumn = FSaveSQLTextColumn;
    FSQLLastTextLine = FSaveSQLLastTextLine;
    FSQLLastTextColumn = FSaveSQLLastTextColumn;
}

void TVORKELQuery::SQLChanged() {
    ResetPositions();
    // While the component is being read in, the text is only scanned: nothing is closed, the
    // parameter list is not rebuilt and no property change is announced.
    if (Reading()) {
        ScanNextStatement(false);
    } else {
        // The old statement must go before the scan replaces FText and FParams, which describe it.
        // OnSQLChanged comes last, so its handler sees the new text and parameters.
        Disconnect();
        ScanNextStatement(FParamCheck || Designing());
        DataEvent(dePropertyChange, 0);
    }
    if (OnSQLChanged) OnSQLChanged(this);
}

void TVORKELQuery::ScanNextStatement(bool Rebuild) {
    const UnicodeString sql = FSQL->Text();
    const auto length = static_cast<int32_t>(sql.size());
    do {
        // Saved on each pass, so the saved place is the start of the statement finally kept. In
        // "a;;b" the scan after a passes over the empty statement, and a retry of b begins at b.
        SavePositions();
        if (Rebuild) {
            // The names are collected in a fresh list, so parameters missing from the new
            // statement disappear.
            TVORKELParams scanned(this);
            scanned.ScanStatement(sql, FSQLTextPos, FText, true, FSQLLastTextLine, FSQLLastTextColumn, FSQLTextLine,
                                  FSQLTextColumn);
            // Values must be copied before FParams is cleared; parameters whose names occur again
            // keep what the user assigned.
            scanned.AssignValues(*FParams);
            FParams->Clear();
            FParams->Assign(&scanned);
        } else {
            FParams->ScanStatement(sql, FSQLTextPos, FText, false, FSQLLastTextLine, FSQLLastTextColumn,
                                   FSQLTextLine, FSQLTextColumn);
        }
        // An empty statement ("a;;b") is passed over; the run ends only at
        // the end of the text.
    } while (IsBlankStatement(FText) && FSQLTextPos < length);
}

// ---- Preparation -----------------------------------------------------------------------

void TVORKELQuery::Prepare() {
    // The mark comes first, as SetPrepare builds its statement manager on DBHandle. A failed
    // preparation gives it back.
    SetDBFlag(1, true);
    try {
        SetPrepare(true);
    } catch (...) {
        SetDBFlag(1, false);
        throw;
    }
}

// FPrepared is already false when the mark is cleared, so SetDBFlag finds nothing left to free.
void TVORKELQuery::UnPrepare() {
    FStmtHandle.reset();
    FPrepared = false;
    SetDBFlag(1, false);
}

void TVORKELQuery::SetPrepared(bool Value) {
    if (Value) {
        Prepare();
    } else {
        UnPrepare();
    }
}

// Does nothing when the state already matches. Because it leaves the marks alone, ExecuteScript
// can change statements between executions while the database stays marked.
void TVORKELQuery::SetPrepare(bool Value) {
    CheckInactive();
    if (FPrepared == Value) return;
    if (!Value) {
        FStmtHandle.reset();
        FPrepared = false;
        return;
    }
    if (IsBlankStatement(FText)) DatabaseError(u"No SQL statement available", this);
    // Held locally until every step has succeeded. If one throws, the manager is destroyed,
    // FStmtHandle stays empty and FPrepared stays false.
    auto statement = std::make_unique<vorkelsq::TVORKELStatementManager>(DBHandle());
    statement->SetWantLiveResult(FRequestLive);
    statement->SetMaxNumOfRows(FMaxRowCount);
    statement->PrepareStatement(UnicodeToAnsi(FText), FSQLLastTextLine, FSQLLastTextColumn);
    std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> definitions;
    std::vector<uint8_t> buffer;
    uint16_t blobCount = 0;
    std::vector<uint32_t> blobs;
    // Refers to the manager object itself, which survives the move into FStmtHandle. On an
    // exception this guard runs before the local manager is destroyed, so the blocks can still be
    // freed.
    struct TFreeBlocks {
        vorkelsq::TVORKELStatementManager& Statement;
        std::vector<uint32_t>& Blobs;
        ~TFreeBlocks() {
            for (uint32_t handle : Blobs) Statement.FreeParamBlock(handle);
        }
    } freeBlocks{*statement, blobs};
    const uint16_t count = statement->GetStatementParameters(definitions, buffer, blobCount, blobs);
    std::vector<vorkelcn::pVORKELFieldDefinition> pointers;
    // These pointers only borrow from definitions, which must live until AdoptStatementParams
    // returns.
    for (const auto& definition : definitions) pointers.push_back(definition.get());
    AdoptStatementParams(*FParams, std::min<int>(count, MaxQueryParams), pointers.data(), buffer.data(), false);
    FStmtHandle = std::move(statement);
    FPrepared = true;
}

// ---- Properties ----------------------------------------------------------------------------

void TVORKELQuery::SetMaxRowCount(int32_t Value) {
    FMaxRowCount = Value;
    if (FStmtHandle != nullptr) FStmtHandle->SetMaxNumOfRows(Value);
}

void TVORKELQuery::SetReadOnly(bool Value) {
    CheckInactive();
    FReadOnly = Value;
}

void TVORKELQuery::SetDataSource(TDataSource* Value) {
    // Follows the chain of sources, so indirect circles are found too: if A already reads from
    // this query, linking this query to A leads from A back here and raises. The check comes
    // before the link changes; null skips it and removes the link.
    for (TDataSource* source = Value; source != nullptr;) {
        TDataSet* dataset = source->DataSet();
        if (dataset == nullptr) break;
        if (dataset == this) DatabaseError(u"Circular data links are not allowed", this);
        source = dataset->GetDataSource();
    }
    FDataLink->SetDataSource(Value);
}

TSQLStatementType TVORKELQuery::SQLStatementType() const {
    return FStmtHandle != nullptr ? StatementTypeToSQLStatementType(FStmtHandle->StatementType()) : stUnknown;
}

bool TVORKELQuery::ResultIsLive() const { return FStmtHandle != nullptr && FStmtHandle->IsLiveResult(); }

UnicodeString TVORKELQuery::TableName() const {
    return FStmtHandle != nullptr ? AnsiToUnicode(FStmtHandle->TableName()) : UnicodeString();
}

// Gives 0 unless a SELECT is prepared.
uint32_t TVORKELQuery::LocaleID() const {
    if (FStmtHandle == nullptr || FStmtHandle->StatementType() != vorkelsq::qtSelect) return 0;
    return FStmtHandle->LocaleID();
}

// FReadOnly comes from SetReadOnly, or from ExecuteScript when the result cursor is read-only.
bool TVORKELQuery::GetCanModify() const { return TVORKELDBDataSet::GetCanModify() && !FReadOnly; }

// ---- Result operations -----------------------------------------------------------------------

void TVORKELQuery::SaveToTable(const UnicodeString& NewDatabaseName, const UnicodeString& NewTableName) {
    // Needs both the prepared statement and the open cursor; otherwise it returns without an
    // error.
    if (!FPrepared || FStmtHandle == nullptr || FHandle == nullptr) return;
    // The statement manager outlives this call, so the callback is removed even when saving fails.
    struct TClearProgress {
        vorkelsq::TVORKELStatementManager& Statement;
        ~TClearProgress() { Statement.OnProgress = nullptr; }
    } clear{*FStmtHandle};
    FStmtHandle->OnProgress = [this](uint16_t PercentDone) {
        if (OnSaveProgress) OnSaveProgress(this, PercentDone);
    };
    FStmtHandle->SaveResultToTable(UnicodeToAnsi(NewDatabaseName), UnicodeToAnsi(NewTableName),
                                   static_cast<bool>(OnSaveProgress));
}

int32_t TVORKELQuery::ImportTable(const UnicodeString& FileToImport, char16_t Delimiter, bool ReadHeaders,
                                  const TStringList* FieldsToImport, const UnicodeString& DateFormat,
                                  const UnicodeString& TimeFormat, char16_t DecSeparator) {
    // Checked before FHandle is dereferenced; the other transfer methods do the same.
    CheckActive();
    return ImportIntoCursor(*FHandle, FileToImport, Delimiter, ReadHeaders, FieldsToImport, DateFormat, TimeFormat,
                            DecSeparator);
}

int32_t TVORKELQuery::ExportTable(const UnicodeString& ExportToFile, char16_t Delimiter, bool WriteHeaders,
                                  const TStringList* FieldsToExport, const UnicodeString& DateFormat,
                                  const UnicodeString& TimeFormat, char16_t DecSeparator) {
    CheckActive();
    return ExportFromCursor(*FHandle, ExportToFile, Delimiter, WriteHeaders, FieldsToExport, DateFormat, TimeFormat,
                            DecSeparator);
}

void TVORKELQuery::LoadFromStream(TStream& SourceStream) {
    CheckActive();
    LoadCursorFromStream(*FHandle, SourceStream);
}

void TVORKELQuery::SaveToStream(TStream& DestStream) {
    CheckActive();
    SaveCursorToStream(*FHandle, DestStream);
}

void TVORKELQuery::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
    MasterFields.clear();
    DetailFields.clear();
    TDataSource* source = DataSource();
    if (source == nullptr || source->DataSet() == nullptr) return;
    // A master field is added even if the query has no field of that name, so the lists can differ
    // in length: with parameters A and B in the master but only A in the query, they hold two and
    // one.
    for (int i = 0; i < FParams->Count(); ++i) {
        TField* master = source->DataSet()->FindField(FParams->Item(i)->Name());
        if (master == nullptr) continue;
        MasterFields.push_back(master);
        if (TField* detail = FindField(FParams->Item(i)->Name())) DetailFields.push_back(detail);
    }
}

// ---- Parameters from a data source ---------------------------------------------------------

void TVORKELQuery::SetParamsFromDataSource() {
    TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
    if (master == nullptr) return;
    master->FieldDefs().Update();
    for (int i = 0; i < FParams->Count(); ++i) {
        TVORKELParam* param = FParams->Item(i);
        // A parameter that was given its own value keeps it; the master record only fills the
        // others.
        if (param->Bound()) continue;
        param->AssignField(master->FieldByName(param->Name()));
        // Kept unbound, so the next run takes the value again. If it counted as bound, the test
        // above would skip it and the query would keep showing the first master record.
        param->SetBound(false);
    }
}

// Reopening runs the script again through CreateHandle, and SetParamsFromDataSource then reads the
// new master record. If the master is closed or in dsSetKey, the query stays as it is.
void TVORKELQuery::RefreshParams() {
    DisableControls();
    // Controls are enabled again even when Close or Open throws.
    struct TEnable {
        TVORKELQuery* Query;
        ~TEnable() { Query->EnableControls(); }
    } enable{this};
    TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
    if (master != nullptr && master->Active() && master->State() != dsSetKey) {
        Close();
        Open();
    }
}

// ---- Provider support ------------------------------------------------------------------------

namespace {

// The words of SQL text outside quoted parts, with quoted and bracketed
// names unwrapped.
std::vector<UnicodeString> SqlWords(const UnicodeString& Text) {
    // For example, SELECT "Last Name", 'x;y' FROM [T 1] gives the words SELECT, Last Name, a
    // comma, '', FROM and T 1.
    std::vector<UnicodeString> words;
    std::size_t i = 0;
    while (i < Text.size()) {
        const char16_t c = Text[i];
        if (c <= 32 || c == u',' || c == u'(' || c == u')' || c == u';') {
            // The comma is kept as a word because PSGetDefaultOrder meets it between columns; the
            // other separators are dropped.
            if (c == u',') words.push_back(u",");
            ++i;
        } else if (c == u'\'') {
            ++i;
            while (i < Text.size() && Text[i] != u'\'') ++i;
            ++i;
            // A literal leaves only this placeholder, so a FROM or ORDER inside it cannot be taken
            // for a keyword. Without a closing quote, the literal runs to the end of the text.
            words.push_back(u"''");
        } else if (c == u'"' || c == u'[') {
            const char16_t close = c == u'"' ? u'"' : u']';
            const std::size_t start = ++i;
            while (i < Text.size() && Text[i] != close) ++i;
            words.push_back(Text.substr(start, i - start));
            ++i;
        } else {
            const std::size_t start = i;
            // Only blanks, commas, brackets of the round kind and semicolons end a word, so T.Name
            // and a=1 each stay whole.
            while (i < Text.size() && Text[i] > 32 && Text[i] != u',' && Text[i] != u'(' && Text[i] != u')' &&
                   Text[i] != u';') {
                ++i;
            }
            words.push_back(Text.substr(start, i - start));
        }
    }
    return words;
}

}  // namespace

// Returns the word after the first FROM or INTO, or after a leading UPDATE: INSERT INTO Orders
// (ID) gives Orders, and FROM A, B gives A. The result is empty if none is found.
UnicodeString TVORKELQuery::PSGetTableName() {
    const std::vector<UnicodeString> words = SqlWords(FText);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (SameTextU(words[i], u"FROM") || SameTextU(words[i], u"INTO") ||
            (i == 0 && SameTextU(words[i], u"UPDATE"))) {
            return words[i + 1];
        }
    }
    return UnicodeString();
}

UnicodeString TVORKELQuery::PSGetDefaultOrder() {
    const std::vector<UnicodeString> words = SqlWords(FText);
    UnicodeString order;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (!SameTextU(words[i], u"ORDER") || !SameTextU(words[i + 1], u"BY")) continue;
        // Directions are dropped and TOP or LIMIT ends the list: ORDER BY Name DESC, City TOP 10
        // gives "Name;City". Only the first ORDER BY is used.
        for (std::size_t j = i + 2; j < words.size(); ++j) {
            if (words[j] == u",") continue;
            if (SameTextU(words[j], u"ASC") || SameTextU(words[j], u"DESC")) continue;
            if (SameTextU(words[j], u"TOP") || SameTextU(words[j], u"LIMIT")) break;
            if (!order.empty()) order += u";";
            order += words[j];
        }
        break;
    }
    return order;
}

// An empty command leaves the present SQL text, and with it the open result, untouched.
void TVORKELQuery::PSSetCommandText(const UnicodeString& CommandText) {
    if (!CommandText.empty()) SetSQL(CommandText);
}

// The returned list belongs to the query and is filled anew on each call. Changes made to it reach
// FParams only through PSSetParams.
TParams* TVORKELQuery::PSGetParams() {
    FParams->AssignTo(FPSParams.get());
    return FPSParams.get();
}

// A null or empty list keeps the present parameters. The query is closed either way, so the next
// open runs with the current values.
void TVORKELQuery::PSSetParams(TParams* Params) {
    if (Params != nullptr && Params->Count() > 0) FParams->Assign(Params);
    Close();
}

}  // namespace vorkeltb
