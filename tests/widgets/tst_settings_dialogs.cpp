// SPDX-License-Identifier: GPL-3.0-or-later
// The three settings dialogs on their own, on a session whose transport is a
// recording fake: what they show, the order and texts of their checks, the
// bytes of the request that passes them, a send that fails, their keys and
// the DHCP radio buttons.
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <memory>

#include "platform/dialog_units.h"
#include "platform/ip_address_edit.h"
#include "platform/message_box.h"
#include "protocol/records.h"
#include "protocol/session_params.h"
#include "protocol/upgrade_list.h"
#include "settings/configuration_set_dlg.h"
#include "settings/dhcp_refresh_dlg.h"
#include "settings/password_change_dlg.h"
#include "support/main_dialog.h"
#include "support/modal_driver.h"
#include "support/request_bytes.h"

using quorwin::DeviceInfo;
using quorwin::platform::FindControl;
using quorwin::platform::IpAddressEdit;

namespace {

// Expected in the "send fails" rows of all three dialogs. ExpectOnly compares the whole text, so
// any change to the dialogs' wording or punctuation has to be made here too.
const char kNoSwitches[] = "No switches found. Please check the link status of your PC's Ethernet connection.";
// Set on the session in init() and written into the expected header by RequestHeader. Fixing it on
// both sides is what makes whole requests comparable byte by byte.
constexpr uint16_t kSequence = 0x2A51;
// Used for the selected switch, for the expected request headers and for the target_mac check. The
// configuration dialog shows it as 00-0A-1B-2C-3D-4E.
const std::array<uint8_t, 6> kMac = {0x00, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E};

// Builds the switch that a test selects before opening a dialog. Several expectations rest on
// these values: the dialogs prefill "secret", refreshValidation checks its length of 6, and the
// DHCP argument decides which radio button starts checked. new_password is not filled in, and the
// password tests expect its length to be 0 after a refusal.
DeviceInfo MakeSwitch(uint16_t dhcp) {
    DeviceInfo d;
    d.mac = kMac;
    quorwin::SetText(d.product_name, &d.product_name_len, quorwin::kProductNameMax, "QS-2400");
    quorwin::SetText(d.system_name, &d.system_name_len, quorwin::kShortTextMax, "core-1");
    quorwin::SetText(d.location, &d.location_len, quorwin::kShortTextMax, "rack 3");
    quorwin::SetText(d.password, &d.password_len, quorwin::kShortTextMax, "secret");
    d.ip_address = 0xC0A800EF;   // 192.168.0.239
    d.subnet_mask = 0xFFFFFF00;
    d.gateway = 0xC0A80001;
    d.protocol_version = 2;
    // ConfigurationRequest writes DHCP in the two-byte form that belongs to interface version 2,
    // so the two must be changed together.
    d.interface_version = 2;
    d.dhcp_enabled = dhcp;
    return d;
}

// "" empties the control; otherwise a dotted quad.
void SetAddress(IpAddressEdit* e, const QString& text) {
    // Clearing first matters for "": the split then yields no parts, the loop does not run, and
    // the control stays empty.
    e->clear();
    const QStringList parts = text.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    for (int i = 0; i < parts.size() && i < 4; ++i) e->field(i)->setText(parts[i]);
}

// Gives the same numeric form as DeviceInfo's address fields, so typed text can be compared with
// the stored records and put into the expected request.
uint32_t Address(const QString& text) { return quorwin::HostOrderAddress(text.toStdString()); }

QLineEdit* Edit(const QWidget* dlg, int id) { return FindControl<QLineEdit>(dlg, id); }

// The ids of the controls Tab visits, starting at the first.
QStringList TabOrder(QWidget* first, int steps) {
    // The first widget counts as a step, so 5 steps record the start and four moves. Visibility is
    // not tested, which lets this run on dialogs that have not been shown.
    QStringList ids;
    QWidget* w = first;
    for (int i = 0; i < steps; ++i) {
        // The widget with the focus may be an unnamed inner part of a control, such as one field
        // of an address. Climbing to the nearest named parent reports the control's own id;
        // without such a parent the entry is an empty string.
        QWidget* named = w;
        while (named && named->objectName().isEmpty()) named = named->parentWidget();
        const QString id = named ? named->objectName() : QString();
        // Drops consecutive repeats only. Four stops inside one address control become one id, but
        // walking past the end of the dialog and back to the start would add the first id again
        // and fail the comparison.
        if (ids.isEmpty() || ids.last() != id) ids << id;
        // Moves at least once, then passes over disabled widgets and those that do not accept Tab.
        // The focus chain is a ring, so the loop needs at least one enabled Tab stop in it to end.
        do {
            w = w->nextInFocusChain();
        } while (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled());
    }
    return ids;
}

// TabOrder returns object names, where a control's id stands as decimal text, so the expected ids
// are given as strings as well.
QStringList Ids(std::initializer_list<const char*> ids) {
    QStringList out;
    for (const char* id : ids) out << QString::fromLatin1(id);
    return out;
}

// The configuration request: header, password, names, addresses, DHCP in
// its two-byte form (interface version 2).
std::vector<uint8_t> ConfigurationRequest(const QString& password, const QString& systemName,
                                          const QString& location, uint32_t ip, uint32_t gateway, uint32_t mask,
                                          uint8_t dhcp) {
    // The result is compared byte for byte, so the order of the fields counts as much as their
    // content. The gateway (6) goes before the mask (5), and the parameters follow that order: ip,
    // gateway, mask.
    std::vector<uint8_t> b = testsupport::RequestHeader(kMac, quorwin::CMD_SET, kSequence);
    testsupport::AppendTextField(&b, 9, password.toLatin1().toStdString());
    // Fixed, because the dialog shows the product name read-only and the tests open it on a switch
    // with this name.
    testsupport::AppendTextField(&b, 1, "QS-2400");
    testsupport::AppendTextField(&b, 2, systemName.toLatin1().toStdString());
    testsupport::AppendTextField(&b, 3, location.toLatin1().toStdString());
    testsupport::AppendAddressField(&b, 4, ip);
    testsupport::AppendAddressField(&b, 6, gateway);
    testsupport::AppendAddressField(&b, 5, mask);
    // The last two bytes are the DHCP value: 0, 1 for on and 0, 0 for off.
    b.insert(b.end(), {0, 10, 0, 6, 0, dhcp});
    return b;
}

}  // namespace

// Qt Test calls init() and cleanup() around every test function and every data row, so no request,
// message or pending flag carries over. The usual course is to select a switch, construct the
// dialog, call OnInitDialog() by hand, type values and click the button, then compare the log, the
// transport and the session's records. A function ending in _data supplies the rows for the test
// of the same name.
class TestSettingsDialogs : public QObject {
    Q_OBJECT
private:
    // Owns the session and the transport that S() and T() hand out, so those two may be used only
    // between init() and cleanup().
    std::unique_ptr<testsupport::FakeSession> fake_;
    // Passed to the dialogs to take their messages. With it a refusal is recorded and the click
    // returns at once; with nullptr, as in refusalIsABoxOverItsDialog, a real box opens.
    std::unique_ptr<testsupport::MessageLog> log_;

    quorwin::Session& S() { return *fake_->session; }
    quorwin::test::FakeManagementTransport& T() { return *fake_->transport; }

    // A failed QCOMPARE returns from the function it stands in, here the helper. The test is
    // marked as failed, but the calling function goes on with its next line.
    void ExpectOnly(const QString& text) {
        const auto& msgs = log_->messages;
        // Has to come first: with an empty log the function returns here, before msgs[0] is read.
        QCOMPARE(int(msgs.size()), 1);
        QCOMPARE(QString::fromStdString(msgs[0].text), text);
        QCOMPARE(QString::fromStdString(msgs[0].caption), QStringLiteral("Error"));
        QCOMPARE(msgs[0].icon, int(quorwin::ICON_ERROR));
    }

    // Exactly one datagram went out, to the switches' port, with these bytes.
    void ExpectSent(const std::vector<uint8_t>& expected) {
        // Counts before indexing, so an empty list ends the helper here. A second datagram fails
        // the test too, even if the first one is right.
        QCOMPARE(int(T().SentDatagrams().size()), 1);
        QCOMPARE(T().SentDatagrams()[0].port, uint16_t(19842));
        QCOMPARE(T().SentDatagrams()[0].bytes, expected);
    }

private slots:
    void init() {
        fake_ = std::make_unique<testsupport::FakeSession>();
        // Must happen before a dialog sends, or the number in the request header would not match
        // the one RequestHeader is given.
        S().SetRequestSequenceForTesting(kSequence);
        log_ = std::make_unique<testsupport::MessageLog>();
    }
    void cleanup() {
        // The dialogs are locals of the test functions, so they are already destroyed when the log
        // and the session they work with go away.
        log_.reset();
        fake_.reset();
    }

    void configurationShowsSelectedSwitch() {
        // The switch is selected before the dialog opens, since OnInitDialog() is what puts its
        // values into the controls.
        S().SetSelectedDevice(MakeSwitch(0));
        CConfigurationSet dlg(S(), log_.get());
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
        S().SetSelectedDevice(MakeSwitch(1));
        CPasswordchange pwd(S(), log_.get());
        pwd.OnInitDialog();
        QCOMPARE(pwd.windowTitle(), QStringLiteral("Password change"));
        QCOMPARE(Edit(&pwd, IDC_PWD_OLD)->text(), QStringLiteral("secret"));
        // Only the old password is known and prefilled; the new one and its confirmation start
        // empty and have to be typed.
        QVERIFY(Edit(&pwd, IDC_PWD_NEW)->text().isEmpty());
        QVERIFY(Edit(&pwd, IDC_PWD_CONFIRM)->text().isEmpty());
        for (int id : {IDC_PWD_OLD, IDC_PWD_NEW, IDC_PWD_CONFIRM})
            QCOMPARE(Edit(&pwd, id)->echoMode(), QLineEdit::Password);

        CDHCP_Refresh refresh(S(), log_.get());
        refresh.OnInitDialog();
        QCOMPARE(refresh.windowTitle(), QStringLiteral("DHCP Refresh"));
        QCOMPARE(Edit(&refresh, IDC_DHCP_PASSWORD)->text(), QStringLiteral("secret"));
        QCOMPARE(Edit(&refresh, IDC_DHCP_PASSWORD)->echoMode(), QLineEdit::Password);
    }

    void templatesPlacedInDialogUnits() {
        // Expected sizes are converted with the same font and the same units as the dialogs, so
        // the test holds no pixel counts and does not depend on the font of the machine.
        // OnInitDialog() is not called: the placement must be complete after construction.
        const auto units = quorwin::platform::DialogUnits::ForFont(quorwin::platform::DialogFont());
        CConfigurationSet cfg(S(), log_.get());
        QCOMPARE(cfg.size(), units.Size(392, 110));
        QCOMPARE(FindControl<QPushButton>(&cfg, IDC_CFG_SET)->geometry(), units.Rect(12, 91, 70, 12));
        QCOMPARE(FindControl<QWidget>(&cfg, IDC_CFG_GATEWAY)->geometry(), units.Rect(65, 41, 96, 12));
        QCOMPARE(FindControl<QWidget>(&cfg, IDC_CFG_DHCP_DISABLE)->geometry(), units.Rect(118, 77, 38, 8));
        CPasswordchange pwd(S(), log_.get());
        QCOMPARE(pwd.size(), units.Size(382, 69));
        QCOMPARE(FindControl<QWidget>(&pwd, IDC_PWD_CONFIRM)->geometry(), units.Rect(266, 11, 96, 12));
        CDHCP_Refresh refresh(S(), log_.get());
        QCOMPARE(refresh.size(), units.Size(199, 60));
        QCOMPARE(FindControl<QWidget>(&refresh, IDC_DHCP_APPLY)->geometry(), units.Rect(12, 41, 60, 12));
        QCOMPARE(FindControl<QWidget>(&refresh, 2)->geometry(), units.Rect(128, 41, 60, 12));
    }

    void tabOrderFollowsTemplates() {
        // DHCP has to be off here. With it on the address controls are disabled, and TabOrder
        // would pass over them.
        S().SetSelectedDevice(MakeSwitch(0));
        CConfigurationSet cfg(S(), log_.get());
        cfg.OnInitDialog();
        // An address control of four fields takes four steps but leaves one id. With three such
        // controls, 19 steps come down to 19 - 3 * 3 = 10 ids.
        QCOMPARE(TabOrder(FindControl<QWidget>(&cfg, 2), 19),
                 Ids({"2", "1007", "1008", "1009", "1010", "1011", "1012", "1013", "1014", "1015"}));
        CPasswordchange pwd(S(), log_.get());
        // The order is that of the template, not of the numbers: 1021 is visited before 1020.
        QCOMPARE(TabOrder(FindControl<QWidget>(&pwd, 2), 5), Ids({"2", "1018", "1019", "1021", "1020"}));
        CDHCP_Refresh refresh(S(), log_.get());
        QCOMPARE(TabOrder(FindControl<QWidget>(&refresh, 2), 3), Ids({"2", "1035", "1036"}));
    }

    void dhcpRadioButtonsSwitchAddressFields() {
        // Starts with DHCP on, so the first click is a real change to off and the second one leads
        // back. The address controls must follow both ways.
        S().SetSelectedDevice(MakeSwitch(1));
        CConfigurationSet dlg(S(), log_.get());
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

        // A radio button reacts to clicks on its indicator and label. Clicking 4 pixels from the
        // left edge hits the indicator, while the middle of the widget could lie beyond a short
        // label.
        QTest::mouseClick(disable, Qt::LeftButton, {}, QPoint(4, disable->height() / 2));
        QVERIFY(disable->isChecked());
        QVERIFY(!enable->isChecked());
        expectEnabled(true);

        QTest::mouseClick(enable, Qt::LeftButton, {}, QPoint(4, enable->height() / 2));
        QVERIFY(enable->isChecked());
        QVERIFY(!disable->isChecked());
        expectEnabled(false);
        // Enable is the checked button at this point, so this shows that it stays out of the Tab
        // order even then.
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
        QTest::addColumn<bool>("failSend");
        QTest::addColumn<QString>("message");  // empty: the request goes out
        // 20 characters is the longest text accepted and 21 the shortest one refused for its
        // length, so these strings sit on both sides of the limit.
        const QString n21(21, QLatin1Char('n')), n20(20, QLatin1Char('n'));
        const QString l21(21, QLatin1Char('l')), p21(21, QLatin1Char('p')), p20(20, QLatin1Char('p'));
        // Checks run in order: a row with several faults shows the first only.
        QTest::newRow("system name 21") << n21 << l21 << "" << true << "" << "" << "" << false << "System name must be 0-20 characters.";
        // The name of 20 characters passes, which makes the location the first fault, ahead of the
        // empty password and the empty addresses.
        QTest::newRow("location 21") << n20 << l21 << "" << true << "" << "" << "" << false << "Location must be 0-20 characters.";
        // Empty names are fine, but the password needs at least one character.
        QTest::newRow("password empty") << "" << "" << "" << true << "" << "" << "" << false << "Password must be 1-20 characters.";
        QTest::newRow("password 21") << "" << "" << p21 << true << "" << "" << "" << false << "Password must be 1-20 characters.";
        // This row and the next two each fill in one more address, which fixes the order of the
        // checks: IP address, subnet mask, gateway.
        QTest::newRow("ip empty") << "a" << "b" << "pw" << true << "" << "" << "" << false << "Illegal IP address!";
        QTest::newRow("mask empty") << "a" << "b" << "pw" << true << "192.168.1.10" << "" << "" << false << "Illegal subnet mask!";
        QTest::newRow("gateway empty") << "a" << "b" << "pw" << true << "192.168.1.10" << "255.255.255.0" << "" << false << "Illegal gateway!";
        QTest::newRow("subnet address") << "a" << "b" << "pw" << true << "192.168.1.0" << "255.255.255.0" << "192.168.1.1" << false << "Illegal subnet mask!";
        QTest::newRow("broadcast address") << "a" << "b" << "pw" << true << "192.168.1.255" << "255.255.255.0" << "192.168.1.1" << false << "Illegal subnet mask!";
        QTest::newRow("gateway elsewhere") << "a" << "b" << "pw" << true << "192.168.1.10" << "255.255.255.0" << "192.168.2.1" << false << "Gateway and IP address are not in the same subnet. ";
        QTest::newRow("host mask passes") << "a" << "b" << "pw" << true << "192.168.1.1" << "255.255.255.255" << "192.168.1.1" << false << "";
        QTest::newRow("empty names pass") << "" << "" << "pw" << true << "192.168.1.10" << "255.255.255.0" << "192.168.1.1" << false << "";
        QTest::newRow("20 characters pass") << n20 << n20 << p20 << true << "10.0.0.1" << "255.0.0.0" << "10.0.0.254" << false << "";
        // The literals are UTF-8, and the request must carry Latin-1. "\xC3\xBC" is kept apart
        // from "ber" because b and e are hex digits and would otherwise be read as part of the
        // escape.
        QTest::newRow("Latin-1 bytes pass") << "caf\xC3\xA9" << "\xC3\xBC" "ber" << "p\xC3\xA4ss" << true << "10.0.0.1" << "255.0.0.0" << "10.0.0.254" << false << "";
        // A character a switch cannot store would go out as '?'.
        QTest::newRow("system name outside Latin-1") << "caf\xE2\x82\xAC" << "b" << "pw" << true << "10.0.0.1" << "255.0.0.0" << "10.0.0.254" << false << "System name must use Latin-1 characters only.";
        // The character is U+0100, the first one after Latin-1, which ends at U+00FF.
        QTest::newRow("location outside Latin-1") << "a" << "\xC4\x80" << "pw" << true << "10.0.0.1" << "255.0.0.0" << "10.0.0.254" << false << "Location must use Latin-1 characters only.";
        // This character lies above U+FFFF, so a QString holds it as two units. It still has to be
        // refused for its character set.
        QTest::newRow("password outside Latin-1") << "a" << "b" << "pw\xF0\x9F\x94\x91" << true << "10.0.0.1" << "255.0.0.0" << "10.0.0.254" << false << "Password must use Latin-1 characters only.";
        // With DHCP on the empty address controls are not checked, and the same three empty
        // strings that fail in "ip empty" let the request go out.
        QTest::newRow("dhcp on ignores addresses") << "a" << "b" << "pw" << false << "" << "" << "" << false << "";
        // The values are valid, so the send itself is the one thing that can go wrong.
        QTest::newRow("send fails") << "a" << "b" << "pw" << true << "10.0.0.1" << "255.0.0.0" << "10.0.0.254" << true << kNoSwitches;
    }

    void configurationValidation() {
        QFETCH(QString, systemName);
        QFETCH(QString, location);
        QFETCH(QString, password);
        QFETCH(bool, dhcpOff);
        QFETCH(QString, ip);
        QFETCH(QString, mask);
        QFETCH(QString, gateway);
        QFETCH(bool, failSend);
        QFETCH(QString, message);

        // The radio buttons are not touched in this test, so the DHCP mode of the opened switch is
        // also the mode of the request.
        const DeviceInfo opened = MakeSwitch(dhcpOff ? 0 : 1);
        S().SetSelectedDevice(opened);
        T().FailSends(failSend);
        CConfigurationSet dlg(S(), log_.get());
        dlg.OnInitDialog();
        // Shown so that isVisible() below can tell a dialog that closed from one that stayed open.
        dlg.show();
        Edit(&dlg, IDC_CFG_SYSTEM_NAME)->setText(systemName);
        Edit(&dlg, IDC_CFG_LOCATION)->setText(location);
        Edit(&dlg, IDC_CFG_PASSWORD)->setText(password);
        SetAddress(FindControl<IpAddressEdit>(&dlg, IDC_CFG_IP), ip);
        SetAddress(FindControl<IpAddressEdit>(&dlg, IDC_CFG_MASK), mask);
        SetAddress(FindControl<IpAddressEdit>(&dlg, IDC_CFG_GATEWAY), gateway);

        FindControl<QPushButton>(&dlg, IDC_CFG_SET)->click();
        if (message.isEmpty()) {
            // Out with the typed values (the addresses only with DHCP off),
            // and the records follow the request.
            QVERIFY(log_->messages.empty());
            // With DHCP on and unchanged, the request repeats the addresses of the opened switch,
            // although the controls have been emptied. Switching DHCP on in the dialog is
            // different and sends zeros, see dhcpChangeInTheRequest.
            const uint32_t a = dhcpOff ? Address(ip) : opened.ip_address;
            const uint32_t g = dhcpOff ? Address(gateway) : opened.gateway;
            const uint32_t m = dhcpOff ? Address(mask) : opened.subnet_mask;
            ExpectSent(ConfigurationRequest(password, systemName, location, a, g, m, dhcpOff ? 0 : 1));
            QVERIFY(!dlg.isVisible());
            QCOMPARE(dlg.result(), int(QDialog::Accepted));
            QCOMPARE(S().GetPendingSetting().config_pending, uint8_t(1));
            QVERIFY(S().GetPendingSetting().target_mac == kMac);
            QCOMPARE(S().GetSelectedDevice().ip_address, a);
            // The QByteArray is built from a char array and ends at the first zero byte, so this
            // also relies on the stored text being terminated.
            QCOMPARE(QByteArray(S().GetSelectedDevice().system_name), systemName.toLatin1());
            QCOMPARE(QByteArray(S().LastSentSettingRecord().password), password.toLatin1());
            return;
        }
        ExpectOnly(message);
        QVERIFY(T().SentDatagrams().empty());
        // A refused input must not reach the transport at all. A failed send counts as one attempt
        // but leaves no datagram.
        QCOMPARE(T().SendAttempts(), failSend ? 1 : 0);
        // A refusal keeps the dialog and what was typed; a send that failed
        // closes it as one that went out.
        QCOMPARE(dlg.isVisible(), !failSend);
        if (!failSend) QCOMPARE(Edit(&dlg, IDC_CFG_SYSTEM_NAME)->text(), systemName);
        // Nothing went out, so neither record moved.
        QCOMPARE(S().GetPendingSetting().config_pending, uint8_t(0));
        QCOMPARE(S().GetSelectedDevice().ip_address, opened.ip_address);
        // The opened name "core-1" has length 6. In the "send fails" row the typed name is "a", so
        // a record updated too early would show length 1.
        QCOMPARE(S().GetSelectedDevice().system_name_len, opened.system_name_len);
    }

    // A change of DHCP mode in the dialog: turned on, the request carries
    // zero addresses; turned off, the typed ones.
    void dhcpChangeInTheRequest_data() {
        QTest::addColumn<int>("openedDhcp");
        QTest::addColumn<uint32_t>("ip");
        QTest::addColumn<uint32_t>("gateway");
        QTest::addColumn<uint32_t>("mask");
        QTest::newRow("turned on") << 0 << 0u << 0u << 0u;
        QTest::newRow("turned off") << 1 << 0x0A000005u << 0x0A0000FEu << 0xFF000000u;
    }

    void dhcpChangeInTheRequest() {
        QFETCH(int, openedDhcp);
        QFETCH(uint32_t, ip);
        QFETCH(uint32_t, gateway);
        QFETCH(uint32_t, mask);
        S().SetSelectedDevice(MakeSwitch(uint16_t(openedDhcp)));
        CConfigurationSet dlg(S(), log_.get());
        dlg.OnInitDialog();
        dlg.show();
        // Picks the button for the mode the switch is not in, so that the click changes the mode.
        auto* radio = FindControl<QRadioButton>(&dlg, openedDhcp ? IDC_CFG_DHCP_DISABLE : IDC_CFG_DHCP_ENABLE);
        QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(4, radio->height() / 2));
        // Addresses are typed only when DHCP is being turned off, and after the click, because
        // that click is what enables their controls.
        if (openedDhcp) {
            SetAddress(FindControl<IpAddressEdit>(&dlg, IDC_CFG_IP), QStringLiteral("10.0.0.5"));
            SetAddress(FindControl<IpAddressEdit>(&dlg, IDC_CFG_MASK), QStringLiteral("255.0.0.0"));
            SetAddress(FindControl<IpAddressEdit>(&dlg, IDC_CFG_GATEWAY), QStringLiteral("10.0.0.254"));
        }
        FindControl<QPushButton>(&dlg, IDC_CFG_SET)->click();
        QVERIFY(log_->messages.empty());
        // The names and the password are left as OnInitDialog() filled them, so they are the texts
        // from MakeSwitch. The DHCP value is the reverse of the opened one.
        ExpectSent(ConfigurationRequest(QStringLiteral("secret"), QStringLiteral("core-1"), QStringLiteral("rack 3"),
                                        ip, gateway, mask, openedDhcp ? 0 : 1));
    }

    void passwordValidation_data() {
        QTest::addColumn<QString>("oldPassword");
        QTest::addColumn<QString>("newPassword");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<bool>("failSend");
        QTest::addColumn<QString>("message");  // empty: the request goes out
        const QString o21(21, QLatin1Char('o')), o20(20, QLatin1Char('o'));
        const QString n21(21, QLatin1Char('n')), n20(20, QLatin1Char('n'));
        // All three fields are wrong or empty, yet the old password is reported: it is checked
        // before the new one, and the confirmation comes last.
        QTest::newRow("all empty") << "" << "" << "" << false << "Old password length must be 1-20 characters.";
        QTest::newRow("old 21") << o21 << "n" << "n" << false << "Old password length must be 1-20 characters.";
        QTest::newRow("new empty") << "old" << "" << "" << false << "New password length must be 1-20 characters.";
        QTest::newRow("new 21") << "old" << n21 << n21 << false << "New password length must be 1-20 characters.";
        // The comparison is case-sensitive: "Secret" and "secret" do not match.
        QTest::newRow("confirm case") << "old" << "Secret" << "secret" << false << "Confirm password error.";
        QTest::newRow("confirm empty") << "old" << "secret" << "" << false << "Confirm password error.";
        QTest::newRow("valid") << "old" << "secret" << "secret" << false << "";
        // A new password equal to the old one is not refused.
        QTest::newRow("same as old") << "old" << "old" << "old" << false << "";
        QTest::newRow("20 characters") << o20 << n20 << n20 << false << "";
        QTest::newRow("Latin-1 passes") << "\xC3\xA4lt" << "n\xC3\xAAu" << "n\xC3\xAAu" << false << "";
        QTest::newRow("old outside Latin-1") << "\xE2\x82\xAC" << "n" << "n" << false << "Old password must use Latin-1 characters only.";
        QTest::newRow("new outside Latin-1") << "old" << "s\xE2\x82\xAC" << "s\xE2\x82\xAC" << false << "New password must use Latin-1 characters only.";
        // As bytes with '?' for the character, the two would match.
        QTest::newRow("confirm outside Latin-1") << "old" << "s?" << "s\xE2\x82\xAC" << false << "Confirm password error.";
        QTest::newRow("send fails") << "old" << "secret" << "secret" << true << kNoSwitches;
    }

    void passwordValidation() {
        QFETCH(QString, oldPassword);
        QFETCH(QString, newPassword);
        QFETCH(QString, confirm);
        QFETCH(bool, failSend);
        QFETCH(QString, message);
        S().SetSelectedDevice(MakeSwitch(0));
        T().FailSends(failSend);
        CPasswordchange dlg(S(), log_.get());
        dlg.OnInitDialog();
        dlg.show();
        Edit(&dlg, IDC_PWD_OLD)->setText(oldPassword);
        Edit(&dlg, IDC_PWD_NEW)->setText(newPassword);
        Edit(&dlg, IDC_PWD_CONFIRM)->setText(confirm);
        FindControl<QPushButton>(&dlg, IDC_PWD_SET)->click();
        if (message.isEmpty()) {
            // The old and the new password, nothing else.
            QVERIFY(log_->messages.empty());
            // The order is fixed: the old password in field 9, then the new one in field 8. The
            // confirmation is not sent.
            std::vector<uint8_t> expected = testsupport::RequestHeader(kMac, quorwin::CMD_SET, kSequence);
            testsupport::AppendTextField(&expected, 9, oldPassword.toLatin1().toStdString());
            testsupport::AppendTextField(&expected, 8, newPassword.toLatin1().toStdString());
            ExpectSent(expected);
            QVERIFY(!dlg.isVisible());
            QCOMPARE(S().GetPendingSetting().password_pending, uint8_t(1));
            // The two kinds of request have flags of their own, and a password change must leave
            // the configuration flag alone.
            QCOMPARE(S().GetPendingSetting().config_pending, uint8_t(0));
            QCOMPARE(QByteArray(S().GetSelectedDevice().new_password), newPassword.toLatin1());
            return;
        }
        ExpectOnly(message);
        QVERIFY(T().SentDatagrams().empty());
        // As in the configuration dialog, a refusal keeps the dialog open and a failed send closes
        // it.
        QCOMPARE(dlg.isVisible(), !failSend);
        QCOMPARE(S().GetPendingSetting().password_pending, uint8_t(0));
        QCOMPARE(S().GetSelectedDevice().new_password_len, 0);
    }

    void refreshValidation_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("failSend");
        QTest::addColumn<QString>("message");  // empty: the request goes out
        QTest::newRow("empty") << "" << false << "Password must be 1-20 characters.";
        QTest::newRow("21") << QString(21, QLatin1Char('p')) << false << "Password must be 1-20 characters.";
        QTest::newRow("1") << "p" << false << "";
        QTest::newRow("20") << QString(20, QLatin1Char('p')) << false << "";
        QTest::newRow("Latin-1") << "p\xC3\xA4ss" << false << "";
        QTest::newRow("outside Latin-1") << "p\xE2\x82\xAC" << false << "Password must use Latin-1 characters only.";
        QTest::newRow("send fails") << "pw" << true << kNoSwitches;
    }

    void refreshValidation() {
        QFETCH(QString, password);
        QFETCH(bool, failSend);
        QFETCH(QString, message);
        S().SetSelectedDevice(MakeSwitch(1));
        T().FailSends(failSend);
        CDHCP_Refresh dlg(S(), log_.get());
        dlg.OnInitDialog();
        dlg.show();
        Edit(&dlg, IDC_DHCP_PASSWORD)->setText(password);
        FindControl<QPushButton>(&dlg, IDC_DHCP_APPLY)->click();
        if (message.isEmpty()) {
            QVERIFY(log_->messages.empty());
            // This request has its own command, CMD_DHCP_REFRESH, and the password is its only
            // field.
            std::vector<uint8_t> expected = testsupport::RequestHeader(kMac, quorwin::CMD_DHCP_REFRESH, kSequence);
            testsupport::AppendTextField(&expected, 9, password.toLatin1().toStdString());
            ExpectSent(expected);
            QVERIFY(!dlg.isVisible());
            QCOMPARE(S().GetPendingSetting().dhcp_refresh_pending, uint8_t(1));
            // A request that went out also stores the typed password in the selected switch,
            // replacing "secret".
            QCOMPARE(QByteArray(S().GetSelectedDevice().password), password.toLatin1());
            return;
        }
        ExpectOnly(message);
        QVERIFY(T().SentDatagrams().empty());
        // Unlike the other two, this dialog stays open after a failed send.
        QVERIFY(dlg.isVisible());
        QCOMPARE(S().GetPendingSetting().dhcp_refresh_pending, uint8_t(0));
        // 6 is the length of "secret". The rows that get here type 0, 21 or 2 characters, so a
        // stored input would show up as another length.
        QCOMPARE(S().GetSelectedDevice().password_len, 6);
    }

    // Filled so that "Set" would send: a key that pressed it would send.
    void enterAndEscapeNeitherSendNorCloseConfiguration() {
        S().SetSelectedDevice(MakeSwitch(0));
        CConfigurationSet dlg(S(), log_.get());
        dlg.OnInitDialog();
        dlg.show();
        // Setting the focus and sending keys needs an active window, so the test waits for it
        // first.
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        // Covers text fields as well as buttons, since a key on a focused button could press it,
        // and a key in a field could trigger a default button.
        for (int id : {int(IDC_CFG_SYSTEM_NAME), int(IDC_CFG_PASSWORD), int(IDC_CFG_SET), 2}) {
            QWidget* w = FindControl<QWidget>(&dlg, id);
            w->setFocus();
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
                QTest::keyClick(w, key);
                QVERIFY2(dlg.isVisible(), qPrintable(QStringLiteral("id %1 key %2").arg(id).arg(key)));
            }
        }
        // An address control passes its focus to an inner field, so the key is sent to that field,
        // where a user's typing would arrive.
        QTest::keyClick(FindControl<QWidget>(&dlg, IDC_CFG_IP)->focusProxy(), Qt::Key_Return);
        QVERIFY(dlg.isVisible());
        QVERIFY(log_->messages.empty());
        // Counts attempts and not datagrams, so a send that was tried and failed would be noticed
        // as well.
        QCOMPARE(T().SendAttempts(), 0);
        // The Set button itself still works.
        FindControl<QPushButton>(&dlg, IDC_CFG_SET)->click();
        ExpectSent(ConfigurationRequest(QStringLiteral("secret"), QStringLiteral("core-1"), QStringLiteral("rack 3"),
                                        0xC0A800EF, 0xC0A80001, 0xFFFFFF00, 0));
        QVERIFY(!dlg.isVisible());
    }

    void enterAndEscapeNeitherSendNorClosePassword() {
        S().SetSelectedDevice(MakeSwitch(0));
        CPasswordchange dlg(S(), log_.get());
        dlg.OnInitDialog();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        // The old password is prefilled with "secret". With a matching new password and
        // confirmation, pressing Set would send, so a key that reached the button would be counted
        // below.
        Edit(&dlg, IDC_PWD_NEW)->setText(QStringLiteral("newpw"));
        Edit(&dlg, IDC_PWD_CONFIRM)->setText(QStringLiteral("newpw"));
        for (int id : {int(IDC_PWD_NEW), int(IDC_PWD_CONFIRM), int(IDC_PWD_OLD), int(IDC_PWD_SET), 2}) {
            QWidget* w = FindControl<QWidget>(&dlg, id);
            w->setFocus();
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
                QTest::keyClick(w, key);
                QVERIFY2(dlg.isVisible(), qPrintable(QStringLiteral("id %1 key %2").arg(id).arg(key)));
            }
        }
        QVERIFY(log_->messages.empty());
        QCOMPARE(T().SendAttempts(), 0);
    }

    void refreshKeysKeepTheirOrdinaryMeaning() {
        S().SetSelectedDevice(MakeSwitch(1));
        {
            // The first dialog must send nothing: the second block uses the same session and
            // expects exactly one datagram in total.
            CDHCP_Refresh dlg(S(), log_.get());
            dlg.OnInitDialog();
            dlg.show();
            QVERIFY(QTest::qWaitForWindowActive(&dlg));
            QTest::keyClick(Edit(&dlg, IDC_DHCP_PASSWORD), Qt::Key_Escape);
            QVERIFY(!dlg.isVisible());
            QCOMPARE(dlg.result(), int(QDialog::Rejected));
            QCOMPARE(T().SendAttempts(), 0);
        }
        {
            // Enter on "Apply" presses it: the request goes out.
            CDHCP_Refresh dlg(S(), log_.get());
            dlg.OnInitDialog();
            dlg.show();
            QVERIFY(QTest::qWaitForWindowActive(&dlg));
            QWidget* apply = FindControl<QWidget>(&dlg, IDC_DHCP_APPLY);
            apply->setFocus();
            QTest::keyClick(apply, Qt::Key_Return);
            std::vector<uint8_t> expected = testsupport::RequestHeader(kMac, quorwin::CMD_DHCP_REFRESH, kSequence);
            // The field still holds the prefilled password, as nothing is typed in this block.
            testsupport::AppendTextField(&expected, 9, "secret");
            ExpectSent(expected);
            QVERIFY(!dlg.isVisible());
            QCOMPARE(dlg.result(), int(QDialog::Accepted));
            // Enter on "Cancel" cancels; Enter in the field ends the dialog
            // as OK does, without a request.
            dlg.show();
            // The same dialog is shown again after it was accepted, so each of the following
            // results must replace the one before it.
            QVERIFY(QTest::qWaitForWindowActive(&dlg));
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
            // Still the single request from "Apply": neither Enter on "Cancel" nor Enter in the
            // field added another.
            QCOMPARE(int(T().SentDatagrams().size()), 1);
            QVERIFY(log_->messages.empty());
        }
    }

    // Without a redirect a refusal is a box of the dialog's own, modal to
    // the dialog alone.
    void refusalIsABoxOverItsDialog_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("text");
        QTest::newRow("configuration") << 0 << "Password must be 1-20 characters.";
        QTest::newRow("password") << 1 << "Old password length must be 1-20 characters.";
        QTest::newRow("dhcp refresh") << 2 << "Password must be 1-20 characters.";
    }

    void refusalIsABoxOverItsDialog() {
        QFETCH(int, which);
        QFETCH(QString, text);
        S().SetSelectedDevice(MakeSwitch(0));
        // The three dialogs share only the QDialog base here. OnInitDialog() is called through the
        // concrete type before the pointer takes over ownership.
        std::unique_ptr<QDialog> dlg;
        int passwordId = 0, buttonId = 0;
        if (which == 0) {
            auto* d = new CConfigurationSet(S(), nullptr);
            d->OnInitDialog();
            dlg.reset(d);
            passwordId = IDC_CFG_PASSWORD;
            buttonId = IDC_CFG_SET;
        } else if (which == 1) {
            auto* d = new CPasswordchange(S(), nullptr);
            d->OnInitDialog();
            dlg.reset(d);
            passwordId = IDC_PWD_OLD;
            buttonId = IDC_PWD_SET;
        } else {
            auto* d = new CDHCP_Refresh(S(), nullptr);
            d->OnInitDialog();
            dlg.reset(d);
            passwordId = IDC_DHCP_PASSWORD;
            buttonId = IDC_DHCP_APPLY;
        }
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        // An empty password is the first fault in each dialog: the names from MakeSwitch pass, and
        // the password is checked before the addresses.
        Edit(dlg.get(), passwordId)->clear();

        testsupport::ShownBox shown;
        // Must be set up before the click. The box is modal and holds click() until it is closed,
        // so it has to be answered from within that call, and the results are read as soon as
        // click() returns.
        testsupport::DriveMessageBox(&shown);
        FindControl<QPushButton>(dlg.get(), buttonId)->click();
        QVERIFY(shown.seen.shown);
        QVERIFY(shown.seen.closed_by_act);
        QCOMPARE(shown.text, text);
        QCOMPARE(shown.title, QStringLiteral("Error"));
        QCOMPARE(shown.parent, static_cast<QWidget*>(dlg.get()));
        QCOMPARE(shown.modality, Qt::WindowModal);
        QVERIFY(dlg->isVisible());
        QCOMPARE(T().SendAttempts(), 0);
    }
};

QTEST_MAIN(TestSettingsDialogs)
#include "tst_settings_dialogs.moc"
