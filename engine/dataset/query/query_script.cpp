// TVORKELQuery: running the script. Each statement is prepared, given the
// callbacks of its kind and its parameter values, executed, and summed into
// RowsAffected and ExecutionTime; OnQueryError decides what a failure does.
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/database/database.h"
#include "engine/dataset/params/param_marshalling.h"
#include "engine/dataset/query/vorkel_query.h"
#include "engine/sql/model/sql_types.h"
#include "engine/sql/statement/statement_manager.h"
#include "platform/db/errors/db_errors.h"

namespace vorkeltb {

using namespace platform;

// Runs the query's script and hands the cursor of a closing SELECT to the dataset. ExecSQL calls
// ExecuteScript directly, while an Open made without ExecSQL reaches it through CreateHandle.
// ExecuteScript loops over SetPrepare, ExecuteCurrent and ScanNextStatement, and ExecuteCurrent
// connects the events and passes the parameters for one execution. They share FStmtHandle, FText,
// FParams and the scan positions, so a statement must be scanned before it is prepared, and
// prepared before its kind can select the callbacks.
void TVORKELQuery::ExecSQL() {
    // 1. and 2.
    CheckInactive();
    // Mark 0 covers the whole run. It is given back below unless the dataset opens; when it is the
    // only mark held, giving it back also frees the statement (see SetDBFlag).
    SetDBFlag(0, true);
    try {
        // 3.
        vorkelen::TVORKELCursor* result = ExecuteScript();
        // 4. A SELECT opens the dataset on the cursor it returned.
        if (FStmtHandle != nullptr && FStmtHandle->StatementType() == vorkelsq::qtSelect) {
            // The destructor clears both fields even when Open throws, so a later Open cannot pick
            // up this cursor again.
            struct TClearExisting {
                TVORKELQuery* Query;
                ~TClearExisting() {
                    Query->FUseExistingHandle = false;
                    Query->FExistingHandle = nullptr;
                }
            } clear{this};
            // With this flag set, CreateHandle returns the cursor as it is; otherwise opening
            // would run the whole script a second time.
            FUseExistingHandle = true;
            FExistingHandle = result;
            Open();
        } else {
            // 5.
            SetDBFlag(0, false);
        }
    } catch (...) {
        // 6.
        SetDBFlag(0, false);
        throw;
    }
}

vorkelen::TVORKELCursor* TVORKELQuery::CreateHandle() {
    if (FUseExistingHandle) return FExistingHandle;
    if (FSQL->Count() == 0) DatabaseError(u"No SQL statement available", this);
    return ExecuteScript();
}

// Only a transaction begun by the script itself is undone; one that was open before the run is
// left to its owner. InTransaction is checked because the transaction may already have ended.
void TVORKELQuery::RollbackScriptTransaction(bool ScriptStartedTransaction) {
    if (!ScriptStartedTransaction) return;
    TVORKELDatabase* database = Database();
    if (database != nullptr && database->InTransaction()) database->Rollback();
}

// The lambdas capture this query, and the statement manager can stay prepared long after the run,
// so none of them may remain. The null test covers a statement that was freed in the meantime.
void TVORKELQuery::ClearCallbacks() {
    if (FStmtHandle == nullptr) return;
    FStmtHandle->OnAbortProgress = nullptr;
    FStmtHandle->OnProgress = nullptr;
    FStmtHandle->OnSteppedProgress = nullptr;
    FStmtHandle->OnDataLost = nullptr;
    FStmtHandle->OnLog = nullptr;
}

// Connects only events that have a handler and reports through the Send flags which kinds of
// callback are wanted. Kinds handled by default get no callbacks, and their flags stay false.
void TVORKELQuery::InstallCallbacks(bool& ScriptStartedTransaction, bool& SendProgress, bool& SendDataLost,
                                    bool& SendLog) {
    vorkelsq::TVORKELStatementManager& statement = *FStmtHandle;
    SendProgress = SendDataLost = SendLog = false;
    auto progressTo = [&](TDataSetProgressEvent TVORKELDataSet::* Event) {
        if (!(this->*Event)) return;
        SendProgress = true;
        // Event is captured by value because the helper's argument is gone when the callback runs.
        // The handler is tested again on each call, since it may have been removed during
        // execution.
        statement.OnProgress = [this, Event](uint16_t PercentDone) {
            if (this->*Event) (this->*Event)(this, PercentDone);
        };
    };
    auto dataLost = [&] {
        if (!OnDataLost) return;
        SendDataLost = true;
        statement.OnDataLost = [this](uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                                      bool& StopAsking) {
            if (OnDataLost) {
                OnDataLost(this, static_cast<TDataLossCause>(Cause), AnsiToUnicode(ContextInfo), Continue,
                           StopAsking);
            }
        };
    };
    auto steppedTo = [&](TDataSetSteppedProgressEvent TVORKELDataSet::* Progress,
                         TDataSetLogEvent TVORKELDataSet::* Log) {
        if (this->*Progress) {
            SendProgress = true;
            statement.OnSteppedProgress = [this, Progress](const std::string& Step, uint16_t PercentDone) {
                if (this->*Progress) (this->*Progress)(this, AnsiToUnicode(Step), PercentDone);
            };
        }
        if (this->*Log) {
            SendLog = true;
            statement.OnLog = [this, Log](const std::string& LogMessage) {
                if (this->*Log) (this->*Log)(this, AnsiToUnicode(LogMessage));
            };
        }
    };
    switch (statement.StatementType()) {
        case vorkelsq::qtSelect:
        case vorkelsq::qtInsert:
        case vorkelsq::qtUpdate:
        case vorkelsq::qtDelete:
            if (OnQueryProgress) {
                SendProgress = true;
                statement.OnAbortProgress = [this](uint16_t PercentDone, bool& Abort) {
                    if (OnQueryProgress) OnQueryProgress(this, PercentDone, Abort);
                };
            }
            // OnGetParams comes first: SetParamsFromDataSource then fills only those parameters
            // that are still unbound.
            if (OnGetParams && FParams->Count() > 0) OnGetParams(this);
            if (DataSource() != nullptr) SetParamsFromDataSource();
            break;
        case vorkelsq::qtAlterTable:
            progressTo(&TVORKELDataSet::OnAlterProgress);
            dataLost();
            break;
        case vorkelsq::qtCreateIndex:
            progressTo(&TVORKELDataSet::OnIndexProgress);
            dataLost();
            break;
        case vorkelsq::qtOptimizeTable: progressTo(&TVORKELDataSet::OnOptimizeProgress); break;
        case vorkelsq::qtExportTable: progressTo(&TVORKELDataSet::OnExportProgress); break;
        case vorkelsq::qtImportTable: progressTo(&TVORKELDataSet::OnImportProgress); break;
        case vorkelsq::qtVerifyTable: steppedTo(&TVORKELDataSet::OnVerifyProgress, &TVORKELDataSet::OnVerifyLog); break;
        case vorkelsq::qtRepairTable: steppedTo(&TVORKELDataSet::OnRepairProgress, &TVORKELDataSet::OnRepairLog); break;
        case vorkelsq::qtUpgradeTable:
            steppedTo(&TVORKELDataSet::OnUpgradeProgress, &TVORKELDataSet::OnUpgradeLog);
            break;
        // This flag lives in ExecuteScript and spans statements: after START TRANSACTION; INSERT,
        // a failing INSERT is rolled back, whereas after a COMMIT a later failure rolls nothing
        // back.
        case vorkelsq::qtStartTransaction: ScriptStartedTransaction = true; break;
        case vorkelsq::qtRollback:
        case vorkelsq::qtCommit: ScriptStartedTransaction = false; break;
        default: break;
    }
}

vorkelen::TVORKELCursor* TVORKELQuery::ExecuteCurrent(bool& ScriptStartedTransaction) {
    // 1. (the caller's) prepared; 2.
    bool sendProgress = false;
    bool sendDataLost = false;
    bool sendLog = false;
    // Declared before InstallCallbacks, so an exception from OnGetParams or from reading the data
    // source also removes callbacks already set.
    struct TClear {
        TVORKELQuery* Query;
        ~TClear() { Query->ClearCallbacks(); }
    } clear{this};
    InstallCallbacks(ScriptStartedTransaction, sendProgress, sendDataLost, sendLog);
    // 3.
    if (BeforeExecute) BeforeExecute(this);
    FPlan.Clear();
    // 4. BLOB copies go to the statement manager's blocks, freed afterwards.
    vorkelsq::TVORKELStatementManager& statement = *FStmtHandle;
    TStatementParamBuffers params;
    // Declared after params, so it is destroyed first and can still read BlobHandles. It also
    // frees the blocks when building the parameters or executing fails.
    struct TFreeBlocks {
        vorkelsq::TVORKELStatementManager& Statement;
        TStatementParamBuffers& Params;
        ~TFreeBlocks() {
            for (uint32_t handle : Params.BlobHandles) Statement.FreeParamBlock(handle);
        }
    } freeBlocks{statement, params};
    // Parameters are read only now, so changes made in OnGetParams or BeforeExecute still reach
    // this execution.
    const int count = BuildStatementParams(
        *FParams, MaxQueryParams, params, [&statement](std::vector<uint8_t> Bytes) {
            return statement.NewParamBlock(std::move(Bytes));
        });
    // 5.
    vorkelen::TVORKELCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, static_cast<uint16_t>(count), params.Pointers.data(),
                               params.Buffer.empty() ? nullptr : params.Buffer.data(), FGeneratePlan, plan,
                               sendProgress, sendDataLost, sendLog);
    // 6.
    FRowsAffected += statement.RowsAffected();
    FExecutionTime += statement.ExecutionTime();
    // The counters add up over the script, but the plan is replaced: two statements affecting 3
    // and 2 rows give RowsAffected 5 and the plan of the second.
    FPlan.SetText(plan);
    return result;
}

vorkelen::TVORKELCursor* TVORKELQuery::ExecuteScript() {
    // 1.
    const auto length = static_cast<int32_t>(FSQL->Text().size());
    // A statement prepared earlier is reused only if no text follows it. SetPrepare is used rather
    // than UnPrepare so that mark 1 stays as it was.
    if (FPrepared && FSQLTextPos < length) SetPrepare(false);
    // 2.
    vorkelen::TVORKELCursor* result = nullptr;
    FRowsAffected = 0;
    FExecutionTime = 0;
    bool script = false;
    bool transaction = false;
    FErrorAction = aaContinue;
    const bool rebuild = FParamCheck || Designing();
    try {
        // 3.
        while (true) {
            try {
                SetPrepare(true);
                // Noted before execution, so the outer catch also rewinds a script whose first
                // statement fails.
                if (FSQLTextPos < length) script = true;
                result = ExecuteCurrent(transaction);
            } catch (const Exception& e) {
                // 7.
                result = nullptr;
                if (!OnQueryError || Designing()) {
                    RollbackScriptTransaction(transaction);
                    throw;
                }
                // The handler receives the action chosen at the previous failure of this run,
                // starting with aaContinue, and its answer becomes the next default.
                TAbortAction action = FErrorAction;
                OnQueryError(this, e, action);
                FErrorAction = action;
                if (action == aaAbort) {
                    RollbackScriptTransaction(transaction);
                    Abort();
                }
                // Goes back to where the failed statement began, so the scan below reads the same
                // statement again. Both retry and continue still pass through AfterExecute first.
                if (action == aaRetry) RestorePositions();
            }
            // 8.
            if (AfterExecute) AfterExecute(this);
            // 9.
            if (FSQLTextPos >= length) break;
            ScanNextStatement(rebuild);
            // Tested before the statement is freed: when only blanks or comments remain, the last
            // executed statement stays prepared and ExecSQL can still ask for its type.
            if (IsBlankStatement(FText)) break;
            SetPrepare(false);
        }
    } catch (...) {
        // 5. also when the run ends with an error.
        if (script) {
            // A second error while rewinding is swallowed, so that the caller gets the one that
            // ended the run.
            try {
                ResetPositions();
                ScanNextStatement(rebuild);
            } catch (...) {
            }
        }
        throw;
    }
    // 4.
    if (result != nullptr && result->GetReadOnly()) FReadOnly = true;
    // 5.
    if (script) {
        ResetPositions();
        ScanNextStatement(rebuild);
    }
    // 6.
    return result;
}

}  // namespace vorkeltb
