// "upgrade": the upgrade window's run for the switches given, one after the
// other, with a progress line per switch on stderr and a summary on stdout.
#pragma once

#include "cli_common.h"

namespace quorwin::cli {

int CmdUpgrade(const Options& options);

// Whether a run with these timings, of the largest image to the most switches
// with every resend spent, stays within what the steady clock can count;
// timings that do not are no input the command takes.
bool TimingsFitTheClock(const UpgradeTimings& t);

}  // namespace quorwin::cli
