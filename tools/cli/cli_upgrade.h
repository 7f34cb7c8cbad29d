// "upgrade": the upgrade window's run for the switches given, one after the
// other, with a progress line per switch on stderr and a summary on stdout.
#pragma once

#include "cli_common.h"

namespace quorwin::cli {

int CmdUpgrade(const Options& options);

}  // namespace quorwin::cli
