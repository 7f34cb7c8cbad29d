// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/address_rules.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>

#include "protocol/message.h"

namespace quorwin {
namespace {

// One IPv4 address of an interface, as getifaddrs lists it.
struct InterfaceAddress {
    const char* name;
    unsigned flags;
    LocalInterface row;
};

// Calls `each` for every IPv4 address of every interface. 0 on success, else
// the errno of the failed call. The one reader of the interface list, for the
// subnet rule and for the broadcasts alike.
template <typename Each>
int ForEachInterfaceAddress(Each each) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return errno != 0 ? errno : -1;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        InterfaceAddress a{i->ifa_name, i->ifa_flags, {}};
        a.row.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        a.row.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        if (i->ifa_netmask != nullptr) {
            a.row.mask = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        }
        each(a);
    }
    freeifaddrs(list);
    return 0;
}

// 0 on success, else the errno of the failed call.
int ReadInterfaces(std::vector<LocalInterface>* out) {
    out->clear();
    return ForEachInterfaceAddress([out](const InterfaceAddress& a) { out->push_back(a.row); });
}

}  // namespace

std::string FormatMacAddress(const uint8_t mac[6]) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return text;
}

std::string FormatIpAddress(uint32_t a) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                  a & 0xFF);
    return text;
}

int IsLegalHostForMask(uint32_t address, uint32_t mask) {
    const uint32_t host_mask = ~mask;
    if (host_mask == 0) return 0;
    const uint32_t host = address & host_mask;
    return (host == host_mask || host == 0) ? -1 : 0;
}

int IsGatewayInSubnet(uint32_t address, uint32_t gateway, uint32_t mask) {
    if (gateway == 0) return 0;
    return IsSameSubnet(address, gateway, mask);
}

int IsSameSubnet(uint32_t a, uint32_t b, uint32_t mask) { return (a & mask) == (b & mask) ? 0 : -1; }

bool ReadLocalInterfaces(std::vector<LocalInterface>* out) { return ReadInterfaces(out) == 0; }

bool ReadBroadcastInterfaces(std::vector<BroadcastInterface>* out) {
    out->clear();
    const int error = ForEachInterfaceAddress([out](const InterfaceAddress& a) {
        if ((a.flags & IFF_UP) == 0 || (a.flags & IFF_LOOPBACK) != 0 || (a.flags & IFF_BROADCAST) == 0) return;
        // An alias label ("eth0:1") names its device's index too.
        const unsigned index = if_nametoindex(a.name);
        if (index == 0) return;
        // A second address on the same device would send the datagram twice
        // on the same wire.
        for (const BroadcastInterface& seen : *out) {
            if (seen.index == index) return;
        }
        out->push_back(BroadcastInterface{a.name, index, a.row.address});
    });
    return error == 0;
}

NamedInterface FindBroadcastInterface(const std::string& name, const std::vector<BroadcastInterface>& rows,
                                      BroadcastInterface* found) {
    // By index, so that an alias label and its device are the same one.
    const unsigned index = name.empty() ? 0 : if_nametoindex(name.c_str());
    if (index == 0) return NamedInterface::Unknown;
    for (const BroadcastInterface& row : rows) {
        if (row.index != index) continue;
        *found = row;
        return NamedInterface::Usable;
    }
    return NamedInterface::CannotBroadcast;
}

int NotOnLocalSubnet(uint32_t address, MessageSink& messages, LoopbackRows loopback) {
    std::vector<LocalInterface> rows;
    int error = ReadInterfaces(&rows);
    if (error != 0) {
        // Unknown is answered as local so the caller goes on.
        messages.ShowMessage("Error " + std::to_string(error), "Quorwin Discovery", ICON_WARNING);
        return 0;
    }
    return NotOnLocalSubnetOf(address, rows, loopback);
}

bool IsHostOnlyAddress(uint32_t address) {
    const uint32_t first = address >> 24;
    return first == 127 || first == 0;
}

int NotOnLocalSubnetOf(uint32_t address, const std::vector<LocalInterface>& rows, LoopbackRows loopback) {
    const bool skip = loopback == LoopbackRows::Skip;
    if (skip && IsHostOnlyAddress(address)) return 1;
    for (const LocalInterface& row : rows) {
        // The loopback interface reaches no switch, whatever its mask covers.
        if (row.address == 0 || (skip && row.loopback)) continue;
        if (IsSameSubnet(address, row.address, row.mask) == 0) return 0;
    }
    return 1;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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

}  // namespace quorwin
