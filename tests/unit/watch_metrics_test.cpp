// SPDX-License-Identifier: GPL-3.0-or-later
// The watch's metrics page: every line one comment or one sample of an
// expected metric, whatever names the switches chose.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "operations/metrics_text.h"
#include "support/prometheus_sample.h"
#include "watch_devices.h"

using namespace quorwin;
using testsupport::ParseSample;
using testsupport::Sample;
using testsupport::ValidUtf8;

namespace {

DeviceInfo Switch(uint8_t last, const std::string& name = "core", const std::string& product = "QS-2400",
                  const std::string& firmware = "1.0.0") {
    return test::WatchedSwitch(last, name, product, firmware);
}

const char* const kPerSwitch[] = {"quorwin_switch_up", "quorwin_switch_info", "quorwin_switch_last_seen_timestamp_seconds",
                                  "quorwin_switch_loader"};

}  // namespace

// Names chosen to break the format: an early quote ending the value and a
// forged series after it, a line break starting a sample of its own, a
// backslash before the closing quote, Latin-1 bytes that are no UTF-8.
TEST(WatchMetrics, HostileNamesStayInsideTheirLabel) {
    // Each name, and the label it must read back as: UTF-8, and a control
    // character other than the line break (escaped by the format) replaced
    // by U+FFFD, so that no page fetched to a terminal can drive it.
    const std::vector<std::pair<std::string, std::string>> named = {
        {"a\"} 1\nquorwin_switch_up{mac=\"x", "a\"} 1\nquorwin_switch_up{mac=\"x"},
        {"line\nquorwin_switch_up 0", "line\nquorwin_switch_up 0"},
        {"ends in \\", "ends in \\"},
        {"\\\"", "\\\""},
        {"caf\xE9 \xFF\x80", "caf\xC3\xA9 \xC3\xBF\xEF\xBF\xBD"},
        {"tab\there\r", "tab\xEF\xBF\xBDhere\xEF\xBF\xBD"},
        {"\x1B]0;x\x07\x9B" "2J\x7F", "\xEF\xBF\xBD]0;x\xEF\xBF\xBD\xEF\xBF\xBD" "2J\xEF\xBF\xBD"},
        {"# HELP x y", "# HELP x y"},
        {"", ""},
    };
    std::vector<std::string> names;
    for (const auto& n : named) names.push_back(n.first);
    WatchInventory inventory;
    std::vector<DeviceInfo> round;
    for (std::size_t i = 0; i < names.size(); ++i) {
        round.push_back(Switch(static_cast<uint8_t>(i + 1), names[i], "P\"\\\n" + names[i], names[i].substr(0, 20)));
    }
    round.back().loader_mode = 1;
    inventory.Round(round, 1766000000123);
    WatchCounters counters;
    counters.discoveries = 7;
    counters.port_taken_total = 2;
    counters.turns_skipped_total = 3;
    counters.over_limit_total = 4;
    counters.forgotten_total = 5;
    const std::string text = MetricsText(inventory, counters);
    // Not one raw control byte but the line ends, C1 (as UTF-8) included.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        ASSERT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7F)) << "byte " << int(b) << " at " << i;
        if (b == 0xC2) {
            ASSERT_FALSE(static_cast<unsigned char>(text[i + 1]) <= 0x9F) << "a C1 control at " << i;
        }
    }

    ASSERT_TRUE(ValidUtf8(text));
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    std::map<std::string, std::vector<Sample>> samples;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) continue;
        Sample s;
        ASSERT_TRUE(ParseSample(line, &s));
        samples[s.name].push_back(s);
    }
    for (const char* metric : kPerSwitch) {
        SCOPED_TRACE(metric);
        ASSERT_EQ(samples[metric].size(), names.size()) << "one sample per switch, no forged one";
        for (const Sample& s : samples[metric]) EXPECT_EQ(s.labels.count("mac"), 1u);
    }
    // Each label reads back as the switch's text in UTF-8.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Sample& info = samples["quorwin_switch_info"][i];
        // The two names longer than a switch's name are plain ASCII: cut the same.
        const std::string name =
            names[i].size() > kShortTextMax ? named[i].second.substr(0, kShortTextMax) : named[i].second;
        EXPECT_EQ(info.labels.at("name"), name);
        EXPECT_EQ(info.labels.at("product"), "P\"\\\n" + named[i].second);
        EXPECT_EQ(info.value, "1");
    }
    EXPECT_EQ(samples["quorwin_switch_loader"].back().value, "1");
    EXPECT_EQ(samples["quorwin_switch_loader"].front().value, "0");
    EXPECT_EQ(samples["quorwin_switch_last_seen_timestamp_seconds"][0].value, "1766000000.123");
    EXPECT_EQ(samples["quorwin_watch_discoveries_total"].at(0).value, "7");
    ASSERT_EQ(samples["quorwin_watch_errors_total"].size(), 2u);
    EXPECT_EQ(samples["quorwin_watch_errors_total"][0].labels.at("kind"), "port_taken");
    EXPECT_EQ(samples["quorwin_watch_errors_total"][0].value, "2");
    EXPECT_EQ(samples["quorwin_watch_errors_total"][1].labels.at("kind"), "send_failed");
    // A turn another quorwin-cli held is no error; the bound and forgetting have counts of their own.
    EXPECT_EQ(samples["quorwin_watch_turns_skipped_total"].at(0).value, "3");
    EXPECT_EQ(samples["quorwin_watch_switches_over_limit_total"].at(0).value, "4");
    EXPECT_EQ(samples["quorwin_watch_forgotten_total"].at(0).value, "5");
}

TEST(WatchMetrics, EveryMetricHasHelpAndTypeBeforeItsSamples) {
    WatchInventory inventory(1);
    inventory.Round({Switch(1, "a", "QS", "1.0"), Switch(2, "b", "QS", "1.0")}, 1000);
    inventory.Round({Switch(1, "a", "QS", "1.0")}, 2000);  // 02 gone
    const std::string text = MetricsText(inventory, WatchCounters{});
    std::map<std::string, std::string> types;
    std::istringstream lines(text);
    std::string line;
    std::map<std::string, std::string> up;
    while (std::getline(lines, line)) {
        if (line.rfind("# TYPE ", 0) == 0) {
            const std::size_t blank = line.find(' ', 7);
            types[line.substr(7, blank - 7)] = line.substr(blank + 1);
            continue;
        }
        if (line.rfind("# HELP ", 0) == 0) continue;
        Sample s;
        ASSERT_TRUE(ParseSample(line, &s)) << line;
        EXPECT_EQ(types.count(s.name), 1u) << s.name << " has no TYPE line before its first sample";
        if (s.name == "quorwin_switch_up") up[s.labels["mac"]] = s.value;
    }
    EXPECT_EQ(up, (std::map<std::string, std::string>{{"02-51-57-00-01-01", "1"}, {"02-51-57-00-01-02", "0"}}));
    EXPECT_EQ(types["quorwin_watch_errors_total"], "counter");
    EXPECT_EQ(types["quorwin_switch_up"], "gauge");
    for (const char* counter : {"quorwin_watch_turns_skipped_total", "quorwin_watch_switches_over_limit_total",
                                "quorwin_watch_forgotten_total"}) {
        EXPECT_EQ(types[counter], "counter") << counter;
    }
}

TEST(WatchMetrics, LabelValueEscapesWhatTheFormatRequires) {
    const struct {
        std::string bytes, label;
    } cases[] = {
        {"plain", "plain"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"two\nlines", "two\\nlines"},
        {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
        // Control characters cannot be escaped in a label: each is replaced.
        {"esc\x1B[2J", "esc\xEF\xBF\xBD[2J"},
        {"\x01\x1F\x7F", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"c1\x80\x9B\x9F", "c1\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xA0 stays", "\xC2\xA0 stays"},
    };
    for (const auto& c : cases) EXPECT_EQ(LabelValue(c.bytes), c.label) << c.bytes;
}
