// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_password.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli_common.h"
#include "operations/local_file.h"

namespace quorwin::cli {
namespace {

// Longer lines are no password a switch can take; the length check says so.
constexpr std::size_t kLineMax = 1024;

Secret FromTyped(const std::string& typed) {
    Secret s;
    s.status = SecretStatus::Ok;
    s.typed = typed;
    return s;
}

// The descriptor a path of the shell's process substitution names
// (/dev/stdin, /dev/fd/N, /proc/self/fd/N), else -1. These are links the
// kernel makes to a descriptor of our own, not files another user placed.
int InheritedDescriptor(const std::string& path) {
    if (path == "/dev/stdin") return STDIN_FILENO;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::string p = prefix;
        if (path.rfind(p, 0) != 0) continue;
        const std::string n = path.substr(p.size());
        if (n.empty() || n.size() > 6 || n.find_first_not_of("0123456789") != std::string::npos) return -1;
        return std::atoi(n.c_str());
    }
    return -1;
}

Secret Refused(SecretStatus status, const std::string& detail, const std::string& hint = std::string()) {
    Secret s;
    s.status = status;
    s.detail = detail;
    s.hint = hint;
    return s;
}

// Who may read or change the file: its owner alone, and that is us.
Secret CheckOwnership(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Refused(SecretStatus::Unreadable, path + ": " + std::strerror(errno));
    switch (TrustOf(st, ::geteuid(), S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) {
    case FileTrust::Ok:
        break;
    case FileTrust::OtherOwner:
        return Refused(SecretStatus::Unsafe, path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")",
                       "use a file of your own that only you may read");
    case FileTrust::OpenMode:
        return Refused(SecretStatus::Unsafe,
                       path + " may be read or written by other users (permissions " + OctalMode(st.st_mode) + ")",
                       "make it yours alone: chmod 600 " + path);
    }
    return Refused(SecretStatus::Ok, std::string());
}

// Signals the prompt handles itself: stops, a quit, and the continuation.
constexpr int kPromptSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGQUIT, SIGCONT};

volatile std::sig_atomic_t g_prompt_signal = 0;

void OnPromptSignal(int sig) {
    // A stop or a quit outranks a continuation that comes with it.
    if (sig != SIGCONT || g_prompt_signal == 0) g_prompt_signal = sig;
}

// The prompt's handlers while it reads; the previous ones back when it ends.
class PromptSignals {
public:
    PromptSignals() {
        struct sigaction sa {};
        sa.sa_handler = OnPromptSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: read() returns at once
        g_prompt_signal = 0;
        for (std::size_t i = 0; i < std::size(kPromptSignals); ++i) sigaction(kPromptSignals[i], &sa, &saved_[i]);
    }
    ~PromptSignals() { Release(); }
    // The previous handlers back, before the signals held meanwhile are let
    // in: a stop that came at the end then stops the process as it should.
    void Release() {
        if (released_) return;
        released_ = true;
        for (std::size_t i = 0; i < std::size(kPromptSignals); ++i) sigaction(kPromptSignals[i], &saved_[i], nullptr);
    }
    PromptSignals(const PromptSignals&) = delete;
    PromptSignals& operator=(const PromptSignals&) = delete;

    // Takes the signal that came, 0 for none.
    static int Take() {
        const int sig = g_prompt_signal;
        g_prompt_signal = 0;
        return sig;
    }
    // Acts on `sig` as if the prompt had not caught it (stops or ends the
    // process), then catches it again.
    static void Deliver(int sig) {
        struct sigaction dfl {}, mine {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(sig, &dfl, &mine);
        sigset_t only, before;
        sigemptyset(&only);
        sigaddset(&only, sig);
        pthread_sigmask(SIG_UNBLOCK, &only, &before);
        ::raise(sig);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        sigaction(sig, &mine, nullptr);
    }

private:
    struct sigaction saved_[std::size(kPromptSignals)] {};
    bool released_ = false;
};

// Puts the terminal's modes back; a process of the background may do so too
// (SIGTTOU held back), so that putting them back never stops it.
void RestoreModes(int fd, const termios& modes, int when) {
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &before);
    ::tcsetattr(fd, when, &modes);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Turns echo off. From the background this raises SIGTTOU instead, as job
// control means it to: the prompt then stops until it is in the foreground,
// and the shell's terminal keeps its echo.
void QuietModes(int fd, const termios& modes, int when) { ::tcsetattr(fd, when, &modes); }

void WriteText(int fd, const std::string& text) { (void)!::write(fd, text.data(), text.size()); }

}  // namespace

void Wipe(std::string& s) {
    // The whole buffer, past the present length too: a shorter value or a
    // moved-from string leaves the earlier bytes behind.
    s.resize(s.capacity());
    explicit_bzero(s.data(), s.size());
    s.clear();
}

void ProtectFromDumps() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

Secret ReadSecretFile(const std::string& path) {
    const int inherited = InheritedDescriptor(path);
    std::string error;
    const int fd = inherited >= 0 ? ::dup(inherited) : OpenRegularFile(path, O_RDONLY, 0, nullptr, &error);
    if (fd < 0) {
        if (inherited >= 0) error = std::strerror(errno);
        if (error == "it is a symbolic link") error += "; name the file itself";
        return Refused(SecretStatus::Unreadable, path + ": " + error);
    }
    Secret checked = CheckOwnership(fd, path);
    if (checked.status != SecretStatus::Ok) {
        ::close(fd);
        return checked;
    }
    // The whole file up to a bound past the longest line: a second line is
    // refused, never cut off (the file may be meant for something else).
    std::string text(kLineMax + 3, '\0');
    WipeAtExit wipe(text);
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR && !InterruptRequested()) continue;
        if (n < 0) {
            const int read_error = errno;
            ::close(fd);
            if (read_error == EINTR) return Refused(SecretStatus::Interrupted, std::string());
            return Refused(SecretStatus::Unreadable, path + ": " + std::strerror(read_error));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Longer than any password (the length check says so), unless a second
    // line follows: looked for, up to a bound.
    bool second_line = false;
    if (got == text.size()) {
        char last = text.back();
        char rest[4096];
        for (std::size_t seen = 0; seen < (std::size_t{1} << 20) && !second_line;) {
            const ssize_t n = ::read(fd, rest, sizeof rest);
            if (n < 0 && errno == EINTR && !InterruptRequested()) continue;
            if (n <= 0) break;
            for (ssize_t i = 0; i < n && !second_line; ++i) {
                second_line = last == '\n';
                last = rest[i];
            }
            seen += static_cast<std::size_t>(n);
        }
        explicit_bzero(rest, sizeof rest);
    }
    ::close(fd);
    text.resize(got);
    // One line end (LF or CR LF) may end it; any other line break is a second line.
    std::string line = text;
    WipeAtExit wipe_line(line);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (second_line || line.find_first_of("\r\n") != std::string::npos) {
        return Refused(SecretStatus::BadText, path + " holds more than one line",
                       "put the password alone on the file's one line");
    }
    return FromTyped(line);
}

Secret ReadSecretFromTerminal(const std::string& prompt) {
    Secret s;
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return s;  // NoSource
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) {
        ::close(fd);
        return s;
    }
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
    quiet.c_lflag |= ICANON;

    PromptSignals signals;
    // The signals others send the prompt are held back except while it waits
    // for a key: one that comes between the look at what arrived and the wait
    // would otherwise go unseen until the next key. SIGTTIN and SIGTTOU are
    // not: the terminal raises them at the prompt's own read or change of
    // modes from the background, which must stop it, not fail.
    sigset_t held, outside;
    sigemptyset(&held);
    for (int sig : kPromptSignals) {
        if (sig != SIGTTIN && sig != SIGTTOU) sigaddset(&held, sig);
    }
    AddInterruptSignals(&held);
    pthread_sigmask(SIG_BLOCK, &held, &outside);
    std::string typed;
    typed.reserve(kLineMax + 1);  // never moved: no copy left behind in freed memory
    WipeAtExit wipe(typed);
    bool interrupted = false;
    int unreadable = 0;
    bool ask = true;
    while (ask) {
        ask = false;
        Wipe(typed);
        QuietModes(fd, quiet, TCSAFLUSH);
        WriteText(fd, prompt);
        for (;;) {
            if (InterruptRequested()) {
                interrupted = true;
                break;
            }
            const int sig = PromptSignals::Take();
            if (sig == SIGCONT) {
                // Whoever ran meanwhile (a shell) may have turned echo on.
                QuietModes(fd, quiet, TCSANOW);
            } else if (sig != 0) {
                // As the process stops or quits, the terminal is as it was;
                // once it continues, the question is asked afresh.
                RestoreModes(fd, saved, TCSAFLUSH);
                WriteText(fd, "\n");
                PromptSignals::Deliver(sig);
                PromptSignals::Take();
                ask = true;
                break;
            }
            // The wait lets the held signals in; one that came before it
            // ends it at once.
            pollfd key{fd, POLLIN, 0};
            const int ready = ::ppoll(&key, 1, nullptr, &outside);
            if (ready < 0 && errno == EINTR) continue;
            char c = 0;
            const ssize_t n = ready < 0 ? -1 : ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // Not the end of a line: what was typed so far is no password.
                unreadable = errno;
                break;
            }
            if (n == 0 || c == '\n') break;
            if (typed.size() < kLineMax) typed.push_back(c);
        }
    }
    // A hang-up ends the read as well as raising its signal.
    if (InterruptRequested()) interrupted = true;
    RestoreModes(fd, saved, TCSAFLUSH);
    WriteText(fd, "\n");
    ::close(fd);
    signals.Release();
    pthread_sigmask(SIG_SETMASK, &outside, nullptr);
    if (interrupted) {
        s.status = SecretStatus::Interrupted;
        return s;
    }
    if (unreadable != 0) return Refused(SecretStatus::Unreadable, std::string("/dev/tty: ") + std::strerror(unreadable));
    if (!typed.empty() && typed.back() == '\r') typed.pop_back();
    return FromTyped(typed);
}

Secret CurrentPassword(const std::string& password_file, const std::string& prompt) {
    if (!password_file.empty()) return ReadSecretFile(password_file);
    if (char* env = std::getenv(kPasswordVariable)) {
        Secret s = FromTyped(env);
        // Read once: the value leaves the environment (and /proc/PID/environ,
        // which shows the very bytes) before the password is used.
        explicit_bzero(env, std::strlen(env));
        ::unsetenv(kPasswordVariable);
        return s;
    }
    return ReadSecretFromTerminal(prompt);
}

int ReportSecretProblem(const Secret& s, const std::string& what, const std::string& how) {
    switch (s.status) {
    case SecretStatus::Ok:
        return kExitOk;
    case SecretStatus::NoSource:
        return Report(kExitUsage, "no " + what + " and no terminal to ask for it", how);
    case SecretStatus::Unreadable:
        return Report(kExitLocal, "cannot read the " + what + " from " + s.detail,
                      "check the file's name and permissions");
    case SecretStatus::Unsafe:
        return Report(kExitLocal, "the " + what + " file " + s.detail, s.hint);
    case SecretStatus::BadText:
        return Report(kExitUsage, "the " + what + " file " + s.detail, s.hint);
    case SecretStatus::Interrupted:
        return Report(kExitInterrupted, "interrupted");
    }
    return kExitUsage;
}

}  // namespace quorwin::cli
