// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_target.h"

#include "protocol/address_rules.h"
#include "protocol/device_table.h"

namespace quorwin::cli {

// Turns a word from the command line into a MAC or IPv4 address and looks it up in the device
// table. ParseTarget tries the MAC spellings first, then ParseIpv4Text, and the by_mac flag it
// sets decides how the lookups search. Both parsers write their output only on success.
bool ParseIpv4Text(const std::string& text, uint32_t* address) {
    uint32_t value = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        std::size_t digits = 0;
        unsigned n = 0;
        // Stopping after three digits keeps n at 999 or less; a fourth digit then fails the dot or
        // end check, as in "1234.1.1.1".
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 3) {
            n = n * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || n > 255) return false;
        value = (value << 8) | n;
    }
    if (pos != text.size()) return false;
    *address = value;
    return true;
}

bool ParseTarget(const std::string& text, Target* out) {
    Target t;
    t.text = text;
    if (ParseMacText(text, &t.mac)) {
        t.by_mac = true;
    } else if (!ParseIpv4Text(text, &t.ip)) {
        return false;
    }
    *out = t;
    return true;
}

std::vector<int> FindTarget(const DeviceTable& devices, const Target& target) {
    std::vector<int> found;
    if (target.by_mac) {
        const int i = devices.FindDeviceByMac(target.mac);
        if (i >= 0) found.push_back(i);
        return found;
    }
    for (int i = 0; i < devices.Count(); ++i) {
        if (devices.Get(i).ip_address == target.ip) found.push_back(i);
    }
    return found;
}

bool AllFoundByMac(const DeviceTable& devices, const std::vector<Target>& targets) {
    // An empty list gives true.
    for (const Target& t : targets) {
        if (!t.by_mac || devices.FindDeviceByMac(t.mac) < 0) return false;
    }
    return true;
}

}  // namespace quorwin::cli
