// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/sim_record.h"

namespace testsupport {
namespace {

// Picks the program's own requests out of a simulator record by ports, broadcast address and
// command byte, keeping their order.
constexpr uint16_t kProgramPort = 19840;
constexpr uint16_t kSwitchPort = 19842;
constexpr uint8_t kDiscover = 1;

}  // namespace

std::vector<quorwin::sim::RecordedDatagram> ManagementRequests(
    const std::vector<quorwin::sim::RecordedDatagram>& record) {
    std::vector<quorwin::sim::RecordedDatagram> out;
    for (const quorwin::sim::RecordedDatagram& d : record) {
        // Byte 13 is the low byte of the command.
        if (d.bytes.size() < 14 || d.bytes[13] == kDiscover) continue;
        if (d.dst_ip == 0xFFFFFFFFu && d.dst_port == kSwitchPort && d.src_port == kProgramPort) out.push_back(d);
    }
    return out;
}

std::vector<std::vector<uint8_t>> RequestBytes(const std::vector<quorwin::sim::RecordedDatagram>& record) {
    std::vector<std::vector<uint8_t>> out;
    // ManagementRequests returns copies, so moving the bytes out leaves the caller's record
    // intact.
    for (quorwin::sim::RecordedDatagram& d : ManagementRequests(record)) out.push_back(std::move(d.bytes));
    return out;
}

}  // namespace testsupport
