/*
 * Carries the bytes of a remote session over one blocking TCP socket. Open resolves the server and
 * keeps the first address that accepts a connection; WaitForData, ReceiveBuffer and SendBuffer
 * then work on that handle. A failed transfer clears FConnected but leaves the descriptor open, so
 * Close or the destructor must still release it. Transfers may move fewer bytes than asked, and
 * callers must loop for the rest.
 */
#include "engine/storage/remote/remote_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/exceptions.h"

namespace vorkelen {

TVORKELTCPClientSocket::~TVORKELTCPClientSocket() { Close(); }

void TVORKELTCPClientSocket::Open() {
    // Drops an earlier connection and sets FHandle to -1, which the check after the loop relies on
    // to detect that no address worked.
    Close();
    const std::string& node = Host.empty() ? Address : Host;
    const std::string service = Service.empty() ? std::to_string(Port) : Service;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    // A null node without the passive flag resolves to the loopback address, so an empty Host and
    // Address means this machine.
    const int lookup = getaddrinfo(node.empty() ? nullptr : node.c_str(), service.c_str(), &hints, &found);
    if (lookup != 0) {
        throw platform::Exception("Cannot resolve '" + node + "' (" + service + "): " + gai_strerror(lookup));
    }
    int lastError = 0;
    for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
        const int handle = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (handle < 0) {
            lastError = errno;
            continue;
        }
        int result;
        do {
            result = connect(handle, at->ai_addr, at->ai_addrlen);
        } while (result != 0 && errno == EINTR);
        if (result == 0) {
            const int on = 1;
            // Sends small requests at once and does not hold them back to be merged with later
            // data.
            setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            FHandle = handle;
            FConnected = true;
            break;
        }
        lastError = errno;
        ::close(handle);
    }
    freeaddrinfo(found);
    if (FHandle < 0) {
        throw platform::Exception("Cannot connect to '" + node + "' (" + service + "): " + std::strerror(lastError));
    }
}

void TVORKELTCPClientSocket::Close() {
    if (FHandle >= 0) {
        ::shutdown(FHandle, SHUT_RDWR);
        ::close(FHandle);
    }
    FHandle = -1;
    FConnected = false;
}

bool TVORKELTCPClientSocket::WaitForData(int32_t Timeout) {
    if (!Connected()) return false;
    pollfd entry{FHandle, POLLIN, 0};
    int result;
    do {
        // A negative timeout would make poll wait without end, so it becomes 0, a plain check.
        result = ::poll(&entry, 1, Timeout < 0 ? 0 : Timeout);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        FConnected = false;
        return false;
    }
    // A hang-up or an error is "ready": the next read reports it.
    return result > 0;
}

int32_t TVORKELTCPClientSocket::ReceiveBuffer(void* Buffer, int32_t Count) {
    if (!Connected() || Count <= 0) return 0;
    ssize_t result;
    do {
        result = ::recv(FHandle, Buffer, static_cast<size_t>(Count), 0);
    } while (result < 0 && errno == EINTR);
    if (result <= 0) {
        // 0: the server closed the connection.
        FConnected = false;
        return 0;
    }
    return static_cast<int32_t>(result);
}

int32_t TVORKELTCPClientSocket::SendBuffer(const void* Buffer, int32_t Count) {
    if (!Connected() || Count <= 0) return 0;
    ssize_t result;
    do {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE,
        // which by default ends the process.
        result = ::send(FHandle, Buffer, static_cast<size_t>(Count), MSG_NOSIGNAL);
    } while (result < 0 && errno == EINTR);
    if (result <= 0) {
        FConnected = false;
        return 0;
    }
    return static_cast<int32_t>(result);
}

}  // namespace vorkelen
