// The upgrade list and window outside a run: which switches it gets, the
// refusals, one window at a time, Apply's rules, Browse and the sort.
#include <QLineEdit>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QtTest>
#include <fstream>

#include "tst_upgrade_fixture.h"

using namespace upgrade_test;
using quorwin::platform::FindControl;
using quorwin::platform::MessageRecorder;

class TestUpgradeDialog : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<COrvandelDlg> m_main;
    QPointer<CMUpGradedDlg> m_dlg;

    QString MakeImage(const QString& name, qint64 size) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(size)) return QString();  // sparse
        return path;
    }
    CMUpGradedDlg* Open(const std::vector<std::string>& ips) {
        SelectByIp(m_main.get(), ips);
        m_main->OnFirmwareUpgrade();
        m_dlg = m_main->UpgradeWindow();
        return m_dlg;
    }
    void SelectRowByIp(const QString& ip) {
        QTreeWidget* list = m_dlg->List();
        for (int r = 0; r < list->topLevelItemCount(); ++r)
            if (list->topLevelItem(r)->text(3) == ip) list->setCurrentItem(list->topLevelItem(r));
    }
    QLineEdit* Edit(int id) { return FindControl<QLineEdit>(m_dlg, id); }
    std::string EntryPassword(const char* ip) {
        const quorwin::UpgradeList& l = quorwin::UpgradeListRecord();
        const int k = l.FindUpgradeEntryByIp(ip);
        return k < 0 ? "<none>" : std::string(l.entries[k].password, l.entries[k].password_len);
    }
    std::string EntryPath(const char* ip) {
        const quorwin::UpgradeList& l = quorwin::UpgradeListRecord();
        const int k = l.FindUpgradeEntryByIp(ip);
        return k < 0 ? "<none>" : std::string(l.entries[k].firmware_path, l.entries[k].firmware_path_len);
    }
    void Apply(const QString& path, const QString& password) {
        Edit(1044)->setText(path);
        Edit(1048)->setText(password);
        FindControl<QPushButton>(m_dlg, 1047)->click();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        quorwin::UpgradeIo io;
        io.send_tftp = [](const uint8_t*, std::size_t, uint32_t) { return true; };  // no socket
        quorwin::SetUpgradeIoForTesting(io);
    }
    void init() {
        m_main = MakeMain({
            {0x01, "127.0.0.11", "QS-A", "old1", "/fw/remembered.bin"},
            {0x02, "127.0.0.12", "QS-A"},
            {0x03, "127.0.0.13", "QS-A", "keep"},
            {0x04, "127.0.0.14", "QS-B"},
        });
    }
    void cleanup() {
        delete m_dlg.data();
        m_main.reset();
    }

    void listFollowsTheDisplayedOrderOfTheSelection() {
        MessageRecorder rec;
        m_main->OnColumnClickDeviceList(1);  // first click: IP descending
        CMUpGradedDlg* dlg = Open({"127.0.0.11", "127.0.0.12", "127.0.0.14"});
        QVERIFY(dlg);
        QCOMPARE(testsupport::ColumnTexts(dlg->List(), 3), QStringList({"127.0.0.14", "127.0.0.12", "127.0.0.11"}));
        QCOMPARE(testsupport::ColumnTexts(dlg->List(), 2), QStringList({"QS-B", "QS-A", "QS-A"}));
        QCOMPARE(dlg->List()->topLevelItem(0)->text(4), QString("2.001.002"));
        QCOMPARE(quorwin::UpgradeListRecord().count, 3);
        QVERIFY(rec.messages().empty());
        // The top row is selected and shown; a remembered path and password show at once.
        QCOMPARE(Edit(1043)->text(), QString("127.0.0.14"));
        SelectRowByIp("127.0.0.11");
        QCOMPARE(Edit(1041)->text(), QString("QS-A"));
        QCOMPARE(Edit(1044)->text(), QString("/fw/remembered.bin"));
        QCOMPARE(Edit(1048)->text(), QString("old1"));
        QCOMPARE(dlg->List()->topLevelItem(2)->text(5), QString("/fw/remembered.bin"));
    }

    void emptySelectionAndDuplicateAddressesAreRefused() {
        MessageRecorder rec;
        QVERIFY(!Open({}));
        QVERIFY(rec.contains("No devices selected."));
        QCOMPARE(quorwin::UpgradeListRecord().count, 0);

        m_main->StoreDevice(MakeDevice({0x09, "127.0.0.12", "QS-C"}));  // another MAC, same address
        rec.clear();
        QVERIFY(!Open({"127.0.0.12", "127.0.0.13"}));
        QCOMPARE(rec.count("There are duplicated IP for selected items."), 1);
        QCOMPARE(rec.messages().front().icon, 16);
        QCOMPARE(quorwin::UpgradeListRecord().count, 3);  // the list keeps the selection
    }

    void secondClickRaisesTheOpenWindowAndChangesNothing() {
        CMUpGradedDlg* first = Open({"127.0.0.11"});
        QVERIFY(first);
        MessageRecorder rec;
        CMUpGradedDlg* second = Open({"127.0.0.12", "127.0.0.13"});
        QCOMPARE(second, first);
        QCOMPARE(first->List()->topLevelItemCount(), 1);
        QCOMPARE(quorwin::UpgradeListRecord().count, 1);
        QCOMPARE(quorwin::UpgradeListRecord().entries[0].ip_address, quorwin::HostOrderAddress("127.0.0.11"));
        QVERIFY(rec.messages().empty());
        // Once closed, the next click opens a fresh window.
        QPointer<CMUpGradedDlg> gone(first);
        first->reject();
        QTRY_VERIFY(gone.isNull());
        QVERIFY(Open({"127.0.0.12"}) != nullptr);
    }

    void applyGivesPathToTheProductAndPasswordOnlyWhereItBelongs() {
        QVERIFY(Open({"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"}));
        const QString image = MakeImage("a.bin", 1000);
        SelectRowByIp("127.0.0.11");
        MessageRecorder rec;
        Apply(image, "newpw");
        QVERIFY(rec.messages().empty());
        QCOMPARE(testsupport::ColumnTexts(m_dlg->List(), 5), QStringList({image, image, image, ""}));
        for (const char* ip : {"127.0.0.11", "127.0.0.12", "127.0.0.13"}) QCOMPARE(EntryPath(ip), image.toStdString());
        QCOMPARE(EntryPath("127.0.0.14"), std::string());
        QCOMPARE(EntryPassword("127.0.0.11"), std::string("newpw"));  // shown: replaced
        QCOMPARE(EntryPassword("127.0.0.12"), std::string("newpw"));  // had none
        QCOMPARE(EntryPassword("127.0.0.13"), std::string("keep"));   // had its own
        QCOMPARE(EntryPassword("127.0.0.14"), std::string());

        // A shorter text after a longer one leaves nothing of the longer behind.
        const QString short_image = MakeImage("b", 10);
        Apply(image, "a-much-longer-pw");
        Apply(short_image, "pw");
        QCOMPARE(EntryPath("127.0.0.11"), short_image.toStdString());
        QCOMPARE(EntryPassword("127.0.0.11"), std::string("pw"));
        SelectRowByIp("127.0.0.12");
        SelectRowByIp("127.0.0.11");
        QCOMPARE(Edit(1044)->text(), short_image);
        QCOMPARE(Edit(1048)->text(), QString("pw"));
    }

    void applyRefusesBadPathsAndPasswords_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        const QString illegal = "The firmware file you selected is illegal.";
        const QString bad_pw = "Password must be 1-20 characters.";
        QTest::newRow("20 characters") << "ok" << QString(20, 'p') << QString();
        QTest::newRow("21 characters") << "ok" << QString(21, 'p') << bad_pw;
        QTest::newRow("empty password") << "ok" << QString() << bad_pw;
        QTest::newRow("missing file") << "missing" << "pw" << illegal;
        QTest::newRow("a directory") << "dir" << "pw" << illegal;
        QTest::newRow("empty path") << "empty" << "pw" << illegal;
        QTest::newRow("path of 260 bytes") << "long" << "pw" << illegal;
        QTest::newRow("largest image") << "max" << "pw" << QString();
        QTest::newRow("one byte over") << "over" << "pw" << illegal;
    }
    void applyRefusesBadPathsAndPasswords() {
        QFETCH(QString, kind);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QString path;
        if (kind == "ok") path = MakeImage("ok.bin", 100);
        else if (kind == "missing") path = m_dir.filePath("nothing-here.bin");
        else if (kind == "dir") path = m_dir.path();
        else if (kind == "long") {
            const QString base = m_dir.path() + "/";
            path = MakeImage(QString(260 - base.size(), 'L'), 100);
            QVERIFY(!path.isEmpty());
            QCOMPARE(QFile::encodeName(path).size(), 260);
        } else if (kind == "max") path = MakeImage("max.bin", 33553919);
        else if (kind == "over") path = MakeImage("over.bin", 33553920);
        QVERIFY(kind == "empty" || kind == "missing" || !path.isEmpty());

        QVERIFY(Open({"127.0.0.12"}));
        MessageRecorder rec;
        Apply(path, password);
        if (message.isEmpty()) {
            QVERIFY(rec.messages().empty());
            QCOMPARE(EntryPath("127.0.0.12"), QFile::encodeName(path).toStdString());
            QCOMPARE(EntryPassword("127.0.0.12"), password.toStdString());
        } else {
            QCOMPARE(rec.count(message.toStdString()), 1);
            QCOMPARE(rec.messages().front().caption, std::string("Error"));
            QCOMPARE(EntryPath("127.0.0.12"), std::string());  // nothing stored
            QCOMPARE(EntryPassword("127.0.0.12"), std::string());
            QCOMPARE(m_dlg->List()->topLevelItem(0)->text(5), QString());
        }
    }

    void browseFillsOrEmptiesThePath() {
        QVERIFY(Open({"127.0.0.12"}));
        QString answer = "/chosen/image.hex";
        quorwin::UpgradeIo io = quorwin::CurrentUpgradeIo();
        io.choose_image = [&answer] { return answer; };
        quorwin::SetUpgradeIoForTesting(io);
        FindControl<QPushButton>(m_dlg, 1045)->click();
        QCOMPARE(Edit(1044)->text(), answer);
        answer.clear();  // cancelled
        FindControl<QPushButton>(m_dlg, 1045)->click();
        QCOMPARE(Edit(1044)->text(), QString());
        io.choose_image = nullptr;
        quorwin::SetUpgradeIoForTesting(io);
    }

    void headerClicksSortDescendingThenAscendingAndApplyStillFindsItsSwitch() {
        QVERIFY(Open({"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"}));
        QHeaderView* header = m_dlg->List()->header();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(3) + 5, header->height() / 2));
        QCOMPARE(testsupport::ColumnTexts(m_dlg->List(), 3), QStringList({"127.0.0.14", "127.0.0.13", "127.0.0.12", "127.0.0.11"}));
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(2) + 5, header->height() / 2));
        QCOMPARE(testsupport::ColumnTexts(m_dlg->List(), 2), QStringList({"QS-A", "QS-A", "QS-A", "QS-B"}));
        // The rows keep their own entries: Apply on the selected QS-B row
        // reaches 127.0.0.14 only.
        SelectRowByIp("127.0.0.14");
        const QString image = MakeImage("b.bin", 1);
        Apply(image, "bpw");
        QCOMPARE(EntryPath("127.0.0.14"), image.toStdString());
        QCOMPARE(EntryPassword("127.0.0.14"), std::string("bpw"));
        QCOMPARE(EntryPath("127.0.0.11"), std::string("/fw/remembered.bin"));
        QCOMPARE(m_dlg->List()->topLevelItem(3)->text(5), image);
    }

    void enterClosesTheWindowOutsideARun() {
        QVERIFY(Open({"127.0.0.12"}));
        m_dlg->show();
        QTest::keyClick(Edit(1044), Qt::Key_Return);
        QTRY_VERIFY(m_dlg.isNull());
        QVERIFY(m_main->UpgradeWindow() == nullptr);
    }
};

QTEST_MAIN(TestUpgradeDialog)
#include "tst_upgrade_dialog.moc"
