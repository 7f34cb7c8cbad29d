// SPDX-License-Identifier: GPL-3.0-or-later
// The settings commands of the whole main window, with its real socket,
// against simulated switches in the far namespace: what the switch takes,
// what the list then shows, and what reached the switch, byte for byte.
// Only inside scripts/netns-run.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <functional>

#include "protocol/address_rules.h"
#include "app/main_window.h"
#include "platform/ip_address_edit.h"
#include "protocol/message.h"
#include "protocol/records.h"
#include "protocol/session.h"
#include "support/address_text.h"
#include "support/list_rows.h"
#include "support/message_log.h"
#include "support/modal_driver.h"
#include "support/real_session.h"
#include "support/request_bytes.h"
#include "support/sim_record.h"
#include "support/switchsim_process.h"

using quorwin::platform::FindControl;
using quorwin::platform::IpAddressEdit;
using quorwin::sim::SwitchConfig;
using testsupport::FleetSwitch;
using testsupport::MacText;
using testsupport::RequestBytes;
using testsupport::SwitchSimProcess;

namespace {

// Drives the main window through configuration, password change, DHCP refresh and web access, and
// checks the messages logged, the list with the table behind it, and the requests the simulator
// recorded. A settings test calls Launch, then Select, then Run, which opens the command's modal
// dialog and lets a lambda work its controls by number. The switch's answer comes in later through
// the event loop, so the test waits for a message count before it looks at the list. The simulator
// is stopped before its record is compared. Log, session and window last for one test.
constexpr int kTimeoutMs = testsupport::kModalTimeoutMs;

// The MAC group of this file's switches.
constexpr uint8_t kMacGroup = 0x01;

// An address is one number with its first part in the top byte: 0x0A4D001F is 10.77.0.31. In these
// four helpers the id has to belong to a control of the named type in that dialog, since the
// result is used unchecked.
void SetAddress(QDialog* dlg, int id, uint32_t a) { FindControl<IpAddressEdit>(dlg, id)->setValue(a); }
void SetText(QDialog* dlg, int id, const char* t) { FindControl<QLineEdit>(dlg, id)->setText(QString::fromLatin1(t)); }
QString TextOf(QDialog* dlg, int id) { return FindControl<QLineEdit>(dlg, id)->text(); }
void Click(QDialog* dlg, int id) { FindControl<QAbstractButton>(dlg, id)->click(); }

// A configuration request's fields after the header, as sent for a switch
// whose DHCP field is then appended by the caller.
struct ConfigFields {
    // Callers fill this by position, and the gateway comes before the mask, as in the request. Two
    // swapped addresses would still compile and show up only as differing bytes.
    std::string password, system_name, location;
    uint32_t ip = 0, gateway = 0, mask = 0;
};
// Appends the fields in the order the window sends them. The whole vector is compared, so field 6
// has to come before field 5 here too, and an empty text is still appended as a field.
std::vector<uint8_t> ConfigRequest(const SwitchConfig& s, uint16_t seq, const ConfigFields& f) {
    std::vector<uint8_t> b = testsupport::RequestHeader(s.mac, 3, seq);
    testsupport::AppendTextField(&b, 9, f.password);
    testsupport::AppendTextField(&b, 1, "QS-2400");
    testsupport::AppendTextField(&b, 2, f.system_name);
    testsupport::AppendTextField(&b, 3, f.location);
    testsupport::AppendAddressField(&b, 4, f.ip);
    testsupport::AppendAddressField(&b, 6, f.gateway);
    testsupport::AppendAddressField(&b, 5, f.mask);
    return b;
}

}  // namespace

// QTest runs the private slots other than init and cleanup as tests, with those two around each.
// Every test takes switch numbers and starting addresses that no other test in this class uses.
class TestSettingsE2e : public QObject {
    Q_OBJECT
private:
    // Declared in order of dependence: the window is built on the session and the log, so
    // destruction in reverse order also takes the window first.
    std::unique_ptr<testsupport::MessageLog> messages_;
    std::unique_ptr<quorwin::Session> session_;
    std::unique_ptr<COrvandelDlg> dlg_;

    // Starts the simulated switches, then the main window, and waits until it
    // lists all of them.
    bool Launch(SwitchSimProcess* sim, const std::vector<SwitchConfig>& switches) {
        // The switches have to be up before the window opens. Nothing here asks for a discovery,
        // so the rows depend on what the window does by itself on opening.
        if (!sim->Start(switches)) return false;
        session_ = testsupport::MakeRealSession();
        dlg_ = std::make_unique<COrvandelDlg>(*session_, messages_.get());
        if (!dlg_->OnInitDialog()) return false;
        dlg_->show();
        const int count = static_cast<int>(switches.size());
        // The count must match exactly: an unexpected extra row fails the launch just as a missing
        // one does.
        return QTest::qWaitFor([&] { return testsupport::RowCount(dlg_->DeviceList()) == count; }, kTimeoutMs);
    }
    // The switch's row in the list, or -1.
    int Row(const SwitchConfig& s) const { return testsupport::RowWithText(dlg_->DeviceList(), 0, MacText(s.mac)); }
    QString Text(const SwitchConfig& s, int column) const {
        return testsupport::RowText(dlg_->DeviceList(), Row(s), column);
    }
    void Select(const SwitchConfig& s) {
        dlg_->DeviceList()->clearSelection();
        testsupport::SelectRow(dlg_->DeviceList(), Row(s));
    }
    // Reads the table behind the list, which also holds what the tests do not look for in a
    // column, such as the stored password.
    quorwin::DeviceInfo Entry(const SwitchConfig& s) const {
        return dlg_->Devices().Get(dlg_->Devices().FindDeviceByMac(s.mac));
    }
    // Counts over the whole test, since the log is made anew only in init. A second success in the
    // same test is therefore awaited as 2, not 1.
    int Count(const char* text) const { return messages_->count(text); }
    // Takes the length from its own field and does not rely on a terminating zero.
    static QByteArray Password(const quorwin::DeviceInfo& d) { return QByteArray(d.password, d.password_len); }
    // Opens a dialog on the selected switch, lets `act` work it.
    void Run(void (COrvandelDlg::*command)(), const std::function<void(QDialog*)>& act) {
        // The driver is armed first because the command does not return until its dialog has
        // closed. For the same reason `act` has to finish with a click that ends the dialog.
        testsupport::DriveModal(act);
        (dlg_.get()->*command)();
    }
    // A DHCP refresh of the selected switch with `password`.
    void RefreshWith(const char* password) {
        Run(&COrvandelDlg::OnDhcpRefresh, [password](QDialog* d) {
            SetText(d, 1035, password);
            Click(d, 1036);
        });
    }

private slots:
    void init() {
        if (!testsupport::InPrivateNetwork()) QSKIP("needs the private network: run under scripts/netns-run");
        messages_ = std::make_unique<testsupport::MessageLog>();
    }
    void cleanup() {
        // The window goes before the session it works on and the log it tells.
        dlg_.reset();
        session_.reset();
        messages_.reset();
    }

    // DHCP off with new addresses; the request is built from the copy the
    // dialog was opened with even when the selected switch is cleared under
    // the open dialog (as a reply handled meanwhile does).
    void configurationWithDhcpOffChangesTheSwitch() {
        const SwitchConfig a = FleetSwitch(kMacGroup, 1, 0x0A4D000B, "secret");
        SwitchSimProcess sim;
        QVERIFY2(Launch(&sim, {a}), qPrintable(sim.error()));
        Select(a);
        // Read before the command runs: a request carries the current number, and the counter
        // moves on once its reply has been accepted.
        const uint16_t seq = session_->GetRequestSequence();
        Run(&COrvandelDlg::OnConfigurationSetting, [this](QDialog* d) {
            session_->SetSelectedDevice(quorwin::DeviceInfo{});
            SetAddress(d, 1010, 0x0A4D001F);  // 10.77.0.31
            // Control 1011 takes the mask and 1012 the gateway, the reverse of their order in the
            // request and in ConfigFields.
            SetAddress(d, 1011, 0xFFFFFF00);
            SetAddress(d, 1012, 0x0A4D0001);
            SetText(d, 1013, "edge-9");
            SetText(d, 1014, "lab");
            SetText(d, 1015, "secret");
            Click(d, 1007);
        });
        QTRY_COMPARE_WITH_TIMEOUT(Count("Set Succesful"), 1, kTimeoutMs);
        // Rules out a second message of another kind beside the success.
        QCOMPARE(int(messages_->messages.size()), 1);
        QCOMPARE(Text(a, COL_IP), QStringLiteral("10.77.0.31"));
        QCOMPARE(Text(a, COL_SYSTEM_NAME), QStringLiteral("edge-9"));
        QCOMPARE(Text(a, COL_LOCATION), QStringLiteral("lab"));
        QCOMPARE(Password(Entry(a)), QByteArray("secret"));
        QCOMPARE(session_->GetPendingSetting().config_pending, uint8_t(0));
        // The sum is an int, so the cast brings it back to 16 bits: after 65535 the expected
        // number is 0.
        QCOMPARE(session_->GetRequestSequence(), uint16_t(seq + 1));

        // Reopened, the dialog shows what the switch reported and the password that worked.
        Select(a);
        // The values are copied out while the dialog is open and compared afterwards. A QCOMPARE
        // that fails inside the lambda would return from the lambda alone and leave the dialog
        // standing.
        QString shownIp, shownPassword;
        Run(&COrvandelDlg::OnConfigurationSetting, [&](QDialog* d) {
            shownIp = QString::fromStdString(quorwin::FormatIpAddress(FindControl<IpAddressEdit>(d, 1010)->value()));
            shownPassword = TextOf(d, 1015);
            Click(d, 2);
        });
        QCOMPARE(shownIp, QStringLiteral("10.77.0.31"));
        QCOMPARE(shownPassword, QStringLiteral("secret"));

        sim.Stop();
        std::vector<uint8_t> want = ConfigRequest(a, seq, {"secret", "edge-9", "lab", 0x0A4D001F, 0x0A4D0001, 0xFFFFFF00});
        // The DHCP field: type 10, then length 6, which counts the four bytes of type and length,
        // then the two-byte value 0 for off.
        want.insert(want.end(), {0, 10, 0, 6, 0, 0});
        // The discoveries that filled the list are not among these bytes. A single entry also
        // shows that the reopened dialog, ended with button 2, sent nothing.
        QCOMPARE(RequestBytes(sim.Record()), std::vector<std::vector<uint8_t>>{want});
    }

    // DHCP turned on sends the three addresses as 0.0.0.0; an unchanged "Enable"
    // on an interface-version-1 switch sends its addresses and a 5-byte DHCP field.
    void dhcpOnAndTheOneByteDhcpField() {
        SwitchConfig b = FleetSwitch(kMacGroup, 2, 0x0A4D000C, "pb");
        SwitchConfig c = FleetSwitch(kMacGroup, 3, 0x0A4D000D, "pc");
        // Interface version 1 is what makes the window send the DHCP value in one byte. DHCP is
        // already on for this switch, so its dialog is confirmed without touching 1016.
        c.interface_version = 1;
        c.dhcp = 1;
        c.dhcp_pool = 0x0A4D00D0;
        SwitchSimProcess sim;
        QVERIFY2(Launch(&sim, {b, c}), qPrintable(sim.error()));

        const uint16_t seq_b = session_->GetRequestSequence();
        Select(b);
        Run(&COrvandelDlg::OnConfigurationSetting, [](QDialog* d) {
            Click(d, 1016);
            SetText(d, 1015, "pb");
            Click(d, 1007);
        });
        QTRY_COMPARE_WITH_TIMEOUT(Count("Set Succesful"), 1, kTimeoutMs);
        QCOMPARE(Text(b, COL_IP), QStringLiteral("10.77.0.200"));
        QCOMPARE(Text(b, COL_DHCP), QStringLiteral("Enable"));

        // Read again because the answer to the first request has moved the counter.
        const uint16_t seq_c = session_->GetRequestSequence();
        Select(c);
        Run(&COrvandelDlg::OnConfigurationSetting, [](QDialog* d) {
            SetText(d, 1015, "pc");
            Click(d, 1007);
        });
        QTRY_COMPARE_WITH_TIMEOUT(Count("Set Succesful"), 2, kTimeoutMs);

        sim.Stop();
        std::vector<uint8_t> want_b = ConfigRequest(b, seq_b, {"pb", "sw", "", 0, 0, 0});
        want_b.insert(want_b.end(), {0, 10, 0, 6, 0, 1});
        std::vector<uint8_t> want_c = ConfigRequest(c, seq_c, {"pc", "sw", "", 0x0A4D000D, 0x0A4D0001, 0xFFFFFF00});
        // Length 5 is the four bytes of type and length plus the single value byte 1, where the
        // other switch gets length 6 and the bytes 0, 1.
        want_c.insert(want_c.end(), {0, 10, 0, 5, 1});
        // The extra parentheses keep the comma between the braces from splitting the macro's
        // arguments. The order of the two requests is compared as well.
        QCOMPARE(RequestBytes(sim.Record()), (std::vector<std::vector<uint8_t>>{want_b, want_c}));
    }

    void wrongPasswordStoresNothing() {
        const SwitchConfig a = FleetSwitch(kMacGroup, 4, 0x0A4D000E, "secret");
        SwitchSimProcess sim;
        QVERIFY2(Launch(&sim, {a}), qPrintable(sim.error()));
        Select(a);
        Run(&COrvandelDlg::OnConfigurationSetting, [](QDialog* d) {
            SetText(d, 1013, "renamed");
            SetText(d, 1015, "wrong");
            Click(d, 1007);
        });
        QTRY_COMPARE_WITH_TIMEOUT(Count("Password error!"), 1, kTimeoutMs);
        const auto m = messages_->messages;
        QCOMPARE(int(m.size()), 1);
        QCOMPARE(m[0].caption, std::string("Error"));
        QCOMPARE(m[0].icon, int(quorwin::ICON_ERROR));
        QCOMPARE(Text(a, COL_SYSTEM_NAME), QStringLiteral("sw"));
        // The refused password is not kept, so the entry still has none, whereas a success stores
        // the one that worked.
        QCOMPARE(Entry(a).password_len, 0);
        // A refusal leaves the configuration marked as pending; the successful configuration in
        // the first test ends with 0 here.
        QCOMPARE(session_->GetPendingSetting().config_pending, uint8_t(1));
    }

    void passwordChangeThenConfigurationWithTheNewPassword() {
        const SwitchConfig a = FleetSwitch(kMacGroup, 5, 0x0A4D000F, "old-pw");
        SwitchSimProcess sim;
        QVERIFY2(Launch(&sim, {a}), qPrintable(sim.error()));
        Select(a);
        const uint16_t seq = session_->GetRequestSequence();
        Run(&COrvandelDlg::OnPasswordChange, [](QDialog* d) {
            // 1020 takes the current password, and the new one goes into both 1019 and 1021.
            SetText(d, 1020, "old-pw");
            SetText(d, 1019, "n3w-pw");
            SetText(d, 1021, "n3w-pw");
            Click(d, 1018);
        });
        QTRY_COMPARE_WITH_TIMEOUT(Count("Set Succesful"), 1, kTimeoutMs);
        QCOMPARE(Password(Entry(a)), QByteArray("n3w-pw"));

        // Every dialog now offers the new password.
        QString inPassword, inRefresh, inConfig;
        Run(&COrvandelDlg::OnPasswordChange, [&](QDialog* d) { inPassword = TextOf(d, 1020); Click(d, 2); });
        Run(&COrvandelDlg::OnDhcpRefresh, [&](QDialog* d) { inRefresh = TextOf(d, 1035); Click(d, 2); });
        // No password is typed here, so the success awaited below depends on the dialog having
        // filled in the new one. The two dialogs before it were just read and ended.
        Run(&COrvandelDlg::OnConfigurationSetting, [&](QDialog* d) {
            inConfig = TextOf(d, 1015);
            SetText(d, 1014, "moved");
            Click(d, 1007);
        });
        QCOMPARE(inPassword, QStringLiteral("n3w-pw"));
        QCOMPARE(inRefresh, QStringLiteral("n3w-pw"));
        QCOMPARE(inConfig, QStringLiteral("n3w-pw"));
        QTRY_COMPARE_WITH_TIMEOUT(Count("Set Succesful"), 2, kTimeoutMs);
        QCOMPARE(Text(a, COL_LOCATION), QStringLiteral("moved"));
        QCOMPARE(int(messages_->messages.size()), 2);

        sim.Stop();
        const auto sent = RequestBytes(sim.Record());
        // Two requests also means that the dialogs ended with button 2 sent nothing. A mismatch
        // returns from the test here, before sent[0] and sent[1] are used.
        QCOMPARE(int(sent.size()), 2);
        // A password change goes out under the same command 3 as a configuration. What sets it
        // apart is its fields: 9 with the old password, then 8 with the new one.
        std::vector<uint8_t> want = testsupport::RequestHeader(a.mac, 3, seq);
        testsupport::AppendTextField(&want, 9, "old-pw");
        testsupport::AppendTextField(&want, 8, "n3w-pw");
        QCOMPARE(sent[0], want);
        // The header fills the first 40 bytes, so the password field starts at 40. Its length of
        // 10 is four bytes of type and length plus six letters.
        QCOMPARE(std::vector<uint8_t>(sent[1].begin() + 40, sent[1].begin() + 50),
                 (std::vector<uint8_t>{0, 9, 0, 10, 'n', '3', 'w', '-', 'p', 'w'}));
    }

    void dhcpRefreshShowsTheNewAddress() {
        SwitchConfig a = FleetSwitch(kMacGroup, 6, 0x0A4D0010, "pw");
        a.dhcp = 1;
        a.dhcp_pool = 0x0A4D00E0;
        SwitchConfig failing = FleetSwitch(kMacGroup, 7, 0x0A4D0011, "pw");
        failing.dhcp = 1;
        failing.refresh_result = 6;
        SwitchSimProcess sim;
        QVERIFY2(Launch(&sim, {a, failing}), qPrintable(sim.error()));

        const uint16_t seq = session_->GetRequestSequence();
        Select(a);
        RefreshWith("pw");
        QTRY_COMPARE_WITH_TIMEOUT(Count("DHCP refresh successful"), 1, kTimeoutMs);
        QCOMPARE(Text(a, COL_IP), QStringLiteral("10.77.0.224"));
        QCOMPARE(Password(Entry(a)), QByteArray("pw"));
        // This is a copy, so it has to be taken again after the second refresh to see that
        // message.
        auto m = messages_->messages;
        QCOMPARE(m[0].caption, std::string("Information"));
        QCOMPARE(m[0].icon, int(quorwin::ICON_INFORMATION));

        Select(failing);
        RefreshWith("pw");
        QTRY_COMPARE_WITH_TIMEOUT(Count("DHCP refresh failure"), 1, kTimeoutMs);
        m = messages_->messages;
        QCOMPARE(int(m.size()), 2);
        QCOMPARE(m[1].caption, std::string("Warning"));
        QCOMPARE(m[1].icon, int(quorwin::ICON_WARNING));
        QCOMPARE(Text(failing, COL_IP), QStringLiteral("10.77.0.17"));

        sim.Stop();
        std::vector<uint8_t> want = testsupport::RequestHeader(a.mac, 13, seq);
        testsupport::AppendTextField(&want, 9, "pw");
        const auto sent = RequestBytes(sim.Record());
        QCOMPARE(int(sent.size()), 2);
        QCOMPARE(sent[0], want);
        // 40 bytes of header, four of type and length and two of password: a refresh carries no
        // other field.
        QCOMPARE(int(sent[0].size()), 46);
    }

    // The switch answers three times; only the first copy counts. A discovery
    // sent afterwards and answered proves the copies have all been read.
    void duplicatedReplyIsIgnored() {
        SwitchConfig a = FleetSwitch(kMacGroup, 8, 0x0A4D0012, "pw");
        // Two copies on top of the normal reply make the three answers.
        a.duplicate_replies = 2;
        SwitchSimProcess sim;
        QVERIFY2(Launch(&sim, {a}), qPrintable(sim.error()));
        Select(a);
        const uint16_t seq = session_->GetRequestSequence();
        Run(&COrvandelDlg::OnConfigurationSetting, [](QDialog* d) {
            SetText(d, 1013, "once");
            SetText(d, 1015, "pw");
            Click(d, 1007);
        });
        QTRY_COMPARE_WITH_TIMEOUT(Count("Set Succesful"), 1, kTimeoutMs);
        dlg_->OnDiscover();
        QTRY_VERIFY_WITH_TIMEOUT(Row(a) >= 0, kTimeoutMs);
        QCOMPARE(Count("Set Succesful"), 1);
        // The first reply moved the counter, so the copies carry a number that no longer matches.
        // Had one been accepted, this would be seq + 2; the discovery does not move it.
        QCOMPARE(session_->GetRequestSequence(), uint16_t(seq + 1));
    }

    // In the private network the computer has 10.77.0.1/24 and loopback only.
    void webAccessOpensTheListedAddress() {
        const SwitchConfig near = FleetSwitch(kMacGroup, 9, 0x0A4D0014, "pw");
        const SwitchConfig far = FleetSwitch(kMacGroup, 10, 0xC0A80707, "pw");  // 192.168.7.7
        SwitchSimProcess sim;
        QVERIFY2(Launch(&sim, {near, far}), qPrintable(sim.error()));
        QList<QUrl> opened;
        // Stands in for the browser and records each address. Returning true reports the page as
        // opened, which leaves the subnet warning as the one message.
        dlg_->SetWebPageOpenerForTesting([&](const QUrl& url) {
            opened << url;
            return true;
        });
        Select(near);
        dlg_->OnWebAccess();
        Select(far);
        dlg_->OnWebAccess();
        // The opener refers to the local `opened`, while the window lives on until cleanup, so it
        // is taken out before the test returns.
        dlg_->SetWebPageOpenerForTesting({});
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("http://10.77.0.20"))});
        const auto m = messages_->messages;
        QCOMPARE(int(m.size()), 1);
        QCOMPARE(m[0].text, std::string("Your computer and your Smart Switch must be in the same subnet."));
        QCOMPARE(m[0].caption, std::string("Warning"));
        QCOMPARE(m[0].icon, int(quorwin::ICON_WARNING));
        sim.Stop();
        QVERIFY(RequestBytes(sim.Record()).empty());
    }
};

// Supplies main() with the application object the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestSettingsE2e)
#include "tst_settings_e2e.moc"
