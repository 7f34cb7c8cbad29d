// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated switch's upgrade path, in-process with a fake clock and a
// lock-step client that resends every 1500 ms as the program does.
#include <gtest/gtest.h>

#include "engine.h"
#include "plain_tftp.h"
#include "protocol/packet_header.h"
#include "protocol/tftp_packets.h"

namespace quorwin::sim {
namespace {

// Drives SimEngine directly, without sockets or real waiting: the tests pass in the time, hand
// over datagrams and collect the answers with TakeDue. A typical test sends Trigger, drops the
// reply, lets Upload push an image through and then checks the phase, the discovery answer and the
// recorded events. Outcome carries the simulated time on from Upload, because the reboot is
// counted from the end of the transfer. The last test does the same with PlainTftpServer, which
// has its own clocked interface.
constexpr uint32_t kProduct = 0x51570001;
constexpr uint32_t kClientIp = 0x0A4D0001;
constexpr uint16_t kClientPort = 64517;

// Builds an upgrade trigger with the password as its only TLV. The length is written in one byte
// and includes the four-byte head, so pw can have at most 251 characters.
Datagram Trigger(const Mac& mac, const std::string& pw) {
    PacketHeader h;
    h.protocol_version = 2;
    h.mac = mac;
    h.interface_version = 3;
    h.command = CMD_UPGRADE_TRIGGER;
    h.product_id = kProduct;
    Datagram d{kClientIp, 19840, std::vector<uint8_t>(kHeaderSize)};
    EncodeHeader(h, d.bytes.data());
    d.bytes.insert(d.bytes.end(), {0, 9, 0, static_cast<uint8_t>(pw.size() + 4)});
    d.bytes.insert(d.bytes.end(), pw.begin(), pw.end());
    return d;
}

// Neither finished nor an error text means that the client gave up for lack of acknowledgements.
struct Outcome {
    bool finished = false;
    std::string error;            // text of an ERROR packet
    // ACKs for a block other than the awaited one, which includes late repeats of earlier ones.
    int wrong_acks = 0;
    int resends_total = 0;
    // Simulated time at which the upload ended; callers add the reboot time to it.
    int64_t now = 0;
};

// Writes `image` to switch 0 as the program's client does: every datagram to
// port 69, one in flight, resend after 1500 ms, at most 21 resends.
Outcome Upload(SimEngine& e, const std::vector<uint8_t>& image, int64_t now) {
    Outcome o;
    std::vector<uint8_t> packet = BuildTftpWriteRequest("/tmp/fw.bin");
    // The block number whose ACK is due. It starts at 0 because a write request is acknowledged as
    // block 0.
    uint16_t awaited = 0;
    bool last = false;
    int resends = 0;
    int64_t sent_at = now;
    e.OnTftp(now, 0, Datagram{kClientIp, kClientPort, packet});
    // Bounds the upload at 200000 steps of 10 ms, or 2000 simulated seconds, should the engine
    // keep answering without progress.
    for (int step = 0; step < 200000; ++step) {
        now += 10;
        e.Tick(now);
        for (const Outgoing& out : e.TakeDue(now)) {
            EXPECT_EQ(out.channel, 0);  // from the switch's own port 69
            EXPECT_EQ(out.dst_ip, kClientIp);
            EXPECT_EQ(out.dst_port, kClientPort);
            TftpPacket p = ParseTftpPacket(out.bytes.data(), out.bytes.size());
            if (p.opcode == TFTP_ERROR) {
                o.error = p.error_text;
                o.now = now;
                return o;
            }
            if (p.opcode != TFTP_ACK) continue;
            resends = 0;
            if (last) {
                o.finished = true;
                o.now = now;
                return o;
            }
            // A wrong ACK sends nothing and leaves sent_at alone, so the same packet goes out
            // again once its 1500 ms are over. Answering at once would double the traffic for each
            // repeated ACK.
            if (p.block != awaited) {
                ++o.wrong_acks;
                continue;
            }
            // ACK n means that n blocks have arrived, so the next starts at n blocks into the
            // image. The number is 16 bits wide and wraps, which limits this client to images
            // below 32 MiB.
            std::size_t off = static_cast<std::size_t>(awaited) * kTftpBlockSize;
            // The inner min keeps the subtraction from going below zero. For 1024 bytes, ACK 2
            // gives offset 1024 and n = 0: an empty third block, which the protocol needs to mark
            // the end when the size is a multiple of 512.
            std::size_t n = std::min(kTftpBlockSize, image.size() - std::min(off, image.size()));
            packet = BuildTftpData(static_cast<uint16_t>(awaited + 1), image.data() + off, n);
            last = n < kTftpBlockSize;
            awaited = static_cast<uint16_t>(awaited + 1);
            e.OnTftp(now, 0, Datagram{kClientIp, kClientPort, packet});
            sent_at = now;
        }
        if (now - sent_at >= 1500) {
            // The count restarts with every ACK. A packet is sent once and resent up to 20 times;
            // the 21st timeout in a row, after 31.5 s of silence, ends the upload.
            if (++resends > 20) break;
            ++o.resends_total;
            e.OnTftp(now, 0, Datagram{kClientIp, kClientPort, packet});
            sent_at = now;
        }
    }
    o.now = now;
    return o;
}

// The 2000 ms reboot is what the tests below count on when they tick to o.now + 2000.
SwitchConfig Target() {
    SwitchConfig c;
    c.password = "pw";
    c.reboot_ms = 2000;
    return c;
}

// Sends a discovery and returns the command of the first reply, or 0 when the switch stays silent.
// TakeDue empties the queue, so earlier replies must have been taken already or they would be
// mistaken for this one.
uint16_t DiscoveryReplyCommand(SimEngine& e, int64_t now) {
    PacketHeader h;
    h.protocol_version = 2;
    h.command = CMD_DISCOVER;
    h.product_id = kProduct;
    Datagram d{kClientIp, 19840, std::vector<uint8_t>(kHeaderSize)};
    EncodeHeader(h, d.bytes.data());
    e.OnManagement(now, d);
    auto out = e.TakeDue(now);
    return out.empty() ? 0 : DecodeHeader(out[0].bytes.data(), out[0].bytes.size()).command;
}

TEST(SwitchSimTftp, ImageThroughLossArrivesWholeAndTheSwitchComesBack) {
    SwitchConfig c = Target();
    c.drop_in = 0.1;
    c.drop_out = 0.1;
    // A fixed seed makes the same datagrams get lost on each run, so a failure can be repeated.
    c.seed = 42;
    SimEngine e({c}, kProduct);
    std::vector<uint8_t> stored;
    e.on_image = [&](int, const std::vector<uint8_t>& image) { stored = image; };
    // Sizes that end in a short block, in an empty block, and in a single block.
    for (std::size_t size : {70000u, 1024u, 300u}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> image = MakeFirmwareImage("2.0." + std::to_string(size), size);
        // One engine serves all three sizes, so its clock must not run backwards. The formula
        // gives 100000, 300000 and 700000 ms for 70000, 1024 and 300 bytes; a new size or order
        // has to keep the starts rising.
        int64_t now = 100000 * static_cast<int64_t>(size % 7 + 1);
        // Through loss the trigger may need its resends too.
        for (int i = 0; i < 21 && e.state(0).phase != Phase::AwaitWrq; ++i, now += 1500) {
            e.OnManagement(now, Trigger(c.mac, "pw"));
            e.TakeDue(now);
        }
        ASSERT_EQ(e.state(0).phase, Phase::AwaitWrq);
        Outcome o = Upload(e, image, now);
        ASSERT_TRUE(o.finished);
        // Only this size is long enough to rely on losses: a write request, 136 full blocks and
        // one of 368 bytes. The 1024-byte image takes four packets and the 300-byte one takes two.
        if (size == 70000u) {
            EXPECT_GT(o.resends_total, 5) << "the loss did not happen";
        }
        EXPECT_EQ(stored, image);
        EXPECT_EQ(e.state(0).phase, Phase::Rebooting);
        EXPECT_EQ(DiscoveryReplyCommand(e, o.now), 0) << "silent while rebooting";
        e.Tick(o.now + 2000);
        // Reads the phase directly, because with drop_out set a discovery reply could be lost and
        // look like silence.
        EXPECT_EQ(e.state(0).phase, Phase::Normal);
        EXPECT_EQ(e.state(0).cfg.firmware_version, "2.0." + std::to_string(size));
    }
    EXPECT_FALSE(e.state(0).cfg.loader);
}

TEST(SwitchSimTftp, BadImageBringsTheSwitchBackInItsLoader) {
    SwitchConfig c = Target();
    SimEngine e({c}, kProduct);
    e.OnManagement(0, Trigger(c.mac, "pw"));
    e.TakeDue(0);
    // The transfer itself succeeds, as 512, 512 and 476 bytes; the content is judged only
    // afterwards. The version therefore stays at the 1.0.0 the switch had before.
    Outcome o = Upload(e, std::vector<uint8_t>(1500, 0xAB), 0);
    ASSERT_TRUE(o.finished);
    e.Tick(o.now + 2000);
    EXPECT_EQ(DiscoveryReplyCommand(e, o.now + 2000), CMD_LOADER_DISCOVER_REPLY);
    EXPECT_EQ(e.state(0).cfg.firmware_version, "1.0.0");
}

TEST(SwitchSimTftp, WrongPasswordTriggerOpensNoTransfer) {
    SimEngine e({Target()}, kProduct);
    e.OnManagement(0, Trigger(Target().mac, "nope"));
    auto out = e.TakeDue(0);
    ASSERT_EQ(out.size(), 1u);
    // The refusal is an explicit reply with a result code, yet the switch stays in its normal
    // phase and wants no TFTP socket.
    EXPECT_EQ(ResultOf(DecodeHeader(out[0].bytes.data(), out[0].bytes.size())), RESULT_PASSWORD);
    EXPECT_EQ(e.state(0).phase, Phase::Normal);
    EXPECT_FALSE(e.WantsTftpSocket(0));
}

TEST(SwitchSimTftp, TransferFaults) {
    const std::vector<uint8_t> image = MakeFirmwareImage("3.0", 3000);
    {
        SCOPED_TRACE("a wrong ACK once, then the resent block is acknowledged properly");
        SwitchConfig c = Target();
        c.ack_wrong_block = 2;
        SimEngine e({c}, kProduct);
        std::vector<uint8_t> stored;
        e.on_image = [&](int, const std::vector<uint8_t>& img) { stored = img; };
        e.OnManagement(0, Trigger(c.mac, "pw"));
        e.TakeDue(0);
        Outcome o = Upload(e, image, 0);
        EXPECT_TRUE(o.finished);
        // The client counts the bad ACK for block 2, waits out its 1500 ms and resends. Exactly
        // one shows that the fault does not strike again on the resent block.
        EXPECT_EQ(o.wrong_acks, 1);
        EXPECT_EQ(stored, image);
    }
    {
        SCOPED_TRACE("an error packet at block 3 ends the transfer");
        SwitchConfig c = Target();
        c.tftp_error_at_block = 3;
        c.tftp_error_text = "Flash full";
        SimEngine e({c}, kProduct);
        e.OnManagement(0, Trigger(c.mac, "pw"));
        e.TakeDue(0);
        Outcome o = Upload(e, image, 0);
        EXPECT_FALSE(o.finished);
        EXPECT_EQ(o.error, "Flash full");
        // An aborted transfer returns the switch to normal at once, with no reboot and no upgrade
        // counted.
        EXPECT_EQ(e.state(0).phase, Phase::Normal);
        EXPECT_EQ(e.state(0).upgrades, 0);
    }
    {
        SCOPED_TRACE("an accepted trigger is given up after its wait");
        SwitchConfig c = Target();
        c.trigger_wait_ms = 5000;
        SimEngine e({c}, kProduct);
        e.OnManagement(0, Trigger(c.mac, "pw"));
        e.TakeDue(0);
        EXPECT_TRUE(e.WantsTftpSocket(0));
        // Pins the limit to the millisecond: still waiting at 4999, given up at 5000.
        e.Tick(4999);
        EXPECT_EQ(e.state(0).phase, Phase::AwaitWrq);
        e.Tick(5000);
        EXPECT_EQ(e.state(0).phase, Phase::Normal);
        EXPECT_FALSE(e.WantsTftpSocket(0));
    }
}

// What a switch is after its image, whatever the image holds, and what its
// event record says of it.
TEST(SwitchSimTftp, WhatASwitchIsAfterAnImage) {
    const std::vector<uint8_t> good = MakeFirmwareImage("2.0.1", 1500);
    const std::vector<uint8_t> bad(1500, 0xAB);
    // One row per setting of what follows the image. The good image holds version 2.0.1, so a
    // final 1.0.0 shows that the image's version was not taken over.
    struct Case {
        const char* name;
        AfterImage after;
        const char* version;  // with AfterImage::Version
        bool stay_down;
        const std::vector<uint8_t>* image;
        uint16_t answer;      // discovery reply after the reboot; 0: none
        const char* firmware;
        const char* last_change;
    } cases[] = {
        {"by the image, good", AfterImage::ByImage, "", false, &good, CMD_DISCOVER_REPLY, "2.0.1", "back"},
        {"by the image, bad", AfterImage::ByImage, "", false, &bad, CMD_LOADER_DISCOVER_REPLY, "1.0.0", "back"},
        {"a given version, bad image", AfterImage::Version, "4.1.0", false, &bad, CMD_DISCOVER_REPLY, "4.1.0", "back"},
        {"a given version, good image", AfterImage::Version, "4.1.0", false, &good, CMD_DISCOVER_REPLY, "4.1.0",
         "back"},
        {"its loader, good image", AfterImage::Loader, "", false, &good, CMD_LOADER_DISCOVER_REPLY, "1.0.0", "back"},
        {"never back", AfterImage::Down, "", false, &good, 0, "1.0.0", "down"},
        {"stay_down as before", AfterImage::ByImage, "", true, &good, 0, "1.0.0", "down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchConfig cfg = Target();
        cfg.after_image = c.after;
        cfg.after_image_version = c.version;
        cfg.stay_down = c.stay_down;
        SimEngine e({cfg}, kProduct);
        std::vector<SimEvent> events;
        // Set before the trigger, so that the trigger's own change is recorded too.
        e.on_event = [&](const SimEvent& ev) { events.push_back(ev); };
        e.OnManagement(0, Trigger(cfg.mac, "pw"));
        e.TakeDue(0);
        Outcome o = Upload(e, *c.image, 0);
        ASSERT_TRUE(o.finished);
        EXPECT_EQ(DiscoveryReplyCommand(e, o.now + 1999), 0) << "answers while rebooting";
        e.Tick(o.now + 2000);
        EXPECT_EQ(DiscoveryReplyCommand(e, o.now + 2000), c.answer);
        // Ten simulated minutes later the answer is unchanged, so a switch that is down does not
        // merely reboot slowly.
        EXPECT_EQ(DiscoveryReplyCommand(e, o.now + 600000), c.answer);
        EXPECT_EQ(e.state(0).cfg.firmware_version, c.firmware);

        std::vector<std::string> changes;
        for (const SimEvent& ev : events)
            if (ev.Text("event") == "state") changes.push_back(ev.Text("change"));
        const std::vector<std::string> want{"trigger", "transfer", "image", c.last_change};
        EXPECT_EQ(changes, want);
        // Points into `events`. No engine call may follow while it is in use, since on_event could
        // grow the vector and move its elements. It stays null for the rows that end in "down".
        const SimEvent* back = nullptr;
        for (const SimEvent& ev : events)
            if (ev.Text("change") == "back") back = &ev;
        if (c.answer != 0) {
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->Text("mode"), c.answer == CMD_LOADER_DISCOVER_REPLY ? "loader" : "firmware");
            EXPECT_EQ(back->Text("firmware"), c.firmware);
            EXPECT_EQ(back->Number("ms"), o.now + 2000);
        }
    }
}

// Between an accepted trigger and the reboot a switch answers a repeated
// trigger, and discovery only with answer_until_reboot; nothing else.
TEST(SwitchSimTftp, WhatASwitchAnswersBetweenTriggerAndReboot) {
    // The stages are reached in this order, each needing the datagrams of the one before it.
    enum Stage { kAwaitingImage, kReceivingImage, kRebooting };
    struct Case {
        Stage stage;
        bool answer_until_reboot;
        uint16_t command;
        bool answered;
        const char* reason;  // of the "dropped" event when not answered
    } cases[] = {
        {kAwaitingImage, false, CMD_DISCOVER, false, "awaiting_image"},
        {kAwaitingImage, true, CMD_DISCOVER, true, nullptr},
        {kAwaitingImage, true, CMD_DHCP_REFRESH, false, "awaiting_image"},
        {kAwaitingImage, false, CMD_UPGRADE_TRIGGER, true, nullptr},
        {kReceivingImage, false, CMD_DISCOVER, false, "receiving_image"},
        {kReceivingImage, true, CMD_DISCOVER, true, nullptr},
        {kReceivingImage, true, CMD_UPGRADE_TRIGGER, false, "receiving_image"},
        {kRebooting, true, CMD_DISCOVER, false, "rebooting"},
        {kRebooting, false, CMD_DISCOVER, false, "rebooting"},
    };
    const std::vector<uint8_t> block(512, 0x11);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stage) + " " + std::to_string(c.answer_until_reboot) + " " +
                     std::to_string(c.command));
        SwitchConfig cfg = Target();
        cfg.answer_until_reboot = c.answer_until_reboot;
        SimEngine e({cfg}, kProduct);
        e.OnManagement(0, Trigger(cfg.mac, "pw"));
        e.TakeDue(0);
        // The write request and a full 512-byte block leave the transfer open. For the reboot
        // stage a 7-byte second block follows, and being short it ends the transfer.
        if (c.stage != kAwaitingImage) {
            e.OnTftp(10, 0, Datagram{kClientIp, kClientPort, BuildTftpWriteRequest("/fw.bin")});
            e.OnTftp(20, 0, Datagram{kClientIp, kClientPort, BuildTftpData(1, block.data(), block.size())});
        }
        if (c.stage == kRebooting)
            e.OnTftp(30, 0, Datagram{kClientIp, kClientPort, BuildTftpData(2, block.data(), 7)});
        // Removes the setup's replies, so that the count at time 40 covers only the request under
        // test.
        e.TakeDue(30);
        const Phase before = e.state(0).phase;

        std::vector<SimEvent> events;
        // Installed only after the setup, so the first recorded event belongs to the tested
        // request.
        e.on_event = [&](const SimEvent& ev) { events.push_back(ev); };
        Datagram request = Trigger(cfg.mac, "pw");
        // Overwrites a single byte of the command field and keeps the rest as Trigger wrote it, so
        // commands in the table may differ from the trigger's in that byte only.
        request.bytes[13] = static_cast<uint8_t>(c.command);
        // Cuts off the password TLV, as a discovery is sent as a bare header; refresh and trigger
        // keep it.
        if (c.command == CMD_DISCOVER) request.bytes.resize(kHeaderSize);
        e.OnManagement(40, request);
        const std::vector<Outgoing> out = e.TakeDue(40);
        ASSERT_EQ(out.size(), c.answered ? 1u : 0u);
        EXPECT_EQ(e.state(0).phase, before) << "the request changed the switch's phase";
        ASSERT_FALSE(events.empty());
        if (c.answered) {
            EXPECT_EQ(events.front().Text("event"), "request");
            EXPECT_EQ(events.back().Text("event"), "sent");
        } else {
            // A refused request leaves just the "dropped" event, with no "request" event before
            // it.
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].Text("event"), "dropped");
            EXPECT_EQ(events[0].Text("reason"), c.reason);
            EXPECT_EQ(events[0].Number("command"), c.command);
        }
    }
}

// The plain server stands in for a standard TFTP server: when the client's
// next datagram is lost it repeats its last acknowledgement each second, a
// bounded number of times, and never after the final block.
TEST(PlainTftpServer, SilenceRepeatsTheLastAcknowledgementBoundedly) {
    PlainTftpServer server;
    std::vector<uint8_t> stored;
    server.on_file = [&](const std::string&, const std::vector<uint8_t>& image) { stored = image; };
    // Returns the server's immediate answers; its timed repeats come from Tick instead.
    auto send = [&](int64_t now, const std::vector<uint8_t>& bytes) {
        return server.OnDatagram(now, 0, kClientIp, 50000, bytes.data(), bytes.size());
    };
    const auto wrq = BuildTftpWriteRequest("fw.bin");
    ASSERT_EQ(send(0, wrq).size(), 1u);
    const std::vector<uint8_t> block(512, 0x5A);
    ASSERT_EQ(send(10, BuildTftpData(1, block.data(), block.size())).size(), 1u);
    // Block 2 is lost: nothing before a second of silence, then ACK 1 again.
    EXPECT_EQ(server.NextDeadline(), 10 + PlainTftpServer::kReackMs);
    EXPECT_TRUE(server.Tick(1009).empty());
    std::vector<std::vector<uint8_t>> repeats;
    // Ticks far past the last permitted repeat, so a server that never stopped would exceed
    // kMaxReacks. The first repeat is due at 1010, one second after block 1 arrived at 10.
    for (int64_t now = 1010; now <= 20000; now += 10)
        for (auto& r : server.Tick(now)) {
            EXPECT_EQ(r.dst_ip, kClientIp);
            EXPECT_EQ(r.dst_port, 50000);
            repeats.push_back(r.bytes);
        }
    ASSERT_EQ(repeats.size(), static_cast<std::size_t>(PlainTftpServer::kMaxReacks));
    for (const auto& r : repeats) EXPECT_EQ(r, BuildTftpAck(1));
    // The client answers at last: the count starts over, the transfer ends,
    // and a finished transfer is not acknowledged again.
    ASSERT_EQ(send(20000, BuildTftpData(2, block.data(), 100)).size(), 1u);
    // 512 bytes of block 1 and 100 of block 2: the repeated ACKs neither lost nor doubled data.
    EXPECT_EQ(stored.size(), 612u);
    for (int64_t now = 20000; now <= 25000; now += 100) EXPECT_TRUE(server.Tick(now).empty());
}

}  // namespace
}  // namespace quorwin::sim
