#include "protocol/address_rules.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>

#include "protocol/message.h"

namespace quorwin {
namespace {

// 0 on success, else the errno of the failed call.
int ReadInterfaces(std::vector<LocalInterface>* out) {
    out->clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return errno != 0 ? errno : -1;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        LocalInterface row;
        row.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        if (i->ifa_netmask != nullptr) {
            row.mask = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        }
        out->push_back(row);
    }
    freeifaddrs(list);
    return 0;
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

int NotOnLocalSubnet(uint32_t address, MessageSink& messages) {
    std::vector<LocalInterface> rows;
    int error = ReadInterfaces(&rows);
    if (error != 0) {
        // Unknown is answered as local so the caller goes on.
        messages.ShowMessage("Error " + std::to_string(error), "Quorwin Discovery", ICON_WARNING);
        return 0;
    }
    return NotOnLocalSubnetOf(address, rows);
}

int NotOnLocalSubnetOf(uint32_t address, const std::vector<LocalInterface>& rows) {
    for (const LocalInterface& row : rows) {
        if (row.address == 0) continue;
        if (IsSameSubnet(address, row.address, row.mask) == 0) return 0;
    }
    return 1;
}

}  // namespace quorwin
