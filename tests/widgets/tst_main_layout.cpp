// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's form and layout: controls at their template places, the
// resizer's arithmetic, what growing the window does, its minimum size, the
// Device Setting buttons after a resize, and the About box.
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QFontMetrics>
#include <QHeaderView>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QTest>
#include <QTreeWidget>
#include <map>
#include <memory>
#include <utility>

#include "app/about_dlg.h"
#include "app/control_resizer.h"
#include "platform/window_memory.h"
#include "support/main_dialog.h"

using quorwin::platform::FindControl;
using testsupport::MainDialogFixture;

namespace {

// Checks the arithmetic behind the main window's layout, from single numbers up to the real
// window. MoveAxis is tried on plain values, then CControlResizer on two bare widgets, then the
// window itself, by taking control edges before and after a resize. Further tests cover the About
// box and the window state kept in QSettings. Each test makes its own widgets; what they share is
// process-wide, namely the organization name and the stored settings, so the tests that change
// these clear their key and put the name back at the end.
struct Edges {
    int left, top, right, bottom;
};
// The far edges are exclusive: x 10 and width 100 give 110, where QRect::right() would give 109.
// The resizer's numbers work on such edges, and scaling an inclusive edge would be off.
Edges EdgesOf(const QWidget* w) {
    const QRect g = w->geometry();
    return {g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
}

// The controls whose edges are followed through a resize in grownBy100Pixels; one missing from
// here is not checked there.
const int kAllControls[] = {IDC_EXIT,         IDC_DEVICE_LIST,           IDC_GROUP_DEVICE_LIST,
                            IDC_DISCOVER,     IDC_GROUP_DEVICE_SETTING,  IDC_CONFIGURATION_SETTING,
                            IDC_PASSWORD_CHANGE, IDC_WEB_ACCESS,         IDC_FIRMWARE_UPGRADE,
                            IDC_DHCP_REFRESH};

}  // namespace

class TestMainLayout : public QObject {
    Q_OBJECT
private slots:
    // The growth is 300 and the ratio 1.5, so a scaled near edge is 10 * 1.5 = 15 and a scaled far
    // edge 110 * 1.5 = 165. An edge that follows the far side gains 300 instead.
    void moveAxis_data() {
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("newNear");
        QTest::addColumn<int>("newFar");
        // A dialog recorded 600 wide and now 900; a control from 10 to 110.
        QTest::newRow("0 scales") << 0 << 15 << 165;
        // Near scales to 15 and the old length of 100 is added, giving 115.
        QTest::newRow("1 keeps size") << 1 << 15 << 115;
        QTest::newRow("2 keeps near") << 2 << 10 << 165;
        QTest::newRow("3 stays") << 3 << 10 << 110;
        // Near scales, while far keeps its distance to the dialog's far side: 110 + 300 = 410.
        QTest::newRow("4 keeps far distance") << 4 << 15 << 410;
        // Both edges gain 300, so the control moves without changing its length.
        QTest::newRow("5 follows far edge") << 5 << 310 << 410;
        QTest::newRow("6 stretches") << 6 << 10 << 410;
        QTest::newRow("7 as 6") << 7 << 10 << 410;
        // 8 | 5 is 13; only the low three bits count, so the result is that of 5.
        QTest::newRow("higher bits ignored") << (8 | 5) << 310 << 410;
    }

    void moveAxis() {
        QFETCH(int, flags);
        QFETCH(int, newNear);
        QFETCH(int, newFar);
        int n = 0, f = 0;
        // The arguments are the recorded near and far edges, the flags, the growth in pixels (900
        // - 600) and the ratio of new to recorded size.
        CControlResizer::MoveAxis(10, 110, flags, 300, 900.0 / 600.0, &n, &f);
        QCOMPARE(n, newNear);
        QCOMPARE(f, newFar);
    }

    void moveAxisTruncatesTowardZero() {
        int n = 0, f = 0;
        // Opposite signs tell truncation from the alternatives: rounding down would turn -10.5
        // into -11, and rounding half away from zero would give 11 and -11.
        CControlResizer::MoveAxis(7, -7, 0, 0, 1.5, &n, &f);
        QCOMPARE(n, 10);   // 10.5
        QCOMPARE(f, -10);  // -10.5
    }

    void resizerOnWidgets() {
        QWidget dialog;
        dialog.resize(600, 400);
        auto* a = new QPushButton(&dialog);
        // Only the button gets an id, so the label has to be reached by its class name further
        // down.
        quorwin::platform::SetControlId(a, 7);
        a->setGeometry(10, 20, 100, 30);
        auto* b = new QLabel(&dialog);
        b->setGeometry(200, 300, 50, 10);

        CControlResizer r;
        // A null dialog records nothing, and Move() on an empty resizer must simply return.
        r.Register(nullptr);
        r.Move();
        QCOMPARE(r.EntryCount(), 0);

        r.Register(&dialog);
        QCOMPARE(r.EntryCount(), 2);
        // The setters return how many entries they matched: no control has id 8, one has id 7.
        QCOMPARE(r.SetFlagsById(8, 5, 5), 0);
        QCOMPARE(r.SetFlagsById(7, 5, 6), 1);
        QCOMPARE(r.SetFlagsByClass("QLabel", 3, 3), 1);
        dialog.resize(900, 500);
        r.Move();
        // Across, flag 5 shifts both edges by 300, from 10 to 310. Down, flag 6 keeps the top at
        // 20 and moves the bottom from 50 to 150, so the height becomes 130.
        QCOMPARE(a->geometry(), QRect(310, 20, 100, 130));
        QCOMPARE(b->geometry(), QRect(200, 300, 50, 10));
        // Always from the recorded geometry: back to the start restores it.
        dialog.resize(600, 400);
        r.Move();
        QCOMPARE(a->geometry(), QRect(10, 20, 100, 30));

        // A control made later moves only once added.
        auto* c = new QLabel(&dialog);
        c->setGeometry(0, 0, 60, 40);
        r.SetFlagsAll(0, 0);
        // Twice the recorded 600 x 400, so with flags 0 every recorded edge doubles.
        dialog.resize(1200, 800);
        r.Move();
        QCOMPARE(c->geometry(), QRect(0, 0, 60, 40));
        // The geometry at the time of adding is taken as belonging to the recorded dialog size,
        // not the current one, so the next Move() doubles 60 x 40 to 120 x 80.
        r.AddControl(c);
        r.Move();
        QCOMPARE(c->geometry(), QRect(0, 0, 120, 80));
        // The entry for the label is still registered when Move() runs, so the resizer must notice
        // that the widget is gone.
        delete b;  // a destroyed control is skipped
        r.Move();
    }

    void controlsAtTemplatePlaces() {
        MainDialogFixture f;
        // Converts the template's dialog units to pixels; the expected places go through the same
        // conversion, so they can be compared exactly.
        const auto& u = f.dlg->Units();
        struct Place { int id; const char* text; int x, y, w, h; };
        const Place places[] = {
            {IDC_EXIT, "Exit", 320, 266, 70, 12},
            {IDC_DEVICE_LIST, nullptr, 20, 11, 364, 186},
            {IDC_GROUP_DEVICE_LIST, "Device List", 7, 1, 390, 224},
            {IDC_DISCOVER, "Discover", 320, 205, 70, 12},
            {IDC_GROUP_DEVICE_SETTING, "Device Setting", 7, 231, 390, 31},
            {IDC_CONFIGURATION_SETTING, "Configuration Setting", 14, 243, 70, 12},
            {IDC_PASSWORD_CHANGE, "Password Change", 116, 243, 70, 12},
            {IDC_WEB_ACCESS, "Web Access", 219, 243, 70, 12},
            {IDC_FIRMWARE_UPGRADE, "Firmware Upgrade", 320, 243, 70, 12},
            {IDC_DHCP_REFRESH, "DHCP Refresh", 244, 205, 70, 12},
        };
        for (const Place& p : places) {
            QWidget* w = FindControl(f.dlg->ClientArea(), p.id);
            QVERIFY2(w, qPrintable(QString::number(p.id)));
            QCOMPARE(w->geometry(), u.Rect(p.x, p.y, p.w, p.h));
            // The cast gives null for other widget types, so the list's null text is never used.
            if (auto* b = qobject_cast<QPushButton*>(w)) QCOMPARE(b->text(), QString::fromLatin1(p.text));
            if (auto* g = qobject_cast<QGroupBox*>(w)) QCOMPARE(g->title(), QString::fromLatin1(p.text));
        }
        QCOMPARE(f.dlg->windowTitle(), QStringLiteral("Quorwin Discovery"));
        const char* const titles[] = {"MAC Address", "IP Address", "Protocol Version", "Product Name", "System Name",
                                      "Location", "DHCP", "Subnet Mask", "Gateway", "Firmware Version"};
        QTreeView* list = f.dlg->DeviceList();
        for (int c = 0; c < 10; ++c) {
            QCOMPARE(list->model()->headerData(c, Qt::Horizontal).toString(), QString::fromLatin1(titles[c]));
            // Column 6 is DHCP, half as wide as the others.
            QCOMPARE(list->columnWidth(c), u.X(c == 6 ? 40 : 80));
        }
        QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(!list->rootIsDecorated());
        // The view must not sort by itself; header clicks are the window's business.
        QVERIFY(!list->isSortingEnabled());
        // The menu: File/Exit and Help/About, their actions named by command id.
        const auto menus = f.dlg->findChild<QMenuBar*>()->actions();
        QCOMPARE(menus.size(), 2);
        QCOMPARE(menus[0]->text(), QStringLiteral("File"));
        QCOMPARE(menus[1]->text(), QStringLiteral("Help"));
        QCOMPARE(f.dlg->findChild<QAction*>(QStringLiteral("32771"))->text(), QStringLiteral("Exit"));
        QCOMPARE(f.dlg->findChild<QAction*>(QStringLiteral("32772"))->text(), QStringLiteral("About"));
        // The client area is the template's size: 404 x 287 dialog units.
        f.dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.dlg.get()));
        QCOMPARE(f.dlg->ClientArea()->size(), u.Size(404, 287));
    }

    void grownBy100Pixels() {
        MainDialogFixture f;
        f.dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.dlg.get()));
        std::map<int, Edges> before;
        // Taken once the window is exposed, so that changes made while it is first shown do not
        // count as part of the resize.
        for (int id : kAllControls) before[id] = EdgesOf(FindControl(f.dlg->ClientArea(), id));

        f.dlg->resize(f.dlg->width(), f.dlg->height() + 100);
        for (int id : kAllControls) {
            const Edges now = EdgesOf(FindControl(f.dlg->ClientArea(), id));
            const Edges was = before[id];
            QCOMPARE(now.left, was.left);
            QCOMPARE(now.right, was.right);
            // The list and its frame take up the extra height; the other controls keep their size
            // and move down by it.
            if (id == IDC_DEVICE_LIST || id == IDC_GROUP_DEVICE_LIST) {
                QCOMPARE(now.top, was.top);
                QCOMPARE(now.bottom, was.bottom + 100);
            } else {
                QCOMPARE(now.top, was.top + 100);
                QCOMPARE(now.bottom, was.bottom + 100);
            }
        }

        // Half as wide again: both edges scale by the ratio, truncated.
        const int w0 = f.dlg->MinTrackSize().width();
        f.dlg->resize(w0 * 3 / 2, f.dlg->height());
        // The ratio comes from the real width because the division above drops a half pixel when
        // w0 is odd: 605 gives 907, and 907 / 605 is slightly less than 1.5.
        const double rx = double(f.dlg->width()) / double(w0);
        for (int id : kAllControls) {
            const Edges now = EdgesOf(FindControl(f.dlg->ClientArea(), id));
            // Edges are scaled from the first geometry and cut toward zero, as MoveAxis does; a
            // rounded value could be one pixel off.
            QCOMPARE(now.left, int(before[id].left * rx));
            QCOMPARE(now.right, int(before[id].right * rx));
        }
    }

    void minimumSizeIsTheInitialSize() {
        MainDialogFixture f;
        // Read before the window is shown, so it is the size the constructor chose.
        const QSize initial = f.dlg->size();
        QCOMPARE(f.dlg->MinTrackSize(), initial);
        f.dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.dlg.get()));
        f.dlg->resize(initial.width() - 120, initial.height() - 60);
        QCOMPARE(f.dlg->size(), initial);
        // Width and height are limited separately: the larger width is accepted while the height
        // stays at its minimum.
        f.dlg->resize(initial.width() + 10, initial.height() - 60);
        QCOMPARE(f.dlg->size(), QSize(initial.width() + 10, initial.height()));
    }

    // The first size notification leaves the Device Setting buttons alone;
    // every later one makes them default-capable again.
    void settingButtonsRestyledAfterLaterResizes() {
        MainDialogFixture f;
        const int ids[] = {IDC_CONFIGURATION_SETTING, IDC_PASSWORD_CHANGE, IDC_WEB_ACCESS, IDC_FIRMWARE_UPGRADE};
        // Switched off first, because push buttons in a dialog are auto-default from the start and
        // the later change could not be seen.
        for (int id : ids) f.dlg->Button(id)->setAutoDefault(false);
        // Discover is not one of the Device Setting buttons and serves as the counter-check: it
        // must stay off after the resize.
        f.dlg->Button(IDC_DISCOVER)->setAutoDefault(false);
        f.dlg->show();  // the first size notification
        QVERIFY(QTest::qWaitForWindowExposed(f.dlg.get()));
        for (int id : ids) QVERIFY(!f.dlg->Button(id)->autoDefault());
        f.dlg->resize(f.dlg->width() + 30, f.dlg->height());
        for (int id : ids) QVERIFY(f.dlg->Button(id)->autoDefault());
        QVERIFY(!f.dlg->Button(IDC_DISCOVER)->autoDefault());
    }

    void aboutBox() {
        CAboutDlg about;
        QCOMPARE(about.windowTitle(), QStringLiteral("About Quorwin Discovery"));
        QStringList texts;
        for (QLabel* l : about.findChildren<QLabel*>()) {
            // Labels without text, such as one that only shows a picture, are left out.
            if (!l->text().isEmpty()) texts << l->text();
        }
        // Sorted so that the order in which the labels were created does not matter.
        texts.sort();
        QCOMPARE(texts, (QStringList{QStringLiteral("Protocol Version 2.0"),
                                     QStringLiteral("Quorwin Discovery Version 2.05.05")}));
        QLabel* icon = about.findChild<QLabel*>(QStringLiteral("icon"));
        QVERIFY(icon && !icon->pixmap().isNull());
        QPushButton* ok = about.findChild<QPushButton*>(QStringLiteral("1"));
        QVERIFY(ok);
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        // The units depend on the font, so the dialog's own font is used for the expected size.
        const auto u = quorwin::platform::DialogUnits::ForFont(about.font());
        QCOMPARE(about.size(), u.Size(225, 56));
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QTest::mouseClick(ok, Qt::LeftButton);
        QTRY_VERIFY(!about.isVisible());
        QCOMPARE(about.result(), int(QDialog::Accepted));
    }

    // Size, position and column widths come back in the next run; a first
    // start (nothing kept) and tests and tools (no organization) keep the
    // template's layout.
    void windowStateRemembered() {
        QStandardPaths::setTestModeEnabled(true);
        const QString key = QStringLiteral("LayoutTestWindow");
        QSettings().remove(key);
        // The returned pointer owns the window; the list is its child and is destroyed with it.
        // The three widths differ, so a mixed-up column would show.
        auto make = [] {
            auto* w = new QWidget;
            auto* list = new QTreeWidget(w);
            list->setColumnCount(3);
            list->setColumnWidth(0, 40);
            list->setColumnWidth(1, 50);
            list->setColumnWidth(2, 60);
            w->setGeometry(100, 100, 300, 200);
            return std::pair<std::unique_ptr<QWidget>, QTreeWidget*>(w, list);
        };

        auto [first, first_list] = make();
        quorwin::platform::RestoreWindowState(first.get(), first_list, key);  // nothing kept yet
        QCOMPARE(first_list->columnWidth(1), 50);
        QCOMPARE(first->size(), QSize(300, 200));
        first->resize(420, 260);
        first_list->setColumnWidth(1, 133);
        quorwin::platform::SaveWindowState(first.get(), first_list, key);
        // A key that was never stored gives an empty string.
        QCOMPARE(quorwin::platform::RememberedFolder(key + QStringLiteral("/none")), QString());

        const QString org = QCoreApplication::organizationName();
        auto [second, second_list] = make();
        quorwin::platform::RestoreWindowState(second.get(), second_list, key);
        QCOMPARE(second_list->columnWidth(1), 50);  // not the program: nothing restored

        QCoreApplication::setOrganizationName(QStringLiteral("quorwin"));
        // Saved again because the earlier call ran without an organization name; only now is there
        // something to restore.
        quorwin::platform::SaveWindowState(first.get(), first_list, key);
        quorwin::platform::RestoreWindowState(second.get(), second_list, key);
        QCOMPARE(second_list->columnWidth(1), 133);
        // This width was never changed, so it shows that the other columns are not disturbed.
        QCOMPARE(second_list->columnWidth(0), 40);
        QCOMPARE(second->size(), QSize(420, 260));
        // Stored below the same key, so the one remove() at the end clears it together with the
        // window state.
        quorwin::platform::RememberFolder(key + QStringLiteral("/folder"), QStringLiteral("/srv/images"));
        QCOMPARE(quorwin::platform::RememberedFolder(key + QStringLiteral("/folder")), QStringLiteral("/srv/images"));
        // Must come before the name is put back: a default QSettings picks its store by the
        // current organization name.
        QSettings().remove(key);
        QCoreApplication::setOrganizationName(org);
    }

    // At first start the address columns show a full address in the list's
    // own font with the cell's margins (what the view asks of the cell: no
    // elision); widths the window remembered come back as they were, even
    // narrower ones.
    void firstStartColumnsFitAddressesRememberedWidthsKept() {
        QStandardPaths::setTestModeEnabled(true);
        MainDialogFixture f;
        quorwin::DeviceInfo d = testsupport::SampleDevice(1);  // 00-1A-2B-00-00-01
        d.ip_address = d.subnet_mask = d.gateway = 0xFFFFFFFFu;
        f.Add(d);
        QTreeView* list = f.dlg->DeviceList();
        QCOMPARE(list->model()->rowCount(), 1);
        const QFontMetrics header(list->header()->font());
        // The style's focus margin plus one pixel, on both sides: a margin of 2 gives 2 * (2 + 1)
        // = 6.
        const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
        const struct {
            int column;
            const char* text;
        } full[] = {{COL_MAC, "00-1A-2B-00-00-01"},
                    {COL_IP, "255.255.255.255"},
                    {COL_MASK, "255.255.255.255"},
                    {COL_GATEWAY, "255.255.255.255"}};
        for (const auto& c : full) {
            const QModelIndex cell = list->model()->index(0, c.column);
            // Makes sure the cell really shows the text whose width is measured next.
            QCOMPARE(cell.data().toString(), QString::fromLatin1(c.text));
            const int width = list->columnWidth(c.column);
            // Two lower limits: the text in the header's font plus margins, and the size the view
            // itself asks for the cell.
            QVERIFY2(width >= header.horizontalAdvance(QString::fromLatin1(c.text)) + margins &&
                         width >= list->sizeHintForIndex(cell).width(),
                     qPrintable(QStringLiteral("%1: %2 px, the cell asks %3 px")
                                    .arg(QString::fromLatin1(c.text))
                                    .arg(width)
                                    .arg(list->sizeHintForIndex(cell).width())));
        }

        const QString org = QCoreApplication::organizationName();
        QCoreApplication::setOrganizationName(QStringLiteral("quorwin"));
        const QString key = QStringLiteral("LayoutTestColumns");
        QSettings().remove(key);
        QList<QVariant> remembered;
        // The addition binds tighter than the shift, so 30, 31, 32 and so on are appended. Each
        // column gets its own value, too narrow for a full address, so a later fit to the contents
        // would be noticed.
        for (int c = 0; c < list->header()->count(); ++c) remembered << 30 + c;
        // Written directly, without SaveWindowState, which ties this test to the name and list
        // form in which the widths are stored.
        QSettings().setValue(key + QStringLiteral("/columnWidths"), remembered);
        quorwin::platform::RestoreWindowState(f.dlg.get(), list, key);
        for (int c = 0; c < list->header()->count(); ++c) QCOMPARE(list->columnWidth(c), 30 + c);
        QSettings().remove(key);
        QCoreApplication::setOrganizationName(org);
    }

    // Double-clicking a column divider fits the column to its texts.
    void dividerDoubleClickFitsTheColumn() {
        MainDialogFixture f;
        quorwin::DeviceInfo d = testsupport::SampleDevice(1);
        quorwin::SetText(d.product_name, &d.product_name_len, quorwin::kProductNameMax,
                         "A product name much wider than its column");
        f.Add(d);
        QTreeView* list = f.dlg->DeviceList();
        // Far narrower than the product name, so the column must grow to pass.
        list->setColumnWidth(COL_PRODUCT, 20);
        // Emits the header's signal instead of aiming a mouse at the divider, so the test does not
        // depend on where the divider is drawn.
        emit list->header()->sectionHandleDoubleClicked(COL_PRODUCT);
        // The exact width depends on the font, so only a clear growth from 20 is required.
        QVERIFY(list->columnWidth(COL_PRODUCT) > 100);
    }
};

// Supplies a main() that creates the QApplication these widgets need before any test runs.
QTEST_MAIN(TestMainLayout)
#include "tst_main_layout.moc"
