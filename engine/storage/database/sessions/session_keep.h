// What a layer above keeps for a session to reuse (the SQL processor's
// emptied result tables). The session frees it as it goes, before its
// databases, since what is kept may hold use counts on them.
#pragma once

#include <memory>

namespace vorkelen {

class TVORKELSessionManager;

class TVORKELSessionKeep {
public:
    virtual ~TVORKELSessionKeep() = default;
};

// The session's keep; null when none was set.
TVORKELSessionKeep* SessionKeep(const TVORKELSessionManager* Session);
// Sets the session's keep, freeing one set before.
void SetSessionKeep(const TVORKELSessionManager* Session, std::unique_ptr<TVORKELSessionKeep> Keep);
// Frees the session's keep; the session calls it as it goes.
void FreeSessionKeep(const TVORKELSessionManager* Session);

}  // namespace vorkelen
