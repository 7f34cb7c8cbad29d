#include "protocol/outcomes.h"

namespace quorwin {

bool UpgradeFailed(UpgradeResult r) {
    switch (r) {
    case UpgradeResult::Succeeded:
    case UpgradeResult::NotDone:
    case UpgradeResult::NotStarted:
    case UpgradeResult::NotConfirmed:
        return false;
    case UpgradeResult::Timeout:
    case UpgradeResult::ImageCorrupted:
    case UpgradeResult::VersionMismatch:
    case UpgradeResult::VersionUnchanged:
    case UpgradeResult::Refused:
    case UpgradeResult::NoAnswer:
    case UpgradeResult::TransferFailed:
    case UpgradeResult::Unsuitable:
    case UpgradeResult::NetworkError:
    case UpgradeResult::NotFound:
    case UpgradeResult::Abandoned:
        return true;
    }
    return true;
}

std::string UpgradeTotalsText(int done, int total, int failed, int in_flight) {
    return std::to_string(done) + "/" + std::to_string(total) + " done, " + std::to_string(failed) + " failed, " +
           std::to_string(in_flight) + " in flight";
}

}  // namespace quorwin
