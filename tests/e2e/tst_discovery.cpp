// SPDX-License-Identifier: GPL-3.0-or-later
// The whole main window with its real socket against simulated switches
// running as their own process in the far namespace. Only inside
// scripts/netns-run.
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTreeView>
#include <memory>

#include "app/main_window.h"
#include "protocol/message.h"
#include "protocol/session.h"
#include "support/list_rows.h"
#include "support/message_log.h"
#include "support/real_session.h"
#include "support/switchsim_process.h"

using quorwin::sim::SwitchConfig;
using testsupport::FleetSwitch;
using testsupport::MessageLog;
using testsupport::SwitchSimProcess;

namespace {

constexpr int kListTimeoutMs = 20000;

// The MAC group of this file's switches; they have no password.
constexpr uint8_t kMacGroup = 0x00;

QSet<QString> MacTexts(const QTreeView* list) {
    const QStringList macs = testsupport::ColumnTexts(list, COL_MAC);
    return QSet<QString>(macs.begin(), macs.end());
}

// Checks that every datagram of `record` is a 40-byte discovery broadcast
// from the management port; returns how many there were.
int DiscoveryBroadcasts(const std::vector<quorwin::sim::RecordedDatagram>& record) {
    int n = 0;
    for (const auto& d : record) {
        if (d.bytes.size() != 40 || d.bytes[13] != 1 || d.dst_ip != 0xFFFFFFFFu || d.dst_port != 19842 ||
            d.src_port != 19840)
            return -1;
        ++n;
    }
    return n;
}

const char kPortInUse[] =
    "System resource allocate error(1001).\nUDP port 19840 is already in use by another program "
    "(another Quorwin Discovery?). Close it and try again.";

}  // namespace

class TestDiscovery : public QObject {
    Q_OBJECT
private slots:
    void init() {
        if (!testsupport::InPrivateNetwork()) QSKIP("needs the private network: run under scripts/netns-run");
    }

    void allOfAFullSubnetAreListedOnce() {
        SwitchConfig many = FleetSwitch(kMacGroup, 0, 0x0A4D0100 /*10.77.1.0*/, "", "sw-%d");
        many.count = 256;
        SwitchSimProcess sim;
        QVERIFY2(sim.Start({many}), qPrintable(sim.error()));

        MessageLog messages;
        const auto session = testsupport::MakeRealSession();
        COrvandelDlg dlg(*session, &messages);
        QVERIFY(dlg.OnInitDialog());
        dlg.show();
        QTRY_COMPARE_WITH_TIMEOUT(testsupport::RowCount(dlg.DeviceList()), 256, kListTimeoutMs);
        QCOMPARE(dlg.Devices().Count(), 256);
        QCOMPARE(MacTexts(dlg.DeviceList()).size(), 256);
        QVERIFY(messages.messages.empty());

        // Discover again: the list empties at once and fills again, once each.
        dlg.OnDiscover();
        QVERIFY(testsupport::RowCount(dlg.DeviceList()) < 256);
        QTRY_COMPARE_WITH_TIMEOUT(testsupport::RowCount(dlg.DeviceList()), 256, kListTimeoutMs);
        QCOMPARE(MacTexts(dlg.DeviceList()).size(), 256);

        sim.Stop();
        // The program sent exactly the two 40-byte discovery broadcasts.
        const auto record = sim.Record();
        QCOMPARE(int(record.size()), 2);
        for (const auto& d : record) {
            QCOMPARE(int(d.bytes.size()), 40);
            QCOMPARE(d.dst_ip, 0xFFFFFFFFu);
            QCOMPARE(int(d.dst_port), 19842);
            QCOMPARE(int(d.src_port), 19840);
        }
    }

    void faultyRepliesListNothing() {
        std::vector<SwitchConfig> switches;
        SwitchConfig foreign = FleetSwitch(kMacGroup, 1, 0x0A4D0011, "", "foreign");
        foreign.foreign_product_id = true;
        switches.push_back(foreign);
        SwitchConfig flag2 = FleetSwitch(kMacGroup, 2, 0x0A4D0012, "", "flag2");
        flag2.reply_flag = 2;
        switches.push_back(flag2);
        // (A datagram that ends inside a field head is read on as zeros, as
        // the decoder defines, and is listed: not a case for this test.)
        for (int m = 1; m <= 2; ++m) {
            SwitchConfig broken = FleetSwitch(kMacGroup, static_cast<uint8_t>(2 + m),
                                              0x0A4D0012u + static_cast<uint32_t>(m), "", "broken");
            broken.malformed_tlv = m;
            switches.push_back(broken);
        }
        SwitchConfig tooLong = FleetSwitch(kMacGroup, 6, 0x0A4D0016, "", "long");
        tooLong.long_text = true;
        switches.push_back(tooLong);
        SwitchConfig loader = FleetSwitch(kMacGroup, 7, 0x0A4D0017, "", "loader");
        loader.loader = true;
        loader.dhcp = 1;
        switches.push_back(loader);
        // Answers last, so every faulty reply has been handled when it shows.
        SwitchConfig late = FleetSwitch(kMacGroup, 8, 0x0A4D0018, "", "late");
        late.delay_ms = 400;
        late.dhcp = 1;
        switches.push_back(late);

        SwitchSimProcess sim;
        QVERIFY2(sim.Start(switches), qPrintable(sim.error()));
        MessageLog messages;
        const auto session = testsupport::MakeRealSession();
        COrvandelDlg dlg(*session, &messages);
        QVERIFY(dlg.OnInitDialog());
        dlg.show();
        QTRY_COMPARE_WITH_TIMEOUT(testsupport::RowCount(dlg.DeviceList()), 2, kListTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(MacTexts(dlg.DeviceList()).contains(QStringLiteral("02-51-57-00-00-08")),
                                 kListTimeoutMs);
        QCOMPARE(MacTexts(dlg.DeviceList()),
                 (QSet<QString>{QStringLiteral("02-51-57-00-00-07"), QStringLiteral("02-51-57-00-00-08")}));
        QCOMPARE(dlg.Devices().Count(), 2);
        QVERIFY(messages.messages.empty());

        for (int i = 0; i < 2; ++i) {
            const QStringList row = testsupport::RowTexts(dlg.DeviceList(), i);
            if (row[COL_SYSTEM_NAME] == QStringLiteral("loader")) {
                QCOMPARE(row[COL_DHCP], QStringLiteral(" "));
                QCOMPARE(row[COL_IP], QStringLiteral("10.77.0.23"));
            } else {
                QCOMPARE(row[COL_SYSTEM_NAME], QStringLiteral("late"));
                QCOMPARE(row[COL_DHCP], QStringLiteral("Enable"));
                QCOMPARE(row[COL_VERSION], QStringLiteral("2.001.002"));
            }
        }
    }

    // Start-up while another program holds the management port: the window
    // says so, stays inert and sends nothing, and the failure leaves nothing
    // behind (the holder keeps working; once the port is free the program
    // starts normally).
    void portAlreadyInUseAtStartUp_data() {
        QTest::addColumn<bool>("holderIsAWindow");
        QTest::newRow("plain UDP socket") << false;
        QTest::newRow("another main window") << true;
    }
    void portAlreadyInUseAtStartUp() {
        QFETCH(bool, holderIsAWindow);
        const SwitchConfig s = FleetSwitch(kMacGroup, 0x20, 0x0A4D0020, "", "only");
        SwitchSimProcess sim;
        QVERIFY2(sim.Start({s}), qPrintable(sim.error()));

        // The holder: a bare socket, or a whole main window that started first.
        std::unique_ptr<testsupport::PortHolder> socketHolder;
        MessageLog otherMessages;
        std::unique_ptr<quorwin::Session> otherSession;
        std::unique_ptr<COrvandelDlg> other;
        if (holderIsAWindow) {
            otherSession = testsupport::MakeRealSession();
            other = std::make_unique<COrvandelDlg>(*otherSession, &otherMessages);
            QVERIFY(other->OnInitDialog());
            QTRY_COMPARE_WITH_TIMEOUT(testsupport::RowCount(other->DeviceList()), 1, kListTimeoutMs);
        } else {
            socketHolder = std::make_unique<testsupport::PortHolder>(19840);
            QVERIFY2(socketHolder->Holding(), qPrintable(socketHolder->error()));
        }

        MessageLog messages;
        const auto session = testsupport::MakeRealSession();
        auto dlg = std::make_unique<COrvandelDlg>(*session, &messages);
        QVERIFY(!dlg->OnInitDialog());
        QCOMPARE(int(messages.messages.size()), 1);
        QCOMPARE(messages.messages[0].text, std::string(kPortInUse));
        QCOMPARE(messages.messages[0].caption, std::string("Error"));
        QCOMPARE(messages.messages[0].icon, int(quorwin::ICON_ERROR));

        // Inert: no columns, no rows, no socket, nothing watched.
        dlg->show();
        QCOMPARE(dlg->DeviceList()->model()->columnCount(), 0);
        QCOMPARE(testsupport::RowCount(dlg->DeviceList()), 0);
        QVERIFY(!dlg->SocketNotificationsEnabled());
        QVERIFY(!session->Transport().IsOpen());
        // Discover on it finds no socket to send from.
        dlg->Button(IDC_DISCOVER)->click();
        QCOMPARE(int(messages.messages.size()), 2);
        QCOMPARE(messages.messages[1].text, std::string("System resource allocate error(1002)."));
        QCOMPARE(messages.messages[1].caption, std::string("Error"));

        if (holderIsAWindow) {
            // The window that holds the port still finds the switch; the
            // failed one hears none of the replies.
            other->OnDiscover();
            QTRY_COMPARE_WITH_TIMEOUT(testsupport::RowCount(other->DeviceList()), 1, kListTimeoutMs);
            QVERIFY(otherMessages.messages.empty());
            QCOMPARE(testsupport::RowCount(dlg->DeviceList()), 0);
        } else {
            // Once the port is free the program starts as usual: the failed
            // start kept no socket behind.
            socketHolder->Release();
            MessageLog laterMessages;
            const auto laterSession = testsupport::MakeRealSession();
            COrvandelDlg later(*laterSession, &laterMessages);
            QVERIFY(later.OnInitDialog());
            QTRY_COMPARE_WITH_TIMEOUT(testsupport::RowCount(later.DeviceList()), 1, kListTimeoutMs);
            QVERIFY(laterMessages.messages.empty());
        }
        QCOMPARE(int(messages.messages.size()), 2);

        sim.Stop();
        // Only the working window's discoveries reached the switch: the two of
        // the window that held the port, or the one of the later start.
        QCOMPARE(DiscoveryBroadcasts(sim.Record()), holderIsAWindow ? 2 : 1);
        dlg.reset();
        other.reset();
    }
};

QTEST_MAIN(TestDiscovery)
#include "tst_discovery.moc"
