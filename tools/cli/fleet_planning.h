// SPDX-License-Identifier: GPL-3.0-or-later
// Which switches an upgrade takes: the ones named on the command line (or,
// with --all, every one that answers), those a resumed journal shows
// unfinished, and what becomes of each.
#pragma once

#include <string>
#include <vector>

#include "cli_common.h"
#include "cli_target.h"
#include "event_loop.h"
#include "operations/fleet_plan.h"
#include "operations/upgrade_journal.h"

namespace quorwin {
class Session;
}

namespace quorwin::cli {

// The switches named on the command line; none with --all. kExitOk or
// kExitUsage, told.
int ParseUpgradeTargets(const Options& options, std::vector<Target>* targets);

// The journal of --resume; a line that does not read is named and left out.
// kExitOk or kExitLocal, told.
int ReadResumeJournal(const std::string& path, JournalContents* journal);

// The switches of an upgrade and what becomes of each: the ones named (or,
// with --all, every one that answers, of --product only; refused when more
// answer than the device table holds), and with --resume every other switch
// the journal shows unfinished with the image of `image_sha256`, found or
// not; less those the journal shows upgraded with that image or, with
// --target-version, those already current or newer. Discovers; the
// management socket must be pumped in `loop`. kExitOk or the exit code, told.
int PlanUpgrade(Session& session, EventLoop& loop, const Options& options, const std::vector<Target>& targets,
                const std::vector<JournalRecord>* journal, const std::string& image_sha256, FleetPlan* plan);

// The status of a switch named that did not answer the discovery.
extern const char kNotFoundStatus[];

// How a switch is named in tables: as the user named it, or by its MAC
// address when it was chosen as one of all.
std::string TargetText(const FleetCandidate& c);

}  // namespace quorwin::cli
