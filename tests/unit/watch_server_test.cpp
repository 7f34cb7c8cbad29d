// SPDX-License-Identifier: GPL-3.0-or-later
// The watch's metrics page under clients that are slow, many or hostile: a
// scrape still answers, the descriptors and the memory stay bounded, Stop()
// never waits on a client, and only requests naming a Host the page answers
// to see the inventory. The clients are the test's own sockets on loopback
// (and on the private network's address for the Host rule).
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli_watch_server.h"
#include "support/private_network.h"

using namespace quorwin::cli;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A TCP connection of the test's own.
class Peer {
public:
    // `receive_buffer` > 0: a small window, so that a peer which does not
    // read soon stops the server's writes.
    Peer(const std::string& ip, int port, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, ip.c_str(), &at.sin_addr);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    }
    ~Peer() {
        if (fd_ >= 0) ::close(fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool connected() const { return connected_; }

    // All of `bytes`, or false when the connection refuses them.
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Without waiting: false when the connection is gone.
    bool SendNow(std::string_view bytes) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
    // Pushes up to `most` bytes within `within`; how many the connection
    // took before it refused them, was slow past `within`, or `most` was sent.
    std::size_t Push(std::size_t most, std::chrono::milliseconds within) {
        const std::string chunk(1 << 20, 'x');
        const auto end = Clock::now() + within;
        std::size_t sent = 0;
        while (sent < most && Clock::now() < end) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::send(fd_, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        return sent;
    }
    // Everything until the other end closes or `within` passes; `closed`
    // says which.
    std::string ReadAll(std::chrono::milliseconds within, bool* closed = nullptr) {
        std::string got;
        const auto end = Clock::now() + within;
        bool ended = false;
        char buffer[65536];
        for (auto now = Clock::now(); now < end; now = Clock::now()) {
            pollfd p{fd_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
            if (::poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ended = true;
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        if (closed != nullptr) *closed = ended;
        return got;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

int StatusOf(const std::string& answer) {
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
    return std::atoi(answer.substr(9, 3).c_str());
}

std::string BodyOf(const std::string& answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

struct Scrape {
    int status = 0;
    std::string body;
    Clock::duration took{};
};

// A scrape as Prometheus makes it, given up after 2 s.
Scrape ScrapeNow(int port, const std::string& ip = "127.0.0.1") {
    const auto start = Clock::now();
    Peer peer(ip, port);
    Scrape s;
    if (!peer.connected()) return s;
    if (!peer.Send("GET /metrics HTTP/1.1\r\nHost: " + ip + ":" + std::to_string(port) +
                   "\r\nAccept: text/plain\r\nConnection: close\r\n\r\n")) {
        return s;
    }
    bool closed = false;
    const std::string answer = peer.ReadAll(2s, &closed);
    if (!closed) return s;  // not whole within the time
    s.status = StatusOf(answer);
    s.body = BodyOf(answer);
    s.took = Clock::now() - start;
    return s;
}

std::size_t OpenDescriptors() {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr) ++n;
        ::closedir(d);
    }
    return n;
}

std::size_t ResidentBytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

// A text as big as a large inventory's, with a mark a test can look for.
std::string BigText(std::size_t bytes) {
    std::string text = "quorwin_test_mark 1\n";
    while (text.size() < bytes) text += "# " + std::string(70, 'f') + "\n";
    return text;
}

// Clients that send a request one byte at a time, every `every`, from a
// thread of their own, until destroyed (and for 15 s at most).
class Drippers {
public:
    Drippers(int port, int count, std::chrono::milliseconds every) {
        for (int i = 0; i < count; ++i) peers_.push_back(std::make_unique<Peer>("127.0.0.1", port));
        thread_ = std::thread([this, every] {
            const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'a');
            const auto end = Clock::now() + 15s;
            std::unique_lock<std::mutex> lock(mutex_);
            for (std::size_t i = 0; i < request.size() && !stop_ && Clock::now() < end; ++i) {
                for (auto& p : peers_) p->SendNow(std::string_view(request).substr(i, 1));
                cond_.wait_for(lock, every, [this] { return stop_; });
            }
        });
    }
    ~Drippers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cond_.notify_all();
        thread_.join();
    }
    Peer& peer(std::size_t i) { return *peers_[i]; }

private:
    std::vector<std::unique_ptr<Peer>> peers_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cond_;
    bool stop_ = false;
};

#define SKIP_OUTSIDE_PRIVATE_NETWORK()                                                       \
    if (!testsupport::InPrivateNetwork()) GTEST_SKIP() << "opens sockets: run under scripts/netns-run"

}  // namespace

// Three clients of each kind hold connections while Prometheus scrapes: the
// scrape is answered whole and at once, and Stop() returns at once with the
// clients still connected.
TEST(WatchServer, SlowClientsHoldNoScrapeAndNoStop) {
    SKIP_OUTSIDE_PRIVATE_NETWORK();
    enum Kind { kDrips, kSilent, kNeverReads };
    const struct {
        const char* what;
        Kind kind;
    } cases[] = {
        {"sends its request a byte a second", kDrips},
        {"connects and says nothing", kSilent},
        {"asks and never reads the answer", kNeverReads},
    };
    const std::string text = BigText(1 << 20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MetricsServer server;
        std::string error;
        ASSERT_TRUE(server.Start("127.0.0.1", 0, &error)) << error;
        server.Publish(text);

        std::unique_ptr<Drippers> drippers;
        std::vector<std::unique_ptr<Peer>> peers;
        if (c.kind == kDrips) drippers = std::make_unique<Drippers>(server.Port(), 3, 1000ms);
        for (int i = 0; c.kind != kDrips && i < 3; ++i) {
            peers.push_back(std::make_unique<Peer>("127.0.0.1", server.Port(), 4096));
            ASSERT_TRUE(peers.back()->connected());
            if (c.kind == kNeverReads) {
                ASSERT_TRUE(peers.back()->Send("GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n"));
            }
        }
        std::this_thread::sleep_for(300ms);  // the clients are the server's before the scrape

        const Scrape s = ScrapeNow(server.Port());
        EXPECT_EQ(s.status, 200);
        EXPECT_TRUE(s.body == text) << "a body of " << s.body.size() << " bytes";
        EXPECT_LT(s.took, 2s);

        const auto before = Clock::now();
        server.Stop();
        EXPECT_LT(Clock::now() - before, 2s) << "Stop() waited on a client";
    }
}

// Many idle connections take a bounded number of the process's descriptors
// (the oldest idle one makes room for a new one), and a scrape still answers.
TEST(WatchServer, IdleConnectionsTakeBoundedDescriptorsAndLeaveTheScrape) {
    SKIP_OUTSIDE_PRIVATE_NETWORK();
    const MetricsServer::Limits limits;
    MetricsServer server;
    std::string error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, &error)) << error;
    server.Publish("quorwin_test_mark 1\n");

    const std::size_t before = OpenDescriptors();
    constexpr std::size_t kIdle = 400;
    std::vector<std::unique_ptr<Peer>> idle;
    for (std::size_t i = 0; i < kIdle; ++i) {
        idle.push_back(std::make_unique<Peer>("127.0.0.1", server.Port()));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }
    std::this_thread::sleep_for(500ms);  // every one accepted by now
    const std::size_t server_side = OpenDescriptors() - before - kIdle;
    EXPECT_LE(server_side, limits.max_connections) << "descriptors the server holds for " << kIdle << " idle clients";

    const Scrape s = ScrapeNow(server.Port());
    EXPECT_EQ(s.status, 200);
    EXPECT_EQ(s.body, "quorwin_test_mark 1\n");
    EXPECT_LT(s.took, 2s);
    server.Stop();
}

// A request with a body is refused without the body being read: the client
// cannot push more than the sockets' buffers hold, and the process does not
// grow by what it pushes.
TEST(WatchServer, BodiesAreRefusedUnread) {
    SKIP_OUTSIDE_PRIVATE_NETWORK();
    const struct {
        const char* what;
        const char* headers;
        int status;  // when the answer comes before the reset
    } cases[] = {
        {"with its length", "Content-Length: 314572800\r\n", 413},
        {"in chunks", "Transfer-Encoding: chunked\r\n", 413},
        {"until the end (no body in HTTP/1.1: only the method is refused)", "Connection: close\r\n", 405},
    };
    MetricsServer server;
    std::string error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, &error)) << error;
    server.Publish("quorwin_test_mark 1\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t rss = ResidentBytes();
        Peer peer("127.0.0.1", server.Port());
        ASSERT_TRUE(peer.connected());
        ASSERT_TRUE(peer.Send(std::string("POST /metrics HTTP/1.1\r\nHost: localhost\r\n") + c.headers + "\r\n" +
                              (std::string_view(c.headers).find("chunked") != std::string_view::npos
                                   ? "4000000\r\n"
                                   : "")));
        const std::size_t pushed = peer.Push(64u << 20, 4s);
        EXPECT_LT(pushed, 32u << 20) << "the server kept reading the body";
        bool closed = false;
        const std::string answer = peer.ReadAll(2s, &closed);
        EXPECT_TRUE(closed) << "the connection stays open";
        if (!answer.empty()) {
            EXPECT_EQ(StatusOf(answer), c.status) << answer.substr(0, 200);
        }
        EXPECT_EQ(answer.find("quorwin_test_mark"), std::string::npos);
        const std::size_t grown = ResidentBytes() - std::min(rss, ResidentBytes());
        EXPECT_LT(grown, 32u << 20) << "the process grew by " << grown << " bytes";
    }
    const Scrape s = ScrapeNow(server.Port());
    EXPECT_EQ(s.status, 200);
    server.Stop();
}

// A client has a deadline for its whole request and one for reading the
// whole answer, however it spaces its bytes (shortened here).
TEST(WatchServer, ClientsAreCutAtTheirDeadlines) {
    SKIP_OUTSIDE_PRIVATE_NETWORK();
    MetricsServer::Limits limits;
    limits.request_deadline = 800ms;
    limits.answer_deadline = 800ms;
    MetricsServer server(limits);
    std::string error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, &error)) << error;
    const std::string text = BigText(8 << 20);
    server.Publish(text);

    {
        SCOPED_TRACE("a byte every 200 ms, each well within the deadline");
        const auto start = Clock::now();
        Drippers drip(server.Port(), 1, 200ms);
        bool closed = false;
        const std::string answer = drip.peer(0).ReadAll(3s, &closed);
        EXPECT_TRUE(closed);
        EXPECT_LT(Clock::now() - start, 2s);
        EXPECT_NE(StatusOf(answer), 200);
    }
    {
        SCOPED_TRACE("an answer not read");
        Peer peer("127.0.0.1", server.Port(), 4096);
        ASSERT_TRUE(peer.Send("GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n"));
        std::this_thread::sleep_for(1800ms);
        bool closed = false;
        const std::string answer = peer.ReadAll(5s, &closed);
        EXPECT_TRUE(closed);
        EXPECT_LT(answer.size(), text.size()) << "the whole answer was still sent after its deadline";
    }
    server.Stop();
}

// Which Host a request may name, as a table: on loopback, loopback names
// and addresses; anywhere, the address the connection came to and the names
// given. Others get 421 and no figure.
TEST(WatchServer, AnswersOnlyTheHostsItIsNamed) {
    SKIP_OUTSIDE_PRIVATE_NETWORK();
    const char* kNone = nullptr;  // no Host header at all (HTTP/1.0)
    const struct {
        const char* listen;
        const char* connect;
        const char* host;  // "{port}" stands for the port
        int status;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", "127.0.0.1:{port}", 200},
        {"127.0.0.1", "127.0.0.1", "127.0.0.1", 200},
        {"127.0.0.1", "127.0.0.1", "localhost:{port}", 200},
        {"127.0.0.1", "127.0.0.1", "LocalHost", 200},
        {"127.0.0.1", "127.0.0.1", "127.8.9.10:{port}", 200},
        {"127.0.0.1", "127.0.0.1", "[::1]:{port}", 200},
        {"127.0.0.1", "127.0.0.1", "[::1]", 200},
        {"127.0.0.1", "127.0.0.1", "metrics.example:{port}", 200},
        {"127.0.0.1", "127.0.0.1", "rebound.example:{port}", 421},
        {"127.0.0.1", "127.0.0.1", "127.0.0.1.rebound.example", 421},
        {"127.0.0.1", "127.0.0.1", "localhost.rebound.example", 421},
        {"127.0.0.1", "127.0.0.1", "localhost:80x", 421},
        {"127.0.0.1", "127.0.0.1", "[::2]:{port}", 421},
        {"127.0.0.1", "127.0.0.1", "", 421},
        {"127.0.0.1", "127.0.0.1", kNone, 421},
        {"10.77.0.1", "10.77.0.1", "10.77.0.1:{port}", 200},
        {"10.77.0.1", "10.77.0.1", "metrics.example", 200},
        {"10.77.0.1", "10.77.0.1", "PROM-1:{port}", 200},
        {"10.77.0.1", "10.77.0.1", "localhost:{port}", 421},
        {"10.77.0.1", "10.77.0.1", "127.0.0.1:{port}", 421},
        {"10.77.0.1", "10.77.0.1", "10.77.0.2", 421},
        {"10.77.0.1", "10.77.0.1", "rebound.example", 421},
        {"0.0.0.0", "127.0.0.1", "localhost:{port}", 200},
        {"0.0.0.0", "10.77.0.1", "10.77.0.1:{port}", 200},
        {"0.0.0.0", "10.77.0.1", "localhost:{port}", 421},
    };
    const std::string secret = "quorwin_switch_up{mac=\"02-00-00-00-00-01\"} 1\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.listen) + " via " + c.connect + ", Host " + (c.host ? c.host : "(none)"));
        MetricsServer server;
        std::string error;
        ASSERT_TRUE(server.Start(c.listen, 0, &error,
                                 {"metrics.example", "prom-1"}))
            << error;
        server.Publish(secret);
        std::string request = c.host == kNone ? "GET /metrics HTTP/1.0\r\n" : "GET /metrics HTTP/1.1\r\n";
        if (c.host != kNone) {
            std::string host = c.host;
            if (const std::size_t at = host.find("{port}"); at != std::string::npos) {
                host.replace(at, 6, std::to_string(server.Port()));
            }
            request += "Host: " + host + "\r\n";
        }
        request += "Connection: close\r\n\r\n";
        Peer peer(c.connect, server.Port());
        ASSERT_TRUE(peer.connected());
        ASSERT_TRUE(peer.Send(request));
        const std::string answer = peer.ReadAll(2s);
        EXPECT_EQ(StatusOf(answer), c.status) << answer.substr(0, 200);
        EXPECT_EQ(answer.find(secret) != std::string::npos, c.status == 200);
        server.Stop();
    }
    {
        SCOPED_TRACE("two Host headers");
        MetricsServer server;
        std::string error;
        ASSERT_TRUE(server.Start("127.0.0.1", 0, &error)) << error;
        server.Publish(secret);
        Peer peer("127.0.0.1", server.Port());
        ASSERT_TRUE(peer.Send("GET /metrics HTTP/1.1\r\nHost: localhost\r\nHost: rebound.example\r\n\r\n"));
        const std::string answer = peer.ReadAll(2s);
        EXPECT_EQ(StatusOf(answer), 421) << answer.substr(0, 200);
        EXPECT_EQ(answer.find(secret), std::string::npos);
        server.Stop();
    }
}

// The answers being sent take a bounded memory together: clients that ask
// and do not read hold theirs until their deadline, and a request beyond
// the bound gets 503 instead of one more copy of the page.
TEST(WatchServer, AnswersBeingSentTakeABoundedMemory) {
    SKIP_OUTSIDE_PRIVATE_NETWORK();
    const std::string text = BigText(2 << 20);  // more than the kernel takes of it
    MetricsServer::Limits limits;
    limits.max_answer_bytes = 5u << 20;  // two answers, not three
    MetricsServer server(limits);
    std::string error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, &error)) << error;
    server.Publish(text);
    {
        std::vector<std::unique_ptr<Peer>> holding;
        for (int i = 0; i < 2; ++i) {
            holding.push_back(std::make_unique<Peer>("127.0.0.1", server.Port(), 4096));
            ASSERT_TRUE(holding.back()->Send("GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n"));
        }
        std::this_thread::sleep_for(300ms);
        const Scrape beyond = ScrapeNow(server.Port());
        EXPECT_EQ(beyond.status, 503);
        EXPECT_TRUE(beyond.body.empty());
    }
    std::this_thread::sleep_for(300ms);  // the two gone, their answers let go of
    const Scrape s = ScrapeNow(server.Port());
    EXPECT_EQ(s.status, 200);
    EXPECT_TRUE(s.body == text) << "a body of " << s.body.size() << " bytes";
    server.Stop();
}
