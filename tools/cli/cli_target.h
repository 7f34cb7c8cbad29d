// SPDX-License-Identifier: GPL-3.0-or-later
// A switch named on the command line: by its MAC address in any of the
// usual spellings, or by its IPv4 address as the list shows it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorwin {
class DeviceTable;
}

namespace quorwin::cli {

// Four decimal numbers 0..255 with dots, nothing else; host order.
bool ParseIpv4Text(const std::string& text, uint32_t* address);

struct Target {
    std::string text;  // as given
    bool by_mac = false;
    std::array<uint8_t, 6> mac{};
    uint32_t ip = 0;
};

bool ParseTarget(const std::string& text, Target* out);

// The table entries this target names, in table order: one for a MAC, any
// number for an address two switches share.
std::vector<int> FindTarget(const DeviceTable& devices, const Target& target);

// True when every target given by MAC is in the table and none is given by
// address (an address needs the whole discovery: another switch may share it).
bool AllFoundByMac(const DeviceTable& devices, const std::vector<Target>& targets);

}  // namespace quorwin::cli
