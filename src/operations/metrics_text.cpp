// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/metrics_text.h"

#include <cstdio>

#include "operations/json_text.h"

namespace quorwin {
namespace {

// The format takes one HELP and one TYPE line for a metric, ahead of its samples, so this is
// called once for each name. `help` goes in unescaped and must hold no line feed or backslash.
void Header(std::string* out, const char* name, const char* type, const char* help) {
    *out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

std::string Number(double v) {
    char buf[32];
    // Seventeen significant digits let a double be read back as the same value, at the price of
    // texts such as 0.10000000000000001 for 0.1.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Milliseconds as seconds with exactly their three decimals.
std::string Seconds(int64_t ms) {
    char buf[32];
    // Whole-number arithmetic, so nothing is rounded: 1700000000005 ms gives 1700000000.005.
    // Without the padding to three digits, those 5 ms would read as half a second.
    std::snprintf(buf, sizeof buf, "%lld.%03d", static_cast<long long>(ms / 1000), static_cast<int>(ms % 1000));
    return buf;
}

// One sample of a per-switch metric: `labels` come after the MAC.
void SwitchSample(std::string* out, const char* name, const std::string& mac, const std::string& labels,
                  const std::string& value) {
    *out += std::string(name) + "{mac=\"" + LabelValue(mac) + "\"" + labels + "} " + value + "\n";
}

// For a metric with a single sample and no labels. A metric with several samples calls Header once
// and adds its lines itself.
void Plain(std::string* out, const char* name, const char* type, const char* help, const std::string& value) {
    Header(out, name, type, help);
    *out += std::string(name) + " " + value + "\n";
}

}  // namespace

std::string LabelValue(const std::string& bytes) {
    std::string out;
    // Room for half as many bytes again is only a first guess: one byte can become three, and the
    // string then grows by itself.
    out.reserve(bytes.size() + bytes.size() / 2);
    for (const char ch : bytes) {
        // Where char is signed, a byte such as 0xE9 is negative and would pass for a control
        // character in the comparison with 0x20 below.
        const auto b = static_cast<unsigned char>(ch);
        if (b == '\\') {
            out += "\\\\";
        } else if (b == '"') {
            out += "\\\"";
        } else if (b == '\n') {
            // Has to come before the control range below, which a line feed (0x0A) also falls in;
            // there it would be replaced instead of escaped.
            out += "\\n";
        } else if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0)) {
            out += "\xEF\xBF\xBD";  // U+FFFD: the format has no escape for them
        } else {
            // What is left is 0x20 to 0x7E, which stays one byte, and 0xA0 to 0xFF, which becomes
            // two: 0xE9 turns into C3 A9.
            out += Latin1ToUtf8(std::string(1, ch));
        }
    }
    return out;
}

// The inventory is walked once for each per-switch metric, not once in all, because the format
// wants the samples of one metric together under its header. An empty inventory leaves those
// headers without samples, and the service's own figures still follow.
std::string MetricsText(const WatchInventory& inventory, const WatchCounters& counters) {
    const auto& switches = inventory.Switches();
    std::string out;
    out.reserve(512 + switches.size() * 400);

    Header(&out, "quorwin_switch_up", "gauge", "1 while the switch answers discoveries, 0 once it is counted gone.");
    for (const auto& [mac, w] : switches) SwitchSample(&out, "quorwin_switch_up", mac, "", w.up ? "1" : "0");

    Header(&out, "quorwin_switch_info", "gauge", "Always 1; the switch's product, name and firmware as labels.");
    for (const auto& [mac, w] : switches) {
        const DeviceColumns& c = w.columns;
        // The sample's value says nothing; the texts are in the labels, and the MAC ties them to
        // the other series of the same switch. The label text starts with a comma because
        // SwitchSample has already written the MAC. Each value goes through LabelValue here, since
        // SwitchSample adds `labels` as they are. A changed name or firmware makes a new series.
        SwitchSample(&out, "quorwin_switch_info", mac,
                     ",product=\"" + LabelValue(c.product) + "\",name=\"" + LabelValue(c.system_name) +
                         "\",firmware=\"" + LabelValue(c.firmware) + "\",ip=\"" + LabelValue(c.ip) + "\"",
                     "1");
    }

    Header(&out, "quorwin_switch_last_seen_timestamp_seconds", "gauge",
           "When the switch last answered a discovery, in seconds since 1970.");
    for (const auto& [mac, w] : switches) {
        // The inventory keeps milliseconds, while the metric's name promises seconds.
        SwitchSample(&out, "quorwin_switch_last_seen_timestamp_seconds", mac, "",
                     Seconds(w.last_seen_ms));
    }

    Header(&out, "quorwin_switch_loader", "gauge", "1 when the switch last answered from its loader, else 0.");
    for (const auto& [mac, w] : switches) {
        SwitchSample(&out, "quorwin_switch_loader", mac, "", w.columns.loader ? "1" : "0");
    }

    Plain(&out, "quorwin_watch_discoveries_total", "counter", "Discoveries completed.",
          std::to_string(counters.discoveries));
    // The one figure here held as a double, hence Number and not std::to_string.
    Plain(&out, "quorwin_watch_discovery_duration_seconds", "gauge", "How long the last discovery took.",
          Number(counters.last_duration_s));
    Plain(&out, "quorwin_watch_discovery_replies", "gauge", "Switches that answered the last discovery.",
          std::to_string(counters.last_replies));
    Plain(&out, "quorwin_watch_dropped_datagrams_total", "counter",
          "Datagrams read on the management port that no switch's entry took.",
          std::to_string(counters.dropped_total));
    // Both kinds share this header: calling Plain for each would repeat the TYPE line of one name,
    // which the format does not allow. The `kind` label keeps the two series apart, and both are
    // written even at 0.
    Header(&out, "quorwin_watch_errors_total", "counter",
           "Discoveries that could not be made: the port was taken, or the broadcast was not sent.");
    out += "quorwin_watch_errors_total{kind=\"port_taken\"} " + std::to_string(counters.port_taken_total) + "\n";
    out += "quorwin_watch_errors_total{kind=\"send_failed\"} " + std::to_string(counters.send_failed_total) + "\n";
    Plain(&out, "quorwin_watch_turns_skipped_total", "counter",
          "Discoveries skipped: another quorwin-cli of this host held its turn at the port for the whole wait.",
          std::to_string(counters.turns_skipped_total));
    Plain(&out, "quorwin_watch_switches_over_limit_total", "counter",
          "Answers of switches not followed: the inventory was at its bound of switches.",
          std::to_string(counters.over_limit_total));
    Plain(&out, "quorwin_watch_forgotten_total", "counter", "Switches forgotten, gone for longer than --forget-after.",
          std::to_string(counters.forgotten_total));
    // One header again for two series, told apart by the `file` label.
    Header(&out, "quorwin_watch_write_failures_total", "counter",
           "Writes the events file or the state file did not take (a full disk, a file gone).");
    out += "quorwin_watch_write_failures_total{file=\"events\"} " +
           std::to_string(counters.events_write_failures_total) + "\n";
    out += "quorwin_watch_write_failures_total{file=\"state\"} " +
           std::to_string(counters.state_write_failures_total) + "\n";
    // A gauge, because the figure falls again once the waiting events are written; a counter may
    // only rise or restart from zero.
    Plain(&out, "quorwin_watch_events_pending", "gauge",
          "Events told but not yet written to the events file, to be written once it takes them.",
          std::to_string(counters.events_pending));
    return out;
}

}  // namespace quorwin
