// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's start-up and closing: a failed protocol start leaves the
// window open, empty and inert with its message; a good one opens the
// transport, lists columns and broadcasts; the ways of closing, which of them
// close the transport, the question they ask while an upgrade runs, and
// closing under an open message box.
// The test that binds a real socket runs only inside the private network.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/main_window.h"
#include "platform/message_box.h"
#include "protocol/management_socket.h"
#include "protocol/session_params.h"
#include "support/main_dialog.h"
#include "support/request_bytes.h"

using quorwin::platform::FindControl;
using quorwin::test::FakeManagementTransport;
using testsupport::MainDialogFixture;

namespace {

const char kQuitQuestion[] = "A firmware upgrade is running. Quit anyway?";
const char kIllegalImage[] = "The firmware file you selected is illegal.";

bool InPrivateNetwork() { return qgetenv("QUORWIN_NETNS") == "1"; }

QString L1(const char* s) { return QString::fromLatin1(s); }

// `transport`: the fake the window was given, or null for a real socket.
void VerifyInert(COrvandelDlg& dlg, const FakeManagementTransport* transport) {
    QCOMPARE(dlg.DeviceList()->model()->columnCount(), 0);
    QCOMPARE(testsupport::RowCount(dlg.DeviceList()), 0);
    QVERIFY(!dlg.SocketNotificationsEnabled());
    QCOMPARE(dlg.MinTrackSize(), QSize());
    QVERIFY(!dlg.Session().Transport().IsOpen());
    // No layout registered: growing the window moves no control.
    dlg.show();
    QPushButton* exit = dlg.Button(IDC_EXIT);
    const QRect before = exit->geometry();
    dlg.resize(dlg.width() + 50, dlg.height() + 80);
    QCOMPARE(exit->geometry(), before);
    // Its buttons stay usable, and Discover sends nothing through a closed transport.
    QVERIFY(exit->isEnabled());
    QVERIFY(dlg.Button(IDC_DISCOVER)->isEnabled());
    if (transport) {
        QVERIFY(transport->SentDatagrams().empty());
        dlg.Button(IDC_DISCOVER)->click();
        QVERIFY(transport->SentDatagrams().empty());
    }
}

// Closes the main window one of the five ways a user can.
void CloseMainWindow(COrvandelDlg* dlg, const QString& how) {
    if (how == QLatin1String("exit")) {
        QTest::mouseClick(dlg->Button(IDC_EXIT), Qt::LeftButton);
    } else if (how == QLatin1String("enter")) {
        QPushButton* exit = dlg->Button(IDC_EXIT);
        exit->setFocus();
        QTest::keyClick(exit, Qt::Key_Return);
    } else if (how == QLatin1String("file-exit")) {
        QAction* item = dlg->findChild<QAction*>(QString::number(ID_FILE_EXIT));
        QVERIFY(item);
        item->trigger();
    } else if (how == QLatin1String("close")) {
        dlg->close();
    } else {
        QTest::keyClick(dlg, Qt::Key_Escape);
    }
}

// While it lives, answers the first message box that comes up with `first`
// and any later one with `later` (one without that button is rejected), and
// notes what each asked.
class BoxAnswerer {
public:
    struct Seen {
        QString text;
        QString title;
        bool no_is_default = false;
        QWidget* parent = nullptr;
    };

    explicit BoxAnswerer(QMessageBox::StandardButton first, QMessageBox::StandardButton later = QMessageBox::No) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this, first, later] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            seen.push_back({box->text(), box->windowTitle(),
                            box->defaultButton() != nullptr && box->defaultButton() == box->button(QMessageBox::No),
                            box->parentWidget()});
            if (QAbstractButton* b = box->button(seen.size() == 1 ? first : later)) b->click();
            else box->reject();
        });
        timer_.start();
    }

    std::vector<Seen> seen;

private:
    QTimer timer_;
};

// A switch on the loopback subnet (every computer's own), selected, and the
// upgrade window opened for it with a stand-in TFTP and resends far apart,
// so a trigger left unanswered keeps the run going for the whole test.
void OpenUpgradeWindow(COrvandelDlg* main, const QString& image) {
    quorwin::DeviceInfo d = testsupport::SampleDevice(1);
    d.ip_address = 0x7F000005;  // 127.0.0.5
    d.subnet_mask = 0xFF000000;
    QCOMPARE(main->StoreDevice(d), 0);
    testsupport::SelectRow(main->DeviceList(), 0);

    UpgradeWindowOptions options;
    options.timings.resend_ms = 600000;
    options.timings.post_transfer_wait_ms = 20;
    options.timings.rediscover_first_ms = 20;
    options.timings.rediscover_interval_ms = 10;
    options.timings.rediscover_tries = 5;
    options.send_tftp = [](const uint8_t*, std::size_t, uint32_t) { return true; };
    main->SetUpgradeOptionsForTesting(options);
    main->OnFirmwareUpgrade();
    CMUpGradedDlg* w = main->UpgradeWindow();
    QVERIFY(w);
    QVERIFY(w->isVisible());
    FindControl<QLineEdit>(w, 1044)->setText(image);
    FindControl<QLineEdit>(w, 1048)->setText(QStringLiteral("pw"));
}

// Declared after the fixture, so it runs first: an upgrade window still open
// at the end of a test is closed and deleted while the session it works on
// still exists.
struct UpgradeWindowGoesFirst {
    QPointer<CMUpGradedDlg> w;
    ~UpgradeWindowGoesFirst() {
        if (w) w->CloseNow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete w.data();
    }
};

}  // namespace

class TestMainStartup : public QObject {
    Q_OBJECT
private slots:
    void referenceFileFailures_data() {
        QTest::addColumn<QByteArray>("content");  // empty: no file at all
        QTest::addColumn<QString>("text");
        const std::string good = quorwin::MakeReferenceFile(0x51570001, 0x4D80);
        QByteArray bad(good.data(), qsizetype(good.size()));
        bad[3] = char(bad[3] + 1);  // folds to 0 instead of 255
        QTest::newRow("checksum") << bad
                                  << "Reference file'define.ecf' checksum error,\n and it will cause the program to excute failure.";
        QTest::newRow("missing") << QByteArray() << "Reference file'define.ecf' is missing or unreadable.";
    }

    void referenceFileFailures() {
        QFETCH(QByteArray, content);
        QFETCH(QString, text);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        if (!content.isEmpty()) {
            QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("cfg")));
            QFile f(dir.filePath(QStringLiteral("cfg/define.ecf")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        testsupport::FakeSession fs;
        fs.transport->Close();  // as a session starts
        const int opens = fs.transport->OpenCount();
        fs.session->SetReferenceFilePath(dir.filePath(QStringLiteral("cfg/define.ecf")).toStdString());
        testsupport::MessageLog messages;
        COrvandelDlg dlg(*fs.session, &messages);
        QVERIFY(!dlg.OnInitDialog());
        QCOMPARE(int(messages.messages.size()), 1);
        QCOMPARE(QString::fromStdString(messages.messages[0].text), text);
        QCOMPARE(messages.messages[0].caption, std::string("file error"));
        QCOMPARE(messages.messages[0].icon, 16);
        // The transport was never tried, and the session has no parameters.
        QCOMPARE(fs.transport->OpenCount(), opens);
        QCOMPARE(fs.session->Params().product_id, 0u);
        QCOMPARE(fs.session->Params().local_port, uint16_t(0));
        VerifyInert(dlg, fs.transport);
        QCOMPARE(dlg.windowTitle(), L1("Quorwin Discovery"));
        QVERIFY(!dlg.windowIcon().isNull());
    }

    // The transport refuses to open: the message says why, the port among
    // it when another program holds it, and the window stays inert.
    void transportOpenFailures_data() {
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("text");
        QTest::newRow("port in use")
            << int(FakeManagementTransport::OpenResult::PortInUse)
            << "System resource allocate error(1001).\nUDP port 19840 is already in use by another program "
               "(another Quorwin Discovery?). Close it and try again.";
        QTest::newRow("bind failed") << int(FakeManagementTransport::OpenResult::BindFailed)
                                     << "System resource allocate error(1001).";
        QTest::newRow("no socket") << int(FakeManagementTransport::OpenResult::NoSocket)
                                   << "System resource allocate error(1000).";
    }

    void transportOpenFailures() {
        QFETCH(int, result);
        QFETCH(QString, text);
        testsupport::FakeSession fs;
        fs.transport->SetOpenResult(static_cast<FakeManagementTransport::OpenResult>(result));
        testsupport::MessageLog messages;
        COrvandelDlg dlg(*fs.session, &messages);
        QVERIFY(!dlg.OnInitDialog());
        QCOMPARE(int(messages.messages.size()), 1);
        QCOMPARE(QString::fromStdString(messages.messages[0].text), text);
        if (result == int(FakeManagementTransport::OpenResult::PortInUse)) {
            QCOMPARE(messages.messages[0].text, quorwin::PortInUseText("System resource allocate error(1001).", 19840));
        }
        QCOMPARE(messages.messages[0].caption, std::string("Error"));
        QCOMPARE(messages.messages[0].icon, 16);
        QCOMPARE(fs.transport->SendAttempts(), 0);
        VerifyInert(dlg, fs.transport);
    }

    // The same with the program's own UDP transport and a port really taken.
    void portTakenOnRealSocket() {
        if (!InPrivateNetwork()) QSKIP("binds the management port: only inside scripts/netns-run");
        const int holder = socket(AF_INET, SOCK_DGRAM, 0);
        QVERIFY(holder >= 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(19840);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        QCOMPARE(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

        quorwin::Session session;
        testsupport::MessageLog messages;
        COrvandelDlg dlg(session, &messages);
        const bool started = dlg.OnInitDialog();
        close(holder);
        QVERIFY(!started);
        QCOMPARE(int(messages.messages.size()), 1);
        QCOMPARE(messages.messages[0].text, quorwin::PortInUseText("System resource allocate error(1001).", 19840));
        QCOMPARE(messages.messages[0].caption, std::string("Error"));
        VerifyInert(dlg, nullptr);
    }

    void closingPaths_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("socketClosed");
        QTest::addColumn<int>("result");
        QTest::newRow("Exit button") << "exit" << true << int(QDialog::Accepted);
        QTest::newRow("Enter on Exit") << "enter" << true << int(QDialog::Accepted);
        QTest::newRow("File, Exit") << "file-exit" << true << int(QDialog::Accepted);
        QTest::newRow("window close") << "close" << true << int(QDialog::Rejected);
        QTest::newRow("Escape") << "escape" << false << int(QDialog::Rejected);
    }

    void closingPaths() {
        QFETCH(QString, how);
        QFETCH(bool, socketClosed);
        QFETCH(int, result);
        testsupport::FakeSession fs;
        fs.transport->Close();
        testsupport::MessageLog messages;
        COrvandelDlg dlg(*fs.session, &messages);
        QVERIFY(dlg.OnInitDialog());
        QVERIFY(messages.messages.empty());
        // Opened on the reference file's port, the first discovery sent.
        QVERIFY(fs.transport->IsOpen());
        QCOMPARE(fs.transport->LocalPort(), uint16_t(19840));
        QCOMPARE(int(fs.transport->SentDatagrams().size()), 1);
        QCOMPARE(fs.transport->SentDatagrams()[0].port, uint16_t(19842));
        QCOMPARE(fs.transport->SentDatagrams()[0].bytes, testsupport::RequestHeader({}, quorwin::CMD_DISCOVER, 0));
        QVERIFY(dlg.SocketNotificationsEnabled());
        QCOMPARE(dlg.DeviceList()->model()->columnCount(), 10);
        QCOMPARE(dlg.Session().Params().product_id, 0x51570001u);
        QCOMPARE(dlg.Session().Params().local_port, uint16_t(19840));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));

        BoxAnswerer answerer(QMessageBox::No);
        CloseMainWindow(&dlg, how);
        QTRY_VERIFY(!dlg.isVisible());
        QVERIFY(answerer.seen.empty());  // nothing to ask without an upgrade
        QCOMPARE(dlg.result(), result);
        QCOMPARE(!fs.transport->IsOpen(), socketClosed);
        QCOMPARE(dlg.SocketNotificationsEnabled(), !socketClosed);
    }

    // Every way of closing asks first while an upgrade run is going: No keeps
    // the window, its transport and the run; Yes closes as without a run and
    // ends the run with its window. An upgrade window without a run asks nothing.
    void quitWhileUpgradeRuns_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("runs");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("socketClosed");
        QTest::addColumn<int>("result");
        struct Way {
            const char* name;
            const char* how;
            bool socket_closed;
            int result;
        };
        const Way ways[] = {{"Exit", "exit", true, QDialog::Accepted},
                            {"Enter on Exit", "enter", true, QDialog::Accepted},
                            {"Escape", "escape", false, QDialog::Rejected},
                            {"File, Exit", "file-exit", true, QDialog::Accepted},
                            {"window close", "close", true, QDialog::Rejected}};
        for (const Way& w : ways) {
            QTest::addRow("%s, no run", w.name) << L1(w.how) << false << false << w.socket_closed << w.result;
            QTest::addRow("%s, run, No", w.name) << L1(w.how) << true << false << w.socket_closed << w.result;
            QTest::addRow("%s, run, Yes", w.name) << L1(w.how) << true << true << w.socket_closed << w.result;
        }
    }

    void quitWhileUpgradeRuns() {
        QFETCH(QString, how);
        QFETCH(bool, runs);
        QFETCH(bool, yes);
        QFETCH(bool, socketClosed);
        QFETCH(int, result);
        QTemporaryFile image;
        QVERIFY(image.open());
        image.write(QByteArray(1000, 'x'));
        image.flush();

        MainDialogFixture f;
        f.dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.dlg.get()));
        OpenUpgradeWindow(f.dlg.get(), image.fileName());
        if (QTest::currentTestFailed()) return;
        const QPointer<CMUpGradedDlg> w = f.dlg->UpgradeWindow();
        const UpgradeWindowGoesFirst cleanup{w};
        FindControl<QPushButton>(w, 1047)->click();  // Apply
        QVERIFY(f.messages.messages.empty());
        if (runs) {
            FindControl<QPushButton>(w, 1040)->click();  // Start
            QVERIFY(f.dlg->UpgradeRunActive());
            QCOMPARE(w->State(), CMUpGradedDlg::RunState::Triggering);
            // The trigger went out to the switches' port and waits for an answer.
            QCOMPARE(int(f.Sent().size()), 1);
            QCOMPARE(f.Sent()[0].port, uint16_t(19842));
            QCOMPARE(int(f.Sent()[0].bytes[13]), int(quorwin::CMD_UPGRADE_TRIGGER));
        } else {
            QVERIFY(!f.dlg->UpgradeRunActive());
        }
        f.dlg->activateWindow();

        // A second question, if one came, would be answered No: one Yes must
        // be enough to close.
        BoxAnswerer answerer(yes ? QMessageBox::Yes : QMessageBox::No, QMessageBox::No);
        CloseMainWindow(f.dlg.get(), how);
        if (QTest::currentTestFailed()) return;
        if (runs) {
            QCOMPARE(int(answerer.seen.size()), 1);
            QCOMPARE(answerer.seen[0].text, L1(kQuitQuestion));
            QCOMPARE(answerer.seen[0].title, L1("Quorwin Discovery"));
            QVERIFY(answerer.seen[0].no_is_default);
            QCOMPARE(answerer.seen[0].parent, static_cast<QWidget*>(f.dlg.get()));
        } else {
            QVERIFY(answerer.seen.empty());
        }

        if (runs && !yes) {
            // Nothing closed, nothing stopped.
            QVERIFY(f.dlg->isVisible());
            QVERIFY(f.transport->IsOpen());
            QVERIFY(f.dlg->SocketNotificationsEnabled());
            QVERIFY(w);
            QVERIFY(w->isVisible());
            QVERIFY(f.dlg->UpgradeRunActive());
            QCOMPARE(w->State(), CMUpGradedDlg::RunState::Triggering);
            QVERIFY(f.session.UpgradeRunActive());
            QVERIFY(f.messages.messages.empty());
            // Closing the upgrade window itself asks its own question, here
            // answered No: the run goes on.
            w->close();
            QCOMPARE(int(answerer.seen.size()), 2);
            QCOMPARE(answerer.seen[1].text, L1(CMUpGradedDlg::kEndRunQuestion));
            QVERIFY(w);
            QVERIFY(f.dlg->UpgradeRunActive());
            return;
        }
        QTRY_VERIFY(!f.dlg->isVisible());
        QCOMPARE(f.dlg->result(), result);
        QCOMPARE(!f.transport->IsOpen(), socketClosed);
        // The upgrade window goes with the main window, and its run with it.
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 10000);
        QVERIFY(!f.dlg->UpgradeRunActive());
        QVERIFY(!f.session.UpgradeRunActive());
        QVERIFY(f.messages.messages.empty());
    }

    // Real message boxes: the upgrade window shows one, and the main window's
    // Exit is clicked while it is open. The upgrade window and its box go
    // with the main window, and nothing touches them afterwards.
    void exitUnderAnOpenMessageBox() {
        testsupport::FakeSession fs;
        auto main = std::make_unique<COrvandelDlg>(*fs.session, nullptr);
        main->InitForTesting();
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
        OpenUpgradeWindow(main.get(), QString());  // no image: Apply refuses
        if (QTest::currentTestFailed()) return;
        const QPointer<CMUpGradedDlg> w = main->UpgradeWindow();
        const UpgradeWindowGoesFirst cleanup{w};
        QVERIFY(QTest::qWaitForWindowExposed(w.data()));

        QPointer<QMessageBox> shown;
        QString shownText;
        bool exitClicked = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || exitClicked) return;
            shown = box;
            shownText = box->text();
            exitClicked = true;
            // The box is modal to the upgrade window only: the main window takes the click.
            QTest::mouseClick(main->Button(IDC_EXIT), Qt::LeftButton);
        });
        QTimer deadline;  // the test never hangs: boxes left open are closed
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [&] {
            poll.stop();
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) box->reject();
        });
        poll.start();
        deadline.start(20000);

        QTest::mouseClick(FindControl<QPushButton>(w, 1047), Qt::LeftButton);  // Apply: returns when the box is gone
        poll.stop();
        deadline.stop();

        QVERIFY(exitClicked);
        QCOMPARE(shownText, L1(kIllegalImage));
        QTRY_VERIFY_WITH_TIMEOUT(shown.isNull(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 10000);
        QVERIFY(!main->UpgradeWindow());
        QVERIFY(!main->isVisible());
        QCOMPARE(main->result(), int(QDialog::Accepted));
        for (QWidget* top : QApplication::topLevelWidgets()) QVERIFY(!qobject_cast<QMessageBox*>(top));
        main.reset();
        QCoreApplication::processEvents();
    }
};

QTEST_MAIN(TestMainStartup)
#include "tst_main_startup.moc"
