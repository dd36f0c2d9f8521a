// The client side of a remote session: the connection and reconnect
// handshakes, login and logout, the session settings on the server, the
// cycle of one request and its reply, and the keep-alive pings.
//
// Every request runs under the session lock (re-entrant), so the caller's
// thread and the ping thread never interleave messages; Login and Logout run
// while no pings are sent. Every wait on the transport is bounded by
// TimeOut; what happens when it runs out is decided by OnTimeout.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/values/engine_values.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/values/text/literal_text.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/os/os_environment.h"
#include "engine/storage/os/locks/os_sync.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "platform/core/byte_image.h"
#include "platform/core/exceptions.h"

namespace vorkelen {
namespace {

// The client's engine version, sent in every handshake (4.50).
constexpr int64_t kClientEngineVersion = 45000;
// Server versions from which the handshakes carry more.
constexpr int64_t kVersionBuildNumber = 42300;    // 4.23: build number
// Used in both directions: SendConnectParams reads the ID at this version and SendReconnectParams
// sends it back. The two tests must agree, since the fields are read by position.
constexpr int64_t kVersionUniqueID = 43800;       // 4.38: unique ID of the client session
constexpr int64_t kVersionMemoryTables = 42000;   // 4.20: dropping a computer's memory tables
// The most bytes moved by one transport call.
constexpr int32_t kTransferChunk = 65536;
// Results of ReceiveReply.
constexpr int kReplyTimedOut = 0;
constexpr int kReplyReceived = 1;
// Receive drops the line on this result, while a timeout first goes to DoTimeout.
constexpr int kReplyFailed = 2;
// Server callbacks the session manager answers itself.
constexpr uint16_t kCallbackPassword = 0;
constexpr uint16_t kCallbackProcedureProgress = 7;
// Counts replies with VORKEL_REMOTEINVLOGIN; another error code ends the login at once.
constexpr int32_t kMaxLoginTries = 3;

// Marks a handshake under way for the length of a scope, also when an
// exception passes.
class TInitializingScope {
public:
    // Keeps a reference, so the flag must outlive the scope. While the flag is set,
    // ReplyCipherData returns null and the handshake travels without the session cipher.
    explicit TInitializingScope(bool& Flag) : FFlag(Flag) { FFlag = true; }
    ~TInitializingScope() { FFlag = false; }
    // A copy would clear the flag when it died, while the handshake was still running.
    TInitializingScope(const TInitializingScope&) = delete;
    TInitializingScope& operator=(const TInitializingScope&) = delete;

private:
    bool& FFlag;
};

// EAbort is told apart from other errors in SendReceive: one that comes out of Send or Receive is
// not retried but turned into VORKEL_REMOTECOMMLOST.
[[noreturn]] void SilentAbort() { throw platform::EAbort("Operation aborted"); }

// This computer's name (at most 15 characters).
std::string ComputerName() {
    std::string name = vorkellb::OSGetComputerName();
    if (name.size() > 15) name.resize(15);
    return name;
}

// The computer's name followed by the decimal process ID.
std::string ComputerAndProcess() { return ComputerName() + std::to_string(vorkellb::OSGetProcessID()); }

uint32_t ElapsedSince(uint32_t Start) { return vorkellb::TicksElapsed(Start, vorkellb::OSGetTickCount()); }

// The product is formed in 64 bits because Done * 100 leaves the 32-bit range above about 21
// million bytes. Fractions are cut off: 65536 of 150000 gives 43. A total of zero or less counts
// as finished.
uint16_t PercentOf(int32_t Done, int32_t Total) {
    return Total <= 0 ? uint16_t{100} : static_cast<uint16_t>(int64_t{Done} * 100 / Total);
}

}  // namespace

// ---- Ping thread -----------------------------------------------------------------------

TVORKELPingThread::TVORKELPingThread(TVORKELSessionManager* Owner)
    : vorkellb::TVORKELThread(vorkellb::tpLower), FSessionManager(Owner) {
    // Started last, because Execute uses FSessionManager at once.
    Start();
}

// The terminate flag is set before the wake-up. The other way round, the thread could wake, find
// nothing to end for, and go back to its endless wait.
TVORKELPingThread::~TVORKELPingThread() {
    Terminate();
    Ping();
    EndThread();
}

// Each signal leads to one ping, with one more try after a reconnect. The thread sleeps without a
// time limit in between, so ending it takes both Terminate and Ping.
void TVORKELPingThread::Execute() {
    TVORKELSessionManager& session = *FSessionManager;
    while (!GetTerminated()) {
        const int32_t result = FEvent.WaitFor(vorkellb::WaitTimeoutInfinite);
        if (result == vorkellb::WaitResultAbandoned || result == vorkellb::WaitResultFailed) {
            Terminate();
            break;
        }
        if (result != vorkellb::WaitResultSignalled || GetTerminated()) continue;
        try {
            // A ping asked for during a long request waits here until that request leaves the
            // lock.
            vorkellb::TVORKELSectionGuard guard(session.FSessionLock);
            // If the first Send fails, it has already disconnected, so Reconnect opens a new line
            // and the second pass builds the ping again. If that fails too, the line is reopened
            // once more and the loop ends without a ping.
            for (int attempt = 0; attempt < 2 && !GetTerminated(); ++attempt) {
                try {
                    TVORKELRemoteWire& wire = session.FRemoteWire;
                    wire.SetRequestCode(vorkelcn::REQUEST_PING);
                    wire.BeginPack();
                    wire.EndPack(session.WireOptions());
                    // No Receive follows: the ping is sent and no reply is awaited.
                    session.Send();
                    break;
                } catch (...) {
                    // Send disconnects when it fails, so a connection that still stands means the
                    // error came from elsewhere and reconnecting would not help.
                    if (session.FConnected) break;
                    try {
                        // Reconnect is called directly, not through HandleReconnect, so
                        // OnReconnect is not asked from this thread.
                        session.Reconnect();
                    } catch (...) {
                        break;
                    }
                }
            }
        } catch (...) {
            // A ping never ends the thread.
        }
        // Cleared after success and failure alike. Until then DoPingTimer drops its ticks and the
        // progress hooks stay silent.
        session.FPinging.store(false);
    }
}

// ---- Keep-alive pings --------------------------------------------------------------------

void TVORKELSessionManager::StartPinging() {
    // Makes the call harmless before login or with pings off, which the setters rely on.
    if (!FLoggedIn || !FPing) return;
    // Ends an earlier thread and timer first, so that a changed interval takes effect and two ping
    // threads never run side by side.
    StopPinging();
    FPingThread = std::make_unique<TVORKELPingThread>(this);
    FPingTimer->SetOnTimer([this](vorkellb::TVORKELBaseObject*) { DoPingTimer(); });
    // The interval is kept in seconds and widened before the multiplication: 60 becomes 60000.
    FPingTimer->SetInterval(static_cast<uint32_t>(FPingInterval) * 1000);
    // Enabled last, when the thread and the handler are both in place.
    FPingTimer->SetEnabled(true);
}

// Can be called when nothing is running. The caller must not hold FSessionLock: the ping thread
// may be waiting for that lock while this method waits for the thread.
void TVORKELSessionManager::StopPinging() {
    // The timer first, so that it cannot signal a thread on its way out.
    if (FPingTimer) FPingTimer->SetEnabled(false);
    // Taken out of the member first, so that a late DoPingTimer finds no thread to signal.
    std::unique_ptr<TVORKELPingThread> thread = std::move(FPingThread);
    if (thread) {
        thread->Terminate();
        thread->Ping();
        thread->WaitFor();
        thread.reset();
    }
    // A ping asked for but never sent must not block the next ones.
    FPinging.store(false);
}

// The exchange tests and sets the flag in one step, so ticks that arrive while a ping is pending
// are dropped instead of queued.
void TVORKELSessionManager::DoPingTimer() {
    if (FPinging.exchange(true)) return;
    if (FPingThread) {
        FPingThread->Ping();
    } else {
        // With no thread to clear it, the flag would stay set and block later pings and progress
        // reports.
        FPinging.store(false);
    }
}

// ---- Settings and helpers ----------------------------------------------------------------

void TVORKELSessionManager::SetPing(bool Value) {
    if (Value == FPing) return;
    // Stored before StartPinging, which tests it.
    FPing = Value;
    if (Value) {
        StartPinging();
    } else {
        StopPinging();
    }
}

void TVORKELSessionManager::SetPingInterval(uint16_t Value) {
    if (Value == FPingInterval) return;
    FPingInterval = Value;
    // Restarts the timer with the new interval. When not logged in or with pings off this does
    // nothing, and the value is used at the next start.
    StartPinging();
}

// Trailing zeros lost in the conversion are put back up to four characters: a version of 45000
// reads "4.5" and becomes "4.50", followed by the build number, which is 0 for servers that do not
// send one.
std::string TVORKELSessionManager::GetRemoteEngineVersion() const {
    std::string text = vorkellb::CurrencyToGeneralText(FRemoteEngineVersion, '.');
    while (text.size() < 4) text.push_back('0');
    return text + " Build " + std::to_string(FRemoteEngineBuildNumber);
}

// Built anew for each message, because the server version and the cipher change during the
// handshakes. CipherData points to the session's own FEncryptData, so the options must not be kept
// past FreeEncryptData.
TVORKELWireOptions TVORKELSessionManager::WireOptions() const {
    TVORKELWireOptions options;
    options.Compression = FCompression;
    options.RemoteEngineVersion = FRemoteEngineVersion;
    options.CipherData = ReplyCipherData();
    return options;
}

// Serves sending and receiving alike, so both sides of an exchange follow the same rule: null for
// an unencrypted session and during a handshake.
void* TVORKELSessionManager::ReplyCipherData() const {
    return (FIsEncrypted && !FInitializingConnection) ? FEncryptData : nullptr;
}

// Released with free, so the CryptoInit hook must allocate this memory to match. The pointer is
// set to null because Reconnect and Login test it to learn whether a cipher exists.
void TVORKELSessionManager::FreeEncryptData() {
    std::free(FEncryptData);
    FEncryptData = nullptr;
    FEncryptDataSize = 0;
}

// Callers rely on this not returning. In Receive, for example, control would otherwise run on from
// a failed reply into the timeout question.
void TVORKELSessionManager::RaiseRemote(uint16_t ErrorCode) {
    FEngineManager->RaiseError(ErrorCode, {.RemoteName = GetRemoteLocation()});
}

bool TVORKELSessionManager::GetSocketConnected() const { return FSocket && FSocket->Connected(); }

// False means either a timeout or no socket; callers ask GetSocketConnected to tell them apart.
bool TVORKELSessionManager::WaitForReplyData(int32_t Timeout) {
    return FSocket && FSocket->WaitForData(Timeout);
}

// Without a socket the count is 0, which the receive loops take as a lost line.
int32_t TVORKELSessionManager::ReceiveBytes(void* Buffer, int32_t Count) {
    return FSocket ? FSocket->ReceiveBuffer(Buffer, Count) : 0;
}

int32_t TVORKELSessionManager::SendBytes(const void* Buffer, int32_t Count) {
    return FSocket ? FSocket->SendBuffer(Buffer, Count) : 0;
}

// ---- Hooks -------------------------------------------------------------------------------

bool TVORKELSessionManager::DoLogin() {
    // OnLogin is asked only when the name or the password is empty. Login clears both after a
    // refusal, which is what brings the question up again.
    if (!FUserName.empty() && !FPassword.empty()) return true;
    return OnLogin ? OnLogin(FUserName, FPassword) : false;
}

bool TVORKELSessionManager::DoTimeout() {
    // Without a handler the answer is no, so a timeout ends the wait.
    bool stayConnected = false;
    if (OnTimeout) OnTimeout(stayConnected);
    return stayConnected;
}

void TVORKELSessionManager::DoSendProgress(int32_t NumBytes, uint16_t PercentDone) {
    if (!FPinging.load() && OnSend) OnSend(NumBytes, PercentDone);
}

void TVORKELSessionManager::DoReceiveProgress(int32_t NumBytes, uint16_t PercentDone) {
    if (!FPinging.load() && OnReceive) OnReceive(NumBytes, PercentDone);
}

// Request and Reply may each be null; the connection events pass neither.
void TVORKELSessionManager::DoTrace(uint8_t EventType, uint32_t ElapsedTime, const TVORKELRequestHeader* Request,
                                    const TVORKELReplyHeader* Reply) {
    if (!OnTrace) return;
    try {
        TVORKELTraceRecord record;
        const vorkellb::TVORKELDayTime now = vorkellb::LocalDayTimeNow();
        record.DateTime = vorkellb::DayTimeToDateTime(now.Date, now.Time);
        record.EventType = EventType;
        record.ElapsedTime = ElapsedTime;
        record.RemoteEncryption = FIsEncrypted;
        record.RemoteCompression = FCompression;
        record.RemoteHost = FHost;
        record.RemoteAddress = FAddress;
        record.RemotePort = FPort;
        record.RemoteService = FService;
        record.RemoteUser = FUserName;
        if (Request != nullptr) record.SetRequest(*Request);
        if (Reply != nullptr) record.SetReply(*Reply);
        OnTrace(record);
    } catch (...) {
        // The trace handler's failures do not touch the request.
    }
}

// ---- Connection ---------------------------------------------------------------------------

void TVORKELSessionManager::OpenSocket(uint8_t TraceEvent) {
    const uint32_t start = vorkellb::OSGetTickCount();
    // The old socket is released before a new one is made.
    FSocket.reset();
    FSocket = FSocketFactory ? FSocketFactory() : std::make_unique<TVORKELTCPClientSocket>();
    if (!FSocket) throw platform::Exception("No client socket");
    FSocket->Port = FPort;
    FSocket->Host = FHost;
    FSocket->Address = FAddress;
    FSocket->Service = FService;
    FSocket->Open();
    // Set only once Open has returned. If Open throws, the caller's Disconnect just drops the
    // socket, with no close and no trace record.
    FConnected = true;
    if (FTracing) DoTrace(TraceEvent, ElapsedSince(start), nullptr, nullptr);
}

// The traffic cipher from the digest of the encryption password.
void TVORKELSessionManager::MakeTrafficCipher() {
    // Made even when FIsEncrypted is false, because Login encrypts its block whenever a cipher
    // exists.
    FEncryptDigest = vorkellb::MD5DigestOfBuffer(FEncryptPassword.data(), FEncryptPassword.size());
    FEngineManager->Hooks().CryptoInit(FEncryptDigest.data(), static_cast<int32_t>(FEncryptDigest.size()),
                                       FEncryptData, FEncryptDataSize);
}

// Begins a new server session: the old ID and unique ID are dropped and the cipher is rebuilt.
// Reconnect keeps all three to resume the session it had.
void TVORKELSessionManager::Connect() {
    if (FConnected) return;
    FReconnectStopAsking = false;
    FRemoteID = 0;
    FRemoteUniqueID.clear();
    try {
        OpenSocket(teConnect);
        // Must come before MakeTrafficCipher, which stores a new pointer in the same member.
        FreeEncryptData();
        MakeTrafficCipher();
    } catch (...) {
        Disconnect();
        RaiseRemote(vorkelcn::VORKEL_REMOTECONNECT);
    }
    // Covers the request and its reply, so both pass without the session cipher.
    TInitializingScope initializing(FInitializingConnection);
    SendConnectParams();
}

void TVORKELSessionManager::SendConnectParams() {
    vorkellb::TVORKELSectionGuard guard(FSessionLock);
    CheckForConnection(true);
    FRemoteWire.SetRequestCode(vorkelcn::REQUEST_CONNECTPARAMS);
    FRemoteWire.BeginPack();
    FRemoteWire.PackValue<int64_t>(kClientEngineVersion);
    // Tells the server whether the messages after the handshake will be encrypted.
    FRemoteWire.PackBoolean(FIsEncrypted);
    FRemoteWire.PackString(ComputerAndProcess());
    FRemoteWire.PackValue<int32_t>(static_cast<int32_t>(vorkellb::OSGetThreadID()));
    FRemoteWire.EndPack(WireOptions());
    Send();
    uint16_t callbackType = 0;
    Receive(callbackType);
    const uint16_t code = FRemoteWire.GetResultCode();
    if (code != 0) {
        Disconnect();
        RaiseRemote(code);
    }
    try {
        FRemoteID = FRemoteWire.UnpackValue<int32_t>();
        FRemoteEngineVersion = FRemoteWire.UnpackValue<int64_t>();
        // Fields are read in order, so one that an older server does not send must not be read. A
        // server at 42000 gives build number 0, and the next field read is the edition.
        FRemoteEngineBuildNumber =
            FRemoteEngineVersion >= kVersionBuildNumber ? FRemoteWire.UnpackValue<int32_t>() : 0;
        FRemoteWire.SkipUnpack();  // the server's edition
        if (FRemoteEngineVersion >= kVersionUniqueID) FRemoteWire.UnpackString(FRemoteUniqueID);
    } catch (...) {
        // A damaged handshake leaves no half-made connection behind.
        Disconnect();
        throw;
    }
}

// Opens a new line for the session the server already knows. Login is not repeated; the IDs from
// the first handshake identify the session.
void TVORKELSessionManager::Reconnect() {
    if (FConnected) return;
    try {
        OpenSocket(teReconnect);
        // A session that never connected has no cipher yet.
        if (FEncryptData == nullptr) MakeTrafficCipher();
    } catch (...) {
        Disconnect();
        RaiseRemote(vorkelcn::VORKEL_REMOTECONNECT);
    }
    TInitializingScope initializing(FInitializingConnection);
    SendReconnectParams();
}

void TVORKELSessionManager::SendReconnectParams() {
    vorkellb::TVORKELSectionGuard guard(FSessionLock);
    CheckForConnection(true);
    // The interrupted request, put back afterwards so that it goes out again unchanged.
    const int32_t savedSize = FRemoteWire.SendBufferSize();
    // Copies the whole buffer and not just the request's bytes, so that its size can be restored
    // as well.
    const std::vector<uint8_t> savedBuffer(FRemoteWire.GetSendBuffer(), FRemoteWire.GetSendBuffer() + savedSize);
    const TVORKELRequestHeader savedHeader = FRemoteWire.RequestHeader();
    const auto restore = [&] {
        // The resize comes before GetSendBuffer is called again, since the handshake may have left
        // the buffer smaller or at another address.
        FRemoteWire.ResizeSendBuffer(savedSize, true);
        if (savedSize > 0) std::memcpy(FRemoteWire.GetSendBuffer(), savedBuffer.data(), savedBuffer.size());
        FRemoteWire.SetRequestHeader(savedHeader);
    };
    try {
        FRemoteWire.SetRequestCode(vorkelcn::REQUEST_RECONNECT);
        FRemoteWire.BeginPack();
        FRemoteWire.PackValue<int64_t>(kClientEngineVersion);
        FRemoteWire.PackValue<int32_t>(FRemoteID);
        FRemoteWire.PackBoolean(FIsEncrypted);
        FRemoteWire.PackString(ComputerAndProcess());
        FRemoteWire.PackValue<int32_t>(static_cast<int32_t>(vorkellb::OSGetThreadID()));
        // Goes by the version learned in SendConnectParams, as this handshake must be packed
        // before the server says anything.
        if (FRemoteEngineVersion >= kVersionUniqueID) FRemoteWire.PackString(FRemoteUniqueID);
        FRemoteWire.EndPack(WireOptions());
        Send();
        uint16_t callbackType = 0;
        Receive(callbackType);
    } catch (...) {
        restore();
        throw;
    }
    // Done before the result is judged, so a refusal leaves the request intact too. The result
    // code belongs to the reply and is not touched.
    restore();
    const uint16_t code = FRemoteWire.GetResultCode();
    if (code != 0) {
        Disconnect();
        RaiseRemote(code);
    }
}

// May be called repeatedly and from catch blocks, as errors from Close are swallowed. The session
// IDs, the cipher and FLoggedIn are kept, so that Reconnect can resume the session.
void TVORKELSessionManager::Disconnect() {
    if (FConnected) {
        const uint32_t start = vorkellb::OSGetTickCount();
        try {
            if (FSocket) FSocket->Close();
        } catch (...) {
            // Closing a broken line can fail; the connection is gone either way.
        }
        if (FTracing) DoTrace(teDisconnect, ElapsedSince(start), nullptr, nullptr);
        FConnected = false;
    }
    FSocket.reset();
}

// Leaves FConnected set, so the session still believes in its line. The next Send finds the socket
// closed, fails and disconnects, as after a real break.
void TVORKELSessionManager::ChaosDisconnect() {
    if (FSocket) FSocket->Close();
}

// Interactive decides whether OnReconnect is asked before the line is reopened.
void TVORKELSessionManager::CheckForConnection(bool Interactive) {
    if (FConnected) return;
    if (Interactive) {
        HandleReconnect();
    } else {
        Reconnect();
    }
}

// Without a handler, the caller's value of Continue is returned as it came.
bool TVORKELSessionManager::CheckReconnect(bool& Continue, bool& StopAsking) {
    if (OnReconnect) OnReconnect(Continue, StopAsking);
    return Continue;
}

void TVORKELSessionManager::HandleReconnect() {
    // Once the handler has refused and asked not to be asked again, later calls abort here until
    // Connect resets the flag.
    if (FReconnectStopAsking) SilentAbort();
    bool proceed = true;
    if (OnReconnect) {
        if (!CheckReconnect(proceed, FReconnectStopAsking)) SilentAbort();
        // Stop-asking lasts only together with a refusal; after a yes, the next break asks again.
        FReconnectStopAsking = false;
    }
    Reconnect();
}

// ---- Login and logout ----------------------------------------------------------------------

void TVORKELSessionManager::Login() {
    int32_t failures = 0;
    for (;;) {
        if (!DoLogin()) {
            Disconnect();
            SilentAbort();
        }
        // Length byte, user name, length byte, password, zero fill to whole cipher blocks.
        const std::string user = FUserName.substr(0, 255);
        // Cut to 255 bytes because the length must fit in one byte.
        const std::string password = FPassword.substr(0, 255);
        // Rounds up to a multiple of 8. A 5-byte name and a 6-byte password need 13 bytes with
        // their length bytes; (13 + 7) / 8 * 8 gives 16, so 3 zero bytes follow.
        std::vector<uint8_t> block((user.size() + password.size() + 2 + 7) / 8 * 8, 0);
        block[0] = static_cast<uint8_t>(user.size());
        if (!user.empty()) std::memcpy(block.data() + 1, user.data(), user.size());
        block[1 + user.size()] = static_cast<uint8_t>(password.size());
        if (!password.empty()) std::memcpy(block.data() + 2 + user.size(), password.data(), password.size());
        // Depends on the cipher alone and not on FIsEncrypted, so the password is encrypted in
        // unencrypted sessions too.
        if (FEncryptData != nullptr)
            FEngineManager->Hooks().Encrypt(FEncryptData, block.data(), static_cast<int32_t>(block.size()));
        FRemoteWire.SetRequestCode(vorkelcn::REQUEST_LOGIN);
        FRemoteWire.BeginPack();
        FRemoteWire.PackValue<int32_t>(static_cast<int32_t>(block.size()));
        FRemoteWire.Pack(block.data(), static_cast<int32_t>(block.size()));
        FRemoteWire.EndPack(WireOptions());
        Send();
        uint16_t callbackType = 0;
        Receive(callbackType);
        const uint16_t code = FRemoteWire.GetResultCode();
        if (code == 0) {
            // Must be set before StartPinging, which does nothing for a session that is not logged
            // in.
            FLoggedIn = true;
            StartPinging();
            return;
        }
        if (code == vorkelcn::VORKEL_REMOTEINVLOGIN) {
            // Emptied so that DoLogin asks OnLogin instead of sending the refused pair again.
            // Without a handler the next pass disconnects and aborts.
            FUserName.clear();
            FPassword.clear();
            // The first two refusals go round again; the third raises the error.
            if (++failures >= kMaxLoginTries) {
                Disconnect();
                RaiseRemote(code);
            }
            continue;
        }
        const std::string userName = FUserName;
        Disconnect();
        FEngineManager->RaiseError(code, {.RemoteName = GetRemoteLocation(), .UserName = userName});
    }
}

void TVORKELSessionManager::Logout() {
    if (!FLoggedIn) return;
    StopPinging();
    try {
        CheckForConnection(true);
        FRemoteWire.SetRequestCode(vorkelcn::REQUEST_LOGOUT);
        FRemoteWire.BeginPack();
        FRemoteWire.EndPack(WireOptions());
        try {
            Send();
        } catch (...) {
            // The failed Send has disconnected. The reconnect handshake puts the packed logout
            // request back, so the second Send needs no new packing.
            HandleReconnect();
            try {
                Send();
            } catch (...) {
                // The server ends the session on its own when the line is gone.
            }
        }
    } catch (...) {
        // Logging out never fails.
    }
    // Whatever happened, the session is logged out and the line closed.
    FLoggedIn = false;
    // The line is closed without reading a reply to the logout.
    Disconnect();
}

// ---- Session requests ------------------------------------------------------------------

void TVORKELSessionManager::StartRemoteRequest() { FSessionLock.Enter(); }

// Shrinks the buffers that a large message may have grown, and does so before leaving the lock, as
// they are shared. What is needed from a reply must be unpacked before this.
void TVORKELSessionManager::EndRemoteRequest() {
    try {
        FRemoteWire.ResizeSendBuffer(RemoteBufferStep, true);
        FRemoteWire.ResizeReceiveBuffer(RemoteBufferStep, true);
    } catch (...) {
        // Shrinking cannot fail in practice; the lock is left in any case.
    }
    FSessionLock.Leave();
}

void TVORKELSessionManager::SetSessionParams() {
    TVORKELRemoteRequestScope scope(*this);
    FRemoteWire.SetRequestCode(vorkelcn::REQUEST_SESSIONPARAMS);
    FRemoteWire.BeginPack();
    // The values are written without names, so their order and widths are part of the protocol and
    // must not change on one side alone.
    FRemoteWire.PackBoolean(FForceBufferFlush);
    FRemoteWire.PackBoolean(FStrictChangeDetection);
    FRemoteWire.PackValue<uint8_t>(FLockRetries);
    FRemoteWire.PackValue<uint16_t>(FLockWait);
    FRemoteWire.PackValue<uint8_t>(FLockProtocol);
    FRemoteWire.PackValue<uint16_t>(FProgress);
    FRemoteWire.EndPack(WireOptions());
    SendReceive();
    FRemoteWire.CheckForException(FRemoteEngineVersion, GetRemoteLocation());
}

void TVORKELSessionManager::RemoveAllRemoteMemoryTables() {
    // Older servers do not have this request; nothing is sent and no error is raised.
    if (FRemoteEngineVersion < kVersionMemoryTables) return;
    TVORKELRemoteRequestScope scope(*this);
    CheckForConnection(true);
    FRemoteWire.SetRequestCode(vorkelcn::REQUEST_DELALLMEMTABLES);
    FRemoteWire.BeginPack();
    // The name goes without the process ID, unlike in the handshakes, as the request concerns the
    // whole computer.
    FRemoteWire.PackString(ComputerName());
    FRemoteWire.EndPack(WireOptions());
    SendReceive();
    FRemoteWire.CheckForException(FRemoteEngineVersion, GetRemoteLocation());
}

// ---- The request cycle -------------------------------------------------------------------

bool TVORKELSessionManager::SendRequest() {
    try {
        const uint32_t start = vorkellb::OSGetTickCount();
        const TVORKELRequestHeader header = FRemoteWire.RequestHeader();
        const int32_t total = header.TotalRequestSize;
        const uint8_t* buffer = FRemoteWire.GetSendBuffer();
        // A request that was never built cannot go out.
        if (total < RemoteHeaderSize || buffer == nullptr || total > FRemoteWire.SendBufferSize()) return false;
        const uint16_t step = GetProgressPercent();
        // Progress handlers run inside the try block, so an exception from OnSend makes the result
        // false and Send then drops the connection.
        DoSendProgress(0, 0);
        uint16_t lastPercent = 0;
        int32_t sent = 0;
        while (GetSocketConnected() && sent < total) {
            const int32_t count = SendBytes(buffer + sent, std::min(total - sent, kTransferChunk));
            if (count <= 0) break;  // nothing taken: the line is gone
            sent += count;
            const uint16_t percent = PercentOf(sent, total);
            // With a step of 50, a request of 150000 bytes reaches 43, 87 and 100 percent after
            // its three chunks. Only 87 is reported here; the closing 100 comes from the call
            // after the loop.
            if (percent >= lastPercent + step) {
                DoSendProgress(sent, percent);
                lastPercent = percent;
            }
        }
        if (sent != total) return false;
        DoSendProgress(sent, 100);
        if (FTracing) DoTrace(teRequest, ElapsedSince(start), &header, nullptr);
        return true;
    } catch (...) {
        return false;
    }
}

// After a failure FConnected is false. The ping thread, Logout and SendReceive build on this when
// they reconnect.
void TVORKELSessionManager::Send() {
    if (!SendRequest()) {
        Disconnect();
        RaiseRemote(vorkelcn::VORKEL_REMOTECOMMLOST);
    }
}

bool TVORKELSessionManager::WaitMidReply() {
    // A reply that has started and then stalls is a timeout too; a handler
    // that stays connected keeps waiting for the rest.
    while (!WaitForReplyData(static_cast<int32_t>(FTimeOut) * 1000)) {
        // The connection is tested first, so OnTimeout is not asked about a line that has already
        // gone.
        if (!GetSocketConnected() || !DoTimeout()) return false;
    }
    return true;
}

// The transport may deliver less than asked for, such as 10 bytes and then 6 of 16, so the loop
// goes on until the count is complete.
bool TVORKELSessionManager::ReceiveExactly(uint8_t* Buffer, int32_t Count) {
    int32_t received = 0;
    while (received < Count) {
        if (!WaitMidReply()) return false;
        const int32_t count = ReceiveBytes(Buffer + received, Count - received);
        if (count <= 0) return false;
        received += count;
    }
    return true;
}

// A timeout is reported only before the first byte has come. Later stalls are settled in
// WaitMidReply, and giving up there counts as a failure, because the rest of a half-read message
// would be taken for the next one.
int TVORKELSessionManager::ReceiveReply() {
    try {
        const uint32_t start = vorkellb::OSGetTickCount();
        if (!WaitForReplyData(static_cast<int32_t>(FTimeOut) * 1000)) {
            // A line that has gone is no timeout: the reply cannot come.
            return GetSocketConnected() ? kReplyTimedOut : kReplyFailed;
        }
        DoReceiveProgress(0, 0);
        // Must be exactly 20 bytes: 16 of signature digest and 4 of total size are read into it,
        // and the whole array is then counted as received.
        uint8_t head[RemoteHeaderOffset::Compression];
        if (!ReceiveExactly(head, 16)) return kReplyFailed;
        vorkellb::TMD5Digest digest{};
        std::memcpy(digest.data(), head, digest.size());
        // Checked before the size is read, so that bytes that do not begin a reply are never taken
        // for a length.
        if (!FEngineManager->AcceptsSignatureDigest(digest)) return kReplyFailed;
        if (!ReceiveExactly(head + 16, 4)) return kReplyFailed;
        const int32_t total = platform::ReadLE<int32_t>(head, RemoteHeaderOffset::TotalSize);
        // A size no reply can have is a damaged line, not a request for memory.
        if (total < RemoteHeaderSize || total > RemoteMaxMessageSize) return kReplyFailed;
        FRemoteWire.ResizeReceiveBuffer(total, false);
        uint8_t* buffer = FRemoteWire.GetReceiveBuffer();
        std::memcpy(buffer, head, sizeof(head));
        const uint16_t step = GetProgressPercent();
        uint16_t lastPercent = 0;
        // The total includes the header, so the bytes already read count toward it.
        int32_t received = static_cast<int32_t>(sizeof(head));
        while (GetSocketConnected() && received < total) {
            if (!WaitMidReply()) break;
            // Never asks for more than this message still lacks, so bytes of a following one stay
            // in the transport.
            const int32_t got = ReceiveBytes(buffer + received, std::min(total - received, kTransferChunk));
            if (got <= 0) break;
            received += got;
            const uint16_t percent = PercentOf(received, total);
            if (percent >= lastPercent + step) {
                DoReceiveProgress(received, percent);
                lastPercent = percent;
            }
        }
        if (received != total) return kReplyFailed;
        DoReceiveProgress(received, 100);
        FRemoteWire.BeginUnpack(ReplyCipherData());
        if (FTracing) DoTrace(teReply, ElapsedSince(start), nullptr, &FRemoteWire.ReplyHeader());
        return kReplyReceived;
    } catch (...) {
        return kReplyFailed;
    }
}

// Returns with a final reply or with a callback meant for the caller, who must check the result
// code to know which. CallbackType is written only for callbacks. The two kinds answered here keep
// the loop going until the request's real reply comes.
void TVORKELSessionManager::Receive(uint16_t& CallbackType) {
    for (;;) {
        const int result = ReceiveReply();
        if (result == kReplyReceived) {
            if (FRemoteWire.GetResultCode() != vorkelcn::VORKEL_REMOTECALLBACK) return;
            // Reading the type moves the unpack position on to the callback's own fields, where
            // its handler continues.
            CallbackType = FRemoteWire.UnpackValue<uint16_t>();
            if (CallbackType != kCallbackPassword && CallbackType != kCallbackProcedureProgress) return;
            try {
                // Must come before the answer is packed, which overwrites the request in the send
                // buffer.
                SaveRequestBeforeAnswer();
                bool answer = false;
                if (CallbackType == kCallbackPassword) {
                    answer = AskForPassword();
                } else {
                    std::string status;
                    FRemoteWire.UnpackString(status);
                    const uint16_t percent = FRemoteWire.UnpackValue<uint16_t>();
                    // The answer begins as the flag the server sent and stays so unless
                    // DoProcedureProgress changes it.
                    answer = FRemoteWire.UnpackBoolean();
                    DoProcedureProgress(status, percent, answer);
                }
                FRemoteWire.SetRequestCode(vorkelcn::REQUEST_CALLBACKRESPONSE);
                FRemoteWire.BeginPack();
                FRemoteWire.PackBoolean(answer);
                FRemoteWire.EndPack(WireOptions());
            } catch (...) {
                // The server waits for an answer that will not come: the line is of no more use.
                Disconnect();
                throw;
            }
            Send();
            continue;
        }
        if (result == kReplyFailed) {
            Disconnect();
            RaiseRemote(vorkelcn::VORKEL_REMOTECOMMLOST);
        }
        // A handler that stays connected gets another full TimeOut of waiting.
        if (!DoTimeout()) {
            Disconnect();
            SilentAbort();
        }
    }
}

void TVORKELSessionManager::SaveRequestBeforeAnswer() {
    // Only the first callback saves, since afterwards the send buffer holds an answer and not the
    // request. Outside SendReceive, as in Login, there is no slot and nothing is kept.
    if (FSavedRequest == nullptr || FSavedRequest->Saved) return;
    const int32_t size = std::min(FRemoteWire.RequestHeader().TotalRequestSize, FRemoteWire.SendBufferSize());
    const uint8_t* buffer = FRemoteWire.GetSendBuffer();
    FSavedRequest->Buffer.assign(buffer, buffer + std::max(size, 0));
    FSavedRequest->Header = FRemoteWire.RequestHeader();
    FSavedRequest->Saved = true;
}

void TVORKELSessionManager::SendReceive() {
    // Nested requests made by a callback handler keep their own copy.
    TSavedRequest saved;
    TSavedRequest* const outer = FSavedRequest;
    FSavedRequest = &saved;
    // Puts the outer slot back on each way out, exceptions included; otherwise FSavedRequest would
    // point to a local object that is gone.
    struct TRestore {
        TSavedRequest*& Slot;
        TSavedRequest* Value;
        ~TRestore() { Slot = Value; }
    } restoreSlot{FSavedRequest, outer};

    uint16_t callbackType = 0;
    bool repeat = false;
    try {
        Send();
        Receive(callbackType);
    } catch (const platform::EAbort&) {
        // A wait given up after a timeout is reported as lost communication. Raised from this
        // handler, the error is not caught by the one below, so no repeat follows.
        RaiseRemote(vorkelcn::VORKEL_REMOTECOMMLOST);
    } catch (...) {
        // Only noted here; the reconnect and the repeat run outside the handler. The request is
        // repeated once, and a second failure goes to the caller.
        repeat = true;
    }
    if (repeat) {
        HandleReconnect();  // a refusal passes on as the silent abort
        // Without an answered callback the send buffer still holds the request, as the reconnect
        // handshake restores it.
        if (saved.Saved) {
            FRemoteWire.ResizeSendBuffer(static_cast<int32_t>(saved.Buffer.size()), false);
            std::memcpy(FRemoteWire.GetSendBuffer(), saved.Buffer.data(), saved.Buffer.size());
            FRemoteWire.SetRequestHeader(saved.Header);
            // The buffer holds the original request again, so a callback during the repeat may
            // save it anew.
            saved.Saved = false;
        }
        try {
            Send();
            Receive(callbackType);
        } catch (const platform::EAbort&) {
            RaiseRemote(vorkelcn::VORKEL_REMOTECOMMLOST);
        }
    }
    // Callbacks of the cursor and the statement layer go to their handler.
    while (FRemoteWire.GetResultCode() == vorkelcn::VORKEL_REMOTECALLBACK) {
        if (OnRemoteCallback) {
            try {
                // The handler reads the callback's fields and sends whatever answer is due; the
                // Receive below then waits for the next message.
                OnRemoteCallback(callbackType);
            } catch (...) {
                Disconnect();
                throw;
            }
        } else if (callbackType != 2 && callbackType != 4 && callbackType != 5) {
            // Progress and log messages need no answer; the others do, and none can be given.
            Disconnect();
            RaiseRemote(vorkelcn::VORKEL_REMOTECALLBACKERR);
        }
        try {
            // Overwrites callbackType when another callback comes. A line lost at this stage
            // raises an error and the request is not repeated.
            Receive(callbackType);
        } catch (const platform::EAbort&) {
            RaiseRemote(vorkelcn::VORKEL_REMOTECOMMLOST);
        }
    }
}

}  // namespace vorkelen
