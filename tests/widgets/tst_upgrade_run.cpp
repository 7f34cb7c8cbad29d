// A whole run in the upgrade window with the network stood in for and the
// timings shortened: the Status and icon of every row, the trigger on the
// wire, the image the switch receives, and the ways a run stops.
#include <QHeaderView>
#include <QLineEdit>
#include <QtTest>

#include "protocol/byte_order.h"
#include "protocol/packet_header.h"
#include "protocol/records.h"
#include "protocol/tftp_packets.h"
#include "tst_upgrade_fixture.h"

using namespace upgrade_test;
using quorwin::platform::FindControl;
using quorwin::platform::MessageRecorder;

namespace {

enum class Answer { Accept, Refuse, Silent };

struct FakeNetwork {
    QPointer<COrvandelDlg> main;
    QPointer<CMUpGradedDlg> dlg;
    std::map<uint8_t, Answer> answers;  // by the MAC's last byte
    std::vector<std::vector<uint8_t>> triggers;
    std::vector<uint8_t> stored;  // what the switch wrote
    std::string wrq_name;
    int discoveries = 0;
    int fail_management_at = -1;  // index of the trigger send that fails
    bool fail_wrq = false;
    bool tftp_silent = false;
    bool comes_back = true;

    void Install() {
        quorwin::UpgradeIo io;
        io.send_management = [this](const uint8_t* d, std::size_t n) {
            if (static_cast<int>(triggers.size()) == fail_management_at) return 0;
            triggers.emplace_back(d, d + n);
            const uint8_t who = d[9];
            const Answer a = answers.count(who) ? answers[who] : Answer::Silent;
            // Answered later, from the event loop, as the dispatcher would.
            QTimer::singleShot(0, main, [this, a, who] {
                const quorwin::CommandContext ctx = quorwin::GetCommandContext();
                if (!main || !ctx.upgrade_active || !ctx.trigger_pending || ctx.target_mac[5] != who) return;
                if (a == Answer::Accept) {
                    quorwin::SetTriggerResult(0);
                    main->UpgradeTriggerOk();
                } else if (a == Answer::Refuse) {
                    quorwin::SetTriggerResult(255);
                    quorwin::SetErrorText("Refused because the password is old", 15);
                    main->UpgradeTriggerFail();
                }
            });
            return 1;
        };
        io.send_discovery = [this] {
            ++discoveries;
            if (comes_back) quorwin::SetUpgradeStateIf(quorwin::UPGRADE_STATE_NONE, quorwin::UPGRADE_STATE_SUCCESS);
            return 1;
        };
        io.send_tftp = [this](const uint8_t* d, std::size_t n, uint32_t ip) {
            const quorwin::TftpPacket p = quorwin::ParseTftpPacket(d, n);
            if (p.opcode == quorwin::TFTP_WRQ) {
                if (fail_wrq) return false;
                wrq_name = p.filename;
                stored.clear();
            }
            if (p.opcode == quorwin::TFTP_DATA) stored.insert(stored.end(), p.payload, p.payload + p.payload_len);
            if (tftp_silent) return true;
            const uint16_t block = p.opcode == quorwin::TFTP_DATA ? p.block : 0;
            QTimer::singleShot(0, dlg, [this, block, ip] {
                const auto ack = quorwin::BuildTftpAck(block);
                if (dlg) dlg->OnTftpDatagram(ack.data(), ack.size(), ip);
            });
            return true;
        };
        quorwin::SetUpgradeIoForTesting(io);
    }
};

struct RowTrace {
    QStringList statuses;
    QList<int> images;
};

}  // namespace

class TestUpgradeRun : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_image;
    QByteArray m_imageBytes;
    std::unique_ptr<COrvandelDlg> m_main;
    QPointer<CMUpGradedDlg> m_dlg;
    FakeNetwork m_net;

    void Open(const std::vector<Switch>& switches) {
        m_main = MakeMain(switches);
        std::vector<std::string> ips;
        for (const Switch& s : switches) ips.push_back(s.ip);
        SelectByIp(m_main.get(), ips);
        m_net = FakeNetwork{};
        m_net.main = m_main.get();
        m_main->OnFirmwareUpgrade();
        m_dlg = m_main->UpgradeWindow();
        m_net.dlg = m_dlg;
    }
    int RowOf(const char* ip) const {
        for (int r = 0; r < m_dlg->List()->topLevelItemCount(); ++r)
            if (m_dlg->List()->topLevelItem(r)->text(3) == ip) return r;
        return -1;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_image = m_dir.filePath("fw.bin");
        QFile f(m_image);
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (int i = 0; i < 1300; ++i) m_imageBytes.append(static_cast<char>(i * 31 + 7));
        f.write(m_imageBytes);
        f.close();
        quorwin::SetUpgradeTimingsForTesting(ShortTimings());
    }
    void cleanup() {
        delete m_dlg.data();
        m_main.reset();
        quorwin::SetCommandContext({});
    }

    void runWalksTheDisplayedRowsWithEveryOutcome() {
        const std::string img = m_image.toStdString();
        Open({{0x01, "127.0.0.11", "QS", "pw1", img.c_str()},
              {0x02, "127.0.0.12", "QS", "", img.c_str()},
              {0x03, "127.0.0.13", "QS", "", img.c_str()},
              {0x04, "127.0.0.14", "QS", "", img.c_str(), 3, 2},
              {0x05, "127.0.0.15", "QS"}});
        QVERIFY(m_dlg);
        m_net.answers = {{0x01, Answer::Accept}, {0x02, Answer::Refuse}};
        m_net.Install();
        QMetaObject::invokeMethod(m_dlg, "OnColumnClickUpgradeList", Q_ARG(int, 3));  // IP descending
        QCOMPARE(testsupport::ColumnTexts(m_dlg->List(), 3),
                 QStringList({"127.0.0.15", "127.0.0.14", "127.0.0.13", "127.0.0.12", "127.0.0.11"}));

        std::map<QString, RowTrace> trace;
        auto record = [&] {
            for (int r = 0; r < m_dlg->List()->topLevelItemCount(); ++r) {
                RowTrace& t = trace[m_dlg->List()->topLevelItem(r)->text(3)];
                const QString s = m_dlg->List()->topLevelItem(r)->text(1);
                if (!s.isEmpty() && (t.statuses.isEmpty() || t.statuses.back() != s)) t.statuses << s;
                const int img_now = RowImage(m_dlg->List(), r);
                if (t.images.isEmpty() || t.images.back() != img_now) t.images << img_now;
            }
        };
        connect(m_dlg->List(), &QTreeWidget::itemChanged, this, record);

        MessageRecorder rec;
        FindControl<QPushButton>(m_dlg, 1040)->click();
        QVERIFY(!FindControl<QPushButton>(m_dlg, 1)->isEnabled());
        QVERIFY(m_dlg->RunActive());
        // Sorting is refused while the run holds a row.
        QMetaObject::invokeMethod(m_dlg, "OnColumnClickUpgradeList", Q_ARG(int, 3));
        QCOMPARE(m_dlg->List()->topLevelItem(0)->text(3), QString("127.0.0.15"));

        QTRY_VERIFY_WITH_TIMEOUT(rec.contains("Firmware upgrade finish."), 20000);
        QCOMPARE(rec.count("Firmware upgrade finish."), 1);
        QCOMPARE(rec.messages().size(), 1u);
        QVERIFY(!m_dlg->RunActive());
        for (int id : {1, 1040, 1045, 1047}) QVERIFY(FindControl<QPushButton>(m_dlg, id)->isEnabled());

        QCOMPARE(testsupport::ColumnTexts(m_dlg->List(), 1),
                 QStringList({"Firmware file is not assigned.", "Protocol version error!",
                              "Trigger failure.Device didn't exist!", "Refused because",
                              "Upgrade successful"}));
        const QList<int> expect_images = {2, 2, 2, 2, 1};
        for (int r = 0; r < 5; ++r) QCOMPARE(RowImage(m_dlg->List(), r), expect_images[r]);
        QCOMPARE(trace["127.0.0.11"].statuses,
                 QStringList({"Trigger device...", "TFTP-TX write request...", "TFTP-TX data...",
                              "TFTP-TX finish.Check the device alive?", "Upgrade successful"}));
        QCOMPARE(trace["127.0.0.11"].images, QList<int>({-1, 0, 1}));
        QCOMPARE(trace["127.0.0.13"].images, QList<int>({-1, 0, 2}));
        QCOMPARE(FindControl<QLineEdit>(m_dlg, 1046)->text(), QString("Complete..1300/1300 bytes"));

        // The wire: the silent switch got its trigger and 21 resends.
        int silent = 0;
        for (const auto& t : m_net.triggers) silent += t[9] == 0x03;
        QCOMPARE(silent, 22);
        const std::vector<uint8_t>& first = m_net.triggers.front();
        QCOMPARE(first[9], uint8_t(0x03));  // display order: .13 is the first that is triggered
        const auto accepted = std::find_if(m_net.triggers.begin(), m_net.triggers.end(),
                                           [](const auto& t) { return t[9] == 0x01; });
        QVERIFY(accepted != m_net.triggers.end());
        const std::vector<uint8_t> expect_tlv = {0, 9, 0, 7, 'p', 'w', '1'};
        QCOMPARE(accepted->size(), 47u);
        QCOMPARE(quorwin::GetBe16(accepted->data() + 12), uint16_t(10));
        QVERIFY(std::equal(expect_tlv.begin(), expect_tlv.end(), accepted->begin() + 40));
        QCOMPARE(m_net.wrq_name, m_image.toStdString());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(m_net.stored.data()), int(m_net.stored.size())), m_imageBytes);

        // Path and password are remembered for the switch that was written.
        const uint8_t mac1[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x01};
        const quorwin::DeviceInfo d = m_main->Devices().Get(m_main->FindDeviceByMac(mac1));
        QCOMPARE(std::string(d.firmware_path, d.firmware_path_len), m_image.toStdString());
        QCOMPARE(std::string(d.password, d.password_len), std::string("pw1"));
        QCOMPARE(quorwin::GetCommandContext().upgrade_active, uint8_t(0));
    }

    void rediscoveryWithoutAnAnswerEndsInTimeout() {
        const std::string img = m_image.toStdString();
        Open({{0x01, "127.0.0.11", "QS", "pw", img.c_str()}});
        m_net.answers = {{0x01, Answer::Accept}};
        m_net.comes_back = false;
        m_net.Install();
        MessageRecorder rec;
        m_dlg->StartUpgradeRun();
        QTRY_VERIFY_WITH_TIMEOUT(rec.contains("Firmware upgrade finish."), 20000);
        QCOMPARE(m_dlg->List()->topLevelItem(0)->text(1), QString("Timeout"));
        QCOMPARE(RowImage(m_dlg->List(), 0), 1);
        QCOMPARE(m_net.discoveries, ShortTimings().rediscover_tries);
    }

    void failedFirstSendStopsTheRun_data() {
        QTest::addColumn<bool>("in_write_request");
        QTest::newRow("trigger") << false;
        QTest::newRow("write request") << true;
    }
    void failedFirstSendStopsTheRun() {
        QFETCH(bool, in_write_request);
        const std::string img = m_image.toStdString();
        Open({{0x01, "127.0.0.11", "QS", "pw", img.c_str()}, {0x02, "127.0.0.12", "QS", "pw", img.c_str()}});
        m_net.answers = {{0x01, Answer::Accept}};
        if (in_write_request) m_net.fail_wrq = true;
        else m_net.fail_management_at = 0;
        m_net.Install();
        m_dlg->StartUpgradeRun();
        QTRY_COMPARE(m_dlg->State(), CMUpGradedDlg::RunState::Stopped);
        QCOMPARE(testsupport::ColumnTexts(m_dlg->List(), 1), QStringList({"Network connecting error!", "Network connecting error!"}));
        QCOMPARE(RowImage(m_dlg->List(), 0), 2);
        QCOMPARE(RowImage(m_dlg->List(), 1), 2);
        QVERIFY(!FindControl<QPushButton>(m_dlg, 1)->isEnabled());
        QCOMPARE(quorwin::GetCommandContext().upgrade_active, uint8_t(0));
        m_dlg->reject();  // Escape still closes it
        QTRY_VERIFY(m_dlg.isNull());
    }

    void closingDuringARunLeavesNothingRunning_data() {
        QTest::addColumn<bool>("during_rediscovery");
        QTest::newRow("transfer") << false;
        QTest::newRow("rediscovery") << true;
    }
    void closingDuringARunLeavesNothingRunning() {
        QFETCH(bool, during_rediscovery);
        quorwin::UpgradeTimings slow = ShortTimings();
        slow.rediscover_tries = 1000;
        quorwin::SetUpgradeTimingsForTesting(slow);
        const std::string img = m_image.toStdString();
        Open({{0x01, "127.0.0.11", "QS", "pw", img.c_str()}});
        m_net.answers = {{0x01, Answer::Accept}};
        m_net.tftp_silent = !during_rediscovery;
        m_net.comes_back = false;
        m_net.Install();
        MessageRecorder rec;
        m_dlg->StartUpgradeRun();
        const auto wanted = during_rediscovery ? CMUpGradedDlg::RunState::Rediscovering
                                               : CMUpGradedDlg::RunState::Transferring;
        QTRY_COMPARE(m_dlg->State(), wanted);
        if (during_rediscovery) QTRY_VERIFY(m_net.discoveries >= 2);
        QObject* timer_owner = m_dlg;
        QPointer<QObject> gone(timer_owner);
        m_dlg->close();
        QTRY_VERIFY(gone.isNull());
        QCOMPARE(quorwin::GetCommandContext().upgrade_active, uint8_t(0));
        QVERIFY(m_main->UpgradeWindow() == nullptr);
        m_main->UpgradeTriggerOk();  // a late answer reaches nothing
        QVERIFY(!rec.contains("Firmware upgrade finish."));
        quorwin::SetUpgradeTimingsForTesting(ShortTimings());
    }
};

QTEST_MAIN(TestUpgradeRun)
#include "tst_upgrade_run.moc"
