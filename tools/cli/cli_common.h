// SPDX-License-Identifier: GPL-3.0-or-later
// What every command of quorwin-cli shares: its options, its exit codes, the
// one-line error report and the message sink that keeps the core's messages
// for the command to judge.
#pragma once

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/message.h"
#include "protocol/upgrade_run.h"

namespace quorwin {
class Session;
}

namespace quorwin::cli {

// The exit codes --help documents.
enum ExitCode : int {
    kExitOk = 0,        // everything done
    kExitRefused = 1,   // a switch refused, failed or cannot take the request
    kExitUsage = 2,     // usage or bad input
    kExitNoAnswer = 3,  // nothing answered in time
    kExitLocal = 4,     // socket, file or reference file
    kExitInterrupted = 130,
};

enum class Format { Plain, Json, Csv };

struct Options {
    std::string command;
    std::vector<std::string> targets;
    std::string reference_file;
    int timeout_ms = 2000;        // discovery
    int reply_timeout_ms = 3000;  // a settings request's answer
    Format format = Format::Plain;
    // set: texts as given on the command line (not yet checked)
    std::optional<std::string> ip, mask, gateway, name, location, dhcp;
    std::string password_file;
    std::string new_password_file;
    std::string image;
    UpgradeTimings timings;
    // --test-first-sequence: the request counter's first value, for tests
    // that check the numbers on the wire (unset: drawn at random)
    std::optional<uint16_t> first_sequence;
    // upgrade: how many switches at once, the canaries, the failure limit, the
    // version every switch must come back with (empty: any)
    UpgradeRunOptions run;
    // upgrade of a fleet: which switches, what is recorded
    bool all = false;                    // every switch that answers
    std::optional<std::string> product;  // with --all: of this product only (bytes)
    bool every_product = false;          // with --all: every product, asked for in so many words
    bool allow_downgrade = false;        // --target-version may be older than a switch's version
    bool dry_run = false;
    std::string journal;  // appended to; empty: none
    std::string resume;   // read; its switches upgraded with this image are left alone
    // How long to wait for another quorwin-cli of this host to let go of
    // the management port, in seconds.
    int lock_wait_s = 300;
    // discover, upgrade: the interfaces the broadcasts leave on and the
    // answers are taken from, each once; empty: every interface
    std::vector<std::string> interfaces;
    bool lock_wait_given = false;
    // watch: how often it discovers, when a switch counts as gone, where
    // events, state and metrics go
    struct Watch {
        int interval_ms = 60000;
        int missed = 3;
        int64_t forget_after_ms = int64_t{720} * 3600 * 1000;  // --forget-after; 0: never
        int test_max_switches = 0;  // --test-max-switches; 0: the documented bound
        std::string events;   // "-": standard output; empty: none
        std::string state;    // empty: none
        std::string metrics;  // ADDR:PORT, :PORT or PORT; empty: none
        bool metrics_any_address = false;
        // The names the page answers to besides its address (and, on
        // loopback, the loopback names): a request naming another is refused.
        std::vector<std::string> metrics_hosts;
    } watch;
};

// What a failure was, for programs that read --json: each kind has a stable
// key (ErrorKey) that scripts test instead of the text, which is for people.
enum class ErrorKind {
    Refused,      // "refused": a switch refused, failed or cannot take the request
    BadInput,     // "bad_input": usage or a value the checks refused
    NoAnswer,     // "no_answer": nothing answered in time
    PortTaken,    // "port_taken": another program holds the management port
    Local,        // "local": another error of this computer (socket, file)
    Interrupted,  // "interrupted"
    Busy,         // "busy": another quorwin-cli of this host held its turn for all of --lock-wait
};

const char* ErrorKey(ErrorKind kind);
// The kind a bare exit code stands for (kExitLocal: Local).
ErrorKind KindOfExit(int code);

struct Failure {
    ErrorKind kind = ErrorKind::Local;
    int code = kExitLocal;
    std::string text;    // for a refusal, the switch's own text
    std::string hint;    // what to do about it; may be empty
    std::string target;  // the switch it concerns as the user named it; may be empty
    int port = 0;        // with PortTaken: the UDP port held
    long pid = 0;        // with Busy: the process holding the turn, when known
};

// The failure as one line of JSON: {"error": KEY, "exit": CODE, "message":
// TEXT} and, when set, "switch", "port" and "pid". The hint stays with people.
std::string FailureJson(const Failure& failure);

// Writes "quorwin-cli: [TARGET: ]TEXT -- HINT" as one line on stderr and,
// once JSON errors are on, the failure's JSON line after it; returns its
// code. TEXT may hold bytes from a switch and line breaks: both are made safe.
int Report(const Failure& failure);
// The same, of the kind the exit code stands for.
int Report(int code, const std::string& text, const std::string& hint = std::string());
// --json: every failure told by Report also writes its JSON line (FailureJson).
void SetJsonErrors(bool on);
// An upgrade's summary is on stdout: it tells the switches' outcomes, and
// what fails after it is told for people alone, whose line stays the last.
void OutcomePrinted();
// A warning line on stderr, made safe like Report's.
void Warn(const std::string& text);

// A message text as one line: each line break and the blanks around it
// become one space; control bytes are shown escaped.
std::string OneLine(const std::string& text);

// Keeps every message of the core in order; the command decides what each is.
class CollectingSink : public MessageSink {
public:
    void ShowMessage(const std::string& text, const std::string& caption, int icon) override {
        messages.push_back(Message{text, caption, icon});
    }
    std::size_t Count() const { return messages.size(); }
    std::vector<Message> messages;
};

// Every quorwin-cli of one host takes turns at the management port: a
// script, the Ansible collection's tasks and a service watching the LAN
// wait for each other rather than fail on a port taken. The turn is an
// exclusive flock on one file, held while the HostLock lives (and let go of
// by the kernel even when the process is killed).
//
// The file: $QUORWIN_LOCK_FILE when set (the tests, which run several
// private networks side by side on one computer), else the first of
// /run/lock/quorwin-cli.lock and /tmp/quorwin-cli.lock that can be opened
// or made. It is made readable by all and writable by its maker alone: a
// flock needs only a descriptor open for reading, so every user of the host
// shares it and nobody but its maker can change it. It is opened without
// following a symbolic link and must be a regular file.
std::vector<std::string> HostLockPaths();

enum class LockResult { Held, TimedOut, Interrupted, Unavailable };

// The process holding the lock on `path` (from /proc/locks), 0 when none is
// known.
long LockHolder(const std::string& path);

// The failure of a turn not had within --lock-wait `wait_s`: "busy", naming
// the holder when its process id is known (not 0).
Failure TurnNotHad(int wait_s, long holder_pid);

class HostLock {
public:
    HostLock() = default;
    ~HostLock();
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;

    // Takes the lock at `path`, waiting at most `wait_s` seconds (0: not at
    // all); `waiting` runs once if it has to wait. Unavailable: `detail()`
    // says which file and why.
    LockResult Take(const std::string& path, int wait_s, const std::function<void()>& waiting);
    bool Held() const { return fd_ >= 0; }
    const std::string& detail() const { return detail_; }
    // After TimedOut: the process that held the lock, 0 when not known.
    long holder() const { return holder_; }

private:
    int fd_ = -1;
    long holder_ = 0;
    std::string detail_;
};

// The interfaces named with --interface, by index (none: every interface);
// kExitUsage (told) when one is not there or no broadcast can leave on it.
int NamedInterfaces(const std::vector<std::string>& names, std::vector<unsigned>* indices);

// Reads the reference file (--reference-file or cfg/define.ecf beside the
// executable), takes this host's turn at the management port in `lock` and
// opens the management socket, limited to the interfaces of --interface.
// kExitOk, kExitInterrupted, kExitUsage (an interface that is not there or
// cannot broadcast) or kExitLocal after telling the user.
int OpenSession(Session& session, const Options& options, HostLock& lock);

// Set by SIGINT, SIGTERM and SIGHUP; loops and prompts check it. A dropped
// terminal (SIGHUP) stops a run as gracefully as the first Ctrl-C does.
bool InterruptRequested();
// Catches the three signals above and ignores SIGPIPE: a reader of our
// output that went away (`... | tee log`, then Ctrl-C) makes a write fail,
// never the run end half-way through a transfer.
void InstallInterruptHandlers();
// Adds the signals that request an interrupt to `set`.
void AddInterruptSignals(sigset_t* set);
// The watch's hang-up: on, SIGHUP no longer stops the process but asks for
// its files to be reopened (after a log rotation); off, it is a stop again.
void HangupReopens(bool on);
// A hang-up came since the last TakeReopenRequest (which forgets it).
bool ReopenRequested();
bool TakeReopenRequest();
// Forgets an interrupt: for tests that raise one and go on.
void ClearInterruptRequest();

}  // namespace quorwin::cli
