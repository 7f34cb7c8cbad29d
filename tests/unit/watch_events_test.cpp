// SPDX-License-Identifier: GPL-3.0-or-later
// The watch's events file: no half line after a write the disk did not take
// whole, the events not taken written later in order, a bound on what waits,
// the file's own mode, what is refused at the path, the reopening after a log
// rotation, and the figures the metrics page shows of it. The full disk is a
// file size limit of the test process. No network.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "operations/metrics_text.h"
#include "operations/watch_inventory.h"
#include "support/temp_folder.h"
#include "watch_events.h"

using quorwin::cli::EventsFile;
using namespace std::chrono_literals;

namespace {

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Event lines of `size` bytes each, line break included, told apart by `n`.
std::string Line(int n, std::size_t size = 64) {
    std::string line = "{\"event\": \"appeared\", \"n\": " + std::to_string(n) + ", \"pad\": \"";
    line += std::string(size - line.size() - 3, 'p');
    return line + "\"}\n";
}

// Files of this process may grow to `bytes` and no further: a write past it
// takes what fits, then fails (EFBIG), as a full disk does.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit small = old_;
        small.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
    bool ok_ = false;
};

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

// A write the disk takes only in part: what went out of the line it cut is
// taken back, so the file holds whole lines alone; the events not written
// wait and go out first, in order and each once, when the disk takes them.
TEST(WatchEventsFile, AFullDiskLeavesNoHalfLineAndTheEventsFollowLater) {
    const std::string before = Line(0);
    const std::size_t L = Line(1).size();
    struct Case {
        const char* name;
        std::size_t room;   // bytes the disk takes after what the file holds
        std::size_t whole;  // of the three events, those written at once
    };
    const Case cases[] = {
        {"no room", 0, 0},
        {"half a line", L / 2, 0},
        {"one line", L, 1},
        {"a line and a half", L + L / 2, 1},
        {"all but a byte", 3 * L - 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempFolder dir;
        ASSERT_FALSE(dir.path.empty());
        const std::string path = dir / "events.jsonl";
        std::ofstream(path, std::ios::binary) << before;
        EventsFile events;
        std::string error;
        ASSERT_TRUE(events.Open(path, &error)) << error;
        {
            FileSizeLimit full(before.size() + c.room);
            ASSERT_TRUE(full.ok());
            const EventsFile::Outcome out = events.Append({Line(1), Line(2), Line(3)});
            EXPECT_TRUE(out.failed);
            EXPECT_FALSE(out.error.empty());
        }
        std::string expected = before;
        for (std::size_t i = 1; i <= c.whole; ++i) expected += Line(static_cast<int>(i));
        EXPECT_EQ(FileText(path), expected);
        EXPECT_EQ(events.Pending(), 3 - c.whole);
        EXPECT_EQ(events.WriteFailures(), 1u);

        const EventsFile::Outcome later = events.Append({Line(4)});
        EXPECT_FALSE(later.failed) << later.error;
        EXPECT_EQ(FileText(path), before + Line(1) + Line(2) + Line(3) + Line(4));
        EXPECT_EQ(events.Pending(), 0u);
        EXPECT_EQ(events.WriteFailures(), 1u);
    }
}

// Where a cut line cannot be taken back (standard output on a pipe), the
// next write starts with a line break: the event after it is a line of its own.
TEST(WatchEventsFile, ACutLineThatCannotBeTakenBackIsEndedFirst) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(p[1], F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(::fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
    const int size = ::fcntl(p[1], F_SETPIPE_SZ, 65536);
    ASSERT_EQ(size, 65536);
    // Room for part of an event of 5000 bytes: a write of more than PIPE_BUF
    // takes what fits.
    const std::string filler = std::string(static_cast<std::size_t>(size) - 2000 - 1, 'x') + "\n";
    ASSERT_EQ(::write(p[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    EventsFile events;
    events.UseDescriptorForTesting(p[1], true);
    const std::string big = Line(1, 5000);
    EXPECT_TRUE(events.Append({big}).failed);
    EXPECT_EQ(events.Pending(), 1u);

    std::string read;
    char buf[8192];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) read.append(buf, static_cast<std::size_t>(n));
    // Part of the event went out, and cannot be taken back from a pipe.
    ASSERT_GT(read.size(), filler.size());
    ASSERT_LT(read.size(), filler.size() + big.size());
    EXPECT_EQ(read.substr(filler.size()), big.substr(0, read.size() - filler.size()));

    EXPECT_FALSE(events.Append({Line(2)}).failed);
    read.clear();
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) read.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(read, "\n" + big + Line(2));
    EXPECT_EQ(events.Pending(), 0u);
    ::close(p[0]);
}

// What waits is bounded: past kPendingMax the oldest events are dropped and
// counted; the rest are written in order once the file takes them.
TEST(WatchEventsFile, WhatWaitsIsBoundedAndTheExcessCounted) {
    testsupport::TempFolder dir;
    ASSERT_FALSE(dir.path.empty());
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EventsFile events;
    events.UseDescriptorForTesting(full, true);
    const std::size_t extra = 5;
    std::vector<std::string> first;
    for (std::size_t i = 0; i < EventsFile::kPendingMax - 2; ++i) first.push_back(Line(static_cast<int>(i)));
    EventsFile::Outcome out = events.Append(first);
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(out.dropped, 0u);
    std::vector<std::string> second;
    for (std::size_t i = EventsFile::kPendingMax - 2; i < EventsFile::kPendingMax + extra; ++i) {
        second.push_back(Line(static_cast<int>(i)));
    }
    out = events.Append(second);
    EXPECT_EQ(out.dropped, extra);
    EXPECT_EQ(events.Pending(), EventsFile::kPendingMax);
    EXPECT_EQ(events.DroppedTotal(), extra);
    EXPECT_EQ(events.WriteFailures(), 2u);

    const int fd = ::open((dir / "events").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    events.UseDescriptorForTesting(fd, true);
    EXPECT_FALSE(events.Append({}).failed);
    std::string expected;
    for (std::size_t i = extra; i < EventsFile::kPendingMax + extra; ++i) expected += Line(static_cast<int>(i));
    EXPECT_EQ(FileText(dir / "events"), expected);
    EXPECT_EQ(events.Pending(), 0u);
}

// A new events file has its own mode whatever the umask; an existing one
// keeps its mode. Refused at once: a link, a FIFO without a reader (which
// would hold the start), a folder, a device.
TEST(WatchEventsFile, OpensARegularFileOfItsOwnModeNeverThroughALink) {
    testsupport::TempFolder dir;
    ASSERT_FALSE(dir.path.empty());
    const mode_t umask_before = ::umask(0);
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        ::umask(mask);
        const std::string path = dir / ("new-" + std::to_string(mask)).c_str();
        EventsFile events;
        std::string error;
        ASSERT_TRUE(events.Open(path, &error)) << error;
        EXPECT_EQ(ModeOf(path), static_cast<mode_t>(EventsFile::kMode));
        EXPECT_FALSE(events.Append({Line(1)}).failed);
        EXPECT_EQ(FileText(path), Line(1));
    }
    ::umask(umask_before);
    std::ofstream(dir / "existing", std::ios::binary) << Line(0);
    ASSERT_EQ(::chmod((dir / "existing").c_str(), 0600), 0);
    {
        EventsFile events;
        std::string error;
        ASSERT_TRUE(events.Open(dir / "existing", &error)) << error;
        EXPECT_FALSE(events.Append({Line(1)}).failed);
        EXPECT_EQ(FileText(dir / "existing"), Line(0) + Line(1));
        EXPECT_EQ(ModeOf(dir / "existing"), 0600u);
    }

    ASSERT_EQ(::symlink((dir / "existing").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
    const struct {
        std::string path;
        const char* error;
    } refused[] = {
        {dir / "link", "it is a symbolic link"},
        {dir / "dangling", "it is a symbolic link"},
        {dir / "fifo", "it is not a regular file"},
        {dir / "folder", "it is not a regular file"},
        {"/dev/null", "it is not a regular file"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        EventsFile events;
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        ::alarm(5);  // an open that waits for the FIFO's reader ends the test, not hangs it
        EXPECT_FALSE(events.Open(c.path, &error));
        ::alarm(0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(events.IsOpen());
    }
    EXPECT_EQ(FileText(dir / "existing"), Line(0) + Line(1));
    EXPECT_NE(::access((dir / "nowhere").c_str(), F_OK), 0);
}

// After a rotation moved the file away, Reopen makes a new one at the path
// and the next events go there; one that cannot be made leaves the old in use.
TEST(WatchEventsFile, ReopenFollowsALogRotation) {
    testsupport::TempFolder dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string path = dir / "events.jsonl";
    EventsFile events;
    std::string error;
    ASSERT_TRUE(events.Open(path, &error)) << error;
    EXPECT_FALSE(events.Append({Line(1)}).failed);
    ASSERT_EQ(::rename(path.c_str(), (dir / "events.jsonl.1").c_str()), 0);
    ASSERT_TRUE(events.Reopen(&error)) << error;
    EXPECT_FALSE(events.Append({Line(2)}).failed);
    EXPECT_EQ(FileText(dir / "events.jsonl.1"), Line(1));
    EXPECT_EQ(FileText(path), Line(2));
    EXPECT_EQ(ModeOf(path), static_cast<mode_t>(EventsFile::kMode));

    // A FIFO put at the path: refused, the file open so far goes on.
    ASSERT_EQ(::rename(path.c_str(), (dir / "events.jsonl.2").c_str()), 0);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(events.Reopen(&error));
    EXPECT_EQ(error, "it is not a regular file");
    EXPECT_FALSE(events.Append({Line(3)}).failed);
    EXPECT_EQ(FileText(dir / "events.jsonl.2"), Line(2) + Line(3));

    // Standard output has nothing to reopen.
    EventsFile out;
    ASSERT_TRUE(out.Open("-", &error));
    EXPECT_TRUE(out.IsOpen());
    EXPECT_TRUE(out.Reopen(&error));
}

// The metrics page shows the failed writes of each file and what waits.
TEST(WatchEventsFile, TheMetricsShowFailedWritesAndWhatWaits) {
    quorwin::WatchCounters counters;
    counters.events_write_failures_total = 3;
    counters.state_write_failures_total = 2;
    counters.events_pending = 7;
    const std::string text = quorwin::MetricsText(quorwin::WatchInventory(), counters);
    for (const char* line : {"# TYPE quorwin_watch_write_failures_total counter\n",
                             "\nquorwin_watch_write_failures_total{file=\"events\"} 3\n",
                             "\nquorwin_watch_write_failures_total{file=\"state\"} 2\n",
                             "# TYPE quorwin_watch_events_pending gauge\n", "\nquorwin_watch_events_pending 7\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

// The state's temporary file has a name of its own, made by its open alone:
// what another user put at a fixed name beside the state (a link to a file
// of the service's, a FIFO) is neither written through nor waited on, and
// nothing is left behind.
TEST(WatchStateFile, TheTemporaryFileIsMadeAfreshBesideTheState) {
    struct Case {
        const char* name;
        bool fifo;  // else a link to a file that must stay as it is
    };
    for (const Case& c : {Case{"a link at the old name", false}, Case{"a FIFO at the old name", true}}) {
        SCOPED_TRACE(c.name);
        testsupport::TempFolder dir;
        ASSERT_FALSE(dir.path.empty());
        const std::string state = dir / "state.json";
        std::ofstream(dir / "victim", std::ios::binary) << "keep\n";
        if (c.fifo) {
            ASSERT_EQ(::mkfifo((state + ".tmp").c_str(), 0600), 0);
        } else {
            ASSERT_EQ(::symlink((dir / "victim").c_str(), (state + ".tmp").c_str()), 0);
        }
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        ::alarm(5);  // an open that waits for the FIFO's reader ends the test, not hangs it
        const bool written = quorwin::WriteFileAtomically(state, "{\"version\": 1}\n", &error);
        ::alarm(0);
        ASSERT_TRUE(written) << error;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_EQ(FileText(state), "{\"version\": 1}\n");
        EXPECT_EQ(FileText(dir / "victim"), "keep\n");
        EXPECT_EQ(ModeOf(state), 0640u);
        int entries = 0;
        for (const char* name : {"state.json", "state.json.tmp", "victim"}) {
            struct stat st {};
            entries += ::lstat((dir / name).c_str(), &st) == 0 ? 1 : 0;
        }
        EXPECT_EQ(entries, 3);
        EXPECT_EQ(std::system(("test $(ls -A '" + dir.path + "' | wc -l) -eq 3").c_str()), 0)
            << "a temporary file was left beside the state";
    }
}
