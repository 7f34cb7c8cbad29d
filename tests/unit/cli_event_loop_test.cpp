// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's event loop, on pipes and timers: no network.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iterator>
#include <utility>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli_common.h"
#include "event_loop.h"

using quorwin::cli::EventLoop;
using namespace std::chrono_literals;

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fd, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe() { Close(); }
    void Close() {
        for (int& f : fd) {
            if (f >= 0) ::close(f);
            f = -1;
        }
    }
    void Put() const { EXPECT_EQ(::write(fd[1], "x", 1), 1); }
    void Drain() const {
        char buf[16];
        while (::read(fd[0], buf, sizeof buf) > 0) {
        }
    }
};

TEST(CliEventLoop, TimersFireInOrderAndNeverEarly) {
    EventLoop loop;
    std::vector<std::string> fired;
    const auto start = EventLoop::Clock::now();
    EventLoop::Clock::duration late_at{};
    loop.StartTimer(1, 30, [&] {
        fired.push_back("late");
        late_at = EventLoop::Clock::now() - start;
    });
    loop.StartTimer(2, 5, [&] { fired.push_back("early"); });
    loop.StartTimer(3, 10, [&] { fired.push_back("stopped"); });
    loop.StopTimer(3);
    EXPECT_FALSE(loop.TimerRunning(3));
    EXPECT_EQ(loop.RunFor([&] { return fired.size() == 2; }, 2000), EventLoop::Result::Done);
    EXPECT_EQ(fired, (std::vector<std::string>{"early", "late"}));
    EXPECT_GE(late_at, 30ms);
}

// A timer that restarts itself with 0 ms must not keep the loop from its
// descriptors or its deadline. The pipe becomes readable only while the
// timer spins; the timer gives up after a great many ticks, so that a loop
// that never looks at its descriptors fails here instead of hanging.
TEST(CliEventLoop, ASelfRestartingTimerLeavesRoomForTheRest) {
    EventLoop loop;
    Pipe p;
    int ticks = 0;
    int ticks_at_read = -1;
    std::function<void()> tick = [&] {
        if (++ticks == 10) p.Put();
        if (ticks < 100000) loop.StartTimer(1, 0, tick);
    };
    loop.StartTimer(1, 0, tick);
    loop.WatchFd(p.fd[0], [&] {
        p.Drain();
        if (ticks_at_read < 0) ticks_at_read = ticks;
    });
    EXPECT_EQ(loop.RunFor([&] { return ticks_at_read >= 0; }, 5000), EventLoop::Result::Done);
    EXPECT_GE(ticks_at_read, 10);
    EXPECT_LE(ticks_at_read, 10 + 64);  // at most one pass of timers in between
    EXPECT_EQ(loop.RunFor([] { return false; }, 20), EventLoop::Result::Deadline);
}

// Two descriptors ready at once, each callback unwatching the other: only the
// first one handled runs, whichever the wait reports first, and the other,
// still readable, no longer wakes the loop. Watching a descriptor again
// replaces its callback.
TEST(CliEventLoop, UnwatchingAndRewatching) {
    EventLoop loop;
    Pipe a, b;
    int calls = 0;
    loop.WatchFd(a.fd[0], [&] {
        ++calls;
        a.Drain();
        loop.UnwatchFd(b.fd[0]);
    });
    loop.WatchFd(b.fd[0], [&] {
        ++calls;
        b.Drain();
        loop.UnwatchFd(a.fd[0]);
    });
    a.Put();
    b.Put();
    int passes = 0;
    EXPECT_EQ(loop.RunFor([&] { return ++passes, false; }, 50), EventLoop::Result::Deadline);
    EXPECT_EQ(calls, 1);
    EXPECT_LT(passes, 10);  // one still readable but unwatched would spin the loop

    Pipe c;
    std::string heard;
    loop.WatchFd(c.fd[0], [&] { heard += "first"; });
    loop.WatchFd(c.fd[0], [&] {
        c.Drain();
        heard += "second";
    });
    c.Put();
    EXPECT_EQ(loop.RunFor([&] { return !heard.empty(); }, 2000), EventLoop::Result::Done);
    EXPECT_EQ(heard, "second");
}

// A descriptor closed while watched and opened again under the same number is
// watched anew; one that cannot be watched at all fails the loop until it is
// given up.
TEST(CliEventLoop, ReusedAndUnwatchableDescriptors) {
    EventLoop loop;
    auto first = std::make_unique<Pipe>();
    const int number = first->fd[0];
    loop.WatchFd(number, [] {});
    first->Close();
    Pipe second;
    ASSERT_EQ(second.fd[0], number);  // the lowest free number comes back
    bool read = false;
    loop.WatchFd(second.fd[0], [&] {
        second.Drain();
        read = true;
    });
    second.Put();
    EXPECT_EQ(loop.RunFor([&] { return read; }, 2000), EventLoop::Result::Done);

    char path[] = "/tmp/quorwin_loop_XXXXXX";
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    ::unlink(path);
    loop.WatchFd(file, [] {});  // epoll takes no regular files
    EXPECT_EQ(loop.RunFor([] { return false; }, 2000), EventLoop::Result::Failed);
    loop.UnwatchFd(file);  // the loop is usable again
    second.Put();
    read = false;
    EXPECT_EQ(loop.RunFor([&] { return read; }, 2000), EventLoop::Result::Done);
    ::close(file);
}

// The command line's signal handling (SIGINT, SIGTERM, SIGHUP, SIGPIPE) for
// the length of a test, then the handlers and the signal mask as they were.
struct InterruptHandling {
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    struct sigaction old[std::size(kSignals)] {};
    sigset_t old_mask{};
    InterruptHandling() {
        for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], nullptr, &old[i]);
        pthread_sigmask(SIG_SETMASK, nullptr, &old_mask);
        quorwin::cli::InstallInterruptHandlers();
        quorwin::cli::ClearInterruptRequest();
    }
    ~InterruptHandling() {
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
        for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &old[i], nullptr);
        quorwin::cli::ClearInterruptRequest();
    }
};

bool Blocked(int signal) {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

// Ctrl-C ends the wait at once, not at the next timer, whenever it comes:
// pending as the wait begins (what a signal between the loop's last check
// and its wait amounts to), or raised while a callback runs. The loop hands
// the caller's signal mask back as it found it, so the password prompt
// after it is interrupted as before.
// A hang-up (the terminal or the ssh session gone) is an interrupt like the
// other two.
TEST(CliEventLoop, AnInterruptEndsTheWaitAtOnce) {
    enum class When { PendingAsTheWaitBegins, DuringACallback };
    for (const auto& [when, sig] : {std::pair{When::PendingAsTheWaitBegins, SIGINT}, std::pair{When::DuringACallback, SIGTERM},
                                    std::pair{When::PendingAsTheWaitBegins, SIGHUP}, std::pair{When::DuringACallback, SIGHUP}}) {
        SCOPED_TRACE(std::string(when == When::PendingAsTheWaitBegins ? "pending " : "callback ") + strsignal(sig));
        InterruptHandling handling;
        EventLoop loop;
        Pipe p;
        int ticks = 0;
        loop.StartTimer(1, 1500, [&] { ++ticks; });
        if (when == When::PendingAsTheWaitBegins) {
            // Held back by the caller's mask, so that it is pending exactly
            // when the loop gets to its wait.
            sigset_t interrupt;
            sigemptyset(&interrupt);
            sigaddset(&interrupt, sig);
            pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
            ASSERT_EQ(raise(sig), 0);
            ASSERT_FALSE(quorwin::cli::InterruptRequested());
        } else {
            loop.WatchFd(p.fd[0], [&, sig = sig] {
                p.Drain();
                raise(sig);
            });
            p.Put();
        }
        const auto start = EventLoop::Clock::now();
        EXPECT_EQ(loop.RunFor([] { return false; }, 2500), EventLoop::Result::Interrupted);
        EXPECT_LT(EventLoop::Clock::now() - start, 1000ms);
        EXPECT_EQ(ticks, 0);
        EXPECT_EQ(Blocked(sig), when == When::PendingAsTheWaitBegins);
        for (int other : {SIGINT, SIGTERM, SIGHUP}) {
            if (other != sig) {
                EXPECT_FALSE(Blocked(other)) << strsignal(other);
            }
        }
        sigset_t pending;
        sigpending(&pending);
        for (int any : {SIGINT, SIGTERM, SIGHUP}) EXPECT_FALSE(sigismember(&pending, any) == 1) << strsignal(any);
    }
}

// In the watch a hang-up asks for the events file to be reopened (a log
// rotation): it ends no wait, so a discovery's wait runs to its deadline,
// and it is taken once by the wait that looks for it. SIGTERM still stops.
// Every other command keeps the hang-up as its graceful stop (above).
TEST(CliEventLoop, AHangUpThatReopensEndsNoWait) {
    InterruptHandling handling;
    quorwin::cli::HangupReopens(true);
    EventLoop loop;
    Pipe p;
    int raised = 0;
    loop.WatchFd(p.fd[0], [&] {
        p.Drain();
        ++raised;
        raise(SIGHUP);
    });
    p.Put();
    auto start = EventLoop::Clock::now();
    EXPECT_EQ(loop.RunFor([] { return false; }, 300), EventLoop::Result::Deadline);
    EXPECT_GE(EventLoop::Clock::now() - start, 300ms);
    EXPECT_EQ(raised, 1);
    EXPECT_FALSE(quorwin::cli::InterruptRequested());
    EXPECT_TRUE(quorwin::cli::TakeReopenRequest());
    EXPECT_FALSE(quorwin::cli::TakeReopenRequest());

    p.Put();
    start = EventLoop::Clock::now();
    EXPECT_EQ(loop.RunFor([] { return quorwin::cli::ReopenRequested(); }, 2500), EventLoop::Result::Done);
    EXPECT_LT(EventLoop::Clock::now() - start, 1000ms);
    EXPECT_TRUE(quorwin::cli::TakeReopenRequest());

    loop.WatchFd(p.fd[0], [&] {
        p.Drain();
        raise(SIGTERM);
    });
    p.Put();
    EXPECT_EQ(loop.RunFor([] { return false; }, 2500), EventLoop::Result::Interrupted);
    quorwin::cli::ClearInterruptRequest();

    quorwin::cli::HangupReopens(false);
    ASSERT_EQ(raise(SIGHUP), 0);
    EXPECT_TRUE(quorwin::cli::InterruptRequested());
    EXPECT_FALSE(quorwin::cli::TakeReopenRequest());
}

// A reader of the output that went away (`quorwin-cli ... | tee log`, then
// Ctrl-C) makes a write fail; the process goes on to finish its run.
TEST(CliEventLoop, AWriteToAClosedPipeFailsWithoutEndingTheProcess) {
    InterruptHandling handling;
    Pipe p;
    ::close(p.fd[0]);
    p.fd[0] = -1;
    errno = 0;
    EXPECT_EQ(::write(p.fd[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_FALSE(quorwin::cli::InterruptRequested());
}

}  // namespace
