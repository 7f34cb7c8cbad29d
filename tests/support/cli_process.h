// quorwin-cli as a process of its own, for tests inside scripts/netns-run.
//
//   RunCli(args, password)    runs <bin>/quorwin-cli in this namespace without
//                             a controlling terminal (it must never wait for a
//                             password nobody types) and without the caller's
//                             QUORWIN_PASSWORD (`password`, when given, is put
//                             there); killed after timeout_ms
//   CliProcess p;             the same, for a test that acts while it runs:
//   p.Start(args, password)   p.Finish(timeout_ms) waits and gives the result;
//                             p.pid() while it runs
//   p.LimitFileSize(bytes)    before Start: a regular file it writes cannot
//                             grow past `bytes` (RLIMIT_FSIZE); a write there
//                             fails (EFBIG) as on a full disk, SIGXFSZ ignored
//   HostLoop loop;            the command line run again and again in another
//   loop.Start(ns, args, pw,  host's namespace ($QUORWIN_HOST2_NS ...), as an
//              runs, seconds) administrator there would: at most `runs` times
//                             and `seconds` long, each run's exit status one
//                             line of output ("rc=N")
//   loop.Stop()               SIGTERM to it and every run in flight, then waits
//   loop.ExitCodes()          the statuses of the runs that ended
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QProcess>
#include <QString>

namespace testsupport {

struct CliRun {
    bool finished = false;
    int code = -1;
    QByteArray out, err;
};

class CliProcess {
public:
    // `cwd`, when given, is the folder it runs in.
    bool Start(const QByteArrayList& args, const QByteArray& password = QByteArray(), const QString& cwd = QString());
    CliRun Finish(int timeout_ms = 30000);
    void LimitFileSize(qint64 bytes) { file_size_limit_ = bytes; }
    // Its pid while it runs (to interrupt it), else 0.
    qint64 pid() const { return process_.processId(); }

private:
    QProcess process_;
    qint64 file_size_limit_ = -1;  // none
};

CliRun RunCli(const QByteArrayList& args, const QByteArray& password = QByteArray(), int timeout_ms = 30000,
              const QString& cwd = QString());

class HostLoop {
public:
    HostLoop() = default;
    ~HostLoop();
    HostLoop(const HostLoop&) = delete;
    HostLoop& operator=(const HostLoop&) = delete;

    bool Start(const QString& ns, const QByteArrayList& args, const QByteArray& password, int runs, int seconds);
    void Stop(int timeout_ms = 10000);
    QList<int> ExitCodes();
    QString error() const { return error_; }

private:
    QProcess process_;
    QByteArray output_;
    QString error_;
};

}  // namespace testsupport
