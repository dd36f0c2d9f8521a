#include "engine/storage/database/sessions/session_manager.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_keep.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/os/os_environment.h"
#include "engine/storage/support/path_utils.h"
#include "engine/storage/database/sessions/remote_request.h"
#include "engine/storage/files/file_registry.h"
#include "engine/storage/support/text/text_utils.h"

namespace vorkelen {
namespace {

// The engine's default password of the remote traffic cipher.
constexpr const char* kDefaultEncryptPassword = "brindlewisp";
constexpr const char* kLoopbackAddress = "127.0.0.1";
// Servers from 4.17 on take the keep-tables-open flag with an open request.
constexpr int64_t kVersionOpenKeepsTablesOpen = 41700;

// Blanks and control characters removed at both ends.
std::string Trimmed(std::string_view Text) {
    while (!Text.empty() && static_cast<unsigned char>(Text.front()) <= ' ') Text.remove_prefix(1);
    while (!Text.empty() && static_cast<unsigned char>(Text.back()) <= ' ') Text.remove_suffix(1);
    return std::string(Text);
}

bool IsMemoryName(const std::string& DatabaseName) {
    return vorkellb::CompareAnsiTextNoCase(Trimmed(DatabaseName), "Memory") == 0;
}

// Directories compare without regard to letter case, and "\" and "/" are
// the same separator.
bool SameDirectory(const std::string& A, const std::string& B) {
    return vorkellb::CompareAnsiTextNoCase(vorkellb::ConvertForwardSlashes(Trimmed(A)),
                                           vorkellb::ConvertForwardSlashes(Trimmed(B))) == 0;
}

}  // namespace

TVORKELSessionManager::TVORKELSessionManager(TVORKELEngineManager* Owner)
    : FEngineManager(Owner),
      FPrivateDirectory(vorkellb::OSGetTempPath()),
      FPingTimer(std::make_unique<vorkellb::TVORKELThreadTimer>()),
      FEncryptPassword(kDefaultEncryptPassword),
      FAddress(kLoopbackAddress) {}

TVORKELSessionManager::~TVORKELSessionManager() {
    // What runs first: the ping thread and the ping timer's thread.
    StopPinging();
    FPingTimer.reset();
    // The kept result tables hold use counts on the private databases.
    FreeSessionKeep(this);
    try {
        ResetDatabases(false);
        ResetDatabases(true);
    } catch (...) {
        // Freeing goes on; the database managers reset themselves once more.
    }
    // Results the reset statements gave back meanwhile.
    FreeSessionKeep(this);
    FCallbackSessionObject.reset();
    // The database managers, and the table managers that share the cipher
    // state of this session's passwords, go while the passwords and the
    // session lock still exist.
    FDatabaseManagers.FreeObjects();
    // A remote session keeps no passwords here: they live on the server.
    if (FIsRemote) {
        Disconnect();
        FRemoteWire.ResizeReceiveBuffer(0, true);
        FRemoteWire.ResizeSendBuffer(0, true);
    } else {
        DeleteAllPasswords();
    }
    FreeStackedPasswords();
    FreeEncryptData();
}

// ---- Settings -------------------------------------------------------------------

void TVORKELSessionManager::SessionParamsChanged() {
    if (FIsRemote && FLoggedIn) SetSessionParams();
}

std::string TVORKELSessionManager::GetPrivateDirectory() const {
    if (!FPrivateDirectory.empty()) return FPrivateDirectory;
    return vorkellb::EnsureTrailingBackslash(Trimmed(vorkellb::OSGetCurrentDirectory()));
}

void TVORKELSessionManager::SetPrivateDirectory(const std::string& Value) {
    const std::string directory = Trimmed(Value).empty() ? std::string() : vorkellb::EnsureTrailingBackslash(Value);
    if (directory != FPrivateDirectory) FPrivateDirectory = directory;
}

void TVORKELSessionManager::SetProgress(uint16_t Value) {
    if (Value == FProgress) return;
    FProgress = Value;
    SessionParamsChanged();
}

uint16_t TVORKELSessionManager::GetProgressPercent() const {
    return FProgress == 0 ? uint16_t{100} : static_cast<uint16_t>(100 / FProgress);
}

void TVORKELSessionManager::SetForceBufferFlush(bool Value) {
    if (Value == FForceBufferFlush) return;
    FForceBufferFlush = Value;
    SessionParamsChanged();
}

void TVORKELSessionManager::SetStrictChangeDetection(bool Value) {
    if (Value == FStrictChangeDetection) return;
    FStrictChangeDetection = Value;
    SessionParamsChanged();
}

void TVORKELSessionManager::SetLockRetries(uint8_t Value) {
    if (Value == FLockRetries) return;
    FLockRetries = Value;
    SessionParamsChanged();
}

void TVORKELSessionManager::SetLockWait(uint16_t Value) {
    if (Value == FLockWait) return;
    FLockWait = Value;
    SessionParamsChanged();
}

void TVORKELSessionManager::SetLockProtocol(uint8_t Value) {
    if (Value == FLockProtocol) return;
    FLockProtocol = Value;
    SessionParamsChanged();
}

void TVORKELSessionManager::SetIsRemote(bool Value) {
    if (!FConnected) FIsRemote = Value;
}

void TVORKELSessionManager::SetIsEncrypted(bool Value) {
    if (!FConnected) FIsEncrypted = Value;
}

void TVORKELSessionManager::SetEncryptPassword(const std::string& Value) {
    if (!FConnected) FEncryptPassword = Value;
}

bool TVORKELSessionManager::IsServer() const { return FEngineManager->IsServer() && !FInsideEngine; }

void TVORKELSessionManager::SetInsideEngine(bool Value) {
    if (Value == FInsideEngine) return;
    FInsideEngine = Value;
    if (Value) {
        FSaveOnPassword = OnPassword;
    } else {
        OnPassword = FSaveOnPassword;
        FSaveOnPassword = nullptr;
    }
}

std::string TVORKELSessionManager::GetRemoteLocation() const {
    if (!FIsRemote) return {};
    return FHost.empty() ? FAddress : FHost;
}

void TVORKELSessionManager::RaiseRemoteUnavailable() const {
    FEngineManager->RaiseError(vorkelcn::VORKEL_REMOTECONNECT, {.RemoteName = GetRemoteLocation()});
}

// ---- Passwords ----------------------------------------------------------------------

bool TVORKELSessionManager::CheckForPassword(const std::string& Value) const {
    return GetDataPassword(Value) != nullptr;
}

TVORKELPassword* TVORKELSessionManager::GetDataPassword(const std::string& Value) const {
    for (const auto& password : FPasswordList) {
        if (password->ComparePassword(Value)) return password.get();
    }
    return nullptr;
}

TVORKELPassword* TVORKELSessionManager::FindPasswordByDigest(const vorkellb::TMD5Digest& Digest) const {
    for (const auto& password : FPasswordList) {
        if (password->CompareDigest(Digest)) return password.get();
    }
    return nullptr;
}

bool TVORKELSessionManager::TakeStackedPassword(const std::string& Value) {
    for (auto it = FPasswordStack.begin(); it != FPasswordStack.end(); ++it) {
        if ((*it)->ComparePassword(Value)) {
            FPasswordList.push_back(std::move(*it));
            FPasswordStack.erase(it);
            return true;
        }
    }
    return false;
}

void TVORKELSessionManager::AddPassword(const std::string& Value) {
    if (FIsRemote) {
        RunRequest(
            *this, vorkelcn::REQUEST_ADDPASSWORD, [&](TVORKELRemoteWire& Wire) { Wire.PackString(Value); },
            NoReplyParams);
        return;
    }
    if (Value.empty() || CheckForPassword(Value)) return;
    if (TakeStackedPassword(Value)) return;
    auto password = std::make_unique<TVORKELPassword>(this);
    password->Initialize(Value);
    FPasswordList.push_back(std::move(password));
}

void TVORKELSessionManager::DeletePassword(const std::string& Value) {
    if (FIsRemote) {
        RunRequest(
            *this, vorkelcn::REQUEST_DELPASSWORD, [&](TVORKELRemoteWire& Wire) { Wire.PackString(Value); },
            NoReplyParams);
        return;
    }
    for (auto it = FPasswordList.begin(); it != FPasswordList.end(); ++it) {
        if ((*it)->ComparePassword(Value)) {
            FPasswordStack.push_back(std::move(*it));
            FPasswordList.erase(it);
            return;
        }
    }
}

void TVORKELSessionManager::DeleteAllPasswords() {
    if (FIsRemote) {
        RunRequest(*this, vorkelcn::REQUEST_DELALLPASSWORDS, NoRequestParams, NoReplyParams);
        return;
    }
    while (!FPasswordList.empty()) {
        FPasswordStack.push_back(std::move(FPasswordList.back()));
        FPasswordList.pop_back();
    }
}

void TVORKELSessionManager::FreeStackedPasswords() {
    while (!FPasswordStack.empty()) FPasswordStack.pop_back();
}

bool TVORKELSessionManager::AskForPassword() { return OnPassword ? OnPassword() : false; }

// ---- Databases ----------------------------------------------------------------------

std::vector<TVORKELDatabaseManager*> TVORKELSessionManager::RegisteredDatabaseManagers() const {
    std::vector<TVORKELDatabaseManager*> managers;
    int32_t handle = 0;
    vorkellb::TVORKELHandleObject* object = nullptr;
    while (FDatabaseManagers.NextObject(handle, object)) {
        managers.push_back(static_cast<TVORKELDatabaseManager*>(object));
    }
    return managers;
}

TVORKELDatabaseManager* TVORKELSessionManager::FindDatabaseManager(const std::string& Directory,
                                                                   const std::string& DatabaseName,
                                                                   bool CompareDirectories, bool CompareNames) const {
    for (TVORKELDatabaseManager* manager : RegisteredDatabaseManagers()) {
        if (CompareDirectories && !SameDirectory(manager->Directory(), Directory)) continue;
        if (CompareNames && vorkellb::CompareAnsiTextNoCase(Trimmed(manager->Name()), Trimmed(DatabaseName)) != 0) {
            continue;
        }
        return manager;
    }
    return nullptr;
}

TVORKELDatabaseManager* TVORKELSessionManager::NewDatabaseManager(const std::string& DatabaseName,
                                                                  const std::string& Directory,
                                                                  bool KeepSharedTablesOpen) {
    auto manager = std::make_unique<TVORKELDatabaseManager>(this, DatabaseName, Directory);
    FDatabaseManagers.AddObject(manager.get(), false);
    manager->IncUseCount();
    manager->SetKeepTablesOpen(KeepSharedTablesOpen);
    return manager.release();
}

TVORKELDatabaseManager* TVORKELSessionManager::OpenDatabase(const std::string& DatabaseName,
                                                            const std::string& DatabasePath,
                                                            bool KeepSharedTablesOpen, bool NoRemoteCall,
                                                            bool CompareNames) {
    if (FIsRemote) {
        if (NoRemoteCall) {
            if (TVORKELDatabaseManager* found = FindDatabaseManager({}, DatabaseName, false, true)) {
                found->IncUseCount();
                return found;
            }
            return NewDatabaseManager(DatabaseName, {}, KeepSharedTablesOpen);
        }
        // The lock is held from the request until the manager is registered.
        TVORKELDatabaseManager* result = nullptr;
        RunRequest(
            *this, vorkelcn::REQUEST_OPENDATADIR,
            [&](TVORKELRemoteWire& Wire) {
                Wire.PackString(DatabaseName);
                if (FRemoteEngineVersion >= kVersionOpenKeepsTablesOpen) Wire.PackBoolean(KeepSharedTablesOpen);
            },
            [&](TVORKELRemoteWire& Wire) {
                if (TVORKELDatabaseManager* found = FindDatabaseManager({}, DatabaseName, false, true)) {
                    found->IncUseCount();
                    result = found;
                    return;
                }
                // Read the whole reply before registering, so a damaged one
                // leaves no manager behind.
                const int32_t remoteID = Wire.UnpackValue<int32_t>();
                const bool readOnly = Wire.UnpackBoolean();
                result = NewDatabaseManager(DatabaseName, {}, KeepSharedTablesOpen);
                result->SetRemoteID(remoteID);
                result->SetReadOnly(readOnly);
            });
        return result;
    }
    std::string directory;
    if (!IsMemoryName(DatabaseName)) {
        const std::string path = Trimmed(DatabasePath);
        directory = vorkellb::EnsureTrailingBackslash(path.empty() ? Trimmed(vorkellb::OSGetCurrentDirectory()) : path);
    } else {
        directory = vorkellb::EnsureTrailingBackslash(DatabasePath);
    }
    // A database in memory never answers for a folder on disk of the same
    // path, nor the other way round.
    const bool memory = IsMemoryName(DatabaseName);
    for (TVORKELDatabaseManager* manager : RegisteredDatabaseManagers()) {
        if (manager->InMemory() != memory || !SameDirectory(manager->Directory(), directory)) continue;
        if (CompareNames &&
            vorkellb::CompareAnsiTextNoCase(Trimmed(manager->Name()), Trimmed(DatabaseName)) != 0) {
            continue;
        }
        manager->IncUseCount();
        return manager;
    }
    return NewDatabaseManager(DatabaseName, directory, KeepSharedTablesOpen);
}

void TVORKELSessionManager::CloseDatabase(TVORKELDatabaseManager* ExistingDatabaseManager, bool NoRemoteCall) {
    if (ExistingDatabaseManager == nullptr || ExistingDatabaseManager->GetHandle() == 0 ||
        ExistingDatabaseManager->UseCount() == 0) {
        return;
    }
    ExistingDatabaseManager->DecUseCount();
    if (ExistingDatabaseManager->UseCount() > 0 || ExistingDatabaseManager->Resetting()) return;
    FDatabaseManagers.RemoveObject(ExistingDatabaseManager, false);
    std::unique_ptr<TVORKELDatabaseManager> manager(ExistingDatabaseManager);
    if (FIsRemote && !NoRemoteCall) {
        // Through the database's own request, so its progress and log
        // callbacks reach it. The server's failures never keep the manager:
        // it is reset and freed anyway.
        try {
            RunDatabaseRequest(
                *manager, vorkelcn::REQUEST_CLOSEDATADIR,
                [&](TVORKELRemoteWire& Wire) { Wire.PackValue<int32_t>(manager->RemoteID()); }, NoReplyParams);
        } catch (...) {
        }
    }
    // The private directory is scratch space, not a database: its lock file
    // goes with the last manager that used it. Another session or process
    // that still has the folder open holds the file, and the delete, which
    // takes the file's own exclusive lock first, then leaves it alone.
    const bool scratch = !FIsRemote && !manager->IsRemote() && !manager->InMemory() &&
                         SameDirectory(manager->Directory(), GetPrivateDirectory());
    const std::string lockFile = manager->Directory() + GetEngineManager().LockFileName();
    manager->Reset(false);
    manager.reset();
    if (scratch) GetEngineManager().FileRegistry().DeleteFile(lockFile, false);
}

void TVORKELSessionManager::ResetDatabases(bool AResetCursors) {
    for (TVORKELDatabaseManager* manager : RegisteredDatabaseManagers()) manager->Reset(AResetCursors);
}

bool TVORKELSessionManager::GetHasOpenDirectories() const {
    int32_t handle = 0;
    vorkellb::TVORKELHandleObject* object = nullptr;
    return FDatabaseManagers.NextObject(handle, object);
}

void TVORKELSessionManager::SetDatabaseEventHandlers(const TVORKELSteppedProgressEvent& SteppedProgressHandler,
                                                     const TVORKELLogEvent& LogHandler,
                                                     const TVORKELProgressEvent& ProgressHandler,
                                                     const TVORKELDataLostEvent& DataLostHandler,
                                                     const TVORKELAbortProgressEvent& AbortProgressHandler,
                                                     const TVORKELFilterEvent& FilterHandler) {
    for (TVORKELDatabaseManager* manager : RegisteredDatabaseManagers()) {
        manager->OnSteppedProgress = SteppedProgressHandler;
        manager->SetCursorEventHandlers(SteppedProgressHandler, LogHandler, ProgressHandler, DataLostHandler,
                                        FilterHandler);
        manager->SetStatementEventHandlers(SteppedProgressHandler, LogHandler, ProgressHandler, DataLostHandler,
                                           AbortProgressHandler);
    }
}

// ---- Hook callers -------------------------------------------------------------------

void TVORKELSessionManager::DoGetPath(const std::string& DatabaseName, std::string& Path) {
    if (OnGetPath) OnGetPath(DatabaseName, Path);
}

void TVORKELSessionManager::DoGetRights(const std::string& DatabaseName, int32_t& Rights) {
    if (OnGetRights) OnGetRights(DatabaseName, Rights);
}

void TVORKELSessionManager::DoCheckRights(TVORKELDatabaseManager* DatabaseManager, uint8_t RightToCheck) {
    if (OnCheckRights) OnCheckRights(DatabaseManager, RightToCheck);
}

void TVORKELSessionManager::DoProcedureProgress(const std::string& Status, uint16_t PercentDone, bool& Abort) {
    if (OnProcedureProgress) OnProcedureProgress(Status, PercentDone, Abort);
}

void TVORKELSessionManager::DoRemoveStatementManager(const void* ObjectToRemove) {
    if (OnRemoveStatementManager) OnRemoveStatementManager(ObjectToRemove);
}

void TVORKELSessionManager::DoRemoveCursor(const void* ObjectToRemove) {
    if (OnRemoveCursor) OnRemoveCursor(ObjectToRemove);
}

// ---- The engine manager's session managers ----------------------------------------
//
// The engine manager sits below the session manager: its session list, and
// the server procedure that marks a session as inside the engine, are kept
// here, where the session manager's class is known.

void TVORKELEnginePartDeleter::operator()(TVORKELSessionManager* Value) const { delete Value; }

void TVORKELEngineManager::StartSession(TVORKELSessionManager*& Value) {
    vorkellb::TVORKELSectionGuard guard(FSessionManagerSection);
    FSessionManagerList.emplace_back(new TVORKELSessionManager(this));
    Value = FSessionManagerList.back().get();
}

void TVORKELEngineManager::CloseSession(TVORKELSessionManager* Value) {
    vorkellb::TVORKELSectionGuard guard(FSessionManagerSection);
    const auto listed = std::find_if(FSessionManagerList.begin(), FSessionManagerList.end(),
                                     [Value](const auto& session) { return session.get() == Value; });
    if (listed == FSessionManagerList.end()) return;
    // Off the list before it is freed: freeing a session may close another
    // one, which must find the list whole.
    std::unique_ptr<TVORKELSessionManager, TVORKELEnginePartDeleter> session = std::move(*listed);
    FSessionManagerList.erase(listed);
    session.reset();
}

void TVORKELEngineManager::ClearSessionManagers() {
    vorkellb::TVORKELSectionGuard guard(FSessionManagerSection);
    // One at a time, each off the list before it is freed, so that a session
    // closed while another is being freed is freed once. Oldest first: a
    // session made for a part of an older one (the private session of a
    // cursor caching updates) is closed by that part, not freed under it.
    while (!FSessionManagerList.empty()) {
        std::unique_ptr<TVORKELSessionManager, TVORKELEnginePartDeleter> session = std::move(FSessionManagerList.front());
        FSessionManagerList.erase(FSessionManagerList.begin());
        session.reset();
    }
}

void TVORKELEngineManager::ServerProcedure(TVORKELSessionManager* SessionManager, const std::string& ProcedureName,
                                           const TVORKELParameterList& InParams, TVORKELParameterList& OutParams) {
    OutParams = TVORKELParameterList{};
    if (!FIsServer || !OnServerProcedure || SessionManager == nullptr) return;
    SessionManager->SetInsideEngine(true);
    try {
        OnServerProcedure(SessionManager, ProcedureName, InParams, OutParams);
    } catch (...) {
        SessionManager->SetInsideEngine(false);
        throw;
    }
    SessionManager->SetInsideEngine(false);
}


}  // namespace vorkelen
