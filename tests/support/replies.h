// SPDX-License-Identifier: GPL-3.0-or-later
// Reply datagrams as a switch would send them, for injecting into the main
// window, the dispatcher or an upgrade run without a socket.
//
//   SampleDevice(n)            a distinct, plausible switch: MAC 00-1A-2B-00-HH-LL,
//                              IP 10.77.<n/250>.<n%250+2>, names with n in them
//   ReplyHeader(d, cmd, pid)   the header a switch puts on its reply: d's
//                              protocol/interface versions, reply flag, MAC
//   DescriptionReply(d, cmd, pid, result)
//                              header + the switch's description TLVs from d
//                              (cmd CMD_DISCOVER_REPLY, CMD_LOADER_DISCOVER_REPLY,
//                              CMD_SET_REPLY or CMD_DHCP_REFRESH)
//   ResultReply(cmd, result, mac, seq, pid, message, iv)
//                              a header with a result code and the switch's
//                              interface version iv (2 unless given), and a
//                              TLV_MESSAGE when `message` is not empty
//   Datagram(h, tlvs)          any header with any TLV bytes behind it
//   Tlv(type, value)           one field: type, length (4 + value), value
//   DescriptionReplyWithDhcp(d, value)
//                              a discovery reply of d whose DHCP field carries
//                              exactly `value` (its length follows), for
//                              values a simulated switch never writes
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/device_info.h"
#include "protocol/dispatcher.h"
#include "protocol/packet_header.h"

namespace testsupport {

inline constexpr uint32_t kTestProductId = 0x51570001;

quorwin::DeviceInfo SampleDevice(int n);
quorwin::PacketHeader ReplyHeader(const quorwin::DeviceInfo& d, uint16_t command, uint32_t product_id);
std::vector<uint8_t> Datagram(const quorwin::PacketHeader& h, const std::vector<uint8_t>& tlvs);
std::vector<uint8_t> Tlv(uint16_t type, const std::string& value);
// The description fields 1, 2, 3, 4, 5, 6, 10, 11, 12 of d.
std::vector<uint8_t> DescriptionTlvs(const quorwin::DeviceInfo& d);
std::vector<uint8_t> DescriptionReply(const quorwin::DeviceInfo& d,
                                      uint16_t command = quorwin::CMD_DISCOVER_REPLY,
                                      uint32_t product_id = kTestProductId, uint8_t result = 0);
std::vector<uint8_t> DescriptionReplyWithDhcp(const quorwin::DeviceInfo& d, const std::vector<uint8_t>& value);
std::vector<uint8_t> ResultReply(uint16_t command, uint8_t result, const std::array<uint8_t, 6>& mac,
                                 uint16_t sequence, uint32_t product_id = kTestProductId,
                                 const std::string& message = std::string(), uint16_t interface_version = 2);

}  // namespace testsupport
