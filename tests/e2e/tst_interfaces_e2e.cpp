// SPDX-License-Identifier: GPL-3.0-or-later
// A computer with two adapters: the default route on one (qw0), a switch
// cabled to the other (qw2, no route but its own subnet). Every management
// datagram must leave on both, or the switch on the second link is never
// found. Only inside `scripts/netns-run --second-link`.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "platform/dialog_units.h"
#include "platform/ip_address_edit.h"
#include "protocol/address_rules.h"
#include "protocol/management_socket.h"
#include "protocol/session.h"
#include "settings/configuration_set_dlg.h"
#include "settings/dhcp_refresh_dlg.h"
#include "support/address_text.h"
#include "support/cli_process.h"
#include "support/device_list_wait.h"
#include "support/list_rows.h"
#include "support/message_log.h"
#include "support/modal_driver.h"
#include "support/replies.h"
#include "support/real_session.h"
#include "support/request_bytes.h"
#include "support/sim_record.h"
#include "support/switchsim_process.h"
#include "support/udp_listener.h"
#include "upgrade/upgrade_dlg.h"

using quorwin::platform::FindControl;
using quorwin::sim::RecordedDatagram;
using quorwin::sim::SwitchConfig;
using testsupport::IpText;
using testsupport::MacText;
using testsupport::OnOwnSubnet;
using testsupport::FleetSwitch;
using testsupport::UpgradeTarget;

namespace {

constexpr uint16_t kLocalPort = 19840;
constexpr uint16_t kRemotePort = 19842;
constexpr uint32_t kNear = 0x0A4D0001;   // 10.77.0.1 on qw0
constexpr uint32_t kNear2 = 0x0A4E0001;  // 10.78.0.1 on qw2
constexpr int kTimeoutMs = 30000;

QByteArray Env(const char* name) { return qgetenv(name); }
bool SecondLink() { return !Env("QUORWIN_FAR2_NS").isEmpty(); }

// --- raw sockets on the far side of each link --------------------------------

using testsupport::Fd;

// A UDP socket on 0.0.0.0:`port` inside the namespace `ns`, made on a thread
// of its own (setns changes only the calling thread), so the test stays in
// the near namespace. -1 on failure.
int ListenerIn(const QByteArray& ns, uint16_t port) {
    int result = -1;
    std::thread worker([&] {
        const int nsfd = open(("/run/netns/" + ns.toStdString()).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsfd < 0) return;
        if (setns(nsfd, CLONE_NEWNET) == 0) result = testsupport::OpenUdpListener(port);
        close(nsfd);
    });
    worker.join();
    return result;
}

// Every datagram that arrives until `quiet_ms` pass without one (at most 16).
std::vector<testsupport::HeardDatagram> Listen(int fd, int quiet_ms) {
    std::vector<testsupport::HeardDatagram> out;
    testsupport::HeardDatagram h;
    for (int i = 0; i < 16 && testsupport::ReceiveDatagram(fd, quiet_ms, &h); ++i) out.push_back(std::move(h));
    return out;
}

// Runs a command of this namespace's network setup; true when it exited 0.
bool Net(const QString& program, const QStringList& args, QString* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        return false;
    }
    if (output) *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// What a test did to the near namespace's links, undone when it goes out of
// scope, so a failing check leaves the next test the network it expects.
class NetChange {
public:
    NetChange() = default;
    ~NetChange() {
        for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
    }
    NetChange(const NetChange&) = delete;
    NetChange& operator=(const NetChange&) = delete;

    // Datagrams to the switches' port leaving on `interface` are refused by
    // the kernel: the send on that interface fails (EPERM).
    bool RefuseOn(const QString& interface) {
        if (!table_) {
            const QString chain = QStringLiteral("{ type filter hook output priority 0; }");
            if (!Net(QStringLiteral("nft"), {QStringLiteral("add"), QStringLiteral("table"), QStringLiteral("ip"),
                                            QStringLiteral("qwtest")}))
                return false;
            undo_.push_back([] {
                Net(QStringLiteral("nft"),
                    {QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("ip"), QStringLiteral("qwtest")});
            });
            table_ = true;
            if (!Net(QStringLiteral("nft"), {QStringLiteral("add"), QStringLiteral("chain"), QStringLiteral("ip"),
                                            QStringLiteral("qwtest"), QStringLiteral("out"), chain}))
                return false;
        }
        return Net(QStringLiteral("nft"),
                   {QStringLiteral("add"), QStringLiteral("rule"), QStringLiteral("ip"), QStringLiteral("qwtest"),
                    QStringLiteral("out"), QStringLiteral("oifname"), interface, QStringLiteral("udp"),
                    QStringLiteral("dport"), QString::number(kRemotePort), QStringLiteral("drop")});
    }
    // The adapter unplugged: the link goes down, and comes back up afterwards
    // with the routes through it (the kernel drops them with the link and
    // restores only the subnet's own).
    bool Down(const QString& interface) {
        QString routes;
        if (!Net(QStringLiteral("ip"), {QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("show"),
                                        QStringLiteral("dev"), interface},
                 &routes))
            return false;
        undo_.push_back([interface, routes] {
            Net(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), interface, QStringLiteral("up")});
            for (const QString& line : routes.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                QStringList args{QStringLiteral("route"), QStringLiteral("replace")};
                args << line.split(QLatin1Char(' '), Qt::SkipEmptyParts) << QStringLiteral("dev") << interface;
                Net(QStringLiteral("ip"), args);
            }
        });
        return Net(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), interface, QStringLiteral("down")});
    }

private:
    bool table_ = false;
    std::vector<std::function<void()>> undo_;
};

// --- a simulator in either far namespace ----------------------------------------

// quorwin-switchsim in the namespace named by `ns_variable`, its switch
// addresses on that link's far interface, images kept in its folder.
// (testsupport::SwitchSimProcess knows the first far namespace only.)
class LinkSim {
public:
    LinkSim(const char* ns_variable, const char* if_variable) : ns_(Env(ns_variable)), if_(Env(if_variable)) {}
    ~LinkSim() { Stop(); }
    LinkSim(const LinkSim&) = delete;
    LinkSim& operator=(const LinkSim&) = delete;

    bool Start(const std::vector<SwitchConfig>& switches) {
        const QString config = dir_.filePath(QStringLiteral("switches.ini"));
        const QString ready = dir_.filePath(QStringLiteral("ready"));
        if (ns_.isEmpty() || if_.isEmpty() || !dir_.isValid() || !QDir().mkpath(ImageDir()) ||
            !quorwin::sim::WriteConfigFile(config.toStdString(), switches)) {
            error_ = QStringLiteral("no namespace, interface or folder for the simulator");
            return false;
        }
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("ip"),
                       {QStringLiteral("netns"), QStringLiteral("exec"), QString::fromLocal8Bit(ns_),
                        testsupport::BinDir() + QStringLiteral("/quorwin-switchsim"), QStringLiteral("--config"), config,
                        QStringLiteral("--ready-file"), ready, QStringLiteral("--record"),
                        dir_.filePath(QStringLiteral("record")), QStringLiteral("--add-addresses"),
                        QStringLiteral("--interface"), QString::fromLocal8Bit(if_), QStringLiteral("--image-dir"),
                        ImageDir()});
        if (!process_.waitForStarted(5000)) {
            error_ = QStringLiteral("cannot start ip netns exec");
            return false;
        }
        for (int i = 0; i < 750 && !QFile::exists(ready); ++i) {
            if (process_.state() == QProcess::NotRunning) break;
            process_.waitForFinished(20);
        }
        if (!QFile::exists(ready)) {
            error_ = QStringLiteral("switchsim did not come up: ") + QString::fromLocal8Bit(process_.readAll());
            Stop();
            return false;
        }
        return true;
    }
    // SIGTERM: the record is flushed and the added addresses removed.
    void Stop() {
        if (process_.state() == QProcess::NotRunning) return;
        if (process_.processId() > 0) ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    std::vector<RecordedDatagram> Record() const {
        std::vector<RecordedDatagram> out;
        quorwin::sim::ReadRecordFile(dir_.filePath(QStringLiteral("record")).toStdString(), &out);
        return out;
    }
    QByteArray StoredImage(const SwitchConfig& s) const {
        QFile f(ImageDir() + QLatin1Char('/') + MacText(s.mac).remove(QLatin1Char('-')) + QStringLiteral(".bin"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QString error() const { return error_; }

private:
    QString ImageDir() const { return dir_.filePath(QStringLiteral("images")); }

    QByteArray ns_, if_;
    QTemporaryDir dir_;
    QProcess process_;
    QString error_;
};

// The MAC group of this file's switches.
constexpr uint8_t kMacGroup = 0x0A;

// Discovery broadcasts from this computer a simulator heard.
int DiscoveriesHeard(const LinkSim& sim) {
    int n = 0;
    for (const RecordedDatagram& d : sim.Record())
        if (d.dst_port == kRemotePort && d.bytes.size() >= 40 && d.bytes[13] == 1 &&
            (d.src_ip == kNear || d.src_ip == kNear2))
            ++n;
    return n;
}

// quorwin-cli's --json switches: each MAC with the interfaces it answered
// on, sorted.
QMap<QString, QStringList> HeardOn(const QByteArray& json) {
    QMap<QString, QStringList> out;
    for (const QJsonValue& v : QJsonDocument::fromJson(json).array()) {
        QStringList names;
        for (const QJsonValue& n : v.toObject().value(QLatin1String("interface")).toArray()) names << n.toString();
        names.sort();
        out.insert(v.toObject().value(QLatin1String("mac")).toString(), names);
    }
    return out;
}

}  // namespace

class TestInterfacesE2e : public QObject {
    Q_OBJECT
private:
    testsupport::MessageLog m_messages;
    std::unique_ptr<quorwin::Session> m_session;
    std::unique_ptr<COrvandelDlg> m_main;
    QPointer<CMUpGradedDlg> m_upgrade;
    QTemporaryDir m_dir;

    // The main window, its discovery repeated (bounded) until `count` switches are listed.
    bool OpenMain(int count) {
        m_session = testsupport::MakeRealSession();
        m_main = std::make_unique<COrvandelDlg>(*m_session, &m_messages);
        UpgradeWindowOptions options;
        options.timings.resend_ms = 150;
        options.timings.post_transfer_wait_ms = 100;
        options.timings.rediscover_first_ms = 100;
        options.timings.rediscover_interval_ms = 100;
        options.timings.rediscover_tries = 60;
        m_main->SetUpgradeOptionsForTesting(options);
        if (!m_main->OnInitDialog()) return false;
        m_main->show();
        return testsupport::WaitUntilListed(*m_main, count);
    }
    // The switch's row in the main window's list, or -1.
    int Row(const SwitchConfig& s) const { return testsupport::RowWithText(m_main->DeviceList(), COL_MAC, MacText(s.mac)); }
    QString Text(const SwitchConfig& s, int column) const {
        return testsupport::RowText(m_main->DeviceList(), Row(s), column);
    }
    bool Select(const SwitchConfig& s) {
        m_main->DeviceList()->clearSelection();
        const int row = Row(s);
        if (row >= 0) testsupport::SelectRow(m_main->DeviceList(), row);
        return row >= 0;
    }
    QString UpgradeStatus(const SwitchConfig& s) const {
        const QTreeWidget* list = m_upgrade->List();
        for (int r = 0; r < list->topLevelItemCount(); ++r)
            if (list->topLevelItem(r)->text(CMUpGradedDlg::COL_IP) == IpText(s.ip))
                return list->topLevelItem(r)->text(CMUpGradedDlg::COL_STATUS);
        return QStringLiteral("<no row>");
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void init() {
        if (!testsupport::InPrivateNetwork()) QSKIP("needs the private network: run under scripts/netns-run");
        if (!SecondLink())
            QSKIP("needs a second link (QUORWIN_FAR2_NS unset): run under scripts/netns-run --second-link");
        m_messages.clear();
    }
    void cleanup() {
        delete m_upgrade.data();
        m_main.reset();
        m_session.reset();
    }

    // The interface list the broadcasts use: each broadcast-capable link
    // once with its index and address, loopback never; the subnet rule's own
    // list still has every address, loopback included.
    void broadcastInterfacesOfTheComputer() {
        std::vector<quorwin::BroadcastInterface> rows;
        QVERIFY(quorwin::ReadBroadcastInterfaces(&rows));
        QCOMPARE(int(rows.size()), 2);
        QCOMPARE(QString::fromStdString(rows[0].name), QStringLiteral("qw0"));
        QCOMPARE(rows[0].index, if_nametoindex("qw0"));
        QCOMPARE(rows[0].address, kNear);
        QCOMPARE(QString::fromStdString(rows[1].name), QStringLiteral("qw2"));
        QCOMPARE(rows[1].index, if_nametoindex("qw2"));
        QCOMPARE(rows[1].address, kNear2);
        QVERIFY(rows[0].index != 0 && rows[1].index != 0);

        std::vector<quorwin::LocalInterface> local;
        QVERIFY(quorwin::ReadLocalInterfaces(&local));
        QCOMPARE(int(local.size()), 3);
        QCOMPARE(quorwin::NotOnLocalSubnetOf(0x7F000002, local), 0);  // loopback's /8
        QCOMPARE(quorwin::NotOnLocalSubnetOf(0x0A4E0063, local), 0);  // 10.78.0.99
        QCOMPARE(quorwin::NotOnLocalSubnetOf(0x0A4F0001, local), 1);  // 10.79.0.1
    }

    // One discovery on the session's UDP socket: a listener on the far end of
    // each link hears it exactly once, the same 40 bytes, from that link's
    // own address; a link that refuses the datagram or is down does not keep
    // it off the other; nothing leaving at all is the usual error.
    void everyInterfaceGetsTheDatagram_data() {
        QTest::addColumn<QStringList>("refused");  // interfaces whose sends fail
        QTest::addColumn<QStringList>("down");     // interfaces taken down
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("via");      // LastSendInterfaces
        QTest::newRow("both links") << QStringList{} << QStringList{} << 1
                                    << QStringList{QStringLiteral("qw0 10.77.0.1"), QStringLiteral("qw2 10.78.0.1")};
        QTest::newRow("second link refuses") << QStringList{QStringLiteral("qw2")} << QStringList{} << 1
                                             << QStringList{QStringLiteral("qw0 10.77.0.1")};
        QTest::newRow("default route's link refuses") << QStringList{QStringLiteral("qw0")} << QStringList{} << 1
                                                      << QStringList{QStringLiteral("qw2 10.78.0.1")};
        QTest::newRow("second link down") << QStringList{} << QStringList{QStringLiteral("qw2")} << 1
                                          << QStringList{QStringLiteral("qw0 10.77.0.1")};
        QTest::newRow("both refuse") << QStringList{QStringLiteral("qw0"), QStringLiteral("qw2")} << QStringList{} << 0
                                     << QStringList{};
        // No interface can broadcast: the one plain send of old, which finds
        // no route either.
        QTest::newRow("both down") << QStringList{} << QStringList{QStringLiteral("qw0"), QStringLiteral("qw2")} << 0
                                   << QStringList{};
    }
    void everyInterfaceGetsTheDatagram() {
        QFETCH(QStringList, refused);
        QFETCH(QStringList, down);
        QFETCH(int, result);
        QFETCH(QStringList, via);

        Fd far(ListenerIn(Env("QUORWIN_FAR_NS"), kRemotePort));
        Fd far2(ListenerIn(Env("QUORWIN_FAR2_NS"), kRemotePort));
        QVERIFY(far.get() >= 0 && far2.get() >= 0);
        NetChange change;
        for (const QString& i : refused)
            if (!change.RefuseOn(i)) QSKIP("nft cannot add a rule here: the refused-send cases need it");
        for (const QString& i : down) QVERIFY(change.Down(i));

        quorwin::Session session;
        session.SetSessionParams({kLocalPort, 0x51570001, kRemotePort});
        QCOMPARE(quorwin::OpenManagementSocket(session, m_messages), 1);
        QCOMPARE(quorwin::SendDiscovery(session, m_messages), result);
        QStringList sent_via;
        for (const std::string& s : session.Transport().LastSendInterfaces()) sent_via << QString::fromStdString(s);
        QCOMPARE(sent_via, via);
        if (result == 1) {
            QVERIFY(m_messages.messages.empty());
        } else {
            QCOMPARE(int(m_messages.messages.size()), 1);
            QCOMPARE(QString::fromStdString(m_messages.messages[0].text),
                     QStringLiteral("No switches found. Please check the link status of your PC's Ethernet connection."));
        }

        const std::vector<uint8_t> discovery = testsupport::RequestHeader({0, 0, 0, 0, 0, 0}, 1, 0);
        const struct {
            const Fd& fd;
            const char* name;
            uint32_t from;
        } ends[] = {{far, "qw0", kNear}, {far2, "qw2", kNear2}};
        for (const auto& end : ends) {
            const bool expected = via.filter(QLatin1String(end.name) + QLatin1Char(' ')).size() == 1;
            const std::vector<testsupport::HeardDatagram> heard = Listen(end.fd.get(), expected ? 1000 : 300);
            QCOMPARE(int(heard.size()), expected ? 1 : 0);
            if (!expected) continue;
            QCOMPARE(heard[0].bytes, discovery);
            QCOMPARE(heard[0].source, end.from);
            QCOMPARE(int(heard[0].source_port), int(kLocalPort));
            QCOMPARE(heard[0].destination, 0xFFFFFFFFu);
        }
    }

    // The main window on its real socket with a switch behind each adapter:
    // both are listed; a configuration set and a DHCP refresh of a switch on
    // the second link reach it, byte for byte (and, being broadcasts, the
    // first link too); an upgrade of another one there stores its image.
    void mainWindowWorksSwitchesOnBothLinks() {
        const SwitchConfig a = OnOwnSubnet(UpgradeTarget(kMacGroup, 1, 0x0A4D0015));  // 10.77.0.21, first link
        const SwitchConfig b = OnOwnSubnet(UpgradeTarget(kMacGroup, 2, 0x0A4E0015));  // 10.78.0.21, second link
        const SwitchConfig c = OnOwnSubnet(UpgradeTarget(kMacGroup, 3, 0x0A4E0016));  // 10.78.0.22, second link
        LinkSim sim1("QUORWIN_FAR_NS", "QUORWIN_FAR_IF");
        LinkSim sim2("QUORWIN_FAR2_NS", "QUORWIN_FAR2_IF");
        QVERIFY2(sim1.Start({a}), qPrintable(sim1.error()));
        QVERIFY2(sim2.Start({b, c}), qPrintable(sim2.error()));
        QVERIFY(OpenMain(3));
        QCOMPARE(Text(a, COL_IP), QStringLiteral("10.77.0.21"));
        QCOMPARE(Text(b, COL_IP), QStringLiteral("10.78.0.21"));
        QCOMPARE(Text(c, COL_IP), QStringLiteral("10.78.0.22"));

        // Configuration of b: new address, names, DHCP off.
        QVERIFY(Select(b));
        const uint16_t seq_set = m_session->GetRequestSequence();
        testsupport::ModalOutcome set_dialog;
        testsupport::DriveModal(
            [](QDialog* d) {
                FindControl<quorwin::platform::IpAddressEdit>(d, IDC_CFG_IP)->setValue(0x0A4E001F);  // 10.78.0.31
                FindControl<QLineEdit>(d, IDC_CFG_SYSTEM_NAME)->setText(QStringLiteral("edge-2"));
                FindControl<QLineEdit>(d, IDC_CFG_LOCATION)->setText(QStringLiteral("lab-2"));
                FindControl<QLineEdit>(d, IDC_CFG_PASSWORD)->setText(QStringLiteral("pw"));
                FindControl<QAbstractButton>(d, IDC_CFG_SET)->click();
            },
            &set_dialog);
        m_main->OnConfigurationSetting();
        QVERIFY(set_dialog.shown);
        QTRY_COMPARE_WITH_TIMEOUT(m_messages.count("Set Succesful"), 1, kTimeoutMs);
        QCOMPARE(Text(b, COL_IP), QStringLiteral("10.78.0.31"));
        QCOMPARE(Text(b, COL_SYSTEM_NAME), QStringLiteral("edge-2"));
        QCOMPARE(Text(b, COL_LOCATION), QStringLiteral("lab-2"));

        // DHCP refresh of b: the switch's pool hands out 10.78.0.200.
        QVERIFY(Select(b));
        const uint16_t seq_refresh = m_session->GetRequestSequence();
        testsupport::ModalOutcome refresh_dialog;
        testsupport::DriveModal(
            [](QDialog* d) {
                FindControl<QLineEdit>(d, IDC_DHCP_PASSWORD)->setText(QStringLiteral("pw"));
                FindControl<QAbstractButton>(d, IDC_DHCP_APPLY)->click();
            },
            &refresh_dialog);
        m_main->OnDhcpRefresh();
        QVERIFY(refresh_dialog.shown);
        QTRY_COMPARE_WITH_TIMEOUT(m_messages.count("DHCP refresh successful"), 1, kTimeoutMs);
        QCOMPARE(Text(b, COL_IP), QStringLiteral("10.78.0.200"));

        // Upgrade of c over TFTP to its address on the second link.
        const QByteArray image = testsupport::FirmwareImage("2.0.7", 1500);
        const QString path = m_dir.filePath(QStringLiteral("second-link.bin"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(image) == image.size());
        }
        QVERIFY(Select(c));
        m_main->OnFirmwareUpgrade();
        m_upgrade = m_main->UpgradeWindow();
        QVERIFY(m_upgrade);
        FindControl<QLineEdit>(m_upgrade, 1044)->setText(path);
        FindControl<QLineEdit>(m_upgrade, 1048)->setText(QStringLiteral("pw"));
        FindControl<QPushButton>(m_upgrade, 1047)->click();
        FindControl<QPushButton>(m_upgrade, 1040)->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_messages.contains("Firmware upgrade finish."), kTimeoutMs);
        QCOMPARE(UpgradeStatus(c), QStringLiteral("Upgrade successful"));
        QCOMPARE(m_messages.count("Set Succesful"), 1);
        QCOMPARE(m_messages.count("DHCP refresh successful"), 1);
        QCOMPARE(int(m_messages.messages.size()), 3);

        sim1.Stop();
        sim2.Stop();
        QCOMPARE(sim2.StoredImage(c), image);

        std::vector<uint8_t> want_set = testsupport::RequestHeader(b.mac, 3, seq_set);
        testsupport::AppendTextField(&want_set, 9, "pw");
        testsupport::AppendTextField(&want_set, 1, "QS-2400");
        testsupport::AppendTextField(&want_set, 2, "edge-2");
        testsupport::AppendTextField(&want_set, 3, "lab-2");
        testsupport::AppendAddressField(&want_set, 4, 0x0A4E001F);
        testsupport::AppendAddressField(&want_set, 6, 0x0A4E0001);
        testsupport::AppendAddressField(&want_set, 5, 0xFFFFFF00);
        want_set.insert(want_set.end(), {0, 10, 0, 6, 0, 0});
        std::vector<uint8_t> want_refresh = testsupport::RequestHeader(b.mac, 13, seq_refresh);
        testsupport::AppendTextField(&want_refresh, 9, "pw");

        // Each link got each settings request once, from its own address;
        // after them come the upgrade's triggers (command 10) for c.
        const struct {
            const LinkSim& sim;
            uint32_t from;
        } links[] = {{sim1, kNear}, {sim2, kNear2}};
        for (const auto& link : links) {
            const auto requests = testsupport::ManagementRequests(link.sim.Record());
            QVERIFY(requests.size() >= 3);
            QCOMPARE(requests[0].bytes, want_set);
            QCOMPARE(requests[1].bytes, want_refresh);
            for (const auto& r : requests) QCOMPARE(r.src_ip, link.from);
            for (std::size_t i = 2; i < requests.size(); ++i) {
                QCOMPARE(int(requests[i].bytes[13]), 10);
                QCOMPARE(std::vector<uint8_t>(requests[i].bytes.begin() + 4, requests[i].bytes.begin() + 10),
                         std::vector<uint8_t>(c.mac.begin(), c.mac.end()));
            }
        }
        // The image went straight to c's address on the second link.
        int tftp_to_c = 0;
        for (const RecordedDatagram& d : sim2.Record())
            if (d.dst_port == 69 && d.dst_ip == c.ip && d.src_ip == kNear2) ++tftp_to_c;
        QVERIFY(tftp_to_c >= 4);  // write request and three data blocks
    }

    // quorwin-cli with a switch behind each adapter, one more behind both
    // (the same MAC answering on each link) and another host of the first
    // link answering as a switch all the while: --interface keeps the
    // broadcast to the links named and takes only the answers arriving
    // there, and each switch's record tells where it answered.
    void cliDiscoverKeepsToTheInterfacesNamed() {
        const SwitchConfig a = OnOwnSubnet(FleetSwitch(kMacGroup, 0x21, 0x0A4D0029, "pw"));     // 10.77.0.41
        const SwitchConfig b = OnOwnSubnet(FleetSwitch(kMacGroup, 0x22, 0x0A4E0029, "pw"));     // 10.78.0.41
        const SwitchConfig twin = OnOwnSubnet(FleetSwitch(kMacGroup, 0x23, 0x0A4D002B, "pw"));  // both links
        LinkSim sim1("QUORWIN_FAR_NS", "QUORWIN_FAR_IF");
        LinkSim sim2("QUORWIN_FAR2_NS", "QUORWIN_FAR2_IF");
        QVERIFY2(sim1.Start({a, twin}), qPrintable(sim1.error()));
        QVERIFY2(sim2.Start({b, twin}), qPrintable(sim2.error()));
        Fd impostor(ListenerIn(Env("QUORWIN_FAR_NS"), 19850));
        QVERIFY(impostor.get() >= 0);
        const int on = 1;
        QCOMPARE(setsockopt(impostor.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
        const quorwin::DeviceInfo forged = testsupport::SampleDevice(41);
        const std::vector<uint8_t> forged_reply = testsupport::DescriptionReply(forged);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kLocalPort);
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);

        const QString qw0 = QStringLiteral("qw0"), qw2 = QStringLiteral("qw2");
        const QString ma = MacText(a.mac), mb = MacText(b.mac), mt = MacText(twin.mac);
        const QString mf = QString::fromStdString(quorwin::FormatMacAddress(forged.mac));
        const QMap<QString, QStringList> everyone{{ma, {qw0}}, {mb, {qw2}}, {mt, {qw0, qw2}}, {mf, {qw0}}};
        const struct {
            const char* name;
            QByteArrayList interfaces;
            QMap<QString, QStringList> listed;
        } cases[] = {
            {"every interface", {}, everyone},
            {"first link", {"qw0"}, {{ma, {qw0}}, {mt, {qw0}}, {mf, {qw0}}}},
            {"second link", {"qw2"}, {{mb, {qw2}}, {mt, {qw2}}}},
            {"both links", {"qw0", "qw2"}, everyone},
        };
        for (const auto& c : cases) {
            QByteArrayList args{"discover", "--json", "--timeout", "1200"};
            for (const QByteArray& i : c.interfaces) args << "--interface" << i;
            testsupport::CliProcess cli;
            QVERIFY2(cli.Start(args), c.name);
            // The impostor answers ten times while the command listens.
            for (int i = 0; i < 10; ++i) {
                sendto(impostor.get(), forged_reply.data(), forged_reply.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            const testsupport::CliRun r = cli.Finish();
            QVERIFY2(r.finished && r.code == 0, qPrintable(QLatin1String(c.name) + QLatin1Char(' ') + QString::fromLocal8Bit(r.err)));
            QCOMPARE(HeardOn(r.out), c.listed);
        }

        // In CSV the switch heard on both links is one row, both interfaces
        // in its last cell.
        const testsupport::CliRun csv = testsupport::RunCli(
            {"discover", "--csv", "--timeout", "1200", "--interface", "qw2", "--interface", "qw0"});
        QCOMPARE(csv.code, 0);
        const QList<QByteArray> lines = csv.out.trimmed().split('\n');
        QVERIFY2(lines[0].endsWith(",loader,interface"), lines[0].constData());
        QCOMPARE(int(lines.size()), 4);
        int twin_rows = 0;
        for (const QByteArray& line : lines.mid(1)) {
            if (!line.startsWith(mt.toLatin1() + ',')) continue;
            ++twin_rows;
            QVERIFY2(line.endsWith(",\"qw0,qw2\"") || line.endsWith(",\"qw2,qw0\""), line.constData());
        }
        QCOMPARE(twin_rows, 1);
        QVERIFY2(csv.out.contains(ma.toLatin1() + ",10.77.0.41,") && csv.out.contains(",qw0\n"), csv.out.constData());
        QVERIFY2(csv.out.contains(mb.toLatin1() + ",10.78.0.41,") && csv.out.contains(",qw2\n"), csv.out.constData());

        // Each link heard the discovery of every run that named it or named
        // none: three of the four above, and the CSV run.
        sim1.Stop();
        sim2.Stop();
        QCOMPARE(DiscoveriesHeard(sim1), 4);
        QCOMPARE(DiscoveriesHeard(sim2), 4);
    }

    // watch --interface qw2 follows the second link's switches alone: the
    // first link's switch never appears, the one on both links appears once;
    // an interface the computer lacks ends it before any discovery.
    void cliWatchKeepsToTheInterfaceNamed() {
        const SwitchConfig a = OnOwnSubnet(FleetSwitch(kMacGroup, 0x41, 0x0A4D003D, "pw"));     // 10.77.0.61
        const SwitchConfig b = OnOwnSubnet(FleetSwitch(kMacGroup, 0x42, 0x0A4E003D, "pw"));     // 10.78.0.61
        const SwitchConfig twin = OnOwnSubnet(FleetSwitch(kMacGroup, 0x43, 0x0A4D003F, "pw"));  // both links
        LinkSim sim1("QUORWIN_FAR_NS", "QUORWIN_FAR_IF");
        LinkSim sim2("QUORWIN_FAR2_NS", "QUORWIN_FAR2_IF");
        QVERIFY2(sim1.Start({a, twin}), qPrintable(sim1.error()));
        QVERIFY2(sim2.Start({b, twin}), qPrintable(sim2.error()));

        testsupport::CliProcess watch;
        QVERIFY(watch.Start({"watch", "--interface", "qw2", "--events", "-", "--test-interval-ms", "400",
                             "--timeout", "300"}));
        // Several discoveries: the first link's switch would have appeared.
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        QCOMPARE(::kill(static_cast<pid_t>(watch.pid()), SIGTERM), 0);
        const testsupport::CliRun r = watch.Finish(10000);
        QVERIFY2(r.finished && r.code == 0, r.err.constData());
        QStringList appeared;
        for (const QByteArray& line : r.out.split('\n')) {
            if (line.trimmed().isEmpty()) continue;
            const QJsonObject event = QJsonDocument::fromJson(line).object();
            QVERIFY2(!event.isEmpty(), line.constData());
            if (event.value(QStringLiteral("event")).toString() == QStringLiteral("appeared")) {
                appeared << event.value(QStringLiteral("mac")).toString();
            }
        }
        appeared.sort();
        QStringList expected{MacText(b.mac), MacText(twin.mac)};
        expected.sort();
        QCOMPARE(appeared, expected);

        const testsupport::CliRun refused = testsupport::RunCli({"watch", "--interface", "qw9", "--json"});
        QCOMPARE(refused.code, 2);
        QVERIFY2(refused.err.contains("\"bad_input\"") && refused.err.contains("qw9"), refused.err.constData());
        sim1.Stop();
        sim2.Stop();
    }

    // upgrade --all with --interface qw2: only the second link's switch takes
    // the image; the first link's, of the same product, is never asked.
    void cliUpgradeAllKeepsToTheInterfaceNamed() {
        const SwitchConfig a = OnOwnSubnet(UpgradeTarget(kMacGroup, 0x31, 0x0A4D0033));  // 10.77.0.51
        const SwitchConfig b = OnOwnSubnet(UpgradeTarget(kMacGroup, 0x32, 0x0A4E0033));  // 10.78.0.51
        LinkSim sim1("QUORWIN_FAR_NS", "QUORWIN_FAR_IF");
        LinkSim sim2("QUORWIN_FAR2_NS", "QUORWIN_FAR2_IF");
        QVERIFY2(sim1.Start({a}), qPrintable(sim1.error()));
        QVERIFY2(sim2.Start({b}), qPrintable(sim2.error()));
        const QByteArray image = testsupport::FirmwareImage("2.0.7", 1500);
        const QString path = m_dir.filePath(QStringLiteral("one-link.bin"));
        const QString password = m_dir.filePath(QStringLiteral("one-link.pw"));
        for (const auto& [file, bytes] : {std::pair{path, image}, std::pair{password, QByteArray("pw\n")}}) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
            QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        const testsupport::CliRun r = testsupport::RunCli(
            {"upgrade", "--image", QFile::encodeName(path), "--all", "--product", "QS-2400", "--interface", "qw2",
             "--password-file", QFile::encodeName(password), "--timeout", "800", "--test-timings",
             "100,100,100,100,60", "--json"});
        QVERIFY2(r.finished && r.code == 0, r.err.constData());
        const QJsonArray rows = QJsonDocument::fromJson(r.out).array();
        QCOMPARE(int(rows.size()), 1);
        QCOMPARE(rows[0].toObject().value(QLatin1String("mac")).toString(), MacText(b.mac));
        QCOMPARE(rows[0].toObject().value(QLatin1String("result")).toString(), QStringLiteral("ok"));

        sim1.Stop();
        sim2.Stop();
        QCOMPARE(sim2.StoredImage(b), image);
        QCOMPARE(sim1.StoredImage(a), QByteArray("<missing>"));
        // Nothing of the run reached the first link.
        for (const RecordedDatagram& d : sim1.Record()) QVERIFY(d.src_ip != kNear && d.src_ip != kNear2);
    }
};

QTEST_MAIN(TestInterfacesE2e)
#include "tst_interfaces_e2e.moc"
