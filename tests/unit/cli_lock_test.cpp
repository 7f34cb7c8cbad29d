// SPDX-License-Identifier: GPL-3.0-or-later
// The turn every quorwin-cli of a host takes at the management port: a lock
// file, on a folder of the test's own. No network.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cli_common.h"
#include "support/temp_folder.h"

using quorwin::cli::HostLock;
using quorwin::cli::LockResult;
using namespace std::chrono_literals;

namespace {

// Another process's hold on the file: a lock on an open file of its own.
struct OtherHolder {
    int fd = -1;
    explicit OtherHolder(const std::string& path) {
        fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    ~OtherHolder() { ::close(fd); }
};

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

// Where the lock is taken, and what is refused: a link or anything but a
// plain file (a FIFO would block the open), without ever waiting.
TEST(CliHostLock, TakesAPlainFileOnlyAndMakesOneReadableByAll) {
    testsupport::TempFolder dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
    {
        const int fd = ::open((dir / "existing").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    struct Case {
        const char* name;
        LockResult result;
        const char* detail;  // part of detail() when Unavailable
    };
    const Case cases[] = {
        {"new", LockResult::Held, ""},
        {"existing", LockResult::Held, ""},
        {"link", LockResult::Unavailable, "it is a symbolic link"},
        {"fifo", LockResult::Unavailable, "it is not a regular file"},
        {"folder", LockResult::Unavailable, "it is not a regular file"},
        {"missing-folder/lock", LockResult::Unavailable, "No such file or directory"},
    };
    ::umask(077);  // the file is readable by every user whatever the umask
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostLock lock;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(lock.Take(dir / c.name, 0, nullptr), c.result);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_EQ(lock.Held(), c.result == LockResult::Held);
        EXPECT_NE(lock.detail().find(c.detail), std::string::npos) << lock.detail();
    }
    ::umask(022);
    EXPECT_EQ(ModeOf(dir / "new"), 0644u);
    EXPECT_EQ(ModeOf(dir / "target"), 0u);  // nothing made behind the link
}

// A second taker waits for the first: not at all with 0, else about the wait
// it was given, and gets the lock as soon as the first lets go.
TEST(CliHostLock, ASecondTakerWaitsItsTimeThenGetsTheTurn) {
    testsupport::TempFolder dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string path = dir / "lock";
    struct Case {
        int wait_s;
        std::chrono::milliseconds least, most;
    };
    for (const Case& c : {Case{0, 0ms, 500ms}, Case{1, 900ms, 2500ms}}) {
        SCOPED_TRACE(c.wait_s);
        OtherHolder other(path);
        HostLock lock;
        int told = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(lock.Take(path, c.wait_s, [&] { ++told; }), LockResult::TimedOut);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, c.least);
        EXPECT_LT(took, c.most);
        EXPECT_FALSE(lock.Held());
        EXPECT_EQ(told, c.wait_s == 0 ? 0 : 1);
    }
    // Held by one HostLock, then let go of when it ends.
    {
        HostLock first;
        ASSERT_EQ(first.Take(path, 0, nullptr), LockResult::Held);
        HostLock second;
        EXPECT_EQ(second.Take(path, 0, nullptr), LockResult::TimedOut);
    }
    HostLock third;
    EXPECT_EQ(third.Take(path, 0, nullptr), LockResult::Held);
}

// QUORWIN_LOCK_FILE names the file; without it, the same files for every user.
TEST(CliHostLock, ThePathsOfTheHost) {
    const char* before = std::getenv("QUORWIN_LOCK_FILE");
    const std::string saved = before ? before : "";
    ::setenv("QUORWIN_LOCK_FILE", "/somewhere/else.lock", 1);
    EXPECT_EQ(quorwin::cli::HostLockPaths(), std::vector<std::string>{"/somewhere/else.lock"});
    ::unsetenv("QUORWIN_LOCK_FILE");
    EXPECT_EQ(quorwin::cli::HostLockPaths(),
              (std::vector<std::string>{"/run/lock/quorwin-cli.lock", "/tmp/quorwin-cli.lock"}));
    if (before) ::setenv("QUORWIN_LOCK_FILE", saved.c_str(), 1);
}

// A turn not had in time names the other quorwin-cli (its process id, read
// from the kernel's table of locks) and says so with the key "busy", never
// that the port is in use: another program holding the port is port_taken.
TEST(CliHostLock, ATurnNotHadNamesTheHolderAsBusy) {
    testsupport::TempFolder dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string path = dir / "lock";
    int go[2], held[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(held), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(go[1]);  // the parent's end alone: its close is the signal to end
        ::close(held[0]);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)!::write(held[1], &ok, 1);
        char c;
        (void)!::read(go[0], &c, 1);  // until the parent is done, or gone
        ::_exit(0);
    }
    ::close(go[0]);
    ::close(held[1]);
    char ok = 0;
    ASSERT_EQ(::read(held[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    HostLock lock;
    EXPECT_EQ(lock.Take(path, 0, nullptr), LockResult::TimedOut);
    EXPECT_EQ(lock.holder(), child);
    // A file nobody holds names nobody.
    EXPECT_EQ(quorwin::cli::LockHolder(dir / "absent"), 0);

    ::close(go[1]);
    ::close(held[0]);
    int status = 0;
    ::waitpid(child, &status, 0);

    struct Case {
        long pid;
        std::string text, json;
    };
    const Case cases[] = {
        {4321,
         "quorwin-cli: another quorwin-cli of this host holds its turn at the management port (process 4321) "
         "-- it held it for 7 s; wait longer with --lock-wait SECONDS\n",
         "{\"error\": \"busy\", \"exit\": 4, \"message\": \"another quorwin-cli of this host holds its turn at the "
         "management port (process 4321)\", \"pid\": 4321}"},
        {0,
         "quorwin-cli: another quorwin-cli of this host holds its turn at the management port "
         "-- it held it for 7 s; wait longer with --lock-wait SECONDS\n",
         "{\"error\": \"busy\", \"exit\": 4, \"message\": \"another quorwin-cli of this host holds its turn at the "
         "management port\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        const quorwin::cli::Failure f = quorwin::cli::TurnNotHad(7, c.pid);
        EXPECT_EQ(f.code, quorwin::cli::kExitLocal);
        EXPECT_EQ(quorwin::cli::FailureJson(f), c.json);
        quorwin::cli::SetJsonErrors(false);
        testing::internal::CaptureStderr();
        EXPECT_EQ(quorwin::cli::Report(f), 4);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
    }
}
