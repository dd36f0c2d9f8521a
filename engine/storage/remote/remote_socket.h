// The client transport of a remote session: a connection-oriented byte
// stream to the database server.
//
// TVORKELClientSocket is what the session manager needs of a transport: the
// server's Host or Address and its Port or Service, Open (connects; raises
// platform::Exception on failure), Close, a Connected flag that turns false
// once the connection is gone, WaitForData with a bound in milliseconds, and
// ReceiveBuffer and SendBuffer, which answer the count of bytes moved (0 when
// the connection failed, which also clears Connected).
//
// TVORKELTCPClientSocket is the transport over TCP. A session manager makes
// its sockets through a TVORKELClientSocketFactory; without one it makes TCP
// sockets, so another transport (an in-memory one in tests) is injected by
// setting the factory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vorkelen {

class TVORKELClientSocket {
public:
    virtual ~TVORKELClientSocket() = default;

    std::string Host;     // a name to resolve; used before Address when not empty
    std::string Address;  // a numeric address
    int32_t Port = 0;
    std::string Service;  // a service name; used before Port when not empty

    // Connects to the server; raises platform::Exception when it cannot.
    virtual void Open() = 0;
    // Ends the connection; harmless when not open.
    virtual void Close() = 0;
    virtual bool Connected() const = 0;
    // True when bytes are ready (or the connection has ended, which the next
    // read reports) within Timeout milliseconds.
    virtual bool WaitForData(int32_t Timeout) = 0;
    // Reads up to Count bytes; the count read, 0 when the connection failed.
    virtual int32_t ReceiveBuffer(void* Buffer, int32_t Count) = 0;
    // Writes up to Count bytes; the count taken, 0 when the connection failed.
    virtual int32_t SendBuffer(const void* Buffer, int32_t Count) = 0;
};

class TVORKELTCPClientSocket final : public TVORKELClientSocket {
public:
    TVORKELTCPClientSocket() = default;
    ~TVORKELTCPClientSocket() override;
    TVORKELTCPClientSocket(const TVORKELTCPClientSocket&) = delete;
    TVORKELTCPClientSocket& operator=(const TVORKELTCPClientSocket&) = delete;

    void Open() override;
    void Close() override;
    bool Connected() const override { return FHandle >= 0 && FConnected; }
    bool WaitForData(int32_t Timeout) override;
    int32_t ReceiveBuffer(void* Buffer, int32_t Count) override;
    int32_t SendBuffer(const void* Buffer, int32_t Count) override;

private:
    int FHandle = -1;
    bool FConnected = false;
};

using TVORKELClientSocketFactory = std::function<std::unique_ptr<TVORKELClientSocket>()>;

}  // namespace vorkelen
