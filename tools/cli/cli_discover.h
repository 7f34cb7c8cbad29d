// SPDX-License-Identifier: GPL-3.0-or-later
// "discover", and the discovery every other command starts with to find the
// switches it was given.
#pragma once

#include <vector>

#include "cli_common.h"
#include "cli_target.h"
#include "event_loop.h"

namespace quorwin {
class Session;
}

namespace quorwin::cli {

int CmdDiscover(const Options& options);

// Discovers (stopping early once every MAC target has answered) and finds
// each target's table entry. A target nobody answered for gets -1 when
// `allow_missing`; otherwise it ends the command (kExitNoAnswer). An address
// two switches share ends it too (kExitUsage). kExitOk or the exit code, told.
// The management socket must be pumped in `loop`.
int DiscoverTargets(Session& session, EventLoop& loop, const Options& options, const std::vector<Target>& targets,
                    bool allow_missing, std::vector<int>* entries);

}  // namespace quorwin::cli
