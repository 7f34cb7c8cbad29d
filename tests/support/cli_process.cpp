// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <vector>

#include "support/switchsim_process.h"

namespace testsupport {
namespace {

// Starts from a copy of the test's own environment. A null password leaves QUORWIN_PASSWORD unset,
// while an empty but non-null one sets it to an empty value, so a test can tell the two cases
// apart.
QProcessEnvironment CliEnvironment(const QByteArray& password, const QString& ns = QString()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORWIN_LOCK_FILE"), QFile::decodeName(CliLockPath(ns)));
    env.remove(QStringLiteral("QUORWIN_PASSWORD"));
    if (!password.isNull()) env.insert(QStringLiteral("QUORWIN_PASSWORD"), QString::fromLocal8Bit(password));
    return env;
}

QStringList Arguments(const QByteArrayList& args) {
    QStringList out;
    for (const QByteArray& a : args) out << QString::fromLocal8Bit(a);
    return out;
}

// Resetting to -1 makes a second close harmless, and poll() skips a negative descriptor, so Drain
// needs no check for a closed pipe.
void CloseFd(int* fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
}

}  // namespace

QByteArray CliLockPath(const QString& ns) {
    // Removed with its folder when the test process ends.
    static QTemporaryDir dir;
    // An empty `ns` gives quorwin-cli.lock and `h2` gives quorwin-cli-h2.lock, both in the one
    // static folder, so equal names share a lock for the whole test process.
    const QString name = ns.isEmpty() ? QStringLiteral("quorwin-cli.lock") : QStringLiteral("quorwin-cli-%1.lock").arg(ns);
    return QFile::encodeName(dir.filePath(name));
}

bool CliProcess::Start(const QByteArrayList& args, const QByteArray& password, const QString& cwd) {
    if (!cwd.isEmpty()) process_.setWorkingDirectory(cwd);
    process_.setProcessEnvironment(CliEnvironment(password));
    const qint64 limit = file_size_limit_;
    // The modifier runs in the child between fork and exec. It captures the limit by value, and
    // setsid() there is what detaches the child from the terminal.
    process_.setChildProcessModifier([limit] {
        ::setsid();
        // A limit of 0 counts as a limit; only a negative value means none. The ignored SIGXFSZ
        // outlasts the exec, so the write returns an error instead of the signal ending the
        // program.
        if (limit >= 0) {
            const rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            ::setrlimit(RLIMIT_FSIZE, &r);
            ::signal(SIGXFSZ, SIG_IGN);
        }
    });
    process_.start(BinDir() + QStringLiteral("/quorwin-cli"), Arguments(args));
    return process_.waitForStarted(5000);
}

CliRun CliProcess::Finish(int timeout_ms) {
    CliRun r;
    if (process_.state() == QProcess::NotRunning && process_.error() == QProcess::FailedToStart) return r;
    // waitForFinished() also returns false for a process that has already ended, so the state
    // decides whether this was really a timeout.
    r.finished = process_.waitForFinished(timeout_ms) || process_.state() == QProcess::NotRunning;
    if (!r.finished) {
        process_.kill();
        process_.waitForFinished(5000);
    }
    // A run ended by a signal, including the kill above, has no exit code of its own and gives -1.
    r.code = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    r.out = process_.readAllStandardOutput();
    r.err = process_.readAllStandardError();
    return r;
}

CliRun RunCli(const QByteArrayList& args, const QByteArray& password, int timeout_ms, const QString& cwd) {
    CliProcess p;
    if (!p.Start(args, password, cwd)) return CliRun{};
    return p.Finish(timeout_ms);
}

HostLoop::~HostLoop() { Stop(); }

// Returns once `ip` has started, not when the runs are done; on false, error() holds the reason.
bool HostLoop::Start(const QString& ns, const QByteArrayList& args, const QByteArray& password, int runs,
                     int seconds) {
    if (ns.isEmpty()) {
        error_ = QStringLiteral("no host namespace: run under scripts/netns-run");
        return false;
    }
    // `ip netns exec` becomes `timeout`, which signals its whole process
    // group: the loop and the run in flight end together.
    const QString loop = QStringLiteral(
        "i=0; while [ $i -lt %1 ]; do \"$0\" \"$@\" >/dev/null 2>&1; echo rc=$?; i=$((i+1)); done").arg(runs);
    // With `sh -c`, the first argument after the script becomes $0, here the program's path, and
    // the rest become $@. Quoted as they are in the loop, arguments with spaces arrive unsplit.
    QStringList arguments{QStringLiteral("netns"),
                          QStringLiteral("exec"),
                          ns,
                          QStringLiteral("timeout"),
                          QString::number(seconds),
                          QStringLiteral("sh"),
                          QStringLiteral("-c"),
                          loop,
                          BinDir() + QStringLiteral("/quorwin-cli")};
    arguments << Arguments(args);
    process_.setProcessEnvironment(CliEnvironment(password, ns));
    process_.setChildProcessModifier([] { ::setsid(); });
    process_.start(QStringLiteral("ip"), arguments);
    if (!process_.waitForStarted(5000)) {
        error_ = QStringLiteral("cannot start ip netns exec: ") + process_.errorString();
        return false;
    }
    return true;
}

void HostLoop::Stop(int timeout_ms) { Terminate(process_, timeout_ms); }

QList<int> HostLoop::ExitCodes() {
    // Output is kept across calls, so each call gives the full list from the first run on, not
    // just the new codes.
    output_ += process_.readAllStandardOutput();
    QList<int> codes;
    for (const QByteArray& line : output_.split('\n'))
        if (line.startsWith("rc=")) codes << line.mid(3).toInt();
    return codes;
}

PipedCli::~PipedCli() {
    // Finish sets pid_ to 0 once it has reaped the child, so a number the system may have reused
    // is not signalled here.
    if (pid_ > 0) {
        ::kill(static_cast<pid_t>(pid_), SIGKILL);
        ::waitpid(static_cast<pid_t>(pid_), nullptr, 0);
    }
    CloseFd(&out_);
    CloseFd(&err_);
}

// True means the fork worked. If the exec fails, the child exits with 127, and Finish reports that
// as the code.
bool PipedCli::Start(const QByteArrayList& args, const QByteArray& password) {
    int out[2], err[2];
    // Close-on-exec drops the original pipe ends in the child; the copies dup2 makes lack the flag
    // and stay open as its stdout and stderr.
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    // Everything the child needs, made before the fork.
    const QByteArray program = QFile::encodeName(BinDir() + QStringLiteral("/quorwin-cli"));
    std::vector<QByteArray> argv_bytes{program};
    for (const QByteArray& a : args) argv_bytes.push_back(a);
    // These pointers lead into argv_bytes, which must stay unchanged until the exec. Allocating
    // after the fork could hang on a lock another thread held.
    std::vector<char*> argv;
    for (QByteArray& a : argv_bytes) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> env_bytes;
    for (const QString& e : CliEnvironment(password).toStringList()) env_bytes.push_back(e.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& e : env_bytes) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::dup2(null_in, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        // As a shell starts a command: signals at their defaults.
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // The parent must also drop its write ends: while one is open, reading never reaches the end
    // of the pipe.
    if (null_in >= 0) ::close(null_in);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (pid < 0) {
        CloseFd(&out_);
        CloseFd(&err_);
        return false;
    }
    pid_ = pid;
    return true;
}

void PipedCli::CloseOutput() {
    // Takes one last read of what already waits, so that output still appears in the result.
    Drain(0);
    CloseFd(&out_);
}

void PipedCli::CloseErrors() {
    Drain(0);
    CloseFd(&err_);
}

// Polls once and reads at most 4096 bytes from each ready pipe, so callers loop to get everything.
// With both pipes closed it just sleeps for `ms`, which keeps Finish's wait loop from spinning.
void PipedCli::Drain(int ms) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, ms) <= 0) return;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
        // A hang-up without data also sets revents; the read then returns 0 and the pipe is closed
        // below.
        if (fds[i].revents == 0) continue;
        int* fd = i == 0 ? &out_ : &err_;
        const ssize_t n = ::read(*fd, buf, sizeof buf);
        if (n > 0) {
            (i == 0 ? out_bytes_ : err_bytes_).append(buf, static_cast<qsizetype>(n));
        } else {
            CloseFd(fd);  // the writer's end is closed
        }
    }
}

// Pipes are drained while waiting, because a child blocked on a full pipe would never exit.
CliRun PipedCli::Finish(int timeout_ms) {
    CliRun r;
    if (pid_ <= 0) return r;
    QDeadlineTimer deadline(timeout_ms);
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG)) == 0 && !deadline.hasExpired()) Drain(20);
    // Still running at the deadline: after the kill, `status` carries SIGKILL, so the result has
    // finished false, code -1 and signal() set.
    if (done == 0) {
        ::kill(static_cast<pid_t>(pid_), SIGKILL);
        ::waitpid(static_cast<pid_t>(pid_), &status, 0);
    }
    // A second Finish now returns an empty result at once.
    pid_ = 0;
    // What it wrote before it ended, up to the ends of the pipes.
    QDeadlineTimer tail(2000);
    while ((out_ >= 0 || err_ >= 0) && !tail.hasExpired()) Drain(50);
    r.finished = done != 0;
    if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
    r.out = out_bytes_;
    r.err = err_bytes_;
    return r;
}

}  // namespace testsupport
