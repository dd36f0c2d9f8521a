/*
 * Maps each session's address to the one object kept for it; the map owns the object, and a single
 * mutex guards every access.
 */
#include "engine/storage/database/sessions/session_keep.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace vorkelen {

namespace {

std::mutex gKeepsLock;
std::unordered_map<const TVORKELSessionManager*, std::unique_ptr<TVORKELSessionKeep>> gKeeps;

}  // namespace

// The lock covers only the lookup, so the returned pointer dangles once the keep is replaced or
// freed.
TVORKELSessionKeep* SessionKeep(const TVORKELSessionManager* Session) {
    const std::lock_guard<std::mutex> guard(gKeepsLock);
    const auto found = gKeeps.find(Session);
    return found == gKeeps.end() ? nullptr : found->second.get();
}

void SetSessionKeep(const TVORKELSessionManager* Session, std::unique_ptr<TVORKELSessionKeep> Keep) {
    // Outlives the guard below, so the old keep's destructor can call SessionKeep without
    // deadlocking on the non-recursive mutex.
    std::unique_ptr<TVORKELSessionKeep> before;
    {
        const std::lock_guard<std::mutex> guard(gKeepsLock);
        // A new session gets an empty slot here, leaving before null.
        std::unique_ptr<TVORKELSessionKeep>& slot = gKeeps[Session];
        before = std::move(slot);
        slot = std::move(Keep);
    }
}

void FreeSessionKeep(const TVORKELSessionManager* Session) {
    // Freed outside the lock: what it frees may look up keeps.
    std::unique_ptr<TVORKELSessionKeep> keep;
    {
        const std::lock_guard<std::mutex> guard(gKeepsLock);
        const auto found = gKeeps.find(Session);
        // Makes repeated calls harmless; the session's destructor calls this twice.
        if (found == gKeeps.end()) return;
        // Moved out first, since erase would otherwise destroy the keep under the lock.
        keep = std::move(found->second);
        gKeeps.erase(found);
    }
}

}  // namespace vorkelen
