// TVORKELSessionManager: the engine side of one session. It holds the
// session's settings (private directory, progress steps, lock retries and
// wait, lock protocol, buffer flushing, change detection), the session's
// table passwords, the registry of the session's open database managers and
// the hooks through which the engine reaches back to the session component.
//
// A local session opens database managers on directories of this machine.
// A remote session is the client side of the remote protocol: it connects
// to the database server, logs in, sends the session settings and runs the
// request cycle and the keep-alive pings (session_remote.cpp). Requests of
// the database, cursor and statement layers that are not built yet raise
// engine error 11280 ("A connection to the database server at '%s' cannot
// be established") with the session's remote name.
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

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/support/lists/base_object.h"
#include "engine/storage/manager/hooks/engine_events.h"
#include "engine/storage/manager/hooks/engine_hooks.h"
#include "engine/storage/support/engine_thread.h"
#include "engine/storage/support/lists/handle_objects.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/database/password.h"
#include "engine/storage/remote/remote_socket.h"
#include "engine/storage/remote/remote_wire.h"
#include "engine/storage/manager/services/server_services.h"
#include "engine/storage/support/sync_objects.h"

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
// Remote hooks: credentials for a login (true to try them); a reply that did
// not start in time (StayConnected comes in false); transfer progress; one
// trace record; asked before an interactive reconnect.
using TVORKELLoginEvent = std::function<bool(std::string& UserName, std::string& Password)>;
using TVORKELTimeoutEvent = std::function<void(bool& StayConnected)>;
using TVORKELSendReceiveEvent = std::function<void(int32_t NumBytes, uint16_t PercentDone)>;
using TVORKELTraceEvent = std::function<void(const TVORKELTraceRecord& TraceRecord)>;
using TVORKELReconnectEvent = std::function<void(bool& Continue, bool& StopAsking)>;
// A server callback the session manager does not answer itself (record
// filter, progress, log message, data lost): the handler reads the rest of
// the reply and, for the types that need one, sends the callback response.
using TVORKELRemoteCallbackEvent = std::function<void(uint16_t CallbackType)>;

class TVORKELSessionManager;

// The keep-alive thread of a remote session: each signal of its event sends
// one ping request under the session lock.
class TVORKELPingThread : public vorkellb::TVORKELThread {
public:
    explicit TVORKELPingThread(TVORKELSessionManager* Owner);
    ~TVORKELPingThread() override;

    // Wakes the thread (for a ping, or to see its terminated flag).
    void Ping() { FEvent.Signal(); }
    TVORKELSessionManager* SessionManager() const { return FSessionManager; }

protected:
    void Execute() override;

private:
    TVORKELSessionManager* FSessionManager;
    vorkellb::TVORKELEvent FEvent;
};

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
    // Starts or stops the keep-alive pings.
    void SetPing(bool Value);
    uint16_t PingInterval() const { return FPingInterval; }
    // A change restarts the pings with the new interval.
    void SetPingInterval(uint16_t Value);
    bool Pinging() const { return FPinging.load(); }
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
    // The server's name in messages: Host, or Address when Host is empty;
    // empty for a local session.
    std::string GetRemoteLocation() const;
    // Raises 11280 with the remote name: for remote requests not built yet.
    [[noreturn]] void RaiseRemoteUnavailable() const;
    // "4.50 Build 6": the server's version and build number.
    std::string GetRemoteEngineVersion() const;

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

    // ---- Remote connection and requests (session_remote.cpp) -----------------

    // Opens the connection and runs the connection handshake; nothing when
    // connected. Failures disconnect: 11280 when the server cannot be
    // reached, the server's code when it refuses.
    void Connect();
    // A new connection that keeps RemoteID, RemoteUniqueID and the cipher.
    void Reconnect();
    // Closes the connection; never raises.
    void Disconnect();
    // Closes only the transport and leaves Connected set: the next transfer
    // fails as on a broken line.
    void ChaosDisconnect();
    // Reconnects when not connected (asking OnReconnect when Interactive).
    void CheckForConnection(bool Interactive);
    void HandleReconnect();
    bool CheckReconnect(bool& Continue, bool& StopAsking);
    // Logs in (three invalid tries end in 11287) and starts the pings.
    void Login();
    // Logs out and disconnects; never raises.
    void Logout();
    void SetSessionParams();
    void RemoveAllRemoteMemoryTables();
    // The session lock around one request; EndRemoteRequest also shrinks
    // both buffers back to one step.
    void StartRemoteRequest();
    void EndRemoteRequest();
    // Sends the built request; a failure disconnects and raises 11276.
    void Send();
    // Reads the reply, answering the password and server-procedure
    // callbacks; another callback returns with its type in CallbackType.
    void Receive(uint16_t& CallbackType);
    // Send and Receive with one reconnect and repeat; callbacks that are
    // not the session manager's go to OnRemoteCallback (11285 when a
    // callback that needs an answer has no handler).
    void SendReceive();
    // The whole cipher context, if any, is freed.
    void FreeEncryptData();
    // Makes the traffic cipher from the digest of the encryption password.
    void MakeTrafficCipher();
    // The transport factory; null makes TCP sockets.
    void SetClientSocketFactory(TVORKELClientSocketFactory Value) { FSocketFactory = std::move(Value); }
    // The options the session gives to EndPack: compression, server version,
    // and the cipher while traffic is encrypted.
    TVORKELWireOptions WireOptions() const;
    // The cipher context for received replies, null when not encrypted.
    void* ReplyCipherData() const;
    bool PingThreadRunning() const { return FPingThread != nullptr; }
    const vorkellb::TMD5Digest& EncryptDigest() const { return FEncryptDigest; }

    TVORKELLoginEvent OnLogin;
    TVORKELTimeoutEvent OnTimeout;
    TVORKELSendReceiveEvent OnSend;
    TVORKELSendReceiveEvent OnReceive;
    TVORKELTraceEvent OnTrace;
    TVORKELReconnectEvent OnReconnect;
    TVORKELRemoteCallbackEvent OnRemoteCallback;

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
    friend class TVORKELPingThread;

    // Sends the session parameters to the server when remote and logged in.
    void SessionParamsChanged();

    // Remote steps (session_remote.cpp).
    void OpenSocket(uint8_t TraceEvent);
    void SendConnectParams();
    void SendReconnectParams();
    bool SendRequest();
    int ReceiveReply();
    bool DoLogin();
    bool DoTimeout();
    void DoSendProgress(int32_t NumBytes, uint16_t PercentDone);
    void DoReceiveProgress(int32_t NumBytes, uint16_t PercentDone);
    void DoTrace(uint8_t EventType, uint32_t ElapsedTime, const TVORKELRequestHeader* Request,
                 const TVORKELReplyHeader* Reply);
    void StartPinging();
    void StopPinging();
    void DoPingTimer();
    bool GetSocketConnected() const;
    bool WaitForReplyData(int32_t Timeout);
    int32_t ReceiveBytes(void* Buffer, int32_t Count);
    int32_t SendBytes(const void* Buffer, int32_t Count);
    // Reads exactly Count bytes, waiting for each part; false when the
    // connection fails or the server stays silent past the timeout.
    bool ReceiveExactly(uint8_t* Buffer, int32_t Count);
    // Waits for more of a reply that has started; false when the line is
    // gone or OnTimeout does not keep it.
    bool WaitMidReply();
    [[noreturn]] void RaiseRemote(uint16_t ErrorCode);

    // The request of a SendReceive, kept once a callback answer is about to
    // take its place in the send buffer, so that a repeat after a reconnect
    // sends the request and not the answer.
    struct TSavedRequest {
        bool Saved = false;
        std::vector<uint8_t> Buffer;
        TVORKELRequestHeader Header;
    };
    void SaveRequestBeforeAnswer();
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
    std::atomic<bool> FPinging{false};
    std::unique_ptr<TVORKELPingThread> FPingThread;
    bool FReconnectStopAsking = false;
    bool FInitializingConnection = false;
    int32_t FRemoteID = 0;
    int64_t FRemoteEngineVersion = 0;
    int32_t FRemoteEngineBuildNumber = 0;
    std::string FRemoteUniqueID;
    bool FIsEncrypted = false;
    std::string FEncryptPassword;
    vorkellb::TMD5Digest FEncryptDigest{};
    void* FEncryptData = nullptr;
    int32_t FEncryptDataSize = 0;
    uint8_t FCompression = 0;
    std::atomic<bool> FConnected{false};  // also read by the ping thread
    std::atomic<bool> FLoggedIn{false};
    std::string FHost;
    std::string FAddress;
    int32_t FPort = DefaultPort;
    std::string FService;
    std::string FUserName;
    std::string FPassword;
    bool FTracing = false;
    std::unique_ptr<TVORKELClientSocket> FSocket;
    TVORKELClientSocketFactory FSocketFactory;
    TSavedRequest* FSavedRequest = nullptr;
    uint16_t FTimeOut = 300;
    TVORKELPasswordEvent FSaveOnPassword;
    std::unique_ptr<vorkellb::TVORKELBaseObject> FCallbackSessionObject;
    int32_t FSessionLastAutoInc = 0;
    TVORKELRemoteWire FRemoteWire;

    // ---- Remote server administration and server procedures (session_admin.cpp)
    //
    // Each operation sends one request to the server and reads its reply
    // under the session lock, raising the server's error. On a session that
    // is not remote they send nothing: names lists are cleared, texts are
    // empty, numbers 0, Booleans false, the log record zero-filled, and
    // in/out results stay untouched. In/out results are set only once the
    // whole reply has been read.
public:
    void GetRemoteUserNames(platform::TStringList& UserNamesList);
    // From a server older than 4.09, MaxConnections comes back as 100.
    void GetRemoteUser(const std::string& UserName, std::string& UserPassword, std::string& UserDescription,
                       bool& IsAdministrator, uint16_t& MaxConnections);
    // MaxConnections goes only to servers of 4.09 or later.
    void AddRemoteUser(const std::string& UserName, const std::string& UserPassword,
                       const std::string& UserDescription, bool IsAdministrator, uint16_t MaxConnections);
    void ModifyRemoteUser(const std::string& UserName, const std::string& UserPassword,
                          const std::string& UserDescription, bool IsAdministrator, uint16_t MaxConnections);
    void ModifyRemoteUserPassword(const std::string& UserName, const std::string& UserPassword);
    void DeleteRemoteUser(const std::string& UserName);

    void GetRemoteDatabaseNames(platform::TStringList& DatabaseNamesList);
    void GetRemoteDatabase(const std::string& DatabaseName, std::string& DatabaseDescription, std::string& ServerPath);
    void AddRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                           const std::string& ServerPath);
    void ModifyRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                              const std::string& ServerPath);
    void DeleteRemoteDatabase(const std::string& DatabaseName);
    void GetRemoteDatabaseUserNames(const std::string& DatabaseName, platform::TStringList& DatabaseUserNamesList);
    void GetRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                               int32_t& UserRights);
    void AddRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                               int32_t RightsToAssign);
    void ModifyRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                  int32_t RightsToAssign);
    void DeleteRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser);

    void GetRemoteProcedureNames(platform::TStringList& ProcedureNamesList);
    void GetRemoteProcedure(const std::string& ProcedureName, std::string& ProcedureDescription);
    void AddRemoteProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
    void ModifyRemoteProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
    void DeleteRemoteProcedure(const std::string& ProcedureName);
    void GetRemoteProcedureUserNames(const std::string& ProcedureName,
                                     platform::TStringList& ProcedureUserNamesList);
    void GetRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                int32_t& UserRights);
    void AddRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                int32_t RightsToAssign);
    void ModifyRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                   int32_t RightsToAssign);
    void DeleteRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser);

    void GetRemoteEventNames(platform::TStringList& EventNamesList);
    void GetRemoteEvent(const std::string& EventName, TVORKELServerEventSettings& Settings, double& EventLastRun);
    void AddRemoteEvent(const std::string& EventName, const TVORKELServerEventSettings& Settings);
    void ModifyRemoteEvent(const std::string& EventName, const TVORKELServerEventSettings& Settings);
    void DeleteRemoteEvent(const std::string& EventName);

    // Adds the addresses to the two lists without clearing them.
    void GetRemoteConfig(bool& DenyLogins, uint16_t& MaxConnections, uint16_t& ConnectTimeout,
                         uint16_t& DeadSessionInterval, uint16_t& DeadSessionExpires, uint16_t& MaxDeadSessions,
                         std::string& TempDirectory, platform::TStringList& AuthorizedAddresses,
                         platform::TStringList& BlockedAddresses);
    void ModifyRemoteConfig(bool DenyLogins, uint16_t MaxConnections, uint16_t ConnectTimeout,
                            uint16_t DeadSessionInterval, uint16_t DeadSessionExpires, uint16_t MaxDeadSessions,
                            const std::string& TempDirectory, const platform::TStringList& AuthorizedAddresses,
                            const platform::TStringList& BlockedAddresses);

    int32_t GetRemoteLogCount();
    TVORKELLogRecord GetRemoteLogRecord(int32_t Number);
    void StartRemoteServer();
    void StopRemoteServer();
    double GetRemoteUTCDateTime();
    // The server's local time.
    double GetRemoteDateTime();
    int64_t GetRemoteUpTime();
    double GetRemoteMemoryUsage();
    std::string GetRemoteServerName();
    std::string GetRemoteServerDescription();
    std::string GetRemoteMainAddress();
    std::string GetRemoteAdminAddress();
    int32_t GetRemoteMainPort();
    int32_t GetRemoteAdminPort();
    int32_t GetRemoteMainThreadCacheSize();
    int32_t GetRemoteAdminThreadCacheSize();
    int32_t GetRemoteSessionCount();
    int32_t GetRemoteConnectedSessionCount();
    // The found flag; the details are read and set only when it is true.
    bool GetRemoteSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn, double& LastConnectedOn,
                              std::string& UserName, std::string& UserAddress, bool& IsEncryptedSession,
                              std::string& LastAddress);
    bool DisconnectRemoteSession(int32_t SessionID);
    bool RemoveRemoteSession(int32_t SessionID);

    // Calls a server procedure: OutParams is emptied, then, on a remote
    // session, filled from the reply (the list owns what it receives; the
    // server's progress callbacks reach OnProcedureProgress on the way).
    void CallRemoteProcedure(const std::string& ProcedureName, const TVORKELParameterList& InParams,
                             TVORKELParameterList& OutParams);
    // The server side of a client's procedure call: empties OutParams and
    // hands the call to the engine manager with this session.
    void ServerProcedure(const std::string& ProcedureName, const TVORKELParameterList& InParams,
                         TVORKELParameterList& OutParams);
    // ---- end of remote server administration
};

// Holds a session's remote request, from StartRemoteRequest to
// EndRemoteRequest, also when an exception passes.
class TVORKELRemoteRequestScope {
public:
    explicit TVORKELRemoteRequestScope(TVORKELSessionManager& Session) : FSession(Session) {
        FSession.StartRemoteRequest();
    }
    ~TVORKELRemoteRequestScope() { FSession.EndRemoteRequest(); }
    TVORKELRemoteRequestScope(const TVORKELRemoteRequestScope&) = delete;
    TVORKELRemoteRequestScope& operator=(const TVORKELRemoteRequestScope&) = delete;

private:
    TVORKELSessionManager& FSession;
};

}  // namespace vorkelen
