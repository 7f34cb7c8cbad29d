// SPDX-License-Identifier: GPL-3.0-or-later
// Addresses as the lists show them, from the core's own formatting, so a
// test compares against exactly what the program writes.
#pragma once

#include <QString>
#include <array>
#include <cstdint>

#include "protocol/address_rules.h"

namespace testsupport {

inline QString MacText(const std::array<uint8_t, 6>& mac) {
    return QString::fromStdString(quorwin::FormatMacAddress(mac));
}

inline QString IpText(uint32_t host_order_address) {
    return QString::fromStdString(quorwin::FormatIpAddress(host_order_address));
}

}  // namespace testsupport
