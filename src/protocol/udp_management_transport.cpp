// The management transport over a UDP socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "protocol/management_transport.h"

namespace quorwin {
namespace {

// A whole subnet of switches answers one discovery in the same instant; the
// default receive buffer would drop most of them before the GUI thread reads.
void EnlargeReceiveBuffer(int fd) {
    int want = kManagementReceiveBuffer;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
    int got = 0;
    socklen_t got_len = sizeof got;
    // The kernel reports twice what it grants; less than asked means rmem_max
    // capped it, which a privileged process may override.
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &got_len) == 0 && got / 2 < want) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want);
    }
}

class UdpManagementTransport : public ManagementTransport {
public:
    ~UdpManagementTransport() override { Close(); }

    OpenResult Open(uint16_t local_port) override {
        Close();
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return OpenResult::NoSocket;
        EnlargeReceiveBuffer(fd);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(local_port);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            const int error = errno;
            // Nothing can use an unbound socket; closing it keeps no descriptor behind.
            close(fd);
            return error == EADDRINUSE ? OpenResult::PortInUse : OpenResult::BindFailed;
        }
        fd_ = fd;
        return OpenResult::Ok;
    }

    void Close() override {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    bool IsOpen() const override { return fd_ >= 0; }
    int ReadinessFd() const override { return fd_; }

    bool EnableBroadcast() override {
        int on = 1;
        return fd_ >= 0 && setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
    }

    bool SendBroadcast(const uint8_t* data, std::size_t len, uint16_t remote_port) override {
        if (fd_ < 0) return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(remote_port);
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        ssize_t sent = -1;
        do {
            sent = sendto(fd_, data, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        } while (sent < 0 && errno == EINTR);
        return sent == static_cast<ssize_t>(len);
    }

    long Receive(uint8_t* buf, std::size_t cap) override {
        std::memset(buf, 0, cap);
        if (fd_ < 0) return -1;
        // MSG_TRUNC makes the call return the datagram's real length, so an
        // over-long datagram is refused instead of handled cut short.
        const ssize_t n = recv(fd_, buf, cap, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 || static_cast<std::size_t>(n) > cap) {
            if (n > 0) std::memset(buf, 0, cap);
            return -1;
        }
        return static_cast<long>(n);
    }

private:
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<ManagementTransport> MakeUdpManagementTransport() {
    return std::make_unique<UdpManagementTransport>();
}

}  // namespace quorwin
