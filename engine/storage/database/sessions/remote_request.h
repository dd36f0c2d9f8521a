// One request of a remote session in the session's request frame: session
// lock, connection check, request code and parameters, SendReceive, the
// server's error, then the reply's parameters; and the same for a database,
// whose progress and log callbacks go to its events. Internal to the engine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "engine/storage/database/database_manager.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/remote/remote_wire.h"
#include "engine/storage/database/sessions/session_manager.h"

namespace vorkelen {

// PackParams packs the parameters, ReadReply reads the reply's; both run
// under the session lock, which is left on every path.
template <typename PackFn, typename ReadFn>
void RunRequest(TVORKELSessionManager& Session, uint16_t Code, PackFn&& PackParams, ReadFn&& ReadReply) {
    TVORKELRemoteRequestScope scope(Session);
    Session.CheckForConnection(true);
    TVORKELRemoteWire& wire = Session.RemoteWire();
    wire.SetRequestCode(Code);
    wire.BeginPack();
    PackParams(wire);
    wire.EndPack(Session.WireOptions());
    Session.SendReceive();
    wire.CheckForException(Session.RemoteEngineVersion(), Session.GetRemoteLocation());
    ReadReply(wire);
}

inline void NoRequestParams(TVORKELRemoteWire&) {}
inline void NoReplyParams(TVORKELRemoteWire&) {}

// Callbacks the server sends while it works on a database's request.
inline constexpr uint16_t kDatabaseCallbackStepProgress = 4;
inline constexpr uint16_t kDatabaseCallbackLog = 5;

// One request of a database: the server's progress and log callbacks that
// come before the reply go to the database's own events. The session lock is
// held while the callback handler is swapped in and out.
template <typename PackFn, typename ReadFn>
void RunDatabaseRequest(TVORKELDatabaseManager& Database, uint16_t Code, PackFn&& PackParams, ReadFn&& ReadReply) {
    TVORKELSessionManager& session = *Database.SessionManager();
    vorkellb::TVORKELSectionGuard guard(session.SessionLock());
    struct TRestore {
        TVORKELRemoteCallbackEvent& Slot;
        TVORKELRemoteCallbackEvent Saved;
        ~TRestore() { Slot = std::move(Saved); }
    } restore{session.OnRemoteCallback, session.OnRemoteCallback};
    session.OnRemoteCallback = [&Database, &session, outer = restore.Saved](uint16_t CallbackType) {
        TVORKELRemoteWire& wire = session.RemoteWire();
        if (CallbackType == kDatabaseCallbackStepProgress) {
            std::string step;
            wire.UnpackString(step);
            const int32_t percent = wire.UnpackValue<int32_t>();
            if (Database.OnSteppedProgress)
                Database.OnSteppedProgress(step, static_cast<uint16_t>(std::clamp(percent, 0, 100)));
        } else if (CallbackType == kDatabaseCallbackLog) {
            std::string line;
            wire.UnpackString(line);
            if (Database.OnLog) Database.OnLog(line);
        } else if (outer) {
            outer(CallbackType);
        } else {
            GetEngineManager().RaiseError(vorkelcn::VORKEL_REMOTECALLBACKERR,
                                          {.RemoteName = session.GetRemoteLocation()});
        }
    };
    RunRequest(session, Code, std::forward<PackFn>(PackParams), std::forward<ReadFn>(ReadReply));
}

}  // namespace vorkelen
