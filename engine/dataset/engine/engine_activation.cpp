// The engine instance's activation and deactivation, its session registry
// and its locale look-ups.
#include <algorithm>

#include "engine/dataset/engine/engine_instance.h"
#include "engine/dataset/engine/dataset_namespace.h"
#include "engine/dataset/session/session.h"
#include "engine/storage/manager/engine_manager.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace vorkeltb {
namespace {

std::string Ansi(const platform::UnicodeString& Text) { return platform::UnicodeToAnsi(Text); }

}  // namespace

// ---- Activation ----------------------------------------------------------------------

bool TVORKELEngineInstance::GetActive() {
    // Shares its section with SetActive, so another thread's call waits for a running activation
    // or shut-down to finish.
    vorkellb::TVORKELSectionGuard guard(*FSection);
    return FHandle->Initialized();
}

void TVORKELEngineInstance::SetActive(bool Value) {
    vorkellb::TVORKELSectionGuard guard(*FSection);
    // Setting the current state again does nothing, so the events fire only on a real change.
    if (Value == FHandle->Initialized()) return;
    if (Value) {
        // Runs before the server settings are read for Initialize. If the handler raises, the
        // engine has not been initialised.
        if (Events.OnStartup) Events.OnStartup(this);
        FHandle->Initialize(Ansi(FLockFileName), Ansi(FServerName), Ansi(FServerDescription), Ansi(FServerMainAddress),
                            FServerMainPort, FServerMainThreadCacheSize, Ansi(FServerAdminAddress), FServerAdminPort,
                            FServerAdminThreadCacheSize, FServerEncryptedOnly, Ansi(FServerEncryptionPassword),
                            Ansi(FServerConfigFileName), Ansi(FServerConfigPassword));
        FHandle->StartAdminServer();
        FHandle->StartMainServer();
    } else {
        // The servers stop first, then the sessions close while the engine is still initialised,
        // and only then is it reset. OnShutdown runs last, when the engine is already down.
        FHandle->StopMainServer();
        FHandle->StopAdminServer();
        CloseSessions();
        FHandle->Reset();
        if (Events.OnShutdown) Events.OnShutdown(this);
    }
}

// ---- Session registry ------------------------------------------------------------------

void TVORKELEngineInstance::AddSession(TVORKELSession* Session) {
    vorkellb::TVORKELSectionGuard guard(*FSessionSection);
    // Tested before the session is added, since afterwards the list is never empty. If the list
    // empties later, the next session added is marked as default again.
    if (FSessions.empty()) Session->FDefault = true;
    FSessions.push_back(Session);
}

void TVORKELEngineInstance::RemoveSession(TVORKELSession* Session) {
    vorkellb::TVORKELSectionGuard guard(*FSessionSection);
    // A session that is not on the list is ignored. Only the pointer is removed; the session
    // itself is not freed.
    const auto it = std::find(FSessions.begin(), FSessions.end(), Session);
    if (it != FSessions.end()) FSessions.erase(it);
}

TVORKELSession* TVORKELEngineInstance::FindSession(const platform::UnicodeString& Name) {
    // An empty name means the default session, which can be null. The section guards only the
    // search, so the caller must make sure the session outlives its use of the pointer.
    if (Name.empty()) return GetDefaultSession();
    vorkellb::TVORKELSectionGuard guard(*FSessionSection);
    for (TVORKELSession* session : FSessions) {
        if (platform::SameTextU(session->SessionName(), Name)) return session;
    }
    return nullptr;
}

TVORKELSession* TVORKELEngineInstance::SessionByName(const platform::UnicodeString& Name) {
    TVORKELSession* session = FindSession(Name);
    // Also raised for an empty name when there is no default session.
    if (session == nullptr) platform::DatabaseError(platform::FormatText(u"Session name '%s' is not valid", {Name}));
    return session;
}

void TVORKELEngineInstance::GetSessionNames(platform::TStringList& List) {
    vorkellb::TVORKELSectionGuard guard(*FSessionSection);
    List.BeginUpdate();
    try {
        List.Clear();
        for (TVORKELSession* session : FSessions) List.Add(Ansi(session->SessionName()));
    } catch (...) {
        // BeginUpdate needs its EndUpdate on the failure path too; the list may then be only
        // partly filled.
        List.EndUpdate();
        throw;
    }
    List.EndUpdate();
}

int32_t TVORKELEngineInstance::GetSessionCount() {
    vorkellb::TVORKELSectionGuard guard(*FSessionSection);
    return static_cast<int32_t>(FSessions.size());
}

TVORKELSession* TVORKELEngineInstance::OpenSession(const platform::UnicodeString& Name) {
    TVORKELSession* session = FindSession(Name);
    if (session == nullptr) {
        // The pointer frees the session if naming it raises. After the release nothing here frees
        // it, even when the activation below fails.
        auto created = std::make_unique<TVORKELSession>(nullptr);
        created->SetSessionName(Name);
        session = created.release();
    }
    session->SetActive(true);
    return session;
}

int32_t TVORKELEngineInstance::AllocateSessionNumber() {
    vorkellb::TVORKELSectionGuard guard(*FSessionSection);
    const auto free = std::find(FSessionNumbers.begin(), FSessionNumbers.end(), false);
    // Gives the lowest free number: with slots used, free, used the result is 1, and with all
    // three used it is 3, the slot about to be appended. It is worked out before push_back, which
    // can invalidate the iterator.
    const auto number = static_cast<int32_t>(free - FSessionNumbers.begin());
    if (free == FSessionNumbers.end()) {
        FSessionNumbers.push_back(true);
    } else {
        *free = true;
    }
    return number;
}

void TVORKELEngineInstance::ReleaseSessionNumber(int32_t Number) {
    // Negative numbers stand for no slot and are ignored, as is everything while FDestroying is
    // set. A released slot is marked free but stays in place, so the other numbers keep their
    // positions.
    if (Number < 0 || FDestroying) return;
    vorkellb::TVORKELSectionGuard guard(*FSessionSection);
    if (static_cast<std::size_t>(Number) < FSessionNumbers.size()) FSessionNumbers[static_cast<std::size_t>(Number)] = false;
}

void TVORKELEngineInstance::CloseSessions() {
    vorkellb::TVORKELSectionGuard guard(*FSessionSection);
    for (std::size_t i = FSessions.size(); i-- > 0;) {
        // Closing one session may take others off the list, so the index is checked again. If
        // three sessions shrink to one after the first step, index 1 is skipped and index 0 is
        // still handled.
        if (i >= FSessions.size()) continue;
        TVORKELSession* session = FSessions[i];
        // Sessions that report an acquired handle are left as they are.
        if (!session->AcquiredHandle()) session->SetActive(false);
    }
}

void TVORKELEngineInstance::FreeSessions() {
    // A freed session takes itself off the list.
    for (;;) {
        TVORKELSession* last = nullptr;
        {
            // Held only while the last session is picked, not during the delete, so the section is
            // free while the session is destroyed. The list is read anew on each pass because
            // deleting changes it.
            vorkellb::TVORKELSectionGuard guard(*FSessionSection);
            if (FSessions.empty()) return;
            last = FSessions.back();
        }
        delete last;
        // The freed pointer is only compared, never followed. Dropping it if it is still last
        // keeps the loop from picking, and deleting, the same session twice.
        vorkellb::TVORKELSectionGuard guard(*FSessionSection);
        // A session that could not leave the list is dropped from it all the same.
        if (!FSessions.empty() && FSessions.back() == last) FSessions.pop_back();
    }
}

// ---- Locales -------------------------------------------------------------------------------

bool TVORKELEngineInstance::IsValidLocale(int32_t LocaleID) {
    // The locale look-ups are answered by the engine handle, so each one checks the active state
    // before using it.
    CheckActive();
    return FHandle->IsValidLocale(LocaleID);
}

bool TVORKELEngineInstance::IsValidLocaleConstant(const platform::UnicodeString& LocaleConstant) {
    CheckActive();
    return FHandle->IsValidLocaleConstant(Ansi(LocaleConstant));
}

int32_t TVORKELEngineInstance::ConvertLocaleConstantToID(const platform::UnicodeString& LocaleConstant) {
    CheckActive();
    return FHandle->ConvertLocaleConstantToID(Ansi(LocaleConstant));
}

platform::UnicodeString TVORKELEngineInstance::ConvertIDToLocaleConstant(int32_t LocaleID) {
    CheckActive();
    // The handle works with ANSI text, so constants are converted on the way in and back to
    // Unicode here.
    return platform::AnsiToUnicode(FHandle->ConvertIDToLocaleConstant(LocaleID));
}

void TVORKELEngineInstance::GetLocaleNames(platform::TStringList& List) {
    CheckActive();
    FHandle->GetLocaleNames(List);
}

}  // namespace vorkeltb
