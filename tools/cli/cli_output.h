// SPDX-License-Identifier: GPL-3.0-or-later
// What the commands print on stdout: switches as a table, CSV or JSON with
// the window's columns (the CSV and JSON of the core's device export), and
// plain tables in general.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli_common.h"
#include "operations/device_export.h"
#include "protocol/device_info.h"

namespace quorwin::cli {

// The switches in the chosen format: plain (header + aligned rows), CSV
// (header + rows) or a JSON array; an empty list prints "[]" as JSON, the
// header alone as CSV and nothing as plain.
void PrintDevices(std::FILE* out, const std::vector<DeviceInfo>& devices, Format format);

// Columns separated by two blanks, each as wide as its widest cell; cells are
// already escaped UTF-8. The last column is not padded.
void PrintTable(std::FILE* out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows);

}  // namespace quorwin::cli
