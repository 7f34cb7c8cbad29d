// SPDX-License-Identifier: GPL-3.0-or-later
// The watch's metrics page over HTTP: a server thread of its own that serves
// the last text handed to it. The session and the inventory stay with the
// main thread; only the rendered text crosses, under a mutex.
//
// The page faces whatever reaches its port: one thread waits on every
// connection at once, so a client that is slow to ask or to read holds no
// other; each connection has a deadline for its request and one for its
// answer; their number is bounded (the oldest one still asking makes room
// for a new one); a request with a body is refused unread; one request per
// connection; the answers being sent take a bounded memory together (beyond
// it a request gets 503). A request is answered only when its Host is a name the page
// answers to (see Start), so that a web page in a browser cannot read the
// inventory through a name of its own that resolves to this host.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorwin::cli {

class MetricsServer {
public:
    // What one client may take. The defaults are the program's; tests shorten them.
    struct Limits {
        std::size_t max_connections = 64;
        std::chrono::milliseconds request_deadline{5000};  // from the connection to the whole request
        std::chrono::milliseconds answer_deadline{5000};   // from the request to the whole answer sent
        std::size_t max_request_bytes = 8192;              // request line and headers
        std::size_t max_answer_bytes = 32u << 20;          // answers being sent, all together
    };

    MetricsServer();
    explicit MetricsServer(Limits limits);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds host:port (IPv4 text; port 0: one the system picks) and serves
    // GET /metrics from a thread of its own, which never takes the interrupt
    // signals. False and why when the address cannot be bound.
    //
    // The Host a request must name (any case, with or without a port): the
    // address the connection came to; when that is a loopback address, also
    // localhost, 127.x.y.z and [::1]; and every one of `host_names`. Other
    // requests get 421 and no figure.
    bool Start(const std::string& host, int port, std::string* error,
               std::vector<std::string> host_names = {});
    // The port it listens on, once started.
    int Port() const { return port_; }
    // The text the next requests get.
    void Publish(std::string text);
    // Ends the thread at once, whatever the clients do; safe when not started.
    void Stop();

    class Page;  // the serving side, in the .cpp

private:
    Limits limits_;
    std::unique_ptr<Page> page_;
    std::thread thread_;
    int wake_[2] = {-1, -1};  // Stop() writes to [1]; the thread waits on [0] too
    std::mutex mutex_;
    std::string text_;
    int port_ = 0;
};

}  // namespace quorwin::cli
