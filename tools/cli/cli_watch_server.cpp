// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_watch_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string_view>

#include "cli_common.h"
#include "operations/metrics_text.h"

namespace quorwin::cli {
namespace {

using Clock = std::chrono::steady_clock;

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool IsLoopbackIPv4(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// Whether a request's Host (name or address, any case, with or without a
// port) is one the page answers to on a connection that came to `local_ip`.
bool HostAnswered(std::string_view host, const std::string& local_ip, const std::vector<std::string>& names) {
    std::string_view name = host;
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(0, close + 1);
        port = host.substr(close + 1);
    } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon);
    }
    if (!port.empty()) {
        const std::string_view digits = port.substr(1);
        if (port.front() != ':' || digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
    }
    const std::string lower = Lower(name);
    if (lower.empty()) return false;
    if (lower == local_ip) return true;
    if (std::find(names.begin(), names.end(), lower) != names.end()) return true;
    return IsLoopbackIPv4(local_ip) && (lower == "localhost" || lower == "[::1]" || IsLoopbackIPv4(lower));
}

void AddressOf(int fd, bool peer, std::string* ip, int* port) {
    sockaddr_in at{};
    socklen_t len = sizeof at;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&at), &len)
                        : ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
    char text[INET_ADDRSTRLEN] = "";
    if (rc == 0 && at.sin_family == AF_INET) inet_ntop(AF_INET, &at.sin_addr, text, sizeof text);
    *ip = text;
    *port = rc == 0 ? ntohs(at.sin_port) : 0;
}

// One client of the page: its request as it comes, then its answer as it goes.
struct Connection {
    int fd = -1;
    Clock::time_point deadline;
    std::string in;
    std::string out;
    std::size_t sent = 0;
    bool answering = false;  // the request was whole: `out` is its answer
    bool done = false;       // to be closed
    std::string local_ip, remote_ip;
    int local_port = 0, remote_port = 0;
};

// A whole request handed to the library to parse and answer: it reads from
// the request's bytes and writes into the answer's buffer, never from or to
// the socket, so that no client can make it wait.
class BufferedStream : public httplib::Stream {
public:
    BufferedStream(std::string_view request, Connection& c) : left_(request), c_(c) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        const std::size_t n = std::min(size, left_.size());
        std::memcpy(ptr, left_.data(), n);
        left_.remove_prefix(n);
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        c_.out.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.remote_ip;
        port = c_.remote_port;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.local_ip;
        port = c_.local_port;
    }
    socket_t socket() const override { return c_.fd; }

private:
    std::string_view left_;
    Connection& c_;
};

}  // namespace

// The library parses, routes and writes the answers; the waiting on the
// clients is ours. Its own loop gives each connection a thread of a small
// pool and bounds each read, not a whole request: a few clients that send a
// byte now and then hold every thread, and a stop waits on them. Here one
// thread waits on every connection with poll(), and a request is handed to
// the library only once it is whole.
class MetricsServer::Page : public httplib::Server {
public:
    Page(const Limits& limits, std::vector<std::string> names, std::function<std::string()> text)
        : limits_(limits), text_(std::move(text)) {
        for (const std::string& n : names) names_.push_back(Lower(n));
        // A body is refused before the library would read it.
        set_payload_max_length(0);
        set_expect_100_continue_handler([](const httplib::Request&, httplib::Response& res) {
            res.status = 413;
            return 413;
        });
        set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value_count("Host") != 1 ||
                !HostAnswered(req.get_header_value("Host"), req.local_addr, names_)) {
                res.status = 421;
                res.set_content("this page does not answer to that Host\n", "text/plain");
                return HandlerResponse::Handled;
            }
            if ((req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0") ||
                req.has_header("Transfer-Encoding")) {
                res.status = 413;
                res.set_content("requests with a body are refused\n", "text/plain");
                return HandlerResponse::Handled;
            }
            if (req.method != "GET" && req.method != "HEAD") {
                res.status = 405;
                res.set_header("Allow", "GET, HEAD");
                return HandlerResponse::Handled;
            }
            return HandlerResponse::Unhandled;
        });
        Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(text_(), kMetricsContentType);
        });
    }
    ~Page() override {
        for (Connection& c : connections_) ::close(c.fd);
        const socket_t listening = svr_sock_.exchange(INVALID_SOCKET);
        if (listening != INVALID_SOCKET) ::close(listening);
    }

    // The port bound, or -1.
    int Bind(const std::string& host, int port) {
        const int bound = port == 0 ? bind_to_any_port(host) : bind_to_port(host, port) ? port : -1;
        if (bound <= 0) return -1;
        // Accepted without waiting, with room for a burst of connections.
        const int fd = svr_sock_;
        if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0 || ::listen(fd, 128) != 0) return -1;
        return bound;
    }

    // Serves until `wake` is readable.
    void Serve(int wake) {
        std::vector<pollfd> fds;
        Clock::time_point accept_after{};
        for (;;) {
            const auto now = Clock::now();
            fds.clear();
            fds.push_back({wake, POLLIN, 0});
            fds.push_back({svr_sock_, static_cast<short>(now >= accept_after ? POLLIN : 0), 0});
            auto next = now + std::chrono::seconds(1);
            if (now < accept_after) next = std::min(next, accept_after);
            for (const Connection& c : connections_) {
                fds.push_back({c.fd, static_cast<short>(c.answering ? POLLOUT : POLLIN), 0});
                next = std::min(next, c.deadline);
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
            const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(wait, 0)));
            if (ready < 0 && errno != EINTR) {
                // Nothing more can be waited on: said once, the watch goes on
                // without its page (a scrape then finds the target down).
                Warn(std::string("the metrics page stopped: waiting for its clients failed: ") + std::strerror(errno));
                return;
            }
            if (fds[0].revents != 0) return;
            const auto then = Clock::now();
            for (std::size_t i = 0; i < connections_.size(); ++i) {
                Connection& c = connections_[i];
                const short events = ready > 0 ? fds[i + 2].revents : 0;
                if (events != 0) c.answering ? Write(c) : Read(c, then);
                if (!c.done && then >= c.deadline) c.done = true;
            }
            Drop([](const Connection& c) { return c.done; });
            if (ready > 0 && (fds[1].revents & POLLIN) != 0) Accept(then, &accept_after);
        }
    }

private:
    template <typename Which>
    void Drop(Which which) {
        for (Connection& c : connections_) {
            if (!which(c)) continue;
            ::close(c.fd);
            answer_bytes_ -= c.out.size();
        }
        connections_.erase(std::remove_if(connections_.begin(), connections_.end(), which), connections_.end());
    }

    void Accept(Clock::time_point now, Clock::time_point* accept_after) {
        for (int i = 0; i < 64; ++i) {
            const int fd = ::accept4(svr_sock_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // Out of descriptors or memory: a pause, not a busy loop.
                if (errno != EAGAIN && errno != EWOULDBLOCK) *accept_after = now + std::chrono::milliseconds(100);
                return;
            }
            if (connections_.size() >= limits_.max_connections) {
                // The oldest one still asking makes room; when all are being
                // answered, the new one waits for another time.
                const auto oldest = std::find_if(connections_.begin(), connections_.end(),
                                                 [](const Connection& c) { return !c.answering; });
                if (oldest == connections_.end()) {
                    ::close(fd);
                    continue;
                }
                ::close(oldest->fd);
                connections_.erase(oldest);
            }
            // The kernel's share of an answer not read is bounded too (its
            // buffers count in the service's memory): the rest waits here,
            // counted in max_answer_bytes.
            const int buffer = 256 << 10;
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
            Connection c;
            c.fd = fd;
            c.deadline = now + limits_.request_deadline;
            AddressOf(fd, false, &c.local_ip, &c.local_port);
            AddressOf(fd, true, &c.remote_ip, &c.remote_port);
            connections_.push_back(std::move(c));
        }
    }

    void Read(Connection& c, Clock::time_point now) {
        char buffer[4096];
        const std::size_t room = limits_.max_request_bytes + 1 - c.in.size();
        const ssize_t n = ::recv(c.fd, buffer, std::min(room, sizeof buffer), 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) {
            c.done = true;
            return;
        }
        const std::size_t from = c.in.size() < 3 ? 0 : c.in.size() - 3;
        c.in.append(buffer, static_cast<std::size_t>(n));
        const std::size_t end = c.in.find("\r\n\r\n", from);
        if (end == std::string::npos) {
            if (c.in.size() > limits_.max_request_bytes) {
                c.out = "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                Answering(c, now);
            }
            return;
        }
        const std::string request = c.in.substr(0, end + 4);
        BufferedStream stream(request, c);
        bool closed = false;
        process_request(stream, true, closed, [&c](httplib::Request& req) {
            req.local_addr = c.local_ip;
            req.local_port = c.local_port;
        });
        Answering(c, now);
    }

    void Answering(Connection& c, Clock::time_point now) {
        if (answer_bytes_ + c.out.size() > limits_.max_answer_bytes) {
            c.out = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
        answer_bytes_ += c.out.size();
        c.in.clear();
        c.in.shrink_to_fit();
        c.answering = true;
        c.deadline = now + limits_.answer_deadline;
        if (c.out.empty()) c.done = true;
    }

    void Write(Connection& c) {
        const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) {
            c.done = true;
            return;
        }
        c.sent += static_cast<std::size_t>(n);
        if (c.sent == c.out.size()) c.done = true;
    }

    const Limits limits_;
    std::vector<std::string> names_;
    std::function<std::string()> text_;
    std::vector<Connection> connections_;
    std::size_t answer_bytes_ = 0;  // in the answers of connections_
};

MetricsServer::MetricsServer() = default;

MetricsServer::MetricsServer(Limits limits) : limits_(limits) {}

MetricsServer::~MetricsServer() { Stop(); }

bool MetricsServer::Start(const std::string& host, int port, std::string* error, std::vector<std::string> host_names) {
    page_ = std::make_unique<Page>(limits_, std::move(host_names), [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    });
    errno = 0;
    port_ = page_->Bind(host, port);
    if (port_ <= 0) {
        *error = host + ":" + std::to_string(port) + ": " +
                 (errno != 0 ? std::strerror(errno) : "the address cannot be bound");
        page_.reset();
        return false;
    }
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("the metrics page's thread cannot be told to stop: ") + std::strerror(errno);
        page_.reset();
        return false;
    }
    // The thread inherits this mask: the interrupt signals reach the main
    // thread's loop alone.
    sigset_t stop, before;
    sigemptyset(&stop);
    AddInterruptSignals(&stop);
    pthread_sigmask(SIG_BLOCK, &stop, &before);
    thread_ = std::thread([this, wake = wake_[0]] { page_->Serve(wake); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return true;
}

void MetricsServer::Publish(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = std::move(text);
}

void MetricsServer::Stop() {
    if (thread_.joinable()) {
        const char stop = 1;
        while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    page_.reset();  // every connection closed, whatever its client does
    for (int& fd : wake_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

}  // namespace quorwin::cli
