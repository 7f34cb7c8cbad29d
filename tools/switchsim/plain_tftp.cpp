// SPDX-License-Identifier: GPL-3.0-or-later
#include "plain_tftp.h"

#include <algorithm>
#include <cstdint>

#include "protocol/tftp_packets.h"

namespace quorwin::sim {

namespace {
// Receives TFTP uploads for a caller that owns the sockets and the clock. OnDatagram routes each
// datagram to a session keyed by socket, client address and port, and returns what to send. Tick
// repeats replies and drops idle sessions, and NextDeadline tells the caller when to run it; both
// use AwaitingData, so the wake-up time matches the work due.
constexpr int64_t kIdleMs = 30000;
}

std::vector<PlainTftpServer::Reply> PlainTftpServer::OnDatagram(int64_t now, int socket_index,
                                                                uint32_t src_ip, uint16_t src_port,
                                                                const uint8_t* data, std::size_t len) {
    Key key{socket_index, src_ip, src_port};
    TftpPacket p = ParseTftpPacket(data, len);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) {
        // Only a complete write request opens a session; other datagrams from unknown clients get
        // no answer.
        if (p.opcode != TFTP_WRQ || !p.complete) return {};
        it = sessions_.emplace(key, Session{}).first;
    }
    Session& s = it->second;
    s.last = now;
    // Hearing from the client restores the full allowance of repeats.
    s.reacks = 0;
    if (p.opcode == TFTP_WRQ && p.complete) s.name = p.filename;
    TftpReceiver::Step step = s.rx.OnPacket(data, len);
    std::vector<Reply> out;
    if (!step.reply.empty()) {
        // Copied before the move below empties it.
        s.last_reply = step.reply;
        out.push_back({socket_index, src_ip, src_port, std::move(step.reply)});
    }
    if (step.finished_now && on_file) on_file(s.name, s.rx.image());
    // Must stay last, since s refers into the erased entry. A finished session is kept until it
    // goes idle, so late datagrams still reach its receiver.
    if (step.failed) sessions_.erase(it);
    return out;
}

namespace {
// A transfer whose client may still be waiting on us: its data lost on the way
// leaves both sides silent until someone repeats himself.
bool AwaitingData(const TftpReceiver& rx, const std::vector<uint8_t>& last_reply, int reacks) {
    return rx.active() && !rx.finished() && !last_reply.empty() && reacks < PlainTftpServer::kMaxReacks;
}
}  // namespace

std::vector<PlainTftpServer::Reply> PlainTftpServer::Tick(int64_t now) {
    std::vector<Reply> out;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        Session& s = it->second;
        if (now - s.last > kIdleMs) {
            it = sessions_.erase(it);
            continue;
        }
        if (AwaitingData(s.rx, s.last_reply, s.reacks) && now - s.last >= kReackMs) {
            const auto& [socket_index, ip, port] = it->first;
            out.push_back({socket_index, ip, port, s.last_reply});
            // Also restarts the idle time: a client last heard at 0 gets repeats at 1000 to 5000
            // and is dropped after 35000.
            s.last = now;
            ++s.reacks;
        }
        ++it;
    }
    return out;
}

int64_t PlainTftpServer::NextDeadline() const {
    int64_t next = INT64_MAX;
    for (const auto& [key, s] : sessions_) {
        // Tick drops a session only when the idle time is exceeded, hence the extra millisecond;
        // without it the caller would wake with nothing to do.
        const int64_t due = AwaitingData(s.rx, s.last_reply, s.reacks) ? s.last + kReackMs : s.last + kIdleMs + 1;
        next = std::min(next, due);
    }
    return next;
}

}  // namespace quorwin::sim
