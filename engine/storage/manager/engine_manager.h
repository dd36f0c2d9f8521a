// TVORKELEngineManager: the process-wide engine core, reached only through
// GetEngineManager(). It holds the engine's settings and limits (file
// extensions, cache limits, lock timeouts, table limits), computes the
// byte-range lock layout when the engine is activated, carries the engine
// signature and its digest, raises every engine failure with its code and
// context (RaiseError), and keeps the engine's locales, its hooks and the
// process-wide file registry. It starts and closes the sessions' managers
// and owns every session manager it started until it closes it or is reset.
//
// Settings are plain values without a lock: they are written while the engine
// is inactive and only read afterwards. Initialize and Reset run while no
// engine work is under way (the engine instance's activation lock). Error
// raising holds the error section; the locale settings swap holds the locale
// section (LockLocaleSettings); starting, closing and clearing sessions hold
// the session section, taken after the session component's own locks. The
// manager owns its locales and its session managers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/hooks/engine_hooks.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/manager/locales/locales.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/manager/services/server_services.h"
#include "engine/storage/support/sync_objects.h"
#include "platform/core/string_list.h"

namespace vorkelen {

class TVORKELFileRegistry;
class TVORKELSessionManager;

// The engine manager owns parts whose classes belong to the layers above it:
// its file registry and its session managers. Each of those layers frees its
// own part (file_registry.cpp, session_manager.cpp), so this header needs
// neither class.
struct TVORKELEnginePartDeleter {
    void operator()(TVORKELFileRegistry* Value) const;
    void operator()(TVORKELSessionManager* Value) const;
};

class TVORKELEngineManager {
public:
    TVORKELEngineManager();
    // Deactivates the engine first (Reset).
    ~TVORKELEngineManager();
    TVORKELEngineManager(const TVORKELEngineManager&) = delete;
    TVORKELEngineManager& operator=(const TVORKELEngineManager&) = delete;

    // ---- Activation -------------------------------------------------------

    // Activates the engine: builds the locale list, seeds the random
    // generator, takes the lock-file name, sets the table limits, computes
    // the lock layout and loads the custom functions. The server arguments
    // are taken as the engine component passes them; no database server is
    // built into this engine, so nothing uses them.
    void Initialize(const std::string& LockFile, const std::string& ServerName = {},
                    const std::string& ServerDescription = {}, const std::string& ServerMainAddress = {},
                    int32_t ServerMainPort = 0, int32_t ServerMainThreadCacheSize = 0,
                    const std::string& ServerAdminAddress = {}, int32_t ServerAdminPort = 0,
                    int32_t ServerAdminThreadCacheSize = 0, bool ServerEncryptedOnly = false,
                    const std::string& ServerEncryptionPassword = {}, const std::string& ServerConfigFileName = {},
                    const std::string& ServerConfigPassword = {});
    // Deactivates the engine: frees every session manager (with its
    // databases), then the custom functions, every registered file and the
    // locales. Settings, hooks, the signature and the last lock
    // layout keep their values.
    void Reset();
    bool Initialized() const { return FInitialized; }
    bool IsServer() const { return FIsServer; }
    void SetIsServer(bool Value) { FIsServer = Value; }

    // ---- Sessions (defined with the session manager, session_manager.cpp) ----

    // Makes a session manager owned by this engine manager, lists it and
    // hands it out in Value; it stays owned here.
    void StartSession(TVORKELSessionManager*& Value);
    // Takes a listed session manager off the list and frees it; one that is
    // not listed is left alone.
    void CloseSession(TVORKELSessionManager* Value);
    // Enter and leave the section around the session list.
    void LockSessionManagerList() { FSessionManagerSection.Enter(); }
    void UnlockSessionManagerList() { FSessionManagerSection.Leave(); }
    // Frees every listed session manager, the last started first, and
    // empties the list.
    void ClearSessionManagers();

    // ---- Table-format versions --------------------------------------------

    // True for the version bytes 0 to 6.
    static bool ValidVersion(uint8_t VersionByte);
    // "1.00" ... "4.00"; empty for an unknown byte.
    static std::string VersionToStr(uint8_t VersionByte);

    // ---- Signature ----------------------------------------------------------

    // The engine signature built into every program on the engine.
    static const std::string& BuiltInSignature();
    const std::string& Signature() const { return FSignature; }
    const vorkellb::TMD5Digest& SignatureDigest() const { return FSignatureDigest; }
    // Stores the signature and recomputes its digest.
    void SetSignature(const std::string& Value);
    // True when a file's or reply's digest is that of the current signature
    // or of the built-in one.
    bool AcceptsSignatureDigest(const vorkellb::TMD5Digest& Digest) const;
    // Raises 12036 with the table or file name when the digest is not accepted.
    void CheckSignatureDigest(const vorkellb::TMD5Digest& Digest, const std::string& TableName);

    // ---- Settings (change only while inactive) ----------------------------

    const std::string& DataExtension() const { return FDataExtension; }
    const std::string& IndexExtension() const { return FIndexExtension; }
    const std::string& BlobExtension() const { return FBlobExtension; }
    const std::string& DataBackupExtension() const { return FDataBackupExtension; }
    const std::string& IndexBackupExtension() const { return FIndexBackupExtension; }
    const std::string& BlobBackupExtension() const { return FBlobBackupExtension; }
    const std::string& DataUpgradeExtension() const { return FDataUpgradeExtension; }
    const std::string& IndexUpgradeExtension() const { return FIndexUpgradeExtension; }
    const std::string& BlobUpgradeExtension() const { return FBlobUpgradeExtension; }
    const std::string& DataTempExtension() const { return FDataTempExtension; }
    const std::string& IndexTempExtension() const { return FIndexTempExtension; }
    const std::string& BlobTempExtension() const { return FBlobTempExtension; }
    void SetDataExtension(const std::string& Value) { FDataExtension = Value; }
    void SetIndexExtension(const std::string& Value) { FIndexExtension = Value; }
    void SetBlobExtension(const std::string& Value) { FBlobExtension = Value; }
    void SetDataBackupExtension(const std::string& Value) { FDataBackupExtension = Value; }
    void SetIndexBackupExtension(const std::string& Value) { FIndexBackupExtension = Value; }
    void SetBlobBackupExtension(const std::string& Value) { FBlobBackupExtension = Value; }
    void SetDataUpgradeExtension(const std::string& Value) { FDataUpgradeExtension = Value; }
    void SetIndexUpgradeExtension(const std::string& Value) { FIndexUpgradeExtension = Value; }
    void SetBlobUpgradeExtension(const std::string& Value) { FBlobUpgradeExtension = Value; }
    void SetDataTempExtension(const std::string& Value) { FDataTempExtension = Value; }
    void SetIndexTempExtension(const std::string& Value) { FIndexTempExtension = Value; }
    void SetBlobTempExtension(const std::string& Value) { FBlobTempExtension = Value; }

    bool TempTablesInDatabase() const { return FTempTablesInDatabase; }
    void SetTempTablesInDatabase(bool Value) { FTempTablesInDatabase = Value; }

    int32_t MaxDataBufferSize() const { return FMaxDataBufferSize; }
    int32_t MaxDataBufferCount() const { return FMaxDataBufferCount; }
    int32_t MaxIndexBufferSize() const { return FMaxIndexBufferSize; }
    int32_t MaxIndexBufferCount() const { return FMaxIndexBufferCount; }
    int32_t MaxBlobBufferSize() const { return FMaxBlobBufferSize; }
    int32_t MaxBlobBufferCount() const { return FMaxBlobBufferCount; }
    void SetMaxDataBufferSize(int32_t Value) { FMaxDataBufferSize = Value; }
    void SetMaxDataBufferCount(int32_t Value) { FMaxDataBufferCount = Value; }
    void SetMaxIndexBufferSize(int32_t Value) { FMaxIndexBufferSize = Value; }
    void SetMaxIndexBufferCount(int32_t Value) { FMaxIndexBufferCount = Value; }
    void SetMaxBlobBufferSize(int32_t Value) { FMaxBlobBufferSize = Value; }
    void SetMaxBlobBufferCount(int32_t Value) { FMaxBlobBufferCount = Value; }

    uint8_t FilterIndexThreshhold() const { return FFilterIndexThreshhold; }
    void SetFilterIndexThreshhold(uint8_t Value) { FFilterIndexThreshhold = Value; }

    uint16_t ReadLockTimeout() const { return FReadLockTimeout; }
    uint16_t WriteLockTimeout() const { return FWriteLockTimeout; }
    uint16_t TransLockTimeout() const { return FTransLockTimeout; }
    void SetReadLockTimeout(uint16_t Value) { FReadLockTimeout = Value; }
    void SetWriteLockTimeout(uint16_t Value) { FWriteLockTimeout = Value; }
    void SetTransLockTimeout(uint16_t Value) { FTransLockTimeout = Value; }

    uint16_t MaxReadLockCount() const { return FMaxReadLockCount; }
    void SetMaxReadLockCount(uint16_t Value) { FMaxReadLockCount = Value; }

    // ---- Limits and lock layout (set by Initialize) -------------------------

    int64_t MaximumFileSize() const { return FMaximumFileSize; }
    int32_t MaximumNumRecords() const { return FMaximumNumRecords; }
    const std::string& LockFileName() const { return FLockFileName; }

    // Offsets and lengths in the lock file.
    int64_t FileLockByte() const { return FFileLockByte; }
    int64_t FileLockRange() const { return FFileLockRange; }
    int64_t TransLockByte() const { return FTransLockByte; }
    int64_t TransLockRange() const { return FTransLockRange; }
    int64_t ReadLockByte() const { return FReadLockByte; }
    int64_t ReadLockRange() const { return FReadLockRange; }
    int64_t WriteLockByte() const { return FWriteLockByte; }
    int64_t WriteLockRange() const { return FWriteLockRange; }
    int64_t TransWriteLockByte() const { return FTransWriteLockByte; }
    int64_t TransWriteLockRange() const { return FTransWriteLockRange; }
    // Offsets and lengths in a table's data file.
    int64_t RecordLockByte() const { return FRecordLockByte; }
    int64_t RecordLockRange() const { return FRecordLockRange; }
    int64_t SemaphoreLockByte() const { return FSemaphoreLockByte; }
    int64_t SemaphoreLockRange() const { return FSemaphoreLockRange; }

    // ---- Errors -------------------------------------------------------------

    // Records the code and its context as the last error and raises
    // EVORKELEngineError for it. Never returns.
    [[noreturn]] void RaiseError(uint16_t ErrorCode, const TVORKELErrorContext& Context = {});
    // The same with every context value as an argument, in the order of the
    // exception's fields.
    [[noreturn]] void RaiseError(uint16_t ErrorCode, const std::string& ErrorRemoteName,
                                 const std::string& ErrorUserName, const std::string& ErrorDatabaseName,
                                 const std::string& ErrorTableName, const std::string& ErrorFieldName,
                                 const std::string& ErrorIndexName, const std::string& ErrorMessage,
                                 const std::string& ErrorProcedureName, const std::string& ErrorScheduledEventName,
                                 int32_t ErrorLine, int32_t ErrorColumn, int32_t ErrorSessionID);

    // The text of a code, formatted from the last-error context, at most 254
    // bytes and never ending inside a double-byte character.
    std::string GetErrorString(uint16_t ErrorCode) const;
    // The same into Msg (at least 255 bytes), zero-terminated.
    void GetErrorString(uint16_t ErrorCode, char* Msg) const;
    // The symbolic name of a code, empty for a code without one.
    static std::string TranslateErrorConstant(uint16_t Value);
    // The name of a remote request code, empty for a code without one.
    static std::string TranslateRequestConstant(uint16_t Value);
    // Records the thread's last operating-system error (errno) as the pending
    // operating-system error number and returns the engine code it maps to.
    int32_t OSError();
    // The error code of an engine exception, 11047 for any other exception.
    static uint16_t ConvertExceptionToCode(const std::exception& E);
    // Sets the pending socket error number, taken by the next raise.
    void SetSocketErrorNumber(int32_t ErrorCode) { FSocketErrorNumber = ErrorCode; }

    // Forgets the last error: its number, its operating-system and socket
    // numbers and its context, whose texts and key values are otherwise held
    // until the next error. For a caller that must end a piece of work with
    // nothing of it left allocated (a fuzz run counts every allocation).
    void ClearLastError();
    uint16_t LastErrorNumber() const { return FLastErrorNumber; }
    int32_t LastOSErrorNumber() const { return FLastOSErrorNumber; }
    int32_t LastSocketErrorNumber() const { return FLastSocketErrorNumber; }
    const TVORKELErrorContext& LastErrorContext() const { return FLastError; }
    const std::string& LastErrorRemoteName() const { return FLastError.RemoteName; }
    const std::string& LastErrorUserName() const { return FLastError.UserName; }
    const std::string& LastErrorDatabaseName() const { return FLastError.DatabaseName; }
    const std::string& LastErrorTableName() const { return FLastError.TableName; }
    const std::string& LastErrorFieldName() const { return FLastError.FieldName; }
    const std::string& LastErrorIndexName() const { return FLastError.IndexName; }
    const std::string& LastErrorMessage() const { return FLastError.Message; }
    const std::string& LastErrorProcedureName() const { return FLastError.ProcedureName; }
    const std::string& LastErrorEventName() const { return FLastError.EventName; }
    int32_t LastErrorLine() const { return FLastError.Line; }
    int32_t LastErrorColumn() const { return FLastError.Column; }
    int32_t LastErrorSessionID() const { return FLastError.SessionID; }

    // ---- Locales (locales.cpp) ----------------------------------------------

    // Builds the locale list: "ANSI Standard" (ID 0) first, then the engine's
    // locales in name order.
    void PopulateLocales();
    // Entry 0 is the locale with ID 0. Built by Initialize, freed by Reset.
    const std::vector<std::unique_ptr<TVORKELLocale>>& LocaleList() const { return FLocaleList; }
    // True for 0 and for every locale the engine supports.
    bool IsValidLocale(int32_t LocaleID) const;
    // Whether some locale's Name equals the text, letter case ignored.
    bool IsValidLocaleConstant(const std::string& LocaleConstant) const;
    // The ID of the first locale so named (case ignored); 0 when none is.
    int32_t ConvertLocaleConstantToID(const std::string& LocaleConstant) const;
    // The Name of the first locale with that ID; empty when none has it.
    std::string ConvertIDToLocaleConstant(int32_t LocaleID) const;
    // The character map of the first locale with that ID, built on first use;
    // the identity map of locale 0 when none has it.
    pVORKELLocaleCharMap GetLocaleCharMap(int32_t LocaleID) const;
    // Clears List and adds every locale's Name in list order, each with its
    // ID as the item's object (LocaleIDOfObject reads it back).
    void GetLocaleNames(platform::TStringList& List) const;
    static int32_t LocaleIDOfObject(const void* Object) {
        return static_cast<int32_t>(reinterpret_cast<intptr_t>(Object));
    }
    // Enter and leave the locale section that whoever swaps the process-wide
    // format settings holds from saving them until restoring them.
    void LockLocaleSettings() { FLocaleSection.lock(); }
    void UnlockLocaleSettings() { FLocaleSection.unlock(); }
    // The format defaults of a locale.
    void GetDefaultLocaleSettings(int32_t LocaleID, TVORKELLocaleSettings& LocaleSettings) const;
    // Copies the process-wide format settings into the record.
    void GetLocaleSettings(TVORKELLocaleSettings& LocaleSettings) const;
    // Writes the record into the process-wide format settings.
    void SetLocaleSettings(const TVORKELLocaleSettings& NewLocaleSettings);

    // ---- File registry (files/file_registry.h) -------------------------------

    // The process-wide registry of operating-system and in-memory files.
    TVORKELFileRegistry& FileRegistry() { return *FFileRegistry; }

    // ---- Hooks (engine_hooks.h) ----------------------------------------------

    // The cipher, compression, full-text, custom-function and trigger hooks
    // with their built-in behaviour, and the custom-function table.
    TVORKELEngineHooks& Hooks() { return FHooks; }

private:
    // Make the file registry and free its files (file_registry.cpp).
    void MakeFileRegistry();
    void ResetFileRegistry();
    void StoreLastError(uint16_t ErrorCode, const TVORKELErrorContext& Context);

    bool FInitialized = false;
    bool FIsServer = false;
    std::recursive_mutex FLocaleSection;
    std::recursive_mutex FErrorSection;
    // Pending numbers: written without the error section, so atomic.
    std::atomic<int32_t> FOSErrorNumber{0};
    std::atomic<int32_t> FSocketErrorNumber{0};
    uint16_t FLastErrorNumber = 0;
    int32_t FLastOSErrorNumber = 0;
    int32_t FLastSocketErrorNumber = 0;
    TVORKELErrorContext FLastError;
    std::unique_ptr<TVORKELFileRegistry, TVORKELEnginePartDeleter> FFileRegistry;
    std::vector<std::unique_ptr<TVORKELLocale>> FLocaleList;
    int64_t FMaximumFileSize = 0;
    int32_t FMaximumNumRecords = 0;
    std::string FLockFileName;
    int64_t FFileLockByte = 0;
    int64_t FRecordLockByte = 0;
    int64_t FFileLockRange = 0;
    int64_t FTransLockRange = 0;
    int64_t FReadLockRange = 0;
    int64_t FWriteLockRange = 0;
    int64_t FTransWriteLockRange = 0;
    int64_t FRecordLockRange = 0;
    int64_t FTransLockByte = 0;
    int64_t FReadLockByte = 0;
    int64_t FWriteLockByte = 0;
    int64_t FTransWriteLockByte = 0;
    int64_t FSemaphoreLockByte = 0;
    int64_t FSemaphoreLockRange = 0;
    std::string FSignature;
    vorkellb::TMD5Digest FSignatureDigest{};
    std::string FDataExtension;
    std::string FIndexExtension;
    std::string FBlobExtension;
    std::string FDataBackupExtension;
    std::string FIndexBackupExtension;
    std::string FBlobBackupExtension;
    std::string FDataUpgradeExtension;
    std::string FIndexUpgradeExtension;
    std::string FBlobUpgradeExtension;
    std::string FDataTempExtension;
    std::string FIndexTempExtension;
    std::string FBlobTempExtension;
    bool FTempTablesInDatabase = false;
    int32_t FMaxDataBufferSize = 0;
    int32_t FMaxDataBufferCount = 0;
    int32_t FMaxIndexBufferSize = 0;
    int32_t FMaxIndexBufferCount = 0;
    int32_t FMaxBlobBufferSize = 0;
    int32_t FMaxBlobBufferCount = 0;
    uint8_t FFilterIndexThreshhold = 0;
    uint16_t FReadLockTimeout = 0;
    uint16_t FWriteLockTimeout = 0;
    uint16_t FTransLockTimeout = 0;
    uint16_t FMaxReadLockCount = 0;
    TVORKELEngineHooks FHooks;
    std::vector<std::unique_ptr<TVORKELSessionManager, TVORKELEnginePartDeleter>> FSessionManagerList;
    vorkellb::TVORKELCriticalSection FSessionManagerSection;

    // ---- Database server administration and notifications (server_admin.cpp)
    //
    // Work only in server mode: IsServer() with server services assigned.
    // Outside it every operation neither acts nor fails: list operations
    // clear their list, functions answer 0, a 0 date-time or false, and
    // in/out results stay untouched. In server mode a refusal of the server
    // becomes an engine error with the server's name as remote name and the
    // user, database, procedure or event name concerned.
public:
    // The server manager and configuration, set by the layer that runs the
    // server; not owned. Null outside server mode.
    TVORKELServerServices* ServerServices() const { return FServerServices; }
    void SetServerServices(TVORKELServerServices* Value) { FServerServices = Value; }

    void GetServerUserNames(platform::TStringList& List);
    void GetServerUser(const std::string& UserName, std::string& UserPassword, std::string& UserDescription,
                       bool& IsAdministrator, uint16_t& MaxConnections);
    void AddServerUser(const std::string& UserName, const std::string& UserPassword,
                       const std::string& UserDescription, bool IsAdministrator, uint16_t MaxConnections);
    void ModifyServerUser(const std::string& UserName, const std::string& UserPassword,
                          const std::string& UserDescription, bool IsAdministrator, uint16_t MaxConnections);
    void ModifyServerUserPassword(const std::string& UserName, const std::string& UserPassword);
    void DeleteServerUser(const std::string& UserName);

    void GetServerDatabaseNames(platform::TStringList& List);
    void GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription, std::string& ServerPath);
    // Refuses an empty name and the names "Memory" and "Remote_Query" (any
    // letter case) with 11293 before the configuration is asked.
    void AddServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                           const std::string& ServerPath);
    void ModifyServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                              const std::string& ServerPath);
    void DeleteServerDatabase(const std::string& DatabaseName);
    void GetServerDatabaseUserNames(const std::string& DatabaseName, platform::TStringList& List);
    void GetServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                               int32_t& UserRights);
    void AddServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                               int32_t RightsToAssign);
    void ModifyServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                  int32_t RightsToAssign);
    void DeleteServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser);

    void GetServerProcedureNames(platform::TStringList& List);
    void GetServerProcedure(const std::string& ProcedureName, std::string& ProcedureDescription);
    void AddServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
    void ModifyServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
    void DeleteServerProcedure(const std::string& ProcedureName);
    void GetServerProcedureUserNames(const std::string& ProcedureName, platform::TStringList& List);
    void GetServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                int32_t& UserRights);
    void AddServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                int32_t RightsToAssign);
    void ModifyServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                   int32_t RightsToAssign);
    void DeleteServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser);

    void GetServerEventNames(platform::TStringList& List);
    void GetServerEvent(const std::string& EventName, TVORKELServerEventSettings& Settings, double& EventLastRun);
    void AddServerEvent(const std::string& EventName, const TVORKELServerEventSettings& Settings);
    void ModifyServerEvent(const std::string& EventName, const TVORKELServerEventSettings& Settings);
    void DeleteServerEvent(const std::string& EventName);

    // Fills the settings and adds the addresses to the two lists.
    void GetServerConfig(bool& DenyLogins, uint16_t& MaxConnections, uint16_t& ConnectTimeout,
                         uint16_t& DeadSessionInterval, uint16_t& DeadSessionExpires, uint16_t& MaxDeadSessions,
                         std::string& TempDirectory, platform::TStringList& AuthorizedAddresses,
                         platform::TStringList& BlockedAddresses);
    // Stores a ConnectTimeout of at least 60 seconds and sets the
    // dead-session check to DeadSessionInterval seconds.
    void ModifyServerConfig(bool DenyLogins, uint16_t MaxConnections, uint16_t ConnectTimeout,
                            uint16_t DeadSessionInterval, uint16_t DeadSessionExpires, uint16_t MaxDeadSessions,
                            const std::string& TempDirectory, const platform::TStringList& AuthorizedAddresses,
                            const platform::TStringList& BlockedAddresses);

    double GetServerUTCDateTime();
    int64_t GetServerUpTime();
    double GetServerMemoryUsage();
    void StartMainServer();
    void StopMainServer();
    void StartAdminServer();
    void StopAdminServer();
    int32_t GetServerSessionCount();
    int32_t GetServerConnectedSessionCount();
    // True when a session is at SessionNum; only then are the results set.
    bool GetServerSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn, double& LastConnectedOn,
                              std::string& UserName, std::string& UserAddress, bool& IsEncryptedSession,
                              std::string& LastUserAddress);
    bool DisconnectServerSession(int32_t SessionID);
    bool RemoveServerSession(int32_t SessionID);

    // Notifications from the server: each calls its hook only in server
    // mode and when the hook is assigned; a hook's exception passes on.
    void ServerStart();
    // Also needs the server services.
    void ServerStop();
    void LogServerEvent(const TVORKELLogRecord& LogRecord);
    // The hook's count, 0 without it.
    int32_t GetServerLogCount();
    // A zero-filled record that the hook may fill.
    TVORKELLogRecord GetServerLogRecord(int32_t Number);
    // The UserData the hook gives the new connection; null without it.
    void* ServerConnect(bool IsEncrypted, const std::string& ConnectAddress);
    void ServerReconnect(bool IsEncrypted, const std::string& ConnectAddress, void* UserData);
    void ServerLogin(const std::string& UserName, void* UserData);
    void ServerLogout(void*& UserData);
    void ServerDisconnect(void* UserData, const std::string& LastConnectAddress);
    void ServerScheduledEvent(const std::string& EventName, bool& Completed);
    // Runs a server procedure for a client's session: clears OutParams and,
    // in server mode with OnServerProcedure assigned, calls it with the
    // session marked as inside the engine until the hook returns or raises.
    void ServerProcedure(TVORKELSessionManager* SessionManager, const std::string& ProcedureName,
                         const TVORKELParameterList& InParams, TVORKELParameterList& OutParams);

    TVORKELServerNotifyEvent OnServerStart;
    TVORKELServerNotifyEvent OnServerStop;
    TVORKELServerLogEventEvent OnServerLogEvent;
    TVORKELServerLogCountEvent OnServerLogCount;
    TVORKELServerLogRecordEvent OnServerLogRecord;
    TVORKELServerConnectEvent OnServerConnect;
    TVORKELServerReconnectEvent OnServerReconnect;
    TVORKELServerLoginEvent OnServerLogin;
    TVORKELServerLogoutEvent OnServerLogout;
    TVORKELServerDisconnectEvent OnServerDisconnect;
    TVORKELServerScheduledEventEvent OnServerScheduledEvent;
    TVORKELServerProcedureEvent OnServerProcedure;

private:
    // Server mode with the services to hand the work to.
    bool InServerMode() const { return FIsServer && FServerServices != nullptr; }
    [[noreturn]] void RaiseServerError(uint16_t ErrorCode, TVORKELErrorContext Context);
    TVORKELServerServices* FServerServices = nullptr;
    // ---- end of database server administration
};

// The process-wide engine manager: the one the installed engine instance
// owns, or the process-wide default while no instance is installed.
TVORKELEngineManager& GetEngineManager();

}  // namespace vorkelen
