// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_watch_server.h"

#include <httplib.h>
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstring>

#include "cli_common.h"
#include "operations/metrics_text.h"

namespace quorwin::cli {

MetricsServer::MetricsServer() = default;

MetricsServer::~MetricsServer() { Stop(); }

bool MetricsServer::Start(const std::string& host, int port, std::string* error) {
    server_ = std::make_unique<httplib::Server>();
    // A scraper or two at a time: a small pool keeps the service small.
    server_->new_task_queue = [] { return new httplib::ThreadPool(2); };
    server_->Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
        std::string text;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            text = text_;
        }
        res.set_content(text, kMetricsContentType);
    });
    errno = 0;
    port_ = port == 0 ? server_->bind_to_any_port(host) : server_->bind_to_port(host, port) ? port : -1;
    if (port_ <= 0) {
        *error = host + ":" + std::to_string(port) + ": " +
                 (errno != 0 ? std::strerror(errno) : "the address cannot be bound");
        server_.reset();
        return false;
    }
    // The thread and the pool's threads inherit this mask: the interrupt
    // signals reach the main thread's loop alone.
    sigset_t stop, before;
    sigemptyset(&stop);
    AddInterruptSignals(&stop);
    pthread_sigmask(SIG_BLOCK, &stop, &before);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // A stop that came before the thread listens would not reach it: wait
    // (briefly) until it does.
    for (int i = 0; i < 2000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void MetricsServer::Publish(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = std::move(text);
}

void MetricsServer::Stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

}  // namespace quorwin::cli
