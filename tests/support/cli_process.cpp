#include "support/cli_process.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QProcessEnvironment>
#include <QStringList>

#include "support/switchsim_process.h"

namespace testsupport {
namespace {

QProcessEnvironment CliEnvironment(const QByteArray& password) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QUORWIN_PASSWORD"));
    if (!password.isNull()) env.insert(QStringLiteral("QUORWIN_PASSWORD"), QString::fromLocal8Bit(password));
    return env;
}

QStringList Arguments(const QByteArrayList& args) {
    QStringList out;
    for (const QByteArray& a : args) out << QString::fromLocal8Bit(a);
    return out;
}

}  // namespace

bool CliProcess::Start(const QByteArrayList& args, const QByteArray& password, const QString& cwd) {
    if (!cwd.isEmpty()) process_.setWorkingDirectory(cwd);
    process_.setProcessEnvironment(CliEnvironment(password));
    const qint64 limit = file_size_limit_;
    process_.setChildProcessModifier([limit] {
        ::setsid();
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
    r.finished = process_.waitForFinished(timeout_ms) || process_.state() == QProcess::NotRunning;
    if (!r.finished) {
        process_.kill();
        process_.waitForFinished(5000);
    }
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
    process_.setProcessEnvironment(CliEnvironment(password));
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
    output_ += process_.readAllStandardOutput();
    QList<int> codes;
    for (const QByteArray& line : output_.split('\n'))
        if (line.startsWith("rc=")) codes << line.mid(3).toInt();
    return codes;
}

}  // namespace testsupport
