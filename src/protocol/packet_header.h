// SPDX-License-Identifier: GPL-3.0-or-later
// The 40-byte header of every management datagram, the commands, the result
// codes and the messages the user sees for them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quorwin {

inline constexpr std::size_t kHeaderSize = 40;
inline constexpr std::size_t kDatagramMax = 1500;

enum Command : uint16_t {
    CMD_DISCOVER = 1,
    CMD_DISCOVER_REPLY = 2,
    CMD_SET = 3,
    CMD_SET_REPLY = 4,
    CMD_UPGRADE_TRIGGER = 10,
    CMD_UPGRADE_TRIGGER_REPLY = 11,
    CMD_LOADER_DISCOVER_REPLY = 12,
    CMD_DHCP_REFRESH = 13,
};

enum ResultCode : uint8_t {
    RESULT_OK = 0,
    RESULT_INTERFACE_VERSION = 1,
    RESULT_PASSWORD = 2,
    RESULT_COMMAND = 3,
    RESULT_PARAMETERS = 4,
    RESULT_INVALID_IP = 5,
    RESULT_DHCP_FAILURE = 6,
    RESULT_PROTOCOL_VERSION = 7,
    RESULT_SWITCH_TEXT = 255,
};

struct PacketHeader {
    uint16_t protocol_version = 0;
    uint16_t reply_flag = 0;
    std::array<uint8_t, 6> mac{};
    uint16_t interface_version = 0;
    uint16_t command = 0;
    uint16_t result_code = 0;
    uint32_t product_id = 0;
    uint16_t sequence = 0;
    // The two reserved areas (offsets 20..25 and 28..39) are always written as 0.

    // Not one of the 40 bytes: the interface of this computer the datagram
    // arrived on, when the transport tells it; empty otherwise (and in
    // everything decoded from bytes alone).
    std::string arrived_on{};
};

// Big-endian encode into buf[0..40) / decode from it. Decode of fewer than 40
// bytes reads the missing bytes as zero.
void EncodeHeader(const PacketHeader& h, uint8_t* buf);
PacketHeader DecodeHeader(const uint8_t* buf, std::size_t len);

// Writes protocol_version 2, reply_flag 0, command and product_id into a
// zeroed header; leaves mac, interface_version and sequence as they are.
// Returns 40.
int BuildHeader(uint8_t* buf, uint16_t command, uint32_t product_id);

// The header of a request to one switch: protocol version 2, not a reply,
// result 0.
PacketHeader RequestHeader(const std::array<uint8_t, 6>& mac, uint16_t command, uint32_t product_id,
                           uint16_t sequence, uint16_t interface_version = 0);

// The low byte of result_code.
inline uint8_t ResultOf(const PacketHeader& h) { return static_cast<uint8_t>(h.result_code & 0xFF); }

struct ResultText {
    std::string text;     // empty for RESULT_OK and for 255 (the switch's own text)
    std::string caption;  // "Error" or "Warning"
    int icon = 0;         // 16 or 48
};
// Text, caption and icon of a result code. For 255 the caption and icon are
// set and the text is left to the caller (the switch's TLV_MESSAGE).
ResultText ResultCodeText(uint8_t code);

}  // namespace quorwin
