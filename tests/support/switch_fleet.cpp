// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/switch_fleet.h"

namespace testsupport {

// Builds simulator configurations in layers: FarSwitch sets the common values, FleetSwitch adds a
// generated MAC and a name, and UpgradeTarget shortens the reboot. OnOwnSubnet changes a finished
// configuration, so set its address and mask beforehand.
quorwin::sim::Mac FleetMac(uint8_t group, uint8_t last) { return {0x02, 0x51, 0x57, 0x00, group, last}; }

quorwin::sim::SwitchConfig FarSwitch(const quorwin::sim::Mac& mac, uint32_t ip, const char* password) {
    quorwin::sim::SwitchConfig s;
    s.mac = mac;
    s.ip = ip;
    s.mask = 0xFFFFFF00;
    s.gateway = 0x0A4D0001;
    s.system_name = "sw";
    s.password = password;
    return s;
}

quorwin::sim::SwitchConfig FleetSwitch(uint8_t group, uint8_t last, uint32_t ip, const char* password,
                                       const char* name) {
    quorwin::sim::SwitchConfig s = FarSwitch(FleetMac(group, last), ip, password);
    s.system_name = name;
    return s;
}

quorwin::sim::SwitchConfig UpgradeTarget(uint8_t group, uint8_t last, uint32_t ip) {
    quorwin::sim::SwitchConfig s = FleetSwitch(group, last, ip, "pw");
    s.reboot_ms = 200;
    return s;
}

quorwin::sim::SwitchConfig OnOwnSubnet(quorwin::sim::SwitchConfig s) {
    const uint32_t net = s.ip & s.mask;
    s.gateway = net | 1;
    s.dhcp_pool = net | 200;
    return s;
}

}  // namespace testsupport
