// SPDX-License-Identifier: GPL-3.0-or-later
#include "addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdio>
#include <set>

#include "switchsim.h"

namespace quorwin::sim {
namespace {

constexpr uint32_t kFarEnd = 0x0A4D0002;  // 10.77.0.2

// Every local IPv4 address, and the interface that holds `wanted`.
std::set<uint32_t> LocalAddresses(uint32_t wanted, std::string* holder) {
    std::set<uint32_t> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        out.insert(ip);
        if (ip == wanted && holder) *holder = a->ifa_name;
    }
    freeifaddrs(list);
    return out;
}

// One `ip` process for all addresses: 256 switches would otherwise mean 256 forks.
bool RunIpBatch(const std::string& verb, const std::vector<uint32_t>& ips,
                const std::string& interface) {
    if (ips.empty()) return true;
    // Removal at exit may find the interface already gone with its namespace.
    FILE* p = popen("ip -force -batch - 2>/dev/null", "w");
    if (!p) return false;
    for (uint32_t ip : ips)
        std::fprintf(p, "addr %s %s/32 dev %s\n", verb.c_str(), FormatIpv4(ip).c_str(),
                     interface.c_str());
    return pclose(p) == 0;
}

}  // namespace

bool AddedAddresses::Add(const std::vector<uint32_t>& ips, std::string interface,
                         std::string* error) {
    std::string holder;
    std::set<uint32_t> present = LocalAddresses(kFarEnd, &holder);
    if (interface.empty()) interface = holder;
    if (interface.empty()) {
        *error = "no interface holds 10.77.0.2 (is this the far namespace?); use --interface";
        return false;
    }
    interface_ = interface;
    std::vector<uint32_t> wanted;
    for (uint32_t ip : ips)
        if (present.insert(ip).second) wanted.push_back(ip);
    if (!RunIpBatch("add", wanted, interface_)) {
        added_ = wanted;  // remove whatever did get added
        *error = "ip addr add failed on " + interface_;
        return false;
    }
    added_ = wanted;
    return true;
}

void AddedAddresses::RemoveAll() {
    RunIpBatch("del", added_, interface_);
    added_.clear();
}

}  // namespace quorwin::sim
