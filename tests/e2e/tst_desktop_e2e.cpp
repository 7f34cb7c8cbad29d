// SPDX-License-Identifier: GPL-3.0-or-later
// The real program on a real X server (Xvfb, started here) against simulated
// switches: the device list's context menu and Ctrl+C, driven by X key
// events (xdotool), and what they copied read back from the X clipboard by
// another client (xclip). Only inside scripts/netns-run.
//
// QUORWIN_E2E_SHOTS=<folder> also saves the screen at each step (the list,
// the menu open, the filter showing) as PNGs there.
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "support/switchsim_process.h"

using quorwin::sim::SwitchConfig;
using testsupport::SwitchSimProcess;

namespace {

constexpr int kStepTimeoutMs = 15000;

const char kTitles[] =
    "MAC Address\tIP Address\tProtocol Version\tProduct Name\tSystem Name\tLocation\tDHCP\tSubnet Mask\t"
    "Gateway\tFirmware Version";

// The MAC group of this file's switches.
constexpr uint8_t kMacGroup = 0x00;

// The row the window shows for a switch of this file (mask /24, gateway 10.77.0.1).
QString RowLine(const SwitchConfig& s) {
    const QString mac = QString::asprintf("%02X-%02X-%02X-%02X-%02X-%02X", s.mac[0], s.mac[1], s.mac[2], s.mac[3],
                                          s.mac[4], s.mac[5]);
    const QString ip = QString::asprintf("%u.%u.%u.%u", s.ip >> 24, (s.ip >> 16) & 0xFF, (s.ip >> 8) & 0xFF, s.ip & 0xFF);
    return QStringList{mac, ip, QStringLiteral("2.001.002"), QString::fromStdString(s.product_name),
                       QString::fromStdString(s.system_name), QString::fromStdString(s.location),
                       s.dhcp ? QStringLiteral("Enable") : QStringLiteral("Disable"), QStringLiteral("255.255.255.0"),
                       QStringLiteral("10.77.0.1"), QString::fromStdString(s.firmware_version)}
        .join(QLatin1Char('\t'));
}

// An X server of its own and the clients that work on it. Every process is
// started here and stopped by its own handle.
class XDisplay {
public:
    ~XDisplay() { Stop(); }

    bool Start(QString* error) {
        // -displayfd: the server picks a free display and writes its number.
        server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                               QStringLiteral("-screen"), QStringLiteral("0"),
                                               QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                               QStringLiteral("tcp")});
        if (!server_.waitForStarted(5000)) {
            *error = QStringLiteral("Xvfb did not start");
            return false;
        }
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains('\n') && t.elapsed() < 10000 && server_.state() == QProcess::Running) {
            server_.waitForReadyRead(200);
            out += server_.readAllStandardOutput();
        }
        bool ok = false;
        const int n = out.trimmed().toInt(&ok);
        if (!ok) {
            *error = QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(server_.readAllStandardError());
            return false;
        }
        display_ = QStringLiteral(":%1").arg(n);
        return true;
    }
    void Stop() {
        if (server_.state() == QProcess::NotRunning) return;
        server_.terminate();
        if (!server_.waitForFinished(5000)) server_.kill();
        server_.waitForFinished(2000);
    }

    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        return env;
    }
    // Runs an X client to its end (bounded); its standard output.
    QString Run(const QString& program, const QStringList& args, bool* ok = nullptr) const {
        QProcess p;
        p.setProcessEnvironment(Environment());
        p.start(program, args);
        const bool done = p.waitForFinished(kStepTimeoutMs);
        if (!done) {
            p.kill();
            p.waitForFinished(2000);
        }
        if (ok) *ok = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    // The X clipboard as another client reads it.
    QString Clipboard() const {
        return Run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                             QStringLiteral("clipboard")});
    }
    void Keys(const QStringList& keys) const {
        Run(QStringLiteral("xdotool"), QStringList{QStringLiteral("key"), QStringLiteral("--delay"),
                                                   QStringLiteral("60")} + keys);
    }
    void Shot(const QString& name) const {
        const QString dir = QString::fromLocal8Bit(qgetenv("QUORWIN_E2E_SHOTS"));
        if (dir.isEmpty()) return;
        Run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                       QDir(dir).filePath(name + QStringLiteral(".png"))});
    }

private:
    QProcess server_;
    QString display_;
};

}  // namespace

class TestDesktop : public QObject {
    Q_OBJECT

private:
    // Waits (bounded) until the clipboard reads other than `before`.
    QString ClipboardChangedFrom(const XDisplay& x, const QString& before) {
        QString now = before;
        if (!QTest::qWaitFor([&] { return (now = x.Clipboard()) != before; }, kStepTimeoutMs)) return before;
        return now;
    }

    // The program's windows that are mapped now.
    int VisibleWindows(const XDisplay& x, qint64 pid) {
        return static_cast<int>(x.Run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                                  QStringLiteral("--pid"), QString::number(pid)})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                    .size());
    }
    // Presses `key` and waits (bounded) until the menu is mapped: keys sent
    // before would reach the list instead.
    bool OpenMenu(const XDisplay& x, qint64 pid, const QString& key) {
        const int before = VisibleWindows(x, pid);
        x.Keys({key});
        return QTest::qWaitFor([&] { return VisibleWindows(x, pid) == before + 1; }, kStepTimeoutMs);
    }

private slots:
    void init() {
        if (!testsupport::InPrivateNetwork()) QSKIP("needs the private network: run under scripts/netns-run");
        for (const char* tool : {"Xvfb", "xdotool", "xclip"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("needs %1 (scripts/setup installs it)").arg(QString::fromLatin1(tool))));
        }
    }

    void contextMenuAndCopyOnTheRealWindow() {
        std::vector<SwitchConfig> switches = {
            testsupport::FleetSwitch(kMacGroup, 0x51, 0x0A4D0033 /*10.77.0.51*/, "admin", "core-1"),
            testsupport::FleetSwitch(kMacGroup, 0x52, 0x0A4D0034 /*10.77.0.52*/, "admin", "edge-2"),
            testsupport::FleetSwitch(kMacGroup, 0x53, 0x0A4D0035 /*10.77.0.53*/, "admin", "dist-3"),
        };
        switches[0].location = "rack 3";
        switches[1].location = "lobby";
        switches[1].dhcp = 1;
        switches[2].location = "hall";
        QSet<QString> expected_rows;
        for (const SwitchConfig& s : switches) expected_rows << RowLine(s);
        SwitchSimProcess sim;
        QVERIFY2(sim.Start(switches), qPrintable(sim.error()));

        XDisplay x;
        QString error;
        QVERIFY2(x.Start(&error), qPrintable(error));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess program;
        QProcessEnvironment env = x.Environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());  // what it remembers stays here
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(testsupport::BinDir() + QStringLiteral("/quorwin-discovery"), {});
        QVERIFY(program.waitForStarted(5000));
        auto stop = qScopeGuard([&] {
            program.terminate();
            if (!program.waitForFinished(5000)) program.kill();
            program.waitForFinished(2000);
        });

        // Its window, given the keyboard (there is no window manager).
        bool found = false;
        const QString id = x.Run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                                            QStringLiteral("--name"), QStringLiteral("^Quorwin Discovery$")},
                                 &found)
                               .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                               .value(0);
        QVERIFY2(found && !id.isEmpty(), qPrintable(QString::fromLocal8Bit(program.readAll())));
        x.Run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});

        // Tab from Exit to the list; Ctrl+A and Ctrl+C until every switch is
        // listed (a broadcast can be lost while the simulator starts).
        x.Keys({QStringLiteral("Tab")});
        QStringList lines;
        const bool listed = QTest::qWaitFor(
            [&] {
                x.Keys({QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
                lines = x.Clipboard().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                return lines.size() == 4;
            },
            20000);
        QVERIFY2(listed, qPrintable(lines.join(QLatin1Char('|'))));
        QCOMPARE(lines.front(), QString::fromLatin1(kTitles));
        QCOMPARE(QSet<QString>(lines.begin() + 1, lines.end()), expected_rows);
        x.Shot(QStringLiteral("list"));

        // One row (the arrows move the selection off the whole list), then
        // the menu by the Menu key: Copy Row (8 down, the separator passed
        // over).
        QString clip = x.Clipboard();
        x.Keys({QStringLiteral("Down"), QStringLiteral("Home")});
        QVERIFY(OpenMenu(x, program.processId(), QStringLiteral("Menu")));
        x.Shot(QStringLiteral("menu"));
        x.Keys({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
                QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
                QStringLiteral("Return")});
        clip = ClipboardChangedFrom(x, clip);
        const QString row = clip.trimmed();
        QVERIFY2(expected_rows.contains(row), qPrintable(clip));
        const QStringList cells = row.split(QLatin1Char('\t'));

        // Shift+F10: Copy MAC Address (6 down), then Copy IP Address (7 down).
        QVERIFY(OpenMenu(x, program.processId(), QStringLiteral("shift+F10")));
        x.Keys({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
                QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")});
        clip = ClipboardChangedFrom(x, clip);
        QCOMPARE(clip, cells[0]);
        QVERIFY(OpenMenu(x, program.processId(), QStringLiteral("shift+F10")));
        x.Keys({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
                QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")});
        clip = ClipboardChangedFrom(x, clip);
        QCOMPARE(clip, cells[1]);

        // Ctrl+F and a few letters: the list narrows to one switch, and
        // Ctrl+C (the list's again, after Tab) copies what is shown.
        x.Keys({QStringLiteral("ctrl+f")});
        QTest::qWait(300);
        x.Shot(QStringLiteral("filter-empty"));
        x.Keys({QStringLiteral("e"), QStringLiteral("d"), QStringLiteral("g"), QStringLiteral("e")});
        QTest::qWait(300);
        x.Shot(QStringLiteral("filter"));
        x.Keys({QStringLiteral("Tab"), QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
        clip = ClipboardChangedFrom(x, clip);
        QCOMPARE(clip, QString::fromLatin1(kTitles) + QLatin1Char('\n') + RowLine(switches[1]) + QLatin1Char('\n'));
        QVERIFY(program.state() == QProcess::Running);
    }
};

QTEST_MAIN(TestDesktop)
#include "tst_desktop_e2e.moc"
