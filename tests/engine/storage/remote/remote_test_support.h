// Helpers for tests of remote sessions: little-endian parameter bytes,
// replies built as a server builds them, and an in-memory transport that a
// session gets through its socket factory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/remote/remote_socket.h"
#include "engine/storage/remote/remote_wire.h"
#include "platform/core/byte_image.h"
#include "platform/core/exceptions.h"

namespace remote_test {

using Bytes = std::vector<uint8_t>;

template <typename T>
Bytes Le(T Value) {
    Bytes bytes(sizeof(T));
    platform::WriteLE<T>(bytes.data(), 0, Value);
    return bytes;
}
inline Bytes Str(const std::string& Text) { return Bytes(Text.begin(), Text.end()); }
inline std::string Text(const Bytes& Value) { return std::string(Value.begin(), Value.end()); }

// A reply message as a server builds it, encrypted from byte 20 when a cipher is given.
inline Bytes BuildReply(uint16_t Code, const std::vector<Bytes>& Params, void* CipherData) {
    Bytes area;
    for (const Bytes& p : Params) {
        const Bytes length = Le<int32_t>(static_cast<int32_t>(p.size()));
        area.insert(area.end(), length.begin(), length.end());
        area.insert(area.end(), p.begin(), p.end());
    }
    vorkelen::TVORKELReplyHeader header;
    header.ReplySignature = vorkelen::GetEngineManager().SignatureDigest();
    header.TotalReplySize = static_cast<int32_t>((vorkelen::RemoteHeaderSize + area.size() + 7) / 8 * 8);
    header.ResultCode = Code;
    header.ResultSize = static_cast<int32_t>(area.size());
    Bytes message(static_cast<std::size_t>(header.TotalReplySize), 0);
    header.WriteImage(message.data());
    std::copy(area.begin(), area.end(), message.begin() + vorkelen::RemoteHeaderSize);
    if (CipherData != nullptr)
        vorkelen::GetEngineManager().Hooks().Encrypt(CipherData, message.data() + vorkelen::RemoteEncryptedFrom,
                                                     header.TotalReplySize - vorkelen::RemoteEncryptedFrom);
    return message;
}

// A transport in memory: the bytes the server "sends" are queued, the bytes
// the client sends are kept; Open may be told to fail.
struct MemoryLine {
    bool FailOpen = false;
    Bytes Incoming;
    Bytes Outgoing;
    std::vector<int32_t> SendCounts;
};

class MemorySocket : public vorkelen::TVORKELClientSocket {
public:
    explicit MemorySocket(MemoryLine& Line) : FLine(Line) {}
    void Open() override {
        if (FLine.FailOpen) throw platform::Exception("refused");
        FOpen = true;
    }
    void Close() override { FOpen = false; }
    bool Connected() const override { return FOpen; }
    bool WaitForData(int32_t) override { return FOpen && !FLine.Incoming.empty(); }
    int32_t ReceiveBuffer(void* Buffer, int32_t Count) override {
        const int32_t n = std::min<int32_t>(Count, static_cast<int32_t>(FLine.Incoming.size()));
        std::memcpy(Buffer, FLine.Incoming.data(), static_cast<std::size_t>(n));
        FLine.Incoming.erase(FLine.Incoming.begin(), FLine.Incoming.begin() + n);
        return n;
    }
    int32_t SendBuffer(const void* Buffer, int32_t Count) override {
        const auto* p = static_cast<const uint8_t*>(Buffer);
        FLine.Outgoing.insert(FLine.Outgoing.end(), p, p + Count);
        FLine.SendCounts.push_back(Count);
        return Count;
    }

private:
    MemoryLine& FLine;
    bool FOpen = false;
};

// A request a client sent: its code and its parameters.
struct SentRequest {
    uint16_t Code = 0;
    std::vector<Bytes> Params;
};

// The requests in the bytes the client sent (plain, uncompressed).
inline std::vector<SentRequest> ParseRequests(const Bytes& Sent) {
    std::vector<SentRequest> requests;
    std::size_t at = 0;
    while (at + vorkelen::RemoteHeaderSize <= Sent.size()) {
        vorkelen::TVORKELRequestHeader header;
        header.ReadImage(Sent.data() + at);
        SentRequest request;
        request.Code = header.RequestCode;
        std::size_t p = at + vorkelen::RemoteHeaderSize;
        const std::size_t end = p + static_cast<std::size_t>(header.RequestParamSize);
        if (end > Sent.size()) throw std::runtime_error("request cut short");
        while (p + 4 <= end) {
            const auto length = static_cast<std::size_t>(platform::ReadLE<int32_t>(Sent.data(), p));
            p += 4;
            request.Params.emplace_back(Sent.begin() + static_cast<std::ptrdiff_t>(p),
                                        Sent.begin() + static_cast<std::ptrdiff_t>(p + length));
            p += length;
        }
        requests.push_back(request);
        at += static_cast<std::size_t>(header.TotalRequestSize);
    }
    return requests;
}

}  // namespace remote_test
