// SPDX-License-Identifier: GPL-3.0-or-later
// How each switch of an upgrade of several switches ended, as the command
// line's summary, the journal and both front ends' totals tell it.
#pragma once

#include <string>

#include "protocol/outcomes.h"

namespace quorwin {

// What became of one switch of a fleet upgrade: the RESULT column of the
// command line's summary, and the journal's "result".
enum class SwitchResult {
    Ok,            // it came back as asked
    Failed,        // refused, timed out, came back wrong, ...
    NotFound,      // named, but it did not answer the discovery
    NotDone,       // never started: the run halted before it
    Skipped,       // chosen to be left alone (already current, loader, journal)
    NotConfirmed,  // its image went out, but its return was not awaited
    NotStarted,    // stopped while its trigger awaited an answer: no image was sent
    Abandoned,     // left in the middle of its transfer: it may have no working firmware
    Unchanged,     // came back reporting the version it had: the image did not take
};
const char* SwitchResultText(SwitchResult r);
// False for any text SwitchResultText does not give.
bool ParseSwitchResult(const std::string& text, SwitchResult* r);

// What the command line's summary and the journal say of a switch the run
// ended this way.
SwitchResult SwitchResultOf(UpgradeResult r);

// The counts of an upgrade of several switches, kept the same way by the
// window and the command line. A switch is done once it ended upgraded
// (ok) or failed (SwitchResult Failed or Unchanged: tried, and not
// upgraded). One abandoned in the middle of its transfer, one not confirmed
// and one not started are not done: nobody knows yet whether they hold the
// image, and each has a count of its own, as do the switches never started,
// skipped or not found.
struct UpgradeTally {
    int total = 0;      // switches to upgrade
    int in_flight = 0;  // started and not ended
    int ok = 0, failed = 0;
    int abandoned = 0, not_confirmed = 0, not_started = 0, not_done = 0, skipped = 0, not_found = 0;

    int Done() const { return ok + failed; }
    // A switch started: one more in flight.
    void Start() { ++in_flight; }
    // A switch ended with `r`; `started`: it was counted in flight.
    void End(SwitchResult r, bool started) {
        if (started) --in_flight;
        Add(r);
    }
    // A switch's result counted, never having been in flight.
    void Add(SwitchResult r);
};

// "3/8 done, 1 failed, 2 in flight", as the window and the command line
// show the totals of several switches side by side.
std::string UpgradeTotalsText(const UpgradeTally& t);

}  // namespace quorwin
