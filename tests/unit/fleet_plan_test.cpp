// SPDX-License-Identifier: GPL-3.0-or-later
// Choosing the switches of a fleet upgrade: every one of a product in
// address order, the ones left alone and why, canaries and waves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "operations/fleet_plan.h"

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
    found[6] = Switch(7, 0x0A4D0007, "QS-2400", "2.0.1 ");          // the same version, a blank more
    const std::string image(64, 'c');
    std::vector<JournalRecord> journal(2);
    journal[0].mac = found[7].mac;  // switch 8: upgraded with this image, says the journal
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
    // Switch 7 reads as the target, blank and all; switch 8 reports 1.0.0
    // now, whatever the journal says.
    const Want want[12] = {
        {SkipReason::None, 1, true},  {SkipReason::None, 2, true},
        {SkipReason::AlreadyCurrent, 0, false}, {SkipReason::None, 3, false},
        {SkipReason::Loader, 0, false}, {SkipReason::None, 3, false},
        {SkipReason::AlreadyCurrent, 0, false}, {SkipReason::None, 3, false},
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

// --target-version against what each switch reports: numbers compare as
// numbers, blanks around them aside; any other text only as the same bytes;
// the journal has no say once a version is asked for.
TEST(FleetPlan, TargetVersionAgainstWhatTheSwitchReports) {
    struct Case {
        const char* reported;
        const char* target;  // nullptr: none asked for
        bool allow_downgrade;
        bool journal_ok;  // the journal shows it upgraded with this image
        SkipReason skip;
    };
    const Case cases[] = {
        {"2.0.1", "2.0.1", false, false, SkipReason::AlreadyCurrent},
        {"2.0.1 ", "2.0.1", false, false, SkipReason::AlreadyCurrent},
        {" 2.0.1", " 2.0.1 ", false, false, SkipReason::AlreadyCurrent},
        {"2.1.0", "2.0.1", false, false, SkipReason::NewerThanTarget},
        {"2.1.0", "2.0.1", true, false, SkipReason::None},
        {"2.0.10", "2.0.9", false, false, SkipReason::NewerThanTarget},  // bytes would call it older
        {"2.0.9", "2.0.10", false, false, SkipReason::None},
        {"1.9.9", "2.0.1", false, false, SkipReason::None},
        {"1.0.0", "2.0.1", false, true, SkipReason::None},  // set back since the journal's "ok"
        {"3.0", "2.0.1", false, true, SkipReason::NewerThanTarget},
        {"2.0.1", "2.0.1", false, true, SkipReason::AlreadyCurrent},
        {"beta", "beta", false, false, SkipReason::AlreadyCurrent},
        {"Beta", "beta", false, false, SkipReason::None},
        {"beta ", "beta", false, false, SkipReason::None},
        {"2.0.1-rc1", "2.0.1", false, false, SkipReason::None},
        {"2.0.1", "2.0.1-rc1", false, false, SkipReason::None},
        {"2.0.1", nullptr, false, true, SkipReason::Journal},
        {"2.0.1", nullptr, false, false, SkipReason::None},
    };
    const std::string image(64, 'c');
    for (const Case& k : cases) {
        const DeviceInfo d = Switch(1, 0x0A4D0001, "QS-2400", k.reported);
        std::vector<JournalRecord> journal(1);
        journal[0].mac = d.mac;
        journal[0].result = k.journal_ok ? SwitchResult::Ok : SwitchResult::Failed;
        journal[0].image_sha256 = image;
        FleetChoice choice;
        if (k.target) choice.target_version = k.target;
        choice.allow_downgrade = k.allow_downgrade;
        choice.journal = &journal;
        choice.image_sha256 = image;
        const FleetPlan plan = BuildFleetPlan(ChooseAll({d}, std::nullopt), choice);
        ASSERT_EQ(plan.switches.size(), 1u);
        const std::string what = std::string("'") + k.reported + "' for '" + (k.target ? k.target : "(none)") +
                                 "'" + (k.allow_downgrade ? ", downgrade allowed" : "") +
                                 (k.journal_ok ? ", journal ok" : "");
        EXPECT_EQ(plan.switches[0].skip, k.skip) << what;
        EXPECT_EQ(plan.switches[0].Upgrades(), k.skip == SkipReason::None) << what;
    }
    EXPECT_STREQ(SkipReasonText(SkipReason::NewerThanTarget), "newer than target");
}

// A resumed run: every switch of the journal whose last record of a run
// that touched it is not "ok" with this image joins the candidates, found or
// not, once, of the product asked for.
TEST(FleetPlan, ResumeAddsTheUnfinished) {
    const std::string image(64, 'c'), other(64, 'd');
    auto rec = [&](uint8_t last, SwitchResult result, const std::string& sha, const char* product = "QS-2400") {
        JournalRecord r;
        r.mac = Switch(last, 0, "", "").mac;
        r.result = result;
        r.image_sha256 = sha;
        r.product = product;
        return r;
    };
    const std::vector<JournalRecord> journal = {
        rec(1, SwitchResult::Ok, image),                                          // done
        rec(2, SwitchResult::Ok, image),        rec(2, SwitchResult::Failed, image),  // undone since
        rec(3, SwitchResult::Abandoned, image),                                   // busy, or its answer lost
        rec(4, SwitchResult::NotConfirmed, image),
        rec(5, SwitchResult::NotStarted, image),
        rec(6, SwitchResult::Ok, other),                                          // another image
        rec(7, SwitchResult::Failed, image),    rec(7, SwitchResult::Ok, image),  // done at last
        rec(8, SwitchResult::Ok, image),        rec(8, SwitchResult::Skipped, image),  // done, left alone since
        rec(9, SwitchResult::Failed, image, "QS-800"),                            // another product
        rec(10, SwitchResult::Failed, image),                                     // named already
        rec(11, SwitchResult::Failed, image),                                     // answered, not named
        rec(12, SwitchResult::Failed, image),                                     // answers as a QS-800 now
        rec(3, SwitchResult::NotStarted, image),                                  // once only
    };
    const std::vector<DeviceInfo> found = {Switch(10, 0x0A4D000A, "QS-2400", "1.0.0"),
                                           Switch(11, 0x0A4D000B, "QS-2400", "1.0.0"),
                                           Switch(12, 0x0A4D000C, "QS-800", "1.0.0")};
    struct Want {
        uint8_t last;
        bool found;
    };
    auto check = [&](const std::optional<std::string>& product, const std::vector<Want>& want) {
        std::vector<FleetCandidate> candidates = {FleetCandidate{"10.77.0.10", true, found[0]}};
        AddUnfinished(journal, image, found, product, &candidates);
        ASSERT_EQ(candidates.size(), want.size() + 1) << product.value_or("every product");
        for (std::size_t i = 0; i < want.size(); ++i) {
            const FleetCandidate& c = candidates[i + 1];
            EXPECT_EQ(c.device.mac[5], want[i].last) << i;
            EXPECT_EQ(c.found, want[i].found) << i;
            EXPECT_TRUE(c.target.empty());
            if (c.found) {
                EXPECT_EQ(c.device.ip_address, 0x0A4D0000u + want[i].last);
            }
        }
    };
    check(std::string("QS-2400"), {{2, false}, {3, false}, {4, false}, {5, false}, {6, false}, {11, true}});
    check(std::nullopt,
          {{2, false}, {3, false}, {4, false}, {5, false}, {6, false}, {9, false}, {11, true}, {12, true}});

    // In the plan the silent ones have no wave and the rest are upgraded.
    std::vector<FleetCandidate> candidates;
    AddUnfinished(journal, image, found, std::string("QS-2400"), &candidates);
    FleetChoice choice;
    choice.journal = &journal;
    choice.image_sha256 = image;
    const FleetPlan plan = BuildFleetPlan(candidates, choice);
    ASSERT_EQ(plan.switches.size(), 7u);
    for (const FleetSwitch& s : plan.switches) {
        EXPECT_EQ(s.Upgrades(), s.candidate.found);
        EXPECT_EQ(s.skip, SkipReason::None);
    }
}

}  // namespace
}  // namespace quorwin
