// SPDX-License-Identifier: GPL-3.0-or-later
#include "event_loop.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>

#include "cli_common.h"

namespace quorwin::cli {
namespace {

// The wait's timeout for a wait until `until`, rounded up: a timer must not fire
// early, and a wait of less than a millisecond would spin.
int WaitMs(EventLoop::Clock::time_point now, EventLoop::Clock::time_point until) {
    if (until <= now) return 0;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
    const long long ms = (us + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

EventLoop::EventLoop() : epoll_fd_(::epoll_create1(EPOLL_CLOEXEC)) {}

EventLoop::~EventLoop() {
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

void EventLoop::WatchFd(int fd, Callback on_readable) {
    if (fd < 0) return;
    watches_[fd] = std::move(on_readable);
    // Added every time: a descriptor closed and opened again under the same
    // number left the set when it was closed; EEXIST means it is still in.
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_fd_ < 0 || (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0 && errno != EEXIST)) {
        unwatchable_.insert(fd);
    } else {
        unwatchable_.erase(fd);
    }
}

void EventLoop::UnwatchFd(int fd) {
    unwatchable_.erase(fd);
    if (watches_.erase(fd) != 0 && epoll_fd_ >= 0) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
}

void EventLoop::StartTimer(int id, int ms, Callback fire) {
    timers_[id] = Timer{Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms), std::move(fire)};
}

void EventLoop::StopTimer(int id) { timers_.erase(id); }

bool EventLoop::FireDueTimers() {
    bool fired = false;
    // A timer restarted with 0 ms by its own callback must not hold the loop:
    // at most this many per pass, the rest on the next.
    for (int n = 0; n < 64; ++n) {
        const Clock::time_point now = Clock::now();
        auto due = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->second.due <= now && (due == timers_.end() || it->second.due < due->second.due)) due = it;
        }
        if (due == timers_.end()) break;
        Callback fire = std::move(due->second.fire);
        timers_.erase(due);  // single-shot: the callback may start it again
        fire();
        fired = true;
    }
    return fired;
}

EventLoop::Result EventLoop::RunUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    // The interrupt signals are let through only inside the wait: one that
    // comes while the loop works (or between its check below and the wait)
    // stays pending and ends the wait at once. The caller's mask is back on
    // return, so a prompt outside the loop is interrupted as before.
    sigset_t stop;
    sigemptyset(&stop);
    AddInterruptSignals(&stop);
    sigset_t callers;
    pthread_sigmask(SIG_BLOCK, &stop, &callers);
    sigset_t waiting = callers;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&stop, sig) == 1) sigdelset(&waiting, sig);
    }
    const Result r = Run(done, deadline, waiting);
    pthread_sigmask(SIG_SETMASK, &callers, nullptr);
    return r;
}

EventLoop::Result EventLoop::Run(const std::function<bool()>& done, Clock::time_point deadline,
                                 const sigset_t& waiting) {
    for (;;) {
        if (done()) return Result::Done;
        // A descriptor that could not be watched would never be heard from.
        if (epoll_fd_ < 0 || !unwatchable_.empty()) return Result::Failed;
        if (InterruptRequested()) return Result::Interrupted;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return Result::Deadline;

        Clock::time_point wake = deadline;
        for (const auto& [id, t] : timers_) {
            if (t.due < wake) wake = t.due;
        }
        epoll_event ready[8];
        const int n = ::epoll_pwait(epoll_fd_, ready, 8, WaitMs(now, wake), &waiting);
        if (n < 0 && errno != EINTR) return Result::Failed;

        // A callback may unwatch a descriptor found ready with it: each is
        // looked up again before its turn.
        for (int i = 0; i < n; ++i) {
            const auto w = watches_.find(ready[i].data.fd);
            if (w == watches_.end()) continue;
            Callback call = w->second;
            call();
            if (done()) return Result::Done;
        }
        FireDueTimers();
    }
}

EventLoop::Result EventLoop::RunFor(const std::function<bool()>& done, int ms) {
    return RunUntil(done, Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms));
}

}  // namespace quorwin::cli
