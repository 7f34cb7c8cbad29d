// The whole main window with its real socket against simulated switches
// running as their own process in the far namespace. Only inside
// scripts/netns-run.
#include <QSet>
#include <QTest>
#include <QTreeWidget>

#include "app/main_window.h"
#include "protocol/management_socket.h"
#include "platform/message_box.h"
#include "protocol/session_params.h"
#include "support/switchsim_process.h"

using quorwin::sim::SwitchConfig;
using testsupport::SwitchSimProcess;

namespace {

constexpr int kListTimeoutMs = 20000;

SwitchConfig Switch(uint8_t last, uint32_t ip, const char* name) {
    SwitchConfig s;
    s.mac = {0x02, 0x51, 0x57, 0x00, 0x00, last};
    s.ip = ip;
    s.system_name = name;
    return s;
}

QSet<QString> MacTexts(const QTreeWidget* list) {
    QSet<QString> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(0);
    return out;
}

}  // namespace

class TestDiscovery : public QObject {
    Q_OBJECT
private slots:
    void init() {
        if (!testsupport::InPrivateNetwork()) QSKIP("needs the private network: run under scripts/netns-run");
    }
    void cleanup() { quorwin::CloseManagementSocket(); }

    void allOfAFullSubnetAreListedOnce() {
        SwitchConfig many = Switch(0, 0x0A4D0100 /*10.77.1.0*/, "sw-%d");
        many.count = 256;
        SwitchSimProcess sim;
        QVERIFY2(sim.Start({many}), qPrintable(sim.error()));

        quorwin::platform::MessageRecorder messages;
        COrvandelDlg dlg;
        QVERIFY(dlg.OnInitDialog());
        dlg.show();
        QTRY_COMPARE_WITH_TIMEOUT(dlg.DeviceList()->topLevelItemCount(), 256, kListTimeoutMs);
        QCOMPARE(dlg.Devices().Count(), 256);
        QCOMPARE(MacTexts(dlg.DeviceList()).size(), 256);
        QVERIFY(messages.messages().empty());

        // Discover again: the list empties at once and fills again, once each.
        dlg.OnDiscover();
        QVERIFY(dlg.DeviceList()->topLevelItemCount() < 256);
        QTRY_COMPARE_WITH_TIMEOUT(dlg.DeviceList()->topLevelItemCount(), 256, kListTimeoutMs);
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
        SwitchConfig foreign = Switch(1, 0x0A4D0011, "foreign");
        foreign.foreign_product_id = true;
        switches.push_back(foreign);
        SwitchConfig flag2 = Switch(2, 0x0A4D0012, "flag2");
        flag2.reply_flag = 2;
        switches.push_back(flag2);
        // (A datagram that ends inside a field head is read on as zeros, as
        // the decoder defines, and is listed: not a case for this test.)
        for (int m = 1; m <= 2; ++m) {
            SwitchConfig broken = Switch(static_cast<uint8_t>(2 + m), 0x0A4D0012u + static_cast<uint32_t>(m), "broken");
            broken.malformed_tlv = m;
            switches.push_back(broken);
        }
        SwitchConfig tooLong = Switch(6, 0x0A4D0016, "long");
        tooLong.long_text = true;
        switches.push_back(tooLong);
        SwitchConfig loader = Switch(7, 0x0A4D0017, "loader");
        loader.loader = true;
        loader.dhcp = 1;
        switches.push_back(loader);
        // Answers last, so every faulty reply has been handled when it shows.
        SwitchConfig late = Switch(8, 0x0A4D0018, "late");
        late.delay_ms = 400;
        late.dhcp = 1;
        switches.push_back(late);

        SwitchSimProcess sim;
        QVERIFY2(sim.Start(switches), qPrintable(sim.error()));
        quorwin::platform::MessageRecorder messages;
        COrvandelDlg dlg;
        QVERIFY(dlg.OnInitDialog());
        dlg.show();
        QTRY_COMPARE_WITH_TIMEOUT(dlg.DeviceList()->topLevelItemCount(), 2, kListTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(MacTexts(dlg.DeviceList()).contains("02-51-57-00-00-08"), kListTimeoutMs);
        QCOMPARE(MacTexts(dlg.DeviceList()), (QSet<QString>{"02-51-57-00-00-07", "02-51-57-00-00-08"}));
        QCOMPARE(dlg.Devices().Count(), 2);
        QVERIFY(messages.messages().empty());

        for (int i = 0; i < 2; ++i) {
            const QTreeWidgetItem* row = dlg.DeviceList()->topLevelItem(i);
            if (row->text(4) == "loader") {
                QCOMPARE(row->text(6), QString(" "));
                QCOMPARE(row->text(1), QString("10.77.0.23"));
            } else {
                QCOMPARE(row->text(4), QString("late"));
                QCOMPARE(row->text(6), QString("Enable"));
                QCOMPARE(row->text(2), QString("2.001.002"));
            }
        }
    }
};

QTEST_MAIN(TestDiscovery)
#include "tst_discovery.moc"
