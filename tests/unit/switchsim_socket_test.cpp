// SPDX-License-Identifier: GPL-3.0-or-later
// The real program over real sockets, inside the private network only
// (scripts/netns-run sets QUORWIN_NETNS=1): 256 switches answering one
// discovery, and an upgrade written by the standard TFTP client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "protocol/packet_header.h"
#include "operations/sha256.h"
#include "switchsim.h"

namespace quorwin::sim {
namespace {

namespace fs = std::filesystem;
// Starts the simulator as a child process in a second network namespace and talks to it over UDP
// broadcasts and the system's tftp client. SimProcess writes the configuration, launches the child
// and waits for its ready file; OpenClient, Broadcast and Receive then play the managing program.
// Results are checked on the wire and in the files the simulator leaves in the fixture's
// directory. Each SimProcess is local to a test body, so it has stopped before TearDown deletes
// that directory.
constexpr uint32_t kProduct = 0x51570001;
constexpr uint16_t kBase = 19840;

// Resolves the running test binary through /proc, so the simulator is looked for beside it
// whatever the working directory is.
std::string BinDir() { return fs::canonical("/proc/self/exe").parent_path().string(); }

// Asks once more after the deadline, so the condition runs at least once even with ms at 0. It is
// not called again after returning true, which the destructor below needs: a second waitpid on a
// reaped child would fail.
bool WaitFor(const std::function<bool()>& cond, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

class SimProcess {
public:
    // False means that QUORWIN_FAR_NS is unset, the configuration was not written, fork failed, or
    // no ready file appeared within 10 s. In the last case the child may still run, and the
    // destructor ends it.
    bool Start(const std::vector<SwitchConfig>& switches, const fs::path& dir) {
        const char* far = std::getenv("QUORWIN_FAR_NS");
        if (!far) return false;
        fs::create_directories(dir / "img");
        if (!WriteConfigFile((dir / "sw.ini").string(), switches)) return false;
        std::string exe = BinDir() + "/quorwin-switchsim";
        ready_ = dir / "ready";
        pid_ = fork();
        if (pid_ == 0) {
            // "ip netns exec" replaces itself with the simulator instead of forking, so pid_ stays
            // the simulator's own and the destructor's signals reach it.
            execlp("ip", "ip", "netns", "exec", far, exe.c_str(), "--config", (dir / "sw.ini").c_str(),
                   "--add-addresses", "--image-dir", (dir / "img").c_str(), "--record",
                   (dir / "rec").c_str(), "--events", (dir / "events").c_str(), "--ready-file", ready_.c_str(),
                   "--product-id", "51570001",
                   "--base-port", "19840", static_cast<char*>(nullptr));
            // Reached only if execlp fails. _exit leaves without running exit handlers or flushing
            // stdio buffers inherited from the test process.
            _exit(127);
        }
        return pid_ > 0 && WaitFor([&] { return fs::exists(ready_); }, 10000);
    }
    // Gives the child 5 s to end on SIGTERM before killing it, and reaps it either way. An ASSERT
    // that leaves the test early passes through here too.
    ~SimProcess() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 5000)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }

private:
    // Stays -1 until Start forks, and is -1 again if fork fails. It must not reach kill, where -1
    // addresses every process the caller may signal.
    pid_t pid_ = -1;
    fs::path ready_;
};

int OpenClient() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    // Without this option the kernel refuses a sendto to 255.255.255.255.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Asks for 1 MiB so that a burst of replies from 256 switches can queue until Receive drains
    // it; the kernel may grant less.
    int big = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kBase);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

void Broadcast(int fd, PacketHeader h, const std::vector<uint8_t>& tlvs = {}) {
    std::vector<uint8_t> buf(kHeaderSize);
    h.protocol_version = 2;
    h.product_id = kProduct;
    EncodeHeader(h, buf.data());
    buf.insert(buf.end(), tlvs.begin(), tlvs.end());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kBase + 2);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    sendto(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Returns as soon as `want` datagrams are in, otherwise whatever came before the deadline. The 100
// ms poll slices let the deadline be noticed while nothing arrives.
std::vector<PacketHeader> Receive(int fd, std::size_t want, int ms) {
    std::vector<PacketHeader> out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        uint8_t buf[1500];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n >= 0) out.push_back(DecodeHeader(buf, static_cast<std::size_t>(n)));
    }
    return out;
}

class SwitchSimSocket : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("QUORWIN_NETNS") == nullptr)
            GTEST_SKIP() << "opens sockets: runs only under scripts/netns-run";
        // The process id keeps parallel runs apart. Clearing leftovers matters because an old
        // ready file would make Start return before the simulator is up.
        dir_ = fs::temp_directory_path() / ("switchsim-" + std::to_string(getpid()));
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(SwitchSimSocket, DiscoveryGetsOneReplyPerSwitchAndTftpStoresTheImage) {
    SwitchConfig many;
    many.mac = {0x02, 0, 0, 0, 1, 0};
    many.ip = 0x0A4D0A00;  // 10.77.10.0 onwards
    many.count = 256;
    many.password = "pw";
    many.reboot_ms = 200;
    SimProcess sim;
    ASSERT_TRUE(sim.Start({many}, dir_));
    int fd = OpenClient();

    Broadcast(fd, PacketHeader{.command = CMD_DISCOVER});
    // Asking for one more than the 256 expected keeps Receive listening for the whole 1500 ms, so
    // a surplus reply is caught by the count below.
    std::vector<PacketHeader> replies = Receive(fd, 257, 1500);
    std::set<Mac> macs;
    for (const PacketHeader& h : replies) {
        EXPECT_EQ(h.command, CMD_DISCOVER_REPLY);
        EXPECT_EQ(h.reply_flag, 1);
        macs.insert(h.mac);
    }
    EXPECT_EQ(replies.size(), 256u);
    // Together with the reply count this shows one answer per switch: a switch answering twice
    // could otherwise hide a silent one.
    EXPECT_EQ(macs.size(), 256u);

    // Trigger switch 5 (10.77.10.5), then the standard client writes the image.
    Mac target = {0x02, 0, 0, 0, 1, 5};
    PacketHeader trig{.mac = target, .interface_version = 3, .command = CMD_UPGRADE_TRIGGER, .sequence = 9};
    // A password TLV: type 9, then length 6, which counts the four bytes of type and length as
    // well as the two characters.
    Broadcast(fd, trig, {0, 9, 0, 6, 'p', 'w'});
    std::vector<PacketHeader> ack = Receive(fd, 1, 3000);
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].command, CMD_UPGRADE_TRIGGER_REPLY);
    EXPECT_EQ(ack[0].sequence, 9);
    EXPECT_EQ(ResultOf(ack[0]), RESULT_OK);

    std::vector<uint8_t> image = MakeFirmwareImage("9.9.9", 5000);
    fs::path src = dir_ / "fw.bin";
    std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                static_cast<std::streamsize>(image.size()));
    // timeout turns a stalled transfer into a non-zero status after 20 s instead of hanging the
    // test.
    std::string cmd = "cd " + dir_.string() + " && timeout 20 tftp -m binary 10.77.10.5 -c put fw.bin";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    fs::path stored = dir_ / "img" / MacFileName(target);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(stored); }, 5000));
    std::ifstream in(stored, std::ios::binary);
    std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, image);

    // Back from its reboot with the image's version.
    bool back = WaitFor([&] {
        // Each attempt broadcasts again, since a request that falls into the 200 ms reboot gets no
        // answer. The MAC keeps the other 255 switches quiet, so a single reply is the target's.
        Broadcast(fd, PacketHeader{.mac = target, .command = CMD_DISCOVER});
        return Receive(fd, 1, 300).size() == 1;
    }, 5000);
    EXPECT_TRUE(back);

    std::vector<RecordedDatagram> rec;
    ASSERT_TRUE(ReadRecordFile((dir_ / "rec").string(), &rec));
    ASSERT_FALSE(rec.empty());
    // The first record is the discovery, kept with the limited broadcast address it was sent to
    // rather than an address of one switch.
    EXPECT_EQ(rec[0].dst_ip, 0xFFFFFFFFu);
    EXPECT_EQ(rec[0].dst_port, kBase + 2);
    close(fd);
}

// After a DHCP refresh the switch answers TFTP at its new address: the
// simulator put its pool's addresses on the link. The event record tells the
// refresh and the stored image's digest.
TEST_F(SwitchSimSocket, TftpReachesASwitchAtItsPoolAddressAfterARefresh) {
    SwitchConfig sw;
    sw.mac = {0x02, 0, 0, 0, 2, 1};
    sw.ip = 0x0A4D0B63;          // 10.77.11.99
    sw.dhcp = 1;
    sw.dhcp_pool = 0x0A4D0B00;   // 10.77.11.0
    sw.dhcp_pool_size = 2;
    sw.password = "pw";
    sw.reboot_ms = 100;
    SimProcess sim;
    ASSERT_TRUE(sim.Start({sw}, dir_));
    int fd = OpenClient();
    const std::vector<uint8_t> password{0, 9, 0, 6, 'p', 'w'};
    Broadcast(fd, PacketHeader{.mac = sw.mac, .command = CMD_DHCP_REFRESH, .sequence = 3}, password);
    Broadcast(fd, PacketHeader{.mac = sw.mac, .command = CMD_DHCP_REFRESH, .sequence = 4}, password);
    ASSERT_EQ(Receive(fd, 2, 3000).size(), 2u);  // now at 10.77.11.1
    Broadcast(fd, PacketHeader{.mac = sw.mac, .interface_version = 3, .command = CMD_UPGRADE_TRIGGER, .sequence = 5},
              password);
    ASSERT_EQ(Receive(fd, 1, 3000).size(), 1u);

    const std::vector<uint8_t> image = MakeFirmwareImage("5.0.0", 2000);
    std::ofstream(dir_ / "fw.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    const std::string cmd = "cd " + dir_.string() + " && timeout 20 tftp -m binary 10.77.11.1 -c put fw.bin";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const fs::path stored = dir_ / "img" / MacFileName(sw.mac);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(stored); }, 5000));

    std::vector<SimEvent> events;
    ASSERT_TRUE(WaitFor([&] {
        ReadEventFile((dir_ / "events").string(), &events);
        return !events.empty() && events.back().Text("change") == "back";
    }, 5000));
    ASSERT_EQ(events.front().Text("event"), "start");
    // On Linux steady_clock is the machine's monotonic clock and not reset per process, so the
    // simulator's start time can be compared with this process's: not in the future, and less than
    // 60 s old.
    const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch()).count();
    EXPECT_LE(events.front().Number("clock_ms"), now_ms);
    EXPECT_GT(events.front().Number("clock_ms"), now_ms - 60000);
    std::vector<std::string> changes;
    for (const SimEvent& e : events) {
        if (e.Text("event") != "state") continue;
        changes.push_back(e.Text("change") + " " + e.Text("ip"));
        if (e.Text("change") == "image") {
            EXPECT_EQ(e.Text("sha256"), Sha256Hex(image.data(), image.size()));
            EXPECT_EQ(e.Number("size"), 2000);
        }
    }
    // Entries are the change, a space and the ip text. Only the refreshes carry an address, so the
    // others end in the bare space.
    const std::vector<std::string> want{"dhcp_refresh 10.77.11.0", "dhcp_refresh 10.77.11.1", "trigger ",
                                        "transfer ", "image ", "back "};
    EXPECT_EQ(changes, want);
    close(fd);
}

}  // namespace
}  // namespace quorwin::sim
