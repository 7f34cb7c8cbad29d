#include "event_loop.h"

#include <poll.h>

#include <cerrno>
#include <climits>

#include "cli_common.h"

namespace quorwin::cli {
namespace {

// poll()'s timeout for a wait until `until`, rounded up: a timer must not fire
// early, and a wait of less than a millisecond would spin.
int WaitMs(EventLoop::Clock::time_point now, EventLoop::Clock::time_point until) {
    if (until <= now) return 0;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
    const long long ms = (us + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

void EventLoop::WatchFd(int fd, Callback on_readable) {
    if (fd < 0) return;
    UnwatchFd(fd);
    watches_.push_back(Watch{fd, std::move(on_readable)});
}

void EventLoop::UnwatchFd(int fd) {
    for (auto it = watches_.begin(); it != watches_.end(); ++it) {
        if (it->fd == fd) {
            watches_.erase(it);
            return;
        }
    }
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
    for (;;) {
        if (done()) return Result::Done;
        if (InterruptRequested()) return Result::Interrupted;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return Result::Deadline;

        Clock::time_point wake = deadline;
        for (const auto& [id, t] : timers_) {
            if (t.due < wake) wake = t.due;
        }
        std::vector<pollfd> fds;
        fds.reserve(watches_.size());
        for (const Watch& w : watches_) fds.push_back(pollfd{w.fd, POLLIN, 0});
        const int n = ::poll(fds.data(), fds.size(), WaitMs(now, wake));
        if (n < 0 && errno != EINTR) return Result::Failed;

        if (n > 0) {
            // Callbacks may change the watches: run those found readable by fd.
            for (const pollfd& p : fds) {
                if ((p.revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
                for (const Watch& w : watches_) {
                    if (w.fd != p.fd) continue;
                    Callback call = w.on_readable;
                    call();
                    break;
                }
                if (done()) return Result::Done;
            }
        }
        FireDueTimers();
    }
}

EventLoop::Result EventLoop::RunFor(const std::function<bool()>& done, int ms) {
    return RunUntil(done, Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms));
}

}  // namespace quorwin::cli
