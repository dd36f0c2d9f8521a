// TVORKELSessionManager: the engine side of one session. It holds the
// session's settings (private directory, progress steps, lock retries and
// wait, lock protocol, buffer flushing, change detection), the session's
// table passwords, the registry of the session's open database managers and
// the hooks through which the engine reaches back to the session component.
//
// A local session opens database managers on directories of this machine.
// A remote session is the client side of the remote protocol; its requests
// need the remote transport, which this build does not have: every remote
// request raises engine error 11280 ("A connection to the database server
// at '%s' cannot be established") with the session's remote name.
//
// Ownership: the engine manager makes session managers (StartSession) and
// owns them until CloseSession or its Reset frees them. The session manager
// owns its database managers (OpenDatabase hands one out with its use count
// raised; CloseDatabase takes it back and frees it with the last user),
// every password object it creates (a removed password is kept and reused
// until the session manager is freed, since open encrypted tables share its
// cipher state) and CallbackSessionObject.
//
// Locks: a local session is used from one thread at a time and takes no lock
// of its own; the session lock serialises the requests of a remote session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/base_object.h"
#include "engine/storage/engine_events.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/engine_thread.h"
#include "engine/storage/handle_objects.h"
#include "engine/storage/md5.h"
#include "engine/storage/password.h"
#include "engine/storage/remote_wire.h"
#include "engine/storage/sync_objects.h"

namespace vorkelen {

class TVORKELEngineManager;
class TVORKELDatabaseManager;

// Lock protocols of a session.
inline constexpr uint8_t lpPessimistic = 0;
inline constexpr uint8_t lpOptimistic = 1;

// Asks the session component for a table password: true when passwords may
// have been added and the caller should look again.
using TVORKELPasswordEvent = std::function<bool()>;
// The database server's path and rights hooks of the sessions it creates.
using TVORKELGetPathEvent = std::function<void(const std::string& DatabaseName, std::string& Path)>;
using TVORKELGetRightsEvent = std::function<void(const std::string& DatabaseName, int32_t& Rights)>;
using TVORKELCheckRightsEvent = std::function<void(TVORKELDatabaseManager* DatabaseManager, uint8_t RightToCheck)>;
// Progress of a server procedure; Abort ends it.
using TVORKELProcedureProgressEvent =
    std::function<void(const std::string& Status, uint16_t PercentDone, bool& Abort)>;
// Told when a database manager drops a cursor or statement manager from its
// lists; the object is the cursor's or statement's own.
using TVORKELRemoveHandleObjectEvent = std::function<void(const void* ObjectToRemove)>;

class TVORKELSessionManager : public vorkellb::TVORKELBaseObject, public TVORKELHookSession {
public:
    // The largest number of database managers open at once in one session.
    static constexpr int32_t MaxDatabases = 512;
    static constexpr int32_t DefaultPort = 12005;

    explicit TVORKELSessionManager(TVORKELEngineManager* Owner);
    // Stops what runs, resets the databases, frees the database managers
    // while the session lock and the passwords still exist, then the rest.
    ~TVORKELSessionManager() override;

    // ---- Settings -------------------------------------------------------------

    TVORKELEngineManager* EngineManager() const { return FEngineManager; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value) { FName = Value; }

    // The stored directory; when empty, the current directory with a
    // trailing separator.
    std::string GetPrivateDirectory() const;
    // Trimmed, with a trailing separator; empty stays empty.
    void SetPrivateDirectory(const std::string& Value);
    uint16_t Progress() const { return FProgress; }
    void SetProgress(uint16_t Value);
    // 100 div Progress; 100 for no steps.
    uint16_t GetProgressPercent() const;
    bool ForceBufferFlush() const { return FForceBufferFlush; }
    void SetForceBufferFlush(bool Value);
    bool StrictChangeDetection() const { return FStrictChangeDetection; }
    void SetStrictChangeDetection(bool Value);
    uint8_t LockRetries() const { return FLockRetries; }
    void SetLockRetries(uint8_t Value);
    uint16_t LockWait() const { return FLockWait; }
    void SetLockWait(uint16_t Value);
    uint8_t LockProtocol() const { return FLockProtocol; }
    void SetLockProtocol(uint8_t Value);

    bool IsRemote() const { return FIsRemote; }
    // Changed only while not connected.
    void SetIsRemote(bool Value);
    // True when the engine runs as a database server and no engine event
    // handler runs on this session: the sessions a server makes for its clients.
    bool IsServer() const;
    bool InsideEngine() const override { return FInsideEngine; }
    // Setting it saves OnPassword aside; clearing it puts the saved hook back.
    void SetInsideEngine(bool Value) override;

    // Remote settings, used at the next connect, send or receive.
    bool IsEncrypted() const { return FIsEncrypted; }
    void SetIsEncrypted(bool Value);
    const std::string& EncryptPassword() const { return FEncryptPassword; }
    void SetEncryptPassword(const std::string& Value);
    uint8_t Compression() const { return FCompression; }
    void SetCompression(uint8_t Value) { FCompression = Value; }
    uint16_t TimeOut() const { return FTimeOut; }
    void SetTimeOut(uint16_t Value) { FTimeOut = Value; }
    bool Ping() const { return FPing; }
    void SetPing(bool Value) { FPing = Value; }
    uint16_t PingInterval() const { return FPingInterval; }
    void SetPingInterval(uint16_t Value) { FPingInterval = Value; }
    bool Pinging() const { return FPinging; }
    const std::string& Host() const { return FHost; }
    void SetHost(const std::string& Value) { FHost = Value; }
    const std::string& Address() const { return FAddress; }
    void SetAddress(const std::string& Value) { FAddress = Value; }
    int32_t Port() const { return FPort; }
    void SetPort(int32_t Value) { FPort = Value; }
    const std::string& Service() const { return FService; }
    void SetService(const std::string& Value) { FService = Value; }
    const std::string& UserName() const { return FUserName; }
    void SetUserName(const std::string& Value) { FUserName = Value; }
    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& Value) { FPassword = Value; }
    bool Tracing() const { return FTracing; }
    void SetTracing(bool Value) { FTracing = Value; }
    int32_t RemoteID() const { return FRemoteID; }
    bool Connected() const { return FConnected; }
    bool LoggedIn() const { return FLoggedIn; }
    // The server's engine version as fixed point with 4 decimals (4.50 is 45000).
    int64_t RemoteEngineVersion() const { return FRemoteEngineVersion; }
    void SetRemoteEngineVersion(int64_t Value) { FRemoteEngineVersion = Value; }
    int32_t RemoteEngineBuildNumber() const { return FRemoteEngineBuildNumber; }
    const std::string& RemoteUniqueID() const { return FRemoteUniqueID; }
    void SetRemoteUniqueID(const std::string& Value) { FRemoteUniqueID = Value; }
    // The server's name in messages: Host, or Address when Host is empty.
    std::string GetRemoteLocation() const;
    // Raises 11280 with the remote name: remote requests cannot be sent.
    [[noreturn]] void RaiseRemoteUnavailable() const;

    int32_t SessionLastAutoInc() const { return FSessionLastAutoInc; }
    void SetSessionLastAutoInc(int32_t Value) { FSessionLastAutoInc = Value; }
    // An object of the dataset components for engine events on this session; owned.
    vorkellb::TVORKELBaseObject* CallbackSessionObject() const { return FCallbackSessionObject.get(); }
    void SetCallbackSessionObject(std::unique_ptr<vorkellb::TVORKELBaseObject> Value) {
        FCallbackSessionObject = std::move(Value);
    }
    vorkellb::TVORKELCriticalSection& SessionLock() { return FSessionLock; }
    // The send and receive buffers of a remote session and the packing and
    // unpacking of its messages; used under the session lock.
    TVORKELRemoteWire& RemoteWire() { return FRemoteWire; }
    const TVORKELRequestHeader& LastRequestHeader() const { return FRemoteWire.LastRequestHeader(); }

    // ---- Passwords --------------------------------------------------------------

    // Empty or known passwords change nothing; a removed one comes back as
    // the same object.
    void AddPassword(const std::string& Value);
    // Moves the first matching password to the stack.
    void DeletePassword(const std::string& Value);
    // Moves every password to the stack, the last listed first.
    void DeleteAllPasswords();
    bool CheckForPassword(const std::string& Value) const;
    // The first listed password with that text (letter case counts); null when none.
    TVORKELPassword* GetDataPassword(const std::string& Value) const;
    // The first listed password whose own cipher turns Digest into its digest; null when none.
    TVORKELPassword* FindPasswordByDigest(const vorkellb::TMD5Digest& Digest) const;
    // Calls OnPassword; false without one.
    bool AskForPassword();
    const std::vector<std::unique_ptr<TVORKELPassword>>& PasswordList() const { return FPasswordList; }
    const std::vector<std::unique_ptr<TVORKELPassword>>& PasswordStack() const { return FPasswordStack; }

    // ---- Databases ----------------------------------------------------------------

    // The database manager of the directory (and, with CompareNames, of the
    // name), made and registered on first use; its use count is raised by
    // one. A 513th database manager raises "Handle objects container
    // capacity (512) exceeded" and registers nothing.
    TVORKELDatabaseManager* OpenDatabase(const std::string& DatabaseName, const std::string& DatabasePath,
                                         bool KeepSharedTablesOpen, bool NoRemoteCall, bool CompareNames);
    // One user less; the last frees the manager. Managers not registered or
    // unused are left alone.
    void CloseDatabase(TVORKELDatabaseManager* ExistingDatabaseManager, bool NoRemoteCall);
    void ResetDatabases(bool AResetCursors);
    bool GetHasOpenDirectories() const;
    vorkellb::TVORKELHandleObjects& DatabaseManagers() { return FDatabaseManagers; }
    void SetDatabaseEventHandlers(const TVORKELSteppedProgressEvent& SteppedProgressHandler,
                                  const TVORKELLogEvent& LogHandler, const TVORKELProgressEvent& ProgressHandler,
                                  const TVORKELDataLostEvent& DataLostHandler,
                                  const TVORKELAbortProgressEvent& AbortProgressHandler,
                                  const TVORKELFilterEvent& FilterHandler);

    // ---- Hook callers (nothing happens without the hook) ---------------------

    void DoGetPath(const std::string& DatabaseName, std::string& Path);
    void DoGetRights(const std::string& DatabaseName, int32_t& Rights);
    void DoCheckRights(TVORKELDatabaseManager* DatabaseManager, uint8_t RightToCheck);
    void DoProcedureProgress(const std::string& Status, uint16_t PercentDone, bool& Abort);
    void DoRemoveStatementManager(const void* ObjectToRemove);
    void DoRemoveCursor(const void* ObjectToRemove);

    TVORKELPasswordEvent OnPassword;
    TVORKELGetPathEvent OnGetPath;
    TVORKELGetRightsEvent OnGetRights;
    TVORKELCheckRightsEvent OnCheckRights;
    TVORKELProcedureProgressEvent OnProcedureProgress;
    TVORKELRemoveHandleObjectEvent OnRemoveStatementManager;
    TVORKELRemoveHandleObjectEvent OnRemoveCursor;

private:
    // Sends the session parameters to the server when remote and logged in.
    void SessionParamsChanged();
    bool TakeStackedPassword(const std::string& Value);
    void FreeStackedPasswords();
    // The registered managers in handle order.
    std::vector<TVORKELDatabaseManager*> RegisteredDatabaseManagers() const;
    TVORKELDatabaseManager* FindDatabaseManager(const std::string& Directory, const std::string& DatabaseName,
                                                bool CompareDirectories, bool CompareNames) const;
    // Makes and registers a manager with use count 1.
    TVORKELDatabaseManager* NewDatabaseManager(const std::string& DatabaseName, const std::string& Directory,
                                               bool KeepSharedTablesOpen);

    TVORKELEngineManager* FEngineManager;
    std::string FName;
    vorkellb::TVORKELHandleObjects FDatabaseManagers{MaxDatabases, false};
    std::string FPrivateDirectory;
    uint16_t FProgress = 20;
    std::vector<std::unique_ptr<TVORKELPassword>> FPasswordList;
    std::vector<std::unique_ptr<TVORKELPassword>> FPasswordStack;
    bool FForceBufferFlush = false;
    bool FStrictChangeDetection = false;
    uint8_t FLockRetries = 15;
    uint16_t FLockWait = 100;
    uint8_t FLockProtocol = lpPessimistic;
    bool FIsRemote = false;
    bool FInsideEngine = false;
    vorkellb::TVORKELCriticalSection FSessionLock;
    bool FPing = false;
    uint16_t FPingInterval = 60;
    std::unique_ptr<vorkellb::TVORKELThreadTimer> FPingTimer;
    bool FPinging = false;
    int32_t FRemoteID = 0;
    int64_t FRemoteEngineVersion = 0;
    int32_t FRemoteEngineBuildNumber = 0;
    std::string FRemoteUniqueID;
    bool FIsEncrypted = false;
    std::string FEncryptPassword;
    uint8_t FCompression = 0;
    bool FConnected = false;
    bool FLoggedIn = false;
    std::string FHost;
    std::string FAddress;
    int32_t FPort = DefaultPort;
    std::string FService;
    std::string FUserName;
    std::string FPassword;
    bool FTracing = false;
    uint16_t FTimeOut = 300;
    TVORKELPasswordEvent FSaveOnPassword;
    std::unique_ptr<vorkellb::TVORKELBaseObject> FCallbackSessionObject;
    int32_t FSessionLastAutoInc = 0;
    TVORKELRemoteWire FRemoteWire;
};

}  // namespace vorkelen
