// SPDX-License-Identifier: GPL-3.0-or-later
// Management requests as the program sends them, for the simulator's unit
// tests that drive its engine directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine.h"
#include "protocol/device_info.h"
#include "protocol/packet_header.h"

namespace quorwin::sim::testing {

inline constexpr uint32_t kProduct = 0x51570001;
inline constexpr uint32_t kClientIp = 0x0A4D0001;   // 10.77.0.1
inline constexpr uint16_t kClientPort = 19840;

inline Datagram Request(uint16_t command, const Mac& mac, uint16_t sequence, const std::vector<uint8_t>& tlvs = {},
                        uint32_t product = kProduct, uint16_t reply_flag = 0) {
    PacketHeader h;
    h.protocol_version = 2;
    h.reply_flag = reply_flag;
    h.mac = mac;
    h.command = command;
    h.product_id = product;
    h.sequence = sequence;
    Datagram d{kClientIp, kClientPort, std::vector<uint8_t>(kHeaderSize)};
    EncodeHeader(h, d.bytes.data());
    d.bytes.insert(d.bytes.end(), tlvs.begin(), tlvs.end());
    return d;
}

// The TLV area of a DHCP refresh or trigger request.
inline std::vector<uint8_t> PasswordTlv(const std::string& pw) {
    std::vector<uint8_t> out{0, TLV_PASSWORD, 0, static_cast<uint8_t>(pw.size() + 4)};
    for (char c : pw) out.push_back(static_cast<uint8_t>(c));
    return out;
}

// The TLV area of a set request (configuration or password change).
inline std::vector<uint8_t> SettingTlvs(const DeviceInfo& d, uint16_t dhcp_change) {
    std::vector<uint8_t> out(1460);
    out.resize(static_cast<std::size_t>(BuildSettingTlvs(out.data(), d, dhcp_change)));
    return out;
}

}  // namespace quorwin::sim::testing
