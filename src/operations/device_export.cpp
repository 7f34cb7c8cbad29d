// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/device_export.h"

#include <cstdio>
#include <iterator>
#include <string_view>
#include <utility>

#include "protocol/address_rules.h"

namespace quorwin {
namespace {

// Turns a device record into text for CSV and JSON. ColumnsOf is the common first step, reading
// the record into unescaped byte strings. The CSV path escapes those columns in ShownFields and
// passes each through CsvCell; the JSON path hands the raw bytes to Latin1Json and leaves escaping
// to the JSON writer. No state is kept between calls.
bool IsControl(unsigned char c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Latin-1 codes equal the Unicode code points, so two bytes are enough: 0xE9 gives 0xC0 | 3 =
// 0xC3, then 0x80 | 0x29 = 0xA9.
void AppendUtf8(std::string* out, unsigned char latin1) {
    if (latin1 < 0x80) {
        out->push_back(static_cast<char>(latin1));
        return;
    }
    out->push_back(static_cast<char>(0xC0 | (latin1 >> 6)));
    out->push_back(static_cast<char>(0x80 | (latin1 & 0x3F)));
}

std::string Joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
}

}  // namespace

// DevicesCsv pairs these names with ShownFields by position alone, so a column moved here must
// move there too.
const char* const kDeviceFieldNames[12] = {"mac",      "ip",   "protocol_version", "product", "system_name", "location",
                                           "dhcp",     "mask", "gateway",          "firmware", "loader", "interface"};

std::string ShownText(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (IsControl(c)) {
            // Four characters and the terminator. The unsigned c keeps %02X to two digits; a
            // signed 0x85 would widen to FFFFFF85.
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            AppendUtf8(&out, c);
        }
    }
    return out;
}

std::string CsvCell(const std::string& text) {
    std::string cell;
    cell.reserve(text.size() + 3);
    // The apostrophe goes in before the quoting test, so it lands inside the quotes: =1,2 becomes
    // '=1,2 and then "'=1,2". The empty check comes first because front() needs a character.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
        cell.push_back('\'');
    }
    cell += text;
    const bool quote = cell.find_first_of(",\"\r\n") != std::string::npos ||
                       (!cell.empty() && (cell.front() == ' ' || cell.back() == ' '));
    if (!quote) return cell;
    std::string out = "\"";
    for (char c : cell) {
        // A quote within a quoted cell is doubled: a"b leaves as "a""b".
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

DeviceColumns ColumnsOf(const DeviceInfo& d) {
    DeviceColumns c;
    c.mac = FormatMacAddress(d.mac);
    c.ip = FormatIpAddress(d.ip_address);
    c.protocol_version = VersionText(d.protocol_version, d.reply_flag, d.interface_version);
    c.product = FieldBytes(d.product_name);
    c.system_name = FieldBytes(d.system_name);
    c.location = FieldBytes(d.location);
    c.dhcp = DhcpText(d);
    c.mask = FormatIpAddress(d.subnet_mask);
    c.gateway = FormatIpAddress(d.gateway);
    c.firmware = FieldBytes(d.firmware_version);
    c.loader = d.loader_mode == 1;
    c.interfaces = d.interfaces;
    return c;
}

std::vector<std::string> ShownFields(const DeviceInfo& d) {
    const DeviceColumns c = ColumnsOf(d);
    return {ShownText(c.mac),    ShownText(c.ip),      ShownText(c.protocol_version), ShownText(c.product),
            ShownText(c.system_name), ShownText(c.location), ShownText(c.dhcp),  ShownText(c.mask),
            ShownText(c.gateway), ShownText(c.firmware), c.loader ? "yes" : "no", ShownText(Joined(c.interfaces))};
}

// Starts from ColumnsOf, not ShownFields: the JSON writer escapes by itself, and text already
// escaped would have its backslashes doubled again.
Json DeviceJson(const DeviceInfo& d) {
    const DeviceColumns c = ColumnsOf(d);
    Json j;
    j["mac"] = Latin1Json(c.mac);
    j["ip"] = Latin1Json(c.ip);
    j["mask"] = Latin1Json(c.mask);
    j["gateway"] = Latin1Json(c.gateway);
    j["dhcp"] = Latin1Json(c.dhcp);
    j["product"] = Latin1Json(c.product);
    j["system_name"] = Latin1Json(c.system_name);
    j["location"] = Latin1Json(c.location);
    j["firmware"] = Latin1Json(c.firmware);
    j["protocol_version"] = Latin1Json(c.protocol_version);
    j["loader"] = c.loader;
    Json interfaces = Json::array();
    for (const std::string& name : c.interfaces) interfaces.push_back(Latin1Json(name));
    j["interface"] = std::move(interfaces);
    return j;
}

std::string DevicesJson(const std::vector<DeviceInfo>& devices) {
    Json array = Json::array();
    for (const DeviceInfo& d : devices) array.push_back(DeviceJson(d));
    return JsonLines(array);
}

std::string DevicesCsv(const std::vector<DeviceInfo>& devices) {
    std::string out;
    for (std::size_t i = 0; i < std::size(kDeviceFieldNames); ++i) out += (i ? "," : "") + std::string(kDeviceFieldNames[i]);
    out += '\n';
    for (const DeviceInfo& d : devices) {
        const std::vector<std::string> fields = ShownFields(d);
        // ShownText has already turned a line feed in a name into \x0A, so even a quoted cell
        // keeps its switch on one line.
        for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + CsvCell(fields[i]);
        out += '\n';
    }
    return out;
}

}  // namespace quorwin
