// The engine instance's hook adapters: the wiring of the engine manager's
// hooks, the nine optional hooks that follow their events, the pass-through
// adapters, the transaction, lock and SQL triggers, the server adapters and
// the callback session and database. The record triggers and the error
// handlers are in record_adapters.cpp, the custom functions in
// function_adapters.cpp.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/dataset/adapters/adapter_errors.h"
#include "engine/dataset/adapters/callback_holder.h"
#include "engine/dataset/adapters/sql_statement_type.h"
#include "engine/dataset/database/database.h"
#include "engine/dataset/engine/engine_instance.h"
#include "engine/dataset/session/session.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace vorkeltb {
namespace {

// Engine strings are ANSI while the event handlers take UnicodeString, so names, SQL text and
// addresses are converted here on their way out.
platform::UnicodeString Text(const std::string& Ansi) { return platform::AnsiToUnicode(Ansi); }

// A replacement compression hands back a block allocated with std::malloc;
// the adapter copies it into the engine's buffer and frees it.
void TakeOutput(void* OutBuffer, int32_t OutBytes, std::vector<uint8_t>& Target) {
    // Emptied first, so that a null block or a count of zero or less leaves an empty result and
    // not the bytes of an earlier call.
    Target.clear();
    if (OutBuffer != nullptr && OutBytes > 0) {
        const auto* bytes = static_cast<const uint8_t*>(OutBuffer);
        Target.assign(bytes, bytes + OutBytes);
    }
    // Reached with a zero count too, since the handler may have allocated a block and then
    // reported no bytes; free accepts null.
    std::free(OutBuffer);
}

}  // namespace

// The cast of a null pointer gives null, so a missing cursor falls through to the second return. A
// cursor service of another class answers with its plain FTableName.
std::string ProperTableNameOf(vorkelen::TVORKELCursorServices* Cursor) {
    if (auto* cursor = dynamic_cast<vorkelen::TVORKELCursor*>(Cursor)) return cursor->GetProperTableName();
    return Cursor != nullptr ? Cursor->FTableName : std::string();
}

// RunReplacingErrors calls this while it handles an exception, so a null manager has to give an
// empty name here and not a second failure.
std::string ProperDatabaseNameOf(vorkelen::TVORKELDatabaseManager* DatabaseManager) {
    return DatabaseManager != nullptr ? DatabaseManager->ProperDatabaseName() : std::string();
}

// The position in the table is the engine's code, so entries must stay in code order whatever the
// enum does. Code 6 gives stAlterTable, whose enum value is 7; a plain cast would give
// stCreateIndex instead.
TSQLStatementType StatementTypeToSQLStatementType(uint8_t StatementType) {
    static constexpr TSQLStatementType kKinds[] = {
        stUnknown,        stSelect,           stInsert,           stUpdate,         stDelete,
        stCreateTable,    stAlterTable,       stEmptyTable,       stOptimizeTable,  stExportTable,
        stImportTable,    stVerifyTable,      stRepairTable,      stUpgradeTable,   stDropTable,
        stRenameTable,    stCreateIndex,      stDropIndex,        stStartTransaction,
        stRollbackTransaction, stCommitTransaction, stBackup,     stRestore};
    // The table has 23 entries, so 22 (stRestore) is the last code that is looked up, and 23 or
    // more gives stUnknown without reading past the end.
    return StatementType < std::size(kKinds) ? kKinds[StatementType] : stUnknown;
}

// Installs the hooks that stay set whether or not an event is assigned; the trigger and error
// methods behind them test their events at each call, so a handler assigned later needs no new
// wiring. FHandle must exist by now, and since the lambdas capture this, they must not be called
// once the instance is gone.
void TVORKELEngineInstance::WireEngineHooks() {
    vorkelen::TVORKELEngineHooks& hooks = FHandle->Hooks();
    hooks.OnGetCustomFunctions = [this](vorkelen::TVORKELFunctionTable& Definitions) {
        DoGetCustomFunctions(Definitions);
    };
    hooks.OnTrigger = [this](uint8_t TriggerType, vorkelen::TVORKELHookSession* Session,
                             vorkelen::TVORKELDatabaseManager* Database, vorkelen::TVORKELCursorServices* Cursor,
                             int32_t RecordNumber, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer) {
        DoTrigger(TriggerType, Session, Database, Cursor, RecordNumber, RecordBuffer, OldRecordBuffer);
    };
    hooks.OnError = [this](uint8_t ErrorType, vorkelen::TVORKELHookSession* Session,
                           vorkelen::TVORKELDatabaseManager* Database, vorkelen::TVORKELCursorServices* Cursor,
                           int32_t RecordNumber, uint8_t* RecordBuffer, const std::exception& E, uint8_t& Response) {
        DoError(ErrorType, Session, Database, Cursor, RecordNumber, RecordBuffer, E, Response);
    };
    hooks.OnRecordLockTrigger = [this](uint8_t TriggerType, vorkelen::TVORKELHookSession* Session,
                                       vorkelen::TVORKELDatabaseManager* Database,
                                       vorkelen::TVORKELCursorServices* Cursor, int32_t RecordNumber) {
        DoRecordLockTrigger(TriggerType, Session, Database, Cursor, RecordNumber);
    };
    hooks.OnTransactionTrigger = [this](uint8_t TriggerType, vorkelen::TVORKELHookSession* Session,
                                        vorkelen::TVORKELDatabaseManager* Database,
                                        const platform::TStringList* Tables) {
        DoTransactionTrigger(TriggerType, Session, Database, Tables);
    };
    hooks.OnSQLTrigger = [this](vorkelen::TVORKELHookSession* Session, vorkelen::TVORKELDatabaseManager* Database,
                                uint8_t StatementType, const std::string& SQL, double ExecutionTime,
                                int32_t RowsAffected) {
        DoSQLTrigger(Session, Database, StatementType, SQL, ExecutionTime, RowsAffected);
    };
}

// Empties the hooks on the engine side only: the handlers stay in Events, and the hooks set by
// WireEngineHooks stay in place. A cleared hook comes back when its setter runs again with a
// handler.
void TVORKELEngineInstance::ClearOptionalHooks() {
    vorkelen::TVORKELEngineHooks& hooks = FHandle->Hooks();
    hooks.OnCryptoInit = nullptr;
    hooks.OnEncryptBlock = nullptr;
    hooks.OnDecryptBlock = nullptr;
    hooks.OnCryptoReset = nullptr;
    hooks.OnCompress = nullptr;
    hooks.OnDecompress = nullptr;
    hooks.OnTextIndexFilter = nullptr;
    hooks.OnTextIndexTokenFilter = nullptr;
    hooks.OnCustomFunction = nullptr;
}

// ---- The nine optional hooks: set while their event is assigned -------------------

void TVORKELEngineInstance::SetOnCryptoInit(TCryptoInitEvent Value) {
    // The pattern of all nine setters: store the event, empty the hook, then install a lambda only
    // for a non-empty event. Assigning an empty event therefore removes the hook, so the engine
    // does not keep one that does nothing.
    Events.OnCryptoInit = std::move(Value);
    FHandle->Hooks().OnCryptoInit = nullptr;
    if (Events.OnCryptoInit) {
        FHandle->Hooks().OnCryptoInit = [this](const void* Key, int32_t KeyLen, void*& OutData, int32_t& OutDataBytes) {
            // The event is read from Events at call time and not captured, hence the second test.
            // OutData and OutDataBytes are references, so what the handler stores reaches the
            // engine's own variables.
            if (Events.OnCryptoInit) Events.OnCryptoInit(this, Key, KeyLen, OutData, OutDataBytes);
        };
    }
}

// Both pointers go to the handler as the engine gave them; nothing is copied or checked on the
// way.
void TVORKELEngineInstance::SetOnEncryptBlock(TCryptoBlockEvent Value) {
    Events.OnEncryptBlock = std::move(Value);
    FHandle->Hooks().OnEncryptBlock = nullptr;
    if (Events.OnEncryptBlock) {
        FHandle->Hooks().OnEncryptBlock = [this](void* Data, void* BlockBuffer) {
            if (Events.OnEncryptBlock) Events.OnEncryptBlock(this, Data, BlockBuffer);
        };
    }
}

// Independent of SetOnEncryptBlock: assigning one event does not install the other hook, so a
// handler pair needs both setters called.
void TVORKELEngineInstance::SetOnDecryptBlock(TCryptoBlockEvent Value) {
    Events.OnDecryptBlock = std::move(Value);
    FHandle->Hooks().OnDecryptBlock = nullptr;
    if (Events.OnDecryptBlock) {
        FHandle->Hooks().OnDecryptBlock = [this](void* Data, void* BlockBuffer) {
            if (Events.OnDecryptBlock) Events.OnDecryptBlock(this, Data, BlockBuffer);
        };
    }
}

// Data comes by value here, unlike in OnCryptoInit, so the handler can act on what it points to
// but cannot change the engine's pointer.
void TVORKELEngineInstance::SetOnCryptoReset(TCryptoResetEvent Value) {
    Events.OnCryptoReset = std::move(Value);
    FHandle->Hooks().OnCryptoReset = nullptr;
    if (Events.OnCryptoReset) {
        FHandle->Hooks().OnCryptoReset = [this](void* Data) {
            if (Events.OnCryptoReset) Events.OnCryptoReset(this, Data);
        };
    }
}

void TVORKELEngineInstance::SetOnCompress(TCompressEvent Value) {
    Events.OnCompress = std::move(Value);
    FHandle->Hooks().OnCompress = nullptr;
    if (Events.OnCompress) {
        FHandle->Hooks().OnCompress = [this](const void* InBuffer, int32_t InBytes, uint8_t Level,
                                             std::vector<uint8_t>& OutBuffer) {
            // Both start out empty, so a handler that sets nothing yields an empty OutBuffer
            // through TakeOutput.
            void* out = nullptr;
            int32_t outBytes = 0;
            try {
                if (Events.OnCompress) Events.OnCompress(this, InBuffer, InBytes, Level, out, outBytes);
            } catch (...) {
                // The handler may have stored its block before it threw, and TakeOutput is not
                // reached on this path, so the block would leak without this call.
                std::free(out);
                throw;
            }
            // From here the block belongs to TakeOutput; it must not be freed again or used after
            // this line.
            TakeOutput(out, outBytes, OutBuffer);
        };
    }
}

// Works as SetOnCompress does, without a level: the handler allocates the block with std::malloc
// and gives it up on return.
void TVORKELEngineInstance::SetOnDecompress(TDecompressEvent Value) {
    Events.OnDecompress = std::move(Value);
    FHandle->Hooks().OnDecompress = nullptr;
    if (Events.OnDecompress) {
        FHandle->Hooks().OnDecompress = [this](const void* InBuffer, int32_t InBytes,
                                               std::vector<uint8_t>& OutBuffer) {
            void* out = nullptr;
            int32_t outBytes = 0;
            try {
                if (Events.OnDecompress) Events.OnDecompress(this, InBuffer, InBytes, out, outBytes);
            } catch (...) {
                // Frees a block stored before the exception, then lets the exception go on to the
                // engine unchanged.
                std::free(out);
                throw;
            }
            // The count the handler reports becomes the size of OutBuffer: 100 bytes in with
            // outBytes set to 400 gives a vector of 400 bytes.
            TakeOutput(out, outBytes, OutBuffer);
        };
    }
}

void TVORKELEngineInstance::SetOnTextIndexFilter(TTextIndexFilterEvent Value) {
    Events.OnTextIndexFilter = std::move(Value);
    FHandle->Hooks().OnTextIndexFilter = nullptr;
    if (Events.OnTextIndexFilter) {
        FHandle->Hooks().OnTextIndexFilter = [this](const std::string& TableName, const std::string& FieldName,
                                                    std::string& TextToIndex) {
            // Leaves before the conversion, so the text stays byte for byte as it was when there
            // is no handler.
            if (!Events.OnTextIndexFilter) return;
            // The handler edits this Unicode copy. TextToIndex is assigned only after the handler
            // returns, so an exception leaves the engine's text as it was.
            platform::UnicodeString text = Text(TextToIndex);
            Events.OnTextIndexFilter(this, Text(TableName), Text(FieldName), text);
            TextToIndex = platform::UnicodeToAnsi(text);
        };
    }
}

// Include is passed on by reference, so the engine's own initial value stands unless the handler
// changes it. The token itself is a converted copy and cannot be altered.
void TVORKELEngineInstance::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent Value) {
    Events.OnTextIndexTokenFilter = std::move(Value);
    FHandle->Hooks().OnTextIndexTokenFilter = nullptr;
    if (Events.OnTextIndexTokenFilter) {
        FHandle->Hooks().OnTextIndexTokenFilter = [this](const std::string& TableName, const std::string& FieldName,
                                                         const std::string& TextIndexToken, bool& Include) {
            if (Events.OnTextIndexTokenFilter) {
                Events.OnTextIndexTokenFilter(this, Text(TableName), Text(FieldName), Text(TextIndexToken), Include);
            }
        };
    }
}

// Unlike the other optional hooks, this one calls a method of the instance, DoCustomFunction, and
// not the event itself.
void TVORKELEngineInstance::SetOnCustomFunction(TCustomFunctionEvent Value) {
    Events.OnCustomFunction = std::move(Value);
    FHandle->Hooks().OnCustomFunction = nullptr;
    if (Events.OnCustomFunction) {
        FHandle->Hooks().OnCustomFunction = [this](const std::string& FunctionName, uint16_t InParamCount,
                                                   vorkelcn::TVORKELFieldDefinition* const* InParamDefinitions,
                                                   const uint8_t* InRecordBuffer, uint8_t ResultDataType,
                                                   uint8_t ResultSubType, std::vector<uint8_t>& ResultBuffer) {
            DoCustomFunction(FunctionName, InParamCount, InParamDefinitions, InRecordBuffer, ResultDataType,
                             ResultSubType, ResultBuffer);
        };
    }
}

// ---- Callback session and database ----------------------------------------------------

TVORKELSession* TVORKELEngineInstance::CallbackSession(vorkelen::TVORKELHookSession* SessionManager) {
    // The callback session is made once for each session manager and reused by later callbacks. A
    // null argument or another kind of hook session gives null, which the trigger methods pass on
    // to their handlers.
    auto* manager = dynamic_cast<vorkelen::TVORKELSessionManager*>(SessionManager);
    if (manager == nullptr) return nullptr;
    // A holder can outlive its component: once the session has been freed elsewhere, Held() is
    // null, the inner cast fails and a new session is made below.
    if (auto* holder = dynamic_cast<TVORKELCallbackHolder*>(manager->CallbackSessionObject())) {
        if (auto* session = dynamic_cast<TVORKELSession*>(holder->Held())) return session;
    }
    auto* session = new TVORKELSession(nullptr);
    // The session has no owner and no holder yet, so a failing AcquireHandle must delete it here
    // or it would leak.
    try {
        session->AcquireHandle(manager);
    } catch (...) {
        delete session;
        throw;
    }
    // The holder now frees the session, so callers must not delete the returned pointer. A former
    // holder with nothing left to hold can be replaced without freeing anything.
    manager->SetCallbackSessionObject(std::make_unique<TVORKELCallbackHolder>(session));
    return session;
}

// Caches the database on its manager as CallbackSession does the session. Without a manager it
// returns null before any session is made.
TVORKELDatabase* TVORKELEngineInstance::CallbackDatabase(vorkelen::TVORKELHookSession* SessionManager,
                                                         vorkelen::TVORKELDatabaseManager* DatabaseManager) {
    if (DatabaseManager == nullptr) return nullptr;
    if (auto* holder = dynamic_cast<TVORKELCallbackHolder*>(DatabaseManager->CallbackDatabaseObject())) {
        if (auto* database = dynamic_cast<TVORKELDatabase*>(holder->Held())) return database;
    }
    // The session becomes the owner of the database, so it has to be obtained first. The database
    // can thus go with its session or with its manager's holder; the holder's free notification
    // keeps it from being deleted twice.
    TVORKELSession* session = CallbackSession(SessionManager);
    auto* database = new TVORKELDatabase(session);
    try {
        database->AcquireHandle(DatabaseManager);
    } catch (...) {
        // No holder has the database yet, so it is deleted here before the error goes on.
        delete database;
        throw;
    }
    DatabaseManager->SetCallbackDatabaseObject(std::make_unique<TVORKELCallbackHolder>(database));
    return database;
}

// ---- Record-lock, transaction and SQL triggers -------------------------------------

void TVORKELEngineInstance::DoRecordLockTrigger(uint8_t TriggerType, vorkelen::TVORKELHookSession* SessionManager,
                                                vorkelen::TVORKELDatabaseManager* DatabaseManager,
                                                vorkelen::TVORKELCursorServices* Cursor, int32_t RecordNumber) {
    // With neither event assigned, no callback session or database is made, which matters for a
    // hook that is set permanently.
    if (!Events.RecordLockTrigger && !Events.RecordUnlockTrigger) return;
    // The name is passed as a lambda and worked out only if the handler fails; true puts it into
    // the error's TableName.
    RunReplacingErrors(vorkelcn::VORKEL_TRIGGERERROR, [&] { return ProperTableNameOf(Cursor); }, true, [&] {
        TVORKELSession* session = CallbackSession(SessionManager);
        TVORKELDatabase* database = CallbackDatabase(SessionManager, DatabaseManager);
        // Type 0 is a lock and every other value counts as an unlock.
        const TRecordLockEvent& event = TriggerType == 0 ? Events.RecordLockTrigger : Events.RecordUnlockTrigger;
        // Only one of the two events needs to be assigned to get this far, so the chosen one is
        // tested again.
        if (event) event(this, session, database, Text(ProperTableNameOf(Cursor)), RecordNumber);
    });
}

void TVORKELEngineInstance::DoTransactionTrigger(uint8_t TriggerType, vorkelen::TVORKELHookSession* SessionManager,
                                                 vorkelen::TVORKELDatabaseManager* DatabaseManager,
                                                 const platform::TStringList* Tables) {
    // One assigned event is enough to go on, so each case below repeats the test for its own
    // event.
    if (!Events.StartTransactionTrigger && !Events.CommitTrigger && !Events.RollbackTrigger) return;
    // The callback session and database are made inside the guarded action, so a platform
    // exception while making them is reported as a transaction trigger error too. The false
    // argument puts the name into DatabaseName.
    RunReplacingErrors(
        VORKEL_TRANSTRIGGERERROR_CODE, [&] { return ProperDatabaseNameOf(DatabaseManager); }, false, [&] {
            TVORKELSession* session = CallbackSession(SessionManager);
            TVORKELDatabase* database = CallbackDatabase(SessionManager, DatabaseManager);
            // 0 is start, 1 commit and 2 rollback; other values call no handler. Only the start
            // handler receives the table list.
            switch (TriggerType) {
                case 0:
                    if (Events.StartTransactionTrigger) Events.StartTransactionTrigger(this, session, database, Tables);
                    break;
                case 1:
                    if (Events.CommitTrigger) Events.CommitTrigger(this, session, database);
                    break;
                case 2:
                    if (Events.RollbackTrigger) Events.RollbackTrigger(this, session, database);
                    break;
                default: break;
            }
        });
}

void TVORKELEngineInstance::DoSQLTrigger(vorkelen::TVORKELHookSession* SessionManager,
                                         vorkelen::TVORKELDatabaseManager* DatabaseManager, uint8_t StatementType,
                                         const std::string& SQL, double ExecutionTime, int32_t RowsAffected) {
    // Tested before the SQL text is converted and the callback objects are made, so statements
    // cost next to nothing without a handler.
    if (!Events.SQLTrigger) return;
    RunReplacingErrors(VORKEL_SQLTRIGGERERROR_CODE, [&] { return ProperDatabaseNameOf(DatabaseManager); }, false,
                       [&] {
                           TVORKELSession* session = CallbackSession(SessionManager);
                           TVORKELDatabase* database = CallbackDatabase(SessionManager, DatabaseManager);
                           // The engine's code is mapped, not cast: code 16 reaches the handler as
                           // stCreateIndex, whose enum value is 6.
                           Events.SQLTrigger(this, session, database, StatementTypeToSQLStatementType(StatementType),
                                             Text(SQL), ExecutionTime, RowsAffected);
                       });
}

// ---- Server adapters: forwarding only -------------------------------------------------

void TVORKELEngineInstance::DoServerStart() {
    // The server adapters do not use RunReplacingErrors, so a handler's exception reaches the
    // caller with its own type and message.
    if (Events.OnServerStart) Events.OnServerStart(this);
}
void TVORKELEngineInstance::DoServerStop() {
    if (Events.OnServerStop) Events.OnServerStop(this);
}
void TVORKELEngineInstance::DoServerLogEvent(const vorkelen::TVORKELLogRecord& LogRecord) {
    if (Events.OnServerLogEvent) Events.OnServerLogEvent(this, LogRecord);
}
// Without a handler LogCount keeps the value the caller gave it, so the caller should set it
// beforehand.
void TVORKELEngineInstance::DoServerLogCount(int32_t& LogCount) {
    if (Events.OnServerLogCount) Events.OnServerLogCount(this, LogCount);
}
// LogRecord is filled in place by the handler and stays untouched when there is none.
void TVORKELEngineInstance::DoServerLogRecord(int32_t Number, vorkelen::TVORKELLogRecord& LogRecord) {
    if (Events.OnServerLogRecord) Events.OnServerLogRecord(this, Number, LogRecord);
}
// UserData is a reference here and in DoServerLogout, so those handlers can store or replace the
// pointer; reconnect, login and disconnect get it by value and can only use it.
void TVORKELEngineInstance::DoServerConnect(bool IsEncrypted, const std::string& ConnectAddress, void*& UserData) {
    if (Events.OnServerConnect) Events.OnServerConnect(this, IsEncrypted, Text(ConnectAddress), UserData);
}
void TVORKELEngineInstance::DoServerReconnect(bool IsEncrypted, const std::string& ConnectAddress, void* UserData) {
    if (Events.OnServerReconnect) Events.OnServerReconnect(this, IsEncrypted, Text(ConnectAddress), UserData);
}
void TVORKELEngineInstance::DoServerLogin(const std::string& UserName, void* UserData) {
    if (Events.OnServerLogin) Events.OnServerLogin(this, Text(UserName), UserData);
}
void TVORKELEngineInstance::DoServerLogout(void*& UserData) {
    if (Events.OnServerLogout) Events.OnServerLogout(this, UserData);
}
void TVORKELEngineInstance::DoServerDisconnect(void* UserData, const std::string& LastConnectAddress) {
    if (Events.OnServerDisconnect) Events.OnServerDisconnect(this, UserData, Text(LastConnectAddress));
}
// Completed is changed only by the handler; with no handler the caller's initial value is the
// answer.
void TVORKELEngineInstance::DoServerScheduledEvent(const std::string& EventName, bool& Completed) {
    if (Events.OnServerScheduledEvent) Events.OnServerScheduledEvent(this, Text(EventName), Completed);
}
void TVORKELEngineInstance::DoServerProcedure(vorkelen::TVORKELSessionManager* SessionManager,
                                              const std::string& ProcedureName) {
    // Has to come before CallbackSession, whose call would otherwise create a session for an event
    // that nobody handles.
    if (!Events.OnServerProcedure) return;
    Events.OnServerProcedure(this, CallbackSession(SessionManager), Text(ProcedureName));
}

}  // namespace vorkeltb
