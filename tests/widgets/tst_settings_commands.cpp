// SPDX-License-Identifier: GPL-3.0-or-later
// The "Device Setting" commands of the main window on a fake transport: the
// selection checks, the way the dialogs are opened, web access, the settings
// replies (fed through the transport as bytes) and the request bytes.
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <memory>

#include "app/main_window.h"
#include "protocol/address_rules.h"
#include "protocol/byte_order.h"
#include "protocol/records.h"
#include "protocol/session_params.h"
#include "protocol/settings_requests.h"
#include "support/address_text.h"
#include "support/lan_neighbour.h"
#include "support/main_dialog.h"
#include "support/modal_driver.h"
#include "support/replies.h"
#include "support/request_bytes.h"

using quorwin::DeviceInfo;
using quorwin::platform::FindControl;

namespace {

// Fills a main window's list with made-up switches, runs a command or delivers a reply, and then
// reads the outcome from the list rows, the device records, the session and the recorded messages.
// Reply tests first record a request with CommitSentSetting() and take the session's sequence
// number, which the bytes built by SettingReply() must carry to count as the answer. They go in
// through Dispatch(), the same path as a datagram from the transport. The last two tests leave the
// window alone and compare the output of the request builders byte for byte.
constexpr uint32_t kProductId = testsupport::kTestProductId;
// Message texts are compared character by character, so the spaces on both sides of the line break
// count.
const char kLoaderText[] = "The device is in loader mode, it can't be set. \n It needs firmware upgrade";
const char kProtocolText[] = "The device protocol version does not support.";
const char kInterfaceText[] = "The device interface version does not support.";
const char kSubnetText[] = "Your computer and your Smart Switch must be in the same subnet.";

// Switches differ in the last byte alone, so `n` names a switch throughout the tests. It is
// neither a list row nor a record index: MacN(1) usually sits in row 0.
std::array<uint8_t, 6> MacN(uint8_t n) { return {0x00, 0x11, 0x22, 0x33, 0x44, n}; }

// A marker rather than an address to test: webAccess() swaps it before storing the switch. Looking
// the real address up there lets a computer without a network skip just the rows that need one.
constexpr uint32_t kLan = 1;  // webAccess's row: LanNeighbour()

// A switch that passes the selection checks unless a test changes it. Addresses are plain numbers
// with the first octet on top: 0x7F000005 is 127.0.0.5.
DeviceInfo MakeSwitch(uint8_t n, uint32_t ip) {
    DeviceInfo d;
    d.product_id = kProductId;
    d.mac = MacN(n);
    quorwin::SetText(d.product_name, &d.product_name_len, quorwin::kProductNameMax, "QS-2400");
    // Later checks look for "known" to tell an untouched password from one a reply has replaced.
    quorwin::SetText(d.password, &d.password_len, quorwin::kShortTextMax, "known");
    d.ip_address = ip;
    d.subnet_mask = 0xFFFFFF00;
    d.protocol_version = 2;
    d.interface_version = 2;
    d.reply_flag = 1;
    return d;
}

// What `d` answers to a settings request: its description under a header
// with the result and the sequence number.
std::vector<uint8_t> SettingReply(const DeviceInfo& d, uint16_t command, uint16_t result, uint16_t sequence,
                                  std::vector<uint8_t> tlvs = {}) {
    quorwin::PacketHeader h = testsupport::ReplyHeader(d, command, kProductId);
    h.result_code = result;
    h.sequence = sequence;
    // An empty `tlvs` selects the full description, so a reply without any fields can't be asked
    // for here.
    return testsupport::Datagram(h, tlvs.empty() ? testsupport::DescriptionTlvs(d) : tlvs);
}

}  // namespace

// Qt Test runs the private slots as tests, a slot with a _data partner once per row, with init()
// before and cleanup() after each run. Window, session and message log are therefore new for each
// row, and nothing pending leaks into the next.
class TestSettingsCommands : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<testsupport::MainDialogFixture> fixture_;
    // Borrowed from fixture_, like the two pointers below: set by init() and dangling once
    // cleanup() has destroyed the fixture.
    testsupport::MessageLog* recorder_ = nullptr;
    COrvandelDlg* main_ = nullptr;
    quorwin::Session* session_ = nullptr;
    // Addresses the window asked the browser to open, recorded even when openerResult_ makes the
    // opener report a failure.
    QList<QUrl> opened_;
    bool openerResult_ = true;

    QTreeView* List() const { return main_->DeviceList(); }
    // Clears first, so exactly `rows` end up selected and an empty list means no selection. The
    // numbers are list positions.
    void Select(const QList<int>& rows) {
        List()->clearSelection();
        for (int r : rows) testsupport::SelectRow(List(), r);
    }
    // Texts in the order they were shown. Comparing the whole list also catches a message too
    // many; caption and icon need a look at recorder_ itself.
    QStringList Texts() const {
        QStringList t;
        for (const auto& m : recorder_->messages) t << QString::fromStdString(m.text);
        return t;
    }
    void Dispatch(const std::vector<uint8_t>& r) { fixture_->Deliver(r); }
    // Looks the row up by the MAC text in column 0, so it stops finding a switch whose cell a test
    // has overwritten.
    int RowOf(uint8_t n) const {
        const QString mac = testsupport::MacText(MacN(n));
        return testsupport::RowWithText(List(), 0, mac);
    }
    // Returns a copy, which a test may edit into a request without touching the record. The index
    // found is passed on unchecked, so `n` must be a stored switch.
    DeviceInfo Entry(uint8_t n) const {
        return main_->Devices().Get(main_->Devices().FindDeviceByMac(MacN(n)));
    }

private slots:
    void init() {
        fixture_ = std::make_unique<testsupport::MainDialogFixture>();
        recorder_ = &fixture_->messages;
        main_ = fixture_->dlg.get();
        session_ = &fixture_->session;
        // These two belong to the test object, which outlives the fixture, so they have to be
        // reset by hand.
        opened_.clear();
        openerResult_ = true;
        // Takes the browser's place. openerResult_ is read when the page is opened, not here, so a
        // test can still change it after init().
        main_->SetWebPageOpenerForTesting([this](const QUrl& url) {
            opened_ << url;
            return openerResult_;
        });
    }
    void cleanup() { fixture_.reset(); }

    void selectionChecks_data() {
        QTest::addColumn<int>("loader");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("iface");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QString>("message");  // empty: no message
        QTest::addColumn<bool>("passes");
        // Row 1 is the switch that gets the loader, protocol and interface values of the data row;
        // row 0 stays ordinary.
        const QList<int> one{1};
        // Refused without a word: `message` is empty although `passes` is false.
        QTest::newRow("none selected") << 0 << 2 << 2 << QList<int>{} << "" << false;
        QTest::newRow("two rows") << 0 << 2 << 2 << QList<int>{0, 1} << "Please select one device." << false;
        QTest::newRow("loader mode") << 1 << 2 << 2 << one << kLoaderText << false;
        // Rows with more than one fault fix the order of the checks: loader mode first, then
        // protocol, then interface. Here all three are wrong and the loader text must win.
        QTest::newRow("loader before protocol") << 1 << 3 << 4 << one << kLoaderText << false;
        QTest::newRow("protocol 1") << 0 << 1 << 2 << one << kProtocolText << false;
        QTest::newRow("protocol 3") << 0 << 3 << 2 << one << kProtocolText << false;
        QTest::newRow("protocol before interface") << 0 << 3 << 4 << one << kProtocolText << false;
        QTest::newRow("interface 4") << 0 << 2 << 4 << one << kInterfaceText << false;
        // Together with the 2 that MakeSwitch() sets, these are accepted interface versions, while
        // 4 is refused. The protocol version has to be exactly 2 in the rows above.
        for (int v : {0, 1, 3})
            QTest::newRow(qPrintable(QStringLiteral("interface %1").arg(v))) << 0 << 2 << v << one << "" << true;
    }

    void selectionChecks() {
        QFETCH(int, loader);
        QFETCH(int, protocol);
        QFETCH(int, iface);
        QFETCH(QList<int>, selected);
        QFETCH(QString, message);
        QFETCH(bool, passes);

        main_->StoreDevice(MakeSwitch(1, 0x7F000005));
        DeviceInfo odd = MakeSwitch(2, 0x7F000006);
        odd.loader_mode = static_cast<uint16_t>(loader);
        odd.protocol_version = static_cast<uint16_t>(protocol);
        odd.interface_version = static_cast<uint16_t>(iface);
        main_->StoreDevice(odd);
        // The row numbers in the data table rely on the list keeping the order of storing.
        QVERIFY(RowOf(1) == 0 && RowOf(2) == 1);
        Select(selected);

        int index = -1;
        // This direct call already logs one message when the selection is refused; the count
        // further down includes it.
        QCOMPARE(main_->CheckSelectedDevice(&index), passes);
        if (passes) {
            // What comes back is the index of the device record, found here by MAC, and not the
            // row number.
            QCOMPARE(index, main_->Devices().FindDeviceByMac(MacN(2)));
            QVERIFY(recorder_->messages.empty());
            // Stops here because the commands would open their modal dialogs, with nothing set up
            // to close them.
            return;
        }
        // Each of the four commands refuses the same way, opens nothing and
        // leaves the records alone.
        DeviceInfo sentinel = MakeSwitch(9, 1);
        // A switch that is in no row. If a refused command still loaded an entry into the session,
        // this MAC would be gone at the end.
        session_->SetSelectedDevice(sentinel);
        main_->OnConfigurationSetting();
        main_->OnPasswordChange();
        main_->OnDhcpRefresh();
        main_->OnWebAccess();
        const auto msgs = recorder_->messages;
        if (message.isEmpty()) {
            QVERIFY(msgs.empty());
        } else {
            // One message from CheckSelectedDevice() above and one from each of the four commands:
            // 1 + 4 = 5.
            QCOMPARE(int(msgs.size()), 5);
            for (const auto& m : msgs) {
                QCOMPARE(QString::fromStdString(m.text), message);
                QCOMPARE(QString::fromStdString(m.caption), QStringLiteral("Error"));
                QCOMPARE(m.icon, int(quorwin::ICON_ERROR));
            }
        }
        QVERIFY(opened_.isEmpty());
        QVERIFY(fixture_->Sent().empty());
        QVERIFY(session_->GetSelectedDevice().mac == sentinel.mac);
    }

    void rowWithoutEntryIsRefusedSilently() {
        main_->StoreDevice(MakeSwitch(1, 0x7F000005));
        // Gives the row a MAC that no record has. The row is selected and looks normal, but the
        // way from row to record fails, and that must end in a plain refusal instead of a wrong
        // index.
        testsupport::SetRowText(List(), 0, 0, QStringLiteral("00-11-22-33-44-77"));
        Select({0});
        int index = -1;
        QVERIFY(!main_->CheckSelectedDevice(&index));
        QVERIFY(recorder_->messages.empty());
    }

    void commandsOpenTheirDialogModalToTheMainWindow_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("title");
        // Control id of the line edit that must come up filled with the password stored for the
        // switch.
        QTest::addColumn<int>("passwordId");
        QTest::newRow("configuration") << 0 << "Configuration setting" << 1015;
        QTest::newRow("password") << 1 << "Password change" << 1020;
        QTest::newRow("dhcp refresh") << 2 << "DHCP Refresh" << 1035;
    }

    void commandsOpenTheirDialogModalToTheMainWindow() {
        QFETCH(int, command);
        QFETCH(QString, title);
        QFETCH(int, passwordId);
        main_->show();
        main_->StoreDevice(MakeSwitch(1, 0x7F000005));
        main_->StoreDevice(MakeSwitch(2, 0x7F000006));
        // Row 1 is MacN(2). Picking the second row shows that the selection decides which entry is
        // loaded, not the first record.
        Select({1});
        quorwin::DeviceInfo waiting;  // a request to another switch still awaits its answer
        waiting.mac = MacN(7);
        // The pending target, MacN(7), is neither listed nor selected, so any change to the
        // pending record made by opening or cancelling a dialog would show.
        session_->SettingRequestSent(waiting, quorwin::SettingKind::Configuration);

        testsupport::ModalOutcome seen;
        QString shownTitle, shownPassword;
        Qt::WindowModality modality = Qt::NonModal;
        QWidget* parent = nullptr;
        // Has to come before the command: the lambda acts on the dialog which that command opens,
        // and `seen` is read as soon as the command returns. Title, parent and password are copied
        // out because the dialog is closed by the time they are compared.
        testsupport::DriveModal(
            [&](QDialog* dlg) {
                shownTitle = dlg->windowTitle();
                modality = dlg->windowModality();
                parent = dlg->parentWidget();
                shownPassword = FindControl<QLineEdit>(dlg, passwordId)->text();
                FindControl<QPushButton>(dlg, 2)->click();
            },
            &seen);
        if (command == 0) main_->OnConfigurationSetting();
        if (command == 1) main_->OnPasswordChange();
        if (command == 2) main_->OnDhcpRefresh();

        QVERIFY(seen.shown);
        QVERIFY(seen.closed_by_act);
        QCOMPARE(shownTitle, title);
        // Window modality blocks the parent window instead of the whole application, so it does
        // its job only together with the right parent, checked next.
        QCOMPARE(modality, Qt::WindowModal);
        QCOMPARE(parent, static_cast<QWidget*>(main_));
        QCOMPARE(shownPassword, QStringLiteral("known"));
        // Cancelled: the selected switch holds the entry's copy, the pending
        // request is untouched, nothing was said.
        QVERIFY(session_->GetSelectedDevice().mac == MacN(2));
        QCOMPARE(session_->GetSelectedDevice().ip_address, 0x7F000006u);
        QVERIFY(session_->GetPendingSetting().target_mac == MacN(7));
        QCOMPARE(session_->GetPendingSetting().config_pending, uint8_t(1));
        QVERIFY(recorder_->messages.empty());
        QVERIFY(fixture_->Sent().empty());
    }

    void hasDuplicateIp_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");
        QTest::newRow("two rows") << "192.168.0.239" << 1;
        QTest::newRow("one row") << "192.168.0.1" << 0;
        QTest::newRow("prefix only") << "192.168.0.23" << 0;
        QTest::newRow("no row") << "10.0.0.1" << 0;
    }

    void hasDuplicateIp() {
        QFETCH(QString, text);
        QFETCH(int, expected);
        main_->StoreDevice(MakeSwitch(1, 0xC0A800EF));
        main_->StoreDevice(MakeSwitch(2, 0xC0A80001));
        main_->StoreDevice(MakeSwitch(3, 0xC0A800EF));
        // With nothing selected, the result can come from the text passed in and the rows alone.
        Select({});
        QCOMPARE(main_->HasDuplicateIp(text), expected);
    }

    void webAccess_data() {
        QTest::addColumn<uint32_t>("ip");
        QTest::addColumn<bool>("twin");          // a second switch at the same address
        QTest::addColumn<bool>("browserStarts");
        QTest::addColumn<bool>("doubleClick");
        QTest::addColumn<QString>("url");        // empty: nothing opened
        QTest::addColumn<QString>("message");
        // 16 goes with the caption "Error" and 48 with "Warning"; webAccess() derives the expected
        // caption from this number.
        QTest::addColumn<int>("icon");
        // 203.0.113.0/24 is reserved for documentation. "lan": http:// and the
        // address of kLan.
        QTest::newRow("local switch") << kLan << false << true << false << "lan" << "" << 0;
        // A double click on the row, through the list's own signal, is Web Access.
        QTest::newRow("double click") << kLan << false << true << true << "lan" << "" << 0;
        // This address is also a loopback one, so the row fixes the order too: the duplicate is
        // reported and the loopback warning is not.
        QTest::newRow("double click, duplicate") << 0x7F000005u << true << true << true << "" << "Duplicate IP" << 16;
        // 0xCB007109 is 203.0.113.9.
        QTest::newRow("outside every subnet") << 0xCB007109u << false << true << false << "" << kSubnetText << 48;
        QTest::newRow("duplicate") << 0x7F000005u << true << true << false << "" << "Duplicate IP" << 16;
        // The address is still handed to the opener, so a URL is recorded as well as the message.
        QTest::newRow("browser fails") << kLan << false << false << false << "lan" << "Browse web failure" << 16;
        // Addresses that stand for this computer: a browser would open one of its own pages.
        QTest::newRow("loopback address")
            << 0x7F000005u << false << true << false << ""
            << "Your Smart Switch reports the address 127.0.0.5, which stands for your computer itself. Its web "
               "page cannot be opened."
            << 48;
        QTest::newRow("loopback address, double click")
            << 0x7F000001u << false << true << true << ""
            << "Your Smart Switch reports the address 127.0.0.1, which stands for your computer itself. Its web "
               "page cannot be opened."
            << 48;
        QTest::newRow("this network") << 0x00010203u << false << true << false << ""
                                      << "Your Smart Switch reports the address 0.1.2.3, which stands for your "
                                         "computer itself. Its web page cannot be opened."
                                      << 48;
    }

    void webAccess() {
        QFETCH(uint32_t, ip);
        QFETCH(bool, twin);
        QFETCH(bool, browserStarts);
        QFETCH(bool, doubleClick);
        QFETCH(QString, url);
        QFETCH(QString, message);
        QFETCH(int, icon);
        // Resolves the marker before anything is stored, and replaces "lan" by the URL expected
        // for the address found. 0 means there is no neighbour address to use, which skips this
        // data row and not the others.
        if (ip == kLan) {
            ip = testsupport::LanNeighbour();
            if (ip == 0) QSKIP("no network on this computer besides loopback");
            url = QStringLiteral("http://") + QString::fromStdString(quorwin::FormatIpAddress(ip));
        }
        main_->StoreDevice(MakeSwitch(1, ip));
        if (twin) main_->StoreDevice(MakeSwitch(2, ip));
        // One row is selected even when a twin exists, so "Duplicate IP" comes from the shared
        // address and not from a double selection.
        Select({0});
        openerResult_ = browserStarts;
        // Web Access works from the list entry and must not load it into the session; this
        // unlisted switch has to be still there at the end.
        session_->SetSelectedDevice(MakeSwitch(9, 1));

        if (doubleClick) {
            main_->show();
            // The row's rectangle and the mouse events need a window that is really on screen.
            QVERIFY(QTest::qWaitForWindowExposed(main_));
            const QRect row = testsupport::RowRect(List(), 0);
            QVERIFY(row.isValid());
            // As the window system delivers a double click: press, release,
            // double-click, release.
            QTest::mouseClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
            QTest::mouseDClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
            QTest::mouseRelease(List()->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
            QCOMPARE(testsupport::SelectedRows(List()).size(), 1);
        } else {
            main_->OnWebAccess();
        }

        QCOMPARE(opened_.size(), url.isEmpty() ? 0 : 1);
        if (!url.isEmpty()) QCOMPARE(opened_[0], QUrl(url));
        const auto msgs = recorder_->messages;
        QCOMPARE(int(msgs.size()), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty()) {
            QCOMPARE(QString::fromStdString(msgs[0].text), message);
            QCOMPARE(QString::fromStdString(msgs[0].caption), QString::fromLatin1(icon == 48 ? "Warning" : "Error"));
            QCOMPARE(msgs[0].icon, icon);
        }
        // Unlike the three dialog commands, Web Access leaves the selected switch alone and starts
        // no settings request.
        QVERIFY(session_->GetSelectedDevice().mac == MacN(9));
        QCOMPARE(session_->GetPendingSetting().config_pending, uint8_t(0));
    }

    void setReplyStoresTheSwitchAndThePasswordSent() {
        main_->StoreDevice(MakeSwitch(1, 0x0A4D000B));
        DeviceInfo sent = MakeSwitch(1, 0x0A4D000B);
        quorwin::SetText(sent.password, &sent.password_len, quorwin::kShortTextMax, "accepted");
        quorwin::CommitSentSetting(*session_, sent, quorwin::SettingKind::Configuration);
        // Must be read before the reply is delivered: the session moves on to the next number once
        // it has taken an answer.
        const uint16_t seq = session_->GetRequestSequence();

        DeviceInfo now = MakeSwitch(1, 0x0A4D0021);
        quorwin::SetText(now.system_name, &now.system_name_len, quorwin::kShortTextMax, "renamed");
        const std::vector<uint8_t> r = SettingReply(now, quorwin::CMD_SET_REPLY, 0, seq);
        Dispatch(r);

        QCOMPARE(Texts(), QStringList{QStringLiteral("Set Succesful")});
        QCOMPARE(QString::fromStdString(recorder_->messages[0].caption), QStringLiteral("Information"));
        QCOMPARE(recorder_->messages[0].icon, int(quorwin::ICON_INFORMATION));
        QCOMPARE(testsupport::RowText(List(), RowOf(1), 1), QStringLiteral("10.77.0.33"));
        QCOMPARE(Entry(1).ip_address, 0x0A4D0021u);
        // Address and name come from the reply, the password from the request: the switch in the
        // reply was built with "known", yet "accepted" is what must be kept.
        QCOMPARE(QString::fromLatin1(Entry(1).password), QStringLiteral("accepted"));
        QCOMPARE(QString::fromLatin1(Entry(1).system_name), QStringLiteral("renamed"));
        // An accepted configuration empties the password in the session's copy. An accepted DHCP
        // refresh keeps it, as dhcpRefreshReplies() checks.
        QCOMPARE(session_->GetSelectedDevice().password_len, 0);
        QCOMPARE(session_->GetPendingSetting().config_pending, uint8_t(0));
        // The answer stays readable as a value after the pending flag is cleared.
        QVERIFY(session_->SettingRequestAnswer().has_value());
        QVERIFY(session_->SettingRequestAnswer()->Accepted());
        QCOMPARE(session_->SettingRequestAnswer()->text, std::string("Set Succesful"));

        // The same datagram again is stale: nothing more happens.
        recorder_->clear();
        // Its sequence number now lies behind the session's.
        Dispatch(r);
        QVERIFY(recorder_->messages.empty());
    }

    // The password change is answered by the same command; only the password
    // kept for the switch changes. Another dialog opened while the reply was
    // due (which reloads the selected switch) must not change what is kept.
    void passwordReplyKeepsTheNewPassword() {
        main_->StoreDevice(MakeSwitch(1, 0x0A4D000B));
        main_->StoreDevice(MakeSwitch(2, 0x0A4D000C));
        DeviceInfo sent = MakeSwitch(1, 0x0A4D000B);
        quorwin::SetText(sent.new_password, &sent.new_password_len, quorwin::kShortTextMax, "fresh");
        quorwin::CommitSentSetting(*session_, sent, quorwin::SettingKind::Password);
        // From here the session's selected switch is MacN(2). Code that took the new password or
        // the target from it, instead of from the pending request, would change the wrong entry or
        // store the wrong text.
        session_->SetSelectedDevice(Entry(2));
        // A marker in the row: it would be overwritten if the reply refreshed the list as a
        // configuration reply does.
        testsupport::SetRowText(List(), RowOf(1), 2, QStringLiteral("untouched"));

        Dispatch(SettingReply(MakeSwitch(1, 0x0A4D0099), quorwin::CMD_SET_REPLY, 0,
                              session_->GetRequestSequence()));

        QCOMPARE(Texts(), QStringList{QStringLiteral("Set Succesful")});
        QCOMPARE(QString::fromLatin1(Entry(1).password), QStringLiteral("fresh"));
        // The stored length has to follow the text: "fresh" has 5 characters.
        QCOMPARE(Entry(1).password_len, 5);
        QCOMPARE(Entry(1).ip_address, 0x0A4D000Bu);  // the rest of the entry stays
        QCOMPARE(testsupport::RowText(List(), RowOf(1), 2), QStringLiteral("untouched"));
        QCOMPARE(QString::fromLatin1(Entry(2).password), QStringLiteral("known"));
        QCOMPARE(session_->GetPendingSetting().password_pending, uint8_t(0));
    }

    void refusedOrUnreadableSetRepliesStoreNothing_data() {
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("longName");
        QTest::addColumn<uint8_t>("macByte");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong password") << 2 << false << uint8_t(1) << "Password error!";
        // 0x0102 has the low byte 2, and that byte decides: the high byte 1 must not turn a wrong
        // password into some other result.
        QTest::newRow("0x0102 counts as 2") << 0x0102 << false << uint8_t(1) << "Password error!";
        // Result 0 alone is not enough. A description that can't be read stores nothing and shows
        // no message.
        QTest::newRow("name over 40") << 0 << true << uint8_t(1) << "";
        // Request and reply both name MacN(5), so they match, but there is no entry to update and
        // none may be added.
        QTest::newRow("switch not listed") << 0 << false << uint8_t(5) << "";
    }

    void refusedOrUnreadableSetRepliesStoreNothing() {
        QFETCH(int, result);
        QFETCH(bool, longName);
        QFETCH(uint8_t, macByte);
        QFETCH(QString, message);
        main_->StoreDevice(MakeSwitch(1, 0x0A4D000B));
        // The request goes to the same switch that answers, so no row is turned away merely as
        // somebody else's reply.
        DeviceInfo sent = MakeSwitch(macByte, 0x0A4D000B);
        quorwin::SetText(sent.password, &sent.password_len, quorwin::kShortTextMax, "tried");
        quorwin::CommitSentSetting(*session_, sent, quorwin::SettingKind::Configuration);
        const uint16_t seq = session_->GetRequestSequence();

        std::vector<uint8_t> tlvs;
        if (longName) {
            // The length counts the four bytes of the field header: 4 + 41 = 45. With 41
            // characters the name is one over the limit of 40.
            tlvs = {0, quorwin::TLV_PRODUCT_NAME, 0, 45};
            tlvs.insert(tlvs.end(), 41, 'x');
        }
        Dispatch(SettingReply(MakeSwitch(macByte, 0x0A4D0021), quorwin::CMD_SET_REPLY,
                              static_cast<uint16_t>(result), seq, tlvs));

        QCOMPARE(Texts(), message.isEmpty() ? QStringList{} : QStringList{message});
        // Even a refused or unreadable reply uses up the sequence number, so a repeat of it would
        // be stale.
        QCOMPARE(session_->GetRequestSequence(), uint16_t(seq + 1));
        QCOMPARE(Entry(1).ip_address, 0x0A4D000Bu);
        QCOMPARE(QString::fromLatin1(Entry(1).password), QStringLiteral("known"));
        QCOMPARE(main_->Devices().Count(), uint16_t(1));
        // The request stays outstanding.
        QCOMPARE(session_->GetPendingSetting().config_pending, uint8_t(1));
        // The password tried stays in the session, whereas an accepted configuration clears it.
        QCOMPARE(QString::fromLatin1(session_->GetSelectedDevice().password), QStringLiteral("tried"));
    }

    void dhcpRefreshReplies_data() {
        QTest::addColumn<bool>("pending");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("icon");
        QTest::addColumn<bool>("stored");
        QTest::newRow("success") << true << 0 << "DHCP refresh successful" << 64 << true;
        // Result 6 on a pending refresh is reported as a failure but still counts as an answer to
        // store: address and password are updated and the request is closed.
        QTest::newRow("failure") << true << 6 << "DHCP refresh failure" << 48 << true;
        // With no refresh pending, a failure is still announced, in other words, while a success
        // passes in silence. Neither changes the entry.
        QTest::newRow("not pending, failure") << false << 6 << "DHCP request failure!" << 48 << false;
        QTest::newRow("not pending, success") << false << 0 << "" << 0 << false;
        QTest::newRow("wrong password") << true << 2 << "Password error!" << 16 << false;
    }

    void dhcpRefreshReplies() {
        QFETCH(bool, pending);
        QFETCH(int, result);
        QFETCH(QString, message);
        QFETCH(int, icon);
        QFETCH(bool, stored);
        main_->StoreDevice(MakeSwitch(1, 0x0A4D000B));
        if (pending) {
            DeviceInfo sent = Entry(1);
            quorwin::SetText(sent.password, &sent.password_len, quorwin::kShortTextMax, "confirmed");
            quorwin::CommitSentSetting(*session_, sent, quorwin::SettingKind::DhcpRefresh);
        }
        // The sequence number is the current one in all rows, so those without a request are
        // turned down for not being pending and not for being stale. 0x0A4D00C8 is 10.77.0.200.
        Dispatch(SettingReply(MakeSwitch(1, 0x0A4D00C8), quorwin::CMD_DHCP_REFRESH,
                              static_cast<uint16_t>(result), session_->GetRequestSequence()));

        const auto msgs = recorder_->messages;
        QCOMPARE(int(msgs.size()), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty()) {
            QCOMPARE(QString::fromStdString(msgs[0].text), message);
            QCOMPARE(msgs[0].icon, icon);
        }
        QCOMPARE(testsupport::RowText(List(), RowOf(1), 1),
                 stored ? QStringLiteral("10.77.0.200") : QStringLiteral("10.77.0.11"));
        QCOMPARE(QString::fromLatin1(Entry(1).password), stored ? QStringLiteral("confirmed") : QStringLiteral("known"));
        // An accepted answer clears the pending record; any other leaves it.
        QCOMPARE(session_->GetPendingSetting().dhcp_refresh_pending, uint8_t(pending && !stored ? 1 : 0));
        if (stored) QCOMPARE(QString::fromLatin1(session_->GetSelectedDevice().password), QStringLiteral("confirmed"));
    }

    // Every program counts its requests from 0 and replies are broadcast, so
    // another administrator's request to another switch is answered with our
    // number. While ours waits, that answer is not ours: our switch's own
    // answer, which follows, is what the window shows.
    void anotherHostsAnswerIsNotOurs_data() {
        QTest::addColumn<int>("kind");  // quorwin::SettingKind
        QTest::addColumn<int>("theirs");  // result of the other switch's reply
        QTest::addColumn<int>("ours");    // result of our switch's
        QTest::addColumn<QString>("message");
        using K = quorwin::SettingKind;
        // The two results differ in each row, so the message shown tells whose answer was used.
        QTest::newRow("set: accepted there, refused here")
            << int(K::Configuration) << 0 << 2 << "Password error!";
        QTest::newRow("set: refused there, accepted here")
            << int(K::Configuration) << 2 << 0 << "Set Succesful";
        QTest::newRow("password: accepted there, refused here") << int(K::Password) << 0 << 2 << "Password error!";
        QTest::newRow("dhcp refresh: done there, failed here") << int(K::DhcpRefresh) << 0 << 6 << "DHCP refresh failure";
        QTest::newRow("dhcp refresh: failed there, done here")
            << int(K::DhcpRefresh) << 6 << 0 << "DHCP refresh successful";
    }

    void anotherHostsAnswerIsNotOurs() {
        QFETCH(int, kind);
        QFETCH(int, theirs);
        QFETCH(int, ours);
        QFETCH(QString, message);
        main_->StoreDevice(MakeSwitch(1, 0x0A4D000B));
        // The other switch is listed as well, so its reply can't be ignored simply for lack of an
        // entry.
        main_->StoreDevice(MakeSwitch(2, 0x0A4D000C));
        DeviceInfo sent = Entry(1);
        quorwin::SetText(sent.password, &sent.password_len, quorwin::kShortTextMax, "tried");
        if (kind == int(quorwin::SettingKind::Password))
            quorwin::SetText(sent.new_password, &sent.new_password_len, quorwin::kShortTextMax, "fresh");
        quorwin::CommitSentSetting(*session_, sent, static_cast<quorwin::SettingKind>(kind));
        const uint16_t seq = session_->GetRequestSequence();
        const uint16_t command =
            kind == int(quorwin::SettingKind::DhcpRefresh) ? quorwin::CMD_DHCP_REFRESH : quorwin::CMD_SET_REPLY;

        // Same command and same sequence number as our answer; the MAC is what sets it apart.
        Dispatch(SettingReply(MakeSwitch(2, 0x0A4D0022), command, static_cast<uint16_t>(theirs), seq));
        QVERIFY(recorder_->messages.empty());
        // The foreign reply must not use up the number, or our own answer, which carries the same
        // one, would be dropped as stale.
        QCOMPARE(session_->GetRequestSequence(), seq);
        Dispatch(SettingReply(MakeSwitch(1, 0x0A4D0021), command, static_cast<uint16_t>(ours), seq));

        QCOMPARE(Texts(), QStringList{message});
        QCOMPARE(session_->GetRequestSequence(), uint16_t(seq + 1));
        // The answer as a value beside the text: our switch's, with its code.
        const std::optional<quorwin::SettingAnswer>& answer = session_->SettingRequestAnswer();
        QVERIFY(answer.has_value());
        QVERIFY(answer->mac == sent.mac);
        QCOMPARE(int(answer->code), ours);
        QCOMPARE(QString::fromStdString(answer->text), message);
        // Ours is still awaited after a refusal, answered after an acceptance.
        const quorwin::PendingSetting p = session_->GetPendingSetting();
        // For a DHCP refresh, result 6 closes the request just as 0 does; for the other kinds only
        // 0 does.
        const bool accepted = ours == 0 || (kind == int(quorwin::SettingKind::DhcpRefresh) && ours == 6);
        // Each run records one request, so the three flags add up to 1 while it waits and 0 once
        // it is closed.
        QCOMPARE(p.config_pending + p.password_pending + p.dhcp_refresh_pending, accepted ? 0 : 1);
    }

    void setRequestBytes_data() {
        QTest::addColumn<int>("iface");
        QTest::addColumn<int>("oldDhcp");
        QTest::addColumn<int>("newDhcp");
        // True where DHCP goes from 0 to 1. The switch then gets zeros for address, gateway and
        // mask; in the other rows, including DHCP staying on, the recorded values are sent.
        QTest::addColumn<bool>("zeroAddresses");
        QTest::newRow("dhcp turned off") << 2 << 1 << 0 << false;
        QTest::newRow("dhcp turned on") << 2 << 0 << 1 << true;
        QTest::newRow("dhcp stays on") << 2 << 1 << 1 << false;
        QTest::newRow("interface 1") << 1 << 0 << 0 << false;
        QTest::newRow("interface 3") << 3 << 0 << 1 << true;
    }

    void setRequestBytes() {
        QFETCH(int, iface);
        QFETCH(int, oldDhcp);
        QFETCH(int, newDhcp);
        QFETCH(bool, zeroAddresses);
        DeviceInfo record = MakeSwitch(1, 0x0A4D0021);
        record.interface_version = static_cast<uint16_t>(iface);
        record.gateway = 0x0A4D0001;
        record.dhcp_enabled = static_cast<uint16_t>(newDhcp);
        quorwin::SetText(record.system_name, &record.system_name_len, quorwin::kShortTextMax, "");
        quorwin::SetText(record.location, &record.location_len, quorwin::kShortTextMax, "rack");
        const auto change = quorwin::ComputeDhcpChange(record.dhcp_enabled, static_cast<uint16_t>(oldDhcp));
        // The sequence number 0x1234 has two different bytes, so a swapped byte order would show.
        const std::vector<uint8_t> b = quorwin::BuildSetRequest(record, change, kProductId, 0x1234);

        std::vector<uint8_t> expected = testsupport::RequestHeader(MacN(1), 3, 0x1234);
        testsupport::AppendTextField(&expected, 9, "known");
        testsupport::AppendTextField(&expected, 1, "QS-2400");
        // A blank system name keeps its field in the request.
        testsupport::AppendTextField(&expected, 2, "");
        testsupport::AppendTextField(&expected, 3, "rack");
        testsupport::AppendAddressField(&expected, 4, zeroAddresses ? 0u : 0x0A4D0021);
        // The order of the fields matters because whole requests are compared: gateway (6) goes
        // before subnet mask (5).
        testsupport::AppendAddressField(&expected, 6, zeroAddresses ? 0u : 0x0A4D0001);
        testsupport::AppendAddressField(&expected, 5, zeroAddresses ? 0u : 0xFFFFFF00);
        // Interface 1 sends the DHCP value in one byte, length 4 + 1 = 5. The other versions
        // tested send two bytes, high byte first, length 4 + 2 = 6.
        if (iface == 1) expected.insert(expected.end(), {0, 10, 0, 5, uint8_t(newDhcp)});
        else expected.insert(expected.end(), {0, 10, 0, 6, 0, uint8_t(newDhcp)});
        QCOMPARE(b, expected);
    }

    void passwordAndRefreshRequestBytes() {
        DeviceInfo record = MakeSwitch(1, 0x0A4D0021);
        quorwin::SetText(record.password, &record.password_len, quorwin::kShortTextMax, "old");
        quorwin::SetText(record.new_password, &record.new_password_len, quorwin::kShortTextMax, "newpass");
        // A new password in the record turns the request into a password change: the old and the
        // new password are its only fields, without name or addresses.
        const std::vector<uint8_t> pw = quorwin::BuildSetRequest(record, quorwin::DHCP_UNCHANGED, kProductId, 7);
        // Header of 40 bytes, then 4 + 3 for "old" and 4 + 7 for "newpass", 58 in all.
        QCOMPARE(pw.size(), std::size_t(40 + 4 + 3 + 4 + 7));
        QCOMPARE(quorwin::GetBe16(&pw[12]), uint16_t(quorwin::CMD_SET));
        QCOMPARE(quorwin::GetBe16(&pw[26]), uint16_t(7));
        const std::vector<uint8_t> tlvs(pw.begin() + 40, pw.end());
        QCOMPARE(tlvs, (std::vector<uint8_t>{0, 9, 0, 7, 'o', 'l', 'd', 0, 8, 0, 11, 'n', 'e', 'w', 'p', 'a', 's', 's'}));

        // The new password from above is still in the record, so the size below also shows that a
        // refresh does not send it: 40 + 4 + 8 = 52.
        quorwin::SetText(record.password, &record.password_len, quorwin::kShortTextMax, "8letters");
        // 0xFFFF is the highest 16-bit sequence number and must reach the header unchanged.
        const std::vector<uint8_t> refresh = quorwin::BuildDhcpRefreshRequest(record, kProductId, 0xFFFF);
        QCOMPARE(refresh.size(), std::size_t(52));
        const std::vector<uint8_t> header = testsupport::RequestHeader(MacN(1), 13, 0xFFFF);
        QCOMPARE(std::vector<uint8_t>(refresh.begin(), refresh.begin() + 40), header);
        QCOMPARE(std::vector<uint8_t>(refresh.begin() + 40, refresh.end()),
                 (std::vector<uint8_t>{0, 9, 0, 12, '8', 'l', 'e', 't', 't', 'e', 'r', 's'}));
    }
};

// Supplies main() with the application object that widgets need. The .moc is included below
// because the Q_OBJECT class is defined in a .cpp file, and the generated code has to see that
// definition.
QTEST_MAIN(TestSettingsCommands)
#include "tst_settings_commands.moc"
