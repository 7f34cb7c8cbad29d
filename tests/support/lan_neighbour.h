// SPDX-License-Identifier: GPL-3.0-or-later
// An address beside this computer on one of its own networks, loopback
// aside: where a switch of the LAN would be, so that Web Access opens its
// page. Inside scripts/netns-run, 10.77.0.2.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/address_rules.h"

namespace testsupport {

// 0 when the computer has no such network (the caller skips).
inline uint32_t LanNeighbour() {
    std::vector<quorwin::LocalInterface> rows;
    if (!quorwin::ReadLocalInterfaces(&rows)) return 0;
    for (const quorwin::LocalInterface& r : rows) {
        if (r.loopback || r.address == 0 || r.mask == 0 || ~r.mask < 3) continue;
        const uint32_t host = (r.address + 1) & ~r.mask;
        return (r.address & r.mask) | (host == 0 || host == ~r.mask ? 1 : host);
    }
    return 0;
}

}  // namespace testsupport
