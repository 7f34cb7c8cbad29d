// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>

#include "addresses.h"
#include "engine.h"
#include "plain_tftp.h"

namespace quorwin::sim {
namespace {

// Runs the simulated switches in one thread around a poll loop. Setup opens the files, installs
// the engine's callbacks and binds the sockets; Run then repeats one pass: wait, reload if asked,
// drain readable sockets, tick, send what is due, flush. Datagrams pass from ReceiveOne through
// Drain to the engine or the plain TFTP server; the engine's answers wait for SendDue, while the
// plain server's go out at once. Signal handlers share only these two flags with the loop.
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_reload = 0;

// Handlers run between arbitrary instructions, so they only set a flag; the loop does the actual
// work.
void OnSignal(int) { g_stop = 1; }
void OnReload(int) { g_reload = 1; }

constexpr uint32_t kFarEnd = 0x0A4D0002;
constexpr int kMaxPollMs = 200;          // so a signal between check and poll costs little
// Caps what one socket may deliver per pass, so a flood on it cannot hold up the other sockets,
// the ticks and the sends. poll reports the rest again on the next pass.
constexpr int kDrainPerWake = 1024;

sockaddr_in MakeAddr(uint32_t ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(port);
    return a;
}

// Returns a non-blocking socket the caller must close, or -1 with *error set. Non-blocking
// matters: Drain reads until nothing is left and would otherwise hang there.
int OpenUdp(uint32_t ip, uint16_t port, bool broadcast, std::string* error) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Makes the kernel attach each datagram's destination address, which ReceiveOne reads. A
    // socket bound to any address could not tell it otherwise.
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    // A switch's address may not be on any interface (no --add-addresses):
    // it still binds, and simply receives nothing.
    setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &one, sizeof one);
    if (broadcast) setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in a = MakeAddr(ip, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        *error = "bind " + FormatIpv4(ip) + ":" + std::to_string(port) + ": " + std::strerror(errno);
        // The message above has already used errno, which close may overwrite.
        close(fd);
        return -1;
    }
    return fd;
}

// Blocks briefly when the send buffer is full, so 256 replies in one burst all go out.
void SendTo(int fd, uint32_t ip, uint16_t port, const std::vector<uint8_t>& bytes) {
    sockaddr_in a = MakeAddr(ip, port);
    // Each failed attempt waits at most 20 ms for room, so a datagram is given up after about one
    // second (50 * 20 ms). Other errors end the attempts at once.
    for (int attempt = 0; attempt < 50; ++attempt) {
        ssize_t n = sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (n >= 0) return;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS && errno != EINTR) {
            std::fprintf(stderr, "switchsim: sendto %s:%u: %s\n", FormatIpv4(ip).c_str(), port,
                         std::strerror(errno));
            return;
        }
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 20);
    }
    std::fprintf(stderr, "switchsim: send buffer stayed full, datagram lost\n");
}

struct Received {
    RecordedDatagram rec;
    bool ok = false;
};

// A failed read, including the usual "nothing left" on a non-blocking socket, comes back with ok
// false. The local address and port are what the caller knows of the socket; the address is
// replaced when the kernel supplies the real destination.
Received ReceiveOne(int fd, uint32_t local_ip, uint16_t local_port, int64_t now) {
    // Static to keep 64 KiB off the stack, and large enough for any UDP payload over IPv4. Its
    // contents are copied out before the next call reuses it.
    static uint8_t buf[65536];
    sockaddr_in src{};
    iovec iov{buf, sizeof buf};
    // CMSG_FIRSTHDR reads a cmsghdr straight from this array, so it needs that type's alignment.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &src;
    msg.msg_namelen = sizeof src;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    Received r;
    ssize_t n = recvmsg(fd, &msg, 0);
    if (n < 0) return r;
    r.ok = true;
    r.rec.ms = now;
    r.rec.src_ip = ntohl(src.sin_addr.s_addr);
    r.rec.src_port = ntohs(src.sin_port);
    r.rec.dst_ip = local_ip;
    r.rec.dst_port = local_port;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            // For the management socket local_ip is 0, so this is where a broadcast is told from a
            // datagram sent to one switch.
            r.rec.dst_ip = ntohl(info.ipi_addr.s_addr);
        }
    }
    r.rec.bytes.assign(buf, buf + n);
    return r;
}

// Writes beside the target and renames over it, so a reader finds either the old file or the
// complete new one. After a failure the target is untouched, but the ".part" file may remain.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string tmp = path + ".part";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    // fwrite with an empty vector's null data pointer is undefined.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the expression so that it runs even after a short write. Its result
    // counts because buffered bytes may fail to reach the file only here.
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Owns the sockets and record files for one run. The three vectors for switch TFTP sockets share
// the switch index, and the two plain vectors share the socket index that replies carry.
class Runner {
public:
    explicit Runner(const RunOptions& o) : o_(o), engine_(o.switches, o.product_id) {}
    ~Runner();
    int Run();

private:
    // Milliseconds since start_, the time base for the engine, the deadlines and the records.
    // Changes to the wall clock do not move it.
    int64_t Now() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start_).count();
    }
    bool Setup();
    void Record(const RecordedDatagram& d);
    void FlushRecords();
    bool OpenRecord(const std::string& path, FILE** file);
    void Drain(int fd, int64_t now, int kind, int index);
    void SendDue(int64_t now);
    void SendPlain(const std::vector<PlainTftpServer::Reply>& replies);
    void SyncTftpSockets();
    void Reload(int64_t now);

    // Only a reference: the options must outlive the Runner.
    const RunOptions& o_;
    SimEngine engine_;
    PlainTftpServer plain_;
    AddedAddresses addresses_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    FILE* record_ = nullptr;
    FILE* events_ = nullptr;
    int mgmt_fd_ = -1;
    // -1 while a switch has no open socket.
    std::vector<int> tftp_fd_;
    std::vector<uint32_t> bound_ip_;     // the address each switch's port 69 is bound to
    // Set when a bind failed, so SyncTftpSockets does not retry and print the error on every pass.
    std::vector<bool> tftp_failed_;
    std::vector<int> plain_fd_;
    std::vector<uint32_t> plain_ip_;
};

Runner::~Runner() {
    if (mgmt_fd_ >= 0) close(mgmt_fd_);
    for (int fd : tftp_fd_)
        if (fd >= 0) close(fd);
    for (int fd : plain_fd_) close(fd);
    if (record_) std::fclose(record_);
    if (events_) std::fclose(events_);
}

void Runner::Record(const RecordedDatagram& d) {
    if (!record_) return;
    std::fputs((FormatRecordLine(d) + "\n").c_str(), record_);
}

// Once a pass of the loop, before it sleeps: a reader sees every line of
// what has happened, at one write per pass rather than one per line.
void Runner::FlushRecords() {
    if (record_) std::fflush(record_);
    if (events_) std::fflush(events_);
}

// An empty path is a success that leaves *file null, and the writers skip a null file. An existing
// file is emptied.
bool Runner::OpenRecord(const std::string& path, FILE** file) {
    if (path.empty()) return true;
    *file = std::fopen(path.c_str(), "w");
    if (*file) return true;
    std::fprintf(stderr, "switchsim: cannot write %s\n", path.c_str());
    return false;
}

// False means the run cannot start; whatever was opened by then is released by the destructor.
bool Runner::Setup() {
    std::string error;
    if (!OpenRecord(o_.record_path, &record_) || !OpenRecord(o_.events_path, &events_)) return false;
    if (events_) {
        engine_.on_event = [this](const SimEvent& e) {
            std::fputs((FormatEventLine(e) + "\n").c_str(), events_);
        };
        // Where ms 0 lies on CLOCK_MONOTONIC (steady_clock's clock here), so
        // that other processes can place the record's times on their own clock.
        SimEvent start;
        // With clock_ms 5000000, an event at ms 250 happened at 5000250 on that clock.
        start.Add("ms", int64_t{0}).Add("event", "start");
        start.Add("clock_ms", static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       start_.time_since_epoch()).count()));
        std::fputs((FormatEventLine(start) + "\n").c_str(), events_);
    }
    if (o_.verbose) {
        engine_.log = [this](const std::string& line) {
            std::fprintf(stderr, "%6lld %s\n", static_cast<long long>(Now()), line.c_str());
        };
    }
    engine_.on_image = [this](int sw, const std::vector<uint8_t>& image) {
        if (o_.image_dir.empty()) return;
        // Named by MAC, so a switch's later image replaces its earlier one.
        std::string path = o_.image_dir + "/" + MacFileName(engine_.state(sw).cfg.mac);
        if (!WriteFileAtomically(path, image)) std::fprintf(stderr, "switchsim: cannot write %s\n", path.c_str());
    };
    plain_.on_file = [this](const std::string& name, const std::vector<uint8_t>& image) {
        if (o_.image_dir.empty()) return;
        // Keeps what follows the last slash of either kind: "a/b\\c.bin" gives "c.bin". With no
        // slash, npos + 1 wraps to 0 and the whole name stays.
        std::string base = name.substr(name.find_last_of("/\\") + 1);
        // These names cannot be files in image_dir; "dir/", for example, leaves an empty base.
        if (base.empty() || base == "." || base == "..") base = "upload.bin";
        std::string path = o_.image_dir + "/" + base;
        if (!WriteFileAtomically(path, image)) std::fprintf(stderr, "switchsim: cannot write %s\n", path.c_str());
    };

    // Switches may share an address, so the set filters repeats while the vectors keep the
    // configured order.
    std::set<uint32_t> ips_seen;
    std::vector<uint32_t> ips;
    for (const SwitchConfig& c : o_.switches)
        if (ips_seen.insert(c.ip).second) ips.push_back(c.ip);
    // A bounded DHCP pool's addresses too, so that TFTP reaches a switch after a refresh.
    std::vector<uint32_t> added = ips;
    for (const SwitchConfig& c : o_.switches)
        for (int i = 0; i < c.dhcp_pool_size; ++i) {
            const uint32_t ip = c.dhcp_pool + static_cast<uint32_t>(i);
            if (ips_seen.insert(ip).second) added.push_back(ip);
        }
    if (o_.add_addresses && !addresses_.Add(added, o_.interface, &error)) {
        std::fprintf(stderr, "switchsim: %s\n", error.c_str());
        return false;
    }
    // One socket serves all switches' management traffic. Without switches it stays -1, and the
    // loop leaves it out.
    if (!o_.switches.empty()) {
        mgmt_fd_ = OpenUdp(INADDR_ANY, static_cast<uint16_t>(o_.base_port + 2), true, &error);
        if (mgmt_fd_ < 0) {
            std::fprintf(stderr, "switchsim: %s\n", error.c_str());
            return false;
        }
    }
    tftp_fd_.assign(o_.switches.size(), -1);
    bound_ip_.assign(o_.switches.size(), 0);
    tftp_failed_.assign(o_.switches.size(), false);
    if (o_.plain_tftp) {
        // The far end comes first and is listed once, even if a switch has that address too.
        std::vector<uint32_t> plain_ips{kFarEnd};
        for (uint32_t ip : ips)
            if (ip != kFarEnd) plain_ips.push_back(ip);
        for (uint32_t ip : plain_ips) {
            int fd = OpenUdp(ip, 69, false, &error);
            if (fd < 0) {
                std::fprintf(stderr, "switchsim: %s\n", error.c_str());
                return false;
            }
            plain_fd_.push_back(fd);
            plain_ip_.push_back(ip);
        }
    }
    // Written last, so a process waiting for this file finds the management and plain TFTP sockets
    // already bound.
    if (!o_.ready_file.empty()) {
        FILE* f = std::fopen(o_.ready_file.c_str(), "w");
        if (!f) return false;
        std::fputs("ready\n", f);
        std::fclose(f);
    }
    return true;
}

// kind 0: management, 1: a switch's port 69, 2: a plain TFTP socket.
void Runner::Drain(int fd, int64_t now, int kind, int index) {
    // The socket's own address: a switch's port 69 is bound to its address,
    // the management socket to any (then the datagram's destination comes
    // with it).
    uint32_t local_ip = 0;
    uint16_t local_port = static_cast<uint16_t>(o_.base_port + 2);
    // Uses the address recorded at bind time, since the switch's configured address may have
    // changed while the socket stayed open.
    if (kind == 1) {
        local_ip = bound_ip_[static_cast<std::size_t>(index)];
        local_port = 69;
    } else if (kind == 2) {
        local_ip = plain_ip_[static_cast<std::size_t>(index)];
        local_port = 69;
    }
    for (int i = 0; i < kDrainPerWake; ++i) {
        Received r = ReceiveOne(fd, local_ip, local_port, now);
        if (!r.ok) return;
        // Must precede the next statement, which moves the bytes out of r.rec.
        Record(r.rec);
        Datagram d{r.rec.src_ip, r.rec.src_port, std::move(r.rec.bytes)};
        if (kind == 0) {
            engine_.OnManagement(now, d);
        } else if (kind == 1) {
            engine_.OnTftp(now, index, d);
        } else {
            SendPlain(plain_.OnDatagram(now, index, d.src_ip, d.src_port, d.bytes.data(), d.bytes.size()));
        }
    }
}

void Runner::SendPlain(const std::vector<PlainTftpServer::Reply>& replies) {
    for (const auto& reply : replies)
        SendTo(plain_fd_[static_cast<std::size_t>(reply.socket_index)], reply.dst_ip, reply.dst_port, reply.bytes);
}

// The channel is either the management constant or the index of a switch. Output for a switch
// whose socket is closed is dropped silently.
void Runner::SendDue(int64_t now) {
    for (const Outgoing& out : engine_.TakeDue(now)) {
        int fd = out.channel == kManagementChannel ? mgmt_fd_ : tftp_fd_[static_cast<std::size_t>(out.channel)];
        if (fd >= 0) SendTo(fd, out.dst_ip, out.dst_port, out.bytes);
    }
}

// Brings the open sockets in line with what the engine wants now. Calling it again with nothing
// changed does nothing, so the loop can call it freely.
void Runner::SyncTftpSockets() {
    if (o_.plain_tftp) return;  // port 69 belongs to the plain server then
    for (std::size_t i = 0; i < tftp_fd_.size(); ++i) {
        bool want = engine_.WantsTftpSocket(static_cast<int>(i));
        if (want && tftp_fd_[i] < 0 && !tftp_failed_[i]) {
            std::string error;
            // Recorded for Drain: the socket keeps this address until it is closed, whatever
            // happens to cfg.ip.
            bound_ip_[i] = engine_.state(static_cast<int>(i)).cfg.ip;
            tftp_fd_[i] = OpenUdp(bound_ip_[i], 69, false, &error);
            if (tftp_fd_[i] < 0) {
                tftp_failed_[i] = true;
                std::fprintf(stderr, "switchsim: %s\n", error.c_str());
            }
        } else if (!want) {
            if (tftp_fd_[i] >= 0) close(tftp_fd_[i]);
            tftp_fd_[i] = -1;
            // Forgetting the failure here gives the next transfer a fresh attempt at the bind.
            tftp_failed_[i] = false;
        }
    }
}

// Any failure is reported and the running settings stay. Only the engine takes new values: the
// addresses and sockets made by Setup are not redone.
void Runner::Reload(int64_t now) {
    std::vector<SwitchConfig> sections;
    std::string error;
    if (o_.config_path.empty() || !ReadConfigFile(o_.config_path, &sections, &error)) {
        std::fprintf(stderr, "switchsim: %s: not read again: %s\n", o_.config_path.c_str(), error.c_str());
        return;
    }
    if (!engine_.Reconfigure(now, ExpandSwitches(sections))) {
        std::fprintf(stderr, "switchsim: %s: not taken: the number of switches changed\n", o_.config_path.c_str());
        return;
    }
    // The reload is done once its record is out: a test that waits for the
    // "reconfigured" lines knows the switches answer with the new values.
    FlushRecords();
}

int Runner::Run() {
    if (!Setup()) return 1;
    std::vector<pollfd> fds;
    std::vector<std::pair<int, int>> kinds;  // (kind, index) per pollfd
    while (!g_stop) {
        // Rebuilt every pass because SyncTftpSockets opens and closes sockets. kinds must grow in
        // step with fds, as Drain gets its kind and index by position.
        fds.clear();
        kinds.clear();
        if (mgmt_fd_ >= 0) fds.push_back({mgmt_fd_, POLLIN, 0}), kinds.push_back({0, 0});
        for (std::size_t i = 0; i < tftp_fd_.size(); ++i)
            if (tftp_fd_[i] >= 0) fds.push_back({tftp_fd_[i], POLLIN, 0}), kinds.push_back({1, static_cast<int>(i)});
        for (std::size_t i = 0; i < plain_fd_.size(); ++i)
            fds.push_back({plain_fd_[i], POLLIN, 0}), kinds.push_back({2, static_cast<int>(i)});

        int64_t now = Now();
        int64_t next = std::min(engine_.NextDeadline(), plain_.NextDeadline());
        // A deadline 50 ms away waits 50, an overdue one 0, and one 5 s away 200. INT64_MAX stands
        // for no deadline.
        int timeout = next == INT64_MAX ? kMaxPollMs
                                        : static_cast<int>(std::clamp<int64_t>(next - now, 0, kMaxPollMs));
        int n = poll(fds.data(), fds.size(), timeout);
        // A signal interrupts poll with EINTR. That is no error: the pass goes on, so a reload
        // request is seen at once, and n > 0 below keeps the sockets from being read.
        if (n < 0 && errno != EINTR) {
            std::perror("switchsim: poll");
            return 1;
        }
        // Read again because poll may have slept, and everything below works with this time.
        now = Now();
        if (g_reload) {
            // Cleared before the work, so a signal arriving during the reload causes another one.
            // Reloading before the drain lets this pass's datagrams meet the new settings.
            g_reload = 0;
            Reload(now);
        }
        for (std::size_t i = 0; n > 0 && i < fds.size(); ++i)
            if (fds[i].revents & POLLIN) Drain(fds[i].fd, now, kinds[i].first, kinds[i].second);
        engine_.Tick(now);
        SendPlain(plain_.Tick(now));
        // Must run before SendDue, which drops output for a switch without a socket; a switch that
        // began to want one in this pass gets it here.
        SyncTftpSockets();
        SendDue(now);
        // Catches what changed while the due datagrams were taken, before the next pass builds its
        // poll list.
        SyncTftpSockets();
        FlushRecords();
    }
    return 0;
}

}  // namespace

int RunSimulator(const RunOptions& options) {
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Without a handler SIGUSR1 would end the process.
    sa.sa_handler = OnReload;
    sigaction(SIGUSR1, &sa, nullptr);
    // A value left from an earlier run in this process would otherwise stop the new loop at once.
    g_stop = 0;
    g_reload = 0;
    Runner runner(options);
    return runner.Run();
}

}  // namespace quorwin::sim
