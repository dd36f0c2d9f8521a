// The session component: life, activation, settings, passwords and automatic
// naming. Its databases are in session_databases.cpp.
#include "engine/dataset/session/session.h"

#include <algorithm>
#include <vector>

#include "engine/dataset/base/db_dataset.h"
#include "engine/dataset/database/database.h"
#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/engine/engine_component.h"
#include "engine/dataset/params/vorkel_params.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/os_environment.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace vorkeltb {
namespace {

// SetProgressSteps accepts 100 itself; 101 and above leave the old count in place.
constexpr uint16_t kMaxProgressSteps = 100;

// Dereferences the instance untested, so it is for callers that need an engine instance to exist.
// The destructor and GetPassword test the pointer themselves.
TVORKELEngineInstance& Engine() { return *GetGlobalEngineInstance(); }

// Clears a flag when the scope ends, also when an exception passes.
class TFlagScope {
public:
    explicit TFlagScope(bool& Flag) : FFlag(Flag) { FFlag = true; }
    // Resets to false, not to the earlier value, so two scopes on one flag must not be nested.
    ~TFlagScope() { FFlag = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& FFlag;
};

// Called from the constructor's initializer list, so a refusal comes before the session is
// registered with the engine. Self is null because the new session is not yet among the owner's
// components.
platform::TComponent* CheckedOwner(platform::TComponent* AOwner) {
    TVORKELSession::CheckAutoSession(AOwner, false, nullptr);
    return AOwner;
}

}  // namespace

TVORKELSession::TVORKELSession(platform::TComponent* AOwner)
    : platform::TComponent(CheckedOwner(AOwner)),
      FDatabaseSection(std::make_unique<vorkellb::TVORKELCriticalSection>()) {
    // -1 stands for no allocated number; SetAutoSessionName replaces it when automatic naming is
    // turned on.
    FSessionNumber = -1;
    Engine().AddSession(this);
    FPrivateDir = platform::AnsiToUnicode(vorkellb::OSGetTempPath());
    FStoreActive = true;
}

TVORKELSession::~TVORKELSession() {
    Destroying();
    try {
        SetActive(false);
    } catch (...) {
        // The session goes all the same; its manager was closed on the way.
    }
    // The temporary databases this session made go while it is whole.
    DestroyComponents();
    // Databases of other owners bound to this session hear of its end now,
    // while its database list still exists; a database of the default
    // session is left without one.
    std::vector<TVORKELDatabase*> bound;
    {
        // The list is copied under the section and walked without it, so SessionFreed may change
        // FDatabases without upsetting the loop.
        vorkellb::TVORKELSectionGuard guard(*FDatabaseSection);
        bound = FDatabases;
    }
    for (auto it = bound.rbegin(); it != bound.rend(); ++it) (*it)->SessionFreed(this);
    TVORKELEngineInstance* engine = GetGlobalEngineInstance();
    if (engine != nullptr) {
        // Turning automatic naming off has already returned the number, so it is released here
        // just for a session that is still auto-named.
        if (FAutoSessionName) engine->ReleaseSessionNumber(FSessionNumber);
        engine->RemoveSession(this);
    }
    // Activating another session activates the default one first, so this pointer must not outlive
    // the object.
    if (GetDefaultSession() == this) detail::SetDefaultSession(nullptr);
}

// ---- Activation ----------------------------------------------------------------------------

void TVORKELSession::SetActive(bool Value) {
    // While the component is being streamed in, the request is just recorded; Loaded carries it
    // out later.
    if (HasState(platform::csLoading) || HasState(platform::csReading)) {
        FStreamedActive = Value;
        return;
    }
    if (Value != Active()) InternalSetActive(Value);
}

void TVORKELSession::CheckActive() const {
    if (!Active()) platform::DatabaseError(u"Cannot perform this operation on an inactive session");
}

void TVORKELSession::CheckInactive() const {
    if (Active()) platform::DatabaseError(u"Cannot perform this operation on an active session");
}

// While the component is loading, SetActive just records the request, so an inactive session
// returns null here.
vorkelen::TVORKELSessionManager* TVORKELSession::Handle() {
    if (!Active()) SetActive(true);
    return FHandle;
}

void TVORKELSession::InternalSetActive(bool Value) {
    if (!Value) {
        Deactivate();
        return;
    }
    if (TVORKELEngine* engine = GetGlobalEngine()) {
        engine->SetActive(true);
    } else {
        Engine().SetActive(true);
    }
    // Runs while the session is still inactive and before the name is checked, so the handler can
    // still supply the name or change settings that CheckInactive protects.
    if (OnStartup) OnStartup(this);
    if (FSessionName.empty()) platform::DatabaseError(u"Session name is missing");
    TVORKELSession* default_session = GetDefaultSession();
    // The test against this is needed: the default session is itself still inactive at this point,
    // and activating it again would recurse without end.
    if (default_session != nullptr && default_session != this) default_session->SetActive(true);
    vorkelen::TVORKELEngineManager& manager = Engine().EngineManager();
    // Active() is true as soon as FHandle is set, before the settings below are pushed. From here
    // on a failure has a session manager to close, hence the try.
    manager.StartSession(FHandle);
    try {
        // An auto-named component Session1 with number 0 has the session name "Session1_1", and
        // its manager is named "Session1_1_0". Without an allocated number, "Sales" gives
        // "Sales_-1".
        FHandle->SetName(platform::UnicodeToAnsi(FSessionName) + "_" + std::to_string(FSessionNumber));
        FHandle->SetPrivateDirectory(platform::UnicodeToAnsi(FPrivateDir));
        FHandle->SetStrictChangeDetection(FStrictChangeDetection);
        FHandle->SetForceBufferFlush(FForceBufferFlush);
        FHandle->SetLockRetries(FLockRetryCount);
        FHandle->SetLockWait(FLockWaitTime);
        // The enumerator's number goes over as it is, 0 for pessimistic and 1 for optimistic, so
        // reordering TLockProtocol would change what the manager receives.
        FHandle->SetLockProtocol(static_cast<uint8_t>(FLockProtocol));
        FHandle->SetProgress(FProgressSteps);
        FHandle->OnPassword = [this] { return PasswordCallback(); };
        FHandle->SetInsideEngine(true);
        if (FSessionType == stRemote) {
            ConnectRemote();
        } else {
            FHandle->SetIsRemote(false);
        }
    } catch (...) {
        // Cleans up through the normal path, so OnShutdown can also fire for an activation that
        // never completed.
        Deactivate();
        throw;
    }
}

void TVORKELSession::Deactivate() {
    {
        vorkellb::TVORKELSectionGuard guard(*FDatabaseSection);
        // Runs from the back because closing or freeing a database may shrink the list, by more
        // than one entry too. With three databases, i starts at 2; if that step leaves one entry,
        // i = 1 is skipped by the range test and i = 0 is still handled.
        for (std::size_t i = FDatabases.size(); i-- > 0;) {
            if (i >= FDatabases.size()) continue;
            TVORKELDatabase* database = FDatabases[i];
            if (database->AcquiredHandle()) continue;
            // A database already in its own destruction must not be deleted a second time, so it
            // is just disconnected.
            if (database->Temporary() && !database->HasState(platform::csDestroying)) {
                delete database;
            } else {
                database->SetConnected(false);
            }
        }
    }
    // Comes before CloseSession, while the manager still exists. An acquired manager is not logged
    // out here.
    if (!FAcquiredHandle && FHandle != nullptr) DisconnectRemote();
    if (FAcquiredHandle) {
        // The session manager is someone else's and stays.
        FAcquiredHandle = false;
    } else if (FHandle != nullptr) {
        vorkelen::TVORKELSessionManager* manager = FHandle;
        manager->EngineManager()->CloseSession(manager);
    }
    // Active() turns false here, so an OnShutdown handler sees an inactive session.
    FHandle = nullptr;
    if (OnShutdown) OnShutdown(this);
}

// Settings flow the other way here: the manager's values are read into the fields. They are
// assigned directly, so the name check and FollowRename of SetSessionName do not run.
void TVORKELSession::AcquireHandle(vorkelen::TVORKELSessionManager* SessionManager) {
    FHandle = SessionManager;
    FAcquiredHandle = true;
    FSessionName = platform::AnsiToUnicode(SessionManager->Name());
    FPrivateDir = platform::AnsiToUnicode(SessionManager->GetPrivateDirectory());
    FStrictChangeDetection = SessionManager->StrictChangeDetection();
    FForceBufferFlush = SessionManager->ForceBufferFlush();
    FLockRetryCount = SessionManager->LockRetries();
    FLockWaitTime = SessionManager->LockWait();
    FLockProtocol = SessionManager->LockProtocol() == vorkelen::lpOptimistic ? lpOptimistic : lpPessimistic;
    FProgressSteps = SessionManager->Progress();
    SessionManager->OnPassword = [this] { return PasswordCallback(); };
}

// ---- Settings ----------------------------------------------------------------------------

platform::UnicodeString TVORKELSession::EngineVersion() const { return EngineVersionText; }

// The field is kept in either state and pushed at once if active; otherwise InternalSetActive
// pushes it at the next activation. The lock, progress and change detection setters work alike.
void TVORKELSession::SetForceBufferFlush(bool Value) {
    if (Value == FForceBufferFlush) return;
    FForceBufferFlush = Value;
    if (Active()) FHandle->SetForceBufferFlush(Value);
}

void TVORKELSession::SetLockRetryCount(uint8_t Value) {
    if (Value == FLockRetryCount) return;
    FLockRetryCount = Value;
    if (Active()) FHandle->SetLockRetries(Value);
}

void TVORKELSession::SetLockWaitTime(uint16_t Value) {
    if (Value == FLockWaitTime) return;
    FLockWaitTime = Value;
    if (Active()) FHandle->SetLockWait(Value);
}

void TVORKELSession::SetLockProtocol(TLockProtocol Value) {
    if (Value == FLockProtocol) return;
    FLockProtocol = Value;
    if (Active()) FHandle->SetLockProtocol(static_cast<uint8_t>(Value));
}

void TVORKELSession::SetProgressSteps(uint16_t Value) {
    if (Value > kMaxProgressSteps || Value == FProgressSteps) return;
    FProgressSteps = Value;
    if (Active()) FHandle->SetProgress(Value);
}

void TVORKELSession::SetStrictChangeDetection(bool Value) {
    if (Value == FStrictChangeDetection) return;
    FStrictChangeDetection = Value;
    if (Active()) FHandle->SetStrictChangeDetection(Value);
}

void TVORKELSession::SetSessionType(TSessionType Value) {
    // The comparison comes first, so naming the current type again is allowed on an active
    // session. A real change is not, because activation has already chosen between a local and a
    // remote manager by it.
    if (Value == FSessionType) return;
    CheckInactive();
    FSessionType = Value;
}

void TVORKELSession::SetPrivateDir(const platform::UnicodeString& Value) {
    if (Value == FPrivateDir) return;
    FPrivateDir = Value;
    if (Active()) FHandle->SetPrivateDirectory(platform::UnicodeToAnsi(Value));
}

void TVORKELSession::SetSessionName(const platform::UnicodeString& Value) {
    if (Value == FSessionName) return;
    // An auto-named session takes a new name just from UpdateAutoSessionName, which raises the
    // updating flag around its call.
    if (FAutoSessionName && !FUpdatingAutoSessionName) {
        platform::DatabaseError(u"Cannot perform this operation on the active auto-session");
    }
    CheckInactive();
    // An empty name is accepted here, but activation refuses it.
    if (!Value.empty()) {
        TVORKELSession* other = Engine().FindSession(Value);
        if (other != nullptr && other != this) {
            platform::DatabaseError(platform::FormatText(u"Session name '%s' already exists", {Value}));
        }
    }
    const platform::UnicodeString previous = FSessionName;
    FSessionName = Value;
    // With no previous name, FollowRename would match components that name no session at all, so
    // it is skipped.
    if (!previous.empty()) FollowRename(previous);
}

void TVORKELSession::FollowRename(const platform::UnicodeString& PreviousName) {
    // Works on a copy, since giving a database another session name may change FDatabases during
    // the loop.
    const std::vector<TVORKELDatabase*> databases = FDatabases;
    std::vector<platform::TComponent*> owners;
    auto addOwner = [&owners](platform::TComponent* Owner) {
        if (Owner != nullptr && std::find(owners.begin(), owners.end(), Owner) == owners.end()) {
            owners.push_back(Owner);
        }
    };
    // Datasets are found through owners: this session's and those of its databases. Each owner is
    // kept once, so a shared one is not searched repeatedly.
    addOwner(Owner());
    for (TVORKELDatabase* database : databases) {
        addOwner(database->Owner());
        if (platform::SameTextU(database->SessionName(), PreviousName)) database->SetSessionName(FSessionName);
    }
    for (platform::TComponent* owner : owners) {
        for (int i = 0; i < owner->ComponentCount(); ++i) {
            auto* dataset = dynamic_cast<vorkeltb::TVORKELDBDataSet*>(owner->Components(i));
            if (dataset != nullptr && platform::SameTextU(dataset->SessionName(), PreviousName)) {
                dataset->SetSessionName(FSessionName);
            }
        }
    }
}

// ---- Passwords ----------------------------------------------------------------------------

void TVORKELSession::AddPassword(const platform::UnicodeString& Password) {
    CheckActive();
    FHandle->AddPassword(platform::UnicodeToAnsi(Password));
}

void TVORKELSession::RemovePassword(const platform::UnicodeString& Password) {
    CheckActive();
    FHandle->DeletePassword(platform::UnicodeToAnsi(Password));
}

void TVORKELSession::RemoveAllPasswords() {
    CheckActive();
    FHandle->DeleteAllPasswords();
}

bool TVORKELSession::GetPassword() {
    if (OnPassword) {
        // Starts as false, so a handler that leaves it alone refuses. An assigned handler also
        // settles the matter: the dialog is not tried after it.
        bool proceed = false;
        OnPassword(this, proceed);
        return proceed;
    }
    TVORKELEngineInstance* engine = GetGlobalEngineInstance();
    if (engine != nullptr && engine->EngineType() == etServer) return false;
    // The dialog gets this session through its IDBSession interface, whose AddPassword passes a
    // password on to the session manager.
    if (const platform::TPasswordDialogHook& dialog = platform::PasswordDialog()) return dialog(*this);
    return false;
}

// ---- Automatic naming ------------------------------------------------------------------------

void TVORKELSession::CheckAutoSession(platform::TComponent* Owner, bool WantsAuto, const TVORKELSession* Self) {
    // Without an owner there are no sibling sessions to conflict with.
    if (Owner == nullptr) return;
    for (int i = 0; i < Owner->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TVORKELSession*>(Owner->Components(i));
        if (other == nullptr || other == Self) continue;
        // A session that wants automatic naming is refused beside any other session of the owner;
        // a plain one is refused just beside an auto-named one. So two plain sessions may share an
        // owner.
        if (WantsAuto) platform::DatabaseError(u"The active auto-session can be the only active session");
        if (other->AutoSessionName()) platform::DatabaseError(u"This auto-session already exists");
    }
}

void TVORKELSession::SetAutoSessionName(bool Value) {
    if (Value == FAutoSessionName) return;
    if (Value) {
        CheckInactive();
        CheckAutoSession(Owner(), true, this);
        FSessionNumber = Engine().AllocateSessionNumber();
        // If the name is taken or a database refuses it, the number goes back to the engine and
        // the session counts as unnumbered again.
        try {
            UpdateAutoSessionName();
        } catch (...) {
            Engine().ReleaseSessionNumber(FSessionNumber);
            FSessionNumber = -1;
            throw;
        }
    } else {
        // The generated session name stays; with the flag cleared below, SetSessionName accepts a
        // new one.
        Engine().ReleaseSessionNumber(FSessionNumber);
        FSessionNumber = -1;
    }
    // Set last, so a failed switch to automatic naming leaves the flag false.
    FAutoSessionName = Value;
}

void TVORKELSession::UpdateAutoSessionName() {
    TFlagScope updating(FUpdatingAutoSessionName);
    // The number is shown counting from one: component Session1 with FSessionNumber 0 becomes
    // "Session1_1".
    SetSessionName(Name() + u"_" + platform::IntToStrU(FSessionNumber + 1));
    // Goes further than the FollowRename inside SetSessionName, which changes just components
    // bearing the old name: databases beside this session take the new name whatever they named
    // before.
    PropagateSessionName();
}

void TVORKELSession::PropagateSessionName() {
    platform::TComponent* owner = Owner();
    if (owner == nullptr) return;
    for (int i = 0; i < owner->ComponentCount(); ++i) {
        auto* database = dynamic_cast<TVORKELDatabase*>(owner->Components(i));
        if (database != nullptr && !platform::SameTextU(database->SessionName(), FSessionName)) {
            database->SetSessionName(FSessionName);
        }
    }
}

void TVORKELSession::SetName(const platform::UnicodeString& NewName) {
    // The base call comes first because UpdateAutoSessionName builds the session name from Name().
    platform::TComponent::SetName(NewName);
    if (FAutoSessionName) UpdateAutoSessionName();
}

void TVORKELSession::Loaded() {
    platform::TComponent::Loaded();
    try {
        // The databases get the session name before activation, so they already refer to this
        // session when it starts.
        if (FAutoSessionName) PropagateSessionName();
        if (FStreamedActive) SetActive(true);
    } catch (...) {
        // At design time the error is reported and loading goes on; at run time it reaches the
        // caller.
        if (!HasState(platform::csDesigning)) throw;
        platform::HandleApplicationException(this, std::current_exception());
    }
}

void TVORKELSession::Notification(platform::TComponent* AComponent, platform::TOperation Operation) {
    platform::TComponent::Notification(AComponent, Operation);
    // Just a component inserted under the same owner matters. A database added after the session
    // was auto-named thus gets its name here, as PropagateSessionName gave it to those already
    // present.
    if (!FAutoSessionName || Operation != platform::opInsert || AComponent == nullptr) return;
    if (AComponent->Owner() != Owner()) return;
    if (auto* database = dynamic_cast<TVORKELDatabase*>(AComponent)) database->SetSessionName(FSessionName);
}

}  // namespace vorkeltb
