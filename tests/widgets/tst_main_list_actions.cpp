// SPDX-License-Identifier: GPL-3.0-or-later
// The device list's desktop manners in the main window: the context menu
// (by mouse and by keyboard) with the buttons' commands and the copies,
// Ctrl+C, and the filter line of Ctrl+F with what it does to the selection
// checks; and that none of them moves a control or changes the tab order.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <memory>

#include "app/device_list_model.h"
#include "protocol/address_rules.h"
#include "support/lan_neighbour.h"
#include "support/main_dialog.h"

using quorwin::DeviceInfo;
using quorwin::platform::FindControl;
using testsupport::MainDialogFixture;
using testsupport::SampleDevice;

namespace {

QString L1(const char* s) { return QString::fromLatin1(s); }
QStringList L1List(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* t : texts) out << L1(t);
    return out;
}

const char kTitles[] =
    "MAC Address\tIP Address\tProtocol Version\tProduct Name\tSystem Name\tLocation\tDHCP\tSubnet Mask\t"
    "Gateway\tFirmware Version\n";

// Works the popup menu that the next call opens with exec(): `act` gets it
// once it shows; a menu left open is closed, and polling ends with the
// driver, so the call always returns and a later menu is not taken.
class PopupDriver {
public:
    explicit PopupDriver(std::function<void(QMenu*)> act) : act_(std::move(act)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    bool shown = false;
    QMenu* menu = nullptr;

private:
    void Poll() {
        if (++ticks_ > 2000) {  // 10 s
            timer_.stop();
            return;
        }
        auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!m || !m->isVisible()) return;
        timer_.stop();
        shown = true;
        menu = m;
        QPointer<QMenu> alive(m);
        act_(m);
        if (alive && alive->isVisible()) alive->close();
    }
    std::function<void(QMenu*)> act_;
    QTimer timer_;
    int ticks_ = 0;
};

// The entries as a menu shows them: texts, "-" for a separator.
QStringList Entries(const QMenu* m) {
    QStringList out;
    for (const QAction* a : m->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}
QAction* Entry(const QMenu* m, const QString& text) {
    for (QAction* a : m->actions())
        if (a->text() == text) return a;
    return nullptr;
}
// Chooses an entry as the keyboard does: it becomes the active one, Return.
void Choose(QMenu* m, const char* text) {
    QAction* a = Entry(m, L1(text));
    QVERIFY2(a, text);
    m->setActiveAction(a);
    QTest::keyClick(m, Qt::Key_Return);
}

}  // namespace

class TestMainListActions : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<MainDialogFixture> f;
    QTreeView* List() { return f->dlg->DeviceList(); }
    QString RowLine(int shown_row) { return testsupport::RowTexts(List(), shown_row).join(QLatin1Char('\t')); }
    void Show() {
        f->dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(f->dlg.get()));
        f->dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f->dlg.get()));
    }
    // As the window system delivers a right click: the press, then the
    // context menu event, then (once the menu is gone) the release.
    void RightClick(const QPoint& at) {
        QWidget* viewport = List()->viewport();
        QTest::mousePress(viewport, Qt::RightButton, {}, at);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &menu);
        QTest::mouseRelease(viewport, Qt::RightButton, {}, at);
    }
    void RightClick(int shown_row) { RightClick(testsupport::RowRect(List(), shown_row).center()); }
    void Key(int key, Qt::KeyboardModifiers mods = {}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), mods);
    }

private slots:
    void init() {
        f = std::make_unique<MainDialogFixture>();
        for (int n = 1; n <= 4; ++n) f->Add(SampleDevice(n));
        QApplication::clipboard()->setText(QStringLiteral("before"));
    }
    void cleanup() { f.reset(); }
    // A right click selects its row and opens the menu over it: the five
    // commands of the buttons, all enabled, then the copies.
    void rightClickOpensTheMenuOnItsRow() {
        Show();
        QStringList entries;
        QList<bool> enabled;
        PopupDriver drive([&](QMenu* m) {
            entries = Entries(m);
            for (const QAction* a : m->actions()) enabled << a->isEnabled();
            Choose(m, "Copy MAC Address");
        });
        RightClick(2);
        QVERIFY(drive.shown);
        QCOMPARE(drive.menu, f->dlg->DeviceListMenu());
        QCOMPARE(entries, L1List({"Configuration Setting", "Password Change", "DHCP Refresh", "Web Access",
                                       "Firmware Upgrade", "-", "Copy MAC Address", "Copy IP Address", "Copy Row"}));
        QCOMPARE(enabled, QList<bool>(9, true));
        QCOMPARE(testsupport::SelectedRows(List()), QList<int>({2}));
        QCOMPARE(QApplication::clipboard()->text(), L1("00-1A-2B-00-00-03"));

        // Outside the rows: no menu.
        PopupDriver none([](QMenu*) {});
        const QPoint below(5, List()->viewport()->height() - 3);
        QVERIFY(!List()->indexAt(below).isValid());
        RightClick(below);
        QVERIFY(!none.shown);
    }

    // Without a mouse: Tab to the list, a row chosen with the arrows, the
    // menu by Shift+F10 or the Menu key, an entry by the arrows and Return.
    void keyboardReachesEveryEntry_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
        QTest::newRow("Menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
    }
    void keyboardReachesEveryEntry() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        Show();
        f->dlg->Button(IDC_EXIT)->setFocus();
        Key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(List()));
        Key(Qt::Key_Down);
        Key(Qt::Key_Down);
        const QList<int> selected = testsupport::SelectedRows(List());
        QCOMPARE(selected.size(), 1);
        const int row = selected.front();

        // Down from the top: the separator is passed over.
        const QStringList copies = L1List({"Copy MAC Address", "Copy IP Address", "Copy Row"});
        const QStringList expected = {testsupport::RowText(List(), row, COL_MAC),
                                      testsupport::RowText(List(), row, COL_IP), RowLine(row) + QLatin1Char('\n')};
        for (int i = 0; i < copies.size(); ++i) {
            QPoint at;
            PopupDriver drive([&](QMenu* m) {
                at = m->pos();
                for (int step = 0; step < 6 + i; ++step) QTest::keyClick(m, Qt::Key_Down);
                QCOMPARE(m->activeAction()->text(), copies[i]);
                QTest::keyClick(m, Qt::Key_Return);
            });
            Key(key, Qt::KeyboardModifiers(modifiers));
            QVERIFY2(drive.shown, qPrintable(copies[i]));
            QCOMPARE(QApplication::clipboard()->text(), expected[i]);
            // The keyboard carries on in the list: it holds the window's focus
            // (the window's activation comes back from the closed menu at the
            // platform's pace, so it is given back here before the next key).
            QTRY_COMPARE(f->dlg->focusWidget(), static_cast<QWidget*>(List()));
            if (QApplication::focusWidget() == nullptr) {
                f->dlg->activateWindow();
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(List()));
            }
            // Over the current row, not in a corner of the screen.
            const QRect shown = testsupport::RowRect(List(), row);
            QVERIFY(QRect(List()->viewport()->mapToGlobal(shown.topLeft()), shown.size()).contains(at));
        }

        // With nothing selected the copies are there but disabled.
        List()->clearSelection();
        QList<bool> enabled;
        PopupDriver drive([&](QMenu* m) {
            for (const QAction* a : m->actions())
                if (!a->isSeparator()) enabled << a->isEnabled();
        });
        Key(key, Qt::KeyboardModifiers(modifiers));
        QVERIFY(drive.shown);
        QCOMPARE(enabled, QList<bool>({true, true, true, true, true, false, false, false}));
    }

    // Each command of the menu is its button's: the same checks and messages.
    // Two selected rows with one address: the four settings commands refuse
    // two rows, the upgrade refuses the shared address.
    void menuCommandsAreTheButtons_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("message");
        const QString one = QStringLiteral("Please select one device.");
        QTest::newRow("Configuration Setting") << "Configuration Setting" << one;
        QTest::newRow("Password Change") << "Password Change" << one;
        QTest::newRow("DHCP Refresh") << "DHCP Refresh" << one;
        QTest::newRow("Web Access") << "Web Access" << one;
        QTest::newRow("Firmware Upgrade") << "Firmware Upgrade" << "There are duplicated IP for selected items.";
    }
    void menuCommandsAreTheButtons() {
        QFETCH(QString, entry);
        QFETCH(QString, message);
        DeviceInfo twin = SampleDevice(9);
        twin.ip_address = SampleDevice(1).ip_address;
        f->Add(twin);
        Show();
        // A row whose switch has DHCP off turns the button off; the menu's
        // entry stays enabled all the same.
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, testsupport::RowRect(List(), 0).center());
        QVERIFY(!f->dlg->Button(IDC_DHCP_REFRESH)->isEnabled());
        testsupport::SelectRow(List(), 4);
        bool was_enabled = false;
        PopupDriver drive([&](QMenu* m) {
            QAction* a = Entry(m, entry);
            QVERIFY(a);
            was_enabled = a->isEnabled();
            m->setActiveAction(a);
            QTest::keyClick(m, Qt::Key_Return);
        });
        RightClick(4);  // on a selected row: the selection stays
        QVERIFY(drive.shown);
        QVERIFY(was_enabled);
        QCOMPARE(testsupport::SelectedRows(List()), QList<int>({0, 4}));
        QCOMPARE(int(f->messages.messages.size()), 1);
        QCOMPARE(QString::fromStdString(f->messages.messages[0].text), message);
        QCOMPARE(f->messages.messages[0].caption, std::string("Error"));
        QVERIFY(f->dlg->UpgradeWindow() == nullptr);
    }

    // Ctrl+C: the selected rows in the order shown, every column as shown,
    // tab-separated, the titles first. The menu's Copy Row: the same rows
    // without the titles.
    void copyTextsAreExact() {
        DeviceInfo odd = SampleDevice(7);
        quorwin::SetText(odd.system_name, &odd.system_name_len, quorwin::kShortTextMax, "B\xFCro\t2");
        quorwin::SetText(odd.location, &odd.location_len, quorwin::kShortTextMax, "");
        f->Deliver(testsupport::DescriptionReply(odd, quorwin::CMD_LOADER_DISCOVER_REPLY));
        Show();
        f->dlg->OnColumnClickDeviceList(COL_SYSTEM_NAME);  // descending: sw-4 ... sw-1, then "B\xFCro"
        testsupport::SelectRow(List(), 4);                   // the loader
        testsupport::SelectRow(List(), 2);                   // sw-2
        List()->setFocus();
        Key(Qt::Key_C, Qt::ControlModifier);
        const QString loader = L1("00-1A-2B-00-00-07\t10.77.0.9\t2.001.002\tQS-2400\tB\xFCro 2\t\t \t255.255.0.0\t"
                                  "10.77.0.1\t1.0.0\n");
        const QString sw2 = L1("00-1A-2B-00-00-02\t10.77.0.4\t2.001.002\tQS-2402\tsw-2\track 1\tDisable\t"
                               "255.255.0.0\t10.77.0.1\t1.0.0\n");
        QCOMPARE(QApplication::clipboard()->text(), L1(kTitles) + sw2 + loader);
        f->dlg->OnCopyRow();
        QCOMPARE(QApplication::clipboard()->text(), sw2 + loader);
        f->dlg->OnCopyIpAddress();
        QCOMPARE(QApplication::clipboard()->text(), L1("10.77.0.4\n10.77.0.9"));

        // From a button too; with nothing selected the clipboard keeps its text.
        f->dlg->Button(IDC_DISCOVER)->setFocus();
        QApplication::clipboard()->setText(QStringLiteral("kept"));
        Key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), L1(kTitles) + sw2 + loader);
        List()->clearSelection();
        QApplication::clipboard()->setText(QStringLiteral("kept"));
        Key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("kept"));

        // In the filter line Ctrl+C is the line's own.
        testsupport::SelectRow(List(), 0);
        Key(Qt::Key_F, Qt::ControlModifier);
        f->dlg->DeviceFilter()->setText(L1("b\xFCro"));  // typed on a German keyboard
        QCOMPARE(testsupport::RowCount(List()), 1);
        f->dlg->DeviceFilter()->selectAll();
        Key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), L1("b\xFCro"));
    }

    // Ctrl+F: a line at the top of the list's place, the list below it;
    // typing narrows the rows to those with the text in any column, whatever
    // its case; Discover keeps it; Escape there clears and hides it and
    // closes nothing; elsewhere Escape still ends the window.
    void filterNarrowsTheRows() {
        DeviceInfo hall = SampleDevice(5);
        quorwin::SetText(hall.location, &hall.location_len, quorwin::kShortTextMax, "Hall B");
        f->Add(hall);
        Show();
        const QRect place = List()->geometry();
        QLineEdit* filter = f->dlg->DeviceFilter();
        QVERIFY(filter->isHidden());

        List()->setFocus();
        Key(Qt::Key_F, Qt::ControlModifier);
        QVERIFY(filter->isVisible());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(filter));
        QCOMPARE(filter->geometry().topLeft(), place.topLeft());
        QCOMPARE(filter->width(), place.width());
        QCOMPARE(List()->geometry().bottom(), place.bottom());
        QVERIFY(List()->geometry().top() > filter->geometry().bottom());

        struct Case {
            const char* typed;
            const char* names;  // the rows left, by system name
        };
        const Case cases[] = {
            {"hall b", "sw-5"},     // Location, in another case
            {"10.77.0.5", "sw-3"},  // IP Address
            {"00-1a-2b-00-00-0", "sw-1 sw-2 sw-3 sw-4 sw-5"},
            {"QS-2404", "sw-4"},  // Product Name
            {"nothing like it", ""},
        };
        for (const Case& c : cases) {
            filter->clear();
            QTest::keyClicks(filter, L1(c.typed));
            QCOMPARE(testsupport::ColumnTexts(List(), COL_SYSTEM_NAME), L1(c.names).split(QLatin1Char(' '), Qt::SkipEmptyParts));
        }
        QCOMPARE(f->dlg->NoReplyHint(), QString());

        // Discover keeps the filter; the new answers pass through it, and a
        // row refreshed out of it leaves the list.
        filter->clear();
        QTest::keyClicks(filter, QStringLiteral("HALL"));
        f->dlg->OnDiscover();
        QCOMPARE(filter->text(), QStringLiteral("HALL"));
        for (int n = 1; n <= 3; ++n) f->Add(SampleDevice(n));
        f->Add(hall);
        QCOMPARE(testsupport::ColumnTexts(List(), COL_SYSTEM_NAME), L1List({"sw-5"}));
        DeviceInfo moved = SampleDevice(2);
        quorwin::SetText(moved.location, &moved.location_len, quorwin::kShortTextMax, "hall A");
        f->Add(moved);
        QCOMPARE(testsupport::ColumnTexts(List(), COL_SYSTEM_NAME), L1List({"sw-2", "sw-5"}));
        f->Add(SampleDevice(5));
        QCOMPARE(testsupport::ColumnTexts(List(), COL_SYSTEM_NAME), L1List({"sw-2"}));

        // Escape in the line: cleared, hidden, every row back, the list in
        // its whole place and the window still open.
        Key(Qt::Key_Escape);
        QVERIFY(filter->isHidden());
        QCOMPARE(filter->text(), QString());
        QCOMPARE(testsupport::RowCount(List()), 4);
        QCOMPARE(List()->geometry(), place);
        QVERIFY(f->dlg->isVisible());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(List()));
        Key(Qt::Key_Escape);
        QVERIFY(!f->dlg->isVisible());
        QCOMPARE(f->dlg->result(), int(QDialog::Rejected));
    }

    // The list shares its place with the shown filter through every resize.
    void filterFollowsTheWindowSize() {
        Show();
        f->dlg->OnFindInList();
        f->dlg->resize(f->dlg->width() + 80, f->dlg->height() + 60);
        QLineEdit* filter = f->dlg->DeviceFilter();
        const QRect list = List()->geometry();
        QCOMPARE(filter->width(), list.width());
        QCOMPARE(filter->x(), list.x());
        QVERIFY(list.top() > filter->geometry().bottom());
        QTest::keyClick(filter, Qt::Key_Escape);
        QCOMPARE(List()->geometry().top(), filter->geometry().top());
        QCOMPARE(List()->geometry().bottom(), list.bottom());
    }

    // A row the filter hides is not selected: the checks see the shown
    // selection only. The duplicate-address check still sees every switch.
    void selectionChecksCountShownRowsOnly() {
        DeviceInfo local = SampleDevice(3);
        local.ip_address = testsupport::LanNeighbour();  // on a subnet of this computer: the page may open
        if (local.ip_address == 0) QSKIP("no network on this computer besides loopback");
        f->Add(local);
        QList<QUrl> opened;
        f->dlg->SetWebPageOpenerForTesting([&](const QUrl& u) {
            opened << u;
            return true;
        });
        testsupport::SelectRow(List(), 0);
        testsupport::SelectRow(List(), 2);
        f->dlg->OnWebAccess();
        QCOMPARE(f->messages.count("Please select one device."), 1);

        f->dlg->OnFindInList();
        QTest::keyClicks(f->dlg->DeviceFilter(), QStringLiteral("sw-3"));
        QCOMPARE(testsupport::RowCount(List()), 1);
        QCOMPARE(f->dlg->SelectedRowsInOrder().size(), 1);
        f->messages.clear();
        f->dlg->OnWebAccess();
        QVERIFY(f->messages.messages.empty());
        QCOMPARE(opened, QList<QUrl>({QUrl(QStringLiteral("http://") +
                                           QString::fromStdString(quorwin::FormatIpAddress(local.ip_address)))}));
        QVERIFY(f->dlg->BuildUpgradeList());
        QCOMPARE(f->session.UpgradeListRecord().count, 1);
        QCOMPARE(f->session.UpgradeListRecord().entries[0].ip_address, local.ip_address);

        // A hidden switch at the same address still makes it a duplicate.
        DeviceInfo twin = SampleDevice(8);
        twin.ip_address = local.ip_address;
        f->Add(twin);
        QCOMPARE(testsupport::RowCount(List()), 1);
        f->dlg->OnWebAccess();
        QCOMPARE(f->messages.count("Duplicate IP"), 1);
        QCOMPARE(opened.size(), 1);
    }

    // The template's controls keep their tab order, the filter line takes
    // its turn just before the list while it shows, and the window keeps
    // every control where the template puts it.
    void tabOrderAndPlacesUnchanged() {
        Show();
        auto chain = [this] {
            QStringList ids;
            QWidget* w = f->dlg->Button(IDC_EXIT);
            for (int i = 0; i < 12; ++i) {
                ids << (w->objectName().isEmpty() ? QStringLiteral("?") : w->objectName());
                do {
                    w = w->nextInFocusChain();
                } while (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(f->dlg.get()));
            }
            return ids;
        };
        const QStringList template_order = L1List({"1000", "1001", "1002", "1003", "1004", "1005",
                                                   "1006", "1034", "1000", "1001", "1002", "1003"});
        QCOMPARE(chain(), template_order);
        f->dlg->OnFindInList();
        QStringList with_filter = template_order;
        with_filter.insert(1, QStringLiteral("deviceListFilter"));
        with_filter.removeLast();
        QCOMPARE(chain().mid(0, 10), with_filter.mid(0, 10));
    }
};

QTEST_MAIN(TestMainListActions)
#include "tst_main_list_actions.moc"
