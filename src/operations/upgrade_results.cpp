// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/upgrade_results.h"

#include <iterator>

namespace quorwin {
namespace {

// Names the outcome of each switch for people and for the journal, reads those names back, and
// counts them into totals. The table is indexed by the numeric value of SwitchResult, so both must
// keep the same order: Unchanged is 8 and finds "unchanged". A run's own UpgradeResult is first
// narrowed to a SwitchResult, which the tally then counts.
constexpr const char* kResultTexts[] = {"ok",           "failed",        "not found",   "not done",
                                        "skipped",      "not confirmed", "not started", "abandoned",
                                        "unchanged"};

}  // namespace

const char* SwitchResultText(SwitchResult r) { return kResultTexts[static_cast<int>(r)]; }

bool ParseSwitchResult(const std::string& text, SwitchResult* r) {
    for (std::size_t i = 0; i < std::size(kResultTexts); ++i) {
        // The match is exact, case included; when nothing matches, *r is left as it was.
        if (text == kResultTexts[i]) {
            *r = static_cast<SwitchResult>(i);
            return true;
        }
    }
    return false;
}

SwitchResult SwitchResultOf(UpgradeResult r) {
    switch (r) {
    case UpgradeResult::Succeeded: return SwitchResult::Ok;
    case UpgradeResult::NotDone: return SwitchResult::NotDone;
    case UpgradeResult::NotStarted: return SwitchResult::NotStarted;
    case UpgradeResult::NotConfirmed: return SwitchResult::NotConfirmed;
    case UpgradeResult::Abandoned: return SwitchResult::Abandoned;
    case UpgradeResult::VersionUnchanged: return SwitchResult::Unchanged;
    // The distinct causes of failure merge here. NotFound does too: SwitchResult::NotFound is
    // never produced by this function.
    case UpgradeResult::Timeout:
    case UpgradeResult::ImageCorrupted:
    case UpgradeResult::VersionMismatch:
    case UpgradeResult::Refused:
    case UpgradeResult::NoAnswer:
    case UpgradeResult::TransferFailed:
    case UpgradeResult::Unsuitable:
    case UpgradeResult::NetworkError:
    case UpgradeResult::NotFound:
        return SwitchResult::Failed;
    }
    return SwitchResult::Failed;
}

void UpgradeTally::Add(SwitchResult r) {
    switch (r) {
    case SwitchResult::Ok: ++ok; break;
    case SwitchResult::Failed:
    // Unchanged has no count of its own; as a failure it enters Done().
    case SwitchResult::Unchanged: ++failed; break;
    case SwitchResult::NotFound: ++not_found; break;
    case SwitchResult::NotDone: ++not_done; break;
    case SwitchResult::Skipped: ++skipped; break;
    case SwitchResult::NotConfirmed: ++not_confirmed; break;
    case SwitchResult::NotStarted: ++not_started; break;
    case SwitchResult::Abandoned: ++abandoned; break;
    }
}

std::string UpgradeTotalsText(const UpgradeTally& t) {
    // With 2 ok and 1 failed of 8, and 2 running, this gives "3/8 done, 1 failed, 2 in flight";
    // the other 3 are not mentioned.
    return std::to_string(t.Done()) + "/" + std::to_string(t.total) + " done, " + std::to_string(t.failed) +
           " failed, " + std::to_string(t.in_flight) + " in flight";
}

}  // namespace quorwin
