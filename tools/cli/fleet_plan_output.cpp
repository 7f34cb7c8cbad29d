#include "fleet_plan_output.h"

#include <vector>

#include "cli_output.h"
#include "fleet_planning.h"
#include "operations/device_export.h"
#include "protocol/address_rules.h"

namespace quorwin::cli {
namespace {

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
        std::string text = "[";
        for (std::size_t i = 0; i < plan.switches.size(); ++i) {
            const FleetSwitch& s = plan.switches[i];
            const DeviceInfo& d = s.candidate.device;
            const bool found = s.candidate.found;
            auto text_or_null = [found](const std::string& bytes) {
                return found ? JsonString(bytes) : std::string("null");
            };
            text += (i == 0 ? "\n  " : ",\n  ");
            text += "{\"target\": " + JsonString(TargetText(s.candidate)) +
                    ", \"mac\": " + text_or_null(FormatMacAddress(d.mac)) +
                    ", \"ip\": " + text_or_null(FormatIpAddress(d.ip_address)) +
                    ", \"product\": " + text_or_null(FieldBytes(d.product_name)) +
                    ", \"firmware_before\": " + text_or_null(FieldBytes(d.firmware_version)) +
                    ", \"firmware_after\": null, \"status\": " + JsonString(PlanStatus(s)) +
                    ", \"result\": " + JsonString(SwitchResultText(PlanResult(s))) +
                    ", \"wave\": " + (s.Upgrades() ? std::to_string(s.wave) : std::string("null")) +
                    ", \"canary\": " + (s.canary ? "true" : "false") +
                    ", \"loader\": " + (found && d.loader_mode ? "true" : "false") + "}";
        }
        text += plan.switches.empty() ? "]\n" : "\n]\n";
        std::fputs(text.c_str(), out);
        std::fflush(out);
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const FleetSwitch& s : plan.switches) {
        const DeviceInfo& d = s.candidate.device;
        const bool found = s.candidate.found;
        std::string firmware = found ? ShownText(FieldBytes(d.firmware_version)) : "";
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
        if (s.skip != SkipReason::None) ++skipped;
    }
    std::string line = "plan: " + std::to_string(upgrades) + " to upgrade";
    if (upgrades > 0) {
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
