// Choosing the switches of a fleet upgrade: every one of a product in
// address order, the ones left alone and why, canaries and waves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/fleet_plan.h"

namespace quorwin {
namespace {

DeviceInfo Switch(uint8_t last, uint32_t ip, const char* product, const char* firmware, bool loader = false) {
    DeviceInfo d;
    d.mac = {0x02, 0x51, 0x57, 0x00, 0x01, last};
    d.ip_address = ip;
    SetText(d.product_name, &d.product_name_len, kProductNameMax, product);
    SetText(d.firmware_version, &d.firmware_version_len, kShortTextMax, firmware);
    d.loader_mode = loader ? 1 : 0;
    return d;
}

std::vector<uint8_t> Lasts(const std::vector<FleetCandidate>& c) {
    std::vector<uint8_t> out;
    for (const FleetCandidate& x : c) out.push_back(x.device.mac[5]);
    return out;
}

TEST(FleetPlan, AllOfAProductInAddressOrder) {
    const std::vector<DeviceInfo> found = {
        Switch(1, 0x0A4D0020, "QS-2400", "1.0.0"), Switch(2, 0x0A4D000B, "QS-2400", "1.0.0"),
        Switch(3, 0x0A4D0015, "QS-1600P", "2.0.3"), Switch(5, 0x0A4D000C, "QS-2400", "1.0.0"),
        Switch(4, 0x0A4D000C, "QS-2400X", "1.0.0"),  // shares .12: MAC decides
        Switch(6, 0x09000001, "qs-2400", "1.0.0"),
    };
    EXPECT_EQ(Lasts(ChooseAll(found, std::nullopt)), (std::vector<uint8_t>{6, 2, 4, 5, 3, 1}));
    // The whole name, and its case: neither a prefix nor another spelling.
    EXPECT_EQ(Lasts(ChooseAll(found, std::string("QS-2400"))), (std::vector<uint8_t>{2, 5, 1}));
    EXPECT_TRUE(ChooseAll(found, std::string("QS-24")).empty());
    for (const FleetCandidate& c : ChooseAll(found, std::nullopt)) {
        EXPECT_TRUE(c.found);
        EXPECT_TRUE(c.target.empty());
    }
}

// Twelve switches chosen as all: which are left alone, and the waves of the
// rest with two canaries, three at once.
TEST(FleetPlan, SkipsCanariesAndWaves) {
    std::vector<DeviceInfo> found;
    for (uint8_t i = 1; i <= 12; ++i) found.push_back(Switch(i, 0x0A4D0000u + i, "QS-2400", "1.0.0"));
    found[2] = Switch(3, 0x0A4D0003, "QS-2400", "2.0.1");           // already current
    found[4] = Switch(5, 0x0A4D0005, "QS-2400", "1.0.0", true);     // in its loader
    found[6] = Switch(7, 0x0A4D0007, "QS-2400", "2.0.1 ");          // another version: a blank more
    const std::string image(64, 'c');
    std::vector<JournalRecord> journal(2);
    journal[0].mac = found[7].mac;  // switch 8: upgraded with this image
    journal[0].result = SwitchResult::Ok;
    journal[0].image_sha256 = image;
    journal[1].mac = found[8].mac;  // switch 9: with another one
    journal[1].result = SwitchResult::Ok;
    journal[1].image_sha256 = std::string(64, 'd');

    FleetChoice choice;
    choice.target_version = "2.0.1";
    choice.canary = 2;
    choice.at_once = 3;
    choice.journal = &journal;
    choice.image_sha256 = image;
    const FleetPlan plan = BuildFleetPlan(ChooseAll(found, std::nullopt), choice);

    struct Want {
        SkipReason skip;
        int wave;
        bool canary;
    };
    const Want want[12] = {
        {SkipReason::None, 1, true},  {SkipReason::None, 2, true},
        {SkipReason::AlreadyCurrent, 0, false}, {SkipReason::None, 3, false},
        {SkipReason::Loader, 0, false}, {SkipReason::None, 3, false},
        {SkipReason::None, 3, false}, {SkipReason::Journal, 0, false},
        {SkipReason::None, 4, false}, {SkipReason::None, 4, false},
        {SkipReason::None, 4, false}, {SkipReason::None, 5, false},
    };
    ASSERT_EQ(plan.switches.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
        const FleetSwitch& s = plan.switches[i];
        EXPECT_EQ(s.skip, want[i].skip) << "switch " << i + 1;
        EXPECT_EQ(s.wave, want[i].wave) << "switch " << i + 1;
        EXPECT_EQ(s.canary, want[i].canary) << "switch " << i + 1;
        EXPECT_EQ(s.Upgrades(), want[i].skip == SkipReason::None);
    }
    EXPECT_EQ(plan.Upgrades(), 9);
    EXPECT_EQ(plan.Waves(), 5);
    EXPECT_EQ(plan.canary, 2);
    EXPECT_STREQ(SkipReasonText(SkipReason::AlreadyCurrent), "already current");
}

// Switches named by the user: a loader is taken (whatever version it names),
// one that did not answer has no wave, the order is the user's.
TEST(FleetPlan, NamedSwitches) {
    auto named = [](const char* text, bool found, const DeviceInfo& d) { return FleetCandidate{text, found, d}; };
    const std::vector<FleetCandidate> candidates = {
        named("10.77.0.9", true, Switch(9, 0x0A4D0009, "QS-2400", "1.0.0")),
        named("02:51:57:00:01:05", true, Switch(5, 0x0A4D0005, "QS-2400", "2.0.1", true)),
        named("10.77.0.99", false, DeviceInfo{}),
        named("10.77.0.2", true, Switch(2, 0x0A4D0002, "QS-2400", "2.0.1")),
    };
    FleetChoice choice;
    choice.target_version = "2.0.1";
    choice.canary = 5;  // more than there are to upgrade
    const FleetPlan plan = BuildFleetPlan(candidates, choice);
    ASSERT_EQ(plan.switches.size(), 4u);
    EXPECT_EQ(plan.switches[0].candidate.target, "10.77.0.9");
    EXPECT_EQ(plan.switches[0].wave, 1);
    EXPECT_EQ(plan.switches[1].skip, SkipReason::None);
    EXPECT_EQ(plan.switches[1].wave, 2);
    EXPECT_EQ(plan.switches[2].skip, SkipReason::None);
    EXPECT_EQ(plan.switches[2].wave, 0);
    EXPECT_FALSE(plan.switches[2].Upgrades());
    EXPECT_EQ(plan.switches[3].skip, SkipReason::AlreadyCurrent);
    EXPECT_EQ(plan.canary, 2);
    EXPECT_EQ(plan.Upgrades(), 2);

    // Today's run: one at a time, each its own wave.
    const FleetPlan one = BuildFleetPlan(candidates, FleetChoice{});
    EXPECT_EQ(one.switches[0].wave, 1);
    EXPECT_EQ(one.switches[1].wave, 2);
    EXPECT_EQ(one.switches[3].wave, 3);
    EXPECT_EQ(one.canary, 0);
}

}  // namespace
}  // namespace quorwin
