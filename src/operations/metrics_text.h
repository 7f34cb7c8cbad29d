// SPDX-License-Identifier: GPL-3.0-or-later
// The watch's figures in the Prometheus text format (version 0.0.4): one
// set of series per switch of the inventory, and the service's own counts.
// Label values come from switches, so from anyone on the LAN: each is
// converted from Latin-1 to UTF-8 and escaped as the format requires, so no
// name can end a series early or forge another.
#pragma once

#include <cstdint>
#include <string>

#include "operations/watch_inventory.h"

namespace quorwin {

// What the service counts across its discoveries.
struct WatchCounters {
    uint64_t discoveries = 0;        // discoveries completed
    double last_duration_s = 0.0;    // the last one's duration
    uint64_t last_replies = 0;       // switches that answered the last one
    uint64_t dropped_total = 0;      // datagrams read but taken by no switch
    uint64_t port_taken_total = 0;   // discoveries skipped: the port was another program's
    uint64_t send_failed_total = 0;  // discoveries whose broadcast did not leave
    uint64_t turns_skipped_total = 0;  // discoveries skipped: another quorwin-cli of this host had its turn
    uint64_t over_limit_total = 0;     // answers of switches not followed: the inventory was full
    uint64_t forgotten_total = 0;      // switches forgotten, gone too long
    uint64_t events_write_failures_total = 0;  // writes the events file did not take
    uint64_t state_write_failures_total = 0;   // states not written
    uint64_t events_pending = 0;               // events told but not yet in the events file
};

// The text of a label value, quotes not included: Latin-1 to UTF-8,
// backslash, double quote and line feed escaped, and every other control
// character (C0, DEL, C1), which the format cannot escape, replaced by
// U+FFFD, so that a page fetched to a terminal cannot drive it.
std::string LabelValue(const std::string& bytes);

// The whole exposition, HELP and TYPE before each metric's samples.
std::string MetricsText(const WatchInventory& inventory, const WatchCounters& counters);

// The content type of the text above.
inline constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace quorwin
