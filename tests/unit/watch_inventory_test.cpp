// SPDX-License-Identifier: GPL-3.0-or-later
// The watch's inventory over time: which events each discovery gives, and a
// restart from the state file telling only what changed meanwhile.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "operations/watch_inventory.h"
#include "protocol/session_replies.h"
#include "protocol_test_support.h"
#include "watch_devices.h"

using namespace quorwin;

namespace {

DeviceInfo Switch(uint8_t last, const std::string& name = "core", const std::string& product = "QS-2400",
                  const std::string& firmware = "1.0.0") {
    return test::WatchedSwitch(last, name, product, firmware);
}

// "kind MAC-last-byte" for each event, to compare whole rounds at once.
std::vector<std::string> Kinds(const std::vector<WatchEvent>& events) {
    std::vector<std::string> out;
    for (const WatchEvent& e : events) out.push_back(std::string(WatchEventName(e.kind)) + " " + e.mac.substr(15));
    return out;
}

using Round = std::vector<DeviceInfo>;

}  // namespace

// Each case: the discoveries in turn, and the events each gives.
TEST(WatchInventory, EventsOverRounds) {
    DeviceInfo renamed = Switch(1, "edge");
    DeviceInfo in_loader = Switch(2);
    in_loader.loader_mode = 1;
    DeviceInfo factory = Switch(3);
    factory.ip_address = kFactoryDefaultAddress;
    factory.dhcp_enabled = 1;
    struct Case {
        const char* what;
        int missed_limit;
        std::vector<Round> rounds;
        std::vector<std::vector<std::string>> events;
    };
    const Case cases[] = {
        {"a new switch appears once", 3, {{Switch(1)}, {Switch(1)}}, {{"appeared 01"}, {}}},
        {"gone after N misses, not N-1, and told once",
         3,
         {{Switch(1), Switch(2)}, {Switch(2)}, {Switch(2)}, {Switch(2)}, {Switch(2)}},
         {{"appeared 01", "appeared 02"}, {}, {}, {"gone 01"}, {}}},
        {"a miss between answers restarts the count",
         2,
         {{Switch(1)}, {}, {Switch(1)}, {}, {}},
         {{"appeared 01"}, {}, {}, {}, {"gone 01"}}},
        {"back after gone", 1, {{Switch(1)}, {}, {Switch(1)}}, {{"appeared 01"}, {"gone 01"}, {"back 01"}}},
        {"back and changed together", 1, {{Switch(1)}, {}, {renamed}}, {{"appeared 01"}, {"gone 01"}, {"back 01", "changed 01"}}},
        {"a change of name", 3, {{Switch(1)}, {renamed}, {renamed}}, {{"appeared 01"}, {"changed 01"}, {}}},
        {"into its loader", 3, {{Switch(2)}, {in_loader}}, {{"appeared 02"}, {"changed 02"}}},
        {"the factory address, once while it stays there",
         3,
         {{factory}, {factory}, {Switch(3)}, {factory}},
         {{"appeared 03", "factory_address 03"}, {}, {"changed 03"}, {"changed 03", "factory_address 03"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WatchInventory inventory(c.missed_limit);
        ASSERT_EQ(c.rounds.size(), c.events.size());
        for (std::size_t i = 0; i < c.rounds.size(); ++i) {
            SCOPED_TRACE("round " + std::to_string(i));
            EXPECT_EQ(Kinds(inventory.Round(c.rounds[i], 1000 * static_cast<int64_t>(i))), c.events[i]);
        }
    }
}

TEST(WatchInventory, ChangedNamesEachFieldWithOldAndNewValues) {
    WatchInventory inventory;
    inventory.Round({Switch(1)}, 0);
    DeviceInfo d = Switch(1, "b\xE9ta");
    d.ip_address = 0x0A4D0063;
    d.dhcp_enabled = 1;
    d.loader_mode = 1;
    SetText(d.firmware_version, &d.firmware_version_len, kShortTextMax, "1.1.0");
    d.protocol_version = 3;
    const std::vector<WatchEvent> events = inventory.Round({d}, 1000);
    ASSERT_EQ(events.size(), 1u);
    std::vector<std::string> fields;
    for (const FieldChange& c : events[0].changes) fields.push_back(c.field);
    EXPECT_EQ(fields, (std::vector<std::string>{"ip", "dhcp", "system_name", "firmware", "protocol_version", "loader"}));

    // Latin-1 bytes come out as UTF-8, the loader as booleans.
    const nlohmann::json j = nlohmann::json::parse(WatchEventJson(events[0]));
    EXPECT_EQ(j["event"], "changed");
    EXPECT_EQ(j["mac"], "02-51-57-00-01-01");
    EXPECT_EQ(j["time"], "1970-01-01T00:00:01.000Z");
    EXPECT_EQ(j["changes"]["system_name"]["old"], "core");
    EXPECT_EQ(j["changes"]["system_name"]["new"], "b\xC3\xA9ta");
    EXPECT_EQ(j["changes"]["ip"]["old"], "10.77.0.1");
    EXPECT_EQ(j["changes"]["ip"]["new"], "10.77.0.99");
    EXPECT_EQ(j["changes"]["loader"]["old"], false);
    EXPECT_EQ(j["changes"]["loader"]["new"], true);
}

// An event line goes to a terminal with --events -: a switch's name must not
// break the line or drive the terminal (LF, DEL, the C1 CSI), and reads back.
TEST(WatchInventory, EventLinesWriteEveryControlEscaped) {
    WatchInventory inventory;
    const std::string name = "a\nb\x9b" "2J\x7f";
    const std::vector<WatchEvent> events = inventory.Round({Switch(1, name)}, 1000);
    ASSERT_EQ(events.size(), 1u);
    const std::string line = WatchEventJson(events[0]);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x7f'), std::string::npos) << line;
    EXPECT_EQ(line.find("\xC2\x9B"), std::string::npos) << line;
    EXPECT_NE(line.find("\\u000a"), std::string::npos) << line;
    EXPECT_NE(line.find("\\u009b"), std::string::npos) << line;
    EXPECT_NE(line.find("\\u007f"), std::string::npos) << line;
    EXPECT_EQ(nlohmann::json::parse(line)["system_name"], "a\nb\xC2\x9B" "2J\x7f");
}

TEST(WatchInventory, RestartFromStateTellsOnlyWhatChangedMeanwhile) {
    test::TempDir dir;
    const std::string path = dir.File("state.json");
    {
        WatchInventory before(2);
        before.Round({Switch(1, "na\xEFve \"q\"\n"), Switch(2), Switch(3)}, 5000);
        before.Round({Switch(1, "na\xEFve \"q\"\n"), Switch(2)}, 6000);  // 03 missed once
        std::string error;
        ASSERT_TRUE(WriteFileAtomically(path, before.StateJson(), &error)) << error;
    }
    std::string text;
    {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        const std::size_t n = std::fread(buf, 1, sizeof buf, f);
        std::fclose(f);
        text.assign(buf, n);
    }
    WatchInventory after(2);
    std::string error;
    ASSERT_TRUE(after.LoadState(text, &error)) << error;
    ASSERT_EQ(after.Switches().size(), 3u);
    EXPECT_EQ(after.Switches().at("02-51-57-00-01-01").columns.system_name, "na\xEFve \"q\"\n");
    EXPECT_EQ(after.Switches().at("02-51-57-00-01-03").missed, 1);
    EXPECT_EQ(after.Switches().at("02-51-57-00-01-02").last_seen_ms, 6000);
    // 01 unchanged: nothing; 02 renamed meanwhile; 03 missed its second round; 04 new.
    EXPECT_EQ(Kinds(after.Round({Switch(1, "na\xEFve \"q\"\n"), Switch(2, "moved"), Switch(4)}, 9000)),
              (std::vector<std::string>{"changed 02", "appeared 04", "gone 03"}));
}

TEST(WatchInventory, LoadStateRefusesWhatItDidNotWrite) {
    WatchInventory inventory;
    inventory.Round({Switch(1)}, 0);
    const std::string good = inventory.StateJson();
    const char* const bad[] = {
        "",
        "[]",
        "{\"version\": 2, \"switches\": []}",
        "{\"version\": 1}",
        "{\"version\": 1, \"switches\": [{\"mac\": \"nonsense\"}]}",
        "{\"version\": 1, \"switches\": [{\"mac\": \"02:51:57:00:01:01\", \"ip\": \"1\"}]}",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        WatchInventory loaded;
        loaded.Round({Switch(9)}, 0);
        std::string error;
        EXPECT_FALSE(loaded.LoadState(text, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(loaded.Switches().count("02-51-57-00-01-09"), 1u) << "a refused state leaves the inventory alone";
    }
    // A name above U+00FF was never a switch's byte.
    std::string foreign = good;
    const std::size_t at = foreign.find("\"core\"");
    ASSERT_NE(at, std::string::npos);
    foreign.replace(at, 6, "\"\xE2\x82\xAC\"");
    std::string error;
    EXPECT_FALSE(WatchInventory().LoadState(foreign, &error));
    EXPECT_TRUE(WatchInventory().LoadState(good, &error)) << error;
}

TEST(WatchInventory, WriteFileAtomicallyReplacesTheWholeFile) {
    test::TempDir dir;
    const std::string path = dir.File("state.json");
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(path, std::string(5000, 'x'), &error)) << error;
    ASSERT_TRUE(WriteFileAtomically(path, "short\n", &error)) << error;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "short\n");
    EXPECT_NE(::access((path + ".tmp").c_str(), F_OK), 0) << "no temporary file is left behind";
    EXPECT_FALSE(WriteFileAtomically(dir.File("no-such-folder/state.json"), "x", &error));
    EXPECT_FALSE(error.empty());
}
