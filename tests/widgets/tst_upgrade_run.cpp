// SPDX-License-Identifier: GPL-3.0-or-later
// A whole run in the upgrade window with the network stood in for and the
// timings shortened: the Status and icon of every row, the trigger on the
// wire, the image the switch receives, and the ways a run stops.
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <map>
#include <utility>

#include "protocol/byte_order.h"
#include "protocol/packet_header.h"
#include "protocol/records.h"
#include "protocol/tftp_packets.h"
#include "support/request_bytes.h"
#include "tst_upgrade_fixture.h"
#include "upgrade/transfer_bar_delegate.h"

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
    // The version a written switch reports when it is back; empty: the one it had.
    std::string back_with;
    // The switch being written answers another host's discovery at every
    // TFTP datagram it gets (replies are broadcast), until its reboot.
    bool answers_others = false;
    std::vector<uint8_t> stored;  // what the switch last written wrote
    std::map<uint32_t, std::vector<uint8_t>> stored_by_ip;  // what each switch wrote
    std::string wrq_name;
    // TFTP acknowledgements kept until ReleaseAcks, by switch address.
    bool hold_acks = false;
    std::map<uint32_t, std::vector<uint16_t>> held;

    // Gives the window the acknowledgements held for the switch at `ip`.
    void ReleaseAcks(const char* ip) {
        const uint32_t address = quorwin::HostOrderAddress(ip);
        const std::vector<uint16_t> blocks = std::exchange(held[address], {});
        for (uint16_t block : blocks) {
            const auto ack = quorwin::BuildTftpAck(block);
            if (u_.window) u_.window->OnTftpDatagram(ack.data(), ack.size(), address);
        }
    }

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
                Switch back = s;
                if (!back_with.empty()) back.firmware = back_with.c_str();
                u_.f.Deliver(testsupport::DescriptionReply(MakeDevice(back)));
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
        if (hold_acks) {
            held[ip].push_back(block);
            return true;
        }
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
    QSpinBox* AtOnce() const { return FindControl<QSpinBox>(m_dlg, 1049); }
    QLineEdit* StateLine() const { return FindControl<QLineEdit>(m_dlg, 1046); }
    // The numbers a row's Status bar is drawn from.
    qint64 BarSent(int row) const {
        return m_dlg->List()->topLevelItem(row)->data(CMUpGradedDlg::COL_STATUS, quorwin::kBytesSentRole).toLongLong();
    }
    qint64 BarSize(int row) const {
        return m_dlg->List()->topLevelItem(row)->data(CMUpGradedDlg::COL_STATUS, quorwin::kImageSizeRole).toLongLong();
    }
    // Pixels of the bar's colour in a row's Status cell, as the list draws it now.
    int BarPixels(int row) const {
        QTreeWidget* list = m_dlg->List();
        QTreeWidgetItem* item = list->topLevelItem(row);
        const QRect cell = list->visualRect(list->indexFromItem(item, CMUpGradedDlg::COL_STATUS));
        const QImage shot = list->viewport()->grab().toImage();
        const QRgb bar = quorwin::TransferBarDelegate::BarColour(list->palette(), item->isSelected()).rgb();
        int count = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            for (int x = cell.left(); x <= cell.right(); ++x) count += shot.pixel(x, y) == bar ? 1 : 0;
        }
        return count;
    }
    // Opens `switches` and starts a run that stays in its trigger: nothing
    // answers, and the first resend is far off.
    void StartRunThatWaits(const std::vector<Switch>& switches, int at_once) {
        quorwin::UpgradeTimings waits = ShortTimings();
        waits.resend_ms = 60000;
        Open(switches, waits);
        QVERIFY(m_dlg);
        m_dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg));
        AtOnce()->setValue(at_once);
        FindControl<QPushButton>(m_dlg, 1040)->click();
        QVERIFY(m_dlg->RunActive());
        QCOMPARE(m_dlg->State(), CMUpGradedDlg::RunState::Triggering);
    }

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
        m_u->f.session.SetRequestSequenceForTesting(0);  // the numbers on the wire below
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

    // "Switches at once": 1 by default, after every other control in the
    // tab order, in room no other control takes, locked while a run is
    // under way.
    void atOnceCountSitsInFreeRoomAndIsLockedDuringARun() {
        const std::string img = m_image.toStdString();
        Open({{0x01, "127.0.0.11", "QS", "pw", img.c_str()}, {0x02, "127.0.0.12", "QS", "pw", img.c_str()}});
        QVERIFY(m_dlg);
        m_dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg));
        QSpinBox* spin = AtOnce();
        QVERIFY(spin);
        QCOMPARE(spin->value(), 1);
        QCOMPARE(spin->minimum(), 1);
        QCOMPARE(spin->maximum(), 32);
        QVERIFY(spin->isEnabled());
        QLabel* label = nullptr;
        for (QLabel* l : m_dlg->findChildren<QLabel*>())
            if (l->text() == QStringLiteral("Switches at once")) label = l;
        QVERIFY(label);
        QCOMPARE(label->buddy(), static_cast<QWidget*>(spin));

        // Free room: it overlaps no control but the group frame it sits in.
        const QRect inside = m_dlg->rect();
        for (QWidget* w : {static_cast<QWidget*>(spin), static_cast<QWidget*>(label)}) {
            QVERIFY(inside.contains(w->geometry()));
            for (QWidget* other : m_dlg->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (other == spin || other == label || qobject_cast<QGroupBox*>(other) || !other->isVisible()) continue;
                QVERIFY2(!w->geometry().intersects(other->geometry()),
                         qPrintable(QStringLiteral("overlaps %1").arg(other->objectName())));
            }
        }

        // Tab from the last control before it reaches it; the next Tab goes
        // round to the first.
        QLineEdit* password = FindControl<QLineEdit>(m_dlg, 1048);
        password->setFocus();
        QTRY_VERIFY(password->hasFocus());
        QTest::keyClick(password, Qt::Key_Tab);
        QTRY_VERIFY(spin->hasFocus());
        QTest::keyClick(spin, Qt::Key_Up);
        QCOMPARE(spin->value(), 2);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_VERIFY(FindControl<QPushButton>(m_dlg, 1)->hasFocus());

        // A run that waits for its triggers locks the count, and frees it at its end.
        m_net->answers = {{0x01, Answer::Accept}, {0x02, Answer::Refuse}};
        m_net->tftp_silent = true;
        FindControl<QPushButton>(m_dlg, 1040)->click();
        QVERIFY(m_dlg->RunActive());
        QCOMPARE(m_dlg->Run().Options().at_once, 2);
        QVERIFY(!spin->isEnabled());
        QVERIFY(!label->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(Messages().contains("Firmware upgrade finish."), 20000);
        QVERIFY(spin->isEnabled());
        // One lane again: the next run is the one-at-a-time run.
        spin->setValue(1);
        m_net->answers = {{0x01, Answer::Accept}, {0x02, Answer::Accept}};
        m_net->tftp_silent = false;
        Messages().clear();
        FindControl<QPushButton>(m_dlg, 1040)->click();
        QCOMPARE(m_dlg->Run().Options().at_once, 1);
        QTRY_VERIFY_WITH_TIMEOUT(Messages().contains("Firmware upgrade finish."), 20000);
        QCOMPARE(StateLine()->text(), QStringLiteral("Complete..1300/1300 bytes"));
    }

    // Several at once: each row shows its own progress in its Status while
    // in flight and ends with its own text; the "Upgrade State" line shows
    // only the totals, never more in flight than the count.
    // A switch back with the version it had keeps its texts and picture
    // and counts as failed in the totals.
    void severalAtOnceShowTheirOwnProgressAndTheTotals_data() {
        QTest::addColumn<int>("atOnce");
        QTest::addColumn<int>("switches");
        QTest::addColumn<bool>("unchanged");
        QTest::newRow("3 at once 3") << 3 << 3 << false;
        QTest::newRow("4 at once 2") << 2 << 4 << false;
        QTest::newRow("3 at once 3, back with their old version") << 3 << 3 << true;
    }
    void severalAtOnceShowTheirOwnProgressAndTheTotals() {
        QFETCH(int, atOnce);
        QFETCH(int, switches);
        QFETCH(bool, unchanged);
        // An image of its own size for each switch, so that a row showing
        // another's progress or a switch taking another's blocks shows.
        static const char* const kIps[] = {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"};
        std::vector<QByteArray> images;
        std::vector<std::string> paths;
        for (int i = 0; i < switches; ++i) {
            QByteArray bytes;
            for (int b = 0; b < 1100 + 200 * i; ++b) bytes.append(static_cast<char>(b * 7 + i * 29));
            const QString path = m_dir.filePath(QStringLiteral("fleet%1.bin").arg(i));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
            images.push_back(bytes);
            paths.push_back(path.toStdString());
        }
        std::vector<Switch> all;
        for (int i = 0; i < switches; ++i)
            all.push_back({uint8_t(i + 1), kIps[i], "QS", "pw", paths[std::size_t(i)].c_str(), 2, 2, "1.0.0"});
        Open(all);
        QVERIFY(m_dlg);
        // The second switch refuses; the others take their image.
        for (int i = 0; i < switches; ++i) m_net->answers[uint8_t(i + 1)] = i == 1 ? Answer::Refuse : Answer::Accept;
        if (!unchanged) m_net->back_with = "2.0.0";

        std::map<QString, QStringList> statuses;
        connect(m_dlg->List(), &QTreeWidget::itemChanged, this, [&](QTreeWidgetItem* item, int column) {
            if (column != CMUpGradedDlg::COL_STATUS) return;
            QStringList& t = statuses[item->text(CMUpGradedDlg::COL_IP)];
            if (t.isEmpty() || t.back() != item->text(column)) t << item->text(column);
        });
        QStringList line;
        connect(StateLine(), &QLineEdit::textChanged, this, [&](const QString& t) { line << t; });

        AtOnce()->setValue(atOnce);
        FindControl<QPushButton>(m_dlg, 1040)->click();
        QTRY_VERIFY_WITH_TIMEOUT(Messages().contains("Firmware upgrade finish."), 20000);
        QCOMPARE(Messages().messages.size(), std::size_t(1));

        // Every row ends with its own text and icon, and every image is whole.
        for (int i = 0; i < switches; ++i) {
            const QString ip = QString::fromLatin1(kIps[i]);
            const QStringList& t = statuses[ip];
            QVERIFY2(!t.isEmpty(), qPrintable(ip));
            if (i == 1) {
                QCOMPARE(t, Texts({"Trigger device...", "Refused because"}));
                QVERIFY(m_net->stored_by_ip.count(quorwin::HostOrderAddress(kIps[i])) == 0);
                continue;
            }
            QCOMPARE(t.back(), QStringLiteral("Upgrade successful"));
            QCOMPARE(t.front(), QStringLiteral("Trigger device..."));
            // Its own progress beside its Status while it was in flight.
            const int size = int(images[std::size_t(i)].size());
            QVERIFY2(t.contains(QStringLiteral("TFTP-TX finish.Check the device alive? Upgrade..%1/%1 bytes").arg(size)),
                     qPrintable(t.join(QStringLiteral(" | "))));
            for (const QString& shown : t) {
                if (shown.contains(QStringLiteral("bytes")))
                    QVERIFY2(shown.endsWith(QStringLiteral("/%1 bytes").arg(size)), qPrintable(shown));
            }
            const std::vector<uint8_t>& got = m_net->stored_by_ip[quorwin::HostOrderAddress(kIps[i])];
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(got.data()), qsizetype(got.size())),
                     images[std::size_t(i)]);
        }
        for (int r = 0; r < switches; ++r) {
            const bool refused = m_dlg->List()->topLevelItem(r)->text(CMUpGradedDlg::COL_IP) == QLatin1String(kIps[1]);
            QCOMPARE(RowImage(m_dlg->List(), r), refused ? CMUpGradedDlg::ICON_FAILED : CMUpGradedDlg::ICON_DONE);
        }

        // The line showed nothing but totals, reached the count in flight
        // and never went beyond it.
        static const QRegularExpression totals(QStringLiteral("^(\\d+)/(\\d+) done, (\\d+) failed, (\\d+) in flight$"));
        int most_in_flight = 0;
        for (const QString& t : line) {
            const QRegularExpressionMatch m = totals.match(t);
            QVERIFY2(m.hasMatch(), qPrintable(t));
            QCOMPARE(m.captured(2).toInt(), switches);
            most_in_flight = std::max(most_in_flight, m.captured(4).toInt());
        }
        QCOMPARE(most_in_flight, atOnce);
        QCOMPARE(StateLine()->text(),
                 QStringLiteral("%1/%1 done, %2 failed, 0 in flight").arg(switches).arg(unchanged ? switches : 1));
        QVERIFY(!RunUnderWay());
    }

    // A row whose image is on its way shows the bytes sent as a bar behind
    // its Status, its own row's numbers only, the selected row too: none
    // before its first block, a longer one with each block, none once the
    // row has ended.
    void statusBarFollowsTheBytesSent_data() {
        QTest::addColumn<int>("atOnce");
        QTest::newRow("one at a time") << 1;
        QTest::newRow("two at once") << 2;
    }
    void statusBarFollowsTheBytesSent() {
        QFETCH(int, atOnce);
        const std::string img = m_image.toStdString();  // 1300 bytes: blocks end at 512, 1024, 1300
        quorwin::UpgradeTimings waits = ShortTimings();
        waits.resend_ms = 60000;  // only the acknowledgements released below move a transfer on
        static const char* const kIps[] = {"127.0.0.11", "127.0.0.12"};
        Open({{0x01, kIps[0], "QS", "pw", img.c_str()}, {0x02, kIps[1], "QS", "pw", img.c_str()}}, waits);
        QVERIFY(m_dlg);
        m_dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg));
        QVERIFY(m_dlg->List()->topLevelItem(0)->isSelected());
        // The focus elsewhere: the list draws no focus frame over its current
        // row, and the bar shows in the colour it is drawn in.
        QLineEdit* path = FindControl<QLineEdit>(m_dlg, 1044);
        path->setFocus();
        QTRY_VERIFY(path->hasFocus());
        m_net->answers = {{0x01, Answer::Accept}, {0x02, Answer::Accept}};
        m_net->hold_acks = true;
        for (int r : {0, 1}) QCOMPARE(BarPixels(r), 0);

        AtOnce()->setValue(atOnce);
        FindControl<QPushButton>(m_dlg, 1040)->click();
        for (int r : {0, 1}) {
            const uint32_t address = quorwin::HostOrderAddress(kIps[r]);
            // Its write request out, not answered yet: no bar.
            QTRY_VERIFY_WITH_TIMEOUT(!m_net->held[address].empty(), 10000);
            QCOMPARE(BarSize(r), qint64(0));
            QCOMPARE(BarPixels(r), 0);
            int shown = 0;
            for (qint64 sent : {512, 1024, 1300}) {
                m_net->ReleaseAcks(kIps[r]);
                QTRY_COMPARE_WITH_TIMEOUT(BarSent(r), sent, 10000);
                QCOMPARE(BarSize(r), qint64(1300));
                if (atOnce > 1) {
                    QCOMPARE(m_dlg->List()->topLevelItem(r)->text(CMUpGradedDlg::COL_STATUS),
                             QStringLiteral("TFTP-TX data... Upgrade..%1/1300 bytes").arg(sent));
                }
                const int pixels = BarPixels(r);
                QVERIFY2(pixels > shown, qPrintable(QStringLiteral("%1 bytes: %2 pixels").arg(sent).arg(pixels)));
                shown = pixels;
                // The other row shows only its own: nothing while it waits.
                if (r == 0) QCOMPARE(BarPixels(1), 0);
            }
            m_net->ReleaseAcks(kIps[r]);
            QTRY_COMPARE_WITH_TIMEOUT(m_dlg->List()->topLevelItem(r)->text(CMUpGradedDlg::COL_STATUS),
                                      QStringLiteral("Upgrade successful"), 10000);
            QCOMPARE(BarSize(r), qint64(0));
            QCOMPARE(BarPixels(r), 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(Messages().contains("Firmware upgrade finish."), 10000);
        QCOMPARE(StateLine()->text(), atOnce > 1 ? QStringLiteral("2/2 done, 0 failed, 0 in flight")
                                                 : QStringLiteral("Complete..1300/1300 bytes"));
    }

    // During a run the close command and Escape ask first: No keeps the run
    // going, Yes ends it as before. Without a run nothing is asked.
    void closingAsksDuringARun_data() {
        QTest::addColumn<bool>("escape");
        QTest::addColumn<bool>("yes");
        QTest::newRow("close, No") << false << false;
        QTest::newRow("close, Yes") << false << true;
        QTest::newRow("Escape, No") << true << false;
        QTest::newRow("Escape, Yes") << true << true;
    }
    void closingAsksDuringARun() {
        QFETCH(bool, escape);
        QFETCH(bool, yes);
        const std::string img = m_image.toStdString();
        StartRunThatWaits({{0x01, "127.0.0.11", "QS", "pw", img.c_str()}, {0x02, "127.0.0.12", "QS", "pw", img.c_str()}},
                          2);
        if (QTest::currentTestFailed()) return;
        const std::size_t triggers = m_net->Sent(quorwin::CMD_UPGRADE_TRIGGER).size();
        QCOMPARE(triggers, std::size_t(2));

        QuestionAnswerer answerer(yes ? QMessageBox::Yes : QMessageBox::No);
        QPointer<QObject> window(m_dlg.data());
        if (escape) QTest::keyClick(m_dlg, Qt::Key_Escape);
        else m_dlg->close();
        QCOMPARE(int(answerer.seen.size()), 1);
        QCOMPARE(answerer.seen[0].text, QString::fromLatin1(CMUpGradedDlg::kEndRunQuestion));
        QCOMPARE(answerer.seen[0].title, QStringLiteral("Firmware Upgrade"));
        QVERIFY(answerer.seen[0].no_is_default);
        QCOMPARE(answerer.seen[0].modality, Qt::WindowModal);
        QCOMPARE(answerer.seen[0].parent, static_cast<QWidget*>(window.data()));

        if (!yes) {
            QVERIFY(m_dlg);
            QVERIFY(m_dlg->isVisible());
            QVERIFY(m_dlg->RunActive());
            QVERIFY(RunUnderWay());
            QCOMPARE(m_u->f.session.UpgradeListener(), static_cast<quorwin::UpgradeReplyListener*>(&m_dlg->Run()));
            QVERIFY(!AtOnce()->isEnabled());
            // The run goes on: both switches' answers still reach it.
            m_net->answers = {{0x01, Answer::Refuse}, {0x02, Answer::Refuse}};
            const auto sent = m_net->Sent(quorwin::CMD_UPGRADE_TRIGGER);
            for (const auto& t : sent) {
                std::array<uint8_t, 6> mac{};
                std::copy(t.begin() + 4, t.begin() + 10, mac.begin());
                m_u->f.Deliver(testsupport::ResultReply(quorwin::CMD_UPGRADE_TRIGGER_REPLY, 255, mac,
                                                        quorwin::GetBe16(t.data() + 26), testsupport::kTestProductId,
                                                        "Refused because"));
            }
            QTRY_VERIFY(Messages().contains("Firmware upgrade finish."));
            QCOMPARE(testsupport::ColumnTexts(m_dlg->List(), CMUpGradedDlg::COL_STATUS),
                     Texts({"Refused because", "Refused because"}));
            // With the run over, closing asks nothing.
            m_dlg->close();
            QCOMPARE(int(answerer.seen.size()), 1);
            QTRY_VERIFY(window.isNull());
            return;
        }
        QTRY_VERIFY(window.isNull());
        QVERIFY(!RunUnderWay());
        QVERIFY(m_u->f.session.UpgradeListener() == nullptr);
        QVERIFY(m_u->Main().UpgradeWindow() == nullptr);
        QVERIFY(!Messages().contains("Firmware upgrade finish."));
    }

    void closingWithoutARunAsksNothing_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("close") << false;
        QTest::newRow("Escape") << true;
    }
    void closingWithoutARunAsksNothing() {
        QFETCH(bool, escape);
        Open({{0x01, "127.0.0.11", "QS"}});
        QVERIFY(m_dlg);
        m_dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg));
        QuestionAnswerer answerer(QMessageBox::No);
        QPointer<QObject> window(m_dlg.data());
        if (escape) QTest::keyClick(m_dlg, Qt::Key_Escape);
        else m_dlg->close();
        QTRY_VERIFY(window.isNull());
        QVERIFY(answerer.seen.empty());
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

    // With several at once, a failed send fails the rows in flight and the
    // rows never started alike: the totals count every one of them.
    void failedFirstSendStopsTheRun_data() {
        QTest::addColumn<bool>("in_write_request");
        QTest::addColumn<int>("atOnce");
        QTest::addColumn<int>("switches");
        QTest::newRow("trigger") << false << 1 << 2;
        QTest::newRow("write request") << true << 1 << 2;
        QTest::newRow("trigger, 2 at once of 3") << false << 2 << 3;
        QTest::newRow("write request, 2 at once of 3") << true << 2 << 3;
    }
    void failedFirstSendStopsTheRun() {
        QFETCH(bool, in_write_request);
        QFETCH(int, atOnce);
        QFETCH(int, switches);
        const std::string img = m_image.toStdString();
        static const char* const kIps[] = {"127.0.0.11", "127.0.0.12", "127.0.0.13"};
        std::vector<Switch> all;
        for (int i = 0; i < switches; ++i) all.push_back({uint8_t(i + 1), kIps[i], "QS", "pw", img.c_str()});
        Open(all);
        m_net->answers = {{0x01, Answer::Accept}};
        if (in_write_request) m_net->fail_wrq = true;
        else m_u->f.transport->FailSendAt(m_u->f.transport->SendAttempts());  // the first trigger
        AtOnce()->setValue(atOnce);
        m_dlg->StartUpgradeRun();
        QTRY_COMPARE(m_dlg->State(), CMUpGradedDlg::RunState::Stopped);
        QStringList errors;
        for (int r = 0; r < switches; ++r) errors << QStringLiteral("Network connecting error!");
        QCOMPARE(testsupport::ColumnTexts(m_dlg->List(), CMUpGradedDlg::COL_STATUS), errors);
        for (int r = 0; r < switches; ++r) QCOMPARE(RowImage(m_dlg->List(), r), CMUpGradedDlg::ICON_FAILED);
        if (atOnce > 1) QCOMPARE(StateLine()->text(), QStringLiteral("%1/%1 done, %1 failed, 0 in flight").arg(switches));
        QVERIFY(!FindControl<QPushButton>(m_dlg, 1)->isEnabled());
        QVERIFY(!RunUnderWay());
        m_dlg->reject();  // Escape still closes it
        QTRY_VERIFY(m_dlg.isNull());
    }

    // Closing during a run with several at once names, once the user said
    // Yes, the switches left in the middle of their transfer (and no other):
    // they may have no working firmware.
    void closingNamesTheSwitchesLeftMidTransfer_data() {
        QTest::addColumn<bool>("escape");
        QTest::addColumn<QList<int>>("accepting");  // the MACs' last bytes that take their image
        QTest::addColumn<QString>("told");          // empty: nothing is told
        QTest::newRow("two mid-transfer, close")
            << false << QList<int>{0x01, 0x03}
            << QStringLiteral("Transfers abandoned: 127.0.0.11, 127.0.0.13 were stopped in the middle of the transfer "
                              "and may be left without working firmware. Upgrade them again.");
        QTest::newRow("one mid-transfer, Escape")
            << true << QList<int>{0x02}
            << QStringLiteral("Transfers abandoned: 127.0.0.12 was stopped in the middle of the transfer and may be "
                              "left without working firmware. Upgrade it again.");
        QTest::newRow("none mid-transfer") << false << QList<int>{} << QString();
    }
    void closingNamesTheSwitchesLeftMidTransfer() {
        QFETCH(bool, escape);
        QFETCH(QList<int>, accepting);
        QFETCH(QString, told);
        const std::string img = m_image.toStdString();
        quorwin::UpgradeTimings waits = ShortTimings();
        waits.resend_ms = 60000;  // no switch gives up meanwhile
        Open({{0x01, "127.0.0.11", "QS", "pw", img.c_str()},
              {0x02, "127.0.0.12", "QS", "pw", img.c_str()},
              {0x03, "127.0.0.13", "QS", "pw", img.c_str()}},
             waits);
        QVERIFY(m_dlg);
        m_dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg));
        for (int mac : accepting) m_net->answers[uint8_t(mac)] = Answer::Accept;
        m_net->tftp_silent = true;  // every transfer stays under way
        AtOnce()->setValue(3);
        FindControl<QPushButton>(m_dlg, 1040)->click();
        QTRY_COMPARE(m_net->Sent(quorwin::CMD_UPGRADE_TRIGGER).size() >= 3, true);
        auto writing = [this] {
            int n = 0;
            for (const auto& l : m_dlg->Run().Lanes()) n += l.phase == CMUpGradedDlg::RunState::Transferring ? 1 : 0;
            return n;
        };
        QTRY_COMPARE(writing(), int(accepting.size()));

        QuestionAnswerer yes(QMessageBox::Yes);
        QPointer<QObject> window(m_dlg.data());
        if (escape) QTest::keyClick(m_dlg, Qt::Key_Escape);
        else m_dlg->close();
        QCOMPARE(int(yes.seen.size()), 1);
        QTRY_VERIFY(window.isNull());
        QVERIFY(!RunUnderWay());
        std::vector<quorwin::Message> warnings;
        for (const quorwin::Message& m : Messages().messages)
            if (m.text.rfind("Transfers abandoned", 0) == 0) warnings.push_back(m);
        if (told.isEmpty()) {
            QVERIFY(warnings.empty());
            return;
        }
        QCOMPARE(int(warnings.size()), 1);
        QCOMPARE(QString::fromStdString(warnings[0].text), told);
        QCOMPARE(warnings[0].caption, std::string("Warning"));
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
        QuestionAnswerer yes(QMessageBox::Yes);
        m_dlg->close();
        QCOMPARE(int(yes.seen.size()), 1);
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
