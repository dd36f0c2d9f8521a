// TVORKELEngineInstance: the process-wide engine behind every TVORKELEngine
// component. It owns the engine manager (which GetEngineManager returns while
// the instance exists), keeps the engine's settings and events, switches the
// engine on and off, and keeps the registry of session components with the
// numbers of auto-named sessions.
//
// The first engine component creates the instance and the last one frees it
// (engine_component.h). Creating it installs it as the engine core's global
// instance and installs the dataset components' raising routine; freeing it
// undoes both, and the engine core falls back to its default manager.
//
// Settings marked inactive-only raise "Cannot perform this operation when the
// engine is active" when changed while the engine is active, and change
// nothing then; a setter that gets the stored value does nothing; a changed
// value is pushed to the engine manager at once, except the lock-file name,
// the signature and the server settings, which reach the manager only through
// SetSignature and Initialize.
//
// Locks: the activation section around Active reads and writes, the session
// section around the registry and the session numbers. Shut-down takes the
// activation section, then (in CloseSessions) the session section.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/engine/engine_events.h"
#include "engine/dataset/functions/vorkel_functions.h"
#include "engine/dataset/remote/remote_types.h"
#include "engine/storage/manager/services/dataset_services.h"
#include "engine/storage/support/text/locale_string_list.h"
#include "engine/storage/support/sync_objects.h"
#include "platform/core/string_list.h"
#include "platform/core/text.h"

namespace vorkelen {
class TVORKELEngineManager;
class TVORKELSessionManager;
class TVORKELDatabaseManager;
class TVORKELCursorServices;
class TVORKELHookSession;
class TVORKELFunctionTable;
}  // namespace vorkelen

namespace vorkelcn {
class TVORKELFieldDefinition;
}

namespace vorkeltb {

class TVORKELSession;
class TVORKELDatabase;

enum TEngineType { etClient, etServer };

// The version text every engine component reports.
inline constexpr const char16_t* EngineVersionText = u"4.50 Build 6";

class TVORKELEngineInstance : public vorkelen::TVORKELEngineInstanceServices {
public:
    TVORKELEngineInstance();
    ~TVORKELEngineInstance() override;
    TVORKELEngineInstance(const TVORKELEngineInstance&) = delete;
    TVORKELEngineInstance& operator=(const TVORKELEngineInstance&) = delete;

    vorkelen::TVORKELEngineManager& EngineManager() override { return *FHandle; }
    vorkelen::TVORKELEngineManager* Handle() const { return FHandle.get(); }
    bool Destroying() const { return FDestroying; }

    // Every setting and event back to its default.
    void SetDefaults();

    // ---- Activation ------------------------------------------------------------

    bool GetActive();
    void SetActive(bool Value);
    void CheckActive() const;
    void CheckInactive() const;

    // ---- Settings -------------------------------------------------------------

    TEngineType EngineType() const { return FEngineType; }
    void SetEngineType(TEngineType Value);
    const platform::UnicodeString& EngineSignature() const { return FEngineSignature; }
    void SetEngineSignature(const platform::UnicodeString& Value);
    bool FilterRecordCounts() const { return FFilterRecordCounts; }
    void SetFilterRecordCounts(bool Value) { FFilterRecordCounts = Value; }
    const platform::UnicodeString& LockFileName() const { return FLockFileName; }
    void SetLockFileName(const platform::UnicodeString& Value);

    int32_t MaxTableDataBufferSize() const { return FMaxTableDataBufferSize; }
    int32_t MaxTableDataBufferCount() const { return FMaxTableDataBufferCount; }
    int32_t MaxTableIndexBufferSize() const { return FMaxTableIndexBufferSize; }
    int32_t MaxTableIndexBufferCount() const { return FMaxTableIndexBufferCount; }
    int32_t MaxTableBlobBufferSize() const { return FMaxTableBlobBufferSize; }
    int32_t MaxTableBlobBufferCount() const { return FMaxTableBlobBufferCount; }
    // Values below the minimum become the minimum.
    void SetMaxTableDataBufferSize(int32_t Value);
    void SetMaxTableDataBufferCount(int32_t Value);
    void SetMaxTableIndexBufferSize(int32_t Value);
    void SetMaxTableIndexBufferCount(int32_t Value);
    void SetMaxTableBlobBufferSize(int32_t Value);
    void SetMaxTableBlobBufferCount(int32_t Value);

    // The twelve file extensions; a value without a leading "." gets one.
    const platform::UnicodeString& TableDataExtension() const { return FTableDataExtension; }
    const platform::UnicodeString& TableIndexExtension() const { return FTableIndexExtension; }
    const platform::UnicodeString& TableBlobExtension() const { return FTableBlobExtension; }
    const platform::UnicodeString& TableDataBackupExtension() const { return FTableDataBackupExtension; }
    const platform::UnicodeString& TableIndexBackupExtension() const { return FTableIndexBackupExtension; }
    const platform::UnicodeString& TableBlobBackupExtension() const { return FTableBlobBackupExtension; }
    const platform::UnicodeString& TableDataUpgradeExtension() const { return FTableDataUpgradeExtension; }
    const platform::UnicodeString& TableIndexUpgradeExtension() const { return FTableIndexUpgradeExtension; }
    const platform::UnicodeString& TableBlobUpgradeExtension() const { return FTableBlobUpgradeExtension; }
    const platform::UnicodeString& TableDataTempExtension() const { return FTableDataTempExtension; }
    const platform::UnicodeString& TableIndexTempExtension() const { return FTableIndexTempExtension; }
    const platform::UnicodeString& TableBlobTempExtension() const { return FTableBlobTempExtension; }
    void SetTableDataExtension(const platform::UnicodeString& Value);
    void SetTableIndexExtension(const platform::UnicodeString& Value);
    void SetTableBlobExtension(const platform::UnicodeString& Value);
    void SetTableDataBackupExtension(const platform::UnicodeString& Value);
    void SetTableIndexBackupExtension(const platform::UnicodeString& Value);
    void SetTableBlobBackupExtension(const platform::UnicodeString& Value);
    void SetTableDataUpgradeExtension(const platform::UnicodeString& Value);
    void SetTableIndexUpgradeExtension(const platform::UnicodeString& Value);
    void SetTableBlobUpgradeExtension(const platform::UnicodeString& Value);
    void SetTableDataTempExtension(const platform::UnicodeString& Value);
    void SetTableIndexTempExtension(const platform::UnicodeString& Value);
    void SetTableBlobTempExtension(const platform::UnicodeString& Value);

    bool CreateTempTablesInDatabase() const { return FCreateTempTablesInDatabase; }
    void SetCreateTempTablesInDatabase(bool Value);
    uint8_t TableFilterIndexThreshhold() const { return FTableFilterIndexThreshhold; }
    // A value above 100 is ignored.
    void SetTableFilterIndexThreshhold(uint8_t Value);
    uint16_t TableReadLockTimeout() const { return FTableReadLockTimeout; }
    uint16_t TableWriteLockTimeout() const { return FTableWriteLockTimeout; }
    uint16_t TableTransLockTimeout() const { return FTableTransLockTimeout; }
    void SetTableReadLockTimeout(uint16_t Value);
    void SetTableWriteLockTimeout(uint16_t Value);
    void SetTableTransLockTimeout(uint16_t Value);
    uint16_t TableMaxReadLockCount() const { return FTableMaxReadLockCount; }
    // 0 is ignored.
    void SetTableMaxReadLockCount(uint16_t Value);

    // Database-server settings, handed to the engine manager's Initialize.
    const platform::UnicodeString& ServerName() const { return FServerName; }
    const platform::UnicodeString& ServerDescription() const { return FServerDescription; }
    const platform::UnicodeString& ServerMainAddress() const { return FServerMainAddress; }
    int32_t ServerMainPort() const { return FServerMainPort; }
    int32_t ServerMainThreadCacheSize() const { return FServerMainThreadCacheSize; }
    const platform::UnicodeString& ServerAdminAddress() const { return FServerAdminAddress; }
    int32_t ServerAdminPort() const { return FServerAdminPort; }
    int32_t ServerAdminThreadCacheSize() const { return FServerAdminThreadCacheSize; }
    bool ServerEncryptedOnly() const { return FServerEncryptedOnly; }
    const platform::UnicodeString& ServerEncryptionPassword() const { return FServerEncryptionPassword; }
    const platform::UnicodeString& ServerConfigFileName() const { return FServerConfigFileName; }
    const platform::UnicodeString& ServerConfigPassword() const { return FServerConfigPassword; }
    void SetServerName(const platform::UnicodeString& Value);
    void SetServerDescription(const platform::UnicodeString& Value);
    void SetServerMainAddress(const platform::UnicodeString& Value);
    void SetServerMainPort(int32_t Value);
    void SetServerMainThreadCacheSize(int32_t Value);
    void SetServerAdminAddress(const platform::UnicodeString& Value);
    void SetServerAdminPort(int32_t Value);
    void SetServerAdminThreadCacheSize(int32_t Value);
    void SetServerEncryptedOnly(bool Value);
    void SetServerEncryptionPassword(const platform::UnicodeString& Value);
    void SetServerConfigFileName(const platform::UnicodeString& Value);
    void SetServerConfigPassword(const platform::UnicodeString& Value);

    // The events; raised with this instance as Sender. The nine events that
    // replace built-in behaviour (cipher, compression, text-index filters,
    // custom functions) are set through their setters below, which also set
    // or clear the engine manager's hook.
    TVORKELEngineEvents Events;

    // ==== Event adapters and custom functions (adapters/, functions/) ====
    // The adapters turn the engine manager's hook calls into the events
    // above: engine objects become session, database and record components
    // (made on first use and kept on the engine objects), 8-bit texts become
    // platform text. A handler's ordinary exception inside a record or lock
    // trigger becomes engine error 11314, inside a transaction trigger
    // 11315, inside the SQL trigger 11316; engine errors pass unchanged.

    void SetOnCryptoInit(TCryptoInitEvent Value);
    void SetOnEncryptBlock(TCryptoBlockEvent Value);
    void SetOnDecryptBlock(TCryptoBlockEvent Value);
    void SetOnCryptoReset(TCryptoResetEvent Value);
    void SetOnCompress(TCompressEvent Value);
    void SetOnDecompress(TDecompressEvent Value);
    void SetOnTextIndexFilter(TTextIndexFilterEvent Value);
    void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent Value);
    void SetOnCustomFunction(TCustomFunctionEvent Value);

    // The declared custom functions (changed only while inactive).
    TVORKELFunctions& Functions() { return *FFunctions; }
    void SetFunctions(const TVORKELFunctions* Value);

    // Hook adapters; public so that the engine's calls can be replayed.
    void DoGetCustomFunctions(vorkelen::TVORKELFunctionTable& Definitions);
    void DoCustomFunction(const std::string& FunctionName, uint16_t InParamCount,
                          vorkelcn::TVORKELFieldDefinition* const* InParamDefinitions, const uint8_t* InRecordBuffer,
                          uint8_t ResultDataType, uint8_t ResultSubType, std::vector<uint8_t>& ResultBuffer);
    void DoTrigger(uint8_t TriggerType, vorkelen::TVORKELHookSession* SessionManager,
                   vorkelen::TVORKELDatabaseManager* DatabaseManager, vorkelen::TVORKELCursorServices* Cursor,
                   int32_t RecordNumber, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer);
    void DoError(uint8_t ErrorType, vorkelen::TVORKELHookSession* SessionManager,
                 vorkelen::TVORKELDatabaseManager* DatabaseManager, vorkelen::TVORKELCursorServices* Cursor,
                 int32_t RecordNumber, uint8_t* RecordBuffer, const std::exception& E, uint8_t& Response);
    void DoRecordLockTrigger(uint8_t TriggerType, vorkelen::TVORKELHookSession* SessionManager,
                             vorkelen::TVORKELDatabaseManager* DatabaseManager,
                             vorkelen::TVORKELCursorServices* Cursor, int32_t RecordNumber);
    void DoTransactionTrigger(uint8_t TriggerType, vorkelen::TVORKELHookSession* SessionManager,
                              vorkelen::TVORKELDatabaseManager* DatabaseManager, const platform::TStringList* Tables);
    void DoSQLTrigger(vorkelen::TVORKELHookSession* SessionManager, vorkelen::TVORKELDatabaseManager* DatabaseManager,
                      uint8_t StatementType, const std::string& SQL, double ExecutionTime, int32_t RowsAffected);
    // Server adapters: forward to the events when assigned.
    void DoServerStart();
    void DoServerStop();
    void DoServerLogEvent(const vorkelen::TVORKELLogRecord& LogRecord);
    void DoServerLogCount(int32_t& LogCount);
    void DoServerLogRecord(int32_t Number, vorkelen::TVORKELLogRecord& LogRecord);
    void DoServerConnect(bool IsEncrypted, const std::string& ConnectAddress, void*& UserData);
    void DoServerReconnect(bool IsEncrypted, const std::string& ConnectAddress, void* UserData);
    void DoServerLogin(const std::string& UserName, void* UserData);
    void DoServerLogout(void*& UserData);
    void DoServerDisconnect(void* UserData, const std::string& LastConnectAddress);
    void DoServerScheduledEvent(const std::string& EventName, bool& Completed);
    void DoServerProcedure(vorkelen::TVORKELSessionManager* SessionManager, const std::string& ProcedureName);

    // The callback session and database of an engine session and database
    // manager: made on first use, kept (and freed) by the engine object.
    TVORKELSession* CallbackSession(vorkelen::TVORKELHookSession* SessionManager);
    TVORKELDatabase* CallbackDatabase(vorkelen::TVORKELHookSession* SessionManager,
                                      vorkelen::TVORKELDatabaseManager* DatabaseManager);
    // ==== End of event adapters and custom functions ====

    // ---- Session registry -----------------------------------------------------

    // The first session registered becomes the default session.
    void AddSession(TVORKELSession* Session);
    void RemoveSession(TVORKELSession* Session);
    // An empty name gives the default session; otherwise the first session
    // so named, letter case ignored; null when none is.
    TVORKELSession* FindSession(const platform::UnicodeString& Name);
    // FindSession, or "Session name '%s' is not valid".
    TVORKELSession* SessionByName(const platform::UnicodeString& Name);
    void GetSessionNames(platform::TStringList& List);
    int32_t GetSessionCount();
    // The session so named (a new one without owner when none is), active.
    TVORKELSession* OpenSession(const platform::UnicodeString& Name);
    // The lowest free number, taken.
    int32_t AllocateSessionNumber();
    void ReleaseSessionNumber(int32_t Number);
    // Deactivates every session that owns its session manager, last first.
    void CloseSessions();
    // Frees every registered session, last first.
    void FreeSessions();

    // ---- Locales (engine active only) -------------------------------------------

    bool IsValidLocale(int32_t LocaleID);
    bool IsValidLocaleConstant(const platform::UnicodeString& LocaleConstant);
    int32_t ConvertLocaleConstantToID(const platform::UnicodeString& LocaleConstant);
    platform::UnicodeString ConvertIDToLocaleConstant(int32_t LocaleID);
    void GetLocaleNames(platform::TStringList& List);

    // ---- Full-text word splitting (helpers/engine_helpers.cpp) -----------------
    // The engine manager's word splitting with the given character sets
    // (texts of their members; an empty text is the empty set) and its
    // default parameters (the 22 stop words; the sets as texts). Character-set
    // texts keep every byte (helpers/char_set_text.h).
    void BuildWordList(const platform::UnicodeString& TableName, const platform::UnicodeString& FieldName,
                       bool PartialWords, bool Occurrences, const platform::UnicodeString& IncludeChars,
                       const platform::UnicodeString& SpaceChars, vorkellb::TVORKELLocaleStringList& WordList,
                       const platform::UnicodeString& WordBuffer);
    void GetDefaultTextIndexParams(platform::TStringList& StopWordsList, platform::UnicodeString& TextSpaceChars,
                                   platform::UnicodeString& TextIncludeChars);

private:
    void WireEngineHooks();
    // Clears the nine optional hooks of the engine manager.
    void ClearOptionalHooks();
    // Stores an inactive-only value: nothing when unchanged, the guard, then
    // Store and Push.
    template <typename T, typename Push>
    void ChangeInactive(T& Field, const T& Value, Push PushToManager);
    void SetExtension(platform::UnicodeString& Field, const platform::UnicodeString& Value,
                      void (vorkelen::TVORKELEngineManager::*Push)(const std::string&));

    std::unique_ptr<vorkelen::TVORKELEngineManager> FHandle;
    std::unique_ptr<vorkellb::TVORKELCriticalSection> FSection;
    std::unique_ptr<TVORKELFunctions> FFunctions;
    bool FDestroying = false;
    TEngineType FEngineType = etClient;
    platform::UnicodeString FEngineSignature;
    std::vector<TVORKELSession*> FSessions;
    std::unique_ptr<vorkellb::TVORKELCriticalSection> FSessionSection;
    std::vector<bool> FSessionNumbers;
    bool FFilterRecordCounts = true;
    platform::UnicodeString FLockFileName;
    int32_t FMaxTableDataBufferSize = 0;
    int32_t FMaxTableDataBufferCount = 0;
    int32_t FMaxTableIndexBufferSize = 0;
    int32_t FMaxTableIndexBufferCount = 0;
    int32_t FMaxTableBlobBufferSize = 0;
    int32_t FMaxTableBlobBufferCount = 0;
    platform::UnicodeString FTableDataExtension;
    platform::UnicodeString FTableIndexExtension;
    platform::UnicodeString FTableBlobExtension;
    platform::UnicodeString FTableDataBackupExtension;
    platform::UnicodeString FTableIndexBackupExtension;
    platform::UnicodeString FTableBlobBackupExtension;
    platform::UnicodeString FTableDataUpgradeExtension;
    platform::UnicodeString FTableIndexUpgradeExtension;
    platform::UnicodeString FTableBlobUpgradeExtension;
    platform::UnicodeString FTableDataTempExtension;
    platform::UnicodeString FTableIndexTempExtension;
    platform::UnicodeString FTableBlobTempExtension;
    bool FCreateTempTablesInDatabase = false;
    uint8_t FTableFilterIndexThreshhold = 0;
    uint16_t FTableReadLockTimeout = 0;
    uint16_t FTableWriteLockTimeout = 0;
    uint16_t FTableTransLockTimeout = 0;
    uint16_t FTableMaxReadLockCount = 0;
    platform::UnicodeString FServerName;
    platform::UnicodeString FServerDescription;
    platform::UnicodeString FServerMainAddress;
    int32_t FServerMainPort = 0;
    int32_t FServerMainThreadCacheSize = 0;
    platform::UnicodeString FServerAdminAddress;
    int32_t FServerAdminPort = 0;
    int32_t FServerAdminThreadCacheSize = 0;
    bool FServerEncryptedOnly = false;
    platform::UnicodeString FServerEncryptionPassword;
    platform::UnicodeString FServerConfigFileName;
    platform::UnicodeString FServerConfigPassword;

    // ==== Server administration (remote/) =======================================
    // Each needs an active engine, converts texts and sets, and calls the
    // engine manager's operation of the same name, which acts only when the
    // engine runs as a database server.
public:
    void GetServerUserNames(platform::TStringList& List);
    void GetServerUser(const platform::UnicodeString& UserName, platform::UnicodeString& UserPassword, uint16_t& MaxConnections, bool& IsAdministrator, platform::UnicodeString& UserDescription);
    void AddServerUser(const platform::UnicodeString& UserName, const platform::UnicodeString& UserPassword, uint16_t MaxConnections, bool IsAdministrator, const platform::UnicodeString& UserDescription);
    void ModifyServerUser(const platform::UnicodeString& UserName, const platform::UnicodeString& UserPassword, uint16_t MaxConnections, bool IsAdministrator, const platform::UnicodeString& UserDescription);
    void ModifyServerUserPassword(const platform::UnicodeString& UserName, const platform::UnicodeString& UserPassword);
    void DeleteServerUser(const platform::UnicodeString& UserName);
    void GetServerDatabaseNames(platform::TStringList& List);
    void GetServerDatabase(const platform::UnicodeString& DatabaseName, platform::UnicodeString& DatabaseDescription, platform::UnicodeString& ServerPath);
    void AddServerDatabase(const platform::UnicodeString& DatabaseName, const platform::UnicodeString& DatabaseDescription, const platform::UnicodeString& ServerPath);
    void ModifyServerDatabase(const platform::UnicodeString& DatabaseName, const platform::UnicodeString& DatabaseDescription, const platform::UnicodeString& ServerPath);
    void DeleteServerDatabase(const platform::UnicodeString& DatabaseName);
    void GetServerDatabaseUserNames(const platform::UnicodeString& DatabaseName, platform::TStringList& List);
    void GetServerDatabaseUser(const platform::UnicodeString& DatabaseName, const platform::UnicodeString& AuthorizedUser, TDatabaseRights& UserRights);
    void AddServerDatabaseUser(const platform::UnicodeString& DatabaseName, const platform::UnicodeString& AuthorizedUser, const TDatabaseRights& RightsToAssign);
    void ModifyServerDatabaseUser(const platform::UnicodeString& DatabaseName, const platform::UnicodeString& AuthorizedUser, const TDatabaseRights& RightsToAssign);
    void DeleteServerDatabaseUser(const platform::UnicodeString& DatabaseName, const platform::UnicodeString& AuthorizedUser);
    void GetServerProcedureNames(platform::TStringList& List);
    void GetServerProcedure(const platform::UnicodeString& ProcedureName, platform::UnicodeString& ProcedureDescription);
    void AddServerProcedure(const platform::UnicodeString& ProcedureName, const platform::UnicodeString& ProcedureDescription);
    void ModifyServerProcedure(const platform::UnicodeString& ProcedureName, const platform::UnicodeString& ProcedureDescription);
    void DeleteServerProcedure(const platform::UnicodeString& ProcedureName);
    void GetServerProcedureUserNames(const platform::UnicodeString& ProcedureName, platform::TStringList& List);
    void GetServerProcedureUser(const platform::UnicodeString& ProcedureName, const platform::UnicodeString& AuthorizedUser, TProcedureRights& UserRights);
    void AddServerProcedureUser(const platform::UnicodeString& ProcedureName, const platform::UnicodeString& AuthorizedUser, const TProcedureRights& RightsToAssign);
    void ModifyServerProcedureUser(const platform::UnicodeString& ProcedureName, const platform::UnicodeString& AuthorizedUser, const TProcedureRights& RightsToAssign);
    void DeleteServerProcedureUser(const platform::UnicodeString& ProcedureName, const platform::UnicodeString& AuthorizedUser);
    void GetServerEventNames(platform::TStringList& List);
    void GetServerEvent(const platform::UnicodeString& EventName, TEventSettings& Settings, double& EventLastRun);
    void AddServerEvent(const platform::UnicodeString& EventName, const TEventSettings& Settings);
    void ModifyServerEvent(const platform::UnicodeString& EventName, const TEventSettings& Settings);
    void DeleteServerEvent(const platform::UnicodeString& EventName);
    int32_t GetServerLogCount();
    void StartMainServer();
    void StopMainServer();
    void StartAdminServer();
    void StopAdminServer();
    double GetServerUTCDateTime();
    int64_t GetServerUpTime();
    double GetServerMemoryUsage();
    int32_t GetServerSessionCount();
    int32_t GetServerConnectedSessionCount();
    bool DisconnectServerSession(int32_t SessionID);
    bool RemoveServerSession(int32_t SessionID);
    // Fills the settings; the address lists are cleared first.
    void GetServerConfig(bool& DenyLogins, uint16_t& MaxConnections, platform::TStringList& BlockedAddresses,
                         platform::TStringList& AuthorizedAddresses, platform::UnicodeString& TempDirectory,
                         uint16_t& MaxDeadSessions, uint16_t& DeadSessionExpires, uint16_t& DeadSessionInterval,
                         uint16_t& ConnectTimeout);
    void ModifyServerConfig(bool DenyLogins, uint16_t MaxConnections, const platform::TStringList& BlockedAddresses,
                            const platform::TStringList& AuthorizedAddresses,
                            const platform::UnicodeString& TempDirectory, uint16_t MaxDeadSessions,
                            uint16_t DeadSessionExpires, uint16_t DeadSessionInterval, uint16_t ConnectTimeout);
    TLogRecord GetServerLogRecord(int32_t Number);
    bool GetServerSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn, double& LastConnectedOn,
                              platform::UnicodeString& UserName, platform::UnicodeString& UserAddress, bool& Encrypted,
                              platform::UnicodeString& LastUserAddress);
    // ==== end of server administration
};

}  // namespace vorkeltb
