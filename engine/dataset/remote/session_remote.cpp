// A remote session component: its connection settings, the connection at
// activation and the disconnection at deactivation, and the relays from the
// session manager's remote hooks to the component's events.
#include "engine/dataset/session/session.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "platform/db/errors/db_errors.h"

namespace vorkeltb {

namespace {

// Both floors work by raising a smaller value in the setter, so a request below them is corrected,
// not refused.
constexpr uint16_t kMinRemoteTimeout = 60;
constexpr uint16_t kMinPingInterval = 30;

std::string Ansi(const platform::UnicodeString& Text) { return platform::UnicodeToAnsi(Text); }

}  // namespace

// ---- Settings ---------------------------------------------------------------------------

void TVORKELSession::SetRemoteEncryption(bool Value) {
    // The check stands before the assignment, so a refused call leaves the old value. It also
    // refuses the value already held, since nothing is compared first.
    CheckInactive();
    FRemoteEncryption = Value;
}
void TVORKELSession::SetRemoteEncryptionPassword(const platform::UnicodeString& Value) {
    CheckInactive();
    FRemoteEncryptionPassword = Value;
}
void TVORKELSession::SetRemoteCompression(uint8_t Value) {
    if (Value == FRemoteCompression) return;
    FRemoteCompression = Value;
    // An active local session just stores the value; ConnectRemote pushes it if the session is
    // later activated as a remote one.
    if (Active() && FSessionType == stRemote) FHandle->SetCompression(Value);
}
void TVORKELSession::SetRemoteHost(const platform::UnicodeString& Value) {
    CheckInactive();
    FRemoteHost = Value;
}
void TVORKELSession::SetRemoteAddress(const platform::UnicodeString& Value) {
    CheckInactive();
    FRemoteAddress = Value;
}
void TVORKELSession::SetRemotePort(int32_t Value) {
    CheckInactive();
    FRemotePort = Value;
}
void TVORKELSession::SetRemoteService(const platform::UnicodeString& Value) {
    CheckInactive();
    FRemoteService = Value;
}
void TVORKELSession::SetRemoteTrace(bool Value) {
    if (Value == FRemoteTrace) return;
    FRemoteTrace = Value;
    if (Active() && FSessionType == stRemote) FHandle->SetTracing(Value);
}
void TVORKELSession::SetRemoteUser(const platform::UnicodeString& Value) {
    CheckInactive();
    FRemoteUser = Value;
}
void TVORKELSession::SetRemotePassword(const platform::UnicodeString& Value) {
    CheckInactive();
    FRemotePassword = Value;
}
void TVORKELSession::SetRemoteTimeout(uint16_t Value) {
    // Raising comes before the comparison: with 60 stored, a request for 10 becomes 60, equals the
    // field and returns without a call to the manager.
    if (Value < kMinRemoteTimeout) Value = kMinRemoteTimeout;
    if (Value == FRemoteTimeout) return;
    FRemoteTimeout = Value;
    if (Active() && FSessionType == stRemote) FHandle->SetTimeOut(Value);
}
void TVORKELSession::SetRemotePing(bool Value) {
    if (Value == FRemotePing) return;
    FRemotePing = Value;
    if (Active() && FSessionType == stRemote) FHandle->SetPing(Value);
}
void TVORKELSession::SetRemotePingInterval(uint16_t Value) {
    // With the initial 60 stored, a request for 5 becomes 30, differs from the field and is
    // stored.
    if (Value < kMinPingInterval) Value = kMinPingInterval;
    if (Value == FRemotePingInterval) return;
    FRemotePingInterval = Value;
    if (Active() && FSessionType == stRemote) FHandle->SetPingInterval(Value);
}

// Asks the session manager instead of returning FRemoteUser, because the login event or dialog may
// have changed the name: RemoteLoginRelay writes to the manager's string and leaves FRemoteUser
// alone.
platform::UnicodeString TVORKELSession::CurrentRemoteUser() const {
    if (!Active()) return {};
    return platform::AnsiToUnicode(FHandle->UserName());
}

int32_t TVORKELSession::CurrentRemoteID() const { return Active() ? FHandle->RemoteID() : 0; }

vorkelen::TVORKELSessionManager& TVORKELSession::RemoteManager() {
    // Raises before the null FHandle of an inactive session could be dereferenced.
    CheckActive();
    return *FHandle;
}

// ---- Connection -------------------------------------------------------------------------

void TVORKELSession::ConnectRemote() {
    vorkelen::TVORKELSessionManager& manager = *FHandle;
    // The settings go over before Connect, so the connection is made with the component's values
    // and not with those the manager held before.
    manager.SetIsEncrypted(FRemoteEncryption);
    manager.SetEncryptPassword(Ansi(FRemoteEncryptionPassword));
    manager.SetCompression(FRemoteCompression);
    manager.SetHost(Ansi(FRemoteHost));
    manager.SetAddress(Ansi(FRemoteAddress));
    manager.SetPort(FRemotePort);
    manager.SetService(Ansi(FRemoteService));
    manager.SetTracing(FRemoteTrace);
    manager.SetUserName(Ansi(FRemoteUser));
    manager.SetPassword(Ansi(FRemotePassword));
    manager.SetTimeOut(FRemoteTimeout);
    manager.SetPing(FRemotePing);
    manager.SetPingInterval(FRemotePingInterval);
    manager.SetIsRemote(true);
    manager.Connect();
    // The relays look at the event on each call, so a handler assigned or removed while the
    // session is active takes effect at once.
    manager.OnSend = [this](int32_t NumBytes, uint16_t PercentDone) {
        if (OnRemoteSendProgress) OnRemoteSendProgress(this, NumBytes, PercentDone);
    };
    manager.OnReceive = [this](int32_t NumBytes, uint16_t PercentDone) {
        if (OnRemoteReceiveProgress) OnRemoteReceiveProgress(this, NumBytes, PercentDone);
    };
    manager.OnTrace = [this](const vorkelen::TVORKELTraceRecord& Record) {
        if (OnRemoteTrace) OnRemoteTrace(this, TraceRecordOf(Record));
    };
    // Without a handler StayConnected keeps the value the manager passed in. The same holds for
    // the flags of the two relays below.
    manager.OnTimeout = [this](bool& StayConnected) {
        if (OnRemoteTimeout) OnRemoteTimeout(this, StayConnected);
    };
    manager.OnReconnect = [this](bool& Continue, bool& StopAsking) {
        if (OnRemoteReconnect) OnRemoteReconnect(this, Continue, StopAsking);
    };
    manager.OnProcedureProgress = [this](const std::string& Status, uint16_t PercentDone, bool& Abort) {
        if (OnRemoteProcedureProgress)
            OnRemoteProcedureProgress(this, platform::AnsiToUnicode(Status), PercentDone, Abort);
    };
    // The login relay is there for the login only, also when it fails.
    struct TClearLogin {
        vorkelen::TVORKELSessionManager& Manager;
        ~TClearLogin() { Manager.OnLogin = nullptr; }
    } clear{manager};
    manager.OnLogin = [this](std::string& UserName, std::string& Password) {
        return RemoteLoginRelay(UserName, Password);
    };
    manager.Login();
    manager.SetSessionParams();
}

void TVORKELSession::DisconnectRemote() {
    vorkelen::TVORKELSessionManager& manager = *FHandle;
    // InternalSetActive marks the manager of a local session as not remote, so such a session has
    // nothing to log out and leaves here.
    if (!manager.IsRemote()) return;
    manager.Logout();
    // Cleared after Logout, so the relays are still in place while it runs. The lambdas hold a
    // pointer to this component and must not stay behind in the manager.
    manager.OnSend = nullptr;
    manager.OnReceive = nullptr;
    manager.OnTrace = nullptr;
    manager.OnTimeout = nullptr;
    manager.OnReconnect = nullptr;
    manager.OnProcedureProgress = nullptr;
    manager.OnLogin = nullptr;
}

bool TVORKELSession::RemoteLoginRelay(std::string& UserName, std::string& Password) {
    platform::UnicodeString user = platform::AnsiToUnicode(UserName);
    platform::UnicodeString password = platform::AnsiToUnicode(Password);
    // The names go back to the session manager on every path.
    struct TConvertBack {
        // These refer to the caller's strings and to the two locals above. The locals are declared
        // earlier, so they are still alive when the destructor converts them.
        std::string& UserName;
        std::string& Password;
        platform::UnicodeString& User;
        platform::UnicodeString& Pass;
        ~TConvertBack() {
            UserName = platform::UnicodeToAnsi(User);
            Password = platform::UnicodeToAnsi(Pass);
        }
    } back{UserName, Password, user, password};
    // Starts as true, so a handler that just fills in the names lets the login go on; it must set
    // false to refuse.
    bool Continue = true;
    if (OnRemoteLogin) {
        OnRemoteLogin(this, user, password, Continue);
        return Continue;
    }
    // The hook may be unset, hence the test before the call. The dialog gets the same two texts,
    // so what it changes goes back through TConvertBack as well.
    if (platform::RemoteLoginDialog()) return platform::RemoteLoginDialog()(user, password);
    return false;
}

}  // namespace vorkeltb
