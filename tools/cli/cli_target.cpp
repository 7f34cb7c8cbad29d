#include "cli_target.h"

#include "protocol/device_table.h"

namespace quorwin::cli {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool ParseMacText(const std::string& text, std::array<uint8_t, 6>* mac) {
    std::size_t step = 0;
    if (text.size() == 12) {
        step = 2;
    } else if (text.size() == 17) {
        step = 3;
        const char sep = text[2];
        if (sep != ':' && sep != '-') return false;
        for (std::size_t i = 2; i < 17; i += 3) {
            if (text[i] != sep) return false;
        }
    } else {
        return false;
    }
    std::array<uint8_t, 6> out{};
    for (std::size_t i = 0; i < 6; ++i) {
        const int hi = HexValue(text[i * step]);
        const int lo = HexValue(text[i * step + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    *mac = out;
    return true;
}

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
    for (const Target& t : targets) {
        if (!t.by_mac || devices.FindDeviceByMac(t.mac) < 0) return false;
    }
    return true;
}

}  // namespace quorwin::cli
