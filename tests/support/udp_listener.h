// SPDX-License-Identifier: GPL-3.0-or-later
// A raw UDP socket for tests that check what a program put on the wire: it
// hears broadcasts and, for every datagram, the address it was sent to.
//
//   OpenUdpListener(port)              bound to 0.0.0.0:port; -1 on failure
//   ReceiveDatagram(fd, ms, &heard)    one datagram, waiting at most ms
//   Fd                                 closes the descriptor it holds
#pragma once

#include <unistd.h>

#include <cstdint>
#include <vector>

namespace testsupport {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

struct HeardDatagram {
    std::vector<uint8_t> bytes;
    uint32_t source = 0;  // host order
    uint16_t source_port = 0;
    uint32_t destination = 0;  // host order, from IP_PKTINFO
};

int OpenUdpListener(uint16_t port);
// False when nothing came within `timeout_ms` or the read failed.
bool ReceiveDatagram(int fd, int timeout_ms, HeardDatagram* out);

}  // namespace testsupport
