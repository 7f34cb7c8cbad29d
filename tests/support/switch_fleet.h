// SPDX-License-Identifier: GPL-3.0-or-later
// Simulated switches for tests that start quorwin-switchsim. Each test file
// takes a MAC group of its own, so two files' switches never share a MAC.
//
//   FleetMac(group, last)          02-51-57-00-<group>-<last>
//   FarSwitch(mac, ip, pw)         a switch on the far link: mask /24, gateway
//                                  10.77.0.1, named "sw", with password pw
//   FleetSwitch(group, last, ip, pw, name)
//                                  FarSwitch(FleetMac(group, last), ip, pw),
//                                  named `name`
//   UpgradeTarget(group, last, ip) a FleetSwitch with password "pw" that is
//                                  back 200 ms after it took an image
//   OnOwnSubnet(s)                 s with its gateway (.1) and DHCP pool (.200)
//                                  in the /24 of its own address, as on the
//                                  second link
#pragma once

#include <cstdint>

#include "switchsim.h"

namespace testsupport {

quorwin::sim::Mac FleetMac(uint8_t group, uint8_t last);
quorwin::sim::SwitchConfig FarSwitch(const quorwin::sim::Mac& mac, uint32_t ip, const char* password);
quorwin::sim::SwitchConfig FleetSwitch(uint8_t group, uint8_t last, uint32_t ip, const char* password,
                                       const char* name = "sw");
quorwin::sim::SwitchConfig UpgradeTarget(uint8_t group, uint8_t last, uint32_t ip);
quorwin::sim::SwitchConfig OnOwnSubnet(quorwin::sim::SwitchConfig s);

}  // namespace testsupport
