// SPDX-License-Identifier: GPL-3.0-or-later
// The program around the engine: sockets, the poll loop, the record file,
// the added addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "switchsim.h"

namespace quorwin::sim {

struct RunOptions {
    std::vector<SwitchConfig> switches;  // expanded, one per switch
    uint32_t product_id = 0;
    uint16_t base_port = 0;
    std::string record_path;
    std::string events_path;             // the event record (JSON lines); empty: none
    std::string image_dir;
    std::string ready_file;
    std::string interface;               // empty: the one holding 10.77.0.2
    std::string config_path;             // read again on SIGUSR1
    bool add_addresses = false;
    bool plain_tftp = false;
    bool verbose = false;
};

// Runs until SIGTERM or SIGINT. Returns the exit code.
int RunSimulator(const RunOptions& options);

}  // namespace quorwin::sim
