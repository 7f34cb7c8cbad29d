// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/fake_management_transport.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quorwin::test {

// Stands in for a socket with an in-memory queue and an eventfd that mirrors whether the queue is
// empty. QueueDatagram and Receive change the queue and then call SyncReadiness, as Close does, so
// the descriptor stays in step. The eventfd lives as long as the object, across every Open and
// Close.
FakeManagementTransport::FakeManagementTransport() {
    event_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event_fd_ < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
}

FakeManagementTransport::~FakeManagementTransport() {
    if (event_fd_ >= 0) ::close(event_fd_);
}

ManagementTransport::OpenResult FakeManagementTransport::Open(uint16_t local_port) {
    // Closing first means a refused open also leaves the transport closed and its queue empty; the
    // sent record and the counters survive.
    Close();
    if (open_result_ != OpenResult::Ok) return open_result_;
    open_ = true;
    local_port_ = local_port;
    ++open_count_;
    return OpenResult::Ok;
}

void FakeManagementTransport::Close() {
    open_ = false;
    broadcast_enabled_ = false;
    queue_.clear();
    SyncReadiness();
}

bool FakeManagementTransport::EnableBroadcast() {
    if (!open_ || refuse_broadcast_) return false;
    broadcast_enabled_ = true;
    return true;
}

bool FakeManagementTransport::SendBroadcast(const uint8_t* data, std::size_t len, uint16_t remote_port) {
    // Counted before any check, so failed calls use up an index too: with fail_send_at_ 1 the
    // second call fails and the third can succeed.
    const int attempt = send_attempts_++;
    if (!open_ || fail_sends_ || attempt == fail_send_at_ || (data == nullptr && len > 0)) return false;
    Sent s;
    if (len > 0) s.bytes.assign(data, data + len);
    s.port = remote_port;
    sent_.push_back(std::move(s));
    return true;
}

long FakeManagementTransport::Receive(uint8_t* buf, std::size_t cap) {
    if (buf != nullptr && cap > 0) std::memset(buf, 0, cap);
    last_arrival_.clear();
    if (!open_ || queue_.empty()) return -1;
    const std::vector<uint8_t> d = std::move(queue_.front().first);
    std::string arrived_on = std::move(queue_.front().second);
    queue_.pop_front();
    SyncReadiness();
    // An over-long datagram is consumed and refused, as the socket refuses it.
    if (buf == nullptr || d.size() > cap) return -1;
    // An empty datagram skips the copy and returns 0, distinct from the -1 of a failure.
    if (!d.empty()) std::memcpy(buf, d.data(), d.size());
    last_arrival_ = std::move(arrived_on);
    return static_cast<long>(d.size());
}

bool FakeManagementTransport::QueueDatagram(std::vector<uint8_t> bytes, const std::string& arrived_on) {
    if (!open_) return false;
    queue_.emplace_back(std::move(bytes), arrived_on);
    SyncReadiness();
    return true;
}

void FakeManagementTransport::SyncReadiness() {
    const bool want = !queue_.empty();
    // Only a change between empty and non-empty touches the eventfd: three queued datagrams cost
    // one write, and the read comes when the third is taken.
    if (want == signalled_) return;
    uint64_t v = 1;
    // Non-blocking: a write adds 1 to a zero counter, a read takes it back to 0.
    const ssize_t n = want ? ::write(event_fd_, &v, sizeof v) : ::read(event_fd_, &v, sizeof v);
    if (n == static_cast<ssize_t>(sizeof v)) signalled_ = want;
}

}  // namespace quorwin::test
