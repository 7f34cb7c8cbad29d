#include "protocol/outcomes.h"

namespace quorwin {

bool UpgradeFailed(UpgradeResult r) {
    // A switch left in the middle of its transfer is not counted failed in
    // the totals (nobody knows yet), but it did not end upgraded.
    if (r == UpgradeResult::Abandoned) return true;
    const SwitchResult shown = SwitchResultOf(r);
    return shown == SwitchResult::Failed || shown == SwitchResult::Unchanged;
}

SwitchResult SwitchResultOf(UpgradeResult r) {
    switch (r) {
    case UpgradeResult::Succeeded: return SwitchResult::Ok;
    case UpgradeResult::NotDone: return SwitchResult::NotDone;
    case UpgradeResult::NotStarted: return SwitchResult::NotStarted;
    case UpgradeResult::NotConfirmed: return SwitchResult::NotConfirmed;
    case UpgradeResult::Abandoned: return SwitchResult::Abandoned;
    case UpgradeResult::VersionUnchanged: return SwitchResult::Unchanged;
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
    return std::to_string(t.Done()) + "/" + std::to_string(t.total) + " done, " + std::to_string(t.failed) +
           " failed, " + std::to_string(t.in_flight) + " in flight";
}

}  // namespace quorwin
