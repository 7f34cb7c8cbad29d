// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware write's TFTP client, driven without sockets: a fake host plays
// the network, the timer and the image file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "protocol/tftp_packets.h"
#include "protocol/image_file.h"
#include "protocol/tftp_transfer.h"

using namespace quorwin;

namespace {

constexpr uint32_t kSwitch = 0x0A4D0002;  // 10.77.0.2
constexpr uint32_t kOther = 0x0A4D0009;

struct Sent {
    std::vector<uint8_t> bytes;
    uint32_t ip;
};

class FakeHost : public TftpTransferHost {
public:
    std::vector<uint8_t> image;
    bool image_readable = true;
    int64_t reported_size = -1;  // >= 0: lie about the size and serve endless full blocks
    int fail_send_at = -1;       // index of the send that fails
    std::vector<Sent> sent;
    std::vector<std::string> statuses, progress;
    std::vector<uint32_t> reads;  // block index of every read, in order
    // When set, blocks come from here (a real file) instead of `image`.
    std::function<bool(uint32_t, uint8_t*, std::size_t*, int64_t*)> reader;
    bool timer_running = false;
    int timer_starts = 0;

    bool SendTftp(const uint8_t* data, std::size_t len, uint32_t ip) override {
        if (static_cast<int>(sent.size()) == fail_send_at) {
            fail_send_at = -1;
            return false;
        }
        sent.push_back({std::vector<uint8_t>(data, data + len), ip});
        return true;
    }
    bool ReadImageBlock(uint32_t index, uint8_t* out, std::size_t* count, int64_t* size) override {
        reads.push_back(index);
        if (reader) return reader(index, out, count, size);
        if (!image_readable) return false;
        if (reported_size >= 0) {
            *size = reported_size;
            *count = 512;
            std::fill(out, out + 512, static_cast<uint8_t>(index));
            return true;
        }
        *size = static_cast<int64_t>(image.size());
        const std::size_t off = std::min<std::size_t>(std::size_t{index} * 512, image.size());
        *count = std::min<std::size_t>(512, image.size() - off);
        std::copy(image.begin() + off, image.begin() + off + *count, out);
        return true;
    }
    void StartResendTimer() override { timer_running = true, ++timer_starts; }
    void StopResendTimer() override { timer_running = false; }
    void ShowStatus(const std::string& t) override { statuses.push_back(t); }
    void ShowProgress(const std::string& t) override { progress.push_back(t); }

    TftpPacket Last() const { return ParseTftpPacket(sent.back().bytes.data(), sent.back().bytes.size()); }
};

std::vector<uint8_t> Pattern(std::size_t n) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return v;
}

TftpOutcome Ack(TftpTransfer& t, uint16_t block, uint32_t from = kSwitch) {
    const auto a = BuildTftpAck(block);
    return t.OnDatagram(a.data(), a.size(), from);
}

// Answers every data block like a well-behaved server and returns the bytes
// the server would have stored, plus the outcome of the last event.
TftpOutcome RunToEnd(FakeHost& h, TftpTransfer& t, std::vector<uint8_t>* stored, int max_steps = 200000) {
    TftpOutcome o = Ack(t, 0);
    for (int i = 0; i < max_steps && o == TftpOutcome::Continue; ++i) {
        const TftpPacket p = h.Last();
        if (p.opcode != TFTP_DATA) return TftpOutcome::Failed;
        stored->insert(stored->end(), p.payload, p.payload + p.payload_len);
        o = Ack(t, p.block);
    }
    return o;
}

}  // namespace

TEST(TftpTransfer, WriteRequestCarriesFullPathAndOctetToTheSwitch) {
    FakeHost h;
    TftpTransfer t(h);
    ASSERT_EQ(t.Start("/home/op/fw image.bin", kSwitch), TftpOutcome::Continue);
    ASSERT_EQ(h.sent.size(), 1u);
    EXPECT_EQ(h.sent[0].ip, kSwitch);
    const std::string expect("\0\x02/home/op/fw image.bin\0octet\0", 30);
    EXPECT_EQ(std::string(h.sent[0].bytes.begin(), h.sent[0].bytes.end()), expect);
    EXPECT_EQ(h.statuses, std::vector<std::string>{"TFTP-TX write request..."});
    EXPECT_TRUE(h.timer_running);
    EXPECT_EQ(t.State(), TftpState::WriteRequestSent);
}

TEST(TftpTransfer, ImagesOfEverySizeClassArriveWholeAndEndWithTheRightBlock) {
    struct Case { std::size_t size; uint16_t final_block; std::size_t final_len; };
    const Case cases[] = {{0, 1, 0}, {1, 1, 1}, {511, 1, 511}, {512, 2, 0}, {513, 2, 1}, {5 * 512 + 100, 6, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        FakeHost h;
        h.image = Pattern(c.size);
        TftpTransfer t(h);
        t.Start("img", kSwitch);
        std::vector<uint8_t> stored;
        EXPECT_EQ(RunToEnd(h, t, &stored), TftpOutcome::Finished);
        EXPECT_EQ(stored, h.image);
        // Each block is read once, the next one while its predecessor is out.
        std::vector<uint32_t> each_once(c.final_block);
        for (uint32_t i = 0; i < each_once.size(); ++i) each_once[i] = i;
        EXPECT_EQ(h.reads, each_once);
        const TftpPacket last = h.Last();
        EXPECT_EQ(last.block, c.final_block);
        EXPECT_EQ(last.payload_len, c.final_len);
        EXPECT_EQ(h.statuses.back(), "TFTP-TX finish.Check the device alive?");
        const std::string n = std::to_string(c.size);
        EXPECT_EQ(h.progress.back(), "Upgrade.." + n + "/" + n + " bytes");
        EXPECT_FALSE(h.timer_running);
        EXPECT_EQ(t.State(), TftpState::Finished);
    }
}

TEST(TftpTransfer, NoAnswerGivesUpRightAfterTheTwentyFirstResendInEitherPhase) {
    for (bool in_data : {false, true}) {
        SCOPED_TRACE(in_data);
        FakeHost h;
        h.image = Pattern(2000);
        TftpTransfer t(h);
        t.Start("img", kSwitch);
        if (in_data) Ack(t, 0);
        const std::vector<uint8_t> outstanding = h.sent.back().bytes;
        const std::size_t before = h.sent.size();
        for (int i = 0; i < 20; ++i) ASSERT_EQ(t.OnResendTimer(), TftpOutcome::Continue);
        EXPECT_EQ(t.OnResendTimer(), TftpOutcome::Failed);
        ASSERT_EQ(h.sent.size(), before + 21);
        for (std::size_t i = before; i < h.sent.size(); ++i) EXPECT_EQ(h.sent[i].bytes, outstanding);
        EXPECT_EQ(h.statuses.back(), "TFTP-Tx failure.Device didn't exist!");
        EXPECT_EQ(h.progress.back(), in_data ? "Upgrade fail..512/2000 bytes" : "Upgrade fail..0/0 bytes");
        EXPECT_FALSE(h.timer_running);
        EXPECT_EQ(t.OnResendTimer(), TftpOutcome::Continue);  // a late tick sends nothing
        EXPECT_EQ(h.sent.size(), before + 21);
    }
}

// A scripted switch acknowledges every datagram up to block `from` at once
// (the write request counts as block 0) and each later one only at its copy
// `acked_copy` (never when 0); the copies before that get `wrong`, and the
// timer ticks whenever that sent nothing. Wrong acknowledgements are no
// progress: 21 resends without one fail the switch as silence does, while up
// to 20 resends of every block still let it through.
TEST(TftpTransfer, ResendsCountSinceTheLastAcknowledgementThatMovedOn) {
    enum class Wrong { Silence, BlockBefore, LaterBlock };
    struct Case {
        const char* name;
        int from;
        Wrong wrong;
        int acked_copy;
        TftpOutcome outcome;
        uint16_t failed_block;  // the datagram sent 1 + 21 times
        const char* progress;
    };
    const char* const kStalled = "Upgrade fail..1536/2660 bytes";
    const Case cases[] = {
        {"silent at block 3", 3, Wrong::Silence, 0, TftpOutcome::Failed, 3, kStalled},
        {"block before at block 3", 3, Wrong::BlockBefore, 0, TftpOutcome::Failed, 3, kStalled},
        {"later block at block 3", 3, Wrong::LaterBlock, 0, TftpOutcome::Failed, 3, kStalled},
        {"later block to the write request", 0, Wrong::LaterBlock, 0, TftpOutcome::Failed, 0,
         "Upgrade fail..0/0 bytes"},
        // Every copy of block 1 answered with ACK 0 restarts it: 22 reads of block 1.
        {"ACK 0 to block 1", 1, Wrong::BlockBefore, 0, TftpOutcome::Failed, 1,
         "Upgrade fail..11264/2660 bytes"},
        {"silent 20 times at every block", 0, Wrong::Silence, 21, TftpOutcome::Finished, 0, nullptr},
        {"block before 20 times at every block", 0, Wrong::BlockBefore, 21, TftpOutcome::Finished, 0, nullptr},
        {"later block 20 times at every block", 0, Wrong::LaterBlock, 21, TftpOutcome::Finished, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost h;
        h.image = Pattern(5 * 512 + 100);  // blocks 1..5 full, 6 final
        TftpTransfer t(h);
        TftpOutcome o = t.Start("img", kSwitch);
        std::vector<int> copies(8, 0);  // per block; [0] the write request
        std::size_t counted = 0;
        auto count_sent = [&] {
            for (; counted < h.sent.size(); ++counted) {
                ++copies.at(ParseTftpPacket(h.sent[counted].bytes.data(), h.sent[counted].bytes.size()).block);
            }
        };
        for (int step = 0; step < 2000 && o == TftpOutcome::Continue; ++step) {
            count_sent();
            const uint16_t b = h.Last().block;
            if (b < c.from || (c.acked_copy > 0 && copies[b] >= c.acked_copy)) {
                o = Ack(t, b);
                continue;
            }
            const std::size_t before = h.sent.size();
            if (c.wrong == Wrong::BlockBefore) o = Ack(t, static_cast<uint16_t>(b - 1));
            if (c.wrong == Wrong::LaterBlock) o = Ack(t, static_cast<uint16_t>(b + 3));
            if (o == TftpOutcome::Continue && h.sent.size() == before) o = t.OnResendTimer();
        }
        count_sent();
        EXPECT_EQ(o, c.outcome);
        if (o != c.outcome) continue;
        if (c.outcome == TftpOutcome::Finished) {
            for (uint16_t b = 0; b <= 6; ++b) EXPECT_EQ(copies[b], 21) << "block " << b;
            continue;
        }
        EXPECT_EQ(copies[c.failed_block], 22);
        EXPECT_EQ(h.Last().block, c.failed_block);
        EXPECT_EQ(h.statuses.back(), "TFTP-Tx failure.Device didn't exist!");
        EXPECT_EQ(h.progress.back(), c.progress);
        EXPECT_EQ(t.State(), TftpState::Failed);
        EXPECT_FALSE(h.timer_running);
    }
}

TEST(TftpTransfer, OnlyTheAwaitedAddressCountsAndItsErrorTextEndsTheSwitch) {
    FakeHost h;
    h.image = Pattern(1500);
    TftpTransfer t(h);
    t.Start("img", kSwitch);
    EXPECT_EQ(Ack(t, 0, kOther), TftpOutcome::Continue);
    EXPECT_EQ(h.sent.size(), 1u);
    const auto foreign_err = BuildTftpError(2, "not you");
    EXPECT_EQ(t.OnDatagram(foreign_err.data(), foreign_err.size(), kOther), TftpOutcome::Continue);
    EXPECT_EQ(t.State(), TftpState::WriteRequestSent);

    Ack(t, 0);
    const std::string long_text(600, 'x');
    const auto err = BuildTftpError(0, long_text);
    EXPECT_EQ(t.OnDatagram(err.data(), err.size(), kSwitch), TftpOutcome::Failed);
    EXPECT_EQ(h.statuses.back(), std::string(511, 'x'));
    EXPECT_EQ(h.progress.back(), "Upgrade fail..512/1500 bytes");
    EXPECT_FALSE(h.timer_running);
}

TEST(TftpTransfer, TruncatedErrorPacketEndsTheSwitchWithAnEmptyText) {
    FakeHost h;
    TftpTransfer t(h);
    t.Start("img", kSwitch);
    const uint8_t err[3] = {0, 5, 0};
    EXPECT_EQ(t.OnDatagram(err, sizeof err, kSwitch), TftpOutcome::Failed);
    EXPECT_EQ(h.statuses.back(), "");
}

TEST(TftpTransfer, AcknowledgementsOutOfTurnNeitherSkipNorFinishAndKeepTheSwitchAlive) {
    FakeHost h;
    h.image = Pattern(1100);  // blocks 1, 2 full; 3 final
    TftpTransfer t(h);
    t.Start("img", kSwitch);
    // An acknowledgement of block 1 before any data is out must not skip block 1.
    EXPECT_EQ(Ack(t, 1), TftpOutcome::Continue);
    EXPECT_EQ(h.sent.size(), 1u);
    Ack(t, 0);
    Ack(t, 1);
    Ack(t, 2);
    ASSERT_EQ(h.Last().block, 3);
    // A stale acknowledgement neither finishes the final block nor clears the count.
    for (int i = 0; i < 15; ++i) t.OnResendTimer();
    EXPECT_EQ(Ack(t, 2), TftpOutcome::Continue);
    EXPECT_EQ(t.Resends(), 15);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(t.OnResendTimer(), TftpOutcome::Continue);
    EXPECT_EQ(Ack(t, 3), TftpOutcome::Finished);
}

TEST(TftpTransfer, LateDuplicateWriteRequestAnswerRestartsAtBlockOneAndCountsAgain) {
    FakeHost h;
    h.image = Pattern(1200);
    TftpTransfer t(h);
    t.Start("img", kSwitch);
    Ack(t, 0);
    Ack(t, 1);
    EXPECT_EQ(h.Last().block, 2);
    Ack(t, 0);
    EXPECT_EQ(h.Last().block, 1);
    EXPECT_EQ(h.progress.back(), "Upgrade..1536/1200 bytes");
    std::vector<uint8_t> stored;
    // The server stores from block 1 again.
    const TftpPacket p = h.Last();
    stored.assign(p.payload, p.payload + p.payload_len);
    TftpOutcome o = Ack(t, 1);
    while (o == TftpOutcome::Continue) {
        const TftpPacket q = h.Last();
        stored.insert(stored.end(), q.payload, q.payload + q.payload_len);
        o = Ack(t, q.block);
    }
    EXPECT_EQ(o, TftpOutcome::Finished);
    EXPECT_EQ(stored, h.image);
}

// Once the final block is out the switch may be writing its flash: an ACK 0
// then (a late answer to the write request) restarts nothing. It counts as a
// wrong acknowledgement: the final block alone is resent on the timer, and
// 21 resends without its acknowledgement give the switch up.
TEST(TftpTransfer, AckZeroAfterTheFinalBlockRestartsNothing) {
    for (std::size_t size : {100u, 1100u}) {  // final block 1; final block 3 after two full ones
        SCOPED_TRACE(size);
        FakeHost h;
        h.image = Pattern(size);
        TftpTransfer t(h);
        t.Start("img", kSwitch);
        std::vector<uint8_t> stored;
        TftpOutcome o = Ack(t, 0);
        while (o == TftpOutcome::Continue && t.State() == TftpState::DataSent) {
            o = Ack(t, h.Last().block);
        }
        ASSERT_EQ(t.State(), TftpState::FinalBlockSent);
        const std::vector<uint8_t> final_block = h.sent.back().bytes;
        const std::size_t sent_before = h.sent.size();
        const std::vector<uint32_t> reads_before = h.reads;

        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(Ack(t, 0), TftpOutcome::Continue);
            ASSERT_EQ(h.sent.size(), sent_before + static_cast<std::size_t>(i));  // nothing sent for it
            ASSERT_EQ(t.OnResendTimer(), TftpOutcome::Continue);
        }
        EXPECT_EQ(Ack(t, 0), TftpOutcome::Continue);
        EXPECT_EQ(t.OnResendTimer(), TftpOutcome::Failed);
        ASSERT_EQ(h.sent.size(), sent_before + 21);
        for (std::size_t i = sent_before; i < h.sent.size(); ++i) EXPECT_EQ(h.sent[i].bytes, final_block);
        EXPECT_EQ(h.reads, reads_before);  // no block read again
        EXPECT_EQ(h.statuses.back(), "TFTP-Tx failure.Device didn't exist!");
        const std::string n = std::to_string(size);
        EXPECT_EQ(h.progress.back(), "Upgrade fail.." + n + "/" + n + " bytes");
        EXPECT_FALSE(h.timer_running);
    }
}

TEST(TftpTransfer, FailedSendsStopTheRunAtEveryPoint) {
    // 0: the write request's first send; 1: block 1; 2: a resend of block 1.
    for (int failing = 0; failing < 3; ++failing) {
        SCOPED_TRACE(failing);
        FakeHost h;
        h.image = Pattern(700);
        h.fail_send_at = failing;
        TftpTransfer t(h);
        TftpOutcome o = t.Start("img", kSwitch);
        if (o == TftpOutcome::Continue) o = Ack(t, 0);
        if (o == TftpOutcome::Continue) o = t.OnResendTimer();
        EXPECT_EQ(o, TftpOutcome::SendFailed);
        EXPECT_EQ(t.State(), TftpState::SendFailed);
        EXPECT_FALSE(h.timer_running);
        EXPECT_EQ(Ack(t, 1), TftpOutcome::Continue);  // nothing moves afterwards
        EXPECT_EQ(t.OnResendTimer(), TftpOutcome::Continue);
    }
}

TEST(TftpTransfer, UnreadableOrOversizedImageIsAnIllegalFile) {
    for (int variant = 0; variant < 2; ++variant) {
        FakeHost h;
        if (variant == 0) h.image_readable = false;
        else h.reported_size = kTftpMaxImageSize + 1;
        TftpTransfer t(h);
        t.Start("img", kSwitch);
        EXPECT_EQ(Ack(t, 0), TftpOutcome::Failed);
        EXPECT_EQ(h.statuses.back(), "Illegal file !");
        EXPECT_EQ(h.sent.size(), 1u);
    }
}

TEST(TftpTransfer, TheReadAtABlocksTurnDecidesWhenTheReadAheadFailed) {
    for (bool readable_again : {false, true}) {
        SCOPED_TRACE(readable_again);
        FakeHost h;
        h.image = Pattern(1300);
        TftpTransfer t(h);
        t.Start("img", kSwitch);
        Ack(t, 0);
        // Block 2 goes out from the read made while block 1 was out; the read
        // ahead of block 3 finds the image gone.
        h.image_readable = false;
        Ack(t, 1);
        ASSERT_EQ(h.Last().block, 2);
        EXPECT_EQ(t.State(), TftpState::DataSent);
        h.image_readable = readable_again;
        const TftpOutcome o = Ack(t, 2);
        EXPECT_EQ(h.reads, (std::vector<uint32_t>{0, 1, 2, 2}));  // block 3 read again at its turn
        if (readable_again) {
            EXPECT_EQ(o, TftpOutcome::Continue);
            EXPECT_EQ(h.Last().block, 3);
            EXPECT_EQ(h.Last().payload_len, 276u);
            EXPECT_EQ(h.progress.back(), "Upgrade..1300/1300 bytes");
        } else {
            EXPECT_EQ(o, TftpOutcome::Failed);
            EXPECT_EQ(h.statuses.back(), "Illegal file !");
            EXPECT_EQ(h.Last().block, 2);
            EXPECT_FALSE(h.timer_running);
        }
    }
}

// A file that claims the largest length TFTP can number and then keeps
// growing: the block number never wraps, as the transfer sends only the
// length it started with.
TEST(TftpTransfer, BlockNumberNeverWrapsWhenTheFileGrowsDuringTheTransfer) {
    FakeHost h;
    h.reported_size = kTftpMaxImageSize;  // claims to fit, yet every block is full
    TftpTransfer t(h);
    t.Start("img", kSwitch);
    TftpOutcome o = Ack(t, 0);
    for (uint32_t b = 1; b <= 65535 && o == TftpOutcome::Continue; ++b) o = Ack(t, static_cast<uint16_t>(b));
    EXPECT_EQ(o, TftpOutcome::Finished);
    EXPECT_EQ(h.Last().block, 65535);
    EXPECT_EQ(h.Last().payload_len, 511u);
    EXPECT_EQ(h.sent.size(), 65536u);
    EXPECT_EQ(t.BytesRead(), kTftpMaxImageSize);
}

TEST(TftpTransfer, NothingHappensOutsideATransferAndResetClearsTheCounts) {
    FakeHost h;
    h.image = Pattern(600);
    TftpTransfer t(h);
    EXPECT_EQ(Ack(t, 0), TftpOutcome::Continue);
    EXPECT_TRUE(h.sent.empty());
    t.Start("img", kSwitch);
    Ack(t, 0);
    EXPECT_EQ(t.BytesRead(), 512);
    t.Reset();
    EXPECT_EQ(t.State(), TftpState::Idle);
    EXPECT_EQ(t.BytesRead(), 0);
    EXPECT_EQ(t.ImageSize(), 0);
    EXPECT_FALSE(h.timer_running);
    EXPECT_EQ(Ack(t, 1), TftpOutcome::Continue);
    EXPECT_EQ(h.sent.size(), 2u);
}

// A temporary image file, removed at the end of the test.
struct TempImage {
    char path[32] = "/tmp/quorwin_tftp_image_XXXXXX";
    explicit TempImage(const std::vector<uint8_t>& data) {
        const int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        close(fd);
    }
    ~TempImage() { unlink(path); }
};

TEST(TftpTransfer, ImageFileBlocksAreReadAtTheirOffsets) {
    HeldImageFile held;
    const struct {
        const char* name;
        std::function<bool(const std::string&, uint32_t, uint8_t*, std::size_t*, int64_t*)> read;
    } readers[] = {
        {"opened per block", ReadImageFileBlock},
        {"held open",
         [&held](const std::string& path, uint32_t index, uint8_t* out, std::size_t* count, int64_t* size) {
             return held.ReadBlock(path, index, out, count, size);
         }},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.name);
        const std::vector<uint8_t> data = Pattern(1300);
        std::string path;
        {
            TempImage image(data);
            path = image.path;
            uint8_t buf[512];
            std::size_t count = 99;
            int64_t size = 0;
            ASSERT_TRUE(r.read(path, 2, buf, &count, &size));
            EXPECT_EQ(count, 276u);
            EXPECT_EQ(size, 1300);
            EXPECT_TRUE(std::equal(buf, buf + 276, data.begin() + 1024));
            ASSERT_TRUE(r.read(path, 0, buf, &count, &size));
            EXPECT_EQ(count, 512u);
            EXPECT_TRUE(std::equal(buf, buf + 512, data.begin()));
            ASSERT_TRUE(r.read(path, 3, buf, &count, &size));
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(size, 1300);
        }
        uint8_t buf[512];
        std::size_t count = 0;
        int64_t size = 0;
        EXPECT_FALSE(r.read(path + "-missing", 0, buf, &count, &size));
        EXPECT_FALSE(r.read("/tmp", 0, buf, &count, &size));
    }
}

// An image changed in place while it is being sent, through either reader:
// opened for every block (the window) or held open (the command line). The
// transfer sends the image as long as it was when the transfer started; the
// bytes already read (block 1 with the write request, each next block while
// its predecessor is out) go as they were read. A file that shrank below
// that length fails the switch with "Illegal file !" before a final block
// goes out, so no switch gets a cut image marked as finished; one that grew,
// even past what TFTP can number, is sent as it was.
TEST(TftpTransfer, AnImageChangedUnderTheTransferIsSentAsItWasOrNotFinished) {
    const std::vector<uint8_t> image = Pattern(5 * 512 + 100);  // blocks 1..5 full, 6 holds 100
    struct Case {
        const char* name;
        uint16_t at_ack;   // the file changes just before this acknowledgement arrives
        int64_t new_size;  // by truncate(): cut, or grown with zeros
        bool finished;
        std::size_t stored;  // bytes of the image the switch got, in order
    };
    const Case cases[] = {
        {"emptied before the write request is answered", 0, 0, false, 512},
        {"cut at a block boundary", 2, 1024, false, 1536},
        {"cut inside a block", 3, 2300, false, 2048},
        {"cut inside the final block", 4, 2600, false, 2560},
        {"cut to the final block's start", 4, 2560, false, 2560},
        {"cut after the final block was read", 5, 2600, true, image.size()},
        {"grown", 2, 6000, true, image.size()},
        {"grown to a block boundary as the final block is read", 4, 3072, true, image.size()},
        {"grown past the largest image", 1, kTftpMaxImageSize + 1, true, image.size()},
    };
    for (bool held_open : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(held_open ? "held open: " : "opened per block: ") + c.name);
            TempImage file(image);
            HeldImageFile held;
            FakeHost h;
            h.reader = [&](uint32_t index, uint8_t* out, std::size_t* count, int64_t* size) {
                return held_open ? held.ReadBlock(file.path, index, out, count, size)
                                 : ReadImageFileBlock(file.path, index, out, count, size);
            };
            TftpTransfer t(h);
            t.Start(file.path, kSwitch);
            std::vector<uint8_t> stored;
            auto ack = [&](uint16_t block) {
                if (block == c.at_ack) {
                    EXPECT_EQ(truncate(file.path, c.new_size), 0);
                }
                return Ack(t, block);
            };
            TftpOutcome o = ack(0);
            for (int step = 0; step < 20 && o == TftpOutcome::Continue; ++step) {
                const TftpPacket p = h.Last();
                ASSERT_EQ(p.opcode, TFTP_DATA);
                stored.insert(stored.end(), p.payload, p.payload + p.payload_len);
                o = ack(p.block);
            }
            EXPECT_EQ(o, c.finished ? TftpOutcome::Finished : TftpOutcome::Failed);
            EXPECT_EQ(stored.size(), c.stored);
            EXPECT_TRUE(stored.size() <= image.size() && std::equal(stored.begin(), stored.end(), image.begin()));
            const std::string n = std::to_string(image.size());
            if (c.finished) {
                EXPECT_EQ(h.progress.back(), "Upgrade.." + n + "/" + n + " bytes");
            } else {
                EXPECT_EQ(h.statuses.back(), "Illegal file !");
                EXPECT_EQ(h.Last().payload_len, 512u);  // no final block went out
                EXPECT_EQ(h.progress.back(), "Upgrade.." + std::to_string(c.stored) + "/" + n + " bytes");
                EXPECT_FALSE(h.timer_running);
            }
        }
    }
}

// The held file reads the length afresh at block 0, where each transfer
// starts, and a file removed under the run is still read to its end.
TEST(TftpTransfer, HeldImageFileTakesTheLengthAtBlockZeroAndOutlivesRemoval) {
    TempImage image(Pattern(1300));
    HeldImageFile held;
    uint8_t buf[512];
    std::size_t count = 0;
    int64_t size = 0;
    ASSERT_TRUE(held.ReadBlock(image.path, 0, buf, &count, &size));
    EXPECT_EQ(size, 1300);

    ASSERT_EQ(truncate(image.path, 700), 0);
    ASSERT_TRUE(held.ReadBlock(image.path, 0, buf, &count, &size));
    EXPECT_EQ(count, 512u);
    EXPECT_EQ(size, 700);

    ASSERT_EQ(unlink(image.path), 0);
    ASSERT_TRUE(held.ReadBlock(image.path, 1, buf, &count, &size));
    EXPECT_EQ(count, 188u);
    EXPECT_EQ(size, 700);
}
