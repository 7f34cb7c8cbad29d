// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's one thread of events: readable descriptors and
// single-shot timers on the steady clock, in one epoll loop.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <set>

namespace quorwin::cli {

class EventLoop {
public:
    using Clock = std::chrono::steady_clock;
    using Callback = std::function<void()>;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // `on_readable` runs each time `fd` is found readable; -1 is ignored.
    // Watching a descriptor again replaces its callback.
    void WatchFd(int fd, Callback on_readable);
    void UnwatchFd(int fd);

    // (Re)starts timer `id`: `fire` runs once, never before `ms` have passed.
    void StartTimer(int id, int ms, Callback fire);
    void StopTimer(int id);
    bool TimerRunning(int id) const { return timers_.count(id) != 0; }

    enum class Result { Done, Deadline, Interrupted, Failed };
    // Handles events until `done` is true, `deadline` passes or an interrupt
    // signal (SIGINT, SIGTERM, SIGHUP) arrives (Failed: the wait itself failed,
    // or a descriptor still watched could not be). `done` is checked before
    // every wait. The signals are
    // blocked while the loop runs and let through in its wait alone, so one
    // that comes at any moment ends the run at once; the caller's signal mask
    // is restored on return.
    Result RunUntil(const std::function<bool()>& done, Clock::time_point deadline);
    // RunUntil with a deadline `ms` from now.
    Result RunFor(const std::function<bool()>& done, int ms);

private:
    struct Timer {
        Clock::time_point due;
        Callback fire;
    };
    // RunUntil with the interrupt signals blocked; `waiting` is the mask of the wait.
    Result Run(const std::function<bool()>& done, Clock::time_point deadline, const sigset_t& waiting);
    // Runs the timers that are due, earliest first; false when none was.
    bool FireDueTimers();

    int epoll_fd_ = -1;
    std::map<int, Callback> watches_;
    std::set<int> unwatchable_;  // watched, but refused by epoll
    std::map<int, Timer> timers_;
};

}  // namespace quorwin::cli
