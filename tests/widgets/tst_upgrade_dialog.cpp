// SPDX-License-Identifier: GPL-3.0-or-later
// The upgrade list and window outside a run: which switches it gets, the
// refusals, one window at a time, Apply's rules, Browse and the sort; and
// around one switch's run: how its firmware texts show, and the main window's
// Discover while the run takes the replies.
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "protocol/byte_order.h"
#include "protocol/packet_header.h"
#include "protocol/tftp_packets.h"
#include "tst_upgrade_fixture.h"

using namespace upgrade_test;
using quorwin::platform::FindControl;

namespace {

// Meant for plain ASCII: each byte becomes one character, which is what ColumnTexts' strings are
// compared with.
QStringList Texts(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* t : texts) out << QString::fromLatin1(t);
    return out;
}

}  // namespace

// Each test, and each row of a data-driven test, runs between init() and cleanup() and so gets a
// new fixture, while the folder for images is shared by the whole class. The tests act through the
// real controls, found by their numeric ids, and then check two places: what the window shows and
// what the session's upgrade list holds.
class TestUpgradeDialog : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, so files from earlier tests are still there. Tests may
    // reuse a name, because MakeImage truncates the file first.
    QTemporaryDir m_dir;
    // Owns the main window, the session and the message log that the helpers below refer to.
    // References from Messages() and List() must not be kept past cleanup().
    std::unique_ptr<UpgradeFixture> m_u;
    UpgradeWindowOptions m_options;  // what the next Open puts in place
    // Turns null by itself once the window is destroyed. The tests wait for that to know a close
    // has finished, and the delayed TFTP answers check it before they call in.
    QPointer<CMUpGradedDlg> m_dlg;

    testsupport::MessageLog& Messages() { return m_u->f.messages; }
    // The record belongs to the session, not to the window, so it can be read even when Open was
    // refused.
    quorwin::UpgradeList& List() { return m_u->f.session.UpgradeListRecord(); }
    // Gives a file of exactly `size` bytes without writing any content, which keeps the 32 MB
    // cases cheap. An empty result means the file could not be made.
    QString MakeImage(const QString& name, qint64 size) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(size)) return QString();  // sparse
        return path;
    }
    // Returns null when the main window refuses the selection. While a window is already open it
    // returns that same one, and m_options has no visible effect on it.
    CMUpGradedDlg* Open(const std::vector<std::string>& ips) {
        m_dlg = m_u->Open(ips, m_options);
        return m_dlg;
    }
    // Goes by address because row numbers change with the sort. With no match the current row
    // stays as it was.
    void SelectRowByIp(const QString& ip) {
        QTreeWidget* list = m_dlg->List();
        for (int r = 0; r < list->topLevelItemCount(); ++r)
            if (list->topLevelItem(r)->text(CMUpGradedDlg::COL_IP) == ip) list->setCurrentItem(list->topLevelItem(r));
    }
    QLineEdit* Edit(int id) { return FindControl<QLineEdit>(m_dlg, id); }
    std::string EntryPassword(const char* ip) {
        const int k = List().FindUpgradeEntryByIp(ip);
        return k < 0 ? "<none>" : std::string(List().entries[k].password, List().entries[k].password_len);
    }
    std::string EntryPath(const char* ip) {
        const int k = List().FindUpgradeEntryByIp(ip);
        return k < 0 ? "<none>" : std::string(List().entries[k].firmware_path, List().entries[k].firmware_path_len);
    }
    // The network of a run by hand: every TFTP datagram is acknowledged from
    // the event loop, as the switch's answer would come.
    UpgradeWindowOptions AcknowledgingOptions(const quorwin::UpgradeTimings& timings) {
        // Begins from default options, not from QuietOptions(), so assigning the result to
        // m_options replaces all that init() put there.
        UpgradeWindowOptions o;
        o.timings = timings;
        o.send_tftp = [this](const uint8_t* d, std::size_t n, uint32_t ip) {
            const quorwin::TftpPacket p = quorwin::ParseTftpPacket(d, n);
            // A data packet is acknowledged with its own block number; anything else, such as the
            // write request, gets block 0, the TFTP answer that lets the first data block follow.
            const uint16_t block = p.opcode == quorwin::TFTP_DATA ? p.block : 0;
            // The answer waits for the event loop so that OnTftpDatagram is not entered while the
            // window is still inside its send call. Block and address are captured by value
            // because the datagram's buffer need not outlive this call.
            QTimer::singleShot(0, this, [this, block, ip] {
                const auto ack = quorwin::BuildTftpAck(block);
                // The window may have been closed between the send and this answer.
                if (m_dlg) m_dlg->OnTftpDatagram(ack.data(), ack.size(), ip);
            });
            return true;
        };
        return o;
    }
    // Returns copies in the order of sending, so back() is the latest and stays valid while more
    // is sent. The length is tested before the command is read at byte 12, so short datagrams are
    // passed over.
    std::vector<std::vector<uint8_t>> SentWith(uint16_t command) const {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& s : m_u->f.Sent())
            if (s.bytes.size() >= quorwin::kHeaderSize && quorwin::GetBe16(s.bytes.data() + 12) == command)
                out.push_back(s.bytes);
        return out;
    }
    // The switch `mac` accepts the last trigger sent.
    void AcceptLastTrigger(const std::array<uint8_t, 6>& mac) {
        // The trigger must already have gone out. A failed QVERIFY here leaves only this helper:
        // the test is marked as failed but its next lines still run.
        const auto triggers = SentWith(quorwin::CMD_UPGRADE_TRIGGER);
        QVERIFY(!triggers.empty());
        // The reply has to carry the sequence number of the trigger it answers, so it is read back
        // from the packet and not assumed.
        const uint16_t sequence = quorwin::GetBe16(triggers.back().data() + 26);
        m_u->f.Deliver(testsupport::ResultReply(quorwin::CMD_UPGRADE_TRIGGER_REPLY, 0, mac, sequence));
    }
    // Types into the path and password edits and presses Apply. click() runs the handler before it
    // returns, so callers can check messages and entries on the next line.
    void Apply(const QString& path, const QString& password) {
        Edit(1044)->setText(path);
        Edit(1048)->setText(password);
        FindControl<QPushButton>(m_dlg, 1047)->click();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // The file dialog keeps its history in the user's settings: not ours.
        QStandardPaths::setTestModeEnabled(true);
    }
    // The four switches cover the cases Apply tells apart: .11 has a password and a path, .12 has
    // neither, .13 has only a password, and .14 is another product. Setting m_options here undoes
    // whatever the previous test changed.
    void init() {
        m_options = QuietOptions();
        m_u = std::make_unique<UpgradeFixture>(std::vector<Switch>{
            {0x01, "127.0.0.11", "QS-A", "old1", "/fw/remembered.bin"},
            {0x02, "127.0.0.12", "QS-A"},
            {0x03, "127.0.0.13", "QS-A", "keep"},
            {0x04, "127.0.0.14", "QS-B"},
        });
    }
    void cleanup() { m_u.reset(); }

    void listFollowsTheDisplayedOrderOfTheSelection() {
        // The addresses below are passed in ascending order, so the descending rows can only come
        // from the main list's display order.
        m_u->Main().OnColumnClickDeviceList(COL_IP);  // first click: IP descending
        CMUpGradedDlg* dlg = Open({"127.0.0.11", "127.0.0.12", "127.0.0.14"});
        QVERIFY(dlg);
        QCOMPARE(testsupport::ColumnTexts(dlg->List(), CMUpGradedDlg::COL_IP),
                 Texts({"127.0.0.14", "127.0.0.12", "127.0.0.11"}));
        QCOMPARE(testsupport::ColumnTexts(dlg->List(), CMUpGradedDlg::COL_PRODUCT), Texts({"QS-B", "QS-A", "QS-A"}));
        QCOMPARE(dlg->List()->topLevelItem(0)->text(CMUpGradedDlg::COL_VERSION), QStringLiteral("2.001.002"));
        QCOMPARE(List().count, 3);
        QVERIFY(Messages().messages.empty());
        // The top row is selected and shown; a remembered path and password show at once.
        QCOMPARE(Edit(1043)->text(), QStringLiteral("127.0.0.14"));
        // Moves from the top row, .14, to the last one, so the edits must be refilled from the
        // entry of .11.
        SelectRowByIp(QStringLiteral("127.0.0.11"));
        QCOMPARE(Edit(1041)->text(), QStringLiteral("QS-A"));
        QCOMPARE(Edit(1044)->text(), QStringLiteral("/fw/remembered.bin"));
        QCOMPARE(Edit(1048)->text(), QStringLiteral("old1"));
        QCOMPARE(dlg->List()->topLevelItem(2)->text(CMUpGradedDlg::COL_PATH), QStringLiteral("/fw/remembered.bin"));
    }

    void emptySelectionAndDuplicateAddressesAreRefused() {
        QVERIFY(!Open({}));
        QVERIFY(Messages().contains("No devices selected."));
        QCOMPARE(List().count, 0);

        // The new MAC makes this a second device beside 0x02. Selecting .12 and .13 therefore
        // picks three rows, which is where the count of 3 below comes from.
        m_u->Main().StoreDevice(MakeDevice({0x09, "127.0.0.12", "QS-C"}));  // another MAC, same address
        Messages().clear();
        QVERIFY(!Open({"127.0.0.12", "127.0.0.13"}));
        QCOMPARE(Messages().count("There are duplicated IP for selected items."), 1);
        QCOMPARE(Messages().messages.front().icon, 16);
        QCOMPARE(List().count, 3);  // the list keeps the selection
    }

    void secondClickRaisesTheOpenWindowAndChangesNothing() {
        CMUpGradedDlg* first = Open({"127.0.0.11"});
        QVERIFY(first);
        // Asks for different switches on purpose: a rebuilt list would have two rows and another
        // first address.
        CMUpGradedDlg* second = Open({"127.0.0.12", "127.0.0.13"});
        QCOMPARE(second, first);
        QCOMPARE(first->List()->topLevelItemCount(), 1);
        QCOMPARE(List().count, 1);
        QCOMPARE(List().entries[0].ip_address, quorwin::HostOrderAddress("127.0.0.11"));
        QVERIFY(Messages().messages.empty());
        // Once closed, the next click opens a fresh window.
        QPointer<CMUpGradedDlg> gone(first);
        first->reject();
        // The window need not be destroyed by the time reject() returns, so the event loop is run
        // until the pointer is null. Opening earlier could still find the old window.
        QTRY_VERIFY(gone.isNull());
        QVERIFY(Open({"127.0.0.12"}) != nullptr);
    }

    void applyGivesPathToTheProductAndPasswordOnlyWhereItBelongs() {
        QVERIFY(Open({"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"}));
        const QString image = MakeImage(QStringLiteral("a.bin"), 1000);
        SelectRowByIp(QStringLiteral("127.0.0.11"));
        // With .11 selected, the path goes to all three QS-A rows and leaves QS-B alone. The
        // password replaces that of .11 and fills the empty one of .12, but does not overwrite
        // "keep" on .13.
        Apply(image, QStringLiteral("newpw"));
        QVERIFY(Messages().messages.empty());
        QCOMPARE(testsupport::ColumnTexts(m_dlg->List(), CMUpGradedDlg::COL_PATH),
                 QStringList({image, image, image, QString()}));
        for (const char* ip : {"127.0.0.11", "127.0.0.12", "127.0.0.13"}) QCOMPARE(EntryPath(ip), image.toStdString());
        QCOMPARE(EntryPath("127.0.0.14"), std::string());
        QCOMPARE(EntryPassword("127.0.0.11"), std::string("newpw"));  // shown: replaced
        QCOMPARE(EntryPassword("127.0.0.12"), std::string("newpw"));  // had none
        QCOMPARE(EntryPassword("127.0.0.13"), std::string("keep"));   // had its own
        QCOMPARE(EntryPassword("127.0.0.14"), std::string());

        // A shorter text after a longer one leaves nothing of the longer behind.
        const QString short_image = MakeImage(QStringLiteral("b"), 10);
        Apply(image, QStringLiteral("a-much-longer-pw"));
        Apply(short_image, QStringLiteral("pw"));
        QCOMPARE(EntryPath("127.0.0.11"), short_image.toStdString());
        QCOMPARE(EntryPassword("127.0.0.11"), std::string("pw"));
        // Leaving the row and coming back reloads the edits from the entry; without this they
        // would merely still hold what Apply typed.
        SelectRowByIp(QStringLiteral("127.0.0.12"));
        SelectRowByIp(QStringLiteral("127.0.0.11"));
        QCOMPARE(Edit(1044)->text(), short_image);
        QCOMPARE(Edit(1048)->text(), QStringLiteral("pw"));
    }

    void applyRefusesBadPathsAndPasswords_data() {
        // `kind` names the path to build, since the files are made in the test itself. An empty
        // `message` means that Apply must accept the input.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        const QString illegal = QStringLiteral("The firmware file you selected is illegal.");
        const QString bad_pw = QStringLiteral("Password must be 1-20 characters.");
        const QString ok = QStringLiteral("ok");
        const QString pw = QStringLiteral("pw");
        // 20 and 21 characters stand on either side of the upper limit, and the empty password
        // lies just below the lower one.
        QTest::newRow("20 characters") << ok << QString(20, QLatin1Char('p')) << QString();
        QTest::newRow("21 characters") << ok << QString(21, QLatin1Char('p')) << bad_pw;
        QTest::newRow("empty password") << ok << QString() << bad_pw;
        // Five bytes of UTF-8 but four characters, the second being U+00E4, which Latin-1 can
        // hold. It is accepted and stored as four bytes.
        QTest::newRow("Latin-1 password") << ok << QString::fromUtf8("p\xC3\xA4ss") << QString();
        // The switch would get '?' for the character and answer "Password error!".
        QTest::newRow("password outside Latin-1") << ok << QString::fromUtf8("pw\xE2\x82\xAC")
                                                  << QStringLiteral("Password must use Latin-1 characters only.");
        // Half a surrogate pair has no UTF-8 form either: a plain conversion gives '?'.
        QTest::newRow("half a surrogate pair") << ok << (QStringLiteral("pw") + QChar(0xD83D))
                                               << QStringLiteral("Password must use Latin-1 characters only.");
        QTest::newRow("missing file") << QStringLiteral("missing") << pw << illegal;
        QTest::newRow("a directory") << QStringLiteral("dir") << pw << illegal;
        QTest::newRow("empty path") << QStringLiteral("empty") << pw << illegal;
        QTest::newRow("path of 260 bytes") << QStringLiteral("long") << pw << illegal;
        // 33553919 bytes are 65534 blocks of 512 and a last one of 511, number 65535. One byte
        // more fills that block, and TFTP would then need an empty block after it, beyond what a
        // 16-bit block number can count.
        QTest::newRow("largest image") << QStringLiteral("max") << pw << QString();
        QTest::newRow("one byte over") << QStringLiteral("over") << pw << illegal;
    }
    void applyRefusesBadPathsAndPasswords() {
        QFETCH(QString, kind);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QString path;
        // The kind "empty" matches no branch and keeps the path empty.
        if (kind == QLatin1String("ok")) path = MakeImage(QStringLiteral("ok.bin"), 100);
        else if (kind == QLatin1String("missing")) path = m_dir.filePath(QStringLiteral("nothing-here.bin"));
        else if (kind == QLatin1String("dir")) path = m_dir.path();
        else if (kind == QLatin1String("long")) {
            // The name is padded so that folder, slash and name make 260 together: a base of 20
            // characters gets 240 letters. The file really exists, so the refusal is due to its
            // length and not to a missing file.
            const QString base = m_dir.path() + QLatin1Char('/');
            path = MakeImage(QString(260 - base.size(), QLatin1Char('L')), 100);
            QVERIFY(!path.isEmpty());
            // The limit is in bytes, so the encoded path is measured; a folder name with non-ASCII
            // characters would make the two counts differ.
            QCOMPARE(QFile::encodeName(path).size(), 260);
        } else if (kind == QLatin1String("max")) path = MakeImage(QStringLiteral("max.bin"), 33553919);
        else if (kind == QLatin1String("over")) path = MakeImage(QStringLiteral("over.bin"), 33553920);
        // A file that could not be made gives an empty path, which Apply refuses with the very
        // message some rows expect. Stopping here keeps such a row from passing for the wrong
        // reason.
        QVERIFY(kind == QLatin1String("empty") || kind == QLatin1String("missing") || !path.isEmpty());

        // This switch starts with no path and no password, so empty values after a refusal show
        // that nothing was stored.
        QVERIFY(Open({"127.0.0.12"}));
        Apply(path, password);
        if (message.isEmpty()) {
            QVERIFY(Messages().messages.empty());
            // The two texts are stored differently: the path in the file system's encoding, the
            // password in Latin-1.
            QCOMPARE(EntryPath("127.0.0.12"), QFile::encodeName(path).toStdString());
            QCOMPARE(EntryPassword("127.0.0.12"), password.toLatin1().toStdString());
        } else {
            QCOMPARE(Messages().count(message.toStdString()), 1);
            QCOMPARE(Messages().messages.front().caption, std::string("Error"));
            QCOMPARE(EntryPath("127.0.0.12"), std::string());  // nothing stored
            QCOMPARE(EntryPassword("127.0.0.12"), std::string());
            QCOMPARE(m_dlg->List()->topLevelItem(0)->text(CMUpGradedDlg::COL_PATH), QString());
        }
    }

    void browseFillsOrEmptiesThePath() {
        QString answer = QStringLiteral("/chosen/image.hex");
        // Captured by reference, so changing `answer` later changes what the next click on Browse
        // gets.
        m_options.choose_image = [&answer] { return answer; };
        QVERIFY(Open({"127.0.0.12"}));
        FindControl<QPushButton>(m_dlg, 1045)->click();
        QCOMPARE(Edit(1044)->text(), answer);
        answer.clear();  // cancelled
        FindControl<QPushButton>(m_dlg, 1045)->click();
        // Cancelling does not keep the earlier choice: the path is emptied.
        QCOMPARE(Edit(1044)->text(), QString());
    }

    void browseChooserIsWindowModalAndShowsFilesWithoutADot() {
        // A folder of its own, so the listing holds just these two files. The name without a dot
        // is the one a literal reading of *.* would hide.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        for (const char* name : {"firmware", "image.bin"}) {
            QFile f(folder.filePath(QString::fromLatin1(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write("image", 5), qint64(5));
        }
        QVERIFY(Open({"127.0.0.12"}));  // no stand-in: the real chooser
        m_dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg));

        // Seen from inside the chooser's own event loop. Every step is bounded
        // and whatever is left open is closed, so the click always returns.
        struct Seen {
            bool shown = false;
            Qt::WindowModality modality = Qt::NonModal;
            QWidget* parent = nullptr;
            QString filter;
            QStringList listed;
            bool chosen = false;
            QStringList other_windows;  // modal windows besides the chooser
            bool gave_up = false;
        } seen;
        QPointer<QFileDialog> chooser;
        int ticks = 0;
        QTimer driver;
        driver.setInterval(20);
        // Runs every 20 ms while the click below is blocked in the chooser. It only records what
        // it sees; the checks come after the click, because a failed QVERIFY in here would leave
        // just this lambda and the chooser would stay open.
        connect(&driver, &QTimer::timeout, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (++ticks > 500) {  // 10 s
                seen.gave_up = true;
                driver.stop();
                // Closing one modal window may uncover another, so several are rejected in turn.
                // The limit of five ends the loop even if a window refuses to close.
                for (int i = 0; i < 5 && QApplication::activeModalWidget(); ++i) {
                    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
                }
                if (chooser) chooser->reject();
                return;
            }
            // Another modal window on top blocks the chooser. Its title is kept for the failure
            // message, it is rejected, and the next tick looks again.
            if (modal && chooser && modal != chooser) {
                seen.other_windows << modal->windowTitle();
                if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
                return;
            }
            if (!chooser) {
                auto* found = qobject_cast<QFileDialog*>(modal);
                // Nothing is recorded until the chooser is visible; the next ticks try again.
                if (!found || !found->isVisible()) return;
                chooser = found;
                seen.shown = true;
                seen.modality = chooser->windowModality();
                seen.parent = chooser->parentWidget();
                seen.filter = chooser->selectedNameFilter();
                chooser->setDirectory(folder.path());
                // The folder is read in the background, so the listing is left to later ticks.
                return;
            }
            if (seen.chosen) {
                // The timer goes on after the choice until the chooser has gone, so that a message
                // box raised by accept() is still noticed and closed.
                if (!chooser->isVisible()) driver.stop();
                return;
            }
            // What the chooser lists of the folder, once it has read it.
            auto* view = chooser->findChild<QAbstractItemView*>(QStringLiteral("listView"));
            if (!view || !view->model() || !view->selectionModel()) return;
            // Collected anew on each tick because the model fills gradually; otherwise names would
            // pile up twice. Disabled rows are left out, as a user could not pick them.
            seen.listed.clear();
            QModelIndex firmware;
            const QModelIndex root = view->rootIndex();
            for (int r = 0; r < view->model()->rowCount(root); ++r) {
                const QModelIndex i = view->model()->index(r, 0, root);
                if (!(view->model()->flags(i) & Qt::ItemIsEnabled)) continue;
                seen.listed << i.data().toString();
                if (seen.listed.back() == QLatin1String("firmware")) firmware = i;
            }
            // Waits for both files, so that a half-read folder is not taken for the final listing.
            if (!firmware.isValid() || !seen.listed.contains(QStringLiteral("image.bin"))) return;
            // Picked in the list, as a click would: only a listed file can be.
            view->selectionModel()->setCurrentIndex(firmware,
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            // Set before accept(), which may run an event loop of its own; a tick arriving then
            // must not choose a second time.
            seen.chosen = true;
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the chooser's own version still runs.
            static_cast<QDialog*>(chooser.data())->accept();  // the chooser's own Open
        });
        driver.start();
        FindControl<QPushButton>(m_dlg, 1045)->click();  // returns when the chooser closes
        driver.stop();

        QVERIFY2(seen.shown, "Browse opened no modal file chooser");
        QCOMPARE(seen.modality, Qt::WindowModal);
        QCOMPARE(seen.parent, static_cast<QWidget*>(m_dlg.data()));
        QCOMPARE(seen.filter, QStringLiteral("All files(*.*)"));
        // On a timeout the names seen last are printed, which tells a file hidden by the filter
        // from a folder that was never read.
        QVERIFY2(!seen.gave_up, qPrintable(QStringLiteral("listed under the first filter: ") +
                                           seen.listed.join(QStringLiteral(", "))));
        QVERIFY2(seen.other_windows.isEmpty(), qPrintable(seen.other_windows.join(QStringLiteral(", "))));
        QVERIFY(seen.chosen);
        // Canonical paths are compared because the temporary folder may be reached through a
        // symbolic link.
        QCOMPARE(QFileInfo(Edit(1044)->text()).canonicalFilePath(),
                 QFileInfo(folder.filePath(QStringLiteral("firmware"))).canonicalFilePath());
    }

    void headerClicksSortDescendingThenAscendingAndApplyStillFindsItsSwitch() {
        QVERIFY(Open({"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"}));
        QHeaderView* header = m_dlg->List()->header();
        // The press goes to the header's viewport, 5 pixels into the section, so that it lands on
        // the column and not on its left edge.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(CMUpGradedDlg::COL_IP) + 5, header->height() / 2));
        QCOMPARE(testsupport::ColumnTexts(m_dlg->List(), CMUpGradedDlg::COL_IP),
                 Texts({"127.0.0.14", "127.0.0.13", "127.0.0.12", "127.0.0.11"}));
        // The direction turns with each click even when the column changes: IP came first and was
        // descending, so product is now ascending.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(CMUpGradedDlg::COL_PRODUCT) + 5, header->height() / 2));
        QCOMPARE(testsupport::ColumnTexts(m_dlg->List(), CMUpGradedDlg::COL_PRODUCT),
                 Texts({"QS-A", "QS-A", "QS-A", "QS-B"}));
        // The rows keep their own entries: Apply on the selected QS-B row
        // reaches 127.0.0.14 only.
        SelectRowByIp(QStringLiteral("127.0.0.14"));
        const QString image = MakeImage(QStringLiteral("b.bin"), 1);
        Apply(image, QStringLiteral("bpw"));
        QCOMPARE(EntryPath("127.0.0.14"), image.toStdString());
        QCOMPARE(EntryPassword("127.0.0.14"), std::string("bpw"));
        QCOMPARE(EntryPath("127.0.0.11"), std::string("/fw/remembered.bin"));
        // .14 is the only QS-B and so sorts last, at row 3.
        QCOMPARE(m_dlg->List()->topLevelItem(3)->text(CMUpGradedDlg::COL_PATH), image);
    }

    // A switch's texts are bytes, one Latin-1 character each, before the
    // run and in what it reports when it comes back.
    void firmwareColumnShowsTheSwitchesBytes() {
        const std::string image = MakeImage(QStringLiteral("fw.bin"), 100).toStdString();
        // A lone byte E9 is not valid UTF-8 but is U+00E9 in Latin-1, so a conversion by way of
        // UTF-8 would spoil the text.
        m_u->Main().StoreDevice(MakeDevice({0x05, "127.0.0.15", "QS-L", "pw", image.c_str(), 2, 2, "v1.\xE9"}));
        quorwin::UpgradeTimings timings = ShortTimings();
        // 50 tries at 100 ms leave about five seconds for the switch to come back, ample time to
        // add it after the first broadcast.
        timings.rediscover_interval_ms = 100;
        timings.rediscover_tries = 50;
        m_options = AcknowledgingOptions(timings);
        QVERIFY(Open({"127.0.0.15"}));
        QTreeWidgetItem* row = m_dlg->List()->topLevelItem(0);
        QCOMPARE(row->text(CMUpGradedDlg::COL_FIRMWARE), QString::fromLatin1("v1.\xE9"));

        // Starts the run. The trigger is already among the sent packets when click() returns, so
        // it can be accepted at once.
        FindControl<QPushButton>(m_dlg, 1040)->click();
        AcceptLastTrigger(MacOf(0x05));
        // Back after the rediscovery's first broadcast, with a new version.
        QTRY_VERIFY(!SentWith(quorwin::CMD_DISCOVER).empty());
        m_u->f.Add(MakeDevice({0x05, "127.0.0.15", "QS-L", "pw", "", 2, 2, "v2.\xE9\xFF"}));
        QTRY_COMPARE(row->text(CMUpGradedDlg::COL_STATUS), QStringLiteral("Upgrade successful"));
        // Old and new version are joined by an arrow, U+2192. It is added as a QChar because
        // Latin-1 has no such character.
        QCOMPARE(row->text(CMUpGradedDlg::COL_FIRMWARE),
                 QString::fromLatin1("v1.\xE9 ") + QChar(0x2192) + QString::fromLatin1(" v2.\xE9\xFF"));
    }

    // During a run the discovery replies are the run's: an empty list then
    // says nothing about the network.
    void discoverDuringARunShowsNoNoReplyHint() {
        const std::string image = MakeImage(QStringLiteral("fw.bin"), 100).toStdString();
        m_u->Main().StoreDevice(MakeDevice({0x06, "127.0.0.16", "QS-L", "pw", image.c_str()}));
        m_options.timings.resend_ms = 1000;  // the unanswered trigger holds the run for the whole test
        QVERIFY(Open({"127.0.0.16"}));
        FindControl<QPushButton>(m_dlg, 1040)->click();
        // Without a run in progress the checks below would prove nothing; it is checked again
        // after the wait for the same reason.
        QVERIFY(m_dlg->RunActive());

        COrvandelDlg& main = m_u->Main();
        // 30 ms is well below the 150 ms waited further down, so a hint that was going to appear
        // would have done so by then.
        main.SetNoReplyHintDelayForTesting(30);
        main.OnDiscover();
        m_u->f.Add(MakeDevice({0x07, "127.0.0.17", "QS-C"}));  // the run's, not the list's
        QTest::qWait(150);
        QVERIFY(m_dlg->RunActive());
        // The reply from .17 has arrived by now, yet the main list is still empty, because the run
        // took it.
        QCOMPARE(testsupport::RowCount(main.DeviceList()), 0);
        QCOMPARE(main.NoReplyHint(), QString());

        // With the run over, a discovery that nothing answers shows it again.
        m_dlg->CloseNow();
        // The second discovery has to start after the window and its run are gone, or its replies
        // would still belong to the run.
        QTRY_VERIFY(m_dlg.isNull());
        main.OnDiscover();
        QTRY_VERIFY(!main.NoReplyHint().isEmpty());
    }

    void enterClosesTheWindowOutsideARun() {
        QVERIFY(Open({"127.0.0.12"}));
        m_dlg->show();
        // The key goes to the path edit, not to a button, as when someone presses Enter after
        // typing a path.
        QTest::keyClick(Edit(1044), Qt::Key_Return);
        QTRY_VERIFY(m_dlg.isNull());
        // The main window must let go of the closed window too, or the next click would try to
        // raise it again.
        QVERIFY(m_u->Main().UpgradeWindow() == nullptr);
    }
};

// Supplies main() with the application object the widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestUpgradeDialog)
#include "tst_upgrade_dialog.moc"
