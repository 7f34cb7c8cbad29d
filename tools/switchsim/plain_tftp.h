// SPDX-License-Identifier: GPL-3.0-or-later
// A plain TFTP server for benchmarks against standard clients: any write
// request is accepted, without a trigger, answered from port 69.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tftp_receiver.h"

namespace quorwin::sim {

class PlainTftpServer {
public:
    struct Reply {
        int socket_index;  // which port-69 socket received the request
        uint32_t dst_ip;
        uint16_t dst_port;
        std::vector<uint8_t> bytes;
    };
    // A finished transfer: the file name from the write request and the bytes.
    std::function<void(const std::string& name, const std::vector<uint8_t>& image)> on_file;

    std::vector<Reply> OnDatagram(int64_t now, int socket_index, uint32_t src_ip, uint16_t src_port,
                                  const uint8_t* data, std::size_t len);
    // Timed work: a transfer that has heard nothing for a second gets its
    // last acknowledgement again (a few times at most), and one quiet for
    // long is forgotten.
    std::vector<Reply> Tick(int64_t now);
    // When Tick next has something to do; INT64_MAX when nothing waits.
    int64_t NextDeadline() const;

    static constexpr int64_t kReackMs = 1000;
    static constexpr int kMaxReacks = 5;

private:
    struct Session {
        TftpReceiver rx;
        std::string name;
        int64_t last = 0;                 // last datagram received, or last re-acknowledgement
        std::vector<uint8_t> last_reply;  // the acknowledgement a silence repeats
        int reacks = 0;
    };
    using Key = std::tuple<int, uint32_t, uint16_t>;
    std::map<Key, Session> sessions_;
};

}  // namespace quorwin::sim
