// vorkel-probe command: a loopback database server for tests of remote
// sessions. It answers one client at a time on 127.0.0.1 from a local engine
// working in its own folder:
//   loopback-server DIR [--version V] [--log FILE] [--user NAME:PASS]
//       [--drop CODE:N[,CODE:N...]] [--cut CODE] [--delay CODE:MS]
//       [--callback TYPE:CODE] [--idle-ms MS] [--overstate CODE]
// Prints "PORT n" once it listens. Messages follow the remote framing
// (compression, traffic encryption after the handshake); sessions survive a
// dropped connection and are found again by a reconnect with their remote ID.
// Each request is logged as "CODE size,size,..." (a callback response also
// " =HEX" of its items, a tree filter " =HEX" of its tree's token types in
// packed order). --drop closes the line instead of answering the N-th
// request of CODE; --cut sends the first reply to CODE with its last item
// announcing 100 bytes more than it holds; --delay waits before that reply;
// --callback sends one server callback of TYPE before the first reply to CODE
// and reads the response of the types that get one; --version announces
// another server version (x 10,000, default 45000); --overstate makes the
// first reply to a record-block request CODE announce one record more than it
// carries. Ends by itself after --idle-ms (default 20000) without traffic.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/sessions/session_manager.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/remote/remote_wire.h"
#include "platform/core/byte_image.h"
#include "tests/tools/probe.h"
#include "tests/tools/loopback/probe_loopback_server.h"

namespace {

using namespace vorkelen;
using probe::Args;
using Bytes = std::vector<uint8_t>;

// ---- Lines ------------------------------------------------------------------------

bool ReadAll(int Fd, uint8_t* Buffer, std::size_t Count, int TimeoutMs) {
    std::size_t done = 0;
    while (done < Count) {
        // The timeout applies to each wait, not to the whole read, so a message that arrives in
        // pieces starts it anew with each piece.
        pollfd p{Fd, POLLIN, 0};
        if (poll(&p, 1, TimeoutMs) <= 0) return false;
        // recv may deliver fewer bytes than asked for, which is why the loop adds up done. A
        // result of 0 means that the other side closed the line, and it ends the read like an
        // error.
        const ssize_t n = ::recv(Fd, Buffer + done, Count - done, 0);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int Fd, const uint8_t* Buffer, std::size_t Count) {
    std::size_t done = 0;
    while (done < Count) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error result. Without it,
        // SIGPIPE would by default end the whole server process. A short send is continued from
        // done.
        const ssize_t n = ::send(Fd, Buffer + done, Count - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

namespace loopback {

// ---- Reply building ---------------------------------------------------------------

void TReply::Item(const void* Data, std::size_t Size) {
    Bytes length(4);
    platform::WriteLE<int32_t>(length.data(), 0, static_cast<int32_t>(Size));
    Area.insert(Area.end(), length.begin(), length.end());
    const auto* p = static_cast<const uint8_t*>(Data);
    Area.insert(Area.end(), p, p + Size);
    // Marks where the length of this item begins, which --cut later alters. With 10 bytes in the
    // area, an item of 3 makes 17, and 17 - 3 - 4 is 10 again.
    LastItemAt = Area.size() - Size - 4;
}

void TReply::Text(const std::string& Value) { Item(Value.data(), Value.size()); }

// ---- The server ---------------------------------------------------------------------

TServer::TServer(const Args& A) {
    const Args positional = probe::Positional(A);
    Directory = positional.empty() ? std::string(".") : positional[0];
    if (auto v = probe::Option(A, "--version")) Version = probe::ToInt(*v);
    if (auto v = probe::Option(A, "--idle-ms")) IdleMs = static_cast<int>(probe::ToInt(*v));
    if (auto v = probe::Option(A, "--user")) {
        const auto colon = v->find(':');
        UserName = v->substr(0, colon);
        // Splits at the first colon, so a password may contain further colons: "ann:x:y" gives the
        // password "x:y". Without a colon the password is empty.
        UserPassword = colon == std::string::npos ? std::string() : v->substr(colon + 1);
    }
    if (auto v = probe::Option(A, "--drop")) {
        std::size_t at = 0;
        // For "12:1,30:2" the first part ends at 4 and the next begins at 5. That one ends at 9,
        // the length of the text, so at becomes 10 and the loop stops, leaving the pairs 12, 1 and
        // 30, 2.
        while (at < v->size()) {
            std::size_t end = v->find(',', at);
            if (end == std::string::npos) end = v->size();
            const std::string part = v->substr(at, end - at);
            const auto colon = part.find(':');
            Drops.push_back({static_cast<uint16_t>(probe::ToInt(part.substr(0, colon))),
                             static_cast<int>(probe::ToInt(part.substr(colon + 1)))});
            at = end + 1;
        }
    }
    if (auto v = probe::Option(A, "--cut")) CutCode = static_cast<int>(probe::ToInt(*v));
    if (auto v = probe::Option(A, "--overstate")) OverstateCode = static_cast<int>(probe::ToInt(*v));  // record blocks
    if (auto v = probe::Option(A, "--delay")) {
        const auto colon = v->find(':');
        DelayCode = static_cast<int>(probe::ToInt(v->substr(0, colon)));
        DelayMs = static_cast<int>(probe::ToInt(v->substr(colon + 1)));
    }
    if (auto v = probe::Option(A, "--callback")) {
        const auto colon = v->find(':');
        CallbackType = static_cast<int>(probe::ToInt(v->substr(0, colon)));
        CallbackCode = static_cast<int>(probe::ToInt(v->substr(colon + 1)));
    }
    if (auto v = probe::Option(A, "--log")) Log = std::fopen(v->c_str(), "a");
    // The engine manager is shared by the process, so it is initialized only if nobody has done so
    // yet.
    if (!GetEngineManager().Initialized()) GetEngineManager().Initialize("vorkel.lck");
    const std::string password = "brindlewisp";
    // The cipher is keyed with the MD5 digest of a fixed password, so a client has to use the same
    // one for its messages to be readable here. This one cipher serves all sessions, and also the
    // login block, which Handle decrypts whether or not the session's traffic is encrypted.
    const vorkellb::TMD5Digest digest = vorkellb::MD5DigestOfBuffer(password.data(), password.size());
    GetEngineManager().Hooks().CryptoInit(digest.data(), static_cast<int32_t>(digest.size()), Cipher, CipherSize);
}

TServer::~TServer() {
    // Destroys the sessions first, while the server's other members are still there. Their
    // destructors delete the cursors and close the databases.
    Sessions.clear();
    // The buffer comes from CryptoInit and is released with free, so that hook has to allocate it
    // to match.
    std::free(Cipher);
    if (Log != nullptr) std::fclose(Log);
}

void TServer::LogRequest(uint16_t Code, const std::vector<Bytes>& Items) {
    if (Log == nullptr) return;
    std::string line = std::to_string(Code) + " ";
    // Gives a line such as "120 4,0,16": the code, then the size of each item, with 0 for an empty
    // one.
    for (std::size_t i = 0; i < Items.size(); ++i) line += (i ? "," : "") + std::to_string(Items[i].size());
    static const char* const kDigits = "0123456789ABCDEF";
    auto hex = [&line](uint8_t Byte) {
        line += kDigits[Byte >> 4];
        line += kDigits[Byte & 15];
    };
    if (Code == vorkelcn::REQUEST_CALLBACKRESPONSE) {
        line += " =";
        for (const Bytes& item : Items)
            for (uint8_t byte : item) hex(byte);
    } else if (Code == vorkelcn::REQUEST_ADDEXPRFILTER && Items.size() > 2) {
        // The token types of the packed tree as they arrived, record by
        // record (pre-order): each record is 19 items, the type the second.
        line += " =";
        const Bytes& tree = Items[2];
        std::size_t p = 0;
        // Both loops only move p forward, and the record limit bounds the length of the logged
        // line.
        for (int record = 0; record < 4096 && p < tree.size(); ++record) {
            for (int item = 0; item < 19; ++item) {
                if (p + 4 > tree.size()) break;
                const auto n = static_cast<std::size_t>(platform::ReadLE<int32_t>(tree.data(), p));
                // Compares with the bytes that are left instead of adding to p, so a large length
                // cannot wrap around. A negative length becomes a huge unsigned number and is
                // refused too. Moving p to the end stops the outer loop as well.
                if (n > tree.size() - p - 4) {
                    p = tree.size();
                    break;
                }
                if (item == 1 && n == 1) hex(tree[p + 4]);
                p += 4 + n;
            }
        }
    }
    std::fprintf(Log, "%s\n", line.c_str());
    // Flushed for each request, so that a test can read the log while the server is still running.
    std::fflush(Log);
}

// Reads the first 20 bytes to learn the total size, then the rest, and undoes encryption and
// compression in that order before splitting the items. It returns false on a timeout, a closed
// line or bad framing, and Serve then gives up the connection without an answer. Plain is for the
// handshake, which comes before the session's encryption applies.
bool TServer::ReadRequest(int Fd, uint16_t& Code, std::vector<Bytes>& Items, bool Plain) {
    Bytes head(20);
    if (!ReadAll(Fd, head.data(), 20, IdleMs)) return false;
    const int32_t total = platform::ReadLE<int32_t>(head.data(), 16);
    // Bounds the allocation below: at least a full header, at most 64 MiB.
    if (total < RemoteHeaderSize || total > (64 << 20)) return false;
    Bytes message(static_cast<std::size_t>(total));
    std::memcpy(message.data(), head.data(), 20);
    if (!ReadAll(Fd, message.data() + 20, static_cast<std::size_t>(total - 20), IdleMs)) return false;
    // The total size was read before this step, so it must lie ahead of RemoteEncryptedFrom, in
    // the part that travels unencrypted.
    if (!Plain && Current != nullptr && Current->Encrypted)
        GetEngineManager().Hooks().Decrypt(Cipher, message.data() + RemoteEncryptedFrom, total - RemoteEncryptedFrom);
    TVORKELRequestHeader header;
    header.ReadImage(message.data());
    Code = header.RequestCode;
    Bytes area(message.begin() + RemoteHeaderSize, message.begin() + RemoteHeaderSize + header.RequestParamSize);
    if (CompressionLevelOfByte(header.RequestCompression) != 0) {
        Bytes expanded;
        GetEngineManager().Hooks().Decompress(area.data(), static_cast<int32_t>(area.size()), expanded);
        area = expanded;
    }
    Items.clear();
    std::size_t p = 0;
    // The bytes 2, 0, 0, 0, 65, 66, 0, 0, 0, 0 give an item of two bytes and an empty one. Fewer
    // than 4 bytes at the end are ignored, but an item that reaches past the end fails the whole
    // message.
    while (p + 4 <= area.size()) {
        const auto n = static_cast<std::size_t>(platform::ReadLE<int32_t>(area.data(), p));
        p += 4;
        if (p + n > area.size()) return false;
        Items.emplace_back(area.begin() + static_cast<std::ptrdiff_t>(p), area.begin() + static_cast<std::ptrdiff_t>(p + n));
        p += n;
    }
    // Logged as soon as it is parsed, so the handshake, callback responses and requests that
    // --drop leaves unanswered appear in the log too.
    LogRequest(Code, Items);
    return true;
}

bool TServer::SendReply(int Fd, uint16_t ResultCode, const TReply& Reply, bool Plain) {
    Bytes area = Reply.Area;
    TVORKELReplyHeader header;
    header.ReplySignature = GetEngineManager().SignatureDigest();
    header.ResultCode = ResultCode;
    header.ResultSize = static_cast<int32_t>(area.size());
    // Rounds up to a multiple of 8: 61 bytes become (61 + 7) / 8 * 8 = 64. ResultSize keeps the
    // unpadded length, which tells the client where the items end and the zero filling begins.
    header.TotalReplySize = static_cast<int32_t>((RemoteHeaderSize + area.size() + 7) / 8 * 8);
    Bytes message(static_cast<std::size_t>(header.TotalReplySize), 0);
    header.WriteImage(message.data());
    std::copy(area.begin(), area.end(), message.begin() + RemoteHeaderSize);
    if (!Plain && Current != nullptr && Current->Encrypted)
        GetEngineManager().Hooks().Encrypt(Cipher, message.data() + RemoteEncryptedFrom,
                                           header.TotalReplySize - RemoteEncryptedFrom);
    return WriteAll(Fd, message.data(), message.size());
}

void TServer::ErrorReply(TReply& Reply, const EVORKELEngineError& E) {
    // A handler may have packed some items before it failed, and these must not precede the
    // error's own.
    Reply.Area.clear();
    // The order is fixed and empty names are sent as empty items, because the client tells them
    // apart by position alone.
    for (const std::string* name : {&E.ErrorUserName, &E.ErrorDatabaseName, &E.ErrorTableName, &E.ErrorFieldName,
                                    &E.ErrorIndexName, &E.ErrorMessage, &E.ErrorProcedureName, &E.ErrorEventName})
        Reply.Text(*name);
    if (Version >= RemoteVersionLineAndColumn) {
        Reply.Value<int32_t>(E.ErrorLine);
        Reply.Value<int32_t>(E.ErrorColumn);
    }
}

int TServer::Run() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back for the PORT line.
    // Several servers can therefore run side by side.
    address.sin_port = 0;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 4) != 0)
        return probe::Fail(1, "cannot listen");
    socklen_t length = sizeof(address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    probe::PrintLine("PORT " + std::to_string(ntohs(address.sin_port)));
    // Bounded: every wait ends after the idle time, and so does the server.
    for (;;) {
        pollfd p{listener, POLLIN, 0};
        // A timeout here is the normal end of the server. The wait starts anew after each
        // connection.
        if (::poll(&p, 1, IdleMs) <= 0) break;
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) break;
        Serve(fd);
        ::close(fd);
        // Only the pointer is dropped. The session itself stays in Sessions, where a later
        // reconnect can find it.
        Current = nullptr;
    }
    ::close(listener);
    return 0;
}

void TServer::Serve(int Fd) {
    CurrentFd = Fd;
    uint16_t code = 0;
    std::vector<Bytes> items;
    // The handshake travels plain.
    if (!ReadRequest(Fd, code, items, true)) return;
    TReply reply;
    if (code == vorkelcn::REQUEST_CONNECTPARAMS) {
        auto session = std::make_unique<TServerSession>();
        session->ID = NextSessionID++;
        session->Encrypted = items.size() > 1 && !items[1].empty() && items[1][0] != 0;
        session->Manager = std::make_unique<TVORKELSessionManager>(&GetEngineManager());
        // Taken before the unique_ptr moves into the map. The session object itself does not move,
        // so the pointer stays valid until the entry is erased.
        Current = session.get();
        Sessions[session->ID] = std::move(session);
        reply.Value<int32_t>(Current->ID);
        reply.Value<int64_t>(Version);
        // Later versions add items to this reply. Version 43000 gets four of them, without the "U"
        // text, while 45000 gets all five.
        if (Version >= 42300) reply.Value<int32_t>(1);
        reply.Text("Loopback");
        if (Version >= 43800) reply.Text("U" + std::to_string(Current->ID));
        if (!SendReply(Fd, 0, reply, true)) return;
    } else if (code == vorkelcn::REQUEST_RECONNECT) {
        // An ID that is missing or not 4 bytes long becomes 0 and goes through the same lookup. A
        // failed lookup is answered with VORKEL_REMOTECONNECT before the line is closed.
        const int32_t id = items.size() > 1 && items[1].size() == 4 ? platform::ReadLE<int32_t>(items[1].data(), 0) : 0;
        auto found = Sessions.find(id);
        if (found == Sessions.end()) {
            SendReply(Fd, vorkelcn::VORKEL_REMOTECONNECT, reply, true);
            return;
        }
        Current = found->second.get();
        if (!SendReply(Fd, 0, reply, true)) return;
    } else {
        return;
    }
    for (;;) {
        if (!ReadRequest(Fd, code, items, false)) return;
        // Counted over the server's whole life and not per connection. After --drop 12:1 has
        // closed the line, the same request sent again on a new connection counts as the second
        // and is answered.
        const int seen = ++Seen[code];
        // Comes before Handle, so a dropped request has not been carried out, and its session is
        // kept for a reconnect.
        for (const auto& drop : Drops)
            if (drop.Code == code && drop.Count == seen) return;
        // A ping gets no reply. Reading it is enough to restart the idle wait.
        if (code == vorkelcn::REQUEST_PING) continue;
        if (code == vorkelcn::REQUEST_LOGOUT) {
            // Destroys the session together with its cursors and databases, so its ID cannot be
            // used to reconnect. Current would point to freed memory if it were not cleared as
            // well.
            Sessions.erase(Current->ID);
            Current = nullptr;
            return;
        }
        // Sent once in the server's life, and before the request is handled, so the client meets
        // the callback while it waits for its reply.
        if (CallbackCode == code && !CallbackSent) {
            CallbackSent = true;
            if (!SendCallback(Fd)) return;
        }
        TReply answer;
        uint16_t result = 0;
        // An error ends only this request, not the connection. Engine errors keep their own code
        // and names. Other exceptions are wrapped as VORKEL_OSUNKNOWN with their text, so the
        // client finds the same items in both cases.
        try {
            Handle(code, items, answer);
        } catch (const EVORKELEngineError& e) {
            result = e.ErrorCode;
            ErrorReply(answer, e);
        } catch (const std::exception& e) {
            result = vorkelcn::VORKEL_OSUNKNOWN;
            EVORKELEngineError error(vorkelcn::VORKEL_OSUNKNOWN);
            error.ErrorMessage = e.what();
            ErrorReply(answer, error);
        }
        if (CutCode == code) {
            CutCode = -1;
            // An empty reply has no item whose length could be changed. Otherwise only the length
            // in front of the last item is raised, so 8 bytes are announced as 108 while the
            // header still gives the true size.
            if (answer.Area.size() >= 4) {
                const int32_t n = platform::ReadLE<int32_t>(answer.Area.data(), answer.LastItemAt);
                platform::WriteLE<int32_t>(answer.Area.data(), answer.LastItemAt, n + 100);
            }
        }
        if (DelayCode == code) {
            DelayCode = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
        }
        if (!SendReply(Fd, result, answer, false)) return;
    }
}

// Sends a callback in the form of a reply whose result code is VORKEL_REMOTECALLBACK, with the
// type as its first item. False means that the line failed or that the client answered with
// something else, and Serve then ends the connection.
bool TServer::SendCallback(int Fd) {
    TReply callback;
    callback.Value<uint16_t>(static_cast<uint16_t>(CallbackType));
    switch (CallbackType) {
        case 1: {  // filter: a record of the cursor, its number, the cursor ID
            // Takes the cursor with the highest ID, which is the one registered last, as the IDs
            // count up. Without a cursor, an empty record and zeros are sent, so the number of
            // items stays the same.
            TVORKELCursor* cursor = Current->Cursors.empty() ? nullptr : Current->Cursors.rbegin()->second;
            Bytes record(cursor != nullptr ? cursor->GetRecordSize() : 0, 0);
            if (cursor != nullptr) cursor->GetCurrentRecord(record.data(), false);
            callback.Item(record.data(), record.size());
            callback.Value<int32_t>(cursor != nullptr ? cursor->GetPhysicalRecordNumber() : 0);
            if (Version >= 44000) callback.Value<int32_t>(Current->Cursors.empty() ? 0 : Current->Cursors.rbegin()->first);
            break;
        }
        case 2:
            callback.Value<uint16_t>(40);
            break;
        case 4:
            callback.Text("Step");
            callback.Value<uint16_t>(60);
            break;
        case 5:
            callback.Text("Log line");
            break;
        case 6:
            callback.Value<uint8_t>(3);
            callback.Text("Context");
            break;
        case 8: {
            TVORKELCursor* cursor = Current->Cursors.empty() ? nullptr : Current->Cursors.rbegin()->second;
            Bytes record(cursor != nullptr ? cursor->GetRecordSize() : 0, 0);
            callback.Item(record.data(), record.size());
            callback.Item(record.data(), record.size());
            callback.Value<int32_t>(7);
            callback.Value<uint8_t>(1);
            if (Version >= 41900) callback.Value<uint8_t>(0);
            callback.Value<uint16_t>(vorkelcn::VORKEL_KEYVIOL);
            // These are the eight texts that ErrorReply sends, in the same order, so index 2 is
            // the table name. The line and column follow under the same version test.
            for (int i = 0; i < 8; ++i) callback.Text(i == 2 ? "Items" : "");
            if (Version >= RemoteVersionLineAndColumn) {
                callback.Value<int32_t>(0);
                callback.Value<int32_t>(0);
            }
            break;
        }
        default:
            break;
    }
    if (!SendReply(Fd, vorkelcn::VORKEL_REMOTECALLBACK, callback, false)) return false;
    // The client does not answer these types. Waiting for a response would take its next request
    // for one, or run into the idle time.
    if (CallbackType == 2 || CallbackType == 4 || CallbackType == 5) return true;
    uint16_t code = 0;
    std::vector<Bytes> items;
    // The response has to be the very next message. Its items are written to the log by
    // ReadRequest and not used otherwise, and it does not count toward --drop.
    return ReadRequest(Fd, code, items, false) && code == vorkelcn::REQUEST_CALLBACKRESPONSE;
}

}  // namespace loopback

namespace {

const probe::ProbeCommand kLoopbackServer("loopback-server", [](const Args& A) {
    // The server is local to the command, so its destructor closes the sessions and the log when
    // Run returns.
    loopback::TServer server(A);
    return server.Run();
});

}  // namespace
