/*
 * Starts quorwin-cli with QUORWIN_PASSWORD set only from the argument, never inherited from the
 * caller, waits for it to end and gathers its exit code and output. When the program cannot start,
 * the result keeps its defaults: not finished, code -1.
 */
#include "support/cli_process.h"

#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "support/switchsim_process.h"

namespace testsupport {

CliRun RunCli(const QByteArrayList& args, const QByteArray& password, int timeout_ms, const QString& cwd) {
    QProcess p;
    if (!cwd.isEmpty()) p.setWorkingDirectory(cwd);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QUORWIN_PASSWORD"));
    // Null means no password; an empty but non-null one still sets the variable.
    if (!password.isNull()) env.insert(QStringLiteral("QUORWIN_PASSWORD"), QString::fromLocal8Bit(password));
    p.setProcessEnvironment(env);
    // A new session has no controlling terminal, so the child cannot open /dev/tty.
    p.setChildProcessModifier([] { ::setsid(); });
    QStringList arguments;
    for (const QByteArray& a : args) arguments << QString::fromLocal8Bit(a);
    p.start(BinDir() + QStringLiteral("/quorwin-cli"), arguments);
    CliRun r;
    if (!p.waitForStarted(5000)) return r;
    r.finished = p.waitForFinished(timeout_ms);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    // A killed run is a crash exit and gives -1.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

}  // namespace testsupport
