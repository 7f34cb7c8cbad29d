// SPDX-License-Identifier: GPL-3.0-or-later
// The receiving side of one TFTP write: lock-step, one ACK per block. Shared
// by the switches' upgrade path and the plain TFTP server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorwin::sim {

class TftpReceiver {
public:
    // Bounds memory: 65535 blocks is all a 16-bit block number can address.
    static constexpr std::size_t kMaxImage = 65535u * 512u;

    struct Step {
        std::vector<uint8_t> reply;   // ACK or ERROR to send; empty: nothing
        bool started = false;         // a write request (re)started the transfer
        bool finished_now = false;    // this packet was the final block
        bool failed = false;          // the transfer was refused or abandoned
        uint16_t acked_block = 0;     // block number of the ACK in reply
        bool new_block = false;       // the packet carried the next block
    };

    Step OnPacket(const uint8_t* data, std::size_t len);

    bool active() const { return active_; }
    bool finished() const { return finished_; }
    uint16_t last_block() const { return last_block_; }
    const std::vector<uint8_t>& image() const { return image_; }
    void Reset();

private:
    Step Ack(uint16_t block);
    bool active_ = false;
    bool finished_ = false;
    uint16_t last_block_ = 0;
    std::vector<uint8_t> image_;
};

}  // namespace quorwin::sim
