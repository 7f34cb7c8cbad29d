// The command line's event loop, on pipes and timers: no network.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
// deadline or from its descriptors.
TEST(CliEventLoop, ASelfRestartingTimerLeavesRoomForTheRest) {
    EventLoop loop;
    Pipe p;
    int ticks = 0;
    bool read = false;
    std::function<void()> tick = [&] {
        ++ticks;
        loop.StartTimer(1, 0, tick);
    };
    loop.StartTimer(1, 0, tick);
    loop.WatchFd(p.fd[0], [&] {
        p.Drain();
        read = true;
    });
    p.Put();
    EXPECT_EQ(loop.RunFor([&] { return read; }, 2000), EventLoop::Result::Done);
    EXPECT_EQ(loop.RunFor([] { return false; }, 20), EventLoop::Result::Deadline);
    EXPECT_GT(ticks, 0);
}

// Two descriptors ready at once, each callback unwatching the other: only
// the first one handled runs, whichever the wait reports first.
TEST(CliEventLoop, AnUnwatchedDescriptorIsNotCalledEvenWhenFoundReady) {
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
    EXPECT_EQ(loop.RunFor([] { return false; }, 50), EventLoop::Result::Deadline);
    EXPECT_EQ(calls, 1);
}

// A descriptor closed while watched and opened again under the same number is
// watched anew; one that cannot be watched at all fails the loop.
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
    EventLoop refusing;
    refusing.WatchFd(file, [] {});  // epoll takes no regular files
    EXPECT_EQ(refusing.RunFor([] { return false; }, 2000), EventLoop::Result::Failed);
    ::close(file);
}

}  // namespace
