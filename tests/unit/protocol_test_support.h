// Shared by the protocol core's unit tests. Each test builds its own Session
// and records messages in a testsupport::MessageLog.
#pragma once

#include "support/message_log.h"
#include "support/private_network.h"

namespace quorwin::test {

using testsupport::InPrivateNetwork;
using testsupport::MessageLog;

}  // namespace quorwin::test
