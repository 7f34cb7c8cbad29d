// SPDX-License-Identifier: GPL-3.0-or-later
// Whether this test runs inside scripts/netns-run, the private network made
// for the run: tests that open sockets or start the simulator skip otherwise.
#pragma once

#include <cstdlib>
#include <string_view>

namespace testsupport {

inline bool InPrivateNetwork() {
    const char* netns = std::getenv("QUORWIN_NETNS");
    const char* far = std::getenv("QUORWIN_FAR_NS");
    return netns != nullptr && std::string_view(netns) == "1" && far != nullptr && *far != '\0';
}

}  // namespace testsupport
