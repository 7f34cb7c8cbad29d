// SPDX-License-Identifier: GPL-3.0-or-later
// What the simulated switches received, read from their record
// (quorwin-switchsim --record).
//
//   ManagementRequests(record)   the program's management requests other
//                                than discovery: broadcasts from its port
//                                19840 to the switches' 19842, in the order
//                                the switches got them
//   RequestBytes(record)         the bytes of each of them
#pragma once

#include <cstdint>
#include <vector>

#include "switchsim.h"

namespace testsupport {

std::vector<quorwin::sim::RecordedDatagram> ManagementRequests(
    const std::vector<quorwin::sim::RecordedDatagram>& record);
std::vector<std::vector<uint8_t>> RequestBytes(const std::vector<quorwin::sim::RecordedDatagram>& record);

}  // namespace testsupport
