// SPDX-License-Identifier: GPL-3.0-or-later
// A management transport with no socket: what the session sends is recorded
// with its port, what a test queues is what the session receives, and
// switches make opening, broadcasting or sending fail on demand. Its readiness
// descriptor is an eventfd, readable exactly while datagrams wait, so code
// that waits on the descriptor can be driven too.
//
// Like a socket, a closed transport sends nothing, receives nothing and drops
// what was waiting; opening again starts with an empty queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "protocol/management_transport.h"

namespace quorwin::test {

class FakeManagementTransport : public ManagementTransport {
public:
    struct Sent {
        std::vector<uint8_t> bytes;
        uint16_t port = 0;
    };

    FakeManagementTransport();
    ~FakeManagementTransport() override;
    FakeManagementTransport(const FakeManagementTransport&) = delete;
    FakeManagementTransport& operator=(const FakeManagementTransport&) = delete;

    // ManagementTransport
    OpenResult Open(uint16_t local_port) override;
    void Close() override;
    bool IsOpen() const override { return open_; }
    int ReadinessFd() const override { return open_ ? event_fd_ : -1; }
    bool EnableBroadcast() override;
    bool SendBroadcast(const uint8_t* data, std::size_t len, uint16_t remote_port) override;
    long Receive(uint8_t* buf, std::size_t cap) override;
    std::string LastReceiveInterface() const override { return last_arrival_; }

    // --- what a test feeds ----------------------------------------------------
    // Queues a datagram for Receive, told as arriving on `arrived_on`
    // (empty: not told); false (dropped) while closed.
    bool QueueDatagram(std::vector<uint8_t> bytes, const std::string& arrived_on = std::string());
    std::size_t QueuedCount() const { return queue_.size(); }

    // --- what a test reads ----------------------------------------------------
    // Every datagram that left, in order.
    const std::vector<Sent>& SentDatagrams() const { return sent_; }
    // Every SendBroadcast call, the failed ones included.
    int SendAttempts() const { return send_attempts_; }
    uint16_t LocalPort() const { return local_port_; }
    bool BroadcastEnabled() const { return broadcast_enabled_; }
    int OpenCount() const { return open_count_; }

    // --- failure switches -------------------------------------------------------
    // The result of the next opens (Ok by default).
    void SetOpenResult(OpenResult r) { open_result_ = r; }
    // EnableBroadcast answers false while set.
    void RefuseBroadcast(bool refuse) { refuse_broadcast_ = refuse; }
    // Every send fails while set.
    void FailSends(bool fail) { fail_sends_ = fail; }
    // The send attempt with this 0-based index (counted by SendAttempts) fails;
    // -1 for none.
    void FailSendAt(int attempt) { fail_send_at_ = attempt; }

private:
    // Keeps the eventfd's counter non-zero exactly while the queue is.
    void SyncReadiness();

    int event_fd_ = -1;
    bool signalled_ = false;
    bool open_ = false;
    uint16_t local_port_ = 0;
    bool broadcast_enabled_ = false;
    int open_count_ = 0;
    int send_attempts_ = 0;
    OpenResult open_result_ = OpenResult::Ok;
    bool refuse_broadcast_ = false;
    bool fail_sends_ = false;
    int fail_send_at_ = -1;
    std::deque<std::pair<std::vector<uint8_t>, std::string>> queue_;
    std::string last_arrival_;
    std::vector<Sent> sent_;
};

}  // namespace quorwin::test
