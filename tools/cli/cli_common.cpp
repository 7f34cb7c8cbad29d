// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_common.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cli_text.h"
#include "operations/json_text.h"
#include "operations/local_file.h"
#include "protocol/address_rules.h"
#include "protocol/management_socket.h"
#include "protocol/outcomes.h"
#include "protocol/session.h"
#include "protocol/session_params.h"

namespace quorwin::cli {
namespace {

// Shared groundwork of a command-line tool: it words failures, takes turns at the management port,
// opens the session and turns signals into flags. OpenSession checks the named interfaces, takes
// the host lock and then starts the protocol; a failure on the way goes through Report, which
// prints it on stderr and hands back the exit code to return. The signal handlers just set a flag,
// which the wait loop of the lock polls. These flags and the JSON setting belong to the whole
// process and keep their value until something resets them.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

// Set by SIGHUP while it asks for the files to be reopened (the watch).
volatile std::sig_atomic_t g_reopen = 0;

void OnHangup(int) { g_reopen = 1; }

// --json given: failures are told as JSON too.
bool g_json_errors = false;

// '\n' is left out on purpose: FoldLines tests for it separately, as the character that starts a
// fold.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Each line break and the blanks around it become one space.
std::string FoldLines(const std::string& text) {
    // "a \r\n\n  b" becomes "a b": the blank and '\r' already copied are popped at the first '\n',
    // the rest of the run is skipped, and one space is added.
    std::string joined;
    joined.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') {
            joined.push_back(text[i]);
            continue;
        }
        while (!joined.empty() && IsBlank(joined.back())) joined.pop_back();
        while (i + 1 < text.size() && (IsBlank(text[i + 1]) || text[i + 1] == '\n')) ++i;
        // No space is added at either end, so "\nabc\n" gives "abc". Blanks that touch no line
        // break stay as they are.
        if (!joined.empty() && i + 1 < text.size()) joined.push_back(' ');
    }
    return joined;
}

constexpr char kLockVariable[] = "QUORWIN_LOCK_FILE";

// Opens the lock file, making it when there is none. An existing file is
// opened for reading alone, so one made by another user (root, at boot)
// serves as well; a new one is made with O_EXCL, never through a link
// another user put there, and readable by all whatever the umask.
int OpenLockFile(const std::string& path, std::string* error) {
    return OpenRegularFile(path, O_RDONLY, 0644, nullptr, error);
}

// The process holding a lock on the file `dev`/`ino`, from the kernel's
// table: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF" (device numbers
// in hex); waiters ("1: -> FLOCK ...") are passed over. 0 when none is found.
long HolderOf(dev_t dev, ino_t ino) {
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) return 0;
    char wanted[64];
    // Must match the kernel's spelling exactly, as it is compared as text: major 8, minor 1, inode
    // 5678 give "08:01:5678", with the inode in decimal.
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(dev), minor(dev),
                  static_cast<unsigned long long>(ino));
    long holder = 0;
    char line[256];
    for (int n = 0; n < 100000 && holder == 0 && std::fgets(line, sizeof line, locks) != nullptr; ++n) {
        char id[32], kind[32], mode[32], access[32], file[64];
        long pid = 0;
        // A waiter's line has "->" as its second word, which puts "WRITE" where the number is
        // expected; sscanf then stops at 4 fields and the line is skipped. Each width is one less
        // than its array, for the closing NUL.
        if (std::sscanf(line, "%31s %31s %31s %31s %ld %63s", id, kind, mode, access, &pid, file) != 6) continue;
        if (std::strcmp(kind, "FLOCK") == 0 && std::strcmp(file, wanted) == 0 && pid > 0) holder = pid;
    }
    std::fclose(locks);
    return holder;
}

// Sleeps `ms`, cut short by a signal.
void Nap(int ms) {
    // tv_nsec must stay below one second, hence the split: 1500 ms become 1 s and 500000000 ns.
    timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    ::nanosleep(&t, nullptr);
}

}  // namespace

// Folding comes first, so ShownText is never handed a '\n'.
std::string OneLine(const std::string& text) { return ShownText(FoldLines(text)); }

// These words are the "error" value of the JSON failure line, so scripts may depend on them.
// Local, and a value outside the enum, end at the return below the switch.
const char* ErrorKey(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Refused: return "refused";
    case ErrorKind::BadInput: return "bad_input";
    case ErrorKind::NoAnswer: return "no_answer";
    case ErrorKind::PortTaken: return "port_taken";
    case ErrorKind::Interrupted: return "interrupted";
    case ErrorKind::Busy: return "busy";
    case ErrorKind::Local: break;
    }
    return "local";
}

// Busy and PortTaken cannot come out of this, since both leave with kExitLocal, which maps to
// Local. Code that wants them told apart builds its Failure itself, as TurnNotHad and OpenSession
// do.
ErrorKind KindOfExit(int code) {
    switch (code) {
    case kExitRefused: return ErrorKind::Refused;
    case kExitUsage: return ErrorKind::BadInput;
    case kExitNoAnswer: return ErrorKind::NoAnswer;
    case kExitInterrupted: return ErrorKind::Interrupted;
    default: return ErrorKind::Local;
    }
}

// Unknown parts are left out instead of written empty: no "switch" without a target, no "port" or
// "pid" at 0. The hint goes to the text line alone.
std::string FailureJson(const Failure& f) {
    Json j;
    j["error"] = ErrorKey(f.kind);
    j["exit"] = f.code;
    j["message"] = Latin1Json(FoldLines(f.text));
    if (!f.target.empty()) j["switch"] = Latin1Json(f.target);
    if (f.port != 0) j["port"] = f.port;
    if (f.pid > 0) j["pid"] = f.pid;
    return JsonLine(j);
}

int Report(const Failure& f) {
    std::string line = "quorwin-cli: " + OneLine(f.target.empty() ? f.text : f.target + ": " + f.text);
    // line starts with the program's name, so back() has a character to read. The test avoids a
    // double space when the text is empty or ends in a blank.
    if (!f.hint.empty()) line += (line.back() == ' ' ? "-- " : " -- ") + f.hint;
    std::fprintf(stderr, "%s\n", line.c_str());
    if (g_json_errors) std::fprintf(stderr, "%s\n", FailureJson(f).c_str());
    std::fflush(stderr);
    return f.code;
}

// For failures with no target, port or process to name; the kind is derived from the exit code.
int Report(int code, const std::string& text, const std::string& hint) {
    return Report(Failure{KindOfExit(code), code, text, hint, {}, 0});
}

void SetJsonErrors(bool on) { g_json_errors = on; }

// Once the outcome is out, a later Report writes its text line alone, so no JSON failure follows
// it.
void OutcomePrinted() { g_json_errors = false; }

void Warn(const std::string& text) {
    std::fprintf(stderr, "quorwin-cli: warning: %s\n", OneLine(text).c_str());
    std::fflush(stderr);
}

// A non-empty variable replaces both default paths; an empty one counts as unset. The order
// matters: OpenSession goes to the next path when one is Unavailable, and two runs keep apart only
// if they end up locking the same file.
std::vector<std::string> HostLockPaths() {
    if (const char* set = std::getenv(kLockVariable); set != nullptr && *set != '\0') return {set};
    return {"/run/lock/quorwin-cli.lock", "/tmp/quorwin-cli.lock"};
}

// Takes no lock itself. 0 covers a file that cannot be examined as well as one without a holder,
// and the answer may be outdated as soon as it is returned.
long LockHolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? HolderOf(st.st_dev, st.st_ino) : 0;
}

// `wait_s` is how long this run waited. A `holder_pid` of 0 drops the process from both the text
// and the JSON.
Failure TurnNotHad(int wait_s, long holder_pid) {
    return Failure{ErrorKind::Busy,
                   kExitLocal,
                   "another quorwin-cli of this host holds its turn at the management port" +
                       (holder_pid > 0 ? " (process " + std::to_string(holder_pid) + ")" : std::string()),
                   "it held it for " + std::to_string(wait_s) + " s; wait longer with --lock-wait SECONDS",
                   {},
                   0,
                   holder_pid};
}

// Closing the descriptor releases the flock, so the turn lasts as long as this object. That is why
// OpenSession gets the lock from its caller instead of making its own.
HostLock::~HostLock() {
    if (fd_ >= 0) ::close(fd_);
}

// Polls with LOCK_NB, because a blocking flock() has no time limit. With `wait_s` 0 there is a
// single try: if it fails, the deadline has already passed and TimedOut comes back without
// `waiting` being called.
LockResult HostLock::Take(const std::string& path, int wait_s, const std::function<void()>& waiting) {
    std::string error;
    const int fd = OpenLockFile(path, &error);
    if (fd < 0) {
        detail_ = path + ": " + error;
        return LockResult::Unavailable;
    }
    // The steady clock keeps the wait at its length when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_s);
    bool told = false;
    LockResult result = LockResult::Unavailable;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // From here the destructor owns the descriptor; the other ways out of the loop reach
            // the close() below it.
            fd_ = fd;
            return LockResult::Held;
        }
        // EWOULDBLOCK means someone else has the lock, EINTR that a signal came in between; both
        // are worth another try. For other errors waiting would not help, so the result stays
        // Unavailable.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            detail_ = path + ": " + std::strerror(errno);
            break;
        }
        if (InterruptRequested()) {
            result = LockResult::Interrupted;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            result = LockResult::TimedOut;
            struct stat st {};
            // Looked up only now, for the message. It may be 0 if the holder let go just after the
            // last try.
            holder_ = ::fstat(fd, &st) == 0 ? HolderOf(st.st_dev, st.st_ino) : 0;
            break;
        }
        if (!told && waiting) waiting();
        told = true;
        Nap(100);
    }
    ::close(fd);
    return result;
}

// Returns kExitOk or the exit code of a failure already reported. Indices follow the order of
// `names`, a repeated name is added twice, and after a failure the list may be partly filled.
int NamedInterfaces(const std::vector<std::string>& names, std::vector<unsigned>* indices) {
    indices->clear();
    // Without names the interfaces are not read at all, so a failure to read them cannot stop such
    // a run.
    if (names.empty()) return kExitOk;
    std::vector<BroadcastInterface> rows;
    if (!ReadBroadcastInterfaces(&rows)) {
        return Report(kExitLocal, "the interfaces of this computer could not be read", "try again");
    }
    std::string usable;
    for (const BroadcastInterface& row : rows) usable += (usable.empty() ? "" : ", ") + row.name;
    const std::string hint = usable.empty() ? "no interface of this computer can send a broadcast now"
                                            : "interfaces that can: " + usable;
    for (const std::string& name : names) {
        BroadcastInterface found;
        switch (FindBroadcastInterface(name, rows, &found)) {
        case NamedInterface::Unknown:
            return Report(kExitUsage, "--interface '" + name + "': this computer has no such interface", hint);
        case NamedInterface::CannotBroadcast:
            return Report(kExitUsage,
                          "--interface '" + name +
                              "' cannot send a broadcast (it is down, the loopback, or without an IPv4 address)",
                          hint);
        case NamedInterface::Usable:
            indices->push_back(found.index);
            break;
        }
    }
    return kExitOk;
}

// The order counts: a wrong interface name fails before any waiting, and the lock comes before
// StartProtocol so that a second run waits instead of meeting a port in use. `lock` must outlive
// the use of the session.
int OpenSession(Session& session, const Options& options, HostLock& lock) {
    std::vector<unsigned> interfaces;
    if (const int rc = NamedInterfaces(options.interfaces, &interfaces)) return rc;
    session.Transport().LimitToInterfaces(interfaces);
    if (!options.reference_file.empty()) session.SetReferenceFilePath(options.reference_file);
    if (options.first_sequence) session.SetRequestSequenceForTesting(*options.first_sequence);
    LockResult taken = LockResult::Unavailable;
    for (const std::string& path : HostLockPaths()) {
        taken = lock.Take(path, options.lock_wait_s, [&options] {
            Warn("waiting for another quorwin-cli of this host to let go of the management port (at most " +
                 std::to_string(options.lock_wait_s) + " s)");
        });
        // Only Unavailable leads to the next path. Going on after a timeout would repeat the wait:
        // 10 s would become 20 s with two paths.
        if (taken != LockResult::Unavailable) break;
    }
    switch (taken) {
    case LockResult::Held:
        break;
    case LockResult::Interrupted:
        return Report(kExitInterrupted, "interrupted");
    case LockResult::TimedOut:
        return Report(TurnNotHad(options.lock_wait_s, lock.holder()));
    case LockResult::Unavailable:
        // The port itself still keeps two runs apart: go on without the turn.
        Warn("cannot take the lock " + lock.detail() + "; not waiting for other quorwin-cli runs of this host");
        break;
    }
    CollectingSink startup;
    const StartupOutcome outcome = StartProtocol(session, startup);
    if (outcome.Ok()) return kExitOk;
    const std::string text = startup.messages.empty() ? "cannot start" : startup.messages.front().text;
    switch (outcome.result) {
    case StartupResult::ReferenceFile:
        return Report(kExitLocal, text,
                      "read " + session.ReferenceFilePath() + "; name another one with --reference-file FILE");
    case StartupResult::PortInUse:
        // The text itself says what a port held by another program means.
        return Report(Failure{ErrorKind::PortTaken, kExitLocal, text, {}, {}, session.Params().local_port});
    case StartupResult::Ok:
    case StartupResult::Socket:
        break;
    }
    return Report(kExitLocal, text,
                  "UDP port " + std::to_string(session.Params().local_port) +
                      " could not be opened; check the network set-up of this computer");
}

bool InterruptRequested() { return g_interrupted != 0; }

void ClearInterruptRequest() { g_interrupted = 0; }

// Turning it off makes SIGHUP an interrupt again; a reopen request already noted stays until
// TakeReopenRequest().
void HangupReopens(bool on) {
    struct sigaction sa {};
    sa.sa_handler = on ? OnHangup : OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART, as for the interrupts
    sigaction(SIGHUP, &sa, nullptr);
}

// Looks without clearing, unlike TakeReopenRequest().
bool ReopenRequested() { return g_reopen != 0; }

// Several hangups before one call count as a single request.
bool TakeReopenRequest() {
    const bool asked = g_reopen != 0;
    g_reopen = 0;
    return asked;
}

// Adds to `set` without emptying it, so the caller must have initialised it. The signals are those
// InstallInterruptHandlers() handles; keep the two lists alike.
void AddInterruptSignals(sigset_t* set) {
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGHUP);
}

void InstallInterruptHandlers() {
    // No SA_RESTART: the event loop's epoll_pwait() and the password prompt's
    // read() return at once.
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    // This makes SIGHUP an interrupt too, so HangupReopens(true) has to come after this call, or
    // it is undone.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    // Writing to a closed pipe then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace quorwin::cli
