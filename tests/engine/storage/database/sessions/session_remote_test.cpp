// The client side of a remote session against a fake server that speaks the
// protocol on a loopback TCP socket (and, for the transport's own failures,
// an injected in-memory transport): the handshakes and login, the request
// cycle with callbacks, server errors, timeouts, a reconnect, encryption,
// trace records, pings and logout. Every wait of the fake server is bounded,
// and every session waits at most a few seconds for a reply.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/os/os_environment.h"
#include "engine/storage/remote/remote_socket.h"
#include "engine/storage/remote/remote_wire.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "platform/core/byte_image.h"
#include "platform/core/exceptions.h"
#include "tests/engine/storage/remote/remote_test_support.h"

namespace {

using platform::ReadLE;
using platform::WriteLE;
using vorkelen::EVORKELEngineError;
using vorkelen::GetEngineManager;
using vorkelen::TVORKELSessionManager;
using vorkelen::TVORKELTraceRecord;
using remote_test::BuildReply;
using remote_test::Bytes;
using remote_test::Le;
using remote_test::MemoryLine;
using remote_test::MemorySocket;
using remote_test::Str;
using remote_test::Text;

// The bound has to stay above the sessions' own timeouts of 1 and 5 seconds, because WaitForClose
// often waits for the client to give up first.
constexpr int kWaitMs = 10000;  // the longest any wait of the fake server lasts

// A traffic cipher context keyed from a password, freed with the holder.
struct Cipher {
    // Filled by CryptoInit through its reference parameters and released with free, which accepts
    // the null it starts with.
    void* Data = nullptr;
    int32_t Size = 0;
    explicit Cipher(const std::string& Password) {
        // The key is the digest of the password, not its text, so both ends need nothing but the
        // same password to get the same cipher.
        const vorkellb::TMD5Digest digest = vorkellb::MD5DigestOfBuffer(Password.data(), Password.size());
        GetEngineManager().Hooks().CryptoInit(digest.data(), static_cast<int32_t>(digest.size()), Data, Size);
    }
    ~Cipher() { std::free(Data); }
    // A copy would hold the same Data pointer and free it a second time, so copying is ruled out.
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;
};

// One request as the server reads it.
struct Request {
    uint16_t Code = 0;
    std::vector<Bytes> Params;
    // Equal to Plain while the server has no CipherData; tests compare the two to see whether a
    // request was enciphered.
    Bytes Raw;    // as it came over the line
    Bytes Plain;  // decrypted
};

// A server on a loopback port that runs a script on its own thread.
class FakeServer {
public:
    // The socket listens as soon as the object exists, so a client can connect before the script
    // thread reaches Accept: the kernel queues the connection.
    FakeServer() {
        FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, which asks the kernel for a free one;
        // getsockname below reads back which port it chose.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(FListen, 4) != 0)
            throw std::runtime_error("fake server cannot listen");
        socklen_t length = sizeof(address);
        getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
    }
    ~FakeServer() {
        // Join comes first because the script thread still uses both sockets, and destroying a
        // std::thread that is still joinable ends the process.
        Join();
        CloseConnection();
        StopListening();
    }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int Port() const { return FPort; }
    void StopListening() {
        if (FListen >= 0) close(FListen);
        // Resetting the handle makes a second call do nothing; the fixture calls this before the
        // destructor does.
        FListen = -1;
    }

    // Starts the script and returns at once. Scripts capture the test's locals by reference, so
    // the test must Join before it reads what the script wrote. A second Run is possible only
    // after a Join, since assigning to a joinable std::thread ends the process.
    void Run(std::function<void(FakeServer&)> Script) {
        FThread = std::thread([this, Script] {
            // An exception that left the thread function would end the whole process, so the
            // message is kept for Join to return on the test's thread.
            try {
                Script(*this);
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> guard(FMutex);
                FFailure = e.what();
            }
            // Runs after a failed script too, so the client sees a closed line at once and does
            // not have to sit out its timeout.
            CloseConnection();
        });
    }
    // The script's failure, empty when it ran through.
    std::string Join() {
        // The joinable check lets the test, the fixture and the destructor call this one after
        // another; later calls just return the same text.
        if (FThread.joinable()) FThread.join();
        std::lock_guard<std::mutex> guard(FMutex);
        return FFailure;
    }

    // ---- Steps of a script ----

    void Accept() {
        // Drops the previous connection first, so a script can go straight on to serve a
        // reconnect.
        CloseConnection();
        if (!Wait(FListen)) throw std::runtime_error("no connection came");
        FConnection = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (FConnection < 0) throw std::runtime_error("accept failed");
    }
    // The next request; throws when none comes in time or the line closes.
    Request Read() {
        // The first 20 bytes travel in the clear and hold the total size at offset 16, so they are
        // read on their own to learn how much follows. The rest is deciphered in a copy, which
        // leaves Raw as it was received.
        Request request;
        request.Raw = ReadBytes(20);
        const int32_t total = ReadLE<int32_t>(request.Raw.data(), 16);
        // Checked before the size becomes a buffer length: a negative or absurd value ends the
        // script and allocates nothing. The upper limit is 1,048,576 bytes.
        if (total < vorkelen::RemoteHeaderSize || total > (1 << 20)) throw std::runtime_error("bad request size");
        const Bytes rest = ReadBytes(static_cast<std::size_t>(total - 20));
        request.Raw.insert(request.Raw.end(), rest.begin(), rest.end());
        request.Plain = request.Raw;
        // The script can set CipherData between two requests, so it is looked at for each message
        // anew.
        if (CipherData != nullptr)
            GetEngineManager().Hooks().Decrypt(CipherData, request.Plain.data() + 20, total - 20);
        vorkelen::TVORKELRequestHeader header;
        header.ReadImage(request.Plain.data());
        if (header.RequestSignature != GetEngineManager().SignatureDigest())
            throw std::runtime_error("bad request signature");
        request.Code = header.RequestCode;
        // Parameters follow the header, each as a 4-byte length and then its bytes. A login with
        // values of 4 and 16 bytes has a parameter size of 28: the position moves on by 8, then by
        // 20, and reaches the end. A length of 0 gives an empty value, not a missing one.
        std::size_t at = vorkelen::RemoteHeaderSize;
        const std::size_t end = at + static_cast<std::size_t>(header.RequestParamSize);
        while (at + 4 <= end) {
            const int32_t length = ReadLE<int32_t>(request.Plain.data(), at);
            at += 4;
            request.Params.emplace_back(request.Plain.begin() + static_cast<std::ptrdiff_t>(at),
                                        request.Plain.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += static_cast<std::size_t>(length);
        }
        {
            // The code is recorded before Expect compares it, so Codes also lists a request that
            // made the script fail. The lock is needed because the test thread may call Codes
            // while the script runs.
            std::lock_guard<std::mutex> guard(FMutex);
            FCodes.push_back(request.Code);
        }
        return request;
    }
    // A wrong code throws out of the script, and the text reaches the test through Join; that is
    // why tests compare Join with an empty string.
    Request Expect(uint16_t Code) {
        Request request = Read();
        if (request.Code != Code)
            throw std::runtime_error("expected request " + std::to_string(Code) + ", got " +
                                     std::to_string(request.Code));
        return request;
    }
    // Uses CipherData as it stands at the call, so a reply sent before the script sets it goes out
    // in the clear.
    void Reply(uint16_t Code, const std::vector<Bytes>& Params = {}) { SendRaw(BuildReply(Code, Params, CipherData)); }
    void SendRaw(const Bytes& Message) {
        // MSG_NOSIGNAL turns a line closed by the client into an error return; otherwise SIGPIPE
        // would end the test process. A partial send counts as a failure as well.
        if (send(FConnection, Message.data(), Message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(Message.size()))
            throw std::runtime_error("reply not sent");
    }
    // Waits until the client closes the line (or the bound runs out).
    bool WaitForClose() {
        uint8_t byte;
        // Bytes that still arrive are read and dropped, and each restarts the time limit. A result
        // of 0 is an orderly close and a negative one a broken line; both count as closed.
        while (Wait(FConnection)) {
            if (recv(FConnection, &byte, 1, 0) <= 0) return true;
        }
        return false;
    }
    void CloseConnection() {
        std::lock_guard<std::mutex> guard(FConnectionMutex);
        // Setting the handle to -1 makes repeated calls harmless: a descriptor number that has
        // since been reused is not closed by mistake.
        if (FConnection >= 0) close(FConnection);
        FConnection = -1;
    }
    std::vector<uint16_t> Codes() {
        std::lock_guard<std::mutex> guard(FMutex);
        return FCodes;
    }

    // The handshake of a 4.50 server, build 6.
    void ServeConnect(int32_t RemoteID = 77) {
        // The client's request is dropped here; tests that check the handshake's content write
        // these steps out themselves. RemoteID is the number the client must present when it
        // reconnects.
        Accept();
        Expect(vorkelcn::REQUEST_CONNECTPARAMS);
        Reply(0, {Le<int32_t>(RemoteID), Le<int64_t>(45000), Le<int32_t>(6), Str("Fake"), Str("U-1")});
    }
    void ServeLogin() {
        Expect(vorkelcn::REQUEST_LOGIN);
        Reply(0);
    }

    void* CipherData = nullptr;  // replies encrypted and requests decrypted while set

private:
    bool Wait(int Handle) {
        // A hangup also wakes poll, so a closed line counts as ready and shows up in the recv that
        // follows. Poll ignores a negative handle, so waiting on a closed connection lasts the
        // full bound and gives false.
        pollfd entry{Handle, POLLIN, 0};
        return poll(&entry, 1, kWaitMs) > 0;
    }
    Bytes ReadBytes(std::size_t Count) {
        Bytes bytes(Count);
        std::size_t got = 0;
        // TCP may deliver a message in pieces, so the loop goes on until Count bytes are there.
        // The time limit applies to each piece, not to the whole message.
        while (got < Count) {
            if (!Wait(FConnection)) throw std::runtime_error("no request came");
            const ssize_t n = recv(FConnection, bytes.data() + got, Count - got, 0);
            if (n <= 0) throw std::runtime_error("line closed");
            got += static_cast<std::size_t>(n);
        }
        return bytes;
    }

    int FListen = -1;
    int FConnection = -1;
    int FPort = 0;
    std::thread FThread;
    // Guards FFailure and FCodes, which the script thread writes and the test thread reads.
    std::mutex FMutex;
    // Held just while the connection is closed; the reads and sends of the script thread do not
    // take it.
    std::mutex FConnectionMutex;
    std::string FFailure;
    std::vector<uint16_t> FCodes;
};

// The engine error code an action raises; 0 for none, -1 for a silent abort.
int Outcome(const std::function<void()>& Action) {
    // Exceptions of other types pass through, so an unexpected one fails the test and is not
    // mistaken for a code.
    try {
        Action();
    } catch (const EVORKELEngineError& e) {
        return e.ErrorCode;
    } catch (const platform::EAbort&) {
        return -1;
    }
    return 0;
}

int ThreadCount() {
    // Linux lists one directory entry per thread of the process here; the dot entries are skipped.
    // The count is 0 when the directory cannot be opened.
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') ++count;
        }
        closedir(dir);
    }
    return count;
}

bool WaitUntil(const std::function<bool()>& Condition) {
    // The steady clock keeps the limit right when the system time is changed. The condition is
    // tested before the deadline, so it is tried at least once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class SessionRemoteTest : public ::testing::Test {
protected:
    SessionRemoteTest() {
        // Nothing connects yet: the constructor prepares the settings, and a test can still change
        // them before it calls Connect.
        session_.SetIsRemote(true);
        session_.SetAddress("127.0.0.1");
        session_.SetPort(server_.Port());
        session_.SetUserName("Kaito");
        session_.SetPassword("pw");
        session_.SetTimeOut(5);
    }
    ~SessionRemoteTest() override {
        // With the script ended and nothing listening, a logout that needs
        // a reconnect fails at once.
        server_.Join();
        server_.StopListening();
        // A test may stop early at a failed ASSERT with the session still logged in, so the
        // session is wound down here in every case.
        session_.Logout();
        session_.Disconnect();
    }

    // Declared before the session, so it is built first and outlives the session on destruction.
    FakeServer server_;
    TVORKELSessionManager session_{&GetEngineManager()};
};

// ---- Handshakes, login, settings, logout ---------------------------------------------

TEST_F(SessionRemoteTest, ConnectLoginSettingsAndLogoutOverLoopback) {
    // Written by the script thread and read after Join, which is what makes the access without a
    // lock correct.
    Request connect, login, params, logout;
    server_.Run([&](FakeServer& s) {
        s.Accept();
        connect = s.Expect(vorkelcn::REQUEST_CONNECTPARAMS);
        // The reply is spelled out, not left to ServeConnect, because the test needs the request
        // that came before it.
        s.Reply(0, {Le<int32_t>(77), Le<int64_t>(45000), Le<int32_t>(6), Str("Fake"), Str("U-1")});
        login = s.Expect(vorkelcn::REQUEST_LOGIN);
        s.Reply(0);
        params = s.Expect(vorkelcn::REQUEST_SESSIONPARAMS);
        s.Reply(0);
        // Logout gets no reply: the client sends the request and closes the line by itself, which
        // the next step confirms.
        logout = s.Expect(vorkelcn::REQUEST_LOGOUT);
        if (!s.WaitForClose()) throw std::runtime_error("the client did not close the line");
    });
    std::vector<TVORKELTraceRecord> traces;
    // Tracing is switched on before Connect so that the connect record is caught too.
    session_.SetTracing(true);
    session_.OnTrace = [&](const TVORKELTraceRecord& r) { traces.push_back(r); };

    session_.Connect();
    EXPECT_TRUE(session_.Connected());
    EXPECT_EQ(session_.RemoteID(), 77);
    EXPECT_EQ(session_.RemoteEngineVersion(), 45000);
    EXPECT_EQ(session_.RemoteEngineBuildNumber(), 6);
    EXPECT_EQ(session_.RemoteUniqueID(), "U-1");
    EXPECT_EQ(session_.GetRemoteEngineVersion(), "4.50 Build 6");
    session_.Login();
    EXPECT_TRUE(session_.LoggedIn());
    EXPECT_FALSE(session_.PingThreadRunning());  // pings are off
    // A changed setting on a logged-in session goes to the server at once. The script expects one
    // such request and then the logout, so a second one from the repeated call would fail it.
    session_.SetLockRetries(9);
    session_.SetLockRetries(9);  // unchanged: nothing is sent
    session_.Logout();
    EXPECT_FALSE(session_.LoggedIn());
    EXPECT_FALSE(session_.Connected());
    ASSERT_EQ(server_.Join(), "");

    // Connection handshake: version, encryption flag, computer name and process ID, thread ID.
    ASSERT_EQ(connect.Params.size(), 4u);
    EXPECT_EQ(ReadLE<int64_t>(connect.Params[0].data(), 0), 45000);
    EXPECT_EQ(connect.Params[1], Bytes{0});
    // The handshake carries at most the first 15 characters of the computer name, directly
    // followed by the process ID in decimal.
    std::string computer = vorkellb::OSGetComputerName().substr(0, 15);
    EXPECT_EQ(Text(connect.Params[2]), computer + std::to_string(vorkellb::OSGetProcessID()));
    EXPECT_EQ(connect.Params[3].size(), 4u);

    // Login: the block's length and the block, enciphered with the traffic
    // cipher even on an unencrypted session.
    ASSERT_EQ(login.Params.size(), 2u);
    EXPECT_EQ(ReadLE<int32_t>(login.Params[0].data(), 0), 16);
    // A copy, because Decrypt works in place on the buffer it is given.
    Bytes block = login.Params[1];
    ASSERT_EQ(block.size(), 16u);
    // This key comes from a fixed password built into the protocol's login step, not from the
    // session's own encryption password, which this test leaves unset.
    Cipher cipher("brindlewisp");
    GetEngineManager().Hooks().Decrypt(cipher.Data, block.data(), static_cast<int32_t>(block.size()));
    // Each string is a length byte and its characters: 1 + 5 for the user and 1 + 2 for the
    // password make 9 bytes, and 7 zeros fill the block up to 16.
    EXPECT_EQ(block, (Bytes{5, 'K', 'a', 'i', 't', 'o', 2, 'p', 'w', 0, 0, 0, 0, 0, 0, 0}));

    // Session parameters in their order and widths.
    ASSERT_EQ(params.Params.size(), 6u);
    // One changed setting sends the whole set. The third value is the retry count set above; the
    // others are what a session sends when nothing else was changed.
    EXPECT_EQ(params.Params[0], Bytes{0});
    EXPECT_EQ(params.Params[1], Bytes{0});
    EXPECT_EQ(params.Params[2], Bytes{9});
    EXPECT_EQ(params.Params[3], Le<uint16_t>(100));
    EXPECT_EQ(params.Params[4], Bytes{0});
    EXPECT_EQ(params.Params[5], Le<uint16_t>(20));
    EXPECT_TRUE(logout.Params.empty());

    // Trace records: connect, then request and reply of each exchange, the
    // logout request, the disconnect.
    std::vector<std::pair<int, std::string>> seen;
    // Each record is reduced to its type and one telling text, so that a single comparison covers
    // both the content and the order of the exchange.
    for (const auto& r : traces) {
        seen.emplace_back(r.EventType, r.EventType == vorkelen::teRequest ? r.RemoteRequestName
                                       : r.EventType == vorkelen::teReply ? std::to_string(r.RemoteReplyResultID)
                                                                          : "");
        EXPECT_EQ(r.RemoteAddress, "127.0.0.1");
        EXPECT_EQ(r.RemotePort, server_.Port());
    }
    using vorkelen::teConnect, vorkelen::teDisconnect, vorkelen::teReply, vorkelen::teRequest;
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{teConnect, ""},
                                                              {teRequest, "REQUEST_CONNECTPARAMS"},
                                                              {teReply, "0"},
                                                              {teRequest, "REQUEST_LOGIN"},
                                                              {teReply, "0"},
                                                              {teRequest, "REQUEST_SESSIONPARAMS"},
                                                              {teReply, "0"},
                                                              {teRequest, "REQUEST_LOGOUT"},
                                                              {teDisconnect, ""}}));
}

TEST_F(SessionRemoteTest, TheHandshakeAndMemoryTableRequestFollowTheServersVersion) {
    struct Case {
        int64_t Version;
        std::vector<Bytes> Reply;
        std::string VersionText;
        std::string UniqueID;
        bool DropsMemoryTables;
    };
    // Older servers send shorter handshake replies: the 4.19 one has neither build number nor
    // unique ID, the 4.23 one has the build number, the 4.50 one has both. The client must pick
    // the layout from the version, since the fields are not named in the message.
    const std::vector<Case> cases = {
        {41900, {Le<int32_t>(3), Le<int64_t>(41900), Str("Old")}, "4.19 Build 0", "", false},
        {42300, {Le<int32_t>(3), Le<int64_t>(42300), Le<int32_t>(12), Str("Mid")}, "4.23 Build 12", "", true},
        {45000, {Le<int32_t>(3), Le<int64_t>(45000), Le<int32_t>(6), Str("New"), Str("U-7")}, "4.50 Build 6", "U-7",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Version);
        // Each case gets its own server on its own port, while the session is the same one
        // throughout.
        FakeServer server;
        Request drop;
        server.Run([&](FakeServer& s) {
            s.Accept();
            s.Expect(vorkelcn::REQUEST_CONNECTPARAMS);
            s.Reply(0, c.Reply);
            s.ServeLogin();
            // For the 4.19 case the script expects the logout straight away, so a memory table
            // request sent to such a server would fail the test.
            if (c.DropsMemoryTables) {
                drop = s.Expect(vorkelcn::REQUEST_DELALLMEMTABLES);
                s.Reply(0);
            }
            s.Expect(vorkelcn::REQUEST_LOGOUT);
        });
        session_.SetPort(server.Port());
        session_.Connect();
        EXPECT_EQ(session_.GetRemoteEngineVersion(), c.VersionText);
        EXPECT_EQ(session_.RemoteUniqueID(), c.UniqueID);
        session_.Login();
        session_.RemoveAllRemoteMemoryTables();
        session_.Logout();
        ASSERT_EQ(server.Join(), "");
        if (c.DropsMemoryTables) {
            ASSERT_EQ(drop.Params.size(), 1u);
            EXPECT_EQ(Text(drop.Params[0]), vorkellb::OSGetComputerName());
        }
    }
}

TEST_F(SessionRemoteTest, AnUnreachableServerRaises11280AndARefusedHandshakeTheServersCode) {
    // Nothing listens on a port that was just closed.
    int port = 0;
    {
        // The inner scope makes the kernel hand out a port and releases it again, which gives a
        // port number with no listener behind it.
        FakeServer closed;
        port = closed.Port();
    }
    session_.SetPort(port);
    // Caught by hand, not through Outcome, because the message text is checked as well as the
    // code.
    try {
        session_.Connect();
        FAIL() << "no error";
    } catch (const EVORKELEngineError& e) {
        EXPECT_EQ(e.ErrorCode, 11280);
        EXPECT_STREQ(e.what(),
                     "VORKEL Engine Error # 11280 A connection to the database server at '127.0.0.1' cannot be "
                     "established");
    }
    EXPECT_FALSE(session_.Connected());

    // The same session goes on to the real server, which shows that a failed Connect leaves it
    // usable.
    session_.SetPort(server_.Port());
    server_.Run([](FakeServer& s) {
        s.Accept();
        s.Expect(vorkelcn::REQUEST_CONNECTPARAMS);
        s.Reply(vorkelcn::VORKEL_REMOTEMAXCONNECT);
        // The client has to close the line itself after the refusal, so the script waits and does
        // not close first.
        s.WaitForClose();
    });
    EXPECT_EQ(Outcome([&] { session_.Connect(); }), 11282);
    EXPECT_FALSE(session_.Connected());
    EXPECT_EQ(server_.Join(), "");
}

TEST_F(SessionRemoteTest, ThreeInvalidLoginsEndIn11287AndTheLaterTriesAskOnLogin) {
    std::vector<std::string> users;
    server_.Run([&](FakeServer& s) {
        s.ServeConnect();
        for (int i = 0; i < 3; ++i) {
            const Request login = s.Expect(vorkelcn::REQUEST_LOGIN);
            Bytes block = login.Params.at(1);
            Cipher cipher("brindlewisp");
            GetEngineManager().Hooks().Decrypt(cipher.Data, block.data(), static_cast<int32_t>(block.size()));
            // The first byte is the length of the user name: for "Kaito" it is 5, so the range
            // covers bytes 1 to 5.
            users.emplace_back(block.begin() + 1, block.begin() + 1 + block[0]);
            s.Reply(vorkelcn::VORKEL_REMOTEINVLOGIN);
        }
        s.WaitForClose();
    });
    int asked = 0;
    session_.OnLogin = [&](std::string& User, std::string& Password) {
        // Counting up before use names the tries "try1" and "try2". The handler is not asked for
        // the first login, which uses the stored name, so three logins mean two calls.
        User = "try" + std::to_string(++asked);
        Password = "x";
        return true;
    };
    session_.Connect();
    EXPECT_EQ(Outcome([&] { session_.Login(); }), 11287);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(session_.Connected());
    EXPECT_FALSE(session_.LoggedIn());
    EXPECT_EQ(server_.Join(), "");
    EXPECT_EQ(users, (std::vector<std::string>{"Kaito", "try1", "try2"}));
}

TEST_F(SessionRemoteTest, LoginWithoutCredentialsOrHandlerDisconnectsSilently) {
    server_.Run([](FakeServer& s) {
        s.ServeConnect();
        s.WaitForClose();
    });
    // With no user name and no OnLogin handler there is nothing to log in with; Outcome gives -1
    // for the silent abort that follows.
    session_.SetUserName("");
    session_.Connect();
    EXPECT_EQ(Outcome([&] { session_.Login(); }), -1);
    EXPECT_FALSE(session_.Connected());
    EXPECT_EQ(server_.Join(), "");
    EXPECT_EQ(server_.Codes(), (std::vector<uint16_t>{vorkelcn::REQUEST_CONNECTPARAMS}));
}

// ---- The request cycle ------------------------------------------------------------------

TEST_F(SessionRemoteTest, PasswordAndProcedureCallbacksAreAnsweredBeforeTheReply) {
    std::vector<Bytes> answers;
    server_.Run([&](FakeServer& s) {
        s.ServeConnect();
        s.ServeLogin();
        s.Expect(vorkelcn::REQUEST_SESSIONPARAMS);
        // A callback is a reply with its own result code, and its first parameter is a 16-bit
        // type: here 0 asks for a password. The client answers with a separate request and then
        // goes on waiting for the real reply.
        s.Reply(vorkelcn::VORKEL_REMOTECALLBACK, {Le<uint16_t>(0)});
        answers.push_back(s.Expect(vorkelcn::REQUEST_CALLBACKRESPONSE).Params.at(0));
        // Type 7 reports procedure progress: the status text, the percentage and the abort flag as
        // it stands on the server. The answer is the flag as the handler left it.
        s.Reply(vorkelcn::VORKEL_REMOTECALLBACK, {Le<uint16_t>(7), Str("Halfway"), Le<uint16_t>(50), Bytes{0}});
        answers.push_back(s.Expect(vorkelcn::REQUEST_CALLBACKRESPONSE).Params.at(0));
        s.Reply(0);
        s.Expect(vorkelcn::REQUEST_LOGOUT);
    });
    int passwordAsked = 0;
    std::string status;
    uint16_t percent = 0;
    // Counts the call and returns true, as the count is then at least 1; the true goes to the
    // server as the byte 1.
    session_.OnPassword = [&] { return ++passwordAsked > 0; };
    session_.OnProcedureProgress = [&](const std::string& Status, uint16_t Percent, bool& Abort) {
        status = Status;
        percent = Percent;
        // Asking for an abort changes just the answer; the client still waits for the server's
        // final reply, which the script sends as a success.
        Abort = true;
    };
    session_.Connect();
    session_.Login();
    // Both callbacks are served inside this one call, on the calling thread, before it returns.
    session_.SetLockWait(250);
    session_.Logout();
    ASSERT_EQ(server_.Join(), "");
    EXPECT_EQ(passwordAsked, 1);
    EXPECT_EQ(status, "Halfway");
    EXPECT_EQ(percent, 50);
    EXPECT_EQ(answers, (std::vector<Bytes>{Bytes{1}, Bytes{1}}));
}

TEST_F(SessionRemoteTest, OtherCallbacksGoToTheirHandlerOrEndIn11285) {
    std::vector<uint16_t> handled;
    server_.Run([&](FakeServer& s) {
        s.ServeConnect();
        s.ServeLogin();
        s.Expect(vorkelcn::REQUEST_SESSIONPARAMS);
        // A log message needs no answer; a record filter does.
        s.Reply(vorkelcn::VORKEL_REMOTECALLBACK, {Le<uint16_t>(5), Str("log line")});
        s.Reply(vorkelcn::VORKEL_REMOTECALLBACK, {Le<uint16_t>(1), Le<int32_t>(4)});
        if (s.Expect(vorkelcn::REQUEST_CALLBACKRESPONSE).Params.at(0) != Bytes{1})
            throw std::runtime_error("wrong filter answer");
        s.Reply(0);
        // Without a handler a log message is passed over, a filter cannot be answered.
        s.Expect(vorkelcn::REQUEST_SESSIONPARAMS);
        s.Reply(vorkelcn::VORKEL_REMOTECALLBACK, {Le<uint16_t>(5), Str("log line")});
        s.Reply(vorkelcn::VORKEL_REMOTECALLBACK, {Le<uint16_t>(1), Le<int32_t>(4)});
        s.WaitForClose();
    });
    session_.OnRemoteCallback = [&](uint16_t Type) {
        // The session has already unpacked the type, so the handler reads the parameters that
        // follow it.
        handled.push_back(Type);
        vorkelen::TVORKELRemoteWire& wire = session_.RemoteWire();
        // A log message must not be answered: the server would take an extra message for the next
        // request.
        if (Type == 5) {
            std::string line;
            wire.UnpackString(line);
            return;
        }
        EXPECT_EQ(wire.UnpackValue<int32_t>(), 4);
        // An answer is built in this order: the code, BeginPack, the values, EndPack, and then
        // Send. It uses the session's own wire, so the callback's parameters have to be unpacked
        // before packing starts.
        wire.SetRequestCode(vorkelcn::REQUEST_CALLBACKRESPONSE);
        wire.BeginPack();
        wire.PackBoolean(true);
        wire.EndPack(session_.WireOptions());
        session_.Send();
    };
    session_.Connect();
    session_.Login();
    session_.SetLockWait(250);
    EXPECT_EQ(handled, (std::vector<uint16_t>{5, 1}));
    session_.OnRemoteCallback = nullptr;
    // The value differs from 250 because an unchanged one sends nothing. The log message is passed
    // over first, so the error comes from the filter callback, and the line is dropped with it.
    EXPECT_EQ(Outcome([&] { session_.SetLockWait(300); }), 11285);
    EXPECT_FALSE(session_.Connected());
    EXPECT_EQ(server_.Join(), "");
}

TEST_F(SessionRemoteTest, AServerErrorIsRaisedAsTheEngineError) {
    server_.Run([](FakeServer& s) {
        s.ServeConnect();
        s.ServeLogin();
        s.Expect(vorkelcn::REQUEST_SESSIONPARAMS);
        // An error reply carries eight strings and two 32-bit numbers. The first string becomes
        // ErrorUserName, while ErrorRemoteName is not in the message and is filled in by the
        // client.
        s.Reply(vorkelcn::VORKEL_REMOTENOTADMIN, {Str("Kaito"), Str(""), Str(""), Str(""), Str(""), Str(""), Str(""),
                                                  Str(""), Le<int32_t>(0), Le<int32_t>(0)});
        s.Expect(vorkelcn::REQUEST_LOGOUT);
    });
    session_.Connect();
    session_.Login();
    try {
        session_.SetProgress(10);
        FAIL() << "no error";
    } catch (const EVORKELEngineError& e) {
        EXPECT_EQ(e.ErrorCode, 11289);
        EXPECT_EQ(e.ErrorUserName, "Kaito");
        EXPECT_EQ(e.ErrorRemoteName, "127.0.0.1");
    }
    EXPECT_TRUE(session_.Connected());  // a server error leaves the line as it is
    session_.Logout();
    EXPECT_EQ(server_.Join(), "");
}

TEST_F(SessionRemoteTest, TimeoutsDisconnectWith11276UnlessOnTimeoutKeepsWaiting) {
    // Atomic because the handler counts on the test's thread while the script polls the value on
    // its own.
    std::atomic<int> timeouts{0};
    server_.Run([&](FakeServer& s) {
        s.ServeConnect();
        s.ServeLogin();
        // Kept waiting: the reply comes after the handler has been asked.
        s.Expect(vorkelcn::REQUEST_SESSIONPARAMS);
        // Holds the reply back until the handler has been asked, so the test does not depend on
        // how fast either thread runs.
        if (!WaitUntil([&] { return timeouts.load() > 0; })) throw std::runtime_error("no timeout");
        s.Reply(0);
        // No reply at all.
        s.Expect(vorkelcn::REQUEST_SESSIONPARAMS);
        if (!s.WaitForClose()) throw std::runtime_error("the client kept waiting");
        // Reconnected by the next request; this reply stops in the middle.
        s.Accept();
        s.Expect(vorkelcn::REQUEST_RECONNECT);
        s.Reply(0);
        s.Expect(vorkelcn::REQUEST_SESSIONPARAMS);
        // The full reply holds a 40-byte value, so its stated size is above 40. The 30 bytes sent
        // include the size at offset 16, so the client knows that more is due and waits for it in
        // vain.
        const Bytes reply = BuildReply(0, {Bytes(40, 7)}, nullptr);
        s.SendRaw(Bytes(reply.begin(), reply.begin() + 30));
        if (!s.WaitForClose()) throw std::runtime_error("the client kept waiting for the rest");
    });
    // Shortens the fixture's 5 seconds, as this test has to sit through three timeouts.
    session_.SetTimeOut(1);
    session_.Connect();
    session_.Login();
    session_.OnTimeout = [&](bool& StayConnected) {
        EXPECT_FALSE(StayConnected);
        // True for the first call alone; a second timeout would end the connection.
        StayConnected = ++timeouts == 1;
    };
    session_.SetLockWait(1);
    EXPECT_EQ(timeouts.load(), 1);
    EXPECT_TRUE(session_.Connected());

    session_.OnTimeout = nullptr;
    // Each call uses a new value, since setting the same one again would send no request and so
    // could not time out.
    EXPECT_EQ(Outcome([&] { session_.SetLockWait(2); }), 11276);
    EXPECT_FALSE(session_.Connected());
    // Losing the line does not end the login. That is why the next request comes back with a
    // reconnect handshake and not with a new login.
    EXPECT_TRUE(session_.LoggedIn());

    // With no OnReconnect handler set, the session reconnects without asking; the timeout then
    // hits the request itself.
    EXPECT_EQ(Outcome([&] { session_.SetLockWait(3); }), 11276);
    EXPECT_FALSE(session_.Connected());
    EXPECT_EQ(server_.Join(), "");
}

TEST_F(SessionRemoteTest, ALostLineIsReconnectedOnceAndTheRequestRepeated) {
    Request first, reconnect, repeated;
    server_.Run([&](FakeServer& s) {
        // An ID other than the default 77, so that the reconnect checks below prove that this
        // server's number is sent back.
        s.ServeConnect(31);
        s.ServeLogin();
        first = s.Expect(vorkelcn::REQUEST_SESSIONPARAMS);
        s.CloseConnection();  // the line breaks before the reply
        s.Accept();
        reconnect = s.Expect(vorkelcn::REQUEST_RECONNECT);
        s.Reply(0);
        repeated = s.Expect(vorkelcn::REQUEST_SESSIONPARAMS);
        s.Reply(0);
        // A refused reconnect handshake raises the server's code.
        s.Expect(vorkelcn::REQUEST_SESSIONPARAMS);
        s.CloseConnection();
        s.Accept();
        s.Expect(vorkelcn::REQUEST_RECONNECT);
        s.Reply(vorkelcn::VORKEL_REMOTEADDRESSBLOCK);
        s.WaitForClose();
    });
    int asked = 0;
    // The second flag, which stops further asking, is left unnamed and untouched, so the handler
    // would be asked again at the next loss.
    session_.OnReconnect = [&](bool& Continue, bool&) {
        ++asked;
        Continue = true;
    };
    session_.Connect();
    session_.Login();
    session_.SetLockRetries(3);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(session_.Connected());
    EXPECT_EQ(session_.RemoteID(), 31);
    // Compared as raw bytes: the repeat is the same message, header included, not one packed anew
    // from the settings.
    EXPECT_EQ(first.Raw, repeated.Raw);
    // The reconnect names the old session: client version, the ID from the first handshake,
    // encryption flag, computer name with process ID, thread ID, and the unique ID the server
    // gave.
    ASSERT_EQ(reconnect.Params.size(), 6u);
    EXPECT_EQ(ReadLE<int64_t>(reconnect.Params[0].data(), 0), 45000);
    EXPECT_EQ(ReadLE<int32_t>(reconnect.Params[1].data(), 0), 31);
    EXPECT_EQ(reconnect.Params[2], Bytes{0});
    EXPECT_EQ(Text(reconnect.Params[3]), vorkellb::OSGetComputerName() + std::to_string(vorkellb::OSGetProcessID()));
    EXPECT_EQ(reconnect.Params[4].size(), 4u);
    EXPECT_EQ(Text(reconnect.Params[5]), "U-1");

    // This time the line is lost again but the handshake is refused, so the server's code is
    // raised and the request is not repeated.
    EXPECT_EQ(Outcome([&] { session_.SetLockRetries(4); }), 11283);
    EXPECT_FALSE(session_.Connected());
    EXPECT_EQ(server_.Join(), "");
}

TEST_F(SessionRemoteTest, ARepeatAfterACallbackSendsTheRequestNotTheAnswer) {
    Request first, repeated;
    server_.Run([&](FakeServer& s) {
        s.ServeConnect();
        s.ServeLogin();
        first = s.Expect(vorkelcn::REQUEST_SESSIONPARAMS);
        // No OnPassword handler is set, yet the client still answers a password callback, unlike a
        // record filter without a handler.
        s.Reply(vorkelcn::VORKEL_REMOTECALLBACK, {Le<uint16_t>(0)});
        s.Expect(vorkelcn::REQUEST_CALLBACKRESPONSE);
        // The line breaks while the answer is the last thing the client sent. Requests and answers
        // are packed in the same wire, so the request has to be kept apart for the repeat to be
        // the right message.
        s.CloseConnection();
        s.Accept();
        s.Expect(vorkelcn::REQUEST_RECONNECT);
        s.Reply(0);
        repeated = s.Expect(vorkelcn::REQUEST_SESSIONPARAMS);
        s.Reply(0);
        s.Expect(vorkelcn::REQUEST_LOGOUT);
    });
    session_.Connect();
    session_.Login();
    session_.SetStrictChangeDetection(true);
    session_.Logout();
    ASSERT_EQ(server_.Join(), "");
    EXPECT_EQ(first.Raw, repeated.Raw);
}

TEST_F(SessionRemoteTest, ARefusedReconnectAbortsSilentlyAndStopAskingIsKept) {
    server_.Run([](FakeServer& s) {
        s.ServeConnect();
        s.ServeLogin();
        s.WaitForClose();
        // Serves the second Connect below; Accept, inside it, first drops the old connection.
        s.ServeConnect();
        s.WaitForClose();
    });
    int asked = 0;
    session_.OnReconnect = [&](bool& Continue, bool& StopAsking) {
        ++asked;
        Continue = false;
        StopAsking = true;
    };
    session_.Connect();
    session_.Login();
    session_.ChaosDisconnect();
    // The session has not noticed the loss yet: it still reports a connection until the next
    // request fails.
    EXPECT_TRUE(session_.Connected());
    EXPECT_EQ(Outcome([&] { session_.SetLockRetries(3); }), -1);
    // The handler's StopAsking holds its refusal, so this call aborts too without a second
    // question.
    EXPECT_EQ(Outcome([&] { session_.SetLockRetries(4); }), -1);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(session_.Connected());
    // A new Connect asks again.
    session_.Connect();
    session_.ChaosDisconnect();
    EXPECT_EQ(Outcome([&] { session_.SetLockRetries(5); }), -1);
    // The count of 2 shows that Connect cleared the remembered refusal.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(server_.Join(), "");
}

TEST_F(SessionRemoteTest, EncryptedTrafficAfterAPlainHandshake) {
    // Declared in the test, so it outlives the script, which borrows its Data until Join.
    Cipher cipher("secret");
    Request connect, params;
    server_.Run([&](FakeServer& s) {
        s.Accept();
        connect = s.Expect(vorkelcn::REQUEST_CONNECTPARAMS);
        s.Reply(0, {Le<int32_t>(5), Le<int64_t>(45000), Le<int32_t>(6), Str("Fake"), Str("U-9")});
        // Set after the handshake reply, which has to go out in the clear; from the login on,
        // requests are deciphered and replies enciphered.
        s.CipherData = cipher.Data;
        s.ServeLogin();
        params = s.Expect(vorkelcn::REQUEST_SESSIONPARAMS);
        s.Reply(0);
        s.Expect(vorkelcn::REQUEST_LOGOUT);
    });
    session_.SetIsEncrypted(true);
    session_.SetEncryptPassword("secret");
    session_.Connect();
    session_.Login();
    session_.SetForceBufferFlush(true);
    session_.Logout();
    ASSERT_EQ(server_.Join(), "");
    EXPECT_EQ(connect.Raw, connect.Plain);
    // The flag in the plain handshake tells the server that the traffic after it is encrypted.
    EXPECT_EQ(connect.Params.at(1), Bytes{1});
    // Raw and Plain differ once the bytes after the first 20 were really enciphered; the value
    // checked next shows that both ends used the same key.
    EXPECT_NE(params.Raw, params.Plain);
    EXPECT_EQ(params.Params.at(0), Bytes{1});
    EXPECT_EQ(session_.EncryptDigest(), vorkellb::MD5DigestOfBuffer("secret", 6));
}

// ---- Pings -----------------------------------------------------------------------------

TEST_F(SessionRemoteTest, PingsRunOnOneThreadWithoutProgressEventsAndStopAtLogout) {
    std::atomic<int> pings{0};
    server_.Run([&](FakeServer& s) {
        s.ServeConnect();
        s.ServeLogin();
        // How many pings arrive depends on timing, so the script takes any number of them until
        // the logout.
        for (;;) {
            const Request r = s.Read();
            if (r.Code == vorkelcn::REQUEST_LOGOUT) break;
            if (r.Code != vorkelcn::REQUEST_PING) throw std::runtime_error("unexpected request");
            ++pings;
        }
        s.WaitForClose();
    });
    std::atomic<int> sendEvents{0};
    // Atomic because a ping that did raise the event could do so from another thread than the
    // test's.
    session_.OnSend = [&](int32_t, uint16_t) { ++sendEvents; };
    session_.SetPing(true);
    session_.SetPingInterval(1);
    session_.Connect();
    // Taken after Connect and before Login, so it counts the fake server's thread but not yet the
    // ping threads.
    const int before = ThreadCount();
    session_.Login();
    EXPECT_TRUE(session_.PingThreadRunning());
    // The ping thread and the timer's thread; threads that were joined may
    // linger in the task list for a moment.
    const int pinging = before + 2;
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == pinging; }));
    // A new interval must not leave a second pair of threads behind, so the count is expected to
    // settle at the same number.
    session_.SetPingInterval(2);
    EXPECT_TRUE(session_.PingThreadRunning());
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == pinging; }));
    const int eventsAfterLogin = sendEvents.load();
    EXPECT_TRUE(WaitUntil([&] { return pings.load() > 0; }));
    // Waiting for the ping to finish gives a stray send event time to be counted before the
    // comparison below.
    EXPECT_TRUE(WaitUntil([&] { return !session_.Pinging(); }));
    EXPECT_EQ(sendEvents.load(), eventsAfterLogin);
    session_.Logout();
    EXPECT_FALSE(session_.PingThreadRunning());
    EXPECT_FALSE(session_.Pinging());
    // The fake server's thread, counted in "before", ends with the connection.
    EXPECT_EQ(server_.Join(), "");
    // Both ping threads and the server's thread are gone: with a count of 3 before, 5 while
    // pinging, 2 remain.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == before - 1; }));
}

// ---- An injected transport ---------------------------------------------------------------

class InjectedTransportTest : public ::testing::Test {
protected:
    InjectedTransportTest() {
        session_.SetIsRemote(true);
        session_.SetTimeOut(1);
        // The session builds its transport through this factory, so no real socket is opened. The
        // socket works on line_, where a test places the incoming bytes before it calls Connect.
        session_.SetClientSocketFactory([this] { return std::make_unique<MemorySocket>(line_); });
    }
    // Declared before the session, so the line still exists while the session and its socket are
    // torn down.
    MemoryLine line_;
    TVORKELSessionManager session_{&GetEngineManager()};
};

TEST_F(InjectedTransportTest, ATransportThatCannotOpenGives11280) {
    line_.FailOpen = true;
    session_.SetHost("kura.example");
    try {
        session_.Connect();
        FAIL() << "no error";
    } catch (const EVORKELEngineError& e) {
        EXPECT_EQ(e.ErrorCode, 11280);
        // The error names the host as it was set; no address was given in this test.
        EXPECT_EQ(e.ErrorRemoteName, "kura.example");
    }
    EXPECT_FALSE(session_.Connected());
}

TEST_F(InjectedTransportTest, AReplyWithAForeignSignatureDisconnectsWith11276) {
    // Apart from the byte changed below this is a complete handshake reply, so the signature is
    // the one reason for it to be refused.
    Bytes reply = BuildReply(0, {Le<int32_t>(1), Le<int64_t>(45000), Le<int32_t>(1), Str(""), Str("")}, nullptr);
    reply[3] ^= 0xFF;
    line_.Incoming = reply;
    EXPECT_EQ(Outcome([&] { session_.Connect(); }), 11276);
    EXPECT_FALSE(session_.Connected());
}

TEST_F(InjectedTransportTest, ASizeNoReplyCanHaveIsALostLineNotAnAllocation) {
    Bytes reply = BuildReply(0, {}, nullptr);
    // Offset 16 holds the total size. Taken as an unsigned length, -8 would be an enormous number,
    // so the client has to reject it before it reserves memory.
    WriteLE<int32_t>(reply.data(), 16, -8);
    line_.Incoming = reply;
    EXPECT_EQ(Outcome([&] { session_.Connect(); }), 11276);
    EXPECT_FALSE(session_.Connected());
}

TEST_F(InjectedTransportTest, ProgressOfARequestInOneChunkAndInManyChunks) {
    // The handshake reply is the one message on the line. The sends below need no other, because
    // Send writes a request and does not wait for a reply.
    line_.Incoming = BuildReply(0, {Le<int32_t>(1), Le<int64_t>(45000), Le<int32_t>(1), Str(""), Str("")}, nullptr);
    session_.Connect();
    std::vector<std::pair<int32_t, uint16_t>> events;
    session_.OnSend = [&](int32_t Bytes, uint16_t Percent) { events.emplace_back(Bytes, Percent); };
    vorkelen::TVORKELRemoteWire& wire = session_.RemoteWire();

    // One chunk: (0, 0), the chunk, the end.
    wire.SetRequestCode(vorkelcn::REQUEST_PING);
    wire.BeginPack();
    wire.EndPack(session_.WireOptions());
    session_.Send();
    const int32_t size = wire.RequestHeader().TotalRequestSize;
    // The last two events are equal on purpose: the single chunk already reaches 100 percent, and
    // the end is reported separately.
    EXPECT_EQ(events, (std::vector<std::pair<int32_t, uint16_t>>{{0, 0}, {size, 100}, {size, 100}}));

    // Three chunks of at most 65,536 bytes; with 0 steps only the start, the last chunk and the end.
    const Bytes big(150000, 3);
    const auto sendBig = [&] {
        // Cleared first so that the lists show this one Send and nothing from the handshake or an
        // earlier send.
        events.clear();
        line_.SendCounts.clear();
        wire.BeginPack();
        wire.Pack(big.data(), static_cast<int32_t>(big.size()));
        wire.EndPack(session_.WireOptions());
        session_.Send();
    };
    session_.SetProgress(0);
    sendBig();
    const int32_t total = wire.RequestHeader().TotalRequestSize;
    // Two full chunks make 131,072 bytes. The third holds the remaining 18,928 bytes of data
    // together with the header and the length in front of the data.
    EXPECT_EQ(line_.SendCounts, (std::vector<int32_t>{65536, 65536, total - 131072}));
    EXPECT_EQ(events, (std::vector<std::pair<int32_t, uint16_t>>{{0, 0}, {total, 100}, {total, 100}}));
    // More than 100 steps: every chunk reports.
    session_.SetProgress(200);
    sendBig();
    // The start, three chunks and the end make five events. The byte counts are running totals, so
    // the second chunk reports 131,072 and not 65,536.
    EXPECT_EQ(events.size(), 5u);
    EXPECT_EQ(events[1].first, 65536);
    EXPECT_EQ(events[2].first, 131072);
}

}  // namespace
