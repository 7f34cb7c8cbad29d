#include "cli_output.h"

#include <algorithm>

#include "cli_text.h"
#include "protocol/address_rules.h"

namespace quorwin::cli {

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

std::string DeviceJson(const DeviceInfo& d) {
    const DeviceColumns c = ColumnsOf(d);
    return "{\"mac\": " + JsonString(c.mac) + ", \"ip\": " + JsonString(c.ip) + ", \"mask\": " + JsonString(c.mask) +
           ", \"gateway\": " + JsonString(c.gateway) + ", \"dhcp\": " + JsonString(c.dhcp) +
           ", \"product\": " + JsonString(c.product) + ", \"system_name\": " + JsonString(c.system_name) +
           ", \"location\": " + JsonString(c.location) + ", \"firmware\": " + JsonString(c.firmware) +
           ", \"protocol_version\": " + JsonString(c.protocol_version) +
           ", \"loader\": " + (c.loader ? "true" : "false") + "}";
}

std::string CsvField(const std::string& cell) {
    const bool quote = cell.find_first_of(",\"") != std::string::npos ||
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

void PrintTable(std::FILE* out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> width(header.size(), 0);
    auto measure = [&width](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size() && i < width.size(); ++i) {
            width[i] = std::max(width[i], DisplayWidth(cells[i]));
        }
    };
    measure(header);
    for (const auto& r : rows) measure(r);
    auto print = [&](const std::vector<std::string>& cells) {
        std::string line;
        for (std::size_t i = 0; i < cells.size() && i < width.size(); ++i) {
            line += cells[i];
            if (i + 1 < cells.size()) line.append(width[i] - DisplayWidth(cells[i]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::fprintf(out, "%s\n", line.c_str());
    };
    print(header);
    for (const auto& r : rows) print(r);
}

void PrintDevices(std::FILE* out, const std::vector<DeviceInfo>& devices, Format format) {
    if (format == Format::Json) {
        std::fprintf(out, "[");
        for (std::size_t i = 0; i < devices.size(); ++i) {
            std::fprintf(out, "%s\n  %s", i == 0 ? "" : ",", DeviceJson(devices[i]).c_str());
        }
        std::fprintf(out, "%s]\n", devices.empty() ? "" : "\n");
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const DeviceInfo& d : devices) {
        const DeviceColumns c = ColumnsOf(d);
        rows.push_back({ShownText(c.mac), ShownText(c.ip), ShownText(c.protocol_version), ShownText(c.product),
                        ShownText(c.system_name), ShownText(c.location), ShownText(c.dhcp), ShownText(c.mask),
                        ShownText(c.gateway), ShownText(c.firmware), c.loader ? "yes" : "no"});
    }
    if (format == Format::Csv) {
        std::fprintf(out, "mac,ip,protocol_version,product,system_name,location,dhcp,mask,gateway,firmware,loader\n");
        for (const auto& r : rows) {
            std::string line;
            for (std::size_t i = 0; i < r.size(); ++i) line += (i ? "," : "") + CsvField(r[i]);
            std::fprintf(out, "%s\n", line.c_str());
        }
        return;
    }
    if (devices.empty()) return;
    PrintTable(out,
               {"MAC Address", "IP Address", "Protocol Version", "Product Name", "System Name", "Location", "DHCP",
                "Subnet Mask", "Gateway", "Firmware Version", "Loader"},
               rows);
}

}  // namespace quorwin::cli
