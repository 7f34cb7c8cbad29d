// SPDX-License-Identifier: GPL-3.0-or-later
// Switches with any texts at all: the watch's metrics page stays one HELP,
// TYPE or sample line per line, valid UTF-8, with exactly one sample per
// switch of each per-switch metric, no raw control character but the line
// ends, and every label reading back as the switch's text (a control
// character other than the line break as U+FFFD).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "operations/metrics_text.h"
#include "support/prometheus_sample.h"

namespace {

// The input split at zero bytes: name, product, firmware of each switch in turn.
std::vector<std::string> Texts(const uint8_t* data, std::size_t size) {
    std::vector<std::string> texts(1);
    for (std::size_t i = 0; i < size && texts.size() <= 3 * 16; ++i) {
        if (data[i] == 0) {
            texts.emplace_back();
        } else {
            texts.back().push_back(static_cast<char>(data[i]));
        }
    }
    return texts;
}

// The text a label must read back as: UTF-8, and each control character
// (C0 but the line break, DEL, C1) as U+FFFD.
std::string Shown(const std::string& bytes) {
    std::string out;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        const bool control = (b < 0x20 && b != '\n') || (b >= 0x7F && b < 0xA0);
        out += control ? std::string("\xEF\xBF\xBD") : quorwin::Latin1ToUtf8(std::string(1, ch));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace quorwin;
    const std::vector<std::string> texts = Texts(data, size);
    std::vector<DeviceInfo> round;
    for (std::size_t i = 0; i < texts.size() && round.size() < 16; i += 3) {
        DeviceInfo d;
        d.mac = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(i / 3)};
        d.loader_mode = static_cast<uint16_t>((i / 3) & 1);
        SetText(d.system_name, &d.system_name_len, kShortTextMax, texts[i]);
        SetText(d.product_name, &d.product_name_len, kProductNameMax, i + 1 < texts.size() ? texts[i + 1] : "");
        SetText(d.firmware_version, &d.firmware_version_len, kShortTextMax, i + 2 < texts.size() ? texts[i + 2] : "");
        round.push_back(d);
    }
    WatchInventory inventory;
    inventory.Round(round, 1);
    const std::string text = MetricsText(inventory, WatchCounters{});
    if (!testsupport::ValidUtf8(text) || text.empty() || text.back() != '\n') std::abort();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b < 0x20 && b != '\n') || b == 0x7F) std::abort();
        if (b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) std::abort();  // a C1 control as UTF-8
    }

    std::map<std::string, int> samples;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) continue;
        testsupport::Sample s;
        if (!testsupport::ParseSample(line, &s)) std::abort();
        ++samples[s.name];
        if (s.name != "quorwin_switch_info") continue;
        const std::size_t n = std::stoul(s.labels.at("mac").substr(15), nullptr, 16);
        const DeviceColumns c = ColumnsOf(round.at(n));
        if (s.labels.at("name") != Shown(c.system_name) || s.labels.at("product") != Shown(c.product) ||
            s.labels.at("firmware") != Shown(c.firmware)) {
            std::abort();
        }
    }
    for (const char* metric : {"quorwin_switch_up", "quorwin_switch_info", "quorwin_switch_loader",
                               "quorwin_switch_last_seen_timestamp_seconds"}) {
        if (samples[metric] != static_cast<int>(round.size())) std::abort();
    }
    return 0;
}
