// SPDX-License-Identifier: GPL-3.0-or-later
// Any TLV area, in either DHCP form: the decoder stays inside the area and
// leaves every text terminated within its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/device_info.h"

namespace {

void CheckText(const char* field, int32_t len, int max) {
    if (len < 0 || len > max || field[len] != '\0') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    quorwin::DeviceInfo d;
    d.interface_version = data[0] & 1 ? 1 : 2;
    const int ok = quorwin::ParseTlvs(data + 1, size - 1, &d);
    if (ok != 0 && ok != 1) std::abort();
    CheckText(d.product_name, d.product_name_len, quorwin::kProductNameMax);
    CheckText(d.system_name, d.system_name_len, quorwin::kShortTextMax);
    CheckText(d.location, d.location_len, quorwin::kShortTextMax);
    CheckText(d.firmware_version, d.firmware_version_len, quorwin::kShortTextMax);
    CheckText(d.password, d.password_len, quorwin::kShortTextMax);
    CheckText(d.new_password, d.new_password_len, quorwin::kShortTextMax);
    if (strnlen(d.message, sizeof d.message) > quorwin::kMessageMax) std::abort();
    return 0;
}
