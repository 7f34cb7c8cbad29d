// SPDX-License-Identifier: GPL-3.0-or-later
// The switch a watch test discovers: MAC 02-51-57-00-01-LAST at 10.77.0.LAST,
// with the texts given.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/device_info.h"

namespace quorwin::test {

inline DeviceInfo WatchedSwitch(uint8_t last, const std::string& name = "core", const std::string& product = "QS-2400",
                                const std::string& firmware = "1.0.0") {
    DeviceInfo d;
    d.mac = {0x02, 0x51, 0x57, 0x00, 0x01, last};
    d.ip_address = 0x0A4D0000u + last;
    d.subnet_mask = 0xFFFFFF00;
    d.gateway = 0x0A4D0001;
    d.protocol_version = 2;
    d.reply_flag = 1;
    d.interface_version = 2;
    SetText(d.product_name, &d.product_name_len, kProductNameMax, product);
    SetText(d.system_name, &d.system_name_len, kShortTextMax, name);
    SetText(d.firmware_version, &d.firmware_version_len, kShortTextMax, firmware);
    return d;
}

}  // namespace quorwin::test
