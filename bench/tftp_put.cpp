// SPDX-License-Identifier: GPL-3.0-or-later
// One firmware write with the upgrade's own TFTP client: the transfer engine,
// the window's socket class (port 64517, every datagram to port 69) and the
// POSIX block reader, driven by a poll loop in place of the window's socket
// notifier and resend timer.
//
//   bench_tftp_put --dest 10.77.0.2 --file IMAGE [--resend-ms 1500]
//                  [--limit-s 120] [--memory]
//
// --memory reads the blocks from a copy in memory instead of opening the file
// for every block, to show what the per-block open still costs now that the
// next block is read while the previous one is on the wire. Exit code 0 when
// the switch acknowledged the final block.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/message.h"
#include "protocol/packet_header.h"
#include "protocol/tftp_socket.h"
#include "protocol/image_file.h"
#include "protocol/tftp_transfer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The window shows a box; a benchmark run only needs to see why it stopped.
class StderrMessages : public quorwin::MessageSink {
public:
    void ShowMessage(const std::string& text, const std::string&, int) override {
        std::fprintf(stderr, "message: %s\n", text.c_str());
    }
};

class PollHost : public quorwin::TftpTransferHost {
public:
    PollHost(quorwin::TftpSocket& socket, std::string path, int resend_ms, const quorwin::ImageInMemory* memory)
        : resend_(std::chrono::milliseconds(resend_ms)), socket_(socket), path_(std::move(path)), memory_(memory) {}

    bool SendTftp(const uint8_t* data, std::size_t len, uint32_t ip) override {
        ++sends_;
        return socket_.Send(data, len, ip);
    }
    bool ReadImageBlock(uint32_t index, uint8_t* out, std::size_t* count, int64_t* image_size) override {
        if (!memory_) return quorwin::ReadImageFileBlock(path_, index, out, count, image_size);
        return memory_->ReadBlock(index, out, count, image_size);
    }
    void StartResendTimer() override {
        timer_on_ = true;
        deadline_ = Clock::now() + resend_;
    }
    void StopResendTimer() override { timer_on_ = false; }
    // The window keeps the last text of each; so does this host.
    void ShowStatus(const std::string& text) override { status_ = text; }
    void ShowProgress(const std::string& text) override { progress_ = text; }

    bool timer_on_ = false;
    Clock::time_point deadline_{};
    Clock::duration resend_;
    long sends_ = 0;
    std::string status_, progress_;

private:
    quorwin::TftpSocket& socket_;
    std::string path_;
    const quorwin::ImageInMemory* memory_;
};

}  // namespace

int main(int argc, char* argv[]) {
    std::string dest_text = "10.77.0.2", file;
    int resend_ms = 1500, limit_s = 120;
    bool memory = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has = i + 1 < argc;
        if (a == "--dest" && has) dest_text = argv[++i];
        else if (a == "--file" && has) file = argv[++i];
        else if (a == "--resend-ms" && has) resend_ms = std::clamp(std::atoi(argv[++i]), 10, 60000);
        else if (a == "--limit-s" && has) limit_s = std::clamp(std::atoi(argv[++i]), 1, 3600);
        else if (a == "--memory") memory = true;
        else {
            std::fprintf(stderr, "usage: %s --dest IP --file IMAGE [--resend-ms N] [--limit-s N] [--memory]\n", argv[0]);
            return 2;
        }
    }
    in_addr dest_addr{};
    if (file.empty() || inet_pton(AF_INET, dest_text.c_str(), &dest_addr) != 1) {
        std::fprintf(stderr, "bench_tftp_put: need --file and a dotted --dest\n");
        return 2;
    }
    StderrMessages messages;

    quorwin::ImageInMemory image;
    std::string error;
    if (memory && !image.Load(file, &error)) {
        std::fprintf(stderr, "bench_tftp_put: %s: %s\n", file.c_str(), error.c_str());
        return 1;
    }
    quorwin::TftpSocket socket(messages);
    if (!socket.Open()) return 1;
    PollHost host(socket, file, resend_ms, memory ? &image : nullptr);
    quorwin::TftpTransfer transfer(host);

    const uint32_t dest = ntohl(dest_addr.s_addr);
    const Clock::time_point t0 = Clock::now();
    const Clock::time_point limit = t0 + std::chrono::seconds(limit_s);
    quorwin::TftpOutcome outcome = transfer.Start(file, dest);
    uint8_t buf[quorwin::kDatagramMax];
    while (outcome == quorwin::TftpOutcome::Continue && Clock::now() < limit) {
        const Clock::time_point now = Clock::now();
        const Clock::time_point wake = host.timer_on_ ? std::min(host.deadline_, limit) : limit;
        const int wait_ms = static_cast<int>(
            std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count()));
        pollfd p{socket.Fd(), POLLIN, 0};
        const int n = poll(&p, 1, wait_ms);
        if (n > 0) {
            // As the window does: one datagram per wake-up.
            uint32_t source = 0;
            const long len = socket.Receive(buf, sizeof buf, &source);
            if (len >= 0) outcome = transfer.OnDatagram(buf, static_cast<std::size_t>(len), source);
        } else if (host.timer_on_ && Clock::now() >= host.deadline_) {
            host.deadline_ = Clock::now() + host.resend_;
            outcome = transfer.OnResendTimer();
        }
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const bool done = outcome == quorwin::TftpOutcome::Finished;
    std::fprintf(stderr, "bench_tftp_put: %s, %lld bytes, %ld datagrams sent, %.3f s, status \"%s\", progress \"%s\"\n",
                 done ? "finished" : "NOT finished", static_cast<long long>(transfer.BytesRead()), host.sends_, secs,
                 host.status_.c_str(), host.progress_.c_str());
    return done ? 0 : 1;
}
