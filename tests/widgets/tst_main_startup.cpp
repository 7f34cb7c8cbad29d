// The main window's start-up and closing: a failed protocol start leaves the
// window open, empty and inert with its message; a good one opens the socket,
// lists columns and broadcasts; the closing paths and which close the socket.
// Tests that open the socket run only inside the private network.
#include <QDir>
#include <QFile>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/main_window.h"
#include "protocol/management_socket.h"
#include "platform/message_box.h"
#include "protocol/session_params.h"

namespace {

bool InPrivateNetwork() { return qgetenv("QUORWIN_NETNS") == "1"; }

void VerifyInert(COrvandelDlg& dlg) {
    QCOMPARE(dlg.DeviceList()->columnCount(), 0);
    QCOMPARE(dlg.DeviceList()->topLevelItemCount(), 0);
    QVERIFY(!dlg.SocketNotificationsEnabled());
    QCOMPARE(dlg.MinTrackSize(), QSize());
    QCOMPARE(dlg.Session().product_id, 0u);
    QCOMPARE(quorwin::GetManagementSocket(), -1);
    // No layout registered: growing the window moves no control.
    dlg.show();
    QPushButton* exit = dlg.Button(IDC_EXIT);
    const QRect before = exit->geometry();
    dlg.resize(dlg.width() + 50, dlg.height() + 80);
    QCOMPARE(exit->geometry(), before);
    // Its buttons stay usable.
    QVERIFY(exit->isEnabled());
    QVERIFY(dlg.Button(IDC_DISCOVER)->isEnabled());
}

}  // namespace

class TestMainStartup : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        quorwin::SetExecutableFolderForTesting(std::string());
        quorwin::CloseManagementSocket();
    }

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
        quorwin::SetExecutableFolderForTesting(dir.path().toStdString() + "/");
        quorwin::platform::MessageRecorder messages;
        COrvandelDlg dlg;
        QVERIFY(!dlg.OnInitDialog());
        const auto shown = messages.messages();
        QCOMPARE(int(shown.size()), 1);
        QCOMPARE(QString::fromStdString(shown[0].text), text);
        QCOMPARE(shown[0].caption, std::string("file error"));
        QCOMPARE(shown[0].icon, 16);
        QCOMPARE(shown[0].owner, nullptr);
        VerifyInert(dlg);
        QCOMPARE(dlg.windowTitle(), QString("Quorwin Discovery"));
        QVERIFY(!dlg.windowIcon().isNull());
    }

    void portTaken() {
        if (!InPrivateNetwork()) QSKIP("binds the management port: only inside scripts/netns-run");
        const int holder = socket(AF_INET, SOCK_DGRAM, 0);
        QVERIFY(holder >= 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(19840);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        QCOMPARE(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

        quorwin::platform::MessageRecorder messages;
        COrvandelDlg dlg;
        const bool started = dlg.OnInitDialog();
        close(holder);
        QVERIFY(!started);
        const auto shown = messages.messages();
        QCOMPARE(int(shown.size()), 1);
        QCOMPARE(shown[0].text, std::string("System resource allocate error(1001)."));
        QCOMPARE(shown[0].caption, std::string("Error"));
        QCOMPARE(shown[0].owner, nullptr);
        VerifyInert(dlg);
    }

    void closingPaths_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("socketClosed");
        QTest::addColumn<int>("result");
        QTest::newRow("Exit button") << "exit" << true << int(QDialog::Accepted);
        QTest::newRow("File, Exit") << "file-exit" << true << int(QDialog::Accepted);
        QTest::newRow("window close") << "close" << true << int(QDialog::Rejected);
        QTest::newRow("Escape") << "escape" << false << int(QDialog::Rejected);
    }

    void closingPaths() {
        if (!InPrivateNetwork()) QSKIP("opens the management socket: only inside scripts/netns-run");
        QFETCH(QString, how);
        QFETCH(bool, socketClosed);
        QFETCH(int, result);
        quorwin::platform::MessageRecorder messages;
        COrvandelDlg dlg;
        QVERIFY(dlg.OnInitDialog());
        QVERIFY(messages.messages().empty());  // the first discovery went out
        QVERIFY(quorwin::GetManagementSocket() >= 0);
        QVERIFY(dlg.SocketNotificationsEnabled());
        QCOMPARE(dlg.DeviceList()->columnCount(), 10);
        QCOMPARE(dlg.Session().product_id, 0x51570001u);
        QCOMPARE(dlg.Session().local_port, 19840);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));

        if (how == "exit") {
            QTest::mouseClick(dlg.Button(IDC_EXIT), Qt::LeftButton);
        } else if (how == "file-exit") {
            QAction* item = dlg.findChild<QAction*>(QString::number(ID_FILE_EXIT));
            QVERIFY(item);
            item->trigger();
        } else if (how == "close") {
            dlg.close();
        } else {
            QTest::keyClick(&dlg, Qt::Key_Escape);
        }
        QTRY_VERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), result);
        QCOMPARE(quorwin::GetManagementSocket() < 0, socketClosed);
        QCOMPARE(dlg.SocketNotificationsEnabled(), !socketClosed);
    }
};

QTEST_MAIN(TestMainStartup)
#include "tst_main_startup.moc"
