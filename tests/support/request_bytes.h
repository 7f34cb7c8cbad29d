// SPDX-License-Identifier: GPL-3.0-or-later
// The bytes a request of the program must have, written out field by field
// rather than through the core's encoder, so the two check each other.
//
//   RequestHeader(mac, command, seq)   the 40-byte header of a request:
//                                      protocol version 2, product id
//                                      0x51570001, the sequence at 26..27
//   AppendTextField(&b, type, text)    a text field: type, length, bytes
//   AppendAddressField(&b, type, a)    an 8-byte address field, big-endian
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

std::vector<uint8_t> RequestHeader(const std::array<uint8_t, 6>& mac, uint8_t command, uint16_t sequence);
void AppendTextField(std::vector<uint8_t>* b, uint8_t type, const std::string& text);
void AppendAddressField(std::vector<uint8_t>* b, uint8_t type, uint32_t address);

}  // namespace testsupport
