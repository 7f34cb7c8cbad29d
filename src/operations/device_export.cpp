#include "operations/device_export.h"

#include <cstdio>
#include <iterator>
#include <string_view>
#include <utility>

#include "protocol/address_rules.h"

namespace quorwin {
namespace {

bool IsControl(unsigned char c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void AppendUtf8(std::string* out, unsigned char latin1) {
    if (latin1 < 0x80) {
        out->push_back(static_cast<char>(latin1));
        return;
    }
    out->push_back(static_cast<char>(0xC0 | (latin1 >> 6)));
    out->push_back(static_cast<char>(0x80 | (latin1 & 0x3F)));
}

}  // namespace

const char* const kDeviceFieldNames[11] = {"mac",      "ip",   "protocol_version", "product", "system_name", "location",
                                           "dhcp",     "mask", "gateway",          "firmware", "loader"};

std::string ShownText(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (IsControl(c)) {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            AppendUtf8(&out, c);
        }
    }
    return out;
}

std::string Latin1ToUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) AppendUtf8(&out, static_cast<unsigned char>(ch));
    return out;
}

bool Utf8ToLatin1(const std::string& utf8, std::string* bytes) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // Only the two-byte forms of U+0080..U+00FF (lead 0xC2 or 0xC3).
        if ((c != 0xC2 && c != 0xC3) || i + 1 >= utf8.size()) return false;
        const auto next = static_cast<unsigned char>(utf8[++i]);
        if ((next & 0xC0) != 0x80) return false;
        out.push_back(static_cast<char>(((c & 0x03) << 6) | (next & 0x3F)));
    }
    *bytes = std::move(out);
    return true;
}

std::string JsonString(const std::string& bytes) {
    std::string out = "\"";
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (IsControl(c)) {
            char buf[7];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            AppendUtf8(&out, c);
        }
    }
    out.push_back('"');
    return out;
}

std::string CsvCell(const std::string& text) {
    std::string cell;
    cell.reserve(text.size() + 3);
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
        cell.push_back('\'');
    }
    cell += text;
    const bool quote = cell.find_first_of(",\"\r\n") != std::string::npos ||
                       (!cell.empty() && (cell.front() == ' ' || cell.back() == ' '));
    if (!quote) return cell;
    std::string out = "\"";
    for (char c : cell) {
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
    return c;
}

std::vector<std::string> ShownFields(const DeviceInfo& d) {
    const DeviceColumns c = ColumnsOf(d);
    return {ShownText(c.mac),    ShownText(c.ip),      ShownText(c.protocol_version), ShownText(c.product),
            ShownText(c.system_name), ShownText(c.location), ShownText(c.dhcp),  ShownText(c.mask),
            ShownText(c.gateway), ShownText(c.firmware), c.loader ? "yes" : "no"};
}

std::string DeviceJson(const DeviceInfo& d) {
    const DeviceColumns c = ColumnsOf(d);
    return "{\"mac\": " + JsonString(c.mac) + ", \"ip\": " + JsonString(c.ip) + ", \"mask\": " + JsonString(c.mask) +
           ", \"gateway\": " + JsonString(c.gateway) + ", \"dhcp\": " + JsonString(c.dhcp) +
           ", \"product\": " + JsonString(c.product) + ", \"system_name\": " + JsonString(c.system_name) +
           ", \"location\": " + JsonString(c.location) + ", \"firmware\": " + JsonString(c.firmware) +
           ", \"protocol_version\": " + JsonString(c.protocol_version) +
           ", \"loader\": " + (c.loader ? "true" : "false") + "}";
}

std::string DevicesJson(const std::vector<DeviceInfo>& devices) {
    std::string out = "[";
    for (std::size_t i = 0; i < devices.size(); ++i) out += (i == 0 ? "\n  " : ",\n  ") + DeviceJson(devices[i]);
    out += devices.empty() ? "]\n" : "\n]\n";
    return out;
}

std::string DevicesCsv(const std::vector<DeviceInfo>& devices) {
    std::string out;
    for (std::size_t i = 0; i < std::size(kDeviceFieldNames); ++i) out += (i ? "," : "") + std::string(kDeviceFieldNames[i]);
    out += '\n';
    for (const DeviceInfo& d : devices) {
        const std::vector<std::string> fields = ShownFields(d);
        for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + CsvCell(fields[i]);
        out += '\n';
    }
    return out;
}

}  // namespace quorwin
