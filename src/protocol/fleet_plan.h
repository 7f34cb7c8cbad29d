// Which switches a fleet upgrade takes, which it leaves alone and why, and
// in what order: the switches named (or every one that answered, narrowed
// by product), less those already current, those in their loader that were
// not named, and those a journal shows upgraded with this image; the first
// few as canaries, one at a time, then the rest several at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/device_info.h"
#include "protocol/upgrade_journal.h"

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

struct FleetChoice {
    std::optional<std::string> target_version;  // bytes; a switch reporting it is left alone
    int canary = 0;   // the first this many, one at a time
    int at_once = 1;  // then this many in flight together
    // --resume: the journal's records and the image's digest.
    const std::vector<JournalRecord>* journal = nullptr;
    std::string image_sha256;
};

enum class SkipReason { None, AlreadyCurrent, Loader, Journal };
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
