// SPDX-License-Identifier: GPL-3.0-or-later
// "upgrade": the upgrade window's run for the switches given (or all of a
// product), one after the other or several at once, with the progress on
// stderr, a summary on stdout and, when asked for, a journal; or, with
// --dry-run, its plan alone.
#pragma once

#include "cli_common.h"

namespace quorwin::cli {

int CmdUpgrade(const Options& options);

// Whether a run with these timings, of the largest image to the most switches
// with every resend spent, stays within what the steady clock can count;
// timings that do not are no input the command takes.
bool TimingsFitTheClock(const UpgradeTimings& t);

}  // namespace quorwin::cli
