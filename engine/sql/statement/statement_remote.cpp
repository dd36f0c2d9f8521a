// The statement manager of a remote session: every operation is one request
// to the server (create 790, prepare 800, execute 810, free 820, save result
// 830), sent in the session's request frame (session lock, one resend after
// a reconnect, 11276 when the line is lost). While the server works it calls
// back under result code 11284: progress, abort progress (answered with the
// Abort byte), stepped progress, log lines and data loss (answered with
// Continue and StopAsking), each passed to the statement's callback.
//
// A prepared SELECT brings its result cursor: a client cursor, opened from
// the reply, that reads the server's result cursor through the cursor's
// remote requests; each execution refreshes it.
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/expr/tree/expr_packing.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/sql/model/sql_types.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/remote_request.h"
#include "engine/storage/database/sessions/session_manager.h"

namespace vorkelsq {

namespace {

// The server's callbacks of a statement request.
constexpr uint16_t kCallbackProgress = 2;
constexpr uint16_t kCallbackAbortProgress = 3;
constexpr uint16_t kCallbackSteppedProgress = 4;
constexpr uint16_t kCallbackLog = 5;
constexpr uint16_t kCallbackDataLost = 6;

// Server versions from which a request or reply carries more.
constexpr int64_t kVersionTableName = 40100;
constexpr int64_t kVersionParamCount = 40300;
constexpr int64_t kVersionTransactionTables = 40600;
constexpr int64_t kVersionScriptPosition = 40900;
constexpr int64_t kVersionPlan = 41100;
constexpr int64_t kVersionResultDatabaseID = 42400;
constexpr int64_t kVersionParamTrees = 44600;

// Clamps before narrowing, so an out-of-range value cannot wrap in the 16-bit result: -5 becomes
// 0, 130 becomes 100 and 42 stays 42.
uint16_t Percent(int32_t Value) { return static_cast<uint16_t>(Value < 0 ? 0 : (Value > 100 ? 100 : Value)); }

}  // namespace

// Every remote operation of the statement goes through here. It puts its own handler into the
// session's single callback slot, runs the request to its end and gives the slot back. PackParams
// writes the request's values and ReadReply takes the reply's values off the wire, both in the
// order the server expects.
template <typename PackFn, typename ReadFn>
void TVORKELStatementManager::RunStatementRequest(uint16_t Code, PackFn&& PackParams, ReadFn&& ReadReply) {
    vorkelen::TVORKELSessionManager& session = *FSessionManager;
    // Declared before restore, so it is destroyed after it: the earlier handler is back in the
    // slot before the session lock is released.
    vorkellb::TVORKELSectionGuard guard(session.SessionLock());
    // Puts the earlier handler back on a normal return and on an exception alike. Without it the
    // session would keep a lambda that refers to this statement and to locals of a finished call.
    struct TRestore {
        vorkelen::TVORKELRemoteCallbackEvent& Slot;
        vorkelen::TVORKELRemoteCallbackEvent Saved;
        ~TRestore() { Slot = std::move(Saved); }
    } restore{session.OnRemoteCallback, session.OnRemoteCallback};
    // Each case first unpacks its values in wire order into locals and only then calls the
    // statement's event, if one is set. The values are read even when nobody listens.
    session.OnRemoteCallback = [this, &session](uint16_t CallbackType) {
        vorkelen::TVORKELRemoteWire& wire = session.RemoteWire();
        // Packs the booleans in list order and sends them over the same session while the outer
        // request is still running. It may be called only after the callback's own values have
        // been read, because it packs on the same wire.
        auto answer = [&](std::initializer_list<bool> Values) {
            wire.SetRequestCode(vorkelcn::REQUEST_CALLBACKRESPONSE);
            wire.BeginPack();
            for (bool value : Values) wire.PackBoolean(value);
            wire.EndPack(session.WireOptions());
            session.Send();
        };
        switch (CallbackType) {
            case kCallbackProgress: {
                const uint16_t percent = Percent(wire.UnpackValue<int32_t>());
                if (OnProgress) OnProgress(percent);
                return;
            }
            case kCallbackAbortProgress: {
                const uint16_t percent = Percent(wire.UnpackValue<int32_t>());
                // Without a handler this stays false, so the server is told not to abort.
                bool abort = false;
                if (OnAbortProgress) OnAbortProgress(percent, abort);
                answer({abort});
                return;
            }
            case kCallbackSteppedProgress: {
                std::string step;
                wire.UnpackString(step);
                const uint16_t percent = Percent(wire.UnpackValue<int32_t>());
                if (OnSteppedProgress) OnSteppedProgress(step, percent);
                return;
            }
            case kCallbackLog: {
                std::string line;
                wire.UnpackString(line);
                if (OnLog) OnLog(line);
                return;
            }
            case kCallbackDataLost: {
                const uint8_t cause = wire.UnpackValue<uint8_t>();
                std::string context;
                wire.UnpackString(context);
                // Both flags start with the values the server sent. A statement without a data
                // loss handler therefore sends the server's own proposal back unchanged.
                bool go = wire.UnpackBoolean();
                bool stopAsking = wire.UnpackBoolean();
                if (OnDataLost) OnDataLost(cause, context, go, stopAsking);
                answer({go, stopAsking});
                return;
            }
            default:
                // An unknown code has an unknown layout and it is unclear whether it wants an
                // answer, so the request ends with an error that names the remote location.
                vorkelen::GetEngineManager().RaiseError(vorkelcn::VORKEL_REMOTECALLBACKERR,
                                                        {.RemoteName = session.GetRemoteLocation()});
        }
    };
    vorkelen::RunRequest(session, Code, std::forward<PackFn>(PackParams), std::forward<ReadFn>(ReadReply));
}

// The ID from the reply is what later prepare, execute, save and free requests send to name this
// statement. It needs a database manager, whose own remote ID tells the server where the statement
// belongs.
void TVORKELStatementManager::RemoteCreate() {
    RunStatementRequest(
        vorkelcn::REQUEST_CREATESTMT,
        [&](vorkelen::TVORKELRemoteWire& Wire) { Wire.PackValue<int32_t>(FDatabaseManager->RemoteID()); },
        [&](vorkelen::TVORKELRemoteWire& Wire) { FRemoteID = Wire.UnpackValue<int32_t>(); });
}

void TVORKELStatementManager::RemoteReset() {
    try {
        RunStatementRequest(
            vorkelcn::REQUEST_FREESTMT, [&](vorkelen::TVORKELRemoteWire& Wire) { Wire.PackValue<int32_t>(FRemoteID); },
            vorkelen::NoReplyParams);
    } catch (...) {
        // A statement the server no longer has, or a lost line: nothing to free.
    }
    // Placed after the catch, so the local cursor, database and parameter trees are released
    // whether or not the server could be reached.
    CloseRemoteResult();
    FreeRemoteParameters();
}

// Each member is cleared before its object is released, so nothing reached during the release can
// find a stale pointer here. The cursor goes before the database it was built on. With nothing
// open the call has no effect, which lets OpenRemoteResult and RemoteReset call it without a
// check.
void TVORKELStatementManager::CloseRemoteResult() {
    FResultCursor = nullptr;
    vorkelen::TVORKELCursor* cursor = FRemoteResultCursor;
    FRemoteResultCursor = nullptr;
    delete cursor;
    vorkelen::TVORKELDatabaseManager* database = FRemoteResultDatabaseManager;
    FRemoteResultDatabaseManager = nullptr;
    FRemoteResultDatabaseManagerName.clear();
    // Opened without a server call, so closed without one.
    if (database != nullptr) FSessionManager->CloseDatabase(database, true);
}

// Must run while the prepare reply is being read, with the wire standing just behind the
// parameters. An earlier result is closed first, so a statement holds at most one.
void TVORKELStatementManager::OpenRemoteResult(vorkelen::TVORKELRemoteWire& Wire) {
    CloseRemoteResult();
    std::string name = "Remote_Query";
    int32_t databaseID = 0;
    // A canned result brings neither name nor ID, so nothing is unpacked for it. Reading a value
    // the server did not send would shift everything that follows.
    if (FIsLiveResult) {
        Wire.UnpackString(name);
        if (FSessionManager->RemoteEngineVersion() >= kVersionResultDatabaseID) databaseID = Wire.UnpackValue<int32_t>();
    }
    try {
        FRemoteResultDatabaseManager = FSessionManager->OpenDatabase(name, "", false, true, false);
        FRemoteResultDatabaseManagerName = name;
        // The server's ID is taken over only when the opened database has none yet: with 7 from
        // the wire, a remote ID of 0 becomes 7, while an existing 5 stays 5.
        if (databaseID != 0 && FRemoteResultDatabaseManager->RemoteID() == 0)
            FRemoteResultDatabaseManager->SetRemoteID(databaseID);
        FRemoteResultCursor = new vorkelen::TVORKELCursor(FRemoteResultDatabaseManager, true);
        // The three calls consume consecutive parts of the reply, so their order is fixed by the
        // wire.
        FRemoteResultCursor->UnpackResultSetInfo(Wire);
        FRemoteResultCursor->UnpackResultSetFields(Wire, FSelectAllColumns);
        FRemoteResultCursor->UnpackResultSetCursorInfo(Wire);
    } catch (...) {
        // Undoes a half-finished opening, for example when the database is open but the field list
        // fails to unpack, and lets the error reach the caller of the prepare.
        CloseRemoteResult();
        throw;
    }
}

// ConstantParameters holds the same pointers without owning them, so it is emptied before the
// trees are freed.
void TVORKELStatementManager::FreeRemoteParameters() {
    ConstantParameters.clear();
    for (vorkellb::TVORKELExprToken* tree : FRemoteParameterTrees) vorkellb::FreeExpressionTree(tree);
    FRemoteParameterTrees.clear();
}

void TVORKELStatementManager::RemotePrepare(const std::string& SQLText, int32_t SQLLineOffset,
                                            int32_t SQLColumnOffset) {
    const int64_t version = FSessionManager->RemoteEngineVersion();
    RunStatementRequest(
        vorkelcn::REQUEST_PREPARESTMT,
        [&](vorkelen::TVORKELRemoteWire& Wire) {
            Wire.PackValue<int32_t>(FRemoteID);
            Wire.PackValue<int32_t>(static_cast<int32_t>(SQLText.size()));
            Wire.Pack(SQLText.data(), static_cast<int32_t>(SQLText.size()));
            Wire.PackBoolean(FWantLiveResult);
            Wire.PackValue<int32_t>(FMaxNumOfRows);
            // Both sides derive the layout from the server's version, so an older server must not
            // be sent the two offsets.
            if (version >= kVersionScriptPosition) {
                Wire.PackValue<int32_t>(SQLLineOffset);
                Wire.PackValue<int32_t>(SQLColumnOffset);
            }
        },
        [&](vorkelen::TVORKELRemoteWire& Wire) {
            FStatementType = Wire.UnpackValue<uint8_t>();
            FIsLiveResult = Wire.UnpackBoolean();
            FInPlaceResult = Wire.UnpackBoolean();
            FSelectAllColumns = Wire.UnpackBoolean();
            if (version > kVersionParamCount) {
                FParametersCount = Wire.UnpackValue<int32_t>();
                if (version > kVersionParamTrees) {
                    // Trees of an earlier preparation go first; the list is then rebuilt from
                    // empty, so that index i is again the i-th parameter.
                    FreeRemoteParameters();
                    for (int32_t i = 0; i < FParametersCount; ++i) {
                        const int32_t size = Wire.UnpackValue<int32_t>();
                        std::string packed;
                        Wire.UnpackString(packed);
                        vorkellb::TVORKELExprToken* tree = nullptr;
                        // A tree is accepted only if the announced size matches the bytes
                        // received, unpacking reports no error and a tree came out. A rejected
                        // tree is freed here because no list owns it yet; those accepted before it
                        // stay in FRemoteParameterTrees and are freed with that list.
                        if (size != static_cast<int32_t>(packed.size()) ||
                            vorkellb::UnpackExpressionTree(reinterpret_cast<const uint8_t*>(packed.data()), size,
                                                           tree) < 0 ||
                            tree == nullptr) {
                            vorkellb::FreeExpressionTree(tree);
                            ExecuteError("Invalid parameter received from the server");
                        }
                        FRemoteParameterTrees.push_back(tree);
                        ConstantParameters.push_back(tree);
                    }
                }
            }
            // The last part of the reply depends on the statement type just read: a SELECT
            // continues with its result cursor, other kinds with a table name if the server is new
            // enough.
            if (FStatementType == qtSelect) {
                OpenRemoteResult(Wire);
            } else if (version >= kVersionTableName) {
                Wire.UnpackString(FTableName);
            }
        });
}

// Block handles mean something only inside this statement manager, so the values are copied and
// each handle in the copy is replaced by the block's index in the list sent along. The caller's
// buffer keeps its handles.
void TVORKELStatementManager::RemoteExecute(uint16_t ParamCount,
                                            const vorkelcn::pVORKELFieldDefinition* ParamDefinitions,
                                            const uint8_t* ParamBuffer, bool SendProgress, bool SendDataLost,
                                            bool SendLog, std::string& Plan) {
    const int64_t version = FSessionManager->RemoteEngineVersion();
    // The exchange blocks travel by their position in the request.
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint8_t> values;
    std::size_t valuesSize = 0;
    for (uint16_t i = 0; i < ParamCount; ++i) {
        // The buffer arrives without a length, so it is taken from the slot that ends last, null
        // flag included. A 4-byte value at offset 0 ends at 5 and a BLOB slot at offset 5 ends at
        // 5 + 8 + 1 = 14, so 14 bytes are copied.
        valuesSize = std::max<std::size_t>(valuesSize, std::size_t{ParamDefinitions[i]->Offset} +
                                                           ParamDefinitions[i]->DataSize + 1);
    }
    if (ParamBuffer != nullptr) values.assign(ParamBuffer, ParamBuffer + valuesSize);
    for (uint16_t i = 0; i < ParamCount; ++i) {
        const vorkelcn::TVORKELFieldDefinition& definition = *ParamDefinitions[i];
        if (definition.DataType != vorkelcn::dtBlob || definition.DataSize < 8) continue;
        uint8_t* slot = values.data() + definition.Offset + 1;
        const std::vector<uint8_t>* block = ParamBlock(platform::ReadLE<uint32_t>(slot, 4));
        // The handle has to be read before this line overwrites it. Two BLOBs with handles 12 and
        // 15 are sent as 0 and 1.
        platform::WriteLE<uint32_t>(slot, 4, static_cast<uint32_t>(blocks.size()));
        // A handle that names no block still adds an empty one, so the index just written stays
        // valid.
        blocks.push_back(block != nullptr ? *block : std::vector<uint8_t>());
        const int32_t count = platform::ReadLE<int32_t>(slot, 0);
        // Keeps the count within the block that is sent. For a block of 300 bytes, counts of 500
        // and -1 both become 300, while 200 stays 200.
        if (count < 0 || static_cast<std::size_t>(count) > blocks.back().size()) {
            platform::WriteLE<int32_t>(slot, 0, static_cast<int32_t>(blocks.back().size()));
        }
    }
    RunStatementRequest(
        vorkelcn::REQUEST_EXECUTESTMT,
        [&](vorkelen::TVORKELRemoteWire& Wire) {
            Wire.PackValue<int32_t>(FRemoteID);
            Wire.PackParameters(ParamCount, ParamDefinitions, values.data(), values.size(), blocks);
            // This is the public member, as the method has no parameter of that name. The reply is
            // read under the same condition, so the value must not change while the request runs.
            if (version >= kVersionPlan) Wire.PackBoolean(GeneratePlan);
            Wire.PackBoolean(SendProgress);
            Wire.PackBoolean(SendDataLost);
            Wire.PackBoolean(SendLog);
        },
        [&](vorkelen::TVORKELRemoteWire& Wire) {
            FExecutionTime = Wire.UnpackValue<double>();
            FRowsAffected = Wire.UnpackValue<int32_t>();
            if (version >= kVersionPlan && GeneratePlan) {
                Wire.UnpackValue<int32_t>();  // the length, which the text's own parameter repeats
                Wire.UnpackString(Plan);
            }
            vorkelen::TVORKELDatabaseManager& database = *FDatabaseManager;
            if (FStatementType == qtSelect) {
                // The cursor comes from RemotePrepare; execution only refreshes it from the rest
                // of this reply.
                if (FRemoteResultCursor == nullptr) ExecuteError("The statement has no result cursor");
                FRemoteResultCursor->RefreshRemoteResultSet(Wire);
                // Set only after a successful refresh. FRemoteResultCursor remains the owner, and
                // CloseRemoteResult clears both.
                FResultCursor = FRemoteResultCursor;
            } else if (FStatementType == qtStartTransaction) {
                platform::TStringList tables;
                if (version >= kVersionTransactionTables) {
                    const int32_t count = Wire.UnpackValue<int32_t>();
                    for (int32_t i = 0; i < count; ++i) {
                        std::string name;
                        Wire.UnpackString(name);
                        tables.Add(name);
                    }
                }
                // Brings the client's database into the state the server has reached. A
                // transaction already open here is left alone, and an empty table list is passed
                // as null.
                if (!database.InTransaction()) database.StartTransaction(true, tables.Count() > 0 ? &tables : nullptr);
            } else if (FStatementType == qtRollback) {
                // Skipped when the client's database has no transaction open; the commit below is
                // guarded in the same way.
                if (database.InTransaction()) database.RollbackTransaction(true);
            } else if (FStatementType == qtCommit) {
                if (database.InTransaction()) database.CommitTransaction(false, true, true);
            }
        });
}

void TVORKELStatementManager::RemoteSaveResult(const std::string& NewDatabaseName, const std::string& NewTableName,
                                               bool SendProgress) {
    // Only names travel, and the reply has no values to read. Progress arrives during the request
    // through the callback handler.
    RunStatementRequest(
        vorkelcn::REQUEST_SAVERESULT,
        [&](vorkelen::TVORKELRemoteWire& Wire) {
            Wire.PackValue<int32_t>(FRemoteID);
            Wire.PackString(NewDatabaseName);
            Wire.PackString(NewTableName);
            Wire.PackBoolean(SendProgress);
        },
        vorkelen::NoReplyParams);
}

}  // namespace vorkelsq
