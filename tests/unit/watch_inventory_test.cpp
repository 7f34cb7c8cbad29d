// SPDX-License-Identifier: GPL-3.0-or-later
// The watch's inventory over time: which events each discovery gives, and a
// restart from the state file telling only what changed meanwhile.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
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
    // The loader's answer carries no DHCP state: no change of it is told.
    EXPECT_EQ(fields, (std::vector<std::string>{"ip", "system_name", "firmware", "protocol_version", "loader"}));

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
    // No temporary file is left behind: the folder holds the state alone.
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.File("").c_str())) {
        while (const dirent* e = ::readdir(d)) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        }
        ::closedir(d);
    }
    EXPECT_EQ(names, std::vector<std::string>{"state.json"});
    EXPECT_FALSE(WriteFileAtomically(dir.File("no-such-folder/state.json"), "x", &error));
    EXPECT_FALSE(error.empty());
}

namespace {

// The fields of the one Changed event among `events` ("" when there is none).
std::map<std::string, std::pair<std::string, std::string>> Changes(const std::vector<WatchEvent>& events) {
    std::map<std::string, std::pair<std::string, std::string>> out;
    for (const WatchEvent& e : events) {
        if (e.kind != WatchEventKind::Changed) continue;
        for (const FieldChange& c : e.changes) out[c.field] = {c.before, c.after};
    }
    return out;
}

// Switch 5 as its loader answers: no DHCP state, and the texts given.
DeviceInfo InLoader(const std::string& name = "", const std::string& firmware = "", uint32_t ip = 0x0A4D0005u) {
    DeviceInfo d = Switch(5, name, "QS-2400", firmware);
    d.loader_mode = 1;
    d.ip_address = ip;
    return d;
}

using ChangeList = std::map<std::string, std::pair<std::string, std::string>>;

}  // namespace

// A loader answers without the texts it does not know: going into the loader
// and coming back tell the loader and what truly changed, never the blanks.
TEST(WatchInventory, TheLoaderTellsItselfNotItsBlanks) {
    DeviceInfo with_dhcp = Switch(5);
    with_dhcp.dhcp_enabled = 1;
    SetText(with_dhcp.location, &with_dhcp.location_len, kShortTextMax, "rack 3");
    DeviceInfo upgraded = with_dhcp;
    SetText(upgraded.firmware_version, &upgraded.firmware_version_len, kShortTextMax, "2.0.0");
    const ChangeList into = {{"loader", {"false", "true"}}};
    const ChangeList out = {{"loader", {"true", "false"}}};
    struct Case {
        const char* what;
        std::vector<Round> rounds;
        std::vector<ChangeList> changes;  // per round
    };
    const Case cases[] = {
        {"into the loader and back: the loader alone, both ways",
         {{with_dhcp}, {InLoader()}, {InLoader()}, {with_dhcp}},
         {{}, into, {}, out}},
        {"what a loader does carry still changes",
         {{with_dhcp}, {InLoader("", "", 0x0A4D0063u)}},
         {{}, {{"loader", {"false", "true"}}, {"ip", {"10.77.0.5", "10.77.0.99"}}}}},
        {"back with other firmware: that and the loader",
         {{with_dhcp}, {InLoader()}, {upgraded}},
         {{}, into, {{"loader", {"true", "false"}}, {"firmware", {"1.0.0", "2.0.0"}}}}},
        {"first seen in its loader: its texts filling in are no change",
         {{InLoader()}, {with_dhcp}, {with_dhcp}},
         {{}, out, {}}},
        {"a text emptied outside the loader is a change",
         {{with_dhcp}, {Switch(5, "")}},
         {{}, {{"system_name", {"core", ""}}, {"dhcp", {"Enable", "Disable"}}, {"location", {"rack 3", ""}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WatchInventory inventory(3);
        for (std::size_t i = 0; i < c.rounds.size(); ++i) {
            SCOPED_TRACE("round " + std::to_string(i));
            EXPECT_EQ(Changes(inventory.Round(c.rounds[i], 1000 * static_cast<int64_t>(i))), c.changes[i]);
        }
    }
    // What the inventory keeps of a switch in its loader: the texts last
    // known, the loader flag as it answered.
    WatchInventory inventory(3);
    inventory.Round({with_dhcp}, 0);
    inventory.Round({InLoader()}, 1000);
    const DeviceColumns& kept = inventory.Switches().at("02-51-57-00-01-05").columns;
    EXPECT_TRUE(kept.loader);
    EXPECT_EQ(kept.dhcp, "Enable");
    EXPECT_EQ(kept.location, "rack 3");
    EXPECT_EQ(kept.system_name, "core");
}

// More switches than the inventory follows: those it has keep being
// followed, the others are counted, and forgetting makes room.
TEST(WatchInventory, FollowsUpToItsCapacityAndCountsTheRest) {
    WatchInventory inventory(1, 10000, 3);
    std::size_t refused = 0;
    EXPECT_EQ(Kinds(inventory.Round({Switch(1), Switch(2), Switch(3), Switch(4), Switch(5), Switch(4)}, 0, &refused)),
              (std::vector<std::string>{"appeared 01", "appeared 02", "appeared 03"}));
    EXPECT_EQ(refused, 2u) << "04 and 05, each once however often it answered";
    EXPECT_TRUE(inventory.Follows("02-51-57-00-01-02", 99));
    EXPECT_FALSE(inventory.Follows("02-51-57-00-01-04", 0));
    // 02 goes; a newcomer still finds no room while 02 is remembered.
    EXPECT_EQ(Kinds(inventory.Round({Switch(1), Switch(3), Switch(6)}, 1000, &refused)),
              (std::vector<std::string>{"gone 02"}));
    EXPECT_EQ(refused, 1u);
    // A discovery lists a newcomer whose place the round's forgetting frees.
    EXPECT_EQ(inventory.ForgettableAt(10000), 0u);
    EXPECT_EQ(inventory.ForgettableAt(10001), 1u);
    EXPECT_FALSE(inventory.Follows("02-51-57-00-01-06", 0, inventory.ForgettableAt(10000)));
    EXPECT_TRUE(inventory.Follows("02-51-57-00-01-06", 0, inventory.ForgettableAt(10001)));
    // Once 02 is forgotten, the newcomer has its place in the same round.
    EXPECT_EQ(Kinds(inventory.Round({Switch(1), Switch(3), Switch(6)}, 10001, &refused)),
              (std::vector<std::string>{"appeared 06", "forgotten 02"}));
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(inventory.Switches().size(), 3u);
    EXPECT_EQ(inventory.Switches().count("02-51-57-00-01-02"), 0u);

    // The documented bound, far above the 256 one discovery of the window lists.
    WatchInventory large;
    std::vector<DeviceInfo> many;
    for (int i = 0; i < 4100; ++i) {
        DeviceInfo d = Switch(1);
        d.mac[4] = static_cast<uint8_t>(i >> 8);
        d.mac[5] = static_cast<uint8_t>(i & 0xFF);
        many.push_back(d);
    }
    const std::vector<WatchEvent> appeared = large.Round(many, 0, &refused);
    EXPECT_EQ(appeared.size(), kWatchInventoryMax);
    EXPECT_EQ(kWatchInventoryMax, 4096u);
    EXPECT_EQ(refused, 4u);
    // A state with more switches than it follows is not taken.
    std::string state = large.StateJson(), error;
    WatchInventory smaller(3, 0, 100);
    EXPECT_FALSE(smaller.LoadState(state, &error));
    EXPECT_TRUE(smaller.Switches().empty());
}

// A switch gone for longer than the time set leaves the inventory and its
// state, told once; one that answers, or 0 for the time, is never forgotten.
TEST(WatchInventory, ForgetsASwitchGoneTooLong) {
    struct Case {
        const char* what;
        int64_t forget_after_ms;
        std::vector<std::pair<Round, int64_t>> rounds;  // answers, time
        std::vector<std::vector<std::string>> events;
    };
    const Case cases[] = {
        {"gone, then forgotten once the time is past, not at it",
         5000,
         {{{Switch(1)}, 0}, {{}, 1000}, {{}, 5000}, {{}, 5001}, {{}, 9000}},
         {{"appeared 01"}, {"gone 01"}, {}, {"forgotten 01"}, {}}},
        {"after forgetting it appears anew",
         500,
         {{{Switch(1)}, 0}, {{}, 1000}, {{Switch(1)}, 2000}},
         {{"appeared 01"}, {"gone 01", "forgotten 01"}, {"appeared 01"}}},
        {"never with 0", 0, {{{Switch(1)}, 0}, {{}, 1000}, {{}, 1000000000000}}, {{"appeared 01"}, {"gone 01"}, {}}},
        {"one that answers now and then is not forgotten, however long it is known",
         5000,
         {{{Switch(1)}, 0}, {{}, 4000}, {{Switch(1)}, 8000}, {{}, 12000}},
         {{"appeared 01"}, {"gone 01"}, {"back 01"}, {"gone 01"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WatchInventory inventory(1, c.forget_after_ms);
        for (std::size_t i = 0; i < c.rounds.size(); ++i) {
            SCOPED_TRACE("round " + std::to_string(i));
            EXPECT_EQ(Kinds(inventory.Round(c.rounds[i].first, c.rounds[i].second)), c.events[i]);
        }
    }
    // The event says when it was last seen; the state no longer has it.
    WatchInventory inventory(1, 500);
    inventory.Round({Switch(1), Switch(2)}, 1000);
    const std::vector<WatchEvent> events = inventory.Round({Switch(2)}, 2000);
    ASSERT_EQ(events.size(), 2u);
    const nlohmann::json j = nlohmann::json::parse(WatchEventJson(events[1]));
    EXPECT_EQ(j["event"], "forgotten");
    EXPECT_EQ(j["mac"], "02-51-57-00-01-01");
    EXPECT_EQ(j["last_seen"], "1970-01-01T00:00:01.000Z");
    EXPECT_EQ(inventory.StateJson().find("02-51-57-00-01-01"), std::string::npos);
}

// The state file is text for people too: no raw control character, and
// every byte of a switch's text comes back.
TEST(WatchInventory, StateWritesEveryControlEscapedAndReadsBackExactly) {
    std::string every;
    for (int b = 1; b < 0x20; ++b) every.push_back(static_cast<char>(b));
    every += "\x7f\x80\x9b\x9f\xa0\xff";
    WatchInventory inventory;
    inventory.Round({Switch(1, every.substr(0, 20), every.substr(20)), Switch(2)}, 1000);
    const std::string text = inventory.StateJson();
    ASSERT_FALSE(text.empty());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        EXPECT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7f)) << "byte " << int(b) << " at " << i;
        if (b == 0xC2 && i + 1 < text.size()) {
            const unsigned char next = static_cast<unsigned char>(text[i + 1]);
            EXPECT_FALSE(next >= 0x80 && next <= 0x9f) << "a C1 control at " << i;
        }
    }
    WatchInventory back;
    std::string error;
    ASSERT_TRUE(back.LoadState(text, &error)) << error;
    EXPECT_EQ(back.Switches().at("02-51-57-00-01-01").columns.system_name, every.substr(0, 20));
    EXPECT_EQ(back.Switches().at("02-51-57-00-01-01").columns.product, every.substr(20));
    EXPECT_EQ(back.StateJson(), text);
}
