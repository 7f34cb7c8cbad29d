// SPDX-License-Identifier: GPL-3.0-or-later
// "watch": a service that discovers the LAN again and again, tells what
// changed as JSON lines, keeps its inventory in a state file across
// restarts and serves the switches' figures to Prometheus.
#pragma once

#include <string>

#include "cli_common.h"

namespace quorwin::cli {

int CmdWatch(const Options& options);

// The least interval between two discoveries that --interval takes: no
// service should flood a LAN.
inline constexpr int kWatchMinIntervalS = 10;
// How long a discovery of the watch waits for its turn at the management
// port unless --lock-wait says otherwise.
inline constexpr int kWatchLockWaitS = 10;

// Where the metrics page listens: "PORT", ":PORT" or "ADDR:PORT" with an
// IPv4 address or "localhost"; no address means 127.0.0.1. An address
// outside 127.0.0.0/8 only with `any_address`. kExitOk, or kExitUsage told.
struct ListenAddress {
    std::string host;
    int port = 0;
};
int ParseMetricsAddress(const std::string& text, bool any_address, ListenAddress* out);

}  // namespace quorwin::cli
