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

namespace vorkelen {
class TVORKELSessionManager;
}

namespace vorkeltb {

class TVORKELDatabase;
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
};

}  // namespace vorkeltb
