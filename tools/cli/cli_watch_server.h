// SPDX-License-Identifier: GPL-3.0-or-later
// The watch's metrics page over HTTP: a server thread of its own that serves
// the last text handed to it. The session and the inventory stay with the
// main thread; only the rendered text crosses, under a mutex.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace quorwin::cli {

class MetricsServer {
public:
    MetricsServer();
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds host:port (IPv4 text; port 0: one the system picks) and serves
    // GET /metrics from a thread of its own, which never takes the interrupt
    // signals. False and why when the address cannot be bound.
    bool Start(const std::string& host, int port, std::string* error);
    // The port it listens on, once started.
    int Port() const { return port_; }
    // The text the next requests get.
    void Publish(std::string text);
    // Ends the thread; safe when not started.
    void Stop();

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::mutex mutex_;
    std::string text_;
    int port_ = 0;
};

}  // namespace quorwin::cli
