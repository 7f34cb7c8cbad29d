// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet_plan_output.h"

#include <vector>

#include "cli_output.h"
#include "fleet_planning.h"
#include "operations/device_export.h"
#include "operations/json_text.h"
#include "protocol/address_rules.h"

namespace quorwin::cli {
namespace {

// Found is tested before skip here, in PlanStatus and in PlanResult, so the table and the JSON
// sort a switch into the same one of the three cases. Keep the order the same in all three.
std::string PlanText(const FleetSwitch& s) {
    if (!s.candidate.found) return "not found";
    if (s.skip != SkipReason::None) return std::string("skip: ") + SkipReasonText(s.skip);
    return s.canary ? "upgrade (canary)" : "upgrade";
}

// What a switch of the plan shows as its status and result.
std::string PlanStatus(const FleetSwitch& s) {
    if (!s.candidate.found) return kNotFoundStatus;
    if (s.skip != SkipReason::None) return SkipReasonText(s.skip);
    return "wave " + std::to_string(s.wave) + (s.canary ? " (canary)" : "");
}
// NotDone is what is left once not found and skipped are ruled out, so it marks the switches that
// a run would upgrade.
SwitchResult PlanResult(const FleetSwitch& s) {
    if (!s.candidate.found) return SwitchResult::NotFound;
    return s.skip != SkipReason::None ? SwitchResult::Skipped : SwitchResult::NotDone;
}

std::string Plural(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void PrintPlan(std::FILE* out, const FleetPlan& plan, Format format) {
    if (format == Format::Json) {
        // The summary's fields, as the run would leave them now that none
        // has started, with its wave beside.
        Json array = Json::array();
        for (const FleetSwitch& s : plan.switches) {
            // When the switch was not found, the device holds no answer from it and at most a MAC
            // already known, so each field read from it below is guarded by found.
            const DeviceInfo& d = s.candidate.device;
            const bool found = s.candidate.found;
            // The argument is formatted even for a switch that was not found, then dropped for a
            // null.
            const auto text_or_null = [found](const std::string& bytes) { return found ? Latin1Json(bytes) : Json(); };
            Json j;
            j["target"] = Latin1Json(TargetText(s.candidate));
            j["mac"] = text_or_null(FormatMacAddress(d.mac));
            j["ip"] = text_or_null(FormatIpAddress(d.ip_address));
            j["product"] = text_or_null(FieldBytes(d.product_name));
            j["firmware_before"] = text_or_null(FieldBytes(d.firmware_version));
            j["firmware_after"] = nullptr;
            j["status"] = Latin1Json(PlanStatus(s));
            j["result"] = SwitchResultText(PlanResult(s));
            j["wave"] = s.Upgrades() ? Json(s.wave) : Json();
            j["canary"] = s.canary;
            // Unlike the fields above, this one is false and not null for a switch that was not
            // found.
            j["loader"] = found && d.loader_mode;
            array.push_back(std::move(j));
        }
        std::fputs(JsonLines(array).c_str(), out);
        std::fflush(out);
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const FleetSwitch& s : plan.switches) {
        const DeviceInfo& d = s.candidate.device;
        const bool found = s.candidate.found;
        std::string firmware = found ? ShownText(FieldBytes(d.firmware_version)) : "";
        // The space goes in only after a version: "1.2 (loader)", but "(loader)" alone when the
        // version is empty.
        if (found && d.loader_mode) firmware += firmware.empty() ? "(loader)" : " (loader)";
        rows.push_back({ShownText(TargetText(s.candidate)), found ? FormatMacAddress(d.mac) : "",
                        found ? FormatIpAddress(d.ip_address) : "",
                        found ? ShownText(FieldBytes(d.product_name)) : "", firmware,
                        s.Upgrades() ? std::to_string(s.wave) : "-", PlanText(s)});
    }
    PrintTable(out, {"TARGET", "MAC", "IP", "PRODUCT", "FIRMWARE", "WAVE", "PLAN"}, rows);
    std::fflush(out);
}

std::string PlanCountsLine(const FleetPlan& plan) {
    const int upgrades = plan.Upgrades();
    int skipped = 0, not_found = 0;
    for (const FleetSwitch& s : plan.switches) {
        if (!s.candidate.found) ++not_found;
        // Skips are counted by reason alone, apart from the found test above.
        if (s.skip != SkipReason::None) ++skipped;
    }
    std::string line = "plan: " + std::to_string(upgrades) + " to upgrade";
    // With nothing to upgrade the brackets are left out: "plan: 0 to upgrade, 3 skipped; nothing
    // was sent".
    if (upgrades > 0) {
        // With 9 upgrades and 2 canaries, rest is 7 and the text becomes "2 canaries one at a
        // time, then 3 at once". Without canaries it is just "3 at once", and when every upgrade
        // is a canary the part after the comma goes.
        const int rest = upgrades - plan.canary;
        std::string how;
        if (plan.canary > 0) how = Plural(plan.canary, "canary", "canaries") + " one at a time";
        if (rest > 0) {
            if (!how.empty()) how += ", then ";
            how += plan.at_once == 1 ? std::string("one at a time") : std::to_string(plan.at_once) + " at once";
        }
        line += " (" + how + ")";
    }
    if (skipped > 0) line += ", " + std::to_string(skipped) + " skipped";
    if (not_found > 0) line += ", " + std::to_string(not_found) + " not found";
    return line + "; nothing was sent";
}

}  // namespace quorwin::cli
