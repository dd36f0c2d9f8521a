// TVORKELSession: the component face of one engine session. It keeps the
// session's settings, the list of its database components and, while
// active, the session manager that does the work. Sessions register with
// the engine instance; the first registered is the default session, and the
// dataset components' start-up makes it, named "Default".
//
// Activation first activates the engine and the default session, starts a
// session manager named SessionName + "_" + the session number, pushes the
// settings and hands the manager this session's password callback; a failure
// deactivates the session again. Settings reach the session manager only
// while the session is active. Passwords live in the session manager and go
// with it when the session is deactivated.
//
// The session asks for table passwords for the engine (GetPassword): its
// OnPassword event, else (unless the engine is a server) the platform's
// password dialog with this session's IDBSession interface, else no.
//
// Misuse raises the platform's database error with the component texts
// ("Cannot perform this operation on an active session", ...).
//
// Locks: the database section guards the database list; deactivation holds
// it while it closes the databases, then the engine manager takes its
// session section.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/storage/support/sync_objects.h"
#include "platform/core/string_list.h"
#include "platform/core/text.h"
#include "platform/db/component/component.h"
#include "platform/db/session/db_session.h"
#include "engine/dataset/remote/remote_types.h"

namespace vorkelen {
class TVORKELSessionManager;
}

namespace vorkeltb {

class TVORKELDatabase;
class TVORKELParam;
class TVORKELParams;
class TVORKELEngineInstance;
class TVORKELSession;

enum TLockProtocol { lpPessimistic, lpOptimistic };
enum TSessionType { stLocal, stRemote };

using TSessionNotifyEvent = std::function<void(TVORKELSession* Sender)>;
using TPasswordEvent = std::function<void(TVORKELSession* Sender, bool& Continue)>;

class TVORKELSession : public platform::TComponent, public platform::IDBSession {
public:
    explicit TVORKELSession(platform::TComponent* AOwner);
    ~TVORKELSession() override;

    platform::UnicodeString ClassName() const override { return u"TVORKELSession"; }
    void Loaded() override;
    void Notification(platform::TComponent* AComponent, platform::TOperation Operation) override;
    void SetName(const platform::UnicodeString& NewName) override;

    // ---- Activation ---------------------------------------------------------------

    bool Active() const { return FHandle != nullptr; }
    void SetActive(bool Value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    void CheckActive() const;
    void CheckInactive() const;
    // The session manager; activates the session first.
    vorkelen::TVORKELSessionManager* Handle();
    // Makes this session a wrapper of a session manager it does not own; the
    // session is then active without having started anything.
    void AcquireHandle(vorkelen::TVORKELSessionManager* SessionManager);
    bool AcquiredHandle() const { return FAcquiredHandle; }
    bool IsDefault() const { return FDefault; }
    bool StreamedActive() const { return FStreamedActive; }
    bool StoreActive() const { return FStoreActive; }
    void SetStoreActive(bool Value) { FStoreActive = Value; }

    // ---- Settings -------------------------------------------------------------------

    const platform::UnicodeString& SessionName() const { return FSessionName; }
    void SetSessionName(const platform::UnicodeString& Value);
    bool AutoSessionName() const { return FAutoSessionName; }
    void SetAutoSessionName(bool Value);
    int32_t SessionNumber() const { return FSessionNumber; }
    platform::UnicodeString EngineVersion() const;
    void SetEngineVersion(const platform::UnicodeString&) {}
    bool ForceBufferFlush() const { return FForceBufferFlush; }
    void SetForceBufferFlush(bool Value);
    bool KeepConnections() const { return FKeepConnections; }
    void SetKeepConnections(bool Value) { FKeepConnections = Value; }
    uint8_t LockRetryCount() const { return FLockRetryCount; }
    void SetLockRetryCount(uint8_t Value);
    uint16_t LockWaitTime() const { return FLockWaitTime; }
    void SetLockWaitTime(uint16_t Value);
    TLockProtocol LockProtocol() const { return FLockProtocol; }
    void SetLockProtocol(TLockProtocol Value);
    uint16_t ProgressSteps() const { return FProgressSteps; }
    // Values above 100 are ignored.
    void SetProgressSteps(uint16_t Value);
    bool StrictChangeDetection() const { return FStrictChangeDetection; }
    void SetStrictChangeDetection(bool Value);
    TSessionType SessionType() const { return FSessionType; }
    void SetSessionType(TSessionType Value);
    const platform::UnicodeString& PrivateDir() const { return FPrivateDir; }
    void SetPrivateDir(const platform::UnicodeString& Value);

    TPasswordEvent OnPassword;
    TSessionNotifyEvent OnStartup;
    TSessionNotifyEvent OnShutdown;

    // ---- Databases ------------------------------------------------------------------

    void AddDatabase(TVORKELDatabase* Database);
    void RemoveDatabase(TVORKELDatabase* Database);
    // The database so named (temporary ones too; a named or temporary one
    // only), letter case ignored; null when none is.
    TVORKELDatabase* FindDatabase(const platform::UnicodeString& DatabaseName);
    // The database so named, connected, with one user more; an unknown name
    // or a directory path gets a temporary database owned by the session.
    TVORKELDatabase* OpenDatabase(const platform::UnicodeString& DatabaseName);
    // One user less; at none, a database without KeepConnection is freed
    // (temporary) or closed.
    void CloseDatabase(TVORKELDatabase* Database);
    // Frees every temporary database without users.
    void DropConnections();
    // The names of the non-temporary databases, sorted.
    void GetDatabaseNames(platform::TStringList& List);
    // The table names of the database's directory.
    void GetTableNames(const platform::UnicodeString& DatabaseName, platform::TStringList& List);
    int32_t GetDatabaseCount();
    int32_t DatabaseCount() { return GetDatabaseCount(); }
    TVORKELDatabase* Databases(int32_t Index);

    // ---- Passwords ------------------------------------------------------------------

    void AddPassword(const platform::UnicodeString& Password) override;
    void RemovePassword(const platform::UnicodeString& Password) override;
    void RemoveAllPasswords() override;
    // Asks for a password for the engine: true when passwords may have been
    // added and the engine should look again.
    bool GetPassword();

    // ---- Automatic naming ---------------------------------------------------------

    // Refuses a second session of one owner next to an auto-named one.
    static void CheckAutoSession(platform::TComponent* Owner, bool WantsAuto, const TVORKELSession* Self);
    void UpdateAutoSessionName();
    void PropagateSessionName();
    // The databases of this session, and the datasets beside it or them,
    // that name it by PreviousName take its new name.
    void FollowRename(const platform::UnicodeString& PreviousName);

private:
    friend class TVORKELEngineInstance;

    void InternalSetActive(bool Value);
    void Deactivate();
    bool PasswordCallback() { return GetPassword(); }
    TVORKELDatabase* FindDatabaseFor(const platform::UnicodeString& DatabaseName, bool AnyDatabase);

    vorkelen::TVORKELSessionManager* FHandle = nullptr;
    bool FAcquiredHandle = false;
    std::vector<TVORKELDatabase*> FDatabases;
    std::unique_ptr<vorkellb::TVORKELCriticalSection> FDatabaseSection;
    bool FStreamedActive = false;
    bool FStoreActive = true;
    bool FKeepConnections = true;
    bool FDefault = false;
    bool FAutoSessionName = false;
    bool FUpdatingAutoSessionName = false;
    platform::UnicodeString FSessionName;
    int32_t FSessionNumber = -1;
    platform::UnicodeString FPrivateDir;
    uint16_t FProgressSteps = 20;
    bool FForceBufferFlush = false;
    bool FStrictChangeDetection = false;
    uint8_t FLockRetryCount = 15;
    uint16_t FLockWaitTime = 100;
    TLockProtocol FLockProtocol = lpPessimistic;
    TSessionType FSessionType = stLocal;

    // ==== Remote sessions and server administration (remote/) ================
    // The connection settings of a remote session (pushed into the session
    // manager at activation; the compression, trace, timeout and ping
    // settings also while active, the others only while inactive), the
    // remote events and the administration of the server over the wire.
    // Every remote operation needs an active session; texts are converted to
    // 8-bit going in and back coming out; lists are cleared first.
public:
    bool RemoteEncryption() const { return FRemoteEncryption; }
    void SetRemoteEncryption(bool Value);
    const platform::UnicodeString& RemoteEncryptionPassword() const { return FRemoteEncryptionPassword; }
    void SetRemoteEncryptionPassword(const platform::UnicodeString& Value);
    uint8_t RemoteCompression() const { return FRemoteCompression; }
    void SetRemoteCompression(uint8_t Value);
    const platform::UnicodeString& RemoteHost() const { return FRemoteHost; }
    void SetRemoteHost(const platform::UnicodeString& Value);
    const platform::UnicodeString& RemoteAddress() const { return FRemoteAddress; }
    void SetRemoteAddress(const platform::UnicodeString& Value);
    int32_t RemotePort() const { return FRemotePort; }
    void SetRemotePort(int32_t Value);
    const platform::UnicodeString& RemoteService() const { return FRemoteService; }
    void SetRemoteService(const platform::UnicodeString& Value);
    bool RemoteTrace() const { return FRemoteTrace; }
    void SetRemoteTrace(bool Value);
    const platform::UnicodeString& RemoteUser() const { return FRemoteUser; }
    void SetRemoteUser(const platform::UnicodeString& Value);
    const platform::UnicodeString& RemotePassword() const { return FRemotePassword; }
    void SetRemotePassword(const platform::UnicodeString& Value);
    // Seconds; below 60 becomes 60.
    uint16_t RemoteTimeout() const { return FRemoteTimeout; }
    void SetRemoteTimeout(uint16_t Value);
    bool RemotePing() const { return FRemotePing; }
    void SetRemotePing(bool Value);
    // Seconds; below 30 becomes 30.
    uint16_t RemotePingInterval() const { return FRemotePingInterval; }
    void SetRemotePingInterval(uint16_t Value);

    TRemoteLoginEvent OnRemoteLogin;
    TRemoteTimeoutEvent OnRemoteTimeout;
    TRemoteProgressEvent OnRemoteSendProgress;
    TRemoteProgressEvent OnRemoteReceiveProgress;
    TRemoteTraceEvent OnRemoteTrace;
    TRemoteReconnectEvent OnRemoteReconnect;
    TRemoteProcedureProgressEvent OnRemoteProcedureProgress;

    // Empty or 0 while inactive; the server-side read-outs are empty for
    // sessions of this engine, which never runs as a server.
    platform::UnicodeString CurrentRemoteUser() const;
    int32_t CurrentRemoteID() const;
    platform::UnicodeString CurrentServerUser() const { return {}; }
    platform::UnicodeString CurrentServerUserAddress() const { return {}; }

    void GetRemoteUserNames(platform::TStringList& List);
    void GetRemoteUser(const platform::UnicodeString& UserName, platform::UnicodeString& UserPassword,
                       uint16_t& MaxConnections, bool& IsAdministrator, platform::UnicodeString& UserDescription);
    void AddRemoteUser(const platform::UnicodeString& UserName, const platform::UnicodeString& UserPassword,
                       uint16_t MaxConnections, bool IsAdministrator, const platform::UnicodeString& UserDescription);
    void ModifyRemoteUser(const platform::UnicodeString& UserName, const platform::UnicodeString& UserPassword,
                          uint16_t MaxConnections, bool IsAdministrator, const platform::UnicodeString& UserDescription);
    void ModifyRemoteUserPassword(const platform::UnicodeString& UserName, const platform::UnicodeString& UserPassword);
    void DeleteRemoteUser(const platform::UnicodeString& UserName);
    void GetRemoteDatabaseNames(platform::TStringList& List);
    void GetRemoteDatabase(const platform::UnicodeString& DatabaseName, platform::UnicodeString& DatabaseDescription,
                           platform::UnicodeString& ServerPath);
    void AddRemoteDatabase(const platform::UnicodeString& DatabaseName,
                           const platform::UnicodeString& DatabaseDescription, const platform::UnicodeString& ServerPath);
    void ModifyRemoteDatabase(const platform::UnicodeString& DatabaseName,
                              const platform::UnicodeString& DatabaseDescription,
                              const platform::UnicodeString& ServerPath);
    void DeleteRemoteDatabase(const platform::UnicodeString& DatabaseName);
    void GetRemoteDatabaseUserNames(const platform::UnicodeString& DatabaseName, platform::TStringList& List);
    void GetRemoteDatabaseUser(const platform::UnicodeString& DatabaseName,
                               const platform::UnicodeString& AuthorizedUser, TDatabaseRights& UserRights);
    void AddRemoteDatabaseUser(const platform::UnicodeString& DatabaseName,
                               const platform::UnicodeString& AuthorizedUser, const TDatabaseRights& RightsToAssign);
    void ModifyRemoteDatabaseUser(const platform::UnicodeString& DatabaseName,
                                  const platform::UnicodeString& AuthorizedUser, const TDatabaseRights& RightsToAssign);
    void DeleteRemoteDatabaseUser(const platform::UnicodeString& DatabaseName,
                                  const platform::UnicodeString& AuthorizedUser);
    void GetRemoteProcedureNames(platform::TStringList& List);
    void GetRemoteProcedure(const platform::UnicodeString& ProcedureName,
                            platform::UnicodeString& ProcedureDescription);
    void AddRemoteProcedure(const platform::UnicodeString& ProcedureName,
                            const platform::UnicodeString& ProcedureDescription);
    void ModifyRemoteProcedure(const platform::UnicodeString& ProcedureName,
                               const platform::UnicodeString& ProcedureDescription);
    void DeleteRemoteProcedure(const platform::UnicodeString& ProcedureName);
    void GetRemoteProcedureUserNames(const platform::UnicodeString& ProcedureName, platform::TStringList& List);
    void GetRemoteProcedureUser(const platform::UnicodeString& ProcedureName,
                                const platform::UnicodeString& AuthorizedUser, TProcedureRights& UserRights);
    void AddRemoteProcedureUser(const platform::UnicodeString& ProcedureName,
                                const platform::UnicodeString& AuthorizedUser, const TProcedureRights& RightsToAssign);
    void ModifyRemoteProcedureUser(const platform::UnicodeString& ProcedureName,
                                   const platform::UnicodeString& AuthorizedUser,
                                   const TProcedureRights& RightsToAssign);
    void DeleteRemoteProcedureUser(const platform::UnicodeString& ProcedureName,
                                   const platform::UnicodeString& AuthorizedUser);
    void GetRemoteEventNames(platform::TStringList& List);
    void GetRemoteEvent(const platform::UnicodeString& EventName, TEventSettings& Settings, double& EventLastRun);
    void AddRemoteEvent(const platform::UnicodeString& EventName, const TEventSettings& Settings);
    void ModifyRemoteEvent(const platform::UnicodeString& EventName, const TEventSettings& Settings);
    void DeleteRemoteEvent(const platform::UnicodeString& EventName);
    void GetRemoteConfig(bool& DenyLogins, uint16_t& MaxConnections, platform::TStringList& BlockedAddresses,
                         platform::TStringList& AuthorizedAddresses, platform::UnicodeString& TempDirectory,
                         uint16_t& MaxDeadSessions, uint16_t& DeadSessionExpires, uint16_t& DeadSessionInterval,
                         uint16_t& ConnectTimeout);
    void ModifyRemoteConfig(bool DenyLogins, uint16_t MaxConnections, const platform::TStringList& BlockedAddresses,
                            const platform::TStringList& AuthorizedAddresses,
                            const platform::UnicodeString& TempDirectory, uint16_t MaxDeadSessions,
                            uint16_t DeadSessionExpires, uint16_t DeadSessionInterval, uint16_t ConnectTimeout);
    int32_t GetRemoteLogCount();
    TLogRecord GetRemoteLogRecord(int32_t Number);
    void StartRemoteServer();
    void StopRemoteServer();
    double GetRemoteUTCDateTime();
    double GetRemoteDateTime();
    int64_t GetRemoteUpTime();
    double GetRemoteMemoryUsage();
    int32_t GetRemoteSessionCount();
    int32_t GetRemoteConnectedSessionCount();
    bool GetRemoteSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn, double& LastConnectedOn,
                              platform::UnicodeString& UserName, platform::UnicodeString& UserAddress, bool& Encrypted,
                              platform::UnicodeString& LastUserAddress);
    bool DisconnectRemoteSession(int32_t SessionID);
    bool RemoveRemoteSession(int32_t SessionID);
    platform::UnicodeString GetRemoteEngineVersion();
    platform::UnicodeString GetRemoteServerName();
    platform::UnicodeString GetRemoteServerDescription();
    platform::UnicodeString GetRemoteMainAddress();
    platform::UnicodeString GetRemoteAdminAddress();
    int32_t GetRemoteMainPort();
    int32_t GetRemoteMainThreadCacheSize();
    int32_t GetRemoteAdminPort();
    int32_t GetRemoteAdminThreadCacheSize();
    void RemoveAllRemoteMemoryTables();

    // remote/session_procedures.cpp
    // The parameters of CallRemoteProcedure: its inputs before the call,
    // the procedure's outputs after it (cleared first).
    TVORKELParams& RemoteParams();
    TVORKELParam* RemoteParamByName(const platform::UnicodeString& Name);
    // At most 1023 inputs; a reply with more than 1024 outputs raises 15002
    // and leaves RemoteParams as they were.
    void CallRemoteProcedure(const platform::UnicodeString& ProcedureName);
    // A server engine's procedure reporting to its client; nothing elsewhere.
    void SendProcedureProgress(const platform::UnicodeString& Status, uint16_t PercentDone, bool& Abort);

private:
    // Step 6.5 of the activation and the first step of the deactivation.
    void ConnectRemote();
    void DisconnectRemote();
    bool RemoteLoginRelay(std::string& UserName, std::string& Password);
    vorkelen::TVORKELSessionManager& RemoteManager();

    bool FRemoteEncryption = false;
    platform::UnicodeString FRemoteEncryptionPassword = u"brindlewisp";
    uint8_t FRemoteCompression = 0;
    platform::UnicodeString FRemoteHost;
    platform::UnicodeString FRemoteAddress = u"127.0.0.1";
    int32_t FRemotePort = 12005;
    platform::UnicodeString FRemoteService;
    bool FRemoteTrace = false;
    platform::UnicodeString FRemoteUser;
    platform::UnicodeString FRemotePassword;
    uint16_t FRemoteTimeout = 300;
    bool FRemotePing = true;
    uint16_t FRemotePingInterval = 60;
    std::unique_ptr<TVORKELParams> FRemoteParams;
    // ==== end of remote sessions
};

}  // namespace vorkeltb
