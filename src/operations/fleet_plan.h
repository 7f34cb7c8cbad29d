// SPDX-License-Identifier: GPL-3.0-or-later
// Which switches a fleet upgrade takes, which it leaves alone and why, and
// in what order: the switches named (or every one that answered, narrowed
// by product), and those a journal shows unfinished with this image, less
// those already current or newer than the version asked for, those in their
// loader that were not named, and those a journal shows upgraded with this
// image; the first few as canaries, one at a time, then the rest several at
// once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/device_info.h"
#include "operations/upgrade_journal.h"

namespace quorwin {

// A switch the upgrade may take.
struct FleetCandidate {
    std::string target;  // as named by the user; empty when chosen as one of all
    bool found = false;  // it answered the discovery
    DeviceInfo device;   // as found
};

// Every switch that answered, in address order (then MAC), of `product`
// alone when one is given (the product name's bytes, compared whole).
std::vector<FleetCandidate> ChooseAll(const std::vector<DeviceInfo>& found, const std::optional<std::string>& product);

// A run resumed from `journal`: every switch whose last record that touched
// it is not "ok" with the image of `image_sha256` (UpgradedWithImage) is
// added to `candidates` unless there already, in the journal's order, of
// `product` alone when one is given. One in `found` is added as found (when
// it reports that product); one that did not answer is added as not found
// (when its last record names that product), as a switch still busy or whose
// answer was lost is no less unfinished.
void AddUnfinished(const std::vector<JournalRecord>& journal, const std::string& image_sha256,
                   const std::vector<DeviceInfo>& found, const std::optional<std::string>& product,
                   std::vector<FleetCandidate>* candidates);

struct FleetChoice {
    // A switch reporting this version is left alone, and one reporting a
    // later one too unless allow_downgrade; what a switch reports now
    // decides, whatever the journal says (CompareFirmwareVersions).
    std::optional<std::string> target_version;
    bool allow_downgrade = false;
    int canary = 0;   // the first this many, one at a time
    int at_once = 1;  // then this many in flight together
    // --resume: the journal's records and the image's digest.
    const std::vector<JournalRecord>* journal = nullptr;
    std::string image_sha256;
};

enum class SkipReason { None, AlreadyCurrent, NewerThanTarget, Loader, Journal };
// "already current", ...: the status a skipped switch shows.
const char* SkipReasonText(SkipReason r);

struct FleetSwitch {
    FleetCandidate candidate;
    SkipReason skip = SkipReason::None;
    // 1-based; 0 when the switch is not upgraded (skipped, or not found).
    // Canaries have a wave each; after them every `at_once` switches share
    // one, in the order they start when each takes as long as the others
    // (a switch starts whenever one in flight ends).
    int wave = 0;
    bool canary = false;

    bool Upgrades() const { return wave > 0; }
};

struct FleetPlan {
    std::vector<FleetSwitch> switches;  // in the candidates' order
    int canary = 0;                       // canaries planned (at most as many as upgrades)
    int at_once = 1;

    int Upgrades() const;
    int Waves() const;
};

FleetPlan BuildFleetPlan(std::vector<FleetCandidate> candidates, const FleetChoice& choice);

}  // namespace quorwin
