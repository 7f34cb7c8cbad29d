// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated switches driven in-process with a fake clock: what they answer
// is what the program's end-to-end tests rely on, so it is checked against the
// core's own decoder and encoder.
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/device_info.h"
#include "engine.h"
#include "protocol/packet_header.h"
#include "protocol/tftp_packets.h"
#include "switchsim_requests.h"

namespace quorwin::sim {
namespace {

using namespace testing;

SwitchConfig Switch(uint8_t last, const std::string& password = "pw") {
    SwitchConfig c;
    c.mac = {0x00, 0x11, 0x22, 0x33, 0x44, last};
    c.ip = 0x0A4D000Au + last;
    c.password = password;
    c.reboot_ms = 1000;
    return c;
}

// parse is what ParseTlvs returned: 1 for the well-formed descriptions in these tests, 0 for the
// one with an over-long name.
struct Decoded {
    PacketHeader h;
    DeviceInfo info;
    int parse = 0;
};

// The header is decoded first because its command tells FillFromHeader whether the reply came from
// a loader. ParseTlvs then gets only the bytes behind the header and the same info, so what it
// needs from the header must already be in there. The datagram must be at least kHeaderSize long,
// as the length of the fields is found by subtraction.
Decoded Decode(const Outgoing& o) {
    Decoded r;
    r.h = DecodeHeader(o.bytes.data(), o.bytes.size());
    FillFromHeader(r.h, &r.info, r.h.command == CMD_LOADER_DISCOVER_REPLY);
    r.parse = ParseTlvs(o.bytes.data() + kHeaderSize, o.bytes.size() - kHeaderSize, &r.info);
    return r;
}

// Delivers and collects at the same moment, so a reply held back by delay_ms is not in the result.
// Tests of delays call OnManagement and TakeDue themselves.
std::vector<Outgoing> Exchange(SimEngine& e, int64_t now, const Datagram& d) {
    e.OnManagement(now, d);
    return e.TakeDue(now);
}

TEST(SwitchSimEngine, DiscoveryIsAnsweredByEverySwitchInItsOwnForm) {
    SwitchConfig normal = Switch(1);
    normal.product_name = "QS-2400";
    normal.system_name = "core";
    normal.dhcp = 1;
    normal.extra = 0x1234;
    SwitchConfig old = Switch(2);
    old.interface_version = 1;
    old.dhcp = 1;
    SwitchConfig loader = Switch(3);
    loader.loader = true;
    SimEngine e({normal, old, loader}, kProduct);

    // The all-zero MAC addresses a discovery to every switch.
    auto out = Exchange(e, 0, Request(CMD_DISCOVER, Mac{}, 0));
    ASSERT_EQ(out.size(), 3u);
    const uint16_t commands[] = {CMD_DISCOVER_REPLY, CMD_DISCOVER_REPLY, CMD_LOADER_DISCOVER_REPLY};
    // Replies come in the order the switches were given to the engine, which is why out[i] can be
    // held against state(i).
    for (std::size_t i = 0; i < 3; ++i) {
        Decoded r = Decode(out[i]);
        EXPECT_EQ(out[i].channel, kManagementChannel);
        // The reply goes to the broadcast address, not to the address the request came from.
        EXPECT_EQ(out[i].dst_ip, 0xFFFFFFFFu);
        EXPECT_EQ(out[i].dst_port, kClientPort);
        EXPECT_EQ(r.h.command, commands[i]);
        EXPECT_EQ(r.h.reply_flag, 1);
        EXPECT_EQ(r.h.product_id, kProduct);
        EXPECT_EQ(r.h.mac, e.state(static_cast<int>(i)).cfg.mac);
        EXPECT_EQ(r.parse, 1);
        EXPECT_EQ(r.info.ip_address, e.state(static_cast<int>(i)).cfg.ip);
        EXPECT_EQ(r.info.subnet_mask, 0xFFFFFF00u);
        EXPECT_EQ(r.info.gateway, 0x0A4D0001u);
    }
    Decoded first = Decode(out[0]);
    EXPECT_EQ(TextOf(first.info.system_name, first.info.system_name_len), "core");
    EXPECT_EQ(TextOf(first.info.firmware_version, first.info.firmware_version_len), "1.0.0");
    EXPECT_EQ(first.info.dhcp_enabled, 1);
    const uint8_t extra_be[] = {0x12, 0x34};
    // Compared as bytes, since extra_word keeps the order of the wire. Read as a number on a
    // little-endian host it would be 0x3412.
    EXPECT_EQ(std::memcmp(&first.info.extra_word, extra_be, 2), 0);
    // Interface version 1: the 5-byte DHCP field, which only a decoder told
    // the right interface version reads correctly.
    EXPECT_EQ(Decode(out[1]).info.dhcp_enabled, 1);
    EXPECT_EQ(Decode(out[1]).info.interface_version, 1);
}

TEST(SwitchSimEngine, RequestsNotMeantForItAreIgnored) {
    SimEngine e({Switch(1)}, kProduct);
    const Mac mine = e.state(0).cfg.mac;
    const Mac other{0, 0x11, 0x22, 0x33, 0x44, 9};
    // The refresh and the set carry the right password, so only the address can be the reason for
    // the silence. The last two arguments of Request are the product id and the reply flag.
    struct Case { const char* name; Datagram d; } cases[] = {
        {"a reply, not a request", Request(CMD_DISCOVER, Mac{}, 0, {}, kProduct, 1)},
        {"foreign product", Request(CMD_DISCOVER, Mac{}, 0, {}, kProduct + 1)},
        {"another switch's MAC", Request(CMD_DHCP_REFRESH, other, 1, PasswordTlv("pw"))},
        {"set to the all-zero MAC", Request(CMD_SET, Mac{}, 1, PasswordTlv("pw"))},
        {"shorter than a header", Datagram{kClientIp, kClientPort, {0, 2, 0, 0}}},
    };
    for (const Case& c : cases) EXPECT_TRUE(Exchange(e, 0, c.d).empty()) << c.name;
    // The same switch does answer a discovery sent to its own MAC, so the silence above came from
    // the requests and not from a switch that answers nothing.
    EXPECT_EQ(Exchange(e, 0, Request(CMD_DISCOVER, mine, 0)).size(), 1u);
}

// One switch goes through four stages: a refused change, an accepted one, DHCP turned on, and a
// new password. Each stage starts from what the one before left behind, so they cannot be
// reordered.
TEST(SwitchSimEngine, SetChecksThePasswordAndAppliesConfiguration) {
    SimEngine e({Switch(1, "secret")}, kProduct);
    const Mac mac = e.state(0).cfg.mac;
    DeviceInfo req;
    req.interface_version = 2;
    SetText(req.password, &req.password_len, kShortTextMax, "wrong");
    SetText(req.system_name, &req.system_name_len, kShortTextMax, "renamed");
    req.ip_address = 0x0A4D0063;
    req.subnet_mask = 0xFFFF0000;
    req.gateway = 0x0A4D00FE;

    // A wrong password is answered, not ignored: the reply carries the request's sequence and
    // RESULT_PASSWORD.
    auto out = Exchange(e, 0, Request(CMD_SET, mac, 7, SettingTlvs(req, DHCP_UNCHANGED)));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Decode(out[0]).h.command, CMD_SET_REPLY);
    EXPECT_EQ(ResultOf(Decode(out[0]).h), RESULT_PASSWORD);
    EXPECT_EQ(Decode(out[0]).h.sequence, 7);
    // Nothing of the refused request was applied: the name is still the default and the address
    // still 10.77.0.11.
    EXPECT_EQ(e.state(0).cfg.system_name, "switch");
    EXPECT_EQ(e.state(0).cfg.ip, 0x0A4D000Bu);

    // Only the password differs from the refused request, so the new result can have no other
    // cause.
    SetText(req.password, &req.password_len, kShortTextMax, "secret");
    out = Exchange(e, 0, Request(CMD_SET, mac, 8, SettingTlvs(req, DHCP_UNCHANGED)));
    ASSERT_EQ(out.size(), 1u);
    Decoded ok = Decode(out[0]);
    EXPECT_EQ(ResultOf(ok.h), RESULT_OK);
    EXPECT_EQ(ok.h.sequence, 8);
    EXPECT_EQ(TextOf(ok.info.system_name, ok.info.system_name_len), "renamed");
    EXPECT_EQ(ok.info.ip_address, 0x0A4D0063u);
    EXPECT_EQ(ok.info.subnet_mask, 0xFFFF0000u);
    EXPECT_EQ(ok.info.gateway, 0x0A4D00FEu);

    // DHCP turned on: the request carries 0.0.0.0, the switch takes a pool address.
    req.dhcp_enabled = 1;
    out = Exchange(e, 0, Request(CMD_SET, mac, 9, SettingTlvs(req, DHCP_TURN_ON)));
    Decoded dhcp = Decode(out.at(0));
    EXPECT_EQ(dhcp.info.dhcp_enabled, 1);
    EXPECT_EQ(dhcp.info.ip_address, 0x0A4D00C8u);

    // Password change, then only the new password is accepted.
    DeviceInfo pw;
    SetText(pw.password, &pw.password_len, kShortTextMax, "secret");
    SetText(pw.new_password, &pw.new_password_len, kShortTextMax, "n3w");
    EXPECT_EQ(ResultOf(Decode(Exchange(e, 0, Request(CMD_SET, mac, 10, SettingTlvs(pw, 0))).at(0)).h),
              RESULT_OK);
    EXPECT_EQ(ResultOf(Decode(Exchange(e, 0, Request(CMD_DHCP_REFRESH, mac, 11, PasswordTlv("secret"))).at(0)).h),
              RESULT_PASSWORD);
    Decoded refreshed = Decode(Exchange(e, 0, Request(CMD_DHCP_REFRESH, mac, 12, PasswordTlv("n3w"))).at(0));
    EXPECT_EQ(refreshed.h.command, CMD_DHCP_REFRESH);
    EXPECT_EQ(ResultOf(refreshed.h), RESULT_OK);
    EXPECT_EQ(refreshed.info.ip_address, 0x0A4D00C9u);
}

TEST(SwitchSimEngine, HeaderFaultsAreApplied) {
    // set puts one fault into an otherwise healthy configuration, and replies is the number of
    // datagrams expected for one request. A null check means that only the number matters.
    struct Case {
        const char* name;
        void (*set)(SwitchConfig&);
        std::size_t replies;
        void (*check)(const Decoded&);
    } cases[] = {
        {"wrong sequence", [](SwitchConfig& c) { c.wrong_sequence = 1; }, 1,
         [](const Decoded& r) { EXPECT_EQ(r.h.sequence, 6); }},
        {"foreign product id", [](SwitchConfig& c) { c.foreign_product_id = true; }, 1,
         [](const Decoded& r) { EXPECT_NE(r.h.product_id, kProduct); }},
        {"reply flag 2", [](SwitchConfig& c) { c.reply_flag = 2; }, 1,
         [](const Decoded& r) { EXPECT_EQ(r.h.reply_flag, 2); }},
        {"duplicates", [](SwitchConfig& c) { c.duplicate_replies = 2; }, 3,
         [](const Decoded& r) { EXPECT_EQ(r.h.sequence, 5); }},
        {"silent", [](SwitchConfig& c) { c.silent = true; }, 0, nullptr},
        {"refused with text", [](SwitchConfig& c) { c.trigger_result = 255; c.result_text = "Busy"; }, 1,
         [](const Decoded& r) {
             EXPECT_EQ(ResultOf(r.h), 255);
             EXPECT_STREQ(r.info.message, "Busy");
         }},
        {"over-long product name", [](SwitchConfig& c) { c.long_text = true; }, 1, nullptr},
    };
    for (const Case& c : cases) {
        SwitchConfig cfg = Switch(1);
        c.set(cfg);
        SimEngine e({cfg}, kProduct);
        // An upgrade trigger is used for all cases because trigger_result and result_text act on
        // its reply. With sequence 5, wrong_sequence 1 gives 6, and duplicate_replies 2 gives
        // three datagrams: the reply and two more.
        auto out = Exchange(e, 0, Request(CMD_UPGRADE_TRIGGER, cfg.mac, 5, PasswordTlv("pw")));
        EXPECT_EQ(out.size(), c.replies) << c.name;
        for (const Outgoing& o : out)
            if (c.check) c.check(Decode(o));
    }
    // The over-long name shows in the description, which the core must reject.
    SwitchConfig cfg = Switch(1);
    cfg.long_text = true;
    SimEngine e({cfg}, kProduct);
    EXPECT_EQ(Decode(Exchange(e, 0, Request(CMD_DISCOVER, Mac{}, 0)).at(0)).parse, 0);
}

// A request at 1000 with a delay of 300 is due at 1300. One millisecond earlier nothing comes out,
// and the early TakeDue does not lose the reply. The due time itself counts as due.
TEST(SwitchSimEngine, DelayedRepliesWaitForTheirTime) {
    SwitchConfig cfg = Switch(1);
    cfg.delay_ms = 300;
    SimEngine e({cfg}, kProduct);
    e.OnManagement(1000, Request(CMD_DISCOVER, Mac{}, 0));
    EXPECT_TRUE(e.TakeDue(1299).empty());
    EXPECT_EQ(e.NextDeadline(), 1300);
    EXPECT_EQ(e.TakeDue(1300).size(), 1u);
}

}  // namespace
}  // namespace quorwin::sim

namespace quorwin::sim {
namespace {

// A test changes the switches while the program under test keeps running:
// silent, renamed, in its loader, then back to normal.
TEST(SwitchSimEngine, ReconfigureChangesWhatTheSwitchesAnswer) {
    SimEngine e({Switch(1), Switch(2)}, kProduct);
    std::vector<std::string> changes;
    e.on_event = [&changes](const SimEvent& ev) { changes.push_back(ev.Text("change")); };
    SwitchConfig silent = Switch(1);
    silent.silent = true;
    SwitchConfig renamed = Switch(2);
    renamed.system_name = "edge";
    renamed.loader = true;
    // Configurations are matched to the running switches by position, so the list must have one
    // entry for each switch, in the same order.
    ASSERT_TRUE(e.Reconfigure(10, {silent, renamed}));
    EXPECT_EQ(changes, (std::vector<std::string>{"reconfigured", "reconfigured"}));

    auto out = Exchange(e, 20, Request(CMD_DISCOVER, Mac{}, 0));
    ASSERT_EQ(out.size(), 1u) << "the silent switch no longer answers";
    const Decoded d = Decode(out[0]);
    EXPECT_EQ(d.h.command, CMD_LOADER_DISCOVER_REPLY);
    EXPECT_EQ(d.h.mac, renamed.mac);
    EXPECT_STREQ(d.info.system_name, "edge");

    EXPECT_FALSE(e.Reconfigure(30, {Switch(1)})) << "another number of switches is refused";
    // One answer means that the silent switch is still silent: the refused list was not applied
    // even in part.
    EXPECT_EQ(Exchange(e, 40, Request(CMD_DISCOVER, Mac{}, 0)).size(), 1u) << "and changes nothing";
    // Both switches answer again, so silence and loader mode last only until the next accepted
    // configuration.
    ASSERT_TRUE(e.Reconfigure(50, {Switch(1), Switch(2)}));
    EXPECT_EQ(Exchange(e, 60, Request(CMD_DISCOVER, Mac{}, 0)).size(), 2u);
}

}  // namespace
}  // namespace quorwin::sim
