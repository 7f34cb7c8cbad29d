// SPDX-License-Identifier: GPL-3.0-or-later
// Text forms of MAC and IPv4 addresses and the rules the dialogs apply to them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/message.h"

namespace quorwin {

std::string FormatMacAddress(const uint8_t mac[6]);
inline std::string FormatMacAddress(const std::array<uint8_t, 6>& mac) { return FormatMacAddress(mac.data()); }
std::string FormatIpAddress(uint32_t host_order_address);
// The value of one hexadecimal digit, either case; -1 for any other character.
int HexValue(char c);
// 00:11:22:33:44:55, 00-11-22-33-44-55 or 001122334455, any case.
bool ParseMacText(const std::string& text, std::array<uint8_t, 6>* mac);

// 0 pass, -1 fail.
int IsLegalHostForMask(uint32_t address, uint32_t mask);
int IsGatewayInSubnet(uint32_t address, uint32_t gateway, uint32_t mask);
int IsSameSubnet(uint32_t a, uint32_t b, uint32_t mask);

struct LocalInterface {
    uint32_t address = 0;  // host order
    uint32_t mask = 0;
    bool loopback = false;  // an address of the loopback interface
};
// The computer's IPv4 interfaces (getifaddrs); false when they could not be read.
bool ReadLocalInterfaces(std::vector<LocalInterface>* out);
// An address no switch on a LAN can have: 127/8, this computer's loopback,
// or 0/8, "this network". A page or an image sent there would stay on this
// computer.
bool IsHostOnlyAddress(uint32_t address);
// Whether the loopback interface's rows count in the subnet rule. Skip, for
// what leaves the computer by a browser: no switch answers on loopback, and
// a host-only address is then on no subnet.
enum class LoopbackRows { Count, Skip };
// 1 when no local interface shares the address's subnet; 0 when one does, or
// when the interfaces could not be read (the user is told).
int NotOnLocalSubnet(uint32_t address, MessageSink& messages, LoopbackRows loopback = LoopbackRows::Count);
// The check itself over a given table (rows with address 0 never match).
int NotOnLocalSubnetOf(uint32_t address, const std::vector<LocalInterface>& rows,
                       LoopbackRows loopback = LoopbackRows::Count);

// An interface a limited broadcast can leave on: up, not loopback, able to
// broadcast, with an IPv4 address (its first one).
struct BroadcastInterface {
    std::string name;
    unsigned index = 0;    // for IP_PKTINFO
    uint32_t address = 0;  // host order
};
// Every such interface once, in the order the system lists them; false when
// the interfaces could not be read.
bool ReadBroadcastInterfaces(std::vector<BroadcastInterface>* out);

// An interface named by the user, among `rows` (ReadBroadcastInterfaces):
// Usable with its row in *found; Unknown when the computer has no
// interface of that name; CannotBroadcast when it has one that no broadcast
// can leave on (down, loopback, or without an IPv4 address).
enum class NamedInterface { Usable, Unknown, CannotBroadcast };
NamedInterface FindBroadcastInterface(const std::string& name, const std::vector<BroadcastInterface>& rows,
                                      BroadcastInterface* found);

}  // namespace quorwin
