// SPDX-License-Identifier: GPL-3.0-or-later
// The list of switches written out for other programs: CSV and JSON with the
// main window's columns. A switch's texts are bytes, one Latin-1 character
// each (as the window shows them); they come out as UTF-8 with every control
// character escaped, so a switch's name can never move a terminal's cursor or
// forge a line, and no CSV cell starts like a spreadsheet formula, since any
// host on the LAN can answer a discovery with the name it likes.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "operations/json_text.h"
#include "protocol/device_info.h"

namespace quorwin {

// The bytes of a zero-terminated field, to its first zero byte: what the
// window's list shows.
template <std::size_t N>
std::string FieldBytes(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// For plain and CSV text: Latin-1 to UTF-8, C0 and C1 controls and DEL as
// \xHH, a backslash as \\ (so every escape reads back unambiguously).
std::string ShownText(const std::string& bytes);

// One CSV field of a cell's text. A text that a spreadsheet would run as a
// formula (one starting with =, +, - or @, or with a tab or carriage return)
// gets a leading apostrophe, which makes it plain text there; then RFC 4180
// quoting when the text needs it (a comma, a quote, a line break, a blank at
// either end).
std::string CsvCell(const std::string& text);

// A switch's columns, in the window's order, as bytes (not yet escaped).
struct DeviceColumns {
    std::string mac, ip, protocol_version, product, system_name, location, dhcp, mask, gateway, firmware;
    bool loader = false;
    std::vector<std::string> interfaces;  // where it answered: this computer's interfaces
};
DeviceColumns ColumnsOf(const DeviceInfo& d);

// The twelve fields of the export, the window's columns in its order and
// then where the switch answered, with stable names: mac, ip,
// protocol_version, product, system_name, location, dhcp, mask, gateway,
// firmware, loader, interface.
extern const char* const kDeviceFieldNames[12];

// A switch's twelve fields as shown text (ShownText; loader "yes" or "no";
// interface the names joined by commas, "qw0,qw2", empty when unknown).
std::vector<std::string> ShownFields(const DeviceInfo& d);

// One JSON object with the twelve fields (loader true or false; interface
// an array of names, last), in the order mac, ip, mask, gateway, dhcp,
// product, system_name, location, firmware, protocol_version, loader,
// interface.
Json DeviceJson(const DeviceInfo& d);

// A JSON array of the switches, one object a line ("[]" when empty), ending
// in a line break.
std::string DevicesJson(const std::vector<DeviceInfo>& devices);

// A header line of the field names, then one line per switch (CsvCell of each
// shown field); every line ends in a line break.
std::string DevicesCsv(const std::vector<DeviceInfo>& devices);

}  // namespace quorwin
