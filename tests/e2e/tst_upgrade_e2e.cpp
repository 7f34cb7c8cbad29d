// SPDX-License-Identifier: GPL-3.0-or-later
// Firmware upgrades of the whole program, with its real sockets, against
// simulated switches in the far namespace, timings shortened. Only inside
// scripts/netns-run.
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <set>

#include "app/main_window.h"
#include "platform/dialog_units.h"
#include "protocol/message.h"
#include "protocol/records.h"
#include "protocol/session.h"
#include "protocol/tftp_packets.h"
#include "protocol/upgrade_run.h"
#include "support/address_text.h"
#include "support/device_list_wait.h"
#include "support/list_rows.h"
#include "support/message_log.h"
#include "support/real_session.h"
#include "support/switchsim_process.h"
#include "upgrade/upgrade_dlg.h"

using quorwin::platform::FindControl;
using quorwin::sim::SwitchConfig;
using testsupport::IpText;
using testsupport::MacText;
using testsupport::FirmwareImage;
using testsupport::SwitchSimProcess;
using testsupport::UpgradeTarget;

namespace {

// Runs firmware upgrades from the main window's selection to the end of the run, and judges them
// by the status in the upgrade window, the image each switch stored and the packets the simulator
// recorded. A test starts the simulator, opens the main window until the switches are listed,
// writes an image file and calls Upgrade, which selects, fills in, applies, starts and waits.
// Status reads the upgrade window, so that window has to be still open; Stored reads the
// simulator's image directory. The shortened timings set in init reach the program through
// OpenMain.
constexpr int kTimeoutMs = 30000;

// The MAC group of this file's switches.
constexpr uint8_t kMacGroup = 0x05;

// The last TFTP data packet the switch received: block and payload length.
std::pair<int, int> FinalBlock(const SwitchSimProcess& sim) {
    // Stays at -1, -1 when no data packet was recorded, which no real block can equal.
    std::pair<int, int> last{-1, -1};
    for (const auto& d : sim.Record()) {
        // The size is tested before the bytes are read. Port 69 is TFTP, and byte 1 is the low
        // half of its two-byte opcode.
        if (d.dst_port != 69 || d.bytes.size() < 4 || d.bytes[1] != quorwin::TFTP_DATA) continue;
        // The block number is in bytes 2 and 3, high byte first, and the payload follows. A packet
        // of just four bytes with 0, 2 there gives {2, 0}. Later packets overwrite earlier ones,
        // so a resent final block gives the same result.
        last = {(d.bytes[2] << 8) | d.bytes[3], static_cast<int>(d.bytes.size()) - 4};
    }
    return last;
}

}  // namespace

// The main window is built on the session and the log, and each test gets its own set. The
// temporary directory alone is shared by all tests, so the image files carry different names.
class TestUpgradeE2e : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    quorwin::UpgradeTimings m_timings;
    std::unique_ptr<testsupport::MessageLog> m_messages;
    std::unique_ptr<quorwin::Session> m_session;
    std::unique_ptr<COrvandelDlg> m_main;
    // The main window makes this one, and it may be gone before the test ends, as after close().
    // The QPointer then turns null, and the delete in cleanup does nothing.
    QPointer<CMUpGradedDlg> m_dlg;

    static QString ImageDir(const SwitchSimProcess& sim) { return sim.dir() + QStringLiteral("/images"); }
    static bool StartSim(SwitchSimProcess* sim, const std::vector<SwitchConfig>& switches) {
        // The directory has to exist before its path is handed to the simulator. On a restart it
        // is already there, which mkpath accepts.
        QDir().mkpath(ImageDir(*sim));
        return sim->Start(switches,
                          {QStringLiteral("--add-addresses"), QStringLiteral("--image-dir"), ImageDir(*sim)});
    }
    QString WriteImage(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        // A short write counts as a failure, like a file that cannot be opened, and gives an empty
        // path. On success the file is closed when `f` goes out of scope, before the caller uses
        // the path.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return QString();
        return path;
    }
    // The main window, its discovery repeated (bounded) until every switch is listed.
    bool OpenMain(int count) {
        m_session = testsupport::MakeRealSession();
        m_main = std::make_unique<COrvandelDlg>(*m_session, m_messages.get());
        // The real TFTP socket (no send_tftp), the waits shortened.
        m_main->SetUpgradeOptionsForTesting(UpgradeWindowOptions{m_timings, {}, {}});
        if (!m_main->OnInitDialog()) return false;
        m_main->show();
        return testsupport::WaitUntilListed(*m_main, count);
    }
    // Starts from an empty selection and adds every listed row whose MAC matches. A switch that is
    // not listed is passed over silently, so callers wait for the list first.
    void Select(const std::vector<SwitchConfig>& switches) {
        QTreeView* list = m_main->DeviceList();
        list->clearSelection();
        for (int r = 0; r < testsupport::RowCount(list); ++r)
            for (const SwitchConfig& s : switches)
                if (testsupport::RowText(list, r, COL_MAC) == MacText(s.mac)) testsupport::SelectRow(list, r);
    }
    // The open main window's discovery repeated (bounded) until it lists `count` switches.
    bool Rediscover(int count) {
        m_main->OnDiscover();
        return testsupport::WaitUntilListed(*m_main, count);
    }
    // Selects the switches, opens the upgrade window, assigns the image and
    // password through Apply on the first, starts the run and waits for its end.
    bool Upgrade(const std::vector<SwitchConfig>& switches, const QString& image, const QString& password) {
        Select(switches);
        m_main->OnFirmwareUpgrade();
        // The window belongs to the main window, which hands it out here. Without one there is
        // nothing to fill in, and the run counts as not started.
        m_dlg = m_main->UpgradeWindow();
        if (!m_dlg) return false;
        FindControl<QLineEdit>(m_dlg, 1044)->setText(image);
        FindControl<QLineEdit>(m_dlg, 1048)->setText(password);
        // Apply comes after both fields are filled, since it passes their contents on to the rows,
        // and before 1040, which starts the run.
        FindControl<QPushButton>(m_dlg, 1047)->click();
        FindControl<QPushButton>(m_dlg, 1040)->click();
        // True means that the run ended, not that it succeeded; the outcomes are in Status. The
        // whole log is searched, so a second call in one test would find the first run's message
        // and return at once.
        return QTest::qWaitFor([&] { return m_messages->contains("Firmware upgrade finish."); }, kTimeoutMs);
    }
    QString Status(const SwitchConfig& s) const {
        // Rows are matched by address, so the switch must still have the one it was configured
        // with. The text for a missing row makes a comparison fail with a readable reason.
        for (int r = 0; r < m_dlg->List()->topLevelItemCount(); ++r)
            if (m_dlg->List()->topLevelItem(r)->text(CMUpGradedDlg::COL_IP) == IpText(s.ip))
                return m_dlg->List()->topLevelItem(r)->text(CMUpGradedDlg::COL_STATUS);
        return QStringLiteral("<no row>");
    }
    QByteArray Stored(const SwitchSimProcess& sim, const SwitchConfig& s) const {
        // The simulator names each file after the MAC without its dashes. The text for a missing
        // file keeps it from passing as a stored image of zero bytes.
        QFile f(ImageDir(sim) + QLatin1Char('/') + MacText(s.mac).remove(QLatin1Char('-')) + QStringLiteral(".bin"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void init() {
        if (!testsupport::InPrivateNetwork()) QSKIP("needs the private network: run under scripts/netns-run");
        // Back to the defaults first, so that nothing carries over from the test before. The short
        // waits keep even a run with a silent switch inside kTimeoutMs.
        m_timings = quorwin::UpgradeTimings{};
        m_timings.resend_ms = 150;
        m_timings.post_transfer_wait_ms = 100;
        m_timings.rediscover_first_ms = 100;
        m_timings.rediscover_interval_ms = 100;
        m_timings.rediscover_tries = 60;
        m_messages = std::make_unique<testsupport::MessageLog>();
    }
    void cleanup() {
        // The windows go before the session they work on and the log they tell.
        delete m_dlg.data();
        m_main.reset();
        m_session.reset();
        m_messages.reset();
    }

    void threeSwitchesSucceedRefuseAndStaySilentInOneRun() {
        SwitchConfig ok = UpgradeTarget(kMacGroup, 1, 0x0A4D0015);       // 10.77.0.21
        SwitchConfig refuses = UpgradeTarget(kMacGroup, 2, 0x0A4D0016);
        // With result 255 the switch supplies its own text, and the status column has to show that
        // text unchanged.
        refuses.trigger_result = 255;
        refuses.result_text = "Upgrade refused";
        SwitchConfig silent = UpgradeTarget(kMacGroup, 3, 0x0A4D0017);
        SwitchSimProcess sim;
        QVERIFY2(StartSim(&sim, {ok, refuses, silent}), qPrintable(sim.error()));
        QVERIFY(OpenMain(3));
        // The third switch goes quiet once it is listed.
        sim.Stop();
        // A switch that was silent from the start would not be listed and could not be selected.
        // The main window stays open over the restart and keeps its rows.
        silent.silent = true;
        QVERIFY2(StartSim(&sim, {ok, refuses, silent}), qPrintable(sim.error()));

        // 3000 bytes are five full blocks of 512 and a last one of 440.
        const QByteArray image = FirmwareImage("2.0.1", 3000);
        const QString path = WriteImage(QStringLiteral("good.bin"), image);
        QVERIFY(Upgrade({ok, refuses, silent}, path, QStringLiteral("pw")));
        QCOMPARE(Status(ok), QStringLiteral("Upgrade successful"));
        QCOMPARE(Status(refuses), QStringLiteral("Upgrade refused"));
        QCOMPARE(Status(silent), QStringLiteral("Trigger failure.Device didn't exist!"));
        QCOMPARE(m_messages->count("Firmware upgrade finish."), 1);
        QCOMPARE(Stored(sim, ok), image);

        // After a success the main window's entry holds the image path and the password. The path
        // is compared as the bytes of the file name on disk, hence encodeName.
        const quorwin::DeviceInfo d = m_main->Devices().Get(m_main->Devices().FindDeviceByMac(ok.mac));
        QCOMPARE(QByteArray(d.firmware_path, d.firmware_path_len), QFile::encodeName(path));
        QCOMPARE(QByteArray(d.password, d.password_len), QByteArray("pw"));

        // 1 + 21 triggers reached the silent switch.
        sim.Stop();
        int triggers = 0;
        // Byte 13 is the command, 10 for a trigger, and byte 9 tells switch 3 from the other two.
        // The size test comes first so that both bytes exist.
        for (const auto& r : sim.Record())
            if (r.bytes.size() >= 40 && r.bytes[13] == 10 && r.bytes[9] == 3) ++triggers;
        QCOMPARE(triggers, 22);
    }

    // `kind` picks what the test disturbs: 0 the image, 1 the network, 2 the switch's side of the
    // transfer.
    void outcomesOfTheTransfer_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("status");
        QTest::newRow("bad image") << 0 << "Image corrupted";
        QTest::newRow("10% loss") << 1 << "Upgrade successful";
        QTest::newRow("error packet") << 2 << "Flash write error";
    }
    void outcomesOfTheTransfer() {
        QFETCH(int, kind);
        QFETCH(QString, status);
        SwitchConfig s = UpgradeTarget(kMacGroup, 4, 0x0A4D0018);
        // 8000 bytes make 16 blocks, the last of 320. That gives the loss enough packets to strike
        // and puts an error at block 3 well inside the transfer.
        QByteArray image = FirmwareImage("2.0.1", 8000);
        if (kind == 0) image[0] = 'X';
        // The comma makes this one statement, so the seed too is set just for this kind. Packets
        // are dropped in both directions, and the fixed seed makes the losses repeatable.
        if (kind == 1) s.drop_in = s.drop_out = 0.1, s.seed = 7;
        if (kind == 2) s.tftp_error_at_block = 3;
        SwitchSimProcess sim;
        QVERIFY2(StartSim(&sim, {s}), qPrintable(sim.error()));
        QVERIFY(OpenMain(1));
        QVERIFY(Upgrade({s}, WriteImage(QStringLiteral("img.bin"), image), QStringLiteral("pw")));
        QCOMPARE(Status(s), status);
        // The corrupted image is stored whole as well, because the switch judges it after the
        // transfer. An error packet breaks the transfer off, so nothing complete can be expected
        // there.
        if (kind != 2) QCOMPARE(Stored(sim, s), image);
    }

    // A TFTP transfer ends with a block shorter than 512 bytes, so the final block is size / 512 +
    // 1 with size % 512 bytes in it. An image of exactly 512 therefore needs an empty second
    // block, and an empty image is one empty block.
    void finalBlockOfEveryImageSize_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("block");
        QTest::addColumn<int>("length");
        QTest::newRow("0") << 0 << 1 << 0;
        QTest::newRow("511") << 511 << 1 << 511;
        QTest::newRow("512") << 512 << 2 << 0;
        QTest::newRow("513") << 513 << 2 << 1;
    }
    void finalBlockOfEveryImageSize() {
        QFETCH(int, size);
        QFETCH(int, block);
        QFETCH(int, length);
        const SwitchConfig s = UpgradeTarget(kMacGroup, 5, 0x0A4D0019);
        SwitchSimProcess sim;
        QVERIFY2(StartSim(&sim, {s}), qPrintable(sim.error()));
        QVERIFY(OpenMain(1));
        const QByteArray image = FirmwareImage("2.0.1", size);
        QVERIFY(Upgrade({s}, WriteImage(QStringLiteral("img%1.bin").arg(size), image), QStringLiteral("pw")));
        // The empty file is sent like any other and turned down by the switch afterwards, so the
        // stored image and the final block are checked for it too.
        QCOMPARE(Status(s), size == 0 ? QStringLiteral("Image corrupted") : QStringLiteral("Upgrade successful"));
        QCOMPARE(Stored(sim, s), image);
        sim.Stop();
        QCOMPARE(FinalBlock(sim), std::make_pair(block, length));
    }

    // "Switches at once" 3 in the window: three switches written side by
    // side through the one TFTP socket, each image whole in its switch, each
    // row with its own outcome.
    void threeSwitchesAtOnceFromTheWindow() {
        const std::vector<SwitchConfig> switches = {UpgradeTarget(kMacGroup, 7, 0x0A4D001B),
                                                    UpgradeTarget(kMacGroup, 8, 0x0A4D001C),
                                                    UpgradeTarget(kMacGroup, 9, 0x0A4D001D)};
        SwitchSimProcess sim;
        QVERIFY2(StartSim(&sim, switches), qPrintable(sim.error()));
        QVERIFY(OpenMain(3));
        // 79 blocks for each switch, long enough for the three transfers to overlap.
        const QByteArray image = FirmwareImage("2.0.1", 40000);
        const QString path = WriteImage(QStringLiteral("fleet.bin"), image);

        Select(switches);
        m_main->OnFirmwareUpgrade();
        m_dlg = m_main->UpgradeWindow();
        QVERIFY(m_dlg);
        FindControl<QLineEdit>(m_dlg, 1044)->setText(path);
        FindControl<QLineEdit>(m_dlg, 1048)->setText(QStringLiteral("pw"));
        FindControl<QPushButton>(m_dlg, 1047)->click();  // Apply: one product, every row
        // Has to be set before the run is started, so that it begins with three lanes.
        FindControl<QSpinBox>(m_dlg, 1049)->setValue(3);
        FindControl<QPushButton>(m_dlg, 1040)->click();
        // Checked straight after the click, with no event handled in between: the run and its
        // three lanes exist as soon as click() returns.
        QVERIFY(m_dlg->RunActive());
        QCOMPARE(int(m_dlg->Run().Lanes().size()), 3);
        QVERIFY(QTest::qWaitFor([&] { return m_messages->contains("Firmware upgrade finish."); }, kTimeoutMs));
        // One message for the whole run, not one for each switch.
        QCOMPARE(int(m_messages->messages.size()), 1);

        for (const SwitchConfig& s : switches) {
            QCOMPARE(Status(s), QStringLiteral("Upgrade successful"));
            QCOMPARE(Stored(sim, s), image);
        }
        QCOMPARE(FindControl<QLineEdit>(m_dlg, 1046)->text(), QStringLiteral("3/3 done, 0 failed, 0 in flight"));

        // Side by side on the wire: every switch had its write request before
        // any switch had its final block.
        sim.Stop();
        // A set of addresses, so a write request that was resent counts once.
        std::set<uint32_t> requested;
        bool final_seen = false;
        for (const auto& d : sim.Record()) {
            if (d.dst_port != 69 || d.bytes.size() < 4) continue;
            // Requests after the first final block are left out. Written one after another, the
            // second switch would be asked after the first had finished, and the set would end
            // with one address instead of three.
            if (d.bytes[1] == quorwin::TFTP_WRQ && !final_seen) requested.insert(d.dst_ip);
            // A payload under 512 bytes marks a final block; for 40000 bytes it is 64.
            if (d.bytes[1] == quorwin::TFTP_DATA && d.bytes.size() - 4 < 512) final_seen = true;
        }
        QCOMPARE(int(requested.size()), 3);
    }

    // Another program holds the TFTP port: the upgrade window opens, says so
    // and shows no columns and no rows, and nothing but discoveries reaches
    // the switch. Closed, it leaves nothing behind: once the port is free the
    // same main window upgrades the switch.
    void tftpPortAlreadyInUse() {
        const SwitchConfig s = UpgradeTarget(kMacGroup, 6, 0x0A4D001A);
        SwitchSimProcess sim;
        QVERIFY2(StartSim(&sim, {s}), qPrintable(sim.error()));
        QVERIFY(OpenMain(1));
        // Taken after the main window has opened and before the upgrade window does, so it is the
        // upgrade window that finds the port in use.
        testsupport::PortHolder holder(64517);
        QVERIFY2(holder.Holding(), qPrintable(holder.error()));

        Select({s});
        m_main->OnFirmwareUpgrade();
        m_dlg = m_main->UpgradeWindow();
        QVERIFY(m_dlg);
        QVERIFY(m_dlg->isVisible());
        QCOMPARE(int(m_messages->messages.size()), 1);
        QCOMPARE(m_messages->messages[0].text,
                 std::string("System resource allocate error(1001)\nUDP port 64517 is already in use by another "
                             "program (another Quorwin Discovery?). Close it and try again."));
        QCOMPARE(m_messages->messages[0].caption, std::string("Error"));
        QCOMPARE(m_messages->messages[0].icon, int(quorwin::ICON_ERROR));
        QCOMPARE(m_dlg->List()->columnCount(), 0);
        QCOMPARE(m_dlg->List()->topLevelItemCount(), 0);
        QVERIFY(m_session->UpgradeListener() == nullptr);
        QVERIFY(!m_main->UpgradeRunActive());

        m_dlg->close();
        // The closed window goes away through the event loop, so its disappearance is waited for
        // and not checked at once.
        QTRY_VERIFY_WITH_TIMEOUT(m_main->UpgradeWindow() == nullptr, kTimeoutMs);
        // A discovery answered after all that: whatever the failed window
        // sent has reached the switch (and its record) before it.
        QVERIFY(Rediscover(1));
        for (const auto& d : sim.Record()) {
            QCOMPARE(int(d.dst_port), 19842);
            QVERIFY(d.bytes.size() > 13);
            QCOMPARE(int(d.bytes[13]), 1);  // discovery
        }

        // Has to come before the upgrade, which opens a new window that needs the same port.
        holder.Release();
        const QByteArray image = FirmwareImage("2.0.1", 1500);
        QVERIFY(Upgrade({s}, WriteImage(QStringLiteral("free.bin"), image), QStringLiteral("pw")));
        QCOMPARE(Status(s), QStringLiteral("Upgrade successful"));
        QCOMPARE(Stored(sim, s), image);
        // The port error is still first in the log, so the end of the run is the second message,
        // and no other has joined them.
        QCOMPARE(int(m_messages->messages.size()), 2);
        QCOMPARE(m_messages->messages[1].text, std::string("Firmware upgrade finish."));
    }
};

// Supplies main() with an application object for the widgets and runs the slots above. The moc
// output below belongs to the Q_OBJECT class defined in this source file.
QTEST_MAIN(TestUpgradeE2e)
#include "tst_upgrade_e2e.moc"
