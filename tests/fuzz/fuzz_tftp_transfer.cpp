// SPDX-License-Identifier: GPL-3.0-or-later
// The upgrade's TFTP client fed any sequence of datagrams and resend ticks,
// its image growing or shrinking under it: it stays in bounds, never sends a
// block number that wrapped, never sends more than the image held when the
// transfer started, never goes back to block 1 once the final block is out,
// and only reports success after the switch acknowledged a final block that
// ends the image exactly as it was at the start.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/tftp_packets.h"
#include "protocol/tftp_transfer.h"

namespace {

using namespace quorwin;

constexpr uint32_t kSwitchIp = 0x0A4D000B;  // 10.77.0.11

class RecordingHost : public TftpTransferHost {
public:
    explicit RecordingHost(int64_t image_size, bool readable)
        : image_size_(image_size), start_size_(image_size), readable_(readable) {}

    bool SendTftp(const uint8_t* data, std::size_t len, uint32_t ip) override {
        if (ip != kSwitchIp) std::abort();
        TftpPacket p = ParseTftpPacket(data, len);
        if (p.opcode == TFTP_DATA) {
            if (!p.complete || p.block == 0) std::abort();  // 0 would mean a wrapped counter
            // Blocks only move forward, except that a late acknowledgement of
            // the write request restarts the data phase at block 1, never
            // once the final block is out.
            if (p.block < last_block_ && (p.block != 1 || final_sent_)) std::abort();
            end_ = static_cast<int64_t>(p.block - 1) * 512 + static_cast<int64_t>(p.payload_len);
            if (end_ > start_size_) std::abort();
            if (p.payload_len < 512) final_sent_ = true;
            last_block_ = p.block;
            last_len_ = p.payload_len;
        }
        return send_ok_;
    }
    bool ReadImageBlock(uint32_t index, uint8_t* out, std::size_t* count, int64_t* size) override {
        if (!readable_) return false;
        int64_t start = static_cast<int64_t>(index) * 512;
        int64_t left = image_size_ - start;
        std::size_t n = left <= 0 ? 0 : static_cast<std::size_t>(left < 512 ? left : 512);
        std::memset(out, 0xA5, n);
        *count = n;
        *size = image_size_;
        return true;
    }
    void StartResendTimer() override {}
    void StopResendTimer() override {}
    void ShowStatus(const std::string&) override {}
    void ShowProgress(const std::string&) override {}

    bool send_ok_ = true;
    uint16_t last_block_ = 0;
    std::size_t last_len_ = 0;
    bool final_sent_ = false;
    int64_t end_ = 0;  // where the last data block sent ends in the image
    int64_t image_size_;        // the file's length now
    const int64_t start_size_;  // and when the transfer started

private:
    bool readable_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // Small images mostly, now and then one near the 65535-block limit.
    int64_t image = in.ConsumeBool() ? in.ConsumeIntegralInRange<int64_t>(0, 4 * 512 + 3)
                                     : in.ConsumeIntegralInRange<int64_t>(kTftpMaxImageSize - 1024, kTftpMaxImageSize + 1024);
    RecordingHost host(image, in.ConsumeIntegralInRange<int>(0, 15) != 0);
    TftpTransfer transfer(host);
    TftpOutcome outcome = transfer.Start("/tmp/image.bin", kSwitchIp);

    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        if (outcome == TftpOutcome::Finished) {
            // Success only after the short final block went out, ending the
            // image as it was at the start.
            if (host.last_len_ >= 512 || host.end_ != image || image > kTftpMaxImageSize) std::abort();
            break;
        }
        if (outcome != TftpOutcome::Continue) break;
        switch (in.ConsumeIntegralInRange<int>(0, 6)) {
        case 0:
            outcome = transfer.OnResendTimer();
            break;
        case 1: {  // the acknowledgement the client waits for, or a nearby one
            int delta = in.ConsumeIntegralInRange<int>(-2, 2);
            std::vector<uint8_t> ack = BuildTftpAck(static_cast<uint16_t>(host.last_block_ + delta));
            outcome = transfer.OnDatagram(ack.data(), ack.size(), kSwitchIp);
            break;
        }
        case 2:
            host.send_ok_ = in.ConsumeIntegralInRange<int>(0, 7) != 0;
            break;
        case 3:  // the file is cut or grows in place
            host.image_size_ = in.ConsumeIntegralInRange<int64_t>(0, kTftpMaxImageSize + 1024);
            break;
        default: {  // any bytes, from the switch or from someone else
            uint32_t from = in.ConsumeBool() ? kSwitchIp : in.ConsumeIntegral<uint32_t>();
            std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 600));
            outcome = transfer.OnDatagram(bytes.data(), bytes.size(), from);
            break;
        }
        }
        if (transfer.BytesRead() < 0) std::abort();
    }
    return 0;
}
