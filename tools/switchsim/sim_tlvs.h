// SPDX-License-Identifier: GPL-3.0-or-later
// The TLVs a switch writes (its description, its message) and a strict reader
// of the TLVs in requests. The core only encodes requests and reads replies
// leniently; a switch needs the opposite directions, and needs to know which
// fields a request carried.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "switchsim.h"

namespace quorwin::sim {

void AppendU16(std::vector<uint8_t>* out, uint16_t v);
void AppendU32(std::vector<uint8_t>* out, uint32_t v);
void AppendTlv(std::vector<uint8_t>* out, uint16_t type, const std::string& value);
void AppendTlvU32(std::vector<uint8_t>* out, uint16_t type, uint32_t value);

// What a switch says about itself: fields 1, 2, 3, 4, 5, 6, 10, 11, 12.
struct Description {
    std::string product_name, system_name, location, firmware_version;
    uint32_t ip = 0, mask = 0, gateway = 0;
    uint16_t dhcp = 0;
    uint16_t interface_version = 0;  // 1: one-byte DHCP field
    uint16_t extra = 0;
    bool long_text = false;          // product name padded to 41 bytes
    int malformed_tlv = 0;           // see README.md
};
void AppendDescription(std::vector<uint8_t>* out, const Description& d);

struct RequestTlv {
    uint16_t type = 0;
    std::string value;
};
// Reads [data, data+len) as consecutive fields. False when a field's length is
// below 4 or runs past the end.
bool ReadRequestTlvs(const uint8_t* data, std::size_t len, std::vector<RequestTlv>* out);
// The first field of a type, or nullptr.
const RequestTlv* FindTlv(const std::vector<RequestTlv>& tlvs, uint16_t type);

}  // namespace quorwin::sim
