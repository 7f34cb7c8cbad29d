// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/fleet_plan.h"

#include <algorithm>

#include "operations/device_export.h"
#include "protocol/firmware_version.h"

namespace quorwin {

// Selects the switches for a fleet upgrade and lays them out in waves. ChooseAll and AddUnfinished
// produce candidates, the second appending to a list that already exists; BuildFleetPlan then
// walks that list once, asks ReasonToSkip about each switch that was found, and numbers the ones
// left. Candidate order therefore decides which switches become canaries. The results depend only
// on the arguments, and nothing here contacts a switch.
std::vector<FleetCandidate> ChooseAll(const std::vector<DeviceInfo>& found,
                                      const std::optional<std::string>& product) {
    std::vector<FleetCandidate> out;
    for (const DeviceInfo& d : found) {
        if (product && FieldBytes(d.product_name) != *product) continue;
        out.push_back(FleetCandidate{std::string(), true, d});
    }
    std::stable_sort(out.begin(), out.end(), [](const FleetCandidate& a, const FleetCandidate& b) {
        return a.device.ip_address != b.device.ip_address ? a.device.ip_address < b.device.ip_address
                                                          : a.device.mac < b.device.mac;
    });
    return out;
}

void AddUnfinished(const std::vector<JournalRecord>& journal, const std::string& image_sha256,
                   const std::vector<DeviceInfo>& found, const std::optional<std::string>& product,
                   std::vector<FleetCandidate>* candidates) {
    // Searches the list as it grows, so a switch with several journal records is added once and
    // one chosen earlier is not repeated.
    const auto has = [candidates](const std::array<uint8_t, 6>& mac) {
        return std::any_of(candidates->begin(), candidates->end(),
                           [&mac](const FleetCandidate& c) { return c.device.mac == mac; });
    };
    for (const JournalRecord& r : journal) {
        const std::array<uint8_t, 6>& mac = r.mac;
        if (has(mac) || UpgradedWithImage(journal, mac, image_sha256)) continue;
        const auto same_mac = [&mac](const auto& x) { return x.mac == mac; };
        const auto seen = std::find_if(found.begin(), found.end(), same_mac);
        if (seen != found.end()) {
            if (product && FieldBytes(seen->product_name) != *product) continue;
            candidates->push_back(FleetCandidate{std::string(), true, *seen});
            continue;
        }
        // The newest record supplies the product name. The search cannot come back empty, since r
        // itself carries this MAC.
        const JournalRecord& last = *std::find_if(journal.rbegin(), journal.rend(), same_mac);
        if (product && last.product != *product) continue;
        FleetCandidate missing{std::string(), false, DeviceInfo{}};
        // Only the MAC is filled in; found = false keeps BuildFleetPlan from judging the default
        // fields as if the switch had reported them.
        missing.device.mac = mac;
        candidates->push_back(missing);
    }
}

const char* SkipReasonText(SkipReason r) {
    switch (r) {
    case SkipReason::AlreadyCurrent:
        return "already current";
    case SkipReason::NewerThanTarget:
        return "newer than target";
    case SkipReason::Loader:
        return "in its loader; name it to upgrade it";
    case SkipReason::Journal:
        return "upgraded with this image (journal)";
    case SkipReason::None:
        break;
    }
    return "";
}

int FleetPlan::Upgrades() const {
    return static_cast<int>(std::count_if(switches.begin(), switches.end(), [](const FleetSwitch& s) {
        return s.Upgrades();
    }));
}

// Wave numbers start at 1 and have no gaps, so the highest is also the count; 0 means nothing is
// to be upgraded.
int FleetPlan::Waves() const {
    int waves = 0;
    for (const FleetSwitch& s : switches) waves = std::max(waves, s.wave);
    return waves;
}

namespace {

// The order of the tests matters: loader state first, then the reported version, then the journal.
// With a target version every listed outcome returns, so the journal is consulted only when none
// was given.
SkipReason ReasonToSkip(const FleetCandidate& c, const FleetChoice& choice) {
    const bool loader = c.device.loader_mode != 0;
    // A switch in its loader needs an image whatever version it names, but
    // only the user who names it decides that it gets this one.
    if (loader) return c.target.empty() ? SkipReason::Loader : SkipReason::None;
    if (choice.target_version) {
        // What the switch reports now decides: a journal's "ok" may be of a
        // switch set back since, and its failure of one upgraded by hand.
        switch (CompareFirmwareVersions(FieldBytes(c.device.firmware_version), *choice.target_version)) {
        case VersionOrder::Same:
            return SkipReason::AlreadyCurrent;
        case VersionOrder::Newer:
            return choice.allow_downgrade ? SkipReason::None : SkipReason::NewerThanTarget;
        case VersionOrder::Older:
        case VersionOrder::Different:
            return SkipReason::None;
        }
    }
    if (choice.journal && UpgradedWithImage(*choice.journal, c.device.mac, choice.image_sha256)) {
        return SkipReason::Journal;
    }
    return SkipReason::None;
}

}  // namespace

FleetPlan BuildFleetPlan(std::vector<FleetCandidate> candidates, const FleetChoice& choice) {
    FleetPlan plan;
    // At least 1, because the wave formula below divides by it.
    plan.at_once = std::max(1, choice.at_once);
    int upgrades = 0;
    for (FleetCandidate& c : candidates) {
        FleetSwitch s;
        s.candidate = std::move(c);
        // A switch that was not found keeps skip None and wave 0, so Upgrades() is what tells it
        // from one to be upgraded.
        if (s.candidate.found) {
            s.skip = ReasonToSkip(s.candidate, choice);
            if (s.skip == SkipReason::None) {
                if (upgrades < choice.canary) {
                    s.canary = true;
                    s.wave = upgrades + 1;
                    plan.canary = upgrades + 1;
                } else {
                    // With canary 2 and at_once 3, the first two upgrades get waves 1 and 2, the
                    // next three 2 + 1 + 0 = 3, and the sixth 2 + 1 + 3 / 3 = 4. Skipped switches
                    // do not advance the count, so they leave no holes in a wave.
                    s.wave = plan.canary + 1 + (upgrades - plan.canary) / plan.at_once;
                }
                ++upgrades;
            }
        }
        plan.switches.push_back(std::move(s));
    }
    return plan;
}

}  // namespace quorwin
