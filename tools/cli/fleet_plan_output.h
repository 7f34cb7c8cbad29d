// SPDX-License-Identifier: GPL-3.0-or-later
// The plan of "upgrade --dry-run": a table or JSON on stdout, and its counts
// in one line for stderr.
#pragma once

#include <cstdio>
#include <string>

#include "cli_common.h"
#include "operations/fleet_plan.h"

namespace quorwin::cli {

// The plan of --dry-run: each switch, its firmware now, its wave or why it
// is left alone, on `out`. As a JSON array, each object has the fields of
// the summary, as the run would leave the switch now that it has not begun
// (firmware_after null, result "not done", "skipped" or "not found", status
// "wave 2", "wave 1 (canary)" or why it is skipped), and beside them wave
// (null when it is not upgraded), canary and loader.
void PrintPlan(std::FILE* out, const FleetPlan& plan, Format format);
// The plan in one line for stderr: "plan: 9 to upgrade (2 canaries one at a
// time, then 3 at once), 3 skipped, 1 not found; nothing was sent".
std::string PlanCountsLine(const FleetPlan& plan);

}  // namespace quorwin::cli
