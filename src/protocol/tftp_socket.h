// SPDX-License-Identifier: GPL-3.0-or-later
// The upgrade's TFTP socket: UDP, bound to 0.0.0.0:64517, every datagram
// sent to port 69 of the switch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/message.h"

namespace quorwin {

class TftpSocket {
public:
    // Failures are told through `messages`.
    explicit TftpSocket(MessageSink& messages) : messages_(messages) {}
    ~TftpSocket() { Close(); }
    TftpSocket(const TftpSocket&) = delete;
    TftpSocket& operator=(const TftpSocket&) = delete;

    // False when it could not be created or bound (the user has been told).
    bool Open();
    void Close();
    int Fd() const { return fd_; }
    // False when the send failed (the user has been told).
    bool Send(const uint8_t* data, std::size_t len, uint32_t ip) const;
    // One waiting datagram of at most `cap` bytes and its source address (host
    // order); -1 when nothing is waiting or the read failed.
    long Receive(uint8_t* buf, std::size_t cap, uint32_t* source_ip) const;

private:
    MessageSink& messages_;
    int fd_ = -1;
};

}  // namespace quorwin
