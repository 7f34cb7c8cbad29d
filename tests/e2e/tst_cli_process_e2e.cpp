// SPDX-License-Identifier: GPL-3.0-or-later
// quorwin-cli as one process among others of its host: a reader of its
// output that goes away, a terminal that hangs up, a second command that
// wants the management port at the same time, and the password it was given
// in its environment. Only inside scripts/netns-run.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "support/cli_process.h"
#include "support/cli_test_case.h"
#include "support/switchsim_process.h"

using quorwin::sim::Mac;
using quorwin::sim::SwitchConfig;
using testsupport::Bytes;
using testsupport::CliProcess;
using testsupport::CliRun;
using testsupport::FarSwitch;
using testsupport::PipedCli;
using testsupport::SwitchSimProcess;

namespace {

Mac MacOf(uint8_t last) { return Mac{0x02, 0x51, 0x57, 0x00, 0x09, last}; }
QByteArray MacText(uint8_t last) { return QByteArray::fromStdString(quorwin::sim::FormatMac(MacOf(last))); }

// Switch `last` at 10.77.0.(60 + last), password "pw", back 300 ms after an image.
SwitchConfig Member(uint8_t last) {
    SwitchConfig s = FarSwitch(MacOf(last), 0x0A4D003Cu + last, "pw");
    s.firmware_version = "1.0.0";
    s.reboot_ms = 300;
    return s;
}

QByteArray LastLine(const QByteArray& text) { return text.trimmed().split('\n').last(); }

// Whether another open file holds the lock at `path` (bounded wait for it).
bool LockHeld(const QByteArray& path) {
    for (int i = 0; i < 250; ++i) {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            ::close(fd);
            if (held) return true;
        }
        QTest::qWait(20);
    }
    return false;
}

}  // namespace

class TestCliProcessE2e : public testsupport::CliTestCase {
    Q_OBJECT
private:
    static QByteArray Stored(const QString& images, uint8_t last) {
        return ReadFile(QFile::encodeName(images + QLatin1Char('/') + QString::fromLatin1(MacText(last)).remove(QLatin1Char(':')) +
                                          QStringLiteral(".bin")));
    }

private slots:
    // Two transfers under way when the reader of stdout or stderr goes away
    // (`quorwin-cli upgrade ... | tee log`, then Ctrl-C) or the terminal hangs
    // up (SIGHUP, as Ctrl-C once): each transfer completes, the journal gets
    // every switch's line and the command ends by itself, not by SIGPIPE.
    void aLostReaderOrTerminalNeverEndsATransfer_data() {
        QTest::addColumn<bool>("closeOutput");
        QTest::addColumn<bool>("closeErrors");
        QTest::addColumn<int>("signal");  // 0: none
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("result");  // of both switches
        QTest::newRow("hang-up") << false << false << int(SIGHUP) << 130 << "not confirmed";
        QTest::newRow("output closed, then Ctrl-C") << true << false << int(SIGINT) << 130 << "not confirmed";
        QTest::newRow("errors closed") << false << true << 0 << 0 << "ok";
        QTest::newRow("both closed, then a hang-up") << true << true << int(SIGHUP) << 130 << "not confirmed";
    }
    void aLostReaderOrTerminalNeverEndsATransfer() {
        QFETCH(bool, closeOutput);
        QFETCH(bool, closeErrors);
        QFETCH(int, signal);
        QFETCH(int, code);
        QFETCH(QString, result);
        SwitchConfig a = Member(1), b = Member(2);
        a.tftp_delay_ms = b.tftp_delay_ms = 5;  // 800 blocks: some seconds
        SwitchSimProcess sim;
        const QString images = sim.dir() + QStringLiteral("/images");
        QVERIFY(QDir().mkpath(images));
        QVERIFY2(sim.Start({a, b}, {QStringLiteral("--add-addresses"), QStringLiteral("--image-dir"), images}),
                 qPrintable(sim.error()));
        const QByteArray image = Bytes(quorwin::sim::MakeFirmwareImage("2.0.1", 400000));
        const QByteArray journal = PathOf("run.jsonl");
        QFile::remove(QFile::decodeName(journal));
        PipedCli cli;
        QVERIFY(cli.Start({"upgrade", "--image", WriteFile("fw.bin", image), "--password-file", WriteFile("pw.txt", "pw\n"),
                           "--timeout", "800", "--test-timings", "100,100,100,100,60", "--json", "--at-once", "2",
                           "--journal", journal, MacText(1), MacText(2)}));
        QElapsedTimer waited;
        waited.start();
        auto transferring = [&] {
            int n = 0;
            for (const auto& e : sim.Events()) n += e.Text("event") == "state" && e.Text("change") == "transfer";
            return n >= 2;
        };
        while (!transferring() && waited.elapsed() < 10000) QTest::qWait(20);
        if (!transferring()) {
            const CliRun early = cli.Finish(1000);
            QFAIL(("the transfers did not begin: " + QByteArray::number(early.code) + "|" + early.err).constData());
        }
        if (closeOutput) cli.CloseOutput();
        if (closeErrors) cli.CloseErrors();
        if (signal != 0) QVERIFY(::kill(static_cast<pid_t>(cli.pid()), signal) == 0);
        const CliRun r = cli.Finish(30000);
        QVERIFY(r.finished);
        QCOMPARE(cli.signal(), 0);
        QVERIFY2(r.code == code, (QByteArray::number(r.code) + "|" + r.out + "|" + r.err).constData());
        if (!closeErrors) {
            if (signal != 0) QVERIFY2(r.err.contains("quorwin-cli: interrupted; no other switch is started"), r.err.constData());
            QCOMPARE(LastLine(r.err), result == QLatin1String("ok") ? QByteArray("2/2 done, 0 failed")
                                                                    : QByteArray("0/2 done, 0 failed, 2 not confirmed"));
        }
        if (!closeOutput) {
            const QJsonArray rows = QJsonDocument::fromJson(r.out).array();
            QCOMPARE(int(rows.size()), 2);
            for (const QJsonValue& v : rows) QCOMPARE(v.toObject().value(QLatin1String("result")).toString(), result);
        }
        const QList<QByteArray> lines = ReadFile(journal).trimmed().split('\n');
        QCOMPARE(int(lines.size()), 2);
        for (const QByteArray& line : lines) {
            QCOMPARE(QJsonDocument::fromJson(line).object().value(QLatin1String("result")).toString(), result);
        }
        sim.Stop();
        QCOMPARE(Stored(images, 1), image);  // each transfer complete
        QCOMPARE(Stored(images, 2), image);
    }

    // Two commands of one host at once: the second waits for the first to
    // let go of the port, at most --lock-wait seconds, then fails saying
    // another quorwin-cli holds its turn (never that the port is taken).
    void twoCommandsTakeTurns_data() {
        QTest::addColumn<QByteArrayList>("lockWait");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("leastMs");
        QTest::addColumn<int>("mostMs");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("waits its turn") << QByteArrayList{} << 0 << 1200 << 10000
                                        << QByteArray("waiting for another quorwin-cli of this host");
        QTest::newRow("a second at most") << QByteArrayList{"--lock-wait", "1"} << 4 << 900 << 2200
                                          << QByteArray("another quorwin-cli of this host holds its turn at the management port (process ");
        QTest::newRow("no wait") << QByteArrayList{"--lock-wait", "0"} << 4 << 0 << 900
                                 << QByteArray("another quorwin-cli of this host holds its turn at the management port (process ");
    }
    void twoCommandsTakeTurns() {
        QFETCH(QByteArrayList, lockWait);
        QFETCH(int, code);
        QFETCH(int, leastMs);
        QFETCH(int, mostMs);
        QFETCH(QByteArray, text);
        SwitchSimProcess sim;
        QVERIFY2(sim.Start({Member(1)}), qPrintable(sim.error()));
        CliProcess first;
        QVERIFY(first.Start({"discover", "--timeout", "2500", "--json"}));
        QVERIFY2(LockHeld(testsupport::CliLockPath()), "the first command did not take the host's lock");
        QElapsedTimer took;
        took.start();
        const CliRun second = testsupport::RunCli(QByteArrayList{"discover", "--timeout", "300", "--json"} + lockWait);
        const qint64 ms = took.elapsed();
        QVERIFY(second.finished);
        QVERIFY2(second.code == code, (QByteArray::number(second.code) + "|" + second.err).constData());
        QVERIFY2(ms >= leastMs && ms < mostMs, QByteArray::number(ms).constData());
        QVERIFY2(second.err.contains(text), second.err.constData());
        if (code == 0) QCOMPARE(int(QJsonDocument::fromJson(second.out).array().size()), 1);
        const CliRun r = first.Finish(10000);
        QCOMPARE(r.code, 0);
        QCOMPARE(int(QJsonDocument::fromJson(r.out).array().size()), 1);
    }

    // QUORWIN_PASSWORD leaves the process's environment (what
    // /proc/PID/environ and a core file show) once read, while the command
    // still waits for its answer.
    void thePasswordLeavesTheEnvironment() {
        SwitchConfig silent = Member(3);
        silent.wrong_sequence = 1;  // found, but its answers never match: the command waits
        silent.delay_ms = 250;      // found late: the password is there to be seen until then, however busy the host
        SwitchSimProcess sim;
        QVERIFY2(sim.Start({silent}), qPrintable(sim.error()));
        const QByteArray secret = "env-secret-7";
        CliProcess cli;
        QVERIFY(cli.Start({"set", MacText(3), "--name", "x", "--timeout", "500", "--reply-timeout", "3000"}, secret));
        const QString environment = QStringLiteral("/proc/%1/environ").arg(cli.pid());
        bool seen = false, cleared = false;
        QElapsedTimer waited;
        waited.start();
        while (!cleared && waited.elapsed() < 8000) {
            QFile f(environment);
            if (!f.open(QIODevice::ReadOnly)) break;  // it ended
            const QByteArray env = f.readAll();
            if (env.contains("QUORWIN_PASSWORD=" + secret)) {
                seen = true;
            } else if (seen && env.contains("QUORWIN_LOCK_FILE=")) {
                cleared = true;  // the rest of the environment still there
            }
            QTest::qWait(20);
        }
        QVERIFY2(seen, "the environment never showed the password: the check saw nothing");
        QVERIFY2(cleared, "the password stayed in the environment while the command ran");
        const CliRun r = cli.Finish(10000);
        QVERIFY2(r.code == 3, r.err.constData());
        QVERIFY2(r.err.contains("no answer within 3000 ms"), r.err.constData());
    }
};

QTEST_MAIN(TestCliProcessE2e)
#include "tst_cli_process_e2e.moc"
