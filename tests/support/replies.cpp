// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/replies.h"

#include <cstdio>

#include "sim_tlvs.h"

namespace testsupport {

// Builds reply datagrams from a DeviceInfo or from single values, ready to be injected as received
// bytes. A device supplies the identity fields of the header through ReplyHeader and the text and
// address fields through the TLV builders, and Datagram joins the two parts. TLV encoding is left
// to the simulator's Append functions and the header to EncodeHeader, so no byte layout is
// repeated here.
quorwin::DeviceInfo SampleDevice(int n) {
    quorwin::DeviceInfo d{};
    // The last two bytes carry n, high byte first: n = 300 gives 01-2C.
    d.mac = {0x00, 0x1A, 0x2B, 0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF)};
    d.ip_address = 0x0A4D0000u | (static_cast<uint32_t>(n / 250) << 8) | static_cast<uint32_t>(n % 250 + 2);
    d.subnet_mask = 0xFFFF0000u;
    d.gateway = 0x0A4D0001u;
    char name[32];
    // Product names repeat every seven devices, so tests can have several switches of one model;
    // the system name carries the whole n.
    std::snprintf(name, sizeof name, "QS-%d", 2400 + n % 7);
    quorwin::SetText(d.product_name, &d.product_name_len, quorwin::kProductNameMax, name);
    std::snprintf(name, sizeof name, "sw-%d", n);
    quorwin::SetText(d.system_name, &d.system_name_len, quorwin::kShortTextMax, name);
    quorwin::SetText(d.location, &d.location_len, quorwin::kShortTextMax, "rack 1");
    quorwin::SetText(d.firmware_version, &d.firmware_version_len, quorwin::kShortTextMax, "1.0.0");
    d.protocol_version = 2;
    d.interface_version = 2;
    d.reply_flag = 1;
    d.product_id = kTestProductId;
    return d;
}

// Leaves result_code and sequence unset; DescriptionReply puts its result in afterwards.
quorwin::PacketHeader ReplyHeader(const quorwin::DeviceInfo& d, uint16_t command, uint32_t product_id) {
    quorwin::PacketHeader h;
    h.protocol_version = d.protocol_version;
    h.reply_flag = d.reply_flag;
    h.mac = d.mac;
    h.interface_version = d.interface_version;
    h.command = command;
    h.product_id = product_id;
    return h;
}

std::vector<uint8_t> Datagram(const quorwin::PacketHeader& h, const std::vector<uint8_t>& tlvs) {
    // Sized up front because EncodeHeader writes through a bare pointer; the insert below then
    // starts exactly at kHeaderSize.
    std::vector<uint8_t> out(quorwin::kHeaderSize);
    quorwin::EncodeHeader(h, out.data());
    out.insert(out.end(), tlvs.begin(), tlvs.end());
    return out;
}

std::vector<uint8_t> Tlv(uint16_t type, const std::string& value) {
    std::vector<uint8_t> out;
    quorwin::sim::AppendTlv(&out, type, value);
    return out;
}

std::vector<uint8_t> DescriptionTlvs(const quorwin::DeviceInfo& d) {
    quorwin::sim::Description desc;
    desc.product_name = quorwin::TextOf(d.product_name, d.product_name_len);
    desc.system_name = quorwin::TextOf(d.system_name, d.system_name_len);
    desc.location = quorwin::TextOf(d.location, d.location_len);
    desc.firmware_version = quorwin::TextOf(d.firmware_version, d.firmware_version_len);
    desc.ip = d.ip_address;
    desc.mask = d.subnet_mask;
    desc.gateway = d.gateway;
    desc.dhcp = d.dhcp_enabled;
    desc.interface_version = d.interface_version;
    desc.extra = d.extra_word;
    std::vector<uint8_t> out;
    quorwin::sim::AppendDescription(&out, desc);
    return out;
}

std::vector<uint8_t> DescriptionReply(const quorwin::DeviceInfo& d, uint16_t command, uint32_t product_id,
                                      uint8_t result) {
    quorwin::PacketHeader h = ReplyHeader(d, command, product_id);
    h.result_code = result;
    return Datagram(h, DescriptionTlvs(d));
}

// Appends the fields one by one instead of going through Description, so the DHCP field can have
// any bytes and any length, even none. d.dhcp_enabled plays no part in the result.
std::vector<uint8_t> DescriptionReplyWithDhcp(const quorwin::DeviceInfo& d, const std::vector<uint8_t>& value) {
    using quorwin::TextOf;
    std::vector<uint8_t> tlvs;
    quorwin::sim::AppendTlv(&tlvs, quorwin::TLV_PRODUCT_NAME, TextOf(d.product_name, d.product_name_len));
    quorwin::sim::AppendTlv(&tlvs, quorwin::TLV_SYSTEM_NAME, TextOf(d.system_name, d.system_name_len));
    quorwin::sim::AppendTlv(&tlvs, quorwin::TLV_LOCATION, TextOf(d.location, d.location_len));
    quorwin::sim::AppendTlvU32(&tlvs, quorwin::TLV_IP_ADDRESS, d.ip_address);
    quorwin::sim::AppendTlvU32(&tlvs, quorwin::TLV_SUBNET_MASK, d.subnet_mask);
    quorwin::sim::AppendTlvU32(&tlvs, quorwin::TLV_GATEWAY, d.gateway);
    // Built from a range, so zero bytes in the value are kept and counted.
    quorwin::sim::AppendTlv(&tlvs, quorwin::TLV_DHCP, std::string(value.begin(), value.end()));
    quorwin::sim::AppendTlv(&tlvs, quorwin::TLV_FIRMWARE_VERSION, TextOf(d.firmware_version, d.firmware_version_len));
    return Datagram(ReplyHeader(d, quorwin::CMD_DISCOVER_REPLY, kTestProductId), tlvs);
}

std::vector<uint8_t> ResultReply(uint16_t command, uint8_t result, const std::array<uint8_t, 6>& mac,
                                 uint16_t sequence, uint32_t product_id, const std::string& message,
                                 uint16_t interface_version) {
    quorwin::PacketHeader h;
    h.protocol_version = 2;
    h.reply_flag = 1;
    h.mac = mac;
    h.interface_version = interface_version;
    h.command = command;
    h.result_code = result;
    h.product_id = product_id;
    h.sequence = sequence;
    // An empty message yields a bare header, not a message field of length 4.
    return Datagram(h, message.empty() ? std::vector<uint8_t>() : Tlv(quorwin::TLV_MESSAGE, message));
}

}  // namespace testsupport
