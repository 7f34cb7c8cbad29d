// A whole run in the upgrade window with the network stood in for and the
// timings shortened: the Status and icon of every row, the trigger on the
// wire, the image the switch receives, and the ways a run stops.
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <map>

#include "protocol/byte_order.h"
#include "protocol/packet_header.h"
#include "protocol/records.h"
#include "protocol/tftp_packets.h"
#include "support/request_bytes.h"
#include "tst_upgrade_fixture.h"

using namespace upgrade_test;
using quorwin::platform::FindControl;

Q_DECLARE_METATYPE(CMUpGradedDlg::RunState)

namespace {

enum class Answer { Accept, Refuse, Silent };

QString Hex(const std::vector<uint8_t>& bytes) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex(' '));
}

QStringList Texts(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* t : texts) out << QString::fromLatin1(t);
    return out;
}

// The switches at the other end. What the window broadcasts is read from the
// fake transport as it leaves: a trigger is answered (or not) by a reply
// datagram through the main window's read, as a socket delivers it, and a
// discovery broadcast by the switch last written, once it is back. TFTP goes
// through UpgradeWindowOptions::send_tftp and is acknowledged block by block.
class FakeSwitches {
public:
    FakeSwitches(UpgradeFixture& u, std::vector<Switch> switches) : u_(u), switches_(std::move(switches)) {
        poll_.setInterval(1);
        QObject::connect(&poll_, &QTimer::timeout, [this] { AnswerWhatWasSent(); });
        poll_.start();
    }

    UpgradeWindowOptions Options(const quorwin::UpgradeTimings& timings) {
        UpgradeWindowOptions o;
        o.timings = timings;
        o.send_tftp = [this](const uint8_t* d, std::size_t n, uint32_t ip) { return OnTftp(d, n, ip); };
        return o;
    }

    // The management datagrams sent so far with this command, in order.
    std::vector<std::vector<uint8_t>> Sent(uint16_t command) const {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& s : u_.f.Sent()) {
            if (s.bytes.size() >= quorwin::kHeaderSize && quorwin::GetBe16(s.bytes.data() + 12) == command) {
                out.push_back(s.bytes);
            }
        }
        return out;
    }
    int Discoveries() const { return static_cast<int>(Sent(quorwin::CMD_DISCOVER).size()); }

    std::map<uint8_t, Answer> answers;  // by the MAC's last byte; Silent when absent
    bool fail_wrq = false;
    bool tftp_silent = false;
    bool comes_back = true;
    // The switch being written answers another host's discovery at every
    // TFTP datagram it gets (replies are broadcast), until its reboot.
    bool answers_others = false;
    std::vector<uint8_t> stored;  // what the switch last written wrote
    std::map<uint32_t, std::vector<uint8_t>> stored_by_ip;  // what each switch wrote
    std::string wrq_name;

private:
    void AnswerWhatWasSent() {
        for (; seen_ < u_.f.Sent().size(); ++seen_) {
            const std::vector<uint8_t> d = u_.f.Sent()[seen_].bytes;  // a copy: answering may send more
            if (d.size() < quorwin::kHeaderSize) continue;
            const uint16_t command = quorwin::GetBe16(d.data() + 12);
            if (command == quorwin::CMD_UPGRADE_TRIGGER) AnswerTrigger(d);
            if (command == quorwin::CMD_DISCOVER) AnswerDiscovery();
        }
    }
    void AnswerTrigger(const std::vector<uint8_t>& trigger) {
        std::array<uint8_t, 6> mac{};
        std::copy(trigger.begin() + 4, trigger.begin() + 10, mac.begin());
        const uint16_t sequence = quorwin::GetBe16(trigger.data() + 26);
        const auto a = answers.find(mac[5]);
        if (a == answers.end() || a->second == Answer::Silent) return;
        if (a->second == Answer::Accept) {
            u_.f.Deliver(testsupport::ResultReply(quorwin::CMD_UPGRADE_TRIGGER_REPLY, 0, mac, sequence));
        } else {
            // A switch's own text: 15 bytes, the most a message holds.
            u_.f.Deliver(testsupport::ResultReply(quorwin::CMD_UPGRADE_TRIGGER_REPLY, 255, mac, sequence,
                                                  testsupport::kTestProductId, "Refused because"));
        }
    }
    void AnswerDiscovery() {
        if (!comes_back) return;
        for (const Switch& s : switches_) {
            if (stored_by_ip.count(quorwin::HostOrderAddress(s.ip)) != 0) {
                u_.f.Deliver(testsupport::DescriptionReply(MakeDevice(s)));
            }
        }
    }
    bool OnTftp(const uint8_t* d, std::size_t n, uint32_t ip) {
        const quorwin::TftpPacket p = quorwin::ParseTftpPacket(d, n);
        if (p.opcode == quorwin::TFTP_WRQ) {
            if (fail_wrq) return false;
            wrq_name = p.filename;
            stored.clear();
            stored_by_ip[ip].clear();
        }
        if (p.opcode == quorwin::TFTP_DATA) {
            stored.insert(stored.end(), p.payload, p.payload + p.payload_len);
            stored_by_ip[ip].insert(stored_by_ip[ip].end(), p.payload, p.payload + p.payload_len);
        }
        if (tftp_silent) return true;
        const uint16_t block = p.opcode == quorwin::TFTP_DATA ? p.block : 0;
        // Answered later, from the event loop, as the socket would.
        QTimer::singleShot(0, u_.window.data(), [this, block, ip] {
            const auto ack = quorwin::BuildTftpAck(block);
            if (u_.window) u_.window->OnTftpDatagram(ack.data(), ack.size(), ip);
        });
        if (answers_others) {
            for (const Switch& s : switches_) {
                if (quorwin::HostOrderAddress(s.ip) != ip) continue;
                QTimer::singleShot(0, u_.window.data(),
                                   [this, s] { u_.f.Deliver(testsupport::DescriptionReply(MakeDevice(s))); });
            }
        }
        return true;
    }

    UpgradeFixture& u_;
    std::vector<Switch> switches_;
    QTimer poll_;
    std::size_t seen_ = 0;
};

struct RowTrace {
    QStringList statuses;
    QList<int> images;
};

// While it lives, answers every message box that comes up over the upgrade
// window with `answer`, and notes what each asked.
class QuestionAnswerer {
public:
    struct Seen {
        QString text, title;
        bool no_is_default = false;
        Qt::WindowModality modality = Qt::NonModal;
        QWidget* parent = nullptr;
    };
    explicit QuestionAnswerer(QMessageBox::StandardButton answer) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            seen.push_back({box->text(), box->windowTitle(),
                            box->defaultButton() != nullptr && box->defaultButton() == box->button(QMessageBox::No),
                            box->windowModality(), box->parentWidget()});
            if (QAbstractButton* b = box->button(answer)) b->click();
            else box->reject();
        });
        timer_.start();
    }
    std::vector<Seen> seen;

private:
    QTimer timer_;
};

}  // namespace

class TestUpgradeRun : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_image;
    QByteArray m_imageBytes;
    std::unique_ptr<UpgradeFixture> m_u;
    std::unique_ptr<FakeSwitches> m_net;
    QPointer<CMUpGradedDlg> m_dlg;

    void Open(const std::vector<Switch>& switches, const quorwin::UpgradeTimings& timings = ShortTimings()) {
        m_u = std::make_unique<UpgradeFixture>(switches);
        m_net = std::make_unique<FakeSwitches>(*m_u, switches);
        std::vector<std::string> ips;
        for (const Switch& s : switches) ips.push_back(s.ip);
        m_dlg = m_u->Open(ips, m_net->Options(timings));
    }
    testsupport::MessageLog& Messages() { return m_u->f.messages; }
    bool RunUnderWay() const { return m_u->f.session.UpgradeRunActive(); }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_image = m_dir.filePath(QStringLiteral("fw.bin"));
        QFile f(m_image);
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (int i = 0; i < 1300; ++i) m_imageBytes.append(static_cast<char>(i * 31 + 7));
        f.write(m_imageBytes);
        f.close();
    }
    void cleanup() {
        // The window first: its run and the stand-ins work on the others.
        if (m_u) delete m_u->window.data();
        m_net.reset();
        m_u.reset();
    }

    void runWalksTheDisplayedRowsWithEveryOutcome() {
        const std::string img = m_image.toStdString();
        Open({{0x01, "127.0.0.11", "QS", "pw1", img.c_str(), 2, 2, "1.0.2"},
              {0x02, "127.0.0.12", "QS", "", img.c_str(), 2, 2, "0.9.1"},
              {0x03, "127.0.0.13", "QS", "", img.c_str()},
              {0x04, "127.0.0.14", "QS", "", img.c_str(), 3, 2},
              {0x05, "127.0.0.15", "QS"}});
        QVERIFY(m_dlg);
        m_net->answers = {{0x01, Answer::Accept}, {0x02, Answer::Refuse}};
        QMetaObject::invokeMethod(m_dlg, "OnColumnClickUpgradeList", Q_ARG(int, CMUpGradedDlg::COL_IP));  // descending
        QCOMPARE(testsupport::ColumnTexts(m_dlg->List(), CMUpGradedDlg::COL_IP),
                 Texts({"127.0.0.15", "127.0.0.14", "127.0.0.13", "127.0.0.12", "127.0.0.11"}));

        std::map<QString, RowTrace> trace;
        auto record = [&] {
            for (int r = 0; r < m_dlg->List()->topLevelItemCount(); ++r) {
                RowTrace& t = trace[m_dlg->List()->topLevelItem(r)->text(CMUpGradedDlg::COL_IP)];
                const QString s = m_dlg->List()->topLevelItem(r)->text(CMUpGradedDlg::COL_STATUS);
                if (!s.isEmpty() && (t.statuses.isEmpty() || t.statuses.back() != s)) t.statuses << s;
                const int img_now = RowImage(m_dlg->List(), r);
                if (t.images.isEmpty() || t.images.back() != img_now) t.images << img_now;
            }
        };
        connect(m_dlg->List(), &QTreeWidget::itemChanged, this, record);

        FindControl<QPushButton>(m_dlg, 1040)->click();
        QVERIFY(!FindControl<QPushButton>(m_dlg, 1)->isEnabled());
        QVERIFY(m_dlg->RunActive());
        // Sorting is refused while the run holds a row.
        QMetaObject::invokeMethod(m_dlg, "OnColumnClickUpgradeList", Q_ARG(int, CMUpGradedDlg::COL_IP));
        QCOMPARE(m_dlg->List()->topLevelItem(0)->text(CMUpGradedDlg::COL_IP), QStringLiteral("127.0.0.15"));

        QTRY_VERIFY_WITH_TIMEOUT(Messages().contains("Firmware upgrade finish."), 20000);
        QCOMPARE(Messages().count("Firmware upgrade finish."), 1);
        QCOMPARE(Messages().messages.size(), std::size_t(1));
        QVERIFY(!m_dlg->RunActive());
        for (int id : {1, 1040, 1045, 1047}) QVERIFY(FindControl<QPushButton>(m_dlg, id)->isEnabled());

        QCOMPARE(testsupport::ColumnTexts(m_dlg->List(), CMUpGradedDlg::COL_STATUS),
                 Texts({"Firmware file is not assigned.", "Protocol version error!",
                        "Trigger failure.Device didn't exist!", "Refused because", "Upgrade successful"}));
        const QList<int> expect_images = {CMUpGradedDlg::ICON_FAILED, CMUpGradedDlg::ICON_FAILED,
                                          CMUpGradedDlg::ICON_FAILED, CMUpGradedDlg::ICON_FAILED,
                                          CMUpGradedDlg::ICON_DONE};
        for (int r = 0; r < 5; ++r) QCOMPARE(RowImage(m_dlg->List(), r), expect_images[r]);
        QCOMPARE(trace[QStringLiteral("127.0.0.11")].statuses,
                 Texts({"Trigger device...", "TFTP-TX write request...", "TFTP-TX data...",
                        "TFTP-TX finish.Check the device alive?", "Upgrade successful"}));
        QCOMPARE(trace[QStringLiteral("127.0.0.11")].images,
                 QList<int>({-1, CMUpGradedDlg::ICON_ACTIVE, CMUpGradedDlg::ICON_DONE}));
        QCOMPARE(trace[QStringLiteral("127.0.0.13")].images,
                 QList<int>({-1, CMUpGradedDlg::ICON_ACTIVE, CMUpGradedDlg::ICON_FAILED}));
        QCOMPARE(FindControl<QLineEdit>(m_dlg, 1046)->text(), QStringLiteral("Complete..1300/1300 bytes"));
        // Before and after at a glance: .11 came back reporting what it had
        // before, and is marked; .12 was refused and shows what it has.
        QTreeWidgetItem* back = m_dlg->List()->topLevelItem(4);
        QCOMPARE(back->text(CMUpGradedDlg::COL_FIRMWARE),
                 QString::fromUtf8("1.0.2 \u2192 1.0.2 (version unchanged)"));
        QVERIFY(back->toolTip(CMUpGradedDlg::COL_STATUS).contains(QStringLiteral("version unchanged")));
        QCOMPARE(back->text(CMUpGradedDlg::COL_STATUS), QStringLiteral("Upgrade successful"));
        QCOMPARE(m_dlg->List()->topLevelItem(3)->text(CMUpGradedDlg::COL_FIRMWARE), QStringLiteral("0.9.1"));
        QVERIFY(m_dlg->List()->topLevelItem(3)->toolTip(CMUpGradedDlg::COL_STATUS).isEmpty());

        // The wire: the silent switch got its trigger and 21 resends.
        const auto triggers = m_net->Sent(quorwin::CMD_UPGRADE_TRIGGER);
        QVERIFY(!triggers.empty());
        QCOMPARE(std::count_if(triggers.begin(), triggers.end(), [](const auto& t) { return t[9] == 0x03; }),
                 std::ptrdiff_t(22));
        QCOMPARE(triggers.front()[9], uint8_t(0x03));  // display order: .13 is the first that is triggered
        for (const auto& s : m_u->f.Sent()) QCOMPARE(s.port, testsupport::TestSession().remote_port);
        const auto accepted =
            std::find_if(triggers.begin(), triggers.end(), [](const auto& t) { return t[9] == 0x01; });
        QVERIFY(accepted != triggers.end());
        // The refused answer to .12 took sequence 0: the next trigger carries 1.
        std::vector<uint8_t> expect = testsupport::RequestHeader(MacOf(0x01), quorwin::CMD_UPGRADE_TRIGGER, 1);
        expect[11] = 3;  // interface version
        testsupport::AppendTextField(&expect, quorwin::TLV_PASSWORD, "pw1");
        QCOMPARE(Hex(*accepted), Hex(expect));
        QCOMPARE(m_net->wrq_name, m_image.toStdString());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(m_net->stored.data()), qsizetype(m_net->stored.size())),
                 m_imageBytes);

        // Path and password are remembered for the switch that was written.
        const std::array<uint8_t, 6> mac1 = MacOf(0x01);
        const quorwin::DeviceInfo d = m_u->Main().Devices().Get(m_u->Main().FindDeviceByMac(mac1.data()));
        QCOMPARE(std::string(d.firmware_path, d.firmware_path_len), m_image.toStdString());
        QCOMPARE(std::string(d.password, d.password_len), std::string("pw1"));
        QVERIFY(!RunUnderWay());
    }

    void rediscoveryWithoutAnAnswerEndsInTimeout() {
        const std::string img = m_image.toStdString();
        Open({{0x01, "127.0.0.11", "QS", "pw", img.c_str()}});
        m_net->answers = {{0x01, Answer::Accept}};
        m_net->comes_back = false;
        m_dlg->StartUpgradeRun();
        QTRY_VERIFY_WITH_TIMEOUT(Messages().contains("Firmware upgrade finish."), 20000);
        QCOMPARE(m_dlg->List()->topLevelItem(0)->text(CMUpGradedDlg::COL_STATUS), QStringLiteral("Timeout"));
        QCOMPARE(RowImage(m_dlg->List(), 0), CMUpGradedDlg::ICON_DONE);
        QCOMPARE(m_net->Discoveries(), ShortTimings().rediscover_tries);
    }

    // The switch answers discoveries of others while it takes its image (the
    // last one after its final block): none of that is its return.
    void answersBeforeTheRebootAreNotTheReturn_data() {
        QTest::addColumn<bool>("comesBack");
        QTest::addColumn<QString>("status");
        QTest::newRow("never comes back") << false << "Timeout";
        QTest::newRow("comes back") << true << "Upgrade successful";
    }
    void answersBeforeTheRebootAreNotTheReturn() {
        QFETCH(bool, comesBack);
        QFETCH(QString, status);
        const std::string img = m_image.toStdString();
        Open({{0x01, "127.0.0.11", "QS", "pw", img.c_str()}});
        m_net->answers = {{0x01, Answer::Accept}};
        m_net->answers_others = true;
        m_net->comes_back = comesBack;
        m_dlg->StartUpgradeRun();
        QTRY_VERIFY_WITH_TIMEOUT(Messages().contains("Firmware upgrade finish."), 20000);
        QCOMPARE(m_dlg->List()->topLevelItem(0)->text(CMUpGradedDlg::COL_STATUS), status);
        if (!comesBack) QCOMPARE(m_net->Discoveries(), ShortTimings().rediscover_tries);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(m_net->stored.data()), qsizetype(m_net->stored.size())),
                 m_imageBytes);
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
        m_net->answers = {{0x01, Answer::Accept}};
        if (in_write_request) m_net->fail_wrq = true;
        else m_u->f.transport->FailSendAt(m_u->f.transport->SendAttempts());  // the first trigger
        m_dlg->StartUpgradeRun();
        QTRY_COMPARE(m_dlg->State(), CMUpGradedDlg::RunState::Stopped);
        QCOMPARE(testsupport::ColumnTexts(m_dlg->List(), CMUpGradedDlg::COL_STATUS),
                 Texts({"Network connecting error!", "Network connecting error!"}));
        QCOMPARE(RowImage(m_dlg->List(), 0), CMUpGradedDlg::ICON_FAILED);
        QCOMPARE(RowImage(m_dlg->List(), 1), CMUpGradedDlg::ICON_FAILED);
        QVERIFY(!FindControl<QPushButton>(m_dlg, 1)->isEnabled());
        QVERIFY(!RunUnderWay());
        m_dlg->reject();  // Escape still closes it
        QTRY_VERIFY(m_dlg.isNull());
    }

    void haltedRunLeavesTheMainWindowListingSwitches() {
        const std::string img = m_image.toStdString();
        Open({{0x01, "127.0.0.11", "QS"}, {0x02, "127.0.0.12", "QS", "pw", img.c_str()}});
        QVERIFY(m_dlg);
        // The second row's switch is no longer in the upgrade list.
        quorwin::UpgradeList& list = m_u->f.session.UpgradeListRecord();
        const int k = list.FindUpgradeEntryByIp("127.0.0.12");
        QVERIFY(k >= 0);
        list.entries[static_cast<std::size_t>(k)].ip_address = quorwin::HostOrderAddress("127.0.0.99");
        m_dlg->StartUpgradeRun();
        QTRY_COMPARE(m_dlg->State(), CMUpGradedDlg::RunState::Halted);
        QCOMPARE(Messages().count("The device is not found in upgrade-list."), 1);
        QCOMPARE(Messages().messages.back().caption, std::string("Error"));
        QCOMPARE(m_dlg->List()->topLevelItem(0)->text(CMUpGradedDlg::COL_STATUS),
                 QStringLiteral("Firmware file is not assigned."));

        // With the halted window still open, a discovery reply is listed.
        const int before = testsupport::RowCount(m_u->Main().DeviceList());
        m_u->f.Add(MakeDevice({0x07, "127.0.0.17", "QS-N"}));
        QCOMPARE(testsupport::RowCount(m_u->Main().DeviceList()), before + 1);
        QVERIFY(testsupport::ColumnTexts(m_u->Main().DeviceList(), COL_IP).contains(QStringLiteral("127.0.0.17")));
        QVERIFY(!RunUnderWay());
        QVERIFY(!m_u->Main().UpgradeRunActive());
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
        const std::string img = m_image.toStdString();
        Open({{0x01, "127.0.0.11", "QS", "pw", img.c_str()}}, slow);
        m_net->answers = {{0x01, Answer::Accept}};
        m_net->tftp_silent = !during_rediscovery;
        m_net->comes_back = false;
        m_dlg->StartUpgradeRun();
        const auto wanted = during_rediscovery ? CMUpGradedDlg::RunState::Rediscovering
                                               : CMUpGradedDlg::RunState::Transferring;
        QTRY_COMPARE(m_dlg->State(), wanted);
        if (during_rediscovery) QTRY_VERIFY(m_net->Discoveries() >= 2);
        QPointer<QObject> gone(m_dlg.data());
        m_dlg->close();
        QTRY_VERIFY(gone.isNull());
        QVERIFY(!RunUnderWay());
        QVERIFY(m_u->Main().UpgradeWindow() == nullptr);
        // A late answer reaches nothing.
        QVERIFY(m_u->f.session.UpgradeListener() == nullptr);
        m_u->f.Deliver(testsupport::ResultReply(quorwin::CMD_UPGRADE_TRIGGER_REPLY, 0, MacOf(0x01),
                                                m_u->f.session.GetRequestSequence()));
        QVERIFY(!Messages().contains("Firmware upgrade finish."));
    }

    void everyWaitIsAPreciseTimerOfTheWindow_data() {
        QTest::addColumn<int>("resend");
        QTest::addColumn<int>("postTransfer");
        QTest::addColumn<int>("firstDiscovery");
        QTest::addColumn<int>("betweenDiscoveries");
        QTest::addColumn<bool>("answers");
        QTest::addColumn<bool>("tftpAnswers");
        QTest::addColumn<int>("discoveriesSent");
        QTest::addColumn<CMUpGradedDlg::RunState>("state");
        // The wait under test is 43001 ms, so its timer is known by its interval.
        using S = CMUpGradedDlg::RunState;
        QTest::newRow("trigger resend") << 43001 << 20 << 20 << 10 << false << true << 0 << S::Triggering;
        QTest::newRow("TFTP resend") << 43001 << 20 << 20 << 10 << true << false << 0 << S::Transferring;
        QTest::newRow("after the transfer") << 15 << 43001 << 20 << 10 << true << true << 0 << S::PostTransferWait;
        QTest::newRow("before the first discovery") << 15 << 20 << 43001 << 10 << true << true << 0 << S::Rediscovering;
        QTest::newRow("between discoveries") << 15 << 20 << 20 << 43001 << true << true << 1 << S::Rediscovering;
    }
    void everyWaitIsAPreciseTimerOfTheWindow() {
        QFETCH(int, resend);
        QFETCH(int, postTransfer);
        QFETCH(int, firstDiscovery);
        QFETCH(int, betweenDiscoveries);
        QFETCH(bool, answers);
        QFETCH(bool, tftpAnswers);
        QFETCH(int, discoveriesSent);
        QFETCH(CMUpGradedDlg::RunState, state);
        constexpr int kWait = 43001;
        quorwin::UpgradeTimings t;
        t.resend_ms = resend;
        t.post_transfer_wait_ms = postTransfer;
        t.rediscover_first_ms = firstDiscovery;
        t.rediscover_interval_ms = betweenDiscoveries;
        t.rediscover_tries = 5;
        const std::string img = m_image.toStdString();
        Open({{0x01, "127.0.0.11", "QS", "pw", img.c_str()}}, t);
        if (answers) m_net->answers = {{0x01, Answer::Accept}};
        m_net->tftp_silent = !tftpAnswers;
        m_net->comes_back = false;
        m_dlg->StartUpgradeRun();
        QTRY_COMPARE(m_dlg->State(), state);
        QTRY_COMPARE(m_net->Discoveries(), discoveriesSent);

        QList<QTimer*> waiting;
        for (QTimer* timer : m_dlg->findChildren<QTimer*>()) {
            if (timer->isActive() && timer->interval() == kWait) waiting << timer;
        }
        QVERIFY2(waiting.size() == 1,
                 qPrintable(QStringLiteral("running QTimer children of the upgrade window with the run's %1 ms wait: %2")
                                .arg(kWait)
                                .arg(waiting.size())));
        QCOMPARE(waiting.front()->timerType(), Qt::PreciseTimer);
    }
};

QTEST_MAIN(TestUpgradeRun)
#include "tst_upgrade_run.moc"
