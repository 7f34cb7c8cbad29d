// SPDX-License-Identifier: GPL-3.0-or-later
// Adding the switches' addresses to the far end's interface, so that unicast
// TFTP to a switch reaches this process, and removing them again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorwin::sim {

class AddedAddresses {
public:
    // Adds each address not yet on the machine as /32 on `interface` (empty:
    // the interface holding 10.77.0.2). False with *error on failure.
    bool Add(const std::vector<uint32_t>& ips, std::string interface, std::string* error);
    void RemoveAll();
    ~AddedAddresses() { RemoveAll(); }

private:
    std::string interface_;
    std::vector<uint32_t> added_;
};

}  // namespace quorwin::sim
