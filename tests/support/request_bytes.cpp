// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/request_bytes.h"

#include <algorithm>

namespace testsupport {

// Writes expected request bytes by position: a zeroed header with a few bytes set, then fields
// appended in the caller's order. Numbers go high byte first, so sequence 0x0102 puts 01 at 26 and
// 02 at 27.
std::vector<uint8_t> RequestHeader(const std::array<uint8_t, 6>& mac, uint8_t command, uint16_t sequence) {
    std::vector<uint8_t> h(40, 0);
    h[1] = 2;
    std::copy(mac.begin(), mac.end(), h.begin() + 4);
    h[13] = command;
    h[16] = 0x51, h[17] = 0x57, h[18] = 0x00, h[19] = 0x01;
    h[26] = static_cast<uint8_t>(sequence >> 8);
    h[27] = static_cast<uint8_t>(sequence);
    return h;
}

void AppendTextField(std::vector<uint8_t>* b, uint8_t type, const std::string& text) {
    // The length includes the four bytes before the text, so "sw" gets 6. It is written in one
    // byte, which limits the text to 251 bytes.
    b->insert(b->end(), {0, type, 0, static_cast<uint8_t>(4 + text.size())});
    b->insert(b->end(), text.begin(), text.end());
}

void AppendAddressField(std::vector<uint8_t>* b, uint8_t type, uint32_t address) {
    b->insert(b->end(), {0, type, 0, 8, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                         static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)});
}

}  // namespace testsupport
