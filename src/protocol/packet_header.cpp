// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/packet_header.h"

#include <cstring>

#include "protocol/byte_order.h"

namespace quorwin {

void EncodeHeader(const PacketHeader& h, uint8_t* buf) {
    // Clearing comes first because the writes below leave gaps: nothing else sets bytes 20..25 and
    // 28..39, so without it they would carry whatever the buffer held. The caller must supply at
    // least 40 bytes.
    std::memset(buf, 0, kHeaderSize);
    PutBe16(buf + 0, h.protocol_version);
    PutBe16(buf + 2, h.reply_flag);
    std::memcpy(buf + 4, h.mac.data(), h.mac.size());
    PutBe16(buf + 10, h.interface_version);
    PutBe16(buf + 12, h.command);
    PutBe16(buf + 14, h.result_code);
    PutBe32(buf + 16, h.product_id);
    PutBe16(buf + 26, h.sequence);
}

PacketHeader DecodeHeader(const uint8_t* buf, std::size_t len) {
    // A 12-byte datagram still gives its version, flag, MAC and interface version, while command
    // and everything after it read as 0. A caller that must tell a short datagram from a real zero
    // has to check len itself.
    ZeroPaddedBytes in(buf, len);
    PacketHeader h;
    h.protocol_version = in.Be16(0);
    h.reply_flag = in.Be16(2);
    in.Copy(4, h.mac.size(), h.mac.data());
    h.interface_version = in.Be16(10);
    h.command = in.Be16(12);
    h.result_code = in.Be16(14);
    h.product_id = in.Be32(16);
    h.sequence = in.Be16(26);
    return h;
}

// The result code at offset 14 is not written either, so in a buffer that was not zeroed an old
// code would stay.
int BuildHeader(uint8_t* buf, uint16_t command, uint32_t product_id) {
    PutBe16(buf + 0, 2);
    PutBe16(buf + 2, 0);
    PutBe16(buf + 12, command);
    PutBe32(buf + 16, product_id);
    return static_cast<int>(kHeaderSize);
}

PacketHeader RequestHeader(const std::array<uint8_t, 6>& mac, uint16_t command, uint32_t product_id,
                           uint16_t sequence, uint16_t interface_version) {
    PacketHeader h;
    h.protocol_version = 2;
    h.reply_flag = 0;
    h.mac = mac;
    h.interface_version = interface_version;
    h.command = command;
    h.result_code = 0;
    h.product_id = product_id;
    h.sequence = sequence;
    return h;
}

ResultText ResultCodeText(uint8_t code) {
    switch (code) {
    case RESULT_OK:
        return {};
    case RESULT_INTERFACE_VERSION:
        return {"Interface version error!", "Error", 16};
    case RESULT_PASSWORD:
        return {"Password error!", "Error", 16};
    case RESULT_COMMAND:
        return {"Command error!", "Error", 16};
    case RESULT_PARAMETERS:
        return {"Parameters error!", "Error", 16};
    case RESULT_INVALID_IP:
        return {"Invild IP address!", "Error", 16};
    case RESULT_DHCP_FAILURE:
        return {"DHCP request failure!", "Warning", 48};
    case RESULT_PROTOCOL_VERSION:
        return {"Protocol version error!", "Warning", 48};
    case RESULT_SWITCH_TEXT:
        // The icon, not the empty text, tells this case from RESULT_OK, which gives icon 0 and no
        // caption.
        return {"", "Warning", 48};
    default:
        return {"Unknow error!", "Error", 16};
    }
}

}  // namespace quorwin
