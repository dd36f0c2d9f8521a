// TVORKELQuery: the SQL dataset of the components. Its SQL text may hold a
// whole script of statements separated by ";": ExecSQL runs them one at a
// time through one statement manager each, named parameters (":name")
// become positional ones, and when the last statement is a SELECT the query
// stays open on its result cursor like any other engine dataset.
//
// The query holds the database-use mark 1 while a statement is prepared and
// mark 0 while it is open (also during ExecSQL). After a script run Text and
// Params describe the first statement again; the last statement's statement
// manager stays prepared. A failing statement goes to OnQueryError, which
// may continue with the next one, retry it or abort the run silently; a
// transaction the script started is rolled back when the run ends with an
// error. Changing the SQL text closes and unprepares the query.
//
// TVORKELQueryDataLink: takes unbound parameter values from the current
// record of another dataset and reopens the query when that record moves.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/base/db_dataset.h"
#include "engine/dataset/params/vorkel_params.h"
#include "engine/dataset/query/sql_strings.h"
#include "platform/db/links/data_link.h"

namespace vorkelsq {
class TVORKELStatementManager;
}

namespace platform {
class TParams;
}

namespace vorkeltb {

enum TSQLStatementType : uint8_t;
class TVORKELQuery;

enum TAbortAction : uint8_t { aaContinue = 0, aaRetry = 1, aaAbort = 2 };

using TQueryNotifyEvent = std::function<void(TVORKELQuery* Sender)>;
using TQueryProgressEvent = std::function<void(TVORKELQuery* Sender, uint16_t PercentDone, bool& Abort)>;
using TQuerySaveProgressEvent = std::function<void(TVORKELQuery* Sender, uint16_t PercentDone)>;
using TQueryErrorEvent = std::function<void(TVORKELQuery* Sender, const std::exception& E, TAbortAction& Action)>;

class TVORKELQueryDataLink : public platform::TDetailDataLink {
public:
    explicit TVORKELQueryDataLink(TVORKELQuery* Query) : FQuery(Query) {}
    platform::TDataSet* GetDetailDataSet() override;

protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    void RecordChanged(platform::TField* Field) override;

private:
    TVORKELQuery* FQuery;
};

class TVORKELQuery : public TVORKELDBDataSet {
public:
    explicit TVORKELQuery(platform::TComponent* AOwner);
    ~TVORKELQuery() override;

    platform::UnicodeString ClassName() const override { return u"TVORKELQuery"; }

    // ---- Running -----------------------------------------------------------------
    // Marks the database (mark 1) and prepares the current statement.
    void Prepare();
    // Frees the statement, then gives mark 1 back.
    void UnPrepare();
    // Runs the whole script; a final SELECT leaves the query open on its result.
    void ExecSQL();
    TVORKELParam* ParamByName(const platform::UnicodeString& Name) { return FParams->ParamByName(Name); }
    // Copies the open result into a new table; nothing without one.
    void SaveToTable(const platform::UnicodeString& NewDatabaseName, const platform::UnicodeString& NewTableName);

    // ---- Transfer on the open result ---------------------------------------------
    using TVORKELDataSet::ExportTable;
    using TVORKELDataSet::ImportTable;
    using TVORKELDataSet::LoadFromStream;
    using TVORKELDataSet::SaveToStream;
    int32_t ImportTable(const platform::UnicodeString& FileToImport, char16_t Delimiter, bool ReadHeaders = false,
                        const platform::TStringList* FieldsToImport = nullptr,
                        const platform::UnicodeString& DateFormat = u"yyyy-mm-dd",
                        const platform::UnicodeString& TimeFormat = u"hh:mm:ss.zzz", char16_t DecSeparator = u'.');
    int32_t ExportTable(const platform::UnicodeString& ExportToFile, char16_t Delimiter, bool WriteHeaders = false,
                        const platform::TStringList* FieldsToExport = nullptr,
                        const platform::UnicodeString& DateFormat = u"yyyy-mm-dd",
                        const platform::UnicodeString& TimeFormat = u"hh:mm:ss.zzz", char16_t DecSeparator = u'.');
    void LoadFromStream(platform::TStream& SourceStream);
    void SaveToStream(platform::TStream& DestStream);

    // Clears both lists; with a linked data source, each parameter named like
    // one of its fields adds that field and the query's own field of the
    // same name (when there is one).
    void GetDetailLinkFields(std::vector<platform::TField*>& MasterFields,
                             std::vector<platform::TField*>& DetailFields);

    // ---- Properties -----------------------------------------------------------------
    TVORKELSQLStrings& SQL() { return *FSQL; }
    // Copies the lines only when the text differs.
    void SetSQL(const platform::UnicodeString& Text);
    TVORKELParams& Params() { return *FParams; }
    // Copies values by name.
    void SetParams(const TVORKELParams& Value) { FParams->AssignValues(Value); }
    uint16_t ParamCount() const { return static_cast<uint16_t>(FParams->Count()); }
    bool ParamCheck() const { return FParamCheck; }
    void SetParamCheck(bool Value) { FParamCheck = Value; }
    bool Prepared() const { return FPrepared; }
    void SetPrepared(bool Value);
    bool RequestLive() const { return FRequestLive; }
    void SetRequestLive(bool Value) { FRequestLive = Value; }
    int32_t MaxRowCount() const { return FMaxRowCount; }
    // Passed on to a prepared statement.
    void SetMaxRowCount(int32_t Value);
    bool ReadOnly() const { return FReadOnly; }
    // Refused on an open query.
    void SetReadOnly(bool Value);
    bool GeneratePlan() const { return FGeneratePlan; }
    void SetGeneratePlan(bool Value) { FGeneratePlan = Value; }
    platform::UnicodeString EngineVersion() const { return u"4.50 Build 6"; }
    void SetEngineVersion(const platform::UnicodeString&) {}
    platform::TDataSource* DataSource() const { return FDataLink->DataSource(); }
    // Refuses a source whose dataset is this query ("Circular data links are not allowed").
    void SetDataSource(platform::TDataSource* Value);

    const platform::TStringList& Plan() const { return FPlan; }
    vorkelsq::TVORKELStatementManager* StmtHandle() const { return FStmtHandle.get(); }
    // The current statement with its parameters replaced by "?".
    const platform::UnicodeString& Text() const { return FText; }
    TSQLStatementType SQLStatementType() const;
    bool ResultIsLive() const;
    platform::UnicodeString TableName() const;
    int32_t RowsAffected() const { return FRowsAffected; }
    double ExecutionTime() const { return FExecutionTime; }
    uint32_t LocaleID() const;

    // ---- Provider support ------------------------------------------------------------
    platform::UnicodeString PSGetTableName() override;
    void PSSetCommandText(const platform::UnicodeString& CommandText) override;
    void PSExecute() override { ExecSQL(); }
    platform::TParams* PSGetParams() override;
    void PSSetParams(platform::TParams* Params) override;
    // The fields of the ORDER BY of the SQL text (";"-separated); empty when none.
    platform::UnicodeString PSGetDefaultOrder();

    // ---- Overridden slots --------------------------------------------------------------
    void Disconnect() override;
    bool SetDBFlag(int Flag, bool Value) override;
    platform::TDataSource* GetDataSource() const override { return DataSource(); }
    // A database about to disconnect frees its statement managers: the
    // query lets its statement go first.
    void DataEvent(platform::TDataEvent Event, intptr_t Info) override;

    // ---- Events ------------------------------------------------------------------------
    TQueryNotifyEvent OnSQLChanged;
    TQueryProgressEvent OnQueryProgress;
    TQuerySaveProgressEvent OnSaveProgress;
    TQueryNotifyEvent OnGetParams;
    TQueryNotifyEvent BeforeExecute;
    TQueryNotifyEvent AfterExecute;
    TQueryErrorEvent OnQueryError;

protected:
    vorkelen::TVORKELCursor* CreateHandle() override;
    bool GetCanModify() const override;
    void UnprepareForBinding() override { UnPrepare(); }

private:
    friend class TVORKELQueryDataLink;

    void SQLChanged();
    // Prepares (a statement manager for Text, its parameters adopted) or
    // frees the statement; marks nothing.
    void SetPrepare(bool Value);
    // Scans the next statement from FSQLTextPos; statements holding only
    // blanks and comments are passed over while text remains.
    void ScanNextStatement(bool Rebuild);
    // Runs the statements from the current one to the end of the script;
    // the result cursor of the last one, or null.
    vorkelen::TVORKELCursor* ExecuteScript();
    // Prepares and runs the current statement once.
    vorkelen::TVORKELCursor* ExecuteCurrent(bool& ScriptStartedTransaction);
    // The statement manager's callbacks for the statement's kind; the
    // transaction flag follows START TRANSACTION, ROLLBACK and COMMIT.
    void InstallCallbacks(bool& ScriptStartedTransaction, bool& SendProgress, bool& SendDataLost, bool& SendLog);
    void RollbackScriptTransaction(bool ScriptStartedTransaction);
    void ClearCallbacks();
    void SetParamsFromDataSource();
    void RefreshParams();
    bool Designing() const { return HasState(platform::csDesigning); }
    bool Reading() const { return HasState(platform::csReading) || HasState(platform::csLoading); }
    void SavePositions();
    void RestorePositions();
    void ResetPositions();

    std::unique_ptr<vorkelsq::TVORKELStatementManager> FStmtHandle;
    platform::TStringList FPlan;
    std::unique_ptr<TVORKELSQLStrings> FSQL;
    bool FGeneratePlan = false;
    bool FPrepared = false;
    std::unique_ptr<TVORKELParams> FParams;
    std::unique_ptr<platform::TParams> FPSParams;
    platform::UnicodeString FText;
    int32_t FSQLTextPos = 1;
    int32_t FSQLTextLine = 1;
    int32_t FSQLTextColumn = 1;
    int32_t FSQLLastTextLine = 1;
    int32_t FSQLLastTextColumn = 1;
    int32_t FSaveSQLTextPos = 1;
    int32_t FSaveSQLTextLine = 1;
    int32_t FSaveSQLTextColumn = 1;
    int32_t FSaveSQLLastTextLine = 1;
    int32_t FSaveSQLLastTextColumn = 1;
    std::unique_ptr<TVORKELQueryDataLink> FDataLink;
    bool FRequestLive = false;
    int32_t FMaxRowCount = -1;
    int32_t FRowsAffected = 0;
    double FExecutionTime = 0;
    bool FParamCheck = true;
    bool FReadOnly = false;
    bool FUseExistingHandle = false;
    vorkelen::TVORKELCursor* FExistingHandle = nullptr;
    TAbortAction FErrorAction = aaContinue;
};

}  // namespace vorkeltb
