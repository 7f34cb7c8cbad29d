/*
 * Runs simulated switches as a child process in the far network namespace and hands tests what
 * those switches received. Start writes the switch list to an ini file in a temporary folder,
 * launches the simulator through `ip netns exec` and returns once its ready file exists; on
 * failure it returns false with the reason in error_. The simulator keeps its record and events
 * files in the same folder, where Record and Events read them, so a test calls Stop first to have
 * the record flushed.
 */
#include "support/switchsim_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <sys/types.h>

namespace testsupport {

bool InPrivateNetwork() { return qgetenv("QUORWIN_NETNS") == "1" && !qgetenv("QUORWIN_FAR_NS").isEmpty(); }

// An unset and an empty QUORWIN_BIN_DIR count alike; the fallback needs an application object to
// exist.
QString BinDir() {
    const QString env = QString::fromLocal8Bit(qgetenv("QUORWIN_BIN_DIR"));
    return env.isEmpty() ? QCoreApplication::applicationDirPath() : env;
}

quorwin::sim::SwitchConfig FarSwitch(const quorwin::sim::Mac& mac, uint32_t ip, const char* password) {
    quorwin::sim::SwitchConfig s;
    s.mac = mac;
    s.ip = ip;
    s.mask = 0xFFFFFF00;
    s.gateway = 0x0A4D0001;
    s.system_name = "sw";
    s.password = password;
    return s;
}

SwitchSimProcess::~SwitchSimProcess() { Stop(); }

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
    // Puts stderr into stdout, so the readAll in output() also picks up the simulator's complaints
    // for the error text.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral("ip"), args);
    if (!process_.waitForStarted(5000)) {
        error_ = QStringLiteral("cannot start ip netns exec: ") + process_.errorString();
        return false;
    }
    // Polls for the file the simulator writes once its sockets are bound.
    QDeadlineTimer deadline(ready_timeout_ms);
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
        // Doubles as the pause between polls: it returns after 20 ms at the latest and lets
        // QProcess notice an exit, without which state() would not change in this loop.
        process_.waitForFinished(20);
    }
    return true;
}

void SwitchSimProcess::Stop(int timeout_ms) {
    // Makes a second call do nothing, such as the destructor's after a test has stopped the
    // simulator itself.
    if (process_.state() == QProcess::NotRunning) return;
    // `ip netns exec` runs the simulator in its own place, so this pid is the
    // simulator; SIGTERM lets it flush its record and remove its addresses.
    const qint64 p = process_.processId();
    if (p > 0) ::kill(static_cast<pid_t>(p), SIGTERM);
    if (!process_.waitForFinished(timeout_ms)) {
        process_.kill();
        process_.waitForFinished(timeout_ms);
    }
}

bool SwitchSimProcess::Running() const { return process_.state() != QProcess::NotRunning; }

qint64 SwitchSimProcess::pid() const { return process_.processId(); }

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
    // readAll empties the process buffer, so the text gathers in output_ and a later call still
    // returns the earlier part.
    output_ += process_.readAll();
    return QString::fromLocal8Bit(output_);
}

}  // namespace testsupport
