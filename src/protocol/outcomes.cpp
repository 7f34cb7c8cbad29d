// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/outcomes.h"

namespace quorwin {

bool UpgradeFailed(UpgradeResult r) {
    switch (r) {
    case UpgradeResult::Succeeded:
    case UpgradeResult::NotDone:
    case UpgradeResult::NotStarted:
    case UpgradeResult::NotConfirmed:
        return false;
    // A switch left in the middle of its transfer is not counted failed in
    // the totals (nobody knows yet), but it did not end upgraded.
    case UpgradeResult::Abandoned:
    case UpgradeResult::VersionUnchanged:
    case UpgradeResult::Timeout:
    case UpgradeResult::ImageCorrupted:
    case UpgradeResult::VersionMismatch:
    case UpgradeResult::Refused:
    case UpgradeResult::NoAnswer:
    case UpgradeResult::TransferFailed:
    case UpgradeResult::Unsuitable:
    case UpgradeResult::NetworkError:
    case UpgradeResult::NotFound:
        return true;
    }
    return true;
}

}  // namespace quorwin
