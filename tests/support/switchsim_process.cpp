// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/switchsim_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <sys/types.h>

namespace testsupport {

// Runs the switch simulator as a child process and exchanges data with it through files in one
// temporary folder. Start writes the configuration, launches the child and polls for its ready
// file; Record and Events read back what it wrote. The helpers beside the class locate binaries,
// write input files and end processes.
QString BinDir() {
    const QString env = QString::fromLocal8Bit(qgetenv("QUORWIN_BIN_DIR"));
    return env.isEmpty() ? QCoreApplication::applicationDirPath() : env;
}

QByteArray FirmwareImage(const char* version, int size) {
    const std::vector<uint8_t> image = quorwin::sim::MakeFirmwareImage(version, static_cast<std::size_t>(size));
    // Takes exactly size bytes from the front of the image, so the image must hold at least that
    // many.
    return QByteArray(reinterpret_cast<const char*>(image.data()), size);
}

void Terminate(QProcess& process, int timeout_ms) {
    if (process.state() == QProcess::NotRunning) return;
    const qint64 p = process.processId();
    // processId() is 0 when no process runs, and kill(0, ...) would signal the test's own process
    // group.
    if (p > 0) ::kill(static_cast<pid_t>(p), SIGTERM);
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished(timeout_ms);
    }
}

QByteArray WriteFileIn(const QTemporaryDir& dir, const char* name, const QByteArray& bytes) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    // A short write counts as failure too, so the caller never gets the path of a file known to be
    // cut off.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) return QByteArray();
    return QFile::encodeName(path);
}

// The body runs before the members are destroyed, so the simulator is told to stop while its
// temporary folder still exists.
SwitchSimProcess::~SwitchSimProcess() { Stop(); }

// Checks the network and the folder before launching anything. Every failure returns false with
// error_ set, and a child that is running but not ready in time is stopped first.
bool SwitchSimProcess::Start(const std::vector<quorwin::sim::SwitchConfig>& switches,
                             const QStringList& extra_args, int ready_timeout_ms) {
    if (!InPrivateNetwork()) {
        error_ = QStringLiteral("not inside scripts/netns-run");
        return false;
    }
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return false;
    }
    const QString config = dir_.filePath(QStringLiteral("switches.ini"));
    const QString ready = dir_.filePath(QStringLiteral("ready"));
    const QString record = dir_.filePath(QStringLiteral("record"));
    const QString events = dir_.filePath(QStringLiteral("events"));
    if (!quorwin::sim::WriteConfigFile(config.toStdString(), switches)) {
        error_ = QStringLiteral("cannot write ") + config;
        return false;
    }
    QStringList args{QStringLiteral("netns"), QStringLiteral("exec"), QString::fromLocal8Bit(qgetenv("QUORWIN_FAR_NS")),
                     BinDir() + QStringLiteral("/quorwin-switchsim"), QStringLiteral("--config"), config,
                     QStringLiteral("--ready-file"), ready, QStringLiteral("--record"), record,
                     QStringLiteral("--events"), events};
    args << extra_args;
    // Merges stderr into stdout, so output() and the error texts built from it hold both streams.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral("ip"), args);
    if (!process_.waitForStarted(5000)) {
        error_ = QStringLiteral("cannot start ip netns exec: ") + process_.errorString();
        return false;
    }
    // Polls for the file the simulator writes once its sockets are bound.
    QDeadlineTimer deadline(ready_timeout_ms);
    // Ends in one of three ways: the ready file appears, the child exits, or the deadline passes.
    // Looking at the process state in each round means an early exit is reported at once instead
    // of after the full timeout.
    while (!QFileInfo::exists(ready)) {
        if (process_.state() == QProcess::NotRunning) {
            error_ = QStringLiteral("switchsim ended early: ") + output();
            return false;
        }
        if (deadline.hasExpired()) {
            error_ = QStringLiteral("switchsim not ready in time: ") + output();
            Stop();
            return false;
        }
        // Serves as the pause between polls, and returns sooner if the child exits.
        process_.waitForFinished(20);
    }
    return true;
}

void SwitchSimProcess::Stop(int timeout_ms) {
    // `ip netns exec` runs the simulator in its own place, so this pid is the
    // simulator; SIGTERM lets it flush its record and remove its addresses.
    Terminate(process_, timeout_ms);
}

bool SwitchSimProcess::Running() const { return process_.state() != QProcess::NotRunning; }

qint64 SwitchSimProcess::pid() const { return process_.processId(); }

// Reads the file afresh on each call and does not check the reader's result, so an empty list can
// also mean that nothing could be read.
std::vector<quorwin::sim::RecordedDatagram> SwitchSimProcess::Record() const {
    std::vector<quorwin::sim::RecordedDatagram> out;
    quorwin::sim::ReadRecordFile(dir_.filePath(QStringLiteral("record")).toStdString(), &out);
    return out;
}

std::vector<quorwin::sim::SimEvent> SwitchSimProcess::Events() const {
    std::vector<quorwin::sim::SimEvent> out;
    quorwin::sim::ReadEventFile(dir_.filePath(QStringLiteral("events")).toStdString(), &out);
    return out;
}

QString SwitchSimProcess::output() {
    // readAll() drains the process buffer, so the text is gathered in output_ and each call
    // returns everything so far.
    output_ += process_.readAll();
    return QString::fromLocal8Bit(output_);
}

}  // namespace testsupport
