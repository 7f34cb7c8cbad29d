// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_output.h"

#include <algorithm>

#include "cli_text.h"

namespace quorwin::cli {

// Writes switch lists and other tables to a stdio stream. JSON and CSV come as finished text from
// the export functions and go out unchanged; the plain form becomes rows of cells for the table
// printer. That one takes two passes, since no line can be padded before the widest cell of each
// column is known.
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
            // Widths count display columns, not bytes: a cell of 3 in a column of 5 gets 5 - 3 + 2
            // = 4 blanks. The measuring pass saw this cell too, so the subtraction cannot go below
            // zero.
            if (i + 1 < cells.size()) line.append(width[i] - DisplayWidth(cells[i]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::fprintf(out, "%s\n", line.c_str());
    };
    print(header);
    for (const auto& r : rows) print(r);
}

void PrintDevices(std::FILE* out, const std::vector<DeviceInfo>& devices, Format format) {
    if (format == Format::Json || format == Format::Csv) {
        const std::string text = format == Format::Json ? DevicesJson(devices) : DevicesCsv(devices);
        std::fputs(text.c_str(), out);
        return;
    }
    if (devices.empty()) return;
    std::vector<std::vector<std::string>> rows;
    for (const DeviceInfo& d : devices) rows.push_back(ShownFields(d));
    PrintTable(out,
               {"MAC Address", "IP Address", "Protocol Version", "Product Name", "System Name", "Location", "DHCP",
                "Subnet Mask", "Gateway", "Firmware Version", "Loader", "Interface"},
               rows);
}

}  // namespace quorwin::cli
