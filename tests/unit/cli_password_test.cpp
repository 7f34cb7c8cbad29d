// SPDX-License-Identifier: GPL-3.0-or-later
// Where the command line reads passwords from: files that must be their
// owner's alone, the environment (left without the value), and the terminal,
// whose modes survive the prompt being stopped, continued, quit or hung up
// (on a pseudo-terminal of the test's own). No network.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "cli_common.h"
#include "cli_password.h"
#include "support/temp_folder.h"

using quorwin::cli::Secret;
using quorwin::cli::SecretStatus;
using namespace std::chrono_literals;

namespace {

std::string WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
}

// Waits (bounded) until `done`, doing `meanwhile` between looks.
bool WaitFor(const std::function<bool()>& done, const std::function<void()>& meanwhile = nullptr,
             std::chrono::milliseconds most = 5s) {
    const auto end = std::chrono::steady_clock::now() + most;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        if (meanwhile) meanwhile();
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace

// A password file is taken when its owner alone may read and write it, as
// ssh takes a private key; a link is not followed; a descriptor of the
// shell's process substitution is read as it is.
TEST(CliPasswordFile, OnlyTheOwnersOwnFileIsRead) {
    testsupport::TempFolder dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string mine = WriteFile(dir / "mine", "secret\n", 0600);
    WriteFile(dir / "owner-run", "secret\n", 0700);
    // One line, with or without its line end; a second line is never cut off
    // (a file meant for something else), nor a line break kept in a password.
    for (const auto& [name, text] : {std::pair{"no-line-end", "secret"}, std::pair{"crlf", "secret\r\n"},
                                     std::pair{"empty-line", "\n"}, std::pair{"two-lines", "secret\nsecond line\n"},
                                     std::pair{"second-unended", "secret\nmore"}, std::pair{"blank-second", "secret\n\n"},
                                     std::pair{"inner-cr", "sec\rret\n"}, std::pair{"leading-break", "\nsecret"},
                                     std::pair{"two-crlf", "secret\r\nmore\r\n"}}) {
        WriteFile(dir / name, text, 0600);
    }
    WriteFile(dir / "long-then-second", std::string(1500, 'x') + "\nsecond\n", 0600);
    for (const auto& [name, mode] : {std::pair{"group-reads", 0640}, std::pair{"group-writes", 0620},
                                     std::pair{"others-read", 0604}, std::pair{"others-write", 0602},
                                     std::pair{"world", 0666}}) {
        WriteFile(dir / name, "secret\n", static_cast<mode_t>(mode));
    }
    ASSERT_EQ(::symlink(mine.c_str(), (dir / "link").c_str()), 0);
    WriteFile(dir / "theirs", "secret\n", 0600);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
    }
    int piped[2];
    ASSERT_EQ(::pipe(piped), 0);
    ASSERT_EQ(::write(piped[1], "from-a-pipe\n", 12), 12);
    ::close(piped[1]);
    const std::string fd_path = "/dev/fd/" + std::to_string(piped[0]);

    struct Case {
        std::string path;
        SecretStatus status;
        const char* typed;
        const char* detail;
    };
    std::vector<Case> cases = {
        {mine, SecretStatus::Ok, "secret", ""},
        {dir / "no-line-end", SecretStatus::Ok, "secret", ""},
        {dir / "crlf", SecretStatus::Ok, "secret", ""},
        {dir / "empty-line", SecretStatus::Ok, "", ""},
        {dir / "two-lines", SecretStatus::BadText, "", "holds more than one line"},
        {dir / "second-unended", SecretStatus::BadText, "", "holds more than one line"},
        {dir / "blank-second", SecretStatus::BadText, "", "holds more than one line"},
        {dir / "inner-cr", SecretStatus::BadText, "", "holds more than one line"},
        {dir / "leading-break", SecretStatus::BadText, "", "holds more than one line"},
        {dir / "two-crlf", SecretStatus::BadText, "", "holds more than one line"},
        {dir / "long-then-second", SecretStatus::BadText, "", "holds more than one line"},
        {dir / "owner-run", SecretStatus::Ok, "secret", ""},
        {dir / "group-reads", SecretStatus::Unsafe, "", "may be read or written by other users (permissions 0640)"},
        {dir / "group-writes", SecretStatus::Unsafe, "", "(permissions 0620)"},
        {dir / "others-read", SecretStatus::Unsafe, "", "(permissions 0604)"},
        {dir / "others-write", SecretStatus::Unsafe, "", "(permissions 0602)"},
        {dir / "world", SecretStatus::Unsafe, "", "(permissions 0666)"},
        {dir / "link", SecretStatus::Unreadable, "", "it is a symbolic link"},
        {dir / "none", SecretStatus::Unreadable, "", "No such file or directory"},
        {fd_path, SecretStatus::Ok, "from-a-pipe", ""},
    };
    if (root) cases.push_back({dir / "theirs", SecretStatus::Unsafe, "", "belongs to another user (uid 65534)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Secret s = quorwin::cli::ReadSecretFile(c.path);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.typed, c.typed);
        EXPECT_NE(s.detail.find(c.detail), std::string::npos) << s.detail;
        if (c.status == SecretStatus::Unsafe || c.status == SecretStatus::BadText) {
            EXPECT_FALSE(s.hint.empty());
        }
    }
    ::close(piped[0]);
}

// QUORWIN_PASSWORD is read once: its value is overwritten where it was and
// the variable is gone, so that neither /proc/PID/environ nor a child shows it.
TEST(CliPasswordFile, TheVariableIsClearedOnceRead) {
    ASSERT_EQ(::setenv(quorwin::cli::kPasswordVariable, "env-secret", 1), 0);
    const char* value = std::getenv(quorwin::cli::kPasswordVariable);
    ASSERT_NE(value, nullptr);
    const Secret s = quorwin::cli::CurrentPassword("", "unused: ");
    EXPECT_EQ(s.status, SecretStatus::Ok);
    EXPECT_EQ(s.typed, "env-secret");
    EXPECT_EQ(std::getenv(quorwin::cli::kPasswordVariable), nullptr);
    // The bytes setenv() allocated (glibc keeps them) hold no trace of it.
    EXPECT_EQ(std::string(value, 10), std::string(10, '\0'));
}

// The process cannot be dumped (no core file, no ptrace by the user's other
// processes) once the command line has started.
TEST(CliPasswordFile, TheProcessCannotBeDumped) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        quorwin::cli::ProtectFromDumps();
        ::_exit(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

namespace {

// The prompt on a pseudo-terminal, as a shell with job control runs it: a
// session leader (the shell) and the prompt in a process group of its own,
// in the foreground. The prompt writes its pid, then "STATUS:TYPED", on a pipe.
class PromptOnATerminal {
public:
    // `foreground` false: the prompt starts in a process group of the
    // background, as after `quorwin-cli ... &`.
    explicit PromptOnATerminal(bool foreground = true) {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return;
        const pid_t shell = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (shell == 0) {
            ::close(report[0]);
            const pid_t prompt = ::fork();
            if (prompt == 0) RunPrompt(report[1], foreground);
            ::setpgid(prompt, prompt);
            int status = 0;
            ::waitpid(prompt, &status, 0);
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        ::close(report[1]);
        shell_ = shell;
        report_ = report[0];
        std::string pid;
        if (!WaitFor([&] { return Read(report_, &pid) && pid.size() >= sizeof(pid_t); })) return;
        std::memcpy(&prompt_, pid.data(), sizeof(pid_t));
        result_ = pid.substr(sizeof(pid_t));
    }
    ~PromptOnATerminal() {
        if (prompt_ > 0) ::kill(prompt_, SIGKILL);
        if (shell_ > 0) {
            ::kill(shell_, SIGKILL);
            ::waitpid(shell_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
        if (report_ >= 0) ::close(report_);
    }
    PromptOnATerminal(const PromptOnATerminal&) = delete;
    PromptOnATerminal& operator=(const PromptOnATerminal&) = delete;

    pid_t prompt() const { return prompt_; }
    void Type(const std::string& keys) const { EXPECT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
    bool Echo() const {
        termios t{};
        return ::tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }
    void SetEcho() const {
        termios t{};
        ::tcgetattr(master_, &t);
        t.c_lflag |= ECHO;
        ::tcsetattr(master_, TCSANOW, &t);
    }
    // How many times the prompt has been shown.
    int Prompts() {
        Read(master_, &screen_);
        int n = 0;
        for (std::size_t at = screen_.find("Password: "); at != std::string::npos; at = screen_.find("Password: ", at + 1)) ++n;
        return n;
    }
    char State() const {
        std::ifstream in("/proc/" + std::to_string(prompt_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t paren = text.rfind(')');
        return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
    }
    // "STATUS:TYPED" once the prompt returned; empty before.
    std::string Result() {
        Read(report_, &result_);
        return result_;
    }
    void Drain() { Read(master_, &screen_); }

private:
    [[noreturn]] static void RunPrompt(int report, bool foreground) {
        ::setpgid(0, 0);
        if (foreground) {
            sigset_t ttou, before;
            sigemptyset(&ttou);
            sigaddset(&ttou, SIGTTOU);
            ::sigprocmask(SIG_BLOCK, &ttou, &before);
            ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
            ::sigprocmask(SIG_SETMASK, &before, nullptr);
        }
        quorwin::cli::InstallInterruptHandlers();
        const pid_t me = ::getpid();
        (void)!::write(report, &me, sizeof me);
        const Secret s = quorwin::cli::ReadSecretFromTerminal("Password: ");
        const std::string line = std::to_string(static_cast<int>(s.status)) + ":" + s.typed;
        (void)!::write(report, line.data(), line.size());
        ::_exit(0);
    }
    static bool Read(int fd, std::string* into) {
        pollfd p{fd, POLLIN, 0};
        bool got = false;
        while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
            char buf[256];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            into->append(buf, static_cast<std::size_t>(n));
            got = true;
        }
        return got;
    }

    int master_ = -1, report_ = -1;
    pid_t shell_ = -1, prompt_ = -1;
    std::string screen_, result_;
};

const std::string kOk = std::to_string(static_cast<int>(SecretStatus::Ok)) + ":";
const std::string kInterrupted = std::to_string(static_cast<int>(SecretStatus::Interrupted)) + ":";

}  // namespace

// Stopped by Ctrl-Z or a job-control signal, the prompt gives the terminal
// back as it was (echo on) and stops; continued, it turns echo off and asks
// again, the keys typed before the stop forgotten.
TEST(CliPasswordPrompt, AStopGivesTheTerminalBackAndTheContinuationAsksAgain) {
    struct Case {
        const char* name;
        int signal;  // 0: Ctrl-Z typed on the terminal
    };
    for (const Case& c : {Case{"Ctrl-Z", 0}, Case{"SIGTSTP", SIGTSTP}, Case{"SIGTTIN", SIGTTIN}, Case{"SIGTTOU", SIGTTOU}}) {
        SCOPED_TRACE(c.name);
        PromptOnATerminal t;
        ASSERT_GT(t.prompt(), 0);
        ASSERT_TRUE(WaitFor([&] { return t.Prompts() == 1 && !t.Echo(); }));
        t.Type("ab");
        if (c.signal == 0) {
            t.Type("\x1a");
        } else {
            ASSERT_EQ(::kill(t.prompt(), c.signal), 0);
        }
        ASSERT_TRUE(WaitFor([&] { return t.State() == 'T'; }, [&] { t.Drain(); })) << t.State();
        EXPECT_TRUE(t.Echo());  // the terminal as it was while the prompt is stopped
        ASSERT_EQ(::kill(t.prompt(), SIGCONT), 0);
        EXPECT_TRUE(WaitFor([&] { return t.Prompts() == 2 && !t.Echo(); }));
        t.Type("secret\n");
        ASSERT_TRUE(WaitFor([&] { return !t.Result().empty(); }));
        EXPECT_EQ(t.Result(), kOk + "secret");
        EXPECT_TRUE(t.Echo());
    }
}

// Stopped by what it cannot catch while a shell turns echo on, the prompt
// turns it off again when continued and keeps what was typed.
TEST(CliPasswordPrompt, TheContinuationTurnsEchoOffAgain) {
    PromptOnATerminal t;
    ASSERT_GT(t.prompt(), 0);
    ASSERT_TRUE(WaitFor([&] { return t.Prompts() == 1 && !t.Echo(); }));
    t.Type("ab");
    ASSERT_EQ(::kill(t.prompt(), SIGSTOP), 0);
    ASSERT_TRUE(WaitFor([&] { return t.State() == 'T'; }));
    t.SetEcho();
    ASSERT_EQ(::kill(t.prompt(), SIGCONT), 0);
    EXPECT_TRUE(WaitFor([&] { return !t.Echo(); }, [&] { t.Drain(); }));
    t.Type("cd\n");
    ASSERT_TRUE(WaitFor([&] { return !t.Result().empty(); }));
    EXPECT_EQ(t.Result(), kOk + "abcd");
    EXPECT_TRUE(t.Echo());
}

// Quit or hung up at the prompt, the process leaves the terminal as it was.
TEST(CliPasswordPrompt, QuitOrHangUpGivesTheTerminalBack) {
    struct Case {
        int signal;
        const char* result;  // empty: the process ended by the signal
    };
    for (const Case& c : {Case{SIGQUIT, ""}, Case{SIGHUP, "interrupted"}}) {
        SCOPED_TRACE(strsignal(c.signal));
        PromptOnATerminal t;
        ASSERT_GT(t.prompt(), 0);
        ASSERT_TRUE(WaitFor([&] { return t.Prompts() == 1 && !t.Echo(); }));
        t.Type("ab");
        ASSERT_EQ(::kill(t.prompt(), c.signal), 0);
        EXPECT_TRUE(WaitFor([&] { return t.Echo(); }, [&] { t.Drain(); }));
        if (*c.result != '\0') {
            ASSERT_TRUE(WaitFor([&] { return !t.Result().empty(); }));
            EXPECT_EQ(t.Result(), kInterrupted);
        }
    }
}

// Started in the background, the prompt stops as job control means it to,
// before it turns the shell's echo off or reads a key the shell is owed; it
// never takes what it could not read for a password.
TEST(CliPasswordPrompt, FromTheBackgroundItStopsAndLeavesTheShellsTerminal) {
    PromptOnATerminal t(false);
    ASSERT_GT(t.prompt(), 0);
    ASSERT_TRUE(WaitFor([&] { return t.State() == 'T'; }, [&] { t.Drain(); })) << t.State();
    EXPECT_TRUE(t.Echo());
    t.Type("typed for the shell\n");
    EXPECT_FALSE(WaitFor([&] { return !t.Result().empty(); }, [&] { t.Drain(); }, std::chrono::milliseconds(300))) << t.Result();
    EXPECT_EQ(t.State(), 'T');
    EXPECT_TRUE(t.Echo());
}
