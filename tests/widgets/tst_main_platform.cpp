// The platform layer the dialogs share: the dotted-quad address field, the
// dialog-unit conversion and the message sink's owner lookup.
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "platform/dialog_units.h"
#include "platform/ip_address_edit.h"
#include "platform/message_box.h"

using quorwin::platform::IpAddressEdit;

class TestMainPlatform : public QObject {
    Q_OBJECT
private slots:
    void ipAddressValue() {
        IpAddressEdit e;
        QVERIFY(e.isBlank());
        QCOMPARE(e.value(), 0u);
        e.setValue(0xC0A800EF);
        QCOMPARE(e.field(0)->text(), QString("192"));
        QCOMPARE(e.field(3)->text(), QString("239"));
        QCOMPARE(e.value(), 0xC0A800EFu);
        QCOMPARE(e.blankFields(), 0);
        e.field(2)->clear();
        QCOMPARE(e.blankFields(), 1);
        QCOMPARE(e.value(), 0xC0A800EFu & 0xFFFF00FFu);
        e.clear();
        QVERIFY(e.isBlank());
        QCOMPARE(e.value(), 0u);
    }

    void ipAddressTyping() {
        IpAddressEdit e;
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        QSignalSpy changed(&e, &IpAddressEdit::changed);
        e.field(0)->setFocus();
        // Three digits move on by themselves, "." moves on after fewer; a
        // fourth digit in a box is refused; 300 is cut back to 255.
        QTest::keyClicks(e.field(0), "10");
        QTest::keyClick(e.field(0), Qt::Key_Period);
        QTest::keyClicks(QApplication::focusWidget(), "300");
        QTest::keyClicks(QApplication::focusWidget(), "7");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Period);
        QTest::keyClicks(QApplication::focusWidget(), "1a");
        QCOMPARE(e.field(0)->text(), QString("10"));
        QCOMPARE(e.field(1)->text(), QString("255"));
        QCOMPARE(e.field(2)->text(), QString("7"));
        QCOMPARE(e.field(3)->text(), QString("1"));
        QCOMPARE(e.value(), 0x0AFF0701u);
        QVERIFY(changed.count() > 0);
    }

    void dialogUnits() {
        quorwin::platform::DialogUnits u;
        u.base_x = 6;
        u.base_y = 13;
        QCOMPARE(u.X(4), 6);
        QCOMPARE(u.Y(8), 13);
        QCOMPARE(u.X(70), 105);
        QCOMPARE(u.Y(12), 20);  // 19.5 rounds up
        // Edges are converted, so neighbours stay adjacent.
        QCOMPARE(u.Rect(1, 1, 1, 1).right() + 1, u.Rect(2, 1, 1, 1).left());
        const auto font = quorwin::platform::DialogUnits::ForFont(quorwin::platform::DialogFont());
        QVERIFY(font.base_x >= 4 && font.base_x <= 9);
        QVERIFY(font.base_y >= 10 && font.base_y <= 18);
    }

    void recorderAndOwner() {
        QWidget owner;
        {
            quorwin::platform::MessageRecorder outer;
            {
                quorwin::platform::MessageRecorder inner;
                quorwin::ShowMessage("a", "Error", quorwin::ICON_ERROR, quorwin::platform::MessageOwner(&owner));
                QCOMPARE(inner.count("a"), 1);
                QCOMPARE(quorwin::platform::OwnerWidget(inner.messages()[0].owner), &owner);
            }
            quorwin::ShowMessage("b", "Warning", quorwin::ICON_WARNING);
            QCOMPARE(outer.count("a"), 0);  // the inner recorder took it
            QCOMPARE(outer.count("b"), 1);
        }
        int stale = 0;
        QCOMPARE(quorwin::platform::OwnerWidget(&stale), nullptr);
        QCOMPARE(quorwin::platform::OwnerWidget(nullptr), nullptr);
    }
};

QTEST_MAIN(TestMainPlatform)
#include "tst_main_platform.moc"
