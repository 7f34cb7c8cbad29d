#include "plain_tftp.h"

#include "tftp_packets.h"

namespace quorwin::sim {

namespace {
constexpr int64_t kIdleMs = 30000;
}

std::vector<PlainTftpServer::Reply> PlainTftpServer::OnDatagram(int64_t now, int socket_index,
                                                                uint32_t src_ip, uint16_t src_port,
                                                                const uint8_t* data, std::size_t len) {
    Key key{socket_index, src_ip, src_port};
    TftpPacket p = ParseTftpPacket(data, len);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) {
        if (p.opcode != TFTP_WRQ || !p.complete) return {};
        it = sessions_.emplace(key, Session{}).first;
    }
    Session& s = it->second;
    s.last = now;
    if (p.opcode == TFTP_WRQ && p.complete) s.name = p.filename;
    TftpReceiver::Step step = s.rx.OnPacket(data, len);
    std::vector<Reply> out;
    if (!step.reply.empty()) out.push_back({socket_index, src_ip, src_port, std::move(step.reply)});
    if (step.finished_now && on_file) on_file(s.name, s.rx.image());
    if (step.failed) sessions_.erase(it);
    return out;
}

void PlainTftpServer::Expire(int64_t now) {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (now - it->second.last > kIdleMs) it = sessions_.erase(it);
        else ++it;
    }
}

}  // namespace quorwin::sim
