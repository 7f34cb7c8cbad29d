// The three settings dialogs on their own: what they show, the order and
// texts of their checks, their keys and the DHCP radio buttons. No socket is
// open here, so a request that passes every check fails to send: the send
// failure message is how a test sees that a request was attempted.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <memory>

#include "platform/dialog_units.h"
#include "platform/ip_address_edit.h"
#include "platform/message_box.h"
#include "protocol/records.h"
#include "protocol/session_params.h"
#include "settings/configuration_set_dlg.h"
#include "settings/dhcp_refresh_dlg.h"
#include "settings/password_change_dlg.h"
#include "support/main_dialog.h"

using quorwin::DeviceInfo;
using quorwin::platform::FindControl;
using quorwin::platform::IpAddressEdit;

namespace {

const char kNoSwitches[] = "No switches found. Please check the link status of your PC's Ethernet connection.";

DeviceInfo MakeSwitch(uint16_t dhcp) {
    DeviceInfo d;
    d.mac = {0x00, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E};
    quorwin::SetText(d.product_name, &d.product_name_len, quorwin::kProductNameMax, "QS-2400");
    quorwin::SetText(d.system_name, &d.system_name_len, quorwin::kShortTextMax, "core-1");
    quorwin::SetText(d.location, &d.location_len, quorwin::kShortTextMax, "rack 3");
    quorwin::SetText(d.password, &d.password_len, quorwin::kShortTextMax, "secret");
    d.ip_address = 0xC0A800EF;   // 192.168.0.239
    d.subnet_mask = 0xFFFFFF00;
    d.gateway = 0xC0A80001;
    d.protocol_version = 2;
    d.interface_version = 2;
    d.dhcp_enabled = dhcp;
    return d;
}

// "" empties the control; otherwise a dotted quad.
void SetAddress(IpAddressEdit* e, const QString& text) {
    e->clear();
    const QStringList parts = text.split('.', Qt::SkipEmptyParts);
    for (int i = 0; i < parts.size() && i < 4; ++i) e->field(i)->setText(parts[i]);
}

QLineEdit* Edit(const QWidget* dlg, int id) { return FindControl<QLineEdit>(dlg, id); }

// The ids of the controls Tab visits, starting at the first.
QStringList TabOrder(QWidget* first, int steps) {
    QStringList ids;
    QWidget* w = first;
    for (int i = 0; i < steps; ++i) {
        QWidget* named = w;
        while (named && named->objectName().isEmpty()) named = named->parentWidget();
        const QString id = named ? named->objectName() : QString();
        if (ids.isEmpty() || ids.last() != id) ids << id;
        do {
            w = w->nextInFocusChain();
        } while (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled());
    }
    return ids;
}

}  // namespace

class TestSettingsDialogs : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<quorwin::platform::MessageRecorder> recorder_;

    void ExpectOnly(const QString& text, const QWidget* owner) {
        const auto msgs = recorder_->messages();
        QCOMPARE(int(msgs.size()), 1);
        QCOMPARE(QString::fromStdString(msgs[0].text), text);
        if (text != kNoSwitches) {
            QCOMPARE(QString::fromStdString(msgs[0].caption), QStringLiteral("Error"));
            QCOMPARE(msgs[0].icon, int(quorwin::ICON_ERROR));
            QCOMPARE(msgs[0].owner, static_cast<const void*>(owner));
        }
    }

private slots:
    void initTestCase() { quorwin::SetSessionParamsForTesting(testsupport::TestSession()); }
    void init() {
        quorwin::ClearProtocolRecords();
        recorder_ = std::make_unique<quorwin::platform::MessageRecorder>();
    }
    void cleanup() { recorder_.reset(); }

    void configurationShowsSelectedSwitch() {
        quorwin::SetSelectedDevice(MakeSwitch(0));
        CConfigurationSet dlg;
        dlg.OnInitDialog();
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Configuration setting"));
        QCOMPARE(Edit(&dlg, IDC_CFG_PRODUCT_NAME)->text(), QStringLiteral("QS-2400"));
        QVERIFY(Edit(&dlg, IDC_CFG_PRODUCT_NAME)->isReadOnly());
        QCOMPARE(Edit(&dlg, IDC_CFG_MAC)->text(), QStringLiteral("00-0A-1B-2C-3D-4E"));
        QCOMPARE(FindControl<IpAddressEdit>(&dlg, IDC_CFG_IP)->value(), 0xC0A800EFu);
        QCOMPARE(FindControl<IpAddressEdit>(&dlg, IDC_CFG_MASK)->value(), 0xFFFFFF00u);
        QCOMPARE(FindControl<IpAddressEdit>(&dlg, IDC_CFG_GATEWAY)->value(), 0xC0A80001u);
        QCOMPARE(Edit(&dlg, IDC_CFG_SYSTEM_NAME)->text(), QStringLiteral("core-1"));
        QCOMPARE(Edit(&dlg, IDC_CFG_LOCATION)->text(), QStringLiteral("rack 3"));
        QCOMPARE(Edit(&dlg, IDC_CFG_PASSWORD)->text(), QStringLiteral("secret"));
        QCOMPARE(Edit(&dlg, IDC_CFG_PASSWORD)->echoMode(), QLineEdit::Password);
        QVERIFY(FindControl<QRadioButton>(&dlg, IDC_CFG_DHCP_DISABLE)->isChecked());
    }

    void passwordAndRefreshShowKnownPassword() {
        quorwin::SetSelectedDevice(MakeSwitch(1));
        CPasswordchange pwd;
        pwd.OnInitDialog();
        QCOMPARE(pwd.windowTitle(), QStringLiteral("Password change"));
        QCOMPARE(Edit(&pwd, IDC_PWD_OLD)->text(), QStringLiteral("secret"));
        QVERIFY(Edit(&pwd, IDC_PWD_NEW)->text().isEmpty());
        QVERIFY(Edit(&pwd, IDC_PWD_CONFIRM)->text().isEmpty());
        for (int id : {IDC_PWD_OLD, IDC_PWD_NEW, IDC_PWD_CONFIRM})
            QCOMPARE(Edit(&pwd, id)->echoMode(), QLineEdit::Password);

        CDHCP_Refresh refresh;
        refresh.OnInitDialog();
        QCOMPARE(refresh.windowTitle(), QStringLiteral("DHCP Refresh"));
        QCOMPARE(Edit(&refresh, IDC_DHCP_PASSWORD)->text(), QStringLiteral("secret"));
        QCOMPARE(Edit(&refresh, IDC_DHCP_PASSWORD)->echoMode(), QLineEdit::Password);
    }

    void templatesPlacedInDialogUnits() {
        const auto units = quorwin::platform::DialogUnits::ForFont(quorwin::platform::DialogFont());
        CConfigurationSet cfg;
        QCOMPARE(cfg.size(), units.Size(392, 110));
        QCOMPARE(FindControl<QPushButton>(&cfg, IDC_CFG_SET)->geometry(), units.Rect(12, 91, 70, 12));
        QCOMPARE(FindControl<QWidget>(&cfg, IDC_CFG_GATEWAY)->geometry(), units.Rect(65, 41, 96, 12));
        QCOMPARE(FindControl<QWidget>(&cfg, IDC_CFG_DHCP_DISABLE)->geometry(), units.Rect(118, 77, 38, 8));
        CPasswordchange pwd;
        QCOMPARE(pwd.size(), units.Size(382, 69));
        QCOMPARE(FindControl<QWidget>(&pwd, IDC_PWD_CONFIRM)->geometry(), units.Rect(266, 11, 96, 12));
        CDHCP_Refresh refresh;
        QCOMPARE(refresh.size(), units.Size(199, 60));
        QCOMPARE(FindControl<QWidget>(&refresh, IDC_DHCP_APPLY)->geometry(), units.Rect(12, 41, 60, 12));
        QCOMPARE(FindControl<QWidget>(&refresh, 2)->geometry(), units.Rect(128, 41, 60, 12));
    }

    void tabOrderFollowsTemplates() {
        quorwin::SetSelectedDevice(MakeSwitch(0));
        CConfigurationSet cfg;
        cfg.OnInitDialog();
        QCOMPARE(TabOrder(FindControl<QWidget>(&cfg, 2), 19),
                 QStringList({"2", "1007", "1008", "1009", "1010", "1011", "1012", "1013", "1014", "1015"}));
        CPasswordchange pwd;
        QCOMPARE(TabOrder(FindControl<QWidget>(&pwd, 2), 5),
                 QStringList({"2", "1018", "1019", "1021", "1020"}));
        CDHCP_Refresh refresh;
        QCOMPARE(TabOrder(FindControl<QWidget>(&refresh, 2), 3), QStringList({"2", "1035", "1036"}));
    }

    void dhcpRadioButtonsSwitchAddressFields() {
        quorwin::SetSelectedDevice(MakeSwitch(1));
        CConfigurationSet dlg;
        dlg.OnInitDialog();
        dlg.show();
        auto* enable = FindControl<QRadioButton>(&dlg, IDC_CFG_DHCP_ENABLE);
        auto* disable = FindControl<QRadioButton>(&dlg, IDC_CFG_DHCP_DISABLE);
        const QList<QWidget*> addresses = {FindControl<QWidget>(&dlg, IDC_CFG_IP),
                                           FindControl<QWidget>(&dlg, IDC_CFG_MASK),
                                           FindControl<QWidget>(&dlg, IDC_CFG_GATEWAY)};
        auto expectEnabled = [&](bool on) {
            for (QWidget* w : addresses) QCOMPARE(w->isEnabled(), on);
        };
        QVERIFY(enable->isChecked());
        QVERIFY(!disable->isChecked());
        expectEnabled(false);

        QTest::mouseClick(disable, Qt::LeftButton, {}, QPoint(4, disable->height() / 2));
        QVERIFY(disable->isChecked());
        QVERIFY(!enable->isChecked());
        expectEnabled(true);

        QTest::mouseClick(enable, Qt::LeftButton, {}, QPoint(4, enable->height() / 2));
        QVERIFY(enable->isChecked());
        QVERIFY(!disable->isChecked());
        expectEnabled(false);
        QVERIFY(!(enable->focusPolicy() & Qt::TabFocus));
    }

    void configurationValidation_data() {
        QTest::addColumn<QString>("systemName");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("dhcpOff");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("gateway");
        QTest::addColumn<QString>("message");
        const QString n21(21, 'n'), n20(20, 'n');
        const QString ok = kNoSwitches;
        // Checks run in order: a row with several faults shows the first only.
        QTest::newRow("system name 21") << n21 << QString(21, 'l') << "" << true << "" << "" << "" << "System name must be 0-20 characters.";
        QTest::newRow("location 21") << n20 << QString(21, 'l') << "" << true << "" << "" << "" << "Location must be 0-20 characters.";
        QTest::newRow("password empty") << "" << "" << "" << true << "" << "" << "" << "Password must be 1-20 characters.";
        QTest::newRow("password 21") << "" << "" << QString(21, 'p') << true << "" << "" << "" << "Password must be 1-20 characters.";
        QTest::newRow("ip empty") << "a" << "b" << "pw" << true << "" << "" << "" << "Illegal IP address!";
        QTest::newRow("mask empty") << "a" << "b" << "pw" << true << "192.168.1.10" << "" << "" << "Illegal subnet mask!";
        QTest::newRow("gateway empty") << "a" << "b" << "pw" << true << "192.168.1.10" << "255.255.255.0" << "" << "Illegal gateway!";
        QTest::newRow("subnet address") << "a" << "b" << "pw" << true << "192.168.1.0" << "255.255.255.0" << "192.168.1.1" << "Illegal subnet mask!";
        QTest::newRow("broadcast address") << "a" << "b" << "pw" << true << "192.168.1.255" << "255.255.255.0" << "192.168.1.1" << "Illegal subnet mask!";
        QTest::newRow("gateway elsewhere") << "a" << "b" << "pw" << true << "192.168.1.10" << "255.255.255.0" << "192.168.2.1" << "Gateway and IP address are not in the same subnet. ";
        QTest::newRow("host mask passes") << "a" << "b" << "pw" << true << "192.168.1.1" << "255.255.255.255" << "192.168.1.1" << ok;
        QTest::newRow("empty names pass") << "" << "" << "pw" << true << "192.168.1.10" << "255.255.255.0" << "192.168.1.1" << ok;
        QTest::newRow("20 characters pass") << n20 << n20 << QString(20, 'p') << true << "10.0.0.1" << "255.0.0.0" << "10.0.0.254" << ok;
        QTest::newRow("dhcp on ignores addresses") << "a" << "b" << "pw" << false << "" << "" << "" << ok;
    }

    void configurationValidation() {
        QFETCH(QString, systemName);
        QFETCH(QString, location);
        QFETCH(QString, password);
        QFETCH(bool, dhcpOff);
        QFETCH(QString, ip);
        QFETCH(QString, mask);
        QFETCH(QString, gateway);
        QFETCH(QString, message);

        const DeviceInfo opened = MakeSwitch(dhcpOff ? 0 : 1);
        quorwin::SetSelectedDevice(opened);
        CConfigurationSet dlg;
        dlg.OnInitDialog();
        dlg.show();
        Edit(&dlg, IDC_CFG_SYSTEM_NAME)->setText(systemName);
        Edit(&dlg, IDC_CFG_LOCATION)->setText(location);
        Edit(&dlg, IDC_CFG_PASSWORD)->setText(password);
        SetAddress(FindControl<IpAddressEdit>(&dlg, IDC_CFG_IP), ip);
        SetAddress(FindControl<IpAddressEdit>(&dlg, IDC_CFG_MASK), mask);
        SetAddress(FindControl<IpAddressEdit>(&dlg, IDC_CFG_GATEWAY), gateway);

        FindControl<QPushButton>(&dlg, IDC_CFG_SET)->click();
        ExpectOnly(message, &dlg);
        // A refusal keeps the dialog and what was typed; a request that went
        // out (or failed to) closes it.
        const bool refused = message != kNoSwitches;
        QCOMPARE(dlg.isVisible(), refused);
        if (refused) QCOMPARE(Edit(&dlg, IDC_CFG_SYSTEM_NAME)->text(), systemName);
        // Nothing was sent, so neither record moved.
        QCOMPARE(quorwin::GetPendingSetting().config_pending, uint8_t(0));
        QCOMPARE(quorwin::GetSelectedDevice().ip_address, opened.ip_address);
        QCOMPARE(quorwin::GetSelectedDevice().system_name_len, opened.system_name_len);
    }

    void passwordValidation_data() {
        QTest::addColumn<QString>("oldPassword");
        QTest::addColumn<QString>("newPassword");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("message");
        QTest::newRow("all empty") << "" << "" << "" << "Old password length must be 1-20 characters.";
        QTest::newRow("old 21") << QString(21, 'o') << "n" << "n" << "Old password length must be 1-20 characters.";
        QTest::newRow("new empty") << "old" << "" << "" << "New password length must be 1-20 characters.";
        QTest::newRow("new 21") << "old" << QString(21, 'n') << QString(21, 'n') << "New password length must be 1-20 characters.";
        QTest::newRow("confirm case") << "old" << "Secret" << "secret" << "Confirm password error.";
        QTest::newRow("confirm empty") << "old" << "secret" << "" << "Confirm password error.";
        QTest::newRow("valid") << "old" << "secret" << "secret" << kNoSwitches;
        QTest::newRow("same as old") << "old" << "old" << "old" << kNoSwitches;
        QTest::newRow("20 characters") << QString(20, 'o') << QString(20, 'n') << QString(20, 'n') << kNoSwitches;
    }

    void passwordValidation() {
        QFETCH(QString, oldPassword);
        QFETCH(QString, newPassword);
        QFETCH(QString, confirm);
        QFETCH(QString, message);
        const DeviceInfo opened = MakeSwitch(0);
        quorwin::SetSelectedDevice(opened);
        CPasswordchange dlg;
        dlg.OnInitDialog();
        dlg.show();
        Edit(&dlg, IDC_PWD_OLD)->setText(oldPassword);
        Edit(&dlg, IDC_PWD_NEW)->setText(newPassword);
        Edit(&dlg, IDC_PWD_CONFIRM)->setText(confirm);
        FindControl<QPushButton>(&dlg, IDC_PWD_SET)->click();
        ExpectOnly(message, &dlg);
        QCOMPARE(dlg.isVisible(), message != kNoSwitches);
        QCOMPARE(quorwin::GetPendingSetting().password_pending, uint8_t(0));
        QCOMPARE(quorwin::GetSelectedDevice().new_password_len, 0);
    }

    void refreshValidation_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << "" << "Password must be 1-20 characters.";
        QTest::newRow("21") << QString(21, 'p') << "Password must be 1-20 characters.";
        QTest::newRow("1") << "p" << kNoSwitches;
        QTest::newRow("20") << QString(20, 'p') << kNoSwitches;
    }

    void refreshValidation() {
        QFETCH(QString, password);
        QFETCH(QString, message);
        quorwin::SetSelectedDevice(MakeSwitch(1));
        CDHCP_Refresh dlg;
        dlg.OnInitDialog();
        dlg.show();
        Edit(&dlg, IDC_DHCP_PASSWORD)->setText(password);
        FindControl<QPushButton>(&dlg, IDC_DHCP_APPLY)->click();
        ExpectOnly(message, &dlg);
        // Unlike the other two, this dialog stays open after a failed send.
        QVERIFY(dlg.isVisible());
        QCOMPARE(quorwin::GetPendingSetting().dhcp_refresh_pending, uint8_t(0));
        QCOMPARE(quorwin::GetSelectedDevice().password_len, 6);
    }

    // Filled so that "Set" would send: a key that pressed it would show the
    // send failure.
    void enterAndEscapeNeitherSendNorCloseConfiguration() {
        quorwin::SetSelectedDevice(MakeSwitch(0));
        CConfigurationSet dlg;
        dlg.OnInitDialog();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        for (int id : {int(IDC_CFG_SYSTEM_NAME), int(IDC_CFG_PASSWORD), int(IDC_CFG_SET), 2}) {
            QWidget* w = FindControl<QWidget>(&dlg, id);
            w->setFocus();
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
                QTest::keyClick(w, key);
                QVERIFY2(dlg.isVisible(), qPrintable(QString("id %1 key %2").arg(id).arg(key)));
            }
        }
        QTest::keyClick(FindControl<QWidget>(&dlg, IDC_CFG_IP)->focusProxy(), Qt::Key_Return);
        QVERIFY(dlg.isVisible());
        QVERIFY(recorder_->messages().empty());
        // The Set button itself still works.
        FindControl<QPushButton>(&dlg, IDC_CFG_SET)->click();
        ExpectOnly(kNoSwitches, &dlg);
    }

    void enterAndEscapeNeitherSendNorClosePassword() {
        quorwin::SetSelectedDevice(MakeSwitch(0));
        CPasswordchange dlg;
        dlg.OnInitDialog();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        Edit(&dlg, IDC_PWD_NEW)->setText("newpw");
        Edit(&dlg, IDC_PWD_CONFIRM)->setText("newpw");
        for (int id : {int(IDC_PWD_NEW), int(IDC_PWD_CONFIRM), int(IDC_PWD_OLD), int(IDC_PWD_SET), 2}) {
            QWidget* w = FindControl<QWidget>(&dlg, id);
            w->setFocus();
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
                QTest::keyClick(w, key);
                QVERIFY2(dlg.isVisible(), qPrintable(QString("id %1 key %2").arg(id).arg(key)));
            }
        }
        QVERIFY(recorder_->messages().empty());
    }

    void refreshKeysKeepTheirOrdinaryMeaning() {
        quorwin::SetSelectedDevice(MakeSwitch(1));
        {
            CDHCP_Refresh dlg;
            dlg.OnInitDialog();
            dlg.show();
            QVERIFY(QTest::qWaitForWindowActive(&dlg));
            QTest::keyClick(Edit(&dlg, IDC_DHCP_PASSWORD), Qt::Key_Escape);
            QVERIFY(!dlg.isVisible());
            QCOMPARE(dlg.result(), int(QDialog::Rejected));
        }
        {
            // Enter on "Apply" presses it: the request is attempted.
            CDHCP_Refresh dlg;
            dlg.OnInitDialog();
            dlg.show();
            QVERIFY(QTest::qWaitForWindowActive(&dlg));
            QWidget* apply = FindControl<QWidget>(&dlg, IDC_DHCP_APPLY);
            apply->setFocus();
            QTest::keyClick(apply, Qt::Key_Return);
            ExpectOnly(kNoSwitches, &dlg);
            QVERIFY(dlg.isVisible());
            recorder_->clear();
            // Enter on "Cancel" cancels; Enter in the field ends the dialog
            // as OK does, without a request.
            QWidget* cancel = FindControl<QWidget>(&dlg, 2);
            cancel->setFocus();
            QTest::keyClick(cancel, Qt::Key_Return);
            QVERIFY(!dlg.isVisible());
            QCOMPARE(dlg.result(), int(QDialog::Rejected));
            dlg.show();
            QVERIFY(QTest::qWaitForWindowActive(&dlg));
            Edit(&dlg, IDC_DHCP_PASSWORD)->setFocus();
            QTest::keyClick(Edit(&dlg, IDC_DHCP_PASSWORD), Qt::Key_Return);
            QVERIFY(!dlg.isVisible());
            QCOMPARE(dlg.result(), int(QDialog::Accepted));
            QVERIFY(recorder_->messages().empty());
        }
    }
};

QTEST_MAIN(TestSettingsDialogs)
#include "tst_settings_dialogs.moc"
