// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/tftp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "protocol/management_socket.h"
#include "protocol/tftp_packets.h"
#include "protocol/tftp_transfer.h"

namespace quorwin {

// Holds the UDP socket through which a TFTP upgrade sends and receives. Open must succeed first;
// without it, sending reports an error and receiving returns -1. Opening again closes the earlier
// socket before the new bind, so the two do not compete for the port, and the descriptor is stored
// only once the bind has worked. Callers pass and get addresses in host order.
bool TftpSocket::Open() {
    Close();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        messages_.ShowMessage("System resource allocate error(1000)", "Error", ICON_ERROR);
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(kTftpClientPort);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // Saved before close, which may overwrite errno; the choice of message depends on it.
        const int error = errno;
        ::close(fd);
        const char kText[] = "System resource allocate error(1001)";
        messages_.ShowMessage(error == EADDRINUSE ? PortInUseText(kText, kTftpClientPort) : kText, "Error",
                              ICON_ERROR);
        return false;
    }
    fd_ = fd;
    return true;
}

void TftpSocket::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TftpSocket::Send(const uint8_t* data, std::size_t len, uint32_t ip) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(ip);
    to.sin_port = htons(kTftpPort);
    // Starts at -1 so that a closed socket takes the same error path as a failed send.
    ssize_t n = -1;
    if (fd_ >= 0) {
        do {
            n = ::sendto(fd_, data, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        } while (n < 0 && errno == EINTR);
    }
    if (n < 0) {
        messages_.ShowMessage(
            "Packets can not be sent .\n Please check the link status of your PC's Ethernet connection.", "Error",
            ICON_ERROR);
        return false;
    }
    return true;
}

long TftpSocket::Receive(uint8_t* buf, std::size_t cap, uint32_t* source_ip) const {
    if (fd_ < 0) return -1;
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    // MSG_TRUNC reports the real length, so a datagram over `cap` is refused
    // rather than read cut short.
    const ssize_t n = ::recvfrom(fd_, buf, cap, MSG_DONTWAIT | MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &from_len);
    // With a cap of 516, a 600-byte datagram gives n = 600 and is refused, though it has already
    // left the queue. An empty datagram returns 0, not -1.
    if (n < 0 || static_cast<std::size_t>(n) > cap) return -1;
    *source_ip = ntohl(from.sin_addr.s_addr);
    return static_cast<long>(n);
}

}  // namespace quorwin
