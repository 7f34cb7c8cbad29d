// What the commands print on stdout: switches as a table, CSV or JSON with
// the window's columns, and plain tables in general.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli_common.h"
#include "protocol/device_info.h"

namespace quorwin::cli {

// A switch's columns, in the window's order, as bytes (not yet escaped).
struct DeviceColumns {
    std::string mac, ip, protocol_version, product, system_name, location, dhcp, mask, gateway, firmware;
    bool loader = false;
};
DeviceColumns ColumnsOf(const DeviceInfo& d);


// One JSON object, the field names stable: mac, ip, mask, gateway, dhcp,
// product, system_name, location, firmware, protocol_version, loader.
std::string DeviceJson(const DeviceInfo& d);

// The switches in the chosen format: plain (header + aligned rows), CSV
// (header + rows) or a JSON array; an empty list prints "[]" as JSON, the
// header alone as CSV and nothing as plain.
void PrintDevices(std::FILE* out, const std::vector<DeviceInfo>& devices, Format format);

// Columns separated by two blanks, each as wide as its widest cell; cells are
// already escaped UTF-8. The last column is not padded.
void PrintTable(std::FILE* out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows);

// A CSV field (RFC 4180 quoting) of an escaped cell.
std::string CsvField(const std::string& cell);

}  // namespace quorwin::cli
