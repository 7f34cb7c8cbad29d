// Shared by the protocol core's unit tests. Each test builds its own Session
// and records messages in a testsupport::MessageLog.
#pragma once

#include <cstdlib>
#include <string>

#include "support/message_log.h"

namespace quorwin::test {

using testsupport::MessageLog;

// Sockets may only be opened inside the private network of scripts/netns-run.
inline bool InPrivateNetwork() {
    const char* v = std::getenv("QUORWIN_NETNS");
    return v != nullptr && std::string(v) == "1";
}

}  // namespace quorwin::test
