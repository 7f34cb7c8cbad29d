// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's event record is the referee of the soak and of tests: each
// request a switch took or dropped, each datagram it sent or dropped on
// purpose, each change of its state. These tests hold it to what the switch
// really did.
#include <gtest/gtest.h>

#include <map>

#include "engine.h"
#include "protocol/device_info.h"
#include "protocol/packet_header.h"
#include "operations/sha256.h"
#include "switchsim_requests.h"

namespace quorwin::sim {
namespace {

using namespace testing;

// Runs SimEngine under a fake clock and compares the events it reports through on_event with the
// datagrams it hands out. A Recorder attached to the engine gathers the events, and the tests pick
// them by kind and match them to requests by sequence, so each request in a test has its own
// number. OnManagement takes a request in, and TakeDue must follow before the replies can be
// counted. Switch gives the configuration, with its argument ending the MAC and added to
// 10.77.0.32. Two tests need no engine: they check the line format and the SHA-256 digest alone.
SwitchConfig Switch(uint8_t last) {
    SwitchConfig c;
    c.mac = {0x02, 0x51, 0x57, 0x00, 0x09, last};
    c.ip = 0x0A4D0020u + last;
    c.password = "pw";
    return c;
}

// Keeps the events in the order they were reported. Attach stores this in the engine's callback,
// so a Recorder must stay where it is, neither moved nor destroyed, as long as its engine can
// still report.
struct Recorder {
    std::vector<SimEvent> events;
    void Attach(SimEngine& e) {
        e.on_event = [this](const SimEvent& ev) {
            // Every event goes through the line format, as the soak reads it.
            SimEvent back;
            // A line that does not parse fails the test but ends only this callback: the engine
            // runs on and the event is missing from the list.
            ASSERT_TRUE(ParseEventLine(FormatEventLine(ev), &back)) << FormatEventLine(ev);
            events.push_back(back);
        };
    }
    std::vector<SimEvent> Of(const std::string& kind) const {
        std::vector<SimEvent> out;
        for (const SimEvent& e : events)
            if (e.Text("event") == kind) out.push_back(e);
        return out;
    }
};

TEST(SwitchSimEvents, LinesReadBackExactly) {
    SimEvent e;
    e.Add("ms", int64_t{-12}).Add("mac", "02:51:57:00:09:01").Add("event", "state");
    // Holds what a quoted text must escape: quotes, a backslash, control characters, bytes above
    // ASCII and a NUL. The explicit length carries the string past the NUL. The number beside it,
    // 2 to the 40th, does not fit into 32 bits.
    e.Add("location", std::string("B\xFCro \"3\" \\ \x01\x7F\xFF\0end", 17)).Add("big", int64_t{1} << 40);
    const std::string line = FormatEventLine(e);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // Whatever the fields hold, the line is printable ASCII, so an event can neither break a line
    // nor depend on a character set.
    for (char c : line) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
    SimEvent back;
    ASSERT_TRUE(ParseEventLine(line, &back)) << line;
    ASSERT_EQ(back.fields.size(), e.fields.size());
    EXPECT_EQ(back.Number("ms"), -12);
    EXPECT_EQ(back.Text("location"), e.Text("location"));
    EXPECT_EQ(back.Number("big"), int64_t{1} << 40);
    EXPECT_EQ(back.Number("location"), -1) << "a text is no number";
    EXPECT_EQ(back.Text("missing"), "");

    for (const char* bad : {"", "{", "{\"a\": }", "{\"a\" 1}", "{\"a\": 1,}", "{\"a\": \"x}", "{\"a\": 1} x",
                            "{\"a\": \"\\u0100\"}", "{\"a\": \"\\q\"}", "[1]"})
        EXPECT_FALSE(ParseEventLine(bad, &back)) << bad;
    EXPECT_TRUE(ParseEventLine("{}", &back));
    // back was filled by the first parse above, so an empty result also shows that old fields do
    // not stay behind.
    EXPECT_TRUE(back.fields.empty());
}

TEST(SwitchSimEvents, Sha256OfKnownMessages) {
    const std::string million(1000000, 'a');
    // Padding adds one byte and an 8-byte length: 55 + 9 is exactly one block of 64, 56 + 9 spills
    // into a second, and after a full 64 the padding has a block to itself.
    const std::string block55(55, 'x'), block56(56, 'x'), block64(64, 'x');
    struct Case {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // The padding's edges: the length still fits in the last block, just
        // does not, and a whole block.
        {block55, "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {block56, "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {block64, "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.size());
        EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(c.message.data()), c.message.size()), c.digest);
    }
}

// With loss both ways every request is either taken or dropped, and every
// reply either sent or dropped, each with its sequence: the record accounts
// for every datagram. The same seed loses the same datagrams.
TEST(SwitchSimEvents, LossIsAccountedForDatagramByDatagram) {
    // Each run builds its own engine, so the seed alone decides what is lost. The sequence also
    // serves as the clock, one millisecond a request.
    auto run = [](int64_t seed, Recorder* rec) {
        SwitchConfig c = Switch(1);
        c.drop_in = 0.1;
        c.drop_out = 0.1;
        c.seed = seed;
        SimEngine e({c}, kProduct);
        rec->Attach(e);
        int replies = 0;
        for (uint16_t seq = 0; seq < 2000; ++seq) {
            // Odd sequences are discoveries to all switches, even ones are DHCP refreshes to this
            // switch with its password. Refreshes change its state, which the last check of this
            // test counts.
            e.OnManagement(seq, Request(seq % 2 ? CMD_DISCOVER : CMD_DHCP_REFRESH, seq % 2 ? Mac{} : c.mac, seq,
                                        seq % 2 ? std::vector<uint8_t>{} : PasswordTlv("pw")));
            // With no delay set, a reply is due in the same millisecond, so none is left over when
            // the loop ends.
            replies += static_cast<int>(e.TakeDue(seq).size());
        }
        return replies;
    };
    Recorder a, b, other;
    const int replies = run(7, &a);
    EXPECT_EQ(run(7, &b), replies);
    // Two seeds may by chance lose equally many replies. These two do not, and since the seeds are
    // fixed, the outcome is the same on every run.
    EXPECT_NE(run(8, &other), replies);
    ASSERT_EQ(a.events.size(), b.events.size());
    for (std::size_t i = 0; i < a.events.size(); ++i) EXPECT_EQ(FormatEventLine(a.events[i]), FormatEventLine(b.events[i]));

    std::map<int64_t, std::string> fate_in, fate_out;  // by sequence
    int refreshes = 0;
    for (const SimEvent& e : a.events) {
        const std::string kind = e.Text("event");
        const int64_t seq = e.Number("sequence");
        ASSERT_GE(seq, 0) << FormatEventLine(e);
        // emplace reports false when the sequence already has an entry, so a request recorded both
        // as taken and as dropped, or twice as either, fails here.
        if (kind == "request" || (kind == "dropped" && e.Text("reason") == "loss_in")) {
            EXPECT_TRUE(fate_in.emplace(seq, kind).second) << "request " << seq << " twice";
            EXPECT_EQ(e.Text("from"), "10.77.0.1:19840");
        } else if (kind == "sent" || (kind == "dropped" && e.Text("reason") == "loss_out")) {
            // Relies on the order of the record: the request's event must come before that of its
            // reply. A sequence not seen yet reads as an empty text and fails as well.
            EXPECT_EQ(fate_in[seq], "request") << "a reply to a request never taken";
            EXPECT_TRUE(fate_out.emplace(seq, kind).second) << "reply " << seq << " twice";
            EXPECT_EQ(e.Text("channel"), "management");
        } else if (kind == "state") {
            EXPECT_EQ(e.Text("change"), "dhcp_refresh");
            ++refreshes;
        } else {
            // Any other kind of event, or a drop for another reason than loss, would leave a
            // datagram outside the count.
            ADD_FAILURE() << FormatEventLine(e);
        }
    }
    ASSERT_EQ(fate_in.size(), 2000u);
    int lost_in = 0, lost_out = 0, sent = 0;
    for (const auto& [seq, kind] : fate_in) lost_in += kind == "dropped";
    for (const auto& [seq, kind] : fate_out) (kind == "sent" ? sent : lost_out)++;
    EXPECT_EQ(sent, replies);
    // A request lost on the way in has no reply, and each one taken has exactly one, sent or lost.
    // Together they must make up all 2000.
    EXPECT_EQ(lost_in + static_cast<int>(fate_out.size()), 2000) << "a taken request went unanswered";
    // A tenth of 2000 is 200. About 1800 requests get through, and a tenth of their replies is
    // 180. The standard deviation is about 13 in both cases, so 60 leaves wide room for chance
    // while a wrong rate would still show.
    EXPECT_NEAR(lost_in, 200, 60);
    EXPECT_NEAR(lost_out, 180, 60);
    // A refresh whose reply was lost still happened: the record says so.
    EXPECT_EQ(refreshes, static_cast<int>(std::count_if(fate_in.begin(), fate_in.end(), [](const auto& f) {
                  // Even sequences were the refreshes, and "request" means that the switch took
                  // them. Whether the reply got out plays no part.
                  return f.first % 2 == 0 && f.second == "request";
              })));
}

// Faults that make a reply wrong are named on the reply; duplicates and late
// replies are sent as the record says.
TEST(SwitchSimEvents, SentRepliesCarryTheirFaults) {
    // Each case gets one discovery at 100 with sequence 5. copies is the number of replies,
    // sent_at the time they leave, and sequence the number they carry: wrong_sequence 3 turns 5
    // into 8, and delay_ms 800 turns 100 into 900.
    struct Case {
        const char* name;
        void (*set)(SwitchConfig&);
        int copies;
        int64_t sent_at;
        const char* fault;  // "": none
        int64_t sequence;
    } cases[] = {
        {"healthy", [](SwitchConfig&) {}, 1, 100, "", 5},
        {"duplicates", [](SwitchConfig& c) { c.duplicate_replies = 2; }, 3, 100, "", 5},
        {"late", [](SwitchConfig& c) { c.delay_ms = 800; }, 1, 900, "", 5},
        {"foreign product id", [](SwitchConfig& c) { c.foreign_product_id = true; }, 1, 100, "foreign_product_id", 5},
        {"wrong sequence", [](SwitchConfig& c) { c.wrong_sequence = 3; }, 1, 100, "wrong_sequence", 8},
        {"field shorter than its head", [](SwitchConfig& c) { c.malformed_tlv = 1; }, 1, 100, "malformed_tlv", 5},
        {"field past the datagram", [](SwitchConfig& c) { c.malformed_tlv = 2; }, 1, 100, "malformed_tlv", 5},
        {"loader", [](SwitchConfig& c) { c.loader = true; }, 1, 100, "", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchConfig cfg = Switch(2);
        c.set(cfg);
        SimEngine e({cfg}, kProduct);
        Recorder rec;
        rec.Attach(e);
        e.OnManagement(100, Request(CMD_DISCOVER, Mac{}, 5));
        // Just before the due time the late reply must still be held back: at 899 nothing may come
        // out. For the cases due at 100 this call lies before the request's arrival, and the count
        // below does the checking.
        std::vector<Outgoing> out = e.TakeDue(c.sent_at - 1);
        EXPECT_TRUE(out.empty() || c.sent_at == 100);
        out = e.TakeDue(c.sent_at);
        ASSERT_EQ(static_cast<int>(out.size()), c.copies);
        const std::vector<SimEvent> sent = rec.Of("sent");
        ASSERT_EQ(static_cast<int>(sent.size()), c.copies);
        for (int i = 0; i < c.copies; ++i) {
            const SimEvent& s = sent[static_cast<std::size_t>(i)];
            EXPECT_EQ(s.Text("mac"), FormatMac(cfg.mac));
            EXPECT_EQ(s.Number("ms"), c.sent_at);
            EXPECT_EQ(s.Number("copy"), i);
            // A reply that leaves at once reads as -1 here. The late one records the delay alone,
            // 900 - 100 = 800, not the time it was sent.
            EXPECT_EQ(s.Number("late_ms"), c.sent_at == 100 ? -1 : c.sent_at - 100);
            EXPECT_EQ(s.Text("fault"), c.fault);
            EXPECT_EQ(s.Number("sequence"), c.sequence);
            EXPECT_EQ(s.Number("command"), cfg.loader ? CMD_LOADER_DISCOVER_REPLY : CMD_DISCOVER_REPLY);
            EXPECT_EQ(s.Number("result"), 0);
            EXPECT_EQ(s.Text("to"), "255.255.255.255:19840");
            // The record and the datagram agree.
            const PacketHeader h = DecodeHeader(out[static_cast<std::size_t>(i)].bytes.data(), kHeaderSize);
            // Only the header is decoded, so this check also holds for the two cases whose fields
            // are malformed on purpose.
            EXPECT_EQ(h.sequence, c.sequence);
        }
        // One request stays one event, however many copies of the reply go out.
        ASSERT_EQ(rec.Of("request").size(), 1u);
        EXPECT_EQ(rec.Of("request")[0].Text("from"), "10.77.0.1:19840");
    }
}

// Settings, password and DHCP changes are recorded with the request's
// sequence and the values the switch now holds; a refused request changes
// nothing and records no change. A bounded pool hands its addresses out in
// turn.
TEST(SwitchSimEvents, StateChangesAndTheDhcpPool) {
    SwitchConfig cfg = Switch(3);
    cfg.dhcp_pool = 0x0A4D0A00;  // 10.77.10.0
    cfg.dhcp_pool_size = 3;
    SimEngine e({cfg}, kProduct);
    Recorder rec;
    rec.Attach(e);

    DeviceInfo set;
    set.interface_version = 2;
    SetText(set.password, &set.password_len, kShortTextMax, "pw");
    SetText(set.location, &set.location_len, kShortTextMax, "rack 9");
    SetText(set.system_name, &set.system_name_len, kShortTextMax, "edge");
    // The switch's own address is sent back to it, so the settings change the name and location
    // but not the address.
    set.ip_address = cfg.ip;
    set.subnet_mask = 0xFFFFFF00;
    set.gateway = 0x0A4D0001;
    e.OnManagement(1, Request(CMD_SET, cfg.mac, 1, SettingTlvs(set, DHCP_UNCHANGED)));
    // The same request again with a wrong password and another location: had any of it been
    // applied, the location would show it.
    SetText(set.password, &set.password_len, kShortTextMax, "wrong");
    SetText(set.location, &set.location_len, kShortTextMax, "elsewhere");
    e.OnManagement(2, Request(CMD_SET, cfg.mac, 2, SettingTlvs(set, DHCP_UNCHANGED)));
    DeviceInfo pw;
    SetText(pw.password, &pw.password_len, kShortTextMax, "pw");
    SetText(pw.new_password, &pw.new_password_len, kShortTextMax, "n3w");
    e.OnManagement(3, Request(CMD_SET, cfg.mac, 3, SettingTlvs(pw, 0)));
    // These use the new password, so they also prove that the change took effect. Four refreshes
    // on a pool of three make the last one start over.
    for (uint16_t seq = 4; seq < 8; ++seq) e.OnManagement(seq, Request(CMD_DHCP_REFRESH, cfg.mac, seq, PasswordTlv("n3w")));

    const std::vector<SimEvent> states = rec.Of("state");
    // One for the settings, one for the password and four for the refreshes; the refused request
    // adds none. No reply has been taken yet, so a change is recorded when the request is handled,
    // not when its answer leaves.
    ASSERT_EQ(states.size(), 6u);
    EXPECT_EQ(states[0].Text("change"), "settings");
    EXPECT_EQ(states[0].Number("sequence"), 1);
    EXPECT_EQ(states[0].Text("location"), "rack 9");
    EXPECT_EQ(states[0].Text("system_name"), "edge");
    EXPECT_EQ(states[0].Text("ip"), FormatIpv4(cfg.ip));
    EXPECT_EQ(states[0].Number("dhcp"), 0);
    EXPECT_EQ(states[1].Text("change"), "password");
    EXPECT_EQ(states[1].Number("sequence"), 3);
    EXPECT_EQ(states[1].Text("password"), "n3w");
    // The grant after the last address of the pool is the first one again, although the switch was
    // given that address before.
    const char* granted[] = {"10.77.10.0", "10.77.10.1", "10.77.10.2", "10.77.10.0"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(states[static_cast<std::size_t>(2 + i)].Text("change"), "dhcp_refresh");
        EXPECT_EQ(states[static_cast<std::size_t>(2 + i)].Number("sequence"), 4 + i);
        EXPECT_EQ(states[static_cast<std::size_t>(2 + i)].Text("ip"), granted[i]);
    }
    EXPECT_EQ(e.state(0).cfg.location, "rack 9");
    // The refusal is on record as the reply it got.
    bool refusal = false;
    for (const SimEvent& s : rec.Of("sent"))
        if (s.Number("sequence") == 2) refusal = s.Number("result") == RESULT_PASSWORD;
    // The requests came in at 1 to 7 and no delay is set, so at 100 all their replies are due, the
    // refusal among them.
    e.TakeDue(100);
    for (const SimEvent& s : rec.Of("sent"))
        if (s.Number("sequence") == 2) refusal = s.Number("result") == RESULT_PASSWORD;
    EXPECT_TRUE(refusal);
}

}  // namespace
}  // namespace quorwin::sim
