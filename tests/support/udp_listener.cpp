// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/udp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace testsupport {

// Opens a UDP socket that reports each datagram's destination and reads from it one datagram at a
// time. The two functions depend on each other: the IP_PKTINFO option set at opening makes the
// kernel attach the address that ReceiveDatagram looks for. The caller owns the returned
// descriptor.
int OpenUdpListener(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool ReceiveDatagram(int fd, int timeout_ms, HeardDatagram* out) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return false;
    // A datagram longer than 2048 bytes is cut to that size.
    std::array<uint8_t, 2048> buf{};
    sockaddr_in from{};
    iovec iov{buf.data(), buf.size()};
    alignas(cmsghdr) char control[256];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // The kernel can still drop a datagram after poll reported it, so a blocking read here could
    // outlast timeout_ms.
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0) return false;
    *out = HeardDatagram{};
    // An empty datagram has n = 0 and still counts as received, with no bytes.
    out->bytes.assign(buf.begin(), buf.begin() + n);
    out->source = ntohl(from.sin_addr.s_addr);
    out->source_port = ntohs(from.sin_port);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            // Copied out because CMSG_DATA need not be aligned for in_pktinfo. Without such a
            // control message, destination stays 0.
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            out->destination = ntohl(info.ipi_addr.s_addr);
        }
    }
    return true;
}

}  // namespace testsupport
