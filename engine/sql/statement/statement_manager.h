// TVORKELStatementManager: one SQL statement on its way through the engine,
// and the one entry of SQL into it. It owns the shared expression parser
// (the statement parsers' token source, error code 11949), the type checker
// with the same error settings, the top query manager of the statement and
// the execution plan's lines; it prepares the statement with positions that
// point into the caller's whole script, describes and takes back the
// statement's `?` parameters, executes it, times it, counts its rows, returns
// the plan on request and fires the engine's SQL trigger after a success.
//
// Parameters travel as zero-filled field definitions named "Param_" + the
// 0-based position (FieldNum = position + 1) and one value buffer: for each
// parameter, at its 16-bit Offset, a null-flag byte (1 = value present) and
// DataSize bytes of value. A BLOB, or a string of more than 512 characters
// (described as a memo), has DataSize 8: a 32-bit byte count and a 32-bit
// handle of a block that this statement manager keeps for the exchange
// (ParamBlock, NewParamBlock, FreeParamBlock); no pointer enters the buffer.
//
// Ownership: made with a database manager, the statement manager registers
// with it (AddStatementManager), which frees it when it is freed first and
// resets it when it is reset; the holder may free it at any time, and its
// destructor leaves the database's list. The query manager, parser, checker
// and plan are owned; Reset frees them and a reset statement manager refuses
// every further preparation or execution with 11950. A statement manager made
// without a database manager (parsing only) registers nowhere. The exchange
// blocks are freed by their receiver or, at the latest, with the statement
// manager. A statement manager of a remote session forwards every operation
// to the server instead (statement_remote.cpp). Locks: none; one thread per
// statement; remote requests take the session's request lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/parse/expr_parser.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/expr/sql_services.h"
#include "engine/storage/database/statement_services.h"
#include "engine/storage/support/lists/base_object.h"
#include "engine/storage/values/field_definition.h"
#include "platform/core/string_list.h"

namespace vorkelen {
class TVORKELCursor;
class TVORKELDatabaseManager;
class TVORKELRemoteWire;
class TVORKELSessionManager;
}  // namespace vorkelen

namespace vorkelsq {

class TVORKELQueryManager;

// The most parameters a statement may have: the callers' arrays hold this many.
inline constexpr int32_t MaxStatementParameters = 1024;

class TVORKELStatementManager : public vorkellb::TVORKELHandleObject,
                                public vorkellb::TVORKELStatementManagerServices,
                                public vorkelen::TVORKELStatementServices {
public:
    // Registers with the database manager (which then owns it) when there is
    // one; its session is the database's.
    explicit TVORKELStatementManager(vorkelen::TVORKELDatabaseManager* DatabaseManager);
    // Both managers may be null for a statement that is only parsed.
    TVORKELStatementManager(vorkelen::TVORKELSessionManager* SessionManager,
                            vorkelen::TVORKELDatabaseManager* DatabaseManager);
    // Leaves the database manager's list, then Reset.
    ~TVORKELStatementManager() override;

    // Frees the query manager (with its sub-queries and cursors), the parser,
    // the checker and the plan, each reference cleared before its object is
    // freed. A second Reset does nothing.
    void Reset() override;
    bool IsReset() const { return FIsReset; }

    // A new, empty TVORKELQueryManager of this statement.
    std::unique_ptr<vorkellb::TVORKELQueryManagerServices> CreateQueryManager() override;

    // Parses and prepares one statement. SQLLineOffset and SQLColumnOffset are
    // the line and column at which SQLText starts in the caller's script, so
    // that error positions refer to the script. 11950 on a reset statement.
    void PrepareStatement(const std::string& SQLText, int32_t SQLLineOffset, int32_t SQLColumnOffset);

    // Executes the prepared statement with the given parameter values (none
    // when ParamCount is 0). ResultSet receives the result cursor of a SELECT
    // and null otherwise; Plan receives the plan's lines joined by CR LF when
    // GeneratePlan, else it comes back empty. The Send flags concern remote
    // sessions only. The SQL trigger fires only after a success.
    void ExecuteStatement(vorkelen::TVORKELCursor*& ResultSet, uint16_t ParamCount,
                          const vorkelcn::pVORKELFieldDefinition* ParamDefinitions, const uint8_t* ParamBuffer,
                          bool GeneratePlan, std::string& Plan, bool SendProgress, bool SendDataLost, bool SendLog);

    // Describes the parameters and their current values: fills one new
    // definition per parameter into ParamDefinitions and the value buffer
    // (left empty when there are none), appends the handle of each BLOB or
    // memo exchange block to BlobHandles (BlobCount counts them; the caller
    // frees them with FreeParamBlock). Returns the parameter count. More than
    // 1,024 parameters, or slots past 65,535 bytes, raise 11950.
    uint16_t GetStatementParameters(std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>>& ParamDefinitions,
                                    std::vector<uint8_t>& ParamBuffer, uint16_t& BlobCount,
                                    std::vector<uint32_t>& BlobHandles);
    // Takes the caller's values into the parameter tokens: entries past the
    // statement's parameters are ignored, missing ones leave their tokens as
    // they are. Returns 0.
    uint16_t SetStatementParameters(uint16_t ParamCount, const vorkelcn::pVORKELFieldDefinition* ParamDefinitions,
                                    const uint8_t* ParamBuffer);

    // The exchange blocks of BLOB and memo parameter values.
    uint32_t NewParamBlock(std::vector<uint8_t> Bytes);
    // Null for a handle that names no block (0 included).
    const std::vector<uint8_t>* ParamBlock(uint32_t Handle) const;
    void FreeParamBlock(uint32_t Handle);

    // Copies the current result into a new table (through the query manager).
    void SaveResultToTable(const std::string& NewDatabaseName, const std::string& NewTableName, bool SendProgress);

    // Raises 11950 "SQL execution error - " + the message, with the
    // database's proper name.
    [[noreturn]] void ExecuteError(const std::string& ErrorMessage) const;

    // ---- Properties ------------------------------------------------------------
    vorkellb::TVORKELExprParser& Parser() { return *FParser; }
    vorkellb::TVORKELExprVerifier& Verifier() { return *FVerifier; }
    vorkelen::TVORKELSessionManager* SessionManager() const { return FSessionManager; }
    vorkelen::TVORKELDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
    TVORKELQueryManager* QueryManager() const { return FQueryManager.get(); }
    platform::TStringList* Plan() const { return FPlan.get(); }
    uint8_t StatementType() const { return FStatementType; }
    double ExecutionTime() const { return FExecutionTime; }
    int32_t RowsAffected() const { return FRowsAffected; }
    int32_t ParametersCount() const { return FParametersCount; }
    bool IsLiveResult() const { return FIsLiveResult; }
    bool InPlaceResult() const { return FInPlaceResult; }
    bool SelectAllColumns() const { return FSelectAllColumns; }
    const std::string& TableName() const { return FTableName; }
    const std::string& SQLText() const { return FSQLText; }
    uint32_t LocaleID() const;
    // The result cursor of the last execution (null for every kind but SELECT).
    vorkelen::TVORKELCursor* ResultCursor() const { return FResultCursor; }
    bool WantLiveResult() const { return FWantLiveResult; }
    void SetWantLiveResult(bool Value) { FWantLiveResult = Value; }
    int32_t MaxNumOfRows() const { return FMaxNumOfRows; }
    // -1 (no limit) for any value below 0.
    void SetMaxNumOfRows(int32_t Value) { FMaxNumOfRows = Value < 0 ? -1 : Value; }

    bool GeneratePlan = false;
    uint8_t ProgressPercent = 0;

    bool IsRemote() const { return FRemote; }
    int32_t RemoteID() const { return FRemoteID; }

private:
    void CheckNotReset() const;

    // ---- Remote sessions (statement/statement_remote.cpp) -----------------------
    // One request in the session's frame, with the statement's callbacks
    // answered while the server works.
    template <typename PackFn, typename ReadFn>
    void RunStatementRequest(uint16_t Code, PackFn&& PackParams, ReadFn&& ReadReply);
    void RemoteCreate();
    // Failures are ignored.
    void RemoteReset();
    void FreeRemoteParameters();
    void RemotePrepare(const std::string& SQLText, int32_t SQLLineOffset, int32_t SQLColumnOffset);
    void RemoteExecute(uint16_t ParamCount, const vorkelcn::pVORKELFieldDefinition* ParamDefinitions,
                       const uint8_t* ParamBuffer, bool SendProgress, bool SendDataLost, bool SendLog,
                       std::string& Plan);
    void RemoteSaveResult(const std::string& NewDatabaseName, const std::string& NewTableName, bool SendProgress);
    // The client cursor on a SELECT's result, from the rest of a prepare
    // reply: reopened on "Remote_Query" for a canned result, on the database
    // the server names for a live one.
    void OpenRemoteResult(vorkelen::TVORKELRemoteWire& Wire);
    // Closes and frees the remote result cursor and closes its database.
    void CloseRemoteResult();

    vorkelen::TVORKELSessionManager* FSessionManager;
    vorkelen::TVORKELDatabaseManager* FDatabaseManager;
    bool FRegistered = false;
    bool FRemote = false;
    int32_t FRemoteID = 0;
    // The parameter trees a remote preparation unpacked; owned.
    std::vector<vorkellb::TVORKELExprToken*> FRemoteParameterTrees;
    std::string FRemoteResultDatabaseManagerName;
    vorkelen::TVORKELDatabaseManager* FRemoteResultDatabaseManager = nullptr;
    // Owned.
    vorkelen::TVORKELCursor* FRemoteResultCursor = nullptr;
    bool FIsReset = false;
    bool FPrepared = false;
    std::unique_ptr<vorkellb::TVORKELExprParser> FParser;
    std::unique_ptr<vorkellb::TVORKELExprVerifier> FVerifier;
    std::unique_ptr<TVORKELQueryManager> FQueryManager;
    std::unique_ptr<platform::TStringList> FPlan;
    int32_t FParametersCount = 0;
    uint8_t FStatementType = 0;
    double FExecutionTime = 0;
    bool FWantLiveResult = false;
    int32_t FMaxNumOfRows = -1;
    int32_t FRowsAffected = 0;
    bool FIsLiveResult = false;
    bool FInPlaceResult = false;
    bool FSelectAllColumns = false;
    std::string FTableName;
    std::string FSQLText;
    vorkelen::TVORKELCursor* FResultCursor = nullptr;
    std::map<uint32_t, std::vector<uint8_t>> FParamBlocks;
    uint32_t FNextParamBlock = 1;
};

}  // namespace vorkelsq
