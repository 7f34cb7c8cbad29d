// SPDX-License-Identifier: GPL-3.0-or-later
// The reply dispatcher: datagrams in, what the handlers got, which messages
// were shown and how the request records moved.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/device_info.h"
#include "protocol/dispatcher.h"
#include "protocol/records.h"
#include "protocol/session.h"
#include "protocol_test_support.h"
#include "support/fake_management_transport.h"
#include "support/replies.h"

namespace quorwin {
namespace {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

// Feeds hand-built reply datagrams to DispatchReply and checks the handler calls, the messages
// shown, the request counter and the record of waiting settings requests. Each Case holds the
// state before and after; Routes builds a session over a fake transport, brings it into that
// state, dispatches the replies in order and compares. The Recorder plays both the reply handlers
// and the upgrade run, and notes the counter at the moment of each call, so a case also shows
// whether the number was taken before the handler ran. Two further tests check the bytes a handler
// gets and the message texts by themselves.
constexpr uint32_t kProduct = 0x51570001;
// kA is the target wherever a case has a request or a run of ours, and kB is the other switch.
// They differ only in the last byte, so a comparison that left it out would confuse them.
const Mac kA = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x01};
const Mac kB = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x02};

// The dispatcher only reads and writes the session's records: no socket.
std::unique_ptr<Session> NewSession() {
    // The counter starts at 0: the replies below carry known numbers.
    auto session = std::make_unique<Session>(std::make_unique<test::FakeManagementTransport>(),
                                             [] { return uint16_t{0}; });
    // Replies are checked against this product id, so it has to be the one a Reply carries by
    // default; ForeignProduct uses another and is dropped.
    session->SetSessionParams(SessionParams{19840, kProduct, 19842});
    return session;
}

// The upgrade run as the dispatcher sees it: under way or not, and whose
// trigger awaits its answer.
struct RunState {
    // Guards the other two fields: while it is false, the Recorder reports neither an awaited
    // trigger answer nor a switch being upgraded.
    bool active = false;
    bool trigger_pending = false;
    Mac target{};
};

// Records each routing, what the upgrade run is told included, as
// "handler tlv=<len> seq=<counter at the call>"; a trigger answer as
// "trigger ok", "trigger fail <code> <text>" or, when it did not carry the
// counter, "trigger stale".
class Recorder : public ReplyHandlers, public UpgradeReplyListener {
public:
    // The session is held by reference, so that Note sees the counter as it moves, and must
    // outlive the Recorder. The run state is a copy and stays fixed through a case: an answered
    // trigger still counts as awaited.
    Recorder(const Session& session, const RunState& run) : session_(session), run_(run) {}
    int HandleDiscoverReply(const uint8_t*, std::size_t n, const PacketHeader&) override { return Note("discover", n); }
    int HandleLoaderDiscoverReply(const uint8_t*, std::size_t n, const PacketHeader&) override {
        return Note("loader", n);
    }
    int HandleSetReply(const uint8_t* tlv, std::size_t n, const PacketHeader&) override {
        // Copied so that a test can compare the bytes after the dispatch has returned. Only set
        // replies fill it.
        last_tlv.assign(tlv, tlv + n);
        return Note("set", n);
    }
    int HandleDhcpRefreshReply(const uint8_t*, std::size_t n, const PacketHeader&) override { return Note("dhcp", n); }

    bool Active() const override { return run_.active; }
    bool AwaitsTriggerAnswer() const override { return run_.active && run_.trigger_pending; }
    // Together with the question above it tells "ours waits, but another switch answered" from
    // "nothing waits". In TriggerOtherSwitch the counter stays at 5, while in TriggerNotPending
    // the reply takes the number and the counter goes to 6.
    bool AwaitsTriggerAnswerFrom(const Mac& mac) const override { return AwaitsTriggerAnswer() && mac == run_.target; }
    void OnTriggerAnswer(const TriggerAnswer& a) override {
        EXPECT_EQ(a.mac, run_.target) << "only the awaited switch's answer reaches the run";
        // Tested before the result, so a reply with another number is noted as stale even when its
        // result is 0, as in TriggerStale.
        if (!a.carried_counter) {
            Note("trigger stale", 0);
        } else if (a.result == RESULT_OK) {
            Note("trigger ok", 0);
        } else {
            // An empty text leaves two blanks in a row before "tlv=", which
            // TriggerRefusedLongerText expects.
            Note(("trigger fail " + std::to_string(a.result) + " " + a.text).c_str(), 0);
        }
    }
    bool Upgrades(const Mac& mac) const override { return run_.active && mac == run_.target; }
    void OnDiscoveryReply(const Mac& mac, bool loader, const DeviceInfo* reported) override {
        EXPECT_EQ(mac, run_.target);
        std::string what = loader ? "target loader" : "target normal";
        // Null means that the reply came from the target but its TLVs could not be read; the run
        // is told all the same. A readable reply without a firmware version gives a bare "v", as
        // in LoaderDuringUpgradeFromTarget.
        if (reported == nullptr) what += " unreadable";
        else what += " v" + TextOf(reported->firmware_version, reported->firmware_version_len);
        // The listener is not given the reply's bytes, so these notes say tlv=0 even when the
        // datagram carried TLVs.
        Note(what.c_str(), 0);
    }

    std::vector<std::string> calls;
    Bytes last_tlv;

private:
    int Note(const char* what, std::size_t n) {
        // The counter is read here and not after the dispatch. "set tlv=8 seq=6" in a case that
        // starts at 5 therefore proves that the number was taken before the handler was called; a
        // discovery reply leaves it at seq=5.
        calls.push_back(std::string(what) + " tlv=" + std::to_string(n) + " seq=" +
                        std::to_string(session_.GetRequestSequence()));
        return 1;
    }
    const Session& session_;
    RunState run_;
};

// One reply to send. The defaults pass the header checks: our product, reply flag 1, and the
// number 5 that matches the usual counter of the cases. A case then changes only what it is about.
struct Reply {
    uint16_t command = CMD_SET_REPLY;
    uint16_t result = 0;
    uint16_t sequence = 5;
    Mac mac = kA;
    uint32_t product = kProduct;
    uint16_t reply_flag = 1;
    // SetSwitchTextAfterOneByteDhcp sets this to 1, to go with a DHCP TLV that has a single value
    // byte.
    uint16_t interface_version = 2;
    Bytes tlv;
    std::size_t cut = 0;  // nonzero: send only this many bytes
};

Bytes Datagram(const Reply& r) {
    PacketHeader h;
    h.protocol_version = 2;
    h.reply_flag = r.reply_flag;
    h.mac = r.mac;
    h.interface_version = r.interface_version;
    h.command = r.command;
    h.result_code = r.result;
    h.product_id = r.product;
    h.sequence = r.sequence;
    Bytes out = testsupport::Datagram(h, r.tlv);
    // The cut comes last, so it shortens the finished datagram and leaves the header fields as
    // they were built. SetShortDatagram keeps 28 bytes, and the set handler must then get a TLV
    // length of 0.
    if (r.cut != 0) out.resize(r.cut);
    return out;
}

using testsupport::Tlv;

// A TLV is four bytes longer than its text: "core" gives the tlv=8 of SetOk and "GS" the tlv=6 of
// Discover.
Bytes MessageTlv(const std::string& text) { return Tlv(TLV_MESSAGE, text); }

// The parts of a message that the cases compare. The defaulted equality lets EXPECT_EQ compare
// whole vectors of them, so the order and the number of messages count too.
struct Shown {
    std::string text, caption;
    int icon;
    bool operator==(const Shown&) const = default;
};

// GoogleTest finds this operator through the type's namespace and prints the texts of a failed
// comparison instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << "{" << s.text << "|" << s.caption << "|" << s.icon << "}";
}

// The cases pass 0 or 1 for trigger_pending: with 0 the run is under way but waits for no trigger
// answer, with 1 it waits for one from target.
RunState Upgrading(const Mac& target, bool trigger_pending) { return RunState{true, trigger_pending, target}; }

// The flags come in the order configuration, password, DHCP refresh: Pending(kA, 0, 1, 0) is a
// password change alone.
PendingSetting Pending(const Mac& mac, uint8_t config, uint8_t password, uint8_t dhcp) {
    PendingSetting p;
    p.config_pending = config;
    p.password_pending = password;
    p.dhcp_refresh_pending = dhcp;
    p.target_mac = mac;
    return p;
}

// Sets the configuration flag along with the DHCP one, so that DhcpOkPending and
// DhcpFailurePending can show one reply clearing both flags and the target.
PendingSetting DhcpPending(const Mac& mac) { return Pending(mac, 1, 0, 1); }

struct Case {
    const char* name;
    // before
    RunState ctx;
    PendingSetting pending;
    bool window;  // the upgrade run is attached to the session
    // The counter before the first reply. A set, DHCP or trigger reply is current only if it
    // carries exactly this number: with 5, both 4 and 6 are dropped. Taking the number moves the
    // counter on by one, and 0xFFFF wraps to 0.
    uint16_t sequence;
    std::vector<Reply> replies;
    // after
    std::vector<std::string> calls;
    std::vector<Shown> shown;
    // Equal to sequence when no reply took the number, as with discovery replies, which are not
    // compared with it.
    uint16_t sequence_after;
    // When true, the configuration and DHCP flags and the target must be reset; the password flag
    // is not looked at. When false, the whole record must be as it was before.
    bool pending_cleared = false;
    int answer = -1;  // the code the session took as our request's answer; -1: none
};

// Makes GoogleTest print a case by its name in its reports.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Our settings requests that wait, as the dialogs leave them.
void Pend(Session& session, const PendingSetting& p) {
    DeviceInfo sent;
    sent.mac = p.target_mac;
    // Three separate checks rather than a chain, because DhcpPending sets two flags for the same
    // target.
    if (p.config_pending) session.SettingRequestSent(sent, SettingKind::Configuration);
    if (p.password_pending) session.SettingRequestSent(sent, SettingKind::Password);
    if (p.dhcp_refresh_pending) session.SettingRequestSent(sent, SettingKind::DhcpRefresh);
}

// Only carries the Case. Each case builds its own session, so no counter or waiting request passes
// from one to the next.
class Dispatch : public ::testing::TestWithParam<Case> {};

TEST_P(Dispatch, Routes) {
    const Case& c = GetParam();
    const std::unique_ptr<Session> session = NewSession();
    Pend(*session, c.pending);
    // Comes after Pend, so the case's number holds whatever noting a sent request does to the
    // counter.
    session->SetRequestSequenceForTesting(c.sequence);
    Recorder handlers(*session, c.ctx);
    // Without this call the state in ctx must have no effect: in DiscoverDuringUpgradeNoRun the
    // run is active, yet the reply goes to the ordinary discovery handler.
    if (c.window) session->AttachUpgradeRun(&handlers);
    test::MessageLog messages;

    // All replies go to one session, so each meets the counter its predecessor left. In
    // SetPasswordErrorThenDuplicate the first reply with 5 moves it to 6 and shows the message;
    // the second, still 5, is then stale and must show nothing.
    for (const Reply& r : c.replies) {
        const Bytes d = Datagram(r);
        DispatchReply(*session, d.data(), d.size(), handlers, messages);
    }

    EXPECT_EQ(handlers.calls, c.calls);
    std::vector<Shown> shown;
    for (const Message& m : messages.messages) shown.push_back({m.text, m.caption, m.icon});
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(session->GetRequestSequence(), c.sequence_after);
    const std::optional<SettingAnswer>& answer = session->SettingRequestAnswer();
    // A missing answer becomes -1 to keep it apart from code 0, which is a success. An accepted
    // set reply also gives -1 here: in SetRefusedElsewhereThenOursAccepted it is passed to the set
    // handler, and the Recorder only notes it.
    EXPECT_EQ(answer ? answer->code : -1, c.answer);
    if (answer) {
        EXPECT_EQ(answer->mac, c.pending.target_mac) << "only our target answers our request";
    }
    const PendingSetting p = session->GetPendingSetting();
    if (c.pending_cleared) {
        EXPECT_EQ(p.config_pending, 0);
        EXPECT_EQ(p.dhcp_refresh_pending, 0);
        EXPECT_EQ(p.target_mac, Mac{});
    } else {
        // The record must stay whole even when our request was answered: DhcpPasswordErrorPending
        // expects answer code 2 with both flags and the target still in place.
        EXPECT_EQ(p.dhcp_refresh_pending, c.pending.dhcp_refresh_pending);
        EXPECT_EQ(p.config_pending, c.pending.config_pending);
        EXPECT_EQ(p.password_pending, c.pending.password_pending);
        EXPECT_EQ(p.target_mac, c.pending.target_mac);
    }
}

const RunState kIdle{};
const PendingSetting kNone{};
// The icon goes with the caption throughout the expected messages: 16 with Error, 48 with Warning
// and 64 with Information.
const Shown kPasswordError{"Password error!", "Error", 16};
// The text for code 6 when no DHCP refresh of ours waits. When one does, the same code in our
// switch's reply shows "DHCP refresh failure" instead.
const Shown kDhcpRequestFailure{"DHCP request failure!", "Warning", 48};

// With the defaults, R(CMD_SET_REPLY, 2) is a refusal from kA that carries the current number of a
// case starting at 5.
Reply R(uint16_t command, uint16_t result, uint16_t sequence = 5, Mac mac = kA) {
    Reply r;
    r.command = command;
    r.result = result;
    r.sequence = sequence;
    r.mac = mac;
    return r;
}

// Changes its own copy of the reply and returns it. A lambda without captures converts to the
// plain function pointer, so a case can alter any field inside its braced list.
Reply With(Reply r, void (*change)(Reply&)) {
    change(r);
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Dispatcher, Dispatch,
    ::testing::Values(
        // Header checks.
        Case{"ForeignProduct", kIdle, kNone, true, 5,
             {With(R(CMD_SET_REPLY, 2), [](Reply& r) { r.product = 0x51570002; })}, {}, {}, 5},
        Case{"RequestFlag0", kIdle, kNone, true, 5,
             {With(R(CMD_SET_REPLY, 2), [](Reply& r) { r.reply_flag = 0; })}, {}, {}, 5},
        Case{"ReplyFlag2", kIdle, kNone, true, 5,
             {With(R(CMD_DISCOVER_REPLY, 0), [](Reply& r) { r.reply_flag = 2; })}, {}, {}, 5},
        Case{"OverLong", kIdle, kNone, true, 5,
             {With(R(CMD_SET_REPLY, 2), [](Reply& r) { r.tlv.assign(1461, 0); })}, {}, {}, 5},
        // Set replies.
        Case{"SetPasswordErrorThenDuplicate", kIdle, kNone, true, 5, {R(CMD_SET_REPLY, 2), R(CMD_SET_REPLY, 2)},
             {}, {kPasswordError}, 6},
        Case{"SetOk", kIdle, kNone, true, 5,
             {With(R(CMD_SET_REPLY, 0), [](Reply& r) { r.tlv = Tlv(TLV_SYSTEM_NAME, "core"); })},
             {"set tlv=8 seq=6"}, {}, 6},
        Case{"SetOkHighByteIgnored", kIdle, kNone, true, 5, {R(CMD_SET_REPLY, 0x0100)}, {"set tlv=0 seq=6"}, {}, 6},
        Case{"SetStale", kIdle, kNone, true, 5, {R(CMD_SET_REPLY, 0, 4)}, {}, {}, 5},
        Case{"SetAhead", kIdle, kNone, true, 5, {R(CMD_SET_REPLY, 2, 6)}, {}, {}, 5},
        Case{"SetWraps", kIdle, kNone, true, 0xFFFF, {R(CMD_SET_REPLY, 0, 0xFFFF)}, {"set tlv=0 seq=0"}, {}, 0},
        Case{"SetSwitchText", kIdle, kNone, true, 5,
             {With(R(CMD_SET_REPLY, 0x01FF), [](Reply& r) { r.tlv = MessageTlv("Port locked"); })}, {},
             {{"Port locked", "Warning", 48}}, 6},
        Case{"SetSwitchTextAfterOneByteDhcp", kIdle, kNone, true, 5,
             {With(R(CMD_SET_REPLY, 255),
                   [](Reply& r) {
                       r.interface_version = 1;
                       // Type 0x000A with length 5. The length counts the four header bytes, so a
                       // single value byte follows. The reader has to step over exactly these five
                       // bytes to find the message text behind them.
                       r.tlv = {0x00, 0x0A, 0x00, 0x05, 0x01};
                       Bytes m = MessageTlv("busy");
                       r.tlv.insert(r.tlv.end(), m.begin(), m.end());
                   })},
             {}, {{"busy", "Warning", 48}}, 6},
        Case{"SetUnknownCode", kIdle, kNone, true, 5, {R(CMD_SET_REPLY, 9)}, {}, {{"Unknow error!", "Error", 16}}, 6},
        Case{"SetShortDatagram", kIdle, kNone, true, 5,
             {With(R(CMD_SET_REPLY, 0), [](Reply& r) { r.cut = 28; })}, {"set tlv=0 seq=6"}, {}, 6},
        // DHCP refresh replies.
        Case{"DhcpFailurePending", kIdle, DhcpPending(kA), true, 5, {R(CMD_DHCP_REFRESH, 6)}, {"dhcp tlv=0 seq=6"},
             {{"DHCP refresh failure", "Warning", 48}}, 6, true, 6},
        Case{"DhcpOkPending", kIdle, DhcpPending(kA), true, 5, {R(CMD_DHCP_REFRESH, 0)}, {"dhcp tlv=0 seq=6"},
             {{"DHCP refresh successful", "Information", 64}}, 6, true, 0},
        // Another switch's answer while ours waits is another host's: it
        // neither takes the number nor says anything.
        Case{"DhcpFailureOtherSwitch", kIdle, DhcpPending(kA), true, 5, {R(CMD_DHCP_REFRESH, 6, 5, kB)}, {}, {}, 5},
        Case{"DhcpOkOtherSwitch", kIdle, DhcpPending(kA), true, 5, {R(CMD_DHCP_REFRESH, 0, 5, kB)}, {}, {}, 5},
        Case{"DhcpFailureNotPending", kIdle, kNone, true, 5, {R(CMD_DHCP_REFRESH, 6)}, {}, {kDhcpRequestFailure}, 6},
        Case{"DhcpPasswordErrorPending", kIdle, DhcpPending(kA), true, 5, {R(CMD_DHCP_REFRESH, 2)}, {},
             {kPasswordError}, 6, false, 2},
        Case{"DhcpStale", kIdle, DhcpPending(kA), true, 5, {R(CMD_DHCP_REFRESH, 0, 3)}, {}, {}, 5},
        Case{"DhcpDuplicate", kIdle, DhcpPending(kA), true, 5, {R(CMD_DHCP_REFRESH, 0), R(CMD_DHCP_REFRESH, 0)},
             {"dhcp tlv=0 seq=6"}, {{"DHCP refresh successful", "Information", 64}}, 6, true, 0},
        // Discovery replies: never compared with the counter.
        Case{"Discover", kIdle, kNone, true, 5,
             {With(R(CMD_DISCOVER_REPLY, 0), [](Reply& r) { r.tlv = Tlv(TLV_PRODUCT_NAME, "GS"); })},
             {"discover tlv=6 seq=5"}, {}, 5},
        Case{"DiscoverWithResult", kIdle, kNone, true, 5, {R(CMD_DISCOVER_REPLY, 3)}, {}, {}, 5},
        // During an upgrade run the target's answer goes to the run, which
        // judges it; the dispatcher writes no outcome itself.
        Case{"DiscoverDuringUpgradeFromTarget", Upgrading(kA, 0), kNone, true, 5,
             {With(R(CMD_DISCOVER_REPLY, 0), [](Reply& r) { r.tlv = Tlv(TLV_FIRMWARE_VERSION, "1.0.3"); })},
             {"target normal v1.0.3 tlv=0 seq=5"}, {}, 5},
        Case{"DiscoverDuringUpgradeUnreadable", Upgrading(kA, 0), kNone, true, 5,
             {With(R(CMD_DISCOVER_REPLY, 0), [](Reply& r) { r.tlv = {0x00, 0x01, 0x00, 0x02}; })},
             {"target normal unreadable tlv=0 seq=5"}, {}, 5},
        // A run that is not attached to the session is no run of it: the list takes the reply.
        Case{"DiscoverDuringUpgradeNoRun", Upgrading(kA, 0), kNone, false, 5, {R(CMD_DISCOVER_REPLY, 0)},
             {"discover tlv=0 seq=5"}, {}, 5},
        Case{"DiscoverDuringUpgradeFromOther", Upgrading(kA, 0), kNone, true, 5,
             {R(CMD_DISCOVER_REPLY, 0, 5, kB)}, {}, {}, 5},
        Case{"Loader", kIdle, kNone, true, 5, {R(CMD_LOADER_DISCOVER_REPLY, 0, 0)}, {"loader tlv=0 seq=5"}, {}, 5},
        Case{"LoaderWithResult", kIdle, kNone, true, 5, {R(CMD_LOADER_DISCOVER_REPLY, 1)}, {}, {}, 5},
        Case{"LoaderDuringUpgradeFromTarget", Upgrading(kA, 0), kNone, true, 5,
             {R(CMD_LOADER_DISCOVER_REPLY, 0)}, {"target loader v tlv=0 seq=5"}, {}, 5},
        Case{"LoaderDuringUpgradeFromOther", Upgrading(kA, 0), kNone, true, 5,
             {R(CMD_LOADER_DISCOVER_REPLY, 0, 5, kB)}, {}, {}, 5},
        // Upgrade trigger replies: told to the upgrade run, never a box.
        Case{"TriggerOk", Upgrading(kA, 1), kNone, true, 5, {R(CMD_UPGRADE_TRIGGER_REPLY, 0)},
             {"trigger ok tlv=0 seq=6"}, {}, 6},
        Case{"TriggerRefusedWithText", Upgrading(kA, 1), kNone, true, 5,
             {With(R(CMD_UPGRADE_TRIGGER_REPLY, 255), [](Reply& r) { r.tlv = MessageTlv("Bad image"); })},
             {"trigger fail 255 Bad image tlv=0 seq=6"}, {}, 6},
        Case{"TriggerRefusedFullText", Upgrading(kA, 1), kNone, true, 5,
             {With(R(CMD_UPGRADE_TRIGGER_REPLY, 255), [](Reply& r) { r.tlv = MessageTlv("ABCDEFGHIJKLMNO"); })},
             {"trigger fail 255 ABCDEFGHIJKLMNO tlv=0 seq=6"}, {}, 6},
        // A text over the 15 bytes a message holds is not read: an empty Status.
        Case{"TriggerRefusedLongerText", Upgrading(kA, 1), kNone, true, 5,
             {With(R(CMD_UPGRADE_TRIGGER_REPLY, 255), [](Reply& r) { r.tlv = MessageTlv("ABCDEFGHIJKLMNOPQ"); })},
             {"trigger fail 255  tlv=0 seq=6"}, {}, 6},
        Case{"TriggerPasswordError", Upgrading(kA, 1), kNone, true, 5, {R(CMD_UPGRADE_TRIGGER_REPLY, 2)},
             {"trigger fail 2 Password error! tlv=0 seq=6"}, {}, 6},
        Case{"TriggerNotPending", Upgrading(kA, 0), kNone, true, 5, {R(CMD_UPGRADE_TRIGGER_REPLY, 0)}, {}, {}, 6},
        Case{"TriggerOtherSwitch", Upgrading(kA, 1), kNone, true, 5, {R(CMD_UPGRADE_TRIGGER_REPLY, 0, 5, kB)}, {},
             {}, 5},
        Case{"TriggerNoRun", kIdle, kNone, true, 5, {R(CMD_UPGRADE_TRIGGER_REPLY, 2)}, {}, {}, 6},
        Case{"TriggerNoWindow", Upgrading(kA, 1), kNone, false, 5,
             {With(R(CMD_UPGRADE_TRIGGER_REPLY, 255), [](Reply& r) { r.tlv = MessageTlv("x"); })}, {}, {}, 6},
        // The run judges whether a reply that finds the counter elsewhere is its answer.
        Case{"TriggerStale", Upgrading(kA, 1), kNone, true, 5, {R(CMD_UPGRADE_TRIGGER_REPLY, 0, 9)},
             {"trigger stale tlv=0 seq=5"}, {}, 5},
        // Replies are broadcast and every program counts from 0, so another
        // host's request is answered with our number. While ours waits, a
        // reply of its command from another switch is not our answer: it
        // neither takes the number nor says anything, and our switch's own
        // answer that follows is what counts.
        Case{"SetAcceptedElsewhereThenOursRefused", kIdle, Pending(kA, 1, 0, 0), true, 5,
             {R(CMD_SET_REPLY, 0, 5, kB), R(CMD_SET_REPLY, 2, 5, kA)}, {}, {kPasswordError}, 6, false, 2},
        Case{"PasswordAcceptedElsewhereThenOursRefused", kIdle, Pending(kA, 0, 1, 0), true, 5,
             {R(CMD_SET_REPLY, 0, 5, kB), R(CMD_SET_REPLY, 2, 5, kA)}, {}, {kPasswordError}, 6, false, 2},
        Case{"SetRefusedElsewhereThenOursAccepted", kIdle, Pending(kA, 1, 0, 0), true, 5,
             {R(CMD_SET_REPLY, 2, 5, kB), R(CMD_SET_REPLY, 0, 5, kA)}, {"set tlv=0 seq=6"}, {}, 6},
        Case{"DhcpRefreshedElsewhereThenOursFailed", kIdle, Pending(kA, 0, 0, 1), true, 5,
             {R(CMD_DHCP_REFRESH, 0, 5, kB), R(CMD_DHCP_REFRESH, 6, 5, kA)}, {"dhcp tlv=0 seq=6"},
             {{"DHCP refresh failure", "Warning", 48}}, 6, true, 6},
        Case{"DhcpFailedElsewhereThenOursRefused", kIdle, Pending(kA, 0, 0, 1), true, 5,
             {R(CMD_DHCP_REFRESH, 6, 5, kB), R(CMD_DHCP_REFRESH, 2, 5, kA)}, {}, {kPasswordError}, 6, false,
             2},
        // Another host's settings reply of another command is not ours either.
        Case{"SetAcceptedElsewhereThenOurDhcpRefreshed", kIdle, Pending(kA, 0, 0, 1), true, 5,
             {R(CMD_SET_REPLY, 0, 5, kB), R(CMD_DHCP_REFRESH, 0, 5, kA)}, {"dhcp tlv=0 seq=6"},
             {{"DHCP refresh successful", "Information", 64}}, 6, true, 0},
        Case{"DhcpRefreshedElsewhereThenOurSetRefused", kIdle, Pending(kA, 1, 0, 0), true, 5,
             {R(CMD_DHCP_REFRESH, 0, 5, kB), R(CMD_SET_REPLY, 2, 5, kA)}, {}, {kPasswordError}, 6, false, 2},
        Case{"TriggerAcceptedElsewhereThenOursRefused", Upgrading(kA, 1), kNone, true, 5,
             {R(CMD_UPGRADE_TRIGGER_REPLY, 0, 5, kB), R(CMD_UPGRADE_TRIGGER_REPLY, 2, 5, kA)},
             {"trigger fail 2 Password error! tlv=0 seq=6"}, {}, 6},
        Case{"TriggerRefusedElsewhereThenOursAccepted", Upgrading(kA, 1), kNone, true, 5,
             {R(CMD_UPGRADE_TRIGGER_REPLY, 2, 5, kB), R(CMD_UPGRADE_TRIGGER_REPLY, 0, 5, kA)},
             {"trigger ok tlv=0 seq=6"}, {}, 6},
        // With nothing of ours waiting, the first reply with the number takes it.
        Case{"NothingPendingFirstSetReplyTakesTheNumber", kIdle, kNone, true, 5,
             {R(CMD_SET_REPLY, 0, 5, kB), R(CMD_SET_REPLY, 2, 5, kA)}, {"set tlv=0 seq=6"}, {}, 6},
        Case{"NothingPendingFirstDhcpReplyTakesTheNumber", kIdle, kNone, true, 5,
             {R(CMD_DHCP_REFRESH, 6, 5, kB), R(CMD_DHCP_REFRESH, 6, 5, kA)}, {}, {kDhcpRequestFailure}, 6},
        Case{"NoTriggerPendingFirstReplyTakesTheNumber", Upgrading(kA, 0), kNone, true, 5,
             {R(CMD_UPGRADE_TRIGGER_REPLY, 0, 5, kB), R(CMD_UPGRADE_TRIGGER_REPLY, 0, 5, kA)}, {}, {}, 6},
        // Anything else goes to the result messages.
        Case{"Command7Result3", kIdle, kNone, true, 5, {R(7, 3)}, {}, {{"Command error!", "Error", 16}}, 5},
        Case{"Command7Result0", kIdle, kNone, true, 5, {R(7, 0)}, {}, {}, 5},
        Case{"EchoedRequest", kIdle, kNone, true, 5, {R(CMD_SET, 6)}, {}, {kDhcpRequestFailure}, 5}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(DispatcherDetail, HandlersGetTheBytesBehindTheHeader) {
    const std::unique_ptr<Session> session = NewSession();
    Recorder handlers(*session, kIdle);
    test::MessageLog messages;
    // Sequence 0 matches the counter of a new session, which this test does not set. With the
    // default of 5 the reply would not be current, and last_tlv would stay empty.
    Reply r = R(CMD_SET_REPLY, 0, 0);
    r.tlv = Tlv(TLV_LOCATION, "hall");
    const Bytes d = Datagram(r);
    DispatchReply(*session, d.data(), d.size(), handlers, messages);
    // The comparison covers the TLV's own type and length bytes too: the handler gets everything
    // behind the packet header, not just the value.
    EXPECT_EQ(handlers.last_tlv, r.tlv);
    EXPECT_TRUE(messages.messages.empty());
}

TEST(DispatcherDetail, ShowResultMessage) {
    test::MessageLog messages;
    // Sixteen characters, one more than a message text may have.
    const Bytes long_text = MessageTlv("sixteen chars!!!");
    const Bytes text = MessageTlv("hello");
    PacketHeader h;
    // Result 0 shows nothing even with a text at hand. That is why five calls leave four messages
    // and "hello" is the first of them.
    ShowResultMessage(0, text.data(), text.size(), h, messages);
    ShowResultMessage(255, text.data(), text.size(), h, messages);
    // Code 4 has a fixed text of its own, so it needs no TLVs: null with length 0 is enough.
    ShowResultMessage(4, nullptr, 0, h, messages);
    ShowResultMessage(255, nullptr, 0, h, messages);  // no text: an empty warning
    ShowResultMessage(255, long_text.data(), long_text.size(), h, messages);
    // Ends the test if the count is wrong, because the checks below index up to 3.
    ASSERT_EQ(messages.messages.size(), 4u);
    EXPECT_EQ(messages.messages[0].text, "hello");
    EXPECT_EQ(messages.messages[0].caption, "Warning");
    EXPECT_EQ(messages.messages[1].text, "Parameters error!");
    EXPECT_EQ(messages.messages[2].text, "");
    EXPECT_EQ(messages.messages[3].text, "");  // over its limit: not read
}

}  // namespace
}  // namespace quorwin
