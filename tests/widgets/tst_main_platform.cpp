// SPDX-License-Identifier: GPL-3.0-or-later
// The platform layer the dialogs share: the dotted-quad address field, the
// dialog-unit conversion and the message boxes the windows' sinks show.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "platform/dialog_units.h"
#include "platform/ip_address_edit.h"
#include "platform/message_box.h"
#include "support/modal_driver.h"

using quorwin::platform::IpAddressEdit;

class TestMainPlatform : public QObject {
    Q_OBJECT
private slots:
    void ipAddressValue() {
        IpAddressEdit e;
        QVERIFY(e.isBlank());
        QCOMPARE(e.value(), 0u);
        e.setValue(0xC0A800EF);
        QCOMPARE(e.field(0)->text(), QStringLiteral("192"));
        QCOMPARE(e.field(3)->text(), QStringLiteral("239"));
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
        QTest::keyClicks(e.field(0), QStringLiteral("10"));
        QTest::keyClick(e.field(0), Qt::Key_Period);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("300"));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("7"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Period);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("1a"));
        QCOMPARE(e.field(0)->text(), QStringLiteral("10"));
        QCOMPARE(e.field(1)->text(), QStringLiteral("255"));
        QCOMPARE(e.field(2)->text(), QStringLiteral("7"));
        QCOMPARE(e.field(3)->text(), QStringLiteral("1"));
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

    // A message becomes a box: its caption (the program's title when it has
    // none), its icon, its text as Latin-1 bytes and plain text, window-modal
    // over its owner or application-modal without one.
    void messageBoxes_data() {
        QTest::addColumn<bool>("owned");
        QTest::addColumn<QByteArray>("caption");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("boxIcon");
        QTest::newRow("error over its owner") << true << QByteArray("Error") << 16 << QByteArray("caf\xE9 <b>x</b>")
                                              << "Error" << int(QMessageBox::Critical);
        QTest::newRow("warning without owner") << false << QByteArray("Warning") << 48 << QByteArray("w")
                                               << "Warning" << int(QMessageBox::Warning);
        QTest::newRow("information") << true << QByteArray("Information") << 64 << QByteArray("i")
                                     << "Information" << int(QMessageBox::Information);
        QTest::newRow("no caption, no icon") << true << QByteArray() << 0 << QByteArray("n")
                                             << "Quorwin Discovery" << int(QMessageBox::NoIcon);
    }

    void messageBoxes() {
        QFETCH(bool, owned);
        QFETCH(QByteArray, caption);
        QFETCH(int, icon);
        QFETCH(QByteArray, text);
        QFETCH(QString, title);
        QFETCH(int, boxIcon);
        QWidget owner;
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        quorwin::platform::MessageBoxSink sink(owned ? &owner : nullptr);

        testsupport::ShownBox shown;
        shown.parent = &owner;
        testsupport::DriveMessageBox(&shown);
        sink.ShowMessage(text.toStdString(), caption.toStdString(), icon);
        QVERIFY(shown.seen.shown);
        QVERIFY(shown.seen.closed_by_act);
        QCOMPARE(shown.text, QString::fromLatin1(text));
        QCOMPARE(shown.title, title);
        QCOMPARE(shown.icon, boxIcon);
        QCOMPARE(shown.format, Qt::PlainText);
        QCOMPARE(shown.modality, owned ? Qt::WindowModal : Qt::ApplicationModal);
        QCOMPARE(shown.parent, owned ? &owner : nullptr);
    }

    // The owner goes while its box is open: the box goes with it, the call
    // returns, and a later message of the same sink is never shown over the
    // stale owner.
    void ownerDestroyedUnderItsBox() {
        auto* owner = new QWidget;
        owner->show();
        QVERIFY(QTest::qWaitForWindowExposed(owner));
        quorwin::platform::MessageBoxSink sink(owner);
        QPointer<QMessageBox> first;
        testsupport::ModalOutcome seen;
        testsupport::DriveModal(
            [&](QDialog* d) {
                first = qobject_cast<QMessageBox*>(d);
                delete owner;
            },
            &seen);
        sink.ShowMessage("a", "Error", quorwin::ICON_ERROR);
        QVERIFY(seen.shown);
        QVERIFY(seen.closed_by_act);
        QVERIFY(first.isNull());

        QWidget* parent = reinterpret_cast<QWidget*>(1);
        testsupport::DriveModal([&](QDialog* d) {
            parent = d->parentWidget();
            d->accept();
        });
        sink.ShowMessage("b", "Warning", quorwin::ICON_WARNING);
        QVERIFY(parent == nullptr);
    }
};

QTEST_MAIN(TestMainPlatform)
#include "tst_main_platform.moc"
