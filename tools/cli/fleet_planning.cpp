// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet_planning.h"

#include "cli_discover.h"
#include "cli_replies.h"
#include "protocol/address_rules.h"
#include "protocol/device_table.h"
#include "protocol/session.h"
#include "protocol/upgrade_list.h"

namespace quorwin::cli {
namespace {

// The candidates named on the command line, each found or not. The
// discovery also waits for the switches of `also` (by MAC).
int NamedCandidates(Session& session, EventLoop& loop, const Options& options, const std::vector<Target>& targets,
                    const std::vector<Target>& also, std::vector<FleetCandidate>* out) {
    // The named targets come first, so entries[i] below belongs to targets[i]. Appending the
    // others in front would pair names with the wrong switches.
    std::vector<Target> awaited = targets;
    awaited.insert(awaited.end(), also.begin(), also.end());
    std::vector<int> entries;
    if (const int rc = DiscoverTargets(session, loop, options, awaited, true, &entries)) return rc;
    // Stops at the named ones: switches of `also` that answered are in the session's table by now,
    // and PlanUpgrade picks them up from there through Found.
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // A negative entry means no answer; the candidate is kept with an empty device, so the
        // plan can still show it as not found.
        FleetCandidate c{targets[i].text, entries[i] >= 0, DeviceInfo{}};
        if (c.found) c.device = session.Devices().Get(entries[i]);
        out->push_back(c);
    }
    return kExitOk;
}

std::vector<DeviceInfo> Found(const Session& session) {
    std::vector<DeviceInfo> found;
    for (int i = 0; i < session.Devices().Count(); ++i) found.push_back(session.Devices().Get(i));
    return found;
}

// The switches the journal shows unfinished with this image, by MAC, for
// the discovery to wait for.
std::vector<Target> UnfinishedTargets(const std::vector<JournalRecord>& journal, const std::string& image_sha256,
                                      const std::optional<std::string>& product) {
    std::vector<FleetCandidate> unfinished;
    // No found switches are passed, as this runs before the discovery; only the MAC of each result
    // is used.
    AddUnfinished(journal, image_sha256, {}, product, &unfinished);
    std::vector<Target> out;
    for (const FleetCandidate& c : unfinished) {
        Target t;
        t.text = FormatMacAddress(c.device.mac);
        t.by_mac = true;
        t.mac = c.device.mac;
        out.push_back(t);
    }
    return out;
}

// Every switch that answers, of the product asked for.
int AllCandidates(Session& session, EventLoop& loop, const Options& options, std::vector<FleetCandidate>* out) {
    // The predicate never reports done, since with --all the number of switches to expect is
    // unknown; the wait is left to the timeout.
    if (const int rc = Discover(session, loop, options.timeout_ms, [] { return false; })) return rc;
    const std::vector<DeviceInfo> found = Found(session);
    const std::string within = " within " + std::to_string(options.timeout_ms) + " ms";
    if (found.empty()) return Report(kExitNoAnswer, "no switch answered" + within, NoReplyHint(session));
    // The switches past the table's end would be left out of "all" without a word.
    if (const int more = session.Devices().Overflow(); more > 0) {
        // found holds the switches that fitted in the table and more counts those beyond it, so
        // the sum is how many answered.
        return Report(kExitUsage,
                      std::to_string(found.size() + static_cast<std::size_t>(more)) + " switches answered" + within +
                          ", more than the " + std::to_string(kDeviceTableSize) + " one run can list",
                      "name the switches to upgrade, at most 256 in one run");
    }
    *out = ChooseAll(found, options.product);
    // Some switch answered if this is reached, so an empty choice is put down to the product
    // filter. Reading options.product relies on ChooseAll dropping switches for no other reason.
    if (out->empty()) {
        return Report(kExitNoAnswer,
                      "none of the " + std::to_string(found.size()) + " switches that answered" + within + " is a " +
                          *options.product,
                      "check the product name with 'quorwin-cli discover'");
    }
    return kExitOk;
}

}  // namespace

int ParseUpgradeTargets(const Options& options, std::vector<Target>* targets) {
    if (options.all) return kExitOk;
    if (options.targets.empty()) {
        return Report(kExitUsage, "'upgrade' needs at least one switch", "name them by MAC or IP address, or give --all");
    }
    // Counts the arguments as typed, so a switch named twice counts twice.
    if (options.targets.size() > static_cast<std::size_t>(kUpgradeListSize)) {
        return Report(kExitUsage, "more than 256 switches in one upgrade", "split them into several runs");
    }
    for (const std::string& text : options.targets) {
        Target t;
        if (!ParseTarget(text, &t)) {
            return Report(kExitUsage, "'" + text + "' is neither a MAC nor an IPv4 address",
                          "write it as 00:11:22:33:44:55, 00-11-22-33-44-55, 001122334455 or 10.77.0.11");
        }
        // Targets keep the order of the command line; a bad one further on ends the parse with the
        // earlier ones already added.
        targets->push_back(t);
    }
    return kExitOk;
}

int ReadResumeJournal(const std::string& path, JournalContents* journal) {
    std::string error;
    if (!ReadJournal(path, journal, &error)) {
        return Report(kExitLocal, "the journal " + path + " cannot be read: " + error,
                      "name the file --journal wrote, which must be yours and writable by you alone");
    }
    const std::vector<int>& bad = journal->skipped_lines;
    if (!bad.empty()) {
        std::string lines;
        // Names five lines at most: seven bad ones read "3, 4, 8, 9, 12 and 2 more".
        for (std::size_t i = 0; i < bad.size() && i < 5; ++i) lines += (i ? ", " : "") + std::to_string(bad[i]);
        if (bad.size() > 5) lines += " and " + std::to_string(bad.size() - 5) + " more";
        Warn("the journal " + path + (bad.size() == 1 ? ": line " : ": lines ") + lines +
             (bad.size() == 1 ? " is" : " are") + " no record and left out (cut short, or not written by quorwin-cli)");
    }
    return kExitOk;
}

int PlanUpgrade(Session& session, EventLoop& loop, const Options& options, const std::vector<Target>& targets,
                const std::vector<JournalRecord>* journal, const std::string& image_sha256, FleetPlan* plan) {
    std::vector<FleetCandidate> candidates;
    // Worked out before the discovery, which has to know whom to wait for. Only the named path
    // takes the list; a null journal leaves it empty.
    const std::vector<Target> awaited =
        journal ? UnfinishedTargets(*journal, image_sha256, options.product) : std::vector<Target>();
    if (const int rc = options.all ? AllCandidates(session, loop, options, &candidates)
                                   : NamedCandidates(session, loop, options, targets, awaited, &candidates)) {
        return rc;
    }
    // Second pass over the journal, now with the switches that answered, so an unfinished one can
    // carry its real device data. It must follow the discovery, and it adds to the candidates
    // already chosen.
    if (journal) AddUnfinished(*journal, image_sha256, Found(session), options.product, &candidates);
    FleetChoice choice;
    // An empty version leaves the choice's field unset instead of setting it to an empty string.
    if (!options.run.target_version.empty()) choice.target_version = options.run.target_version;
    choice.allow_downgrade = options.allow_downgrade;
    choice.canary = options.run.canary;
    choice.at_once = options.run.at_once;
    choice.journal = journal;
    choice.image_sha256 = image_sha256;
    *plan = BuildFleetPlan(std::move(candidates), choice);
    // ParseUpgradeTargets limits only the names given, while --all and the journal can bring in
    // more. Skipped switches do not count: 300 candidates with 50 skipped leave 250 and pass.
    if (plan->Upgrades() > kUpgradeListSize) {
        return Report(kExitUsage, std::to_string(plan->Upgrades()) + " switches to upgrade, more than 256 in one upgrade",
                      "narrow them with --product, or name them in several runs");
    }
    return kExitOk;
}

// The extern declaration in the header gives this const external linkage; without it the name
// would be local to this file and PlanStatus could not link to it.
const char kNotFoundStatus[] = "Not found by discovery";

// With an empty target the device's MAC must be set even if the switch was not found.
std::string TargetText(const FleetCandidate& c) {
    return c.target.empty() ? FormatMacAddress(c.device.mac) : c.target;
}

}  // namespace quorwin::cli
