// SPDX-License-Identifier: GPL-3.0-or-later
// The 40-byte header, the result codes and the session's request records.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/device_info.h"
#include "protocol/packet_header.h"
#include "protocol/records.h"
#include "protocol/session.h"

namespace quorwin {
namespace {

// Each field holds bytes that equal their offset on the wire plus one: the command at offsets 12
// and 13 is 0x0D0E, the sequence at 26 and 27 is 0x1B1C. A swapped or shifted byte therefore
// changes the value, where a header of equal bytes would hide it.
PacketHeader SampleHeader() {
    PacketHeader h;
    h.protocol_version = 0x0102;
    h.reply_flag = 0x0304;
    h.mac = {0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
    h.interface_version = 0x0B0C;
    h.command = 0x0D0E;
    h.result_code = 0x0F10;
    h.product_id = 0x11121314;
    h.sequence = 0x1B1C;
    return h;
}

// The wire form of SampleHeader, written out by hand, so that the encoder and the decoder are each
// held to these bytes and not merely to each other. A pair of matching mistakes would pass a plain
// round trip.
const std::array<uint8_t, 40> kSampleBytes = {
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,  // version, flag, mac
    0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14,  // iface, command, result, product
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1B, 0x1C, 0x00, 0x00,  // reserved, sequence, reserved
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// Compares field by field, so a field added to PacketHeader has to be added here too, or the
// decoding tests will not notice it.
bool SameHeader(const PacketHeader& a, const PacketHeader& b) {
    return a.protocol_version == b.protocol_version && a.reply_flag == b.reply_flag && a.mac == b.mac &&
           a.interface_version == b.interface_version && a.command == b.command &&
           a.result_code == b.result_code && a.product_id == b.product_id && a.sequence == b.sequence;
}

TEST(PacketHeader, EncodesBigEndianAtItsOffsetsAndZeroesReserved) {
    std::array<uint8_t, 40> buf;
    // The buffer starts as 0xAA so that a reserved byte the encoder left alone would show. With a
    // zeroed buffer the test could not tell skipped from cleared.
    buf.fill(0xAA);
    EncodeHeader(SampleHeader(), buf.data());
    EXPECT_EQ(buf, kSampleBytes);
    EXPECT_TRUE(SameHeader(DecodeHeader(kSampleBytes.data(), kSampleBytes.size()), SampleHeader()));
}

TEST(PacketHeader, DecodeReadsMissingBytesAsZero) {
    // Cut inside the sequence field: its low byte is missing.
    std::vector<uint8_t> cut(kSampleBytes.begin(), kSampleBytes.begin() + 27);
    // The 27 bytes end at offset 26, which holds 0x1B, the high byte of the sequence. The low byte
    // counts as 0, giving 0x1B00, while the product at offsets 16 to 19 is whole.
    PacketHeader h = DecodeHeader(cut.data(), cut.size());
    EXPECT_EQ(h.product_id, 0x11121314u);
    EXPECT_EQ(h.sequence, 0x1B00);
    // With 17 bytes only the first product byte, 0x11 at offset 16, is present. It stays the
    // highest byte of the value, 0x11000000, and is not shifted down.
    h = DecodeHeader(cut.data(), 17);
    EXPECT_EQ(h.product_id, 0x11000000u);
    EXPECT_EQ(h.sequence, 0);
    // A null pointer is allowed together with length 0; the result must equal a default header.
    h = DecodeHeader(nullptr, 0);
    EXPECT_TRUE(SameHeader(h, PacketHeader{}));
}

TEST(PacketHeader, OnlyTheLowByteOfTheResultCounts) {
    // The pairs vary the high byte on its own: 0x0102 and 0x0002 would both mean 2, and 0x0100
    // counts as result 0 although the field itself is not zero.
    const std::pair<uint16_t, uint8_t> cases[] = {{0x0102, 2}, {0x01FF, 255}, {0x0100, 0}, {0x00FF, 255}};
    for (auto [wire, result] : cases) {
        PacketHeader h;
        h.result_code = wire;
        std::array<uint8_t, 40> buf{};
        EncodeHeader(h, buf.data());
        EXPECT_EQ(ResultOf(DecodeHeader(buf.data(), buf.size())), result) << wire;
    }
}

TEST(PacketHeader, ResultCodeTexts) {
    struct Case {
        uint8_t code;
        const char* text;
        const char* caption;
        int icon;
    };
    // Codes 1 to 7 each have their own text; 8, 100 and 254 sample the range that shares one text,
    // and 255 differs from it in caption and icon. The strings are compared to the letter, so
    // changing a text in the protocol code means changing it here.
    const Case cases[] = {
        {0, "", "", 0},
        {1, "Interface version error!", "Error", 16},
        {2, "Password error!", "Error", 16},
        {3, "Command error!", "Error", 16},
        {4, "Parameters error!", "Error", 16},
        {5, "Invild IP address!", "Error", 16},
        {6, "DHCP request failure!", "Warning", 48},
        {7, "Protocol version error!", "Warning", 48},
        {8, "Unknow error!", "Error", 16},
        {100, "Unknow error!", "Error", 16},
        {254, "Unknow error!", "Error", 16},
        {255, "", "Warning", 48},
    };
    for (const Case& c : cases) {
        ResultText t = ResultCodeText(c.code);
        EXPECT_EQ(t.text, c.text) << int(c.code);
        EXPECT_EQ(t.caption, c.caption) << int(c.code);
        EXPECT_EQ(t.icon, c.icon) << int(c.code);
    }
}

TEST(PacketHeader, DiscoveryRequestIsFortyBytesOfVersionCommandAndProduct) {
    std::array<uint8_t, 40> buf{};
    EXPECT_EQ(BuildHeader(buf.data(), CMD_DISCOVER, 0x51570001), 40);
    std::array<uint8_t, 40> want{};
    // Fields are two bytes wide with the high byte first, so a small value lands on the odd
    // offset: version 2 at 1, command 1 at 13. The product fills 16 to 19.
    want[1] = 2;
    want[13] = 1;
    want[16] = 0x51;
    want[17] = 0x57;
    want[19] = 0x01;
    EXPECT_EQ(buf, want);

    // The caller's mac, interface version and sequence stay.
    buf.fill(0);
    // These offsets are the first mac byte and the low bytes of the interface version and the
    // sequence.
    buf[4] = 0xAB;
    buf[11] = 3;
    buf[27] = 9;
    // BuildHeader writes into a buffer the caller has already part filled. If it cleared all 40
    // bytes first, the three values set above would be lost.
    BuildHeader(buf.data(), CMD_UPGRADE_TRIGGER, 0x51570001);
    PacketHeader h = DecodeHeader(buf.data(), buf.size());
    EXPECT_EQ(h.mac[0], 0xAB);
    EXPECT_EQ(h.interface_version, 3);
    EXPECT_EQ(h.sequence, 9);
    EXPECT_EQ(h.command, CMD_UPGRADE_TRIGGER);
    EXPECT_EQ(h.reply_flag, 0);
}

TEST(PacketHeader, RequestHeaderIsANonReplyOfVersion2) {
    const std::array<uint8_t, 6> mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::array<uint8_t, 40> buf{};
    // The arguments after the command are product, sequence and interface version. 0x0102 has two
    // different bytes, so its place at offsets 26 and 27 and its byte order are both checked.
    EncodeHeader(RequestHeader(mac, CMD_SET, 0x51570001, 0x0102, 1), buf.data());
    const std::array<uint8_t, 40> want = {
        0x00, 0x02, 0x00, 0x00, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E,  // version, not a reply, mac
        0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x51, 0x57, 0x00, 0x01,  // iface, command, result 0, product
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00,  // reserved, sequence, reserved
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    };
    EXPECT_EQ(buf, want);
    // Here the last argument is left out, so the 2 is the sequence and not the interface version.
    EXPECT_EQ(RequestHeader(mac, CMD_DHCP_REFRESH, 1, 2).interface_version, 0) << "interface version defaults to 0";
}

TEST(RequestSequence, AdvancesOnlyOnAMatchAndWraps) {
    // The second argument supplies the starting sequence. A fixed source makes the first value
    // predictable; the UDP transport is only handed over and never opened here.
    Session session(MakeUdpManagementTransport(), [] { return uint16_t{0x8001}; });
    EXPECT_EQ(session.GetRequestSequence(), 0x8001) << "a new session starts where its source says";
    session.SetRequestSequenceForTesting(7);
    EXPECT_FALSE(session.AcceptReplySequence(6));
    EXPECT_FALSE(session.AcceptReplySequence(8));
    EXPECT_EQ(session.GetRequestSequence(), 7);
    EXPECT_TRUE(session.AcceptReplySequence(7));
    // Accepting 7 moved the counter to 8, so the same reply no longer matches. This is how a
    // repeated datagram is told from a new answer.
    EXPECT_FALSE(session.AcceptReplySequence(7));  // a duplicate
    EXPECT_EQ(session.GetRequestSequence(), 8);

    session.SetRequestSequenceForTesting(0);
    // Starting at 0, the 65536 matches run through each 16-bit value once, and accepting 65535
    // brings the counter back to 0. The loop counter is an int because a uint16_t would wrap too
    // and never reach the bound.
    for (int i = 0; i < 65536; ++i) ASSERT_TRUE(session.AcceptReplySequence(static_cast<uint16_t>(i)));
    EXPECT_EQ(session.GetRequestSequence(), 0);
}

// The run the dispatcher tells: the last attached; only it can detach itself.
class StubRun : public UpgradeReplyListener {
public:
    // Session::UpgradeRunActive follows this answer for the attached run, so a test starts or
    // stops the run by setting the flag. The other overrides do nothing, being needed only to make
    // the class concrete.
    bool Active() const override { return active; }
    bool AwaitsTriggerAnswer() const override { return false; }
    bool AwaitsTriggerAnswerFrom(const std::array<uint8_t, 6>&) const override { return false; }
    void OnTriggerAnswer(const TriggerAnswer&) override {}
    bool Upgrades(const std::array<uint8_t, 6>&) const override { return false; }
    void OnDiscoveryReply(const std::array<uint8_t, 6>&, bool, const DeviceInfo*) override {}
    bool active = false;
};

// Attaching and being active are separate: the session reports a run under way only when the
// attached listener says it is active.
TEST(SessionRecords, TheAttachedRunAndWhatAClearLeaves) {
    Session session;
    StubRun first, second;
    EXPECT_FALSE(session.UpgradeRunActive());
    session.AttachUpgradeRun(&first);
    EXPECT_FALSE(session.UpgradeRunActive()) << "attached, not under way";
    first.active = true;
    EXPECT_TRUE(session.UpgradeRunActive());
    // Attaching replaces the earlier run without a detach. First is still active, yet the session
    // now reports none, because it asks only second.
    session.AttachUpgradeRun(&second);
    EXPECT_EQ(session.UpgradeListener(), &second);
    EXPECT_FALSE(session.UpgradeRunActive());
    // Detaching takes the run's own pointer, so a run that ends late cannot remove its successor.
    session.DetachUpgradeRun(&first);  // not the attached one
    EXPECT_EQ(session.UpgradeListener(), &second);

    DeviceInfo d;
    // An address other than 0, so that one left over from this request would show after the clear.
    d.ip_address = 5;
    session.SettingRequestSent(d, SettingKind::Password);
    session.SetRequestSequenceForTesting(42);
    session.ClearProtocolRecords();
    EXPECT_EQ(session.GetSelectedDevice().ip_address, 0u);
    EXPECT_EQ(session.LastSentSettingRecord().ip_address, 0u);
    EXPECT_EQ(session.GetRequestSequence(), 42) << "the counter is never reset";
    EXPECT_EQ(session.UpgradeListener(), &second) << "the window's run stays attached";
    // The session holds a plain pointer to the run, so a run has to be detached before it is
    // destroyed if the session lives on, as it does here: session is declared first and destroyed
    // last.
    session.DetachUpgradeRun(&second);
    EXPECT_EQ(session.UpgradeListener(), nullptr);
}

// There is one flag for each kind of setting but a single target mac. The second request adds its
// flag and takes over the target, so config_pending is still 1 while target_mac is already the
// second device's.
TEST(PendingSetting, ANewRequestLeavesTheOtherFlags) {
    Session session;
    DeviceInfo first, second;
    first.mac = {9, 9, 9, 9, 9, 9};
    second.mac = {1, 1, 1, 1, 1, 1};
    session.SettingRequestSent(first, SettingKind::Configuration);
    session.SettingRequestSent(second, SettingKind::DhcpRefresh);
    PendingSetting p = session.GetPendingSetting();
    EXPECT_EQ(p.config_pending, 1);
    EXPECT_EQ(p.password_pending, 0);
    EXPECT_EQ(p.dhcp_refresh_pending, 1);
    EXPECT_EQ(p.target_mac, (std::array<uint8_t, 6>{1, 1, 1, 1, 1, 1}));
    session.ClearProtocolRecords();
    EXPECT_EQ(session.GetPendingSetting().config_pending, 0);
}

}  // namespace
}  // namespace quorwin
