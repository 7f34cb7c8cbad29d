// quorwin-cli as a process of its own, for tests inside scripts/netns-run.
//
//   CliRun r = RunCli({"discover", "--json"}, "pw");
//                             runs <bin>/quorwin-cli without a controlling
//                             terminal (it must never wait for a password
//                             nobody types), with QUORWIN_PASSWORD set to the
//                             password when one is given (removed otherwise),
//                             in the folder `cwd` when one is given; kills it
//                             after `timeout_ms`
//   r.finished, r.code        whether it ended in time; its exit code (-1
//                             when it did not exit normally)
//   r.out, r.err              what it wrote to stdout and stderr
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

namespace testsupport {

struct CliRun {
    bool finished = false;
    int code = -1;
    QByteArray out, err;
};

CliRun RunCli(const QByteArrayList& args, const QByteArray& password = QByteArray(), int timeout_ms = 30000,
              const QString& cwd = QString());

}  // namespace testsupport
