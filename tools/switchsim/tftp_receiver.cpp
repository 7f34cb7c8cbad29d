// SPDX-License-Identifier: GPL-3.0-or-later
#include "tftp_receiver.h"

#include <strings.h>

#include "protocol/tftp_packets.h"

namespace quorwin::sim {

void TftpReceiver::Reset() {
    active_ = false;
    finished_ = false;
    last_block_ = 0;
    image_.clear();
}

TftpReceiver::Step TftpReceiver::Ack(uint16_t block) {
    Step s;
    s.reply = BuildTftpAck(block);
    s.acked_block = block;
    return s;
}

TftpReceiver::Step TftpReceiver::OnPacket(const uint8_t* data, std::size_t len) {
    TftpPacket p = ParseTftpPacket(data, len);
    if (!p.complete) return {};
    if (p.opcode == TFTP_WRQ) {
        if (strcasecmp(p.mode.c_str(), "octet") != 0) {
            Step s;
            s.reply = BuildTftpError(0, "Only octet mode");
            s.failed = true;
            return s;
        }
        // Also a repeated or late write request: the client restarts from
        // block 1 when it sees ACK 0, so the image starts over too.
        Reset();
        active_ = true;
        Step s = Ack(0);
        s.started = true;
        return s;
    }
    if (p.opcode == TFTP_ERROR) {
        Step s;
        s.failed = active_;
        Reset();
        return s;
    }
    if (p.opcode != TFTP_DATA || !active_) return {};
    if (len > 4 + kTftpBlockSize) {
        Step s;
        s.reply = BuildTftpError(4, "Illegal TFTP operation.");
        s.failed = true;
        Reset();
        return s;
    }

    if (finished_) {
        // Our final ACK was lost: the client sends the final block again.
        return p.block == last_block_ ? Ack(p.block) : Step{};
    }
    const uint16_t next = static_cast<uint16_t>(last_block_ + 1);
    if (p.block != next) {
        if (p.block == last_block_ && last_block_ != 0) return Ack(p.block);
        if (p.block != 1) return {};
        // A duplicate ACK 0 made the client start again at block 1.
        image_.clear();
        last_block_ = 0;
    }
    if (image_.size() + p.payload_len > kMaxImage) {
        Step s;
        s.reply = BuildTftpError(3, "Disk full or allocation exceeded.");
        s.failed = true;
        Reset();
        return s;
    }
    image_.insert(image_.end(), p.payload, p.payload + p.payload_len);
    last_block_ = p.block;
    Step s = Ack(p.block);
    s.new_block = true;
    if (p.payload_len < kTftpBlockSize) {
        finished_ = true;
        s.finished_now = true;
    }
    return s;
}

}  // namespace quorwin::sim
