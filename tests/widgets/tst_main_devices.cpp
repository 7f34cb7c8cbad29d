// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's device table and list, fed replies through the fake
// transport: rows and their texts, refresh by MAC, the byte-wise sort, the
// default-address warning, Discover, the full table and the list's clicks.
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <algorithm>

#include "app/device_list_model.h"
#include "platform/message_box.h"
#include "protocol/address_rules.h"
#include "operations/device_export.h"
#include "protocol/records.h"
#include "sim_tlvs.h"
#include "support/main_dialog.h"
#include "support/modal_driver.h"
#include "support/request_bytes.h"

using quorwin::DeviceInfo;
using testsupport::ColumnTexts;
using testsupport::DescriptionReply;
using testsupport::MainDialogFixture;
using testsupport::RowTexts;
using testsupport::SampleDevice;

namespace {

const std::string kWarning =
    "At least one of your switches is using the default IP address 192.168.0.239. If you want your "
    "switch to obtain its IP information from your DHCP server, click DHCP Refresh.";
const std::string kNoSwitches = "No switches found. Please check the link status of your PC's Ethernet connection.";

QString L1(const char* s) { return QString::fromLatin1(s); }
QStringList L1List(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* t : texts) out << QString::fromLatin1(t);
    return out;
}

DeviceInfo WithIp(DeviceInfo d, uint32_t ip) {
    d.ip_address = ip;
    return d;
}

void ClickHeader(QTreeView* list, int column) {
    QHeaderView* header = list->header();
    const QPoint at(header->sectionViewportPosition(column) + 5, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

void ClickRow(QTreeView* list, int row, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const QRect r = testsupport::RowRect(list, row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, mods, r.center());
}

// Puts `bytes` where column `column` of the device's row takes its text from.
void SetColumnBytes(DeviceInfo* d, int column, const QByteArray& bytes) {
    const std::string text = bytes.toStdString();
    switch (column) {
    case COL_IP: d->ip_address = quorwin::HostOrderAddress(text); break;
    case COL_PRODUCT: quorwin::SetText(d->product_name, &d->product_name_len, quorwin::kProductNameMax, text); break;
    case COL_SYSTEM_NAME: quorwin::SetText(d->system_name, &d->system_name_len, quorwin::kShortTextMax, text); break;
    case COL_LOCATION: quorwin::SetText(d->location, &d->location_len, quorwin::kShortTextMax, text); break;
    default: QFAIL("no such column in this table");
    }
}

QList<QByteArray> ColumnBytes(const QTreeView* list, int column) {
    QList<QByteArray> out;
    for (const QString& t : ColumnTexts(list, column)) out << t.toLatin1();
    return out;
}

}  // namespace

class TestMainDevices : public QObject {
    Q_OBJECT
private slots:
    // A user's locale, not "C" (where collation is code-point order): a sort
    // that followed the locale would show here.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void rowsFromReplies() {
        MainDialogFixture f;
        for (int n = 1; n <= 3; ++n) f.Add(SampleDevice(n));
        QTreeView* list = f.dlg->DeviceList();
        QCOMPARE(list->model()->columnCount(), 10);
        QCOMPARE(testsupport::RowCount(list), 3);
        QCOMPARE(f.dlg->Devices().Count(), 3);
        QCOMPARE(RowTexts(list, 0), L1List({"00-1A-2B-00-00-01", "10.77.0.3", "2.001.002", "QS-2401", "sw-1",
                                            "rack 1", "Disable", "255.255.0.0", "10.77.0.1", "1.0.0"}));
        QCOMPARE(ColumnTexts(list, COL_SYSTEM_NAME), L1List({"sw-1", "sw-2", "sw-3"}));

        // A second reply of a listed switch replaces its row and entry.
        DeviceInfo again = SampleDevice(2);
        quorwin::SetText(again.system_name, &again.system_name_len, quorwin::kShortTextMax, "renamed");
        f.Add(again);
        QCOMPARE(ColumnTexts(list, COL_SYSTEM_NAME), L1List({"sw-1", "renamed", "sw-3"}));
        QCOMPARE(f.dlg->Devices().Count(), 3);
        QCOMPARE(f.dlg->StoreDevice(again), 1);
        QCOMPARE(f.dlg->StoreDevice(SampleDevice(9)), 0);
        QCOMPARE(f.dlg->FindDeviceByMac(SampleDevice(9).mac.data()), 3);
        QVERIFY(f.messages.messages.empty());
        QVERIFY(f.Sent().empty());  // replies are only read
    }

    void rowTexts_data() {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("replyFlag");
        QTest::addColumn<int>("interfaceVersion");
        QTest::addColumn<int>("loader");
        QTest::addColumn<int>("dhcp");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("dhcpText");
        QTest::newRow("enabled") << 2 << 1 << 0 << 0 << 1 << "2.001.000" << "Enable";
        QTest::newRow("disabled") << 2 << 1 << 3 << 0 << 0 << "2.001.003" << "Disable";
        QTest::newRow("one-byte dhcp field") << 2 << 1 << 1 << 0 << 1 << "2.001.001" << "Enable";
        QTest::newRow("other protocol") << 3 << 1 << 2 << 0 << 1 << "3.001.002" << " ";
        QTest::newRow("loader") << 2 << 1 << 2 << 1 << 1 << "2.001.002" << " ";
        QTest::newRow("hex middle field") << 2 << 0x10 << 12 << 0 << 0 << "2.010.012" << "Disable";
        QTest::newRow("wide values") << 65535 << 0xabc << 1000 << 0 << 0 << "65535.abc.1000" << " ";
    }

    void rowTexts() {
        QFETCH(int, protocol);
        QFETCH(int, replyFlag);
        QFETCH(int, interfaceVersion);
        QFETCH(int, loader);
        QFETCH(int, dhcp);
        QFETCH(QString, version);
        QFETCH(QString, dhcpText);
        MainDialogFixture f;
        DeviceInfo d = SampleDevice(5);
        d.protocol_version = static_cast<uint16_t>(protocol);
        d.interface_version = static_cast<uint16_t>(interfaceVersion);
        d.dhcp_enabled = static_cast<uint16_t>(dhcp);
        d.reply_flag = static_cast<uint16_t>(replyFlag);
        if (replyFlag == 1) {
            // Through the transport and the dispatcher, as a switch would send it.
            f.Deliver(DescriptionReply(d, loader ? quorwin::CMD_LOADER_DISCOVER_REPLY : quorwin::CMD_DISCOVER_REPLY));
        } else {
            // The dispatcher drops such a reply; the row texts still show what a record holds.
            d.loader_mode = static_cast<uint16_t>(loader);
            QCOMPARE(f.dlg->StoreDevice(d), 0);
        }
        const QStringList row = RowTexts(f.dlg->DeviceList(), 0);
        QCOMPARE(row.size(), 10);
        QCOMPARE(row[COL_VERSION], version);
        QCOMPARE(row[COL_DHCP], dhcpText);
    }

    void textsAreBytes() {
        MainDialogFixture f;
        DeviceInfo d = SampleDevice(1);
        quorwin::SetText(d.system_name, &d.system_name_len, quorwin::kShortTextMax, "caf\xE9-\xFF");
        quorwin::SetText(d.location, &d.location_len, quorwin::kShortTextMax, "");
        f.Add(d);
        const QStringList row = RowTexts(f.dlg->DeviceList(), 0);
        QCOMPARE(row[COL_SYSTEM_NAME].toLatin1(), QByteArray("caf\xE9-\xFF"));
        QCOMPARE(row[COL_LOCATION], QString());
    }

    void refreshByMacAfterSort() {
        MainDialogFixture f;
        f.dlg->show();
        QTreeView* list = f.dlg->DeviceList();
        for (int n = 1; n <= 3; ++n) f.Add(SampleDevice(n));
        ClickHeader(list, COL_SYSTEM_NAME);  // first click after start: descending
        QCOMPARE(ColumnTexts(list, COL_SYSTEM_NAME), L1List({"sw-3", "sw-2", "sw-1"}));

        DeviceInfo moved = SampleDevice(1);
        quorwin::SetText(moved.location, &moved.location_len, quorwin::kShortTextMax, "hall B");
        f.Add(moved);
        QCOMPARE(ColumnTexts(list, COL_LOCATION), L1List({"rack 1", "rack 1", "hall B"}));
        f.Add(SampleDevice(7));  // new switches go to the end, unsorted
        QCOMPARE(ColumnTexts(list, COL_SYSTEM_NAME), L1List({"sw-3", "sw-2", "sw-1", "sw-7"}));
        QCOMPARE(f.dlg->Devices().Count(), 4);
    }

    // The order of each column is the order of its bytes, unsigned and
    // case-sensitive, as strcmp gives it: no locale, no case folding, no
    // numeric reading of addresses.
    void sortComparesBytes_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QList<QByteArray>>("texts");      // in the order the switches answer
        QTest::addColumn<QList<QByteArray>>("ascending");  // the order after two header clicks
        QTest::newRow("addresses as text")
            << int(COL_IP) << QList<QByteArray>{"192.168.1.100", "192.168.1.20", "10.0.0.9", "10.0.0.10", "10.0.0.1"}
            << QList<QByteArray>{"10.0.0.1", "10.0.0.10", "10.0.0.9", "192.168.1.100", "192.168.1.20"};
        // Upper case before lower case, '_' between them.
        QTest::newRow("mixed case")
            << int(COL_SYSTEM_NAME) << QList<QByteArray>{"beta", "alpha", "Beta", "_x", "Alpha", "ZULU"}
            << QList<QByteArray>{"Alpha", "Beta", "ZULU", "_x", "alpha", "beta"};
        // Latin-1 bytes from 0x80 on come after every ASCII byte, in byte
        // order: a signed compare would put them first, a locale would put
        // "\xC9cole" beside "ecole".
        QTest::newRow("Latin-1 bytes")
            << int(COL_LOCATION) << QList<QByteArray>{"\xE9t\xE9", "ecole", "\xC9" "cole", "zone", "Ecole", "\xFF", "\x80"}
            << QList<QByteArray>{"Ecole", "ecole", "zone", "\x80", "\xC9" "cole", "\xE9t\xE9", "\xFF"};
        QTest::newRow("prefix first")
            << int(COL_PRODUCT) << QList<QByteArray>{"QS-24", "QS-2", "qs-2", "QS-240"}
            << QList<QByteArray>{"QS-2", "QS-24", "QS-240", "qs-2"};
    }

    void sortComparesBytes() {
        QFETCH(int, column);
        QFETCH(QList<QByteArray>, texts);
        QFETCH(QList<QByteArray>, ascending);
        QVERIFY2(QString::localeAwareCompare(L1("a"), L1("B")) < 0, "the locale must not collate as bytes do");
        MainDialogFixture f;
        f.dlg->show();
        QTreeView* list = f.dlg->DeviceList();
        for (int n = 0; n < texts.size(); ++n) {
            DeviceInfo d = SampleDevice(n);
            SetColumnBytes(&d, column, texts[n]);
            f.Add(d);
        }
        QCOMPARE(ColumnBytes(list, column), texts);

        ClickHeader(list, column);
        QList<QByteArray> descending(ascending.rbegin(), ascending.rend());
        QCOMPARE(ColumnBytes(list, column), descending);
        ClickHeader(list, column);
        QCOMPARE(ColumnBytes(list, column), ascending);
        // Rows move whole: each MAC still stands beside its own text.
        for (int r = 0; r < testsupport::RowCount(list); ++r) {
            const int n = int(texts.indexOf(testsupport::RowText(list, r, column).toLatin1()));
            QCOMPARE(testsupport::RowText(list, r, COL_MAC),
                     QString::fromStdString(quorwin::FormatMacAddress(SampleDevice(n).mac)));
        }
    }

    // One direction flag for all columns, turned before every sort and by a
    // click outside the columns too; the selection follows its switch.
    void sortHasOneDirectionFlag() {
        MainDialogFixture f;
        f.dlg->show();
        QTreeView* list = f.dlg->DeviceList();
        const int dhcp[] = {1, 0, 1, 0};
        for (int n = 0; n < 4; ++n) {
            DeviceInfo d = SampleDevice(n);
            d.dhcp_enabled = static_cast<uint16_t>(dhcp[n]);
            f.Add(d);
        }
        f.Deliver(DescriptionReply(SampleDevice(4), quorwin::CMD_LOADER_DISCOVER_REPLY));
        testsupport::SelectRow(list, 1);  // sw-1

        ClickHeader(list, COL_SYSTEM_NAME);  // descending
        QCOMPARE(ColumnTexts(list, COL_SYSTEM_NAME), L1List({"sw-4", "sw-3", "sw-2", "sw-1", "sw-0"}));
        ClickHeader(list, COL_SYSTEM_NAME);  // ascending
        QCOMPARE(ColumnTexts(list, COL_SYSTEM_NAME), L1List({"sw-0", "sw-1", "sw-2", "sw-3", "sw-4"}));
        // The next column starts where the flag is: descending.
        ClickHeader(list, COL_DHCP);
        QCOMPARE(ColumnTexts(list, COL_DHCP), L1List({"Enable", "Enable", "Disable", "Disable", " "}));
        ClickHeader(list, COL_DHCP);
        QCOMPARE(ColumnTexts(list, COL_DHCP).first(), L1(" "));

        // A column outside the list only turns the flag: no sort now, and the
        // next click sorts the same way as the last one.
        const QStringList before = ColumnTexts(list, COL_MAC);
        f.dlg->OnColumnClickDeviceList(kDeviceListColumns);
        QCOMPARE(ColumnTexts(list, COL_MAC), before);
        ClickHeader(list, COL_DHCP);
        QCOMPARE(ColumnTexts(list, COL_DHCP), L1List({" ", "Disable", "Disable", "Enable", "Enable"}));

        // The selection follows its switch through the sorts.
        const QList<int> selected = testsupport::SelectedRows(list);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(testsupport::RowText(list, selected.front(), COL_SYSTEM_NAME), L1("sw-1"));
        QCOMPARE(f.dlg->DeviceRows()->Text(f.dlg->SelectedRowsInOrder().value(0), COL_SYSTEM_NAME), L1("sw-1"));
        // Item data stays the insertion index.
        QCOMPARE(list->model()->index(selected.front(), 0).data(Qt::UserRole).toInt(), 1);
    }

    void defaultAddressWarning() {
        MainDialogFixture f;
        DeviceInfo factory = WithIp(SampleDevice(1), 0xC0A800EF);
        factory.dhcp_enabled = 1;
        f.Add(factory);
        QCOMPARE(f.messages.count(kWarning), 1);
        const quorwin::Message m = f.messages.messages.back();
        QCOMPARE(m.caption, std::string("Warning"));
        QCOMPARE(m.icon, 48);

        f.Add(factory);  // the same switch again in the same discovery
        DeviceInfo off = WithIp(SampleDevice(2), 0xC0A800EF);
        f.Add(off);  // DHCP off
        DeviceInfo loader = factory;
        loader.mac[5] = 0x77;
        f.Deliver(DescriptionReply(loader, quorwin::CMD_LOADER_DISCOVER_REPLY));
        QCOMPARE(testsupport::RowCount(f.dlg->DeviceList()), 3);
        QCOMPARE(f.messages.count(kWarning), 1);

        DeviceInfo second = factory;
        second.mac[5] = 0x78;
        f.Add(second);  // another new switch on the default address
        QCOMPARE(f.messages.count(kWarning), 2);

        f.dlg->OnDiscover();
        f.Add(factory);
        QCOMPARE(f.messages.count(kWarning), 3);
        QCOMPARE(int(f.messages.messages.size()), 3);
    }

    // The warning is for a DHCP field that reads exactly 1. Interface version
    // 1 carries the field as one signed byte (0xFF reads as 0xFFFF), every
    // other version as two bytes.
    void defaultAddressWarningNeedsDhcpOne_data() {
        QTest::addColumn<uint32_t>("ip");
        QTest::addColumn<int>("interfaceVersion");
        QTest::addColumn<QByteArray>("dhcpField");
        QTest::addColumn<bool>("warns");
        QTest::addColumn<QString>("dhcpText");
        const uint32_t factory = 0xC0A800EF;
        QTest::newRow("two bytes, 1") << factory << 2 << QByteArray("\x00\x01", 2) << true << "Enable";
        QTest::newRow("two bytes, 2") << factory << 2 << QByteArray("\x00\x02", 2) << false << "Enable";
        QTest::newRow("two bytes, 0x0101") << factory << 2 << QByteArray("\x01\x01", 2) << false << "Enable";
        QTest::newRow("two bytes, 0") << factory << 2 << QByteArray("\x00\x00", 2) << false << "Disable";
        QTest::newRow("one byte, 1") << factory << 1 << QByteArray("\x01", 1) << true << "Enable";
        QTest::newRow("one byte, 0xFF") << factory << 1 << QByteArray("\xFF", 1) << false << "Enable";
        QTest::newRow("one byte, 0") << factory << 1 << QByteArray("\x00", 1) << false << "Disable";
        QTest::newRow("interface 3, 1") << factory << 3 << QByteArray("\x00\x01", 2) << true << "Enable";
        QTest::newRow("neighbour address") << 0xC0A800EEu << 2 << QByteArray("\x00\x01", 2) << false << "Enable";
    }

    void defaultAddressWarningNeedsDhcpOne() {
        QFETCH(uint32_t, ip);
        QFETCH(int, interfaceVersion);
        QFETCH(QByteArray, dhcpField);
        QFETCH(bool, warns);
        QFETCH(QString, dhcpText);
        MainDialogFixture f;
        DeviceInfo d = WithIp(SampleDevice(1), ip);
        d.interface_version = static_cast<uint16_t>(interfaceVersion);
        f.Deliver(testsupport::DescriptionReplyWithDhcp(d, std::vector<uint8_t>(dhcpField.begin(), dhcpField.end())));
        // The reply was read to its end: the row exists with the field after the DHCP one.
        QCOMPARE(testsupport::RowCount(f.dlg->DeviceList()), 1);
        QCOMPARE(RowTexts(f.dlg->DeviceList(), 0)[COL_DHCP], dhcpText);
        QCOMPARE(RowTexts(f.dlg->DeviceList(), 0)[COL_FIRMWARE], L1("1.0.0"));
        QCOMPARE(f.messages.count(kWarning), warns ? 1 : 0);
        QCOMPARE(int(f.messages.messages.size()), warns ? 1 : 0);
    }

    // Without a message log the warning is a box over the main window,
    // modal to it alone.
    void warningIsABoxOverTheMainWindow() {
        testsupport::FakeSession fs;
        COrvandelDlg dlg(*fs.session, nullptr);
        dlg.InitForTesting();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        DeviceInfo factory = WithIp(SampleDevice(1), 0xC0A800EF);
        factory.dhcp_enabled = 1;
        testsupport::ShownBox shown;
        testsupport::DriveMessageBox(&shown);
        QVERIFY(fs.transport->QueueDatagram(DescriptionReply(factory)));
        dlg.OnManagementReadable();
        QVERIFY(shown.seen.shown);
        QVERIFY(shown.seen.closed_by_act);
        QCOMPARE(shown.text, QString::fromStdString(kWarning));
        QCOMPARE(shown.title, L1("Warning"));
        QCOMPARE(shown.icon, int(QMessageBox::Warning));
        QCOMPARE(shown.parent, static_cast<QWidget*>(&dlg));
        QCOMPARE(shown.modality, Qt::WindowModal);
        QCOMPARE(testsupport::RowCount(dlg.DeviceList()), 1);
    }

    void discoverEmptiesListAndTableAndBroadcasts() {
        MainDialogFixture f;
        for (int n = 0; n < 5; ++n) f.Add(SampleDevice(n));
        f.dlg->OnDiscover();
        QCOMPARE(testsupport::RowCount(f.dlg->DeviceList()), 0);
        QCOMPARE(f.dlg->Devices().Count(), 0);
        QCOMPARE(f.dlg->FindDeviceByMac(SampleDevice(0).mac.data()), -1);
        QCOMPARE(f.dlg->DeviceList()->model()->columnCount(), 10);
        // One discovery to the switches' port: a bare header, no MAC, no sequence.
        QCOMPARE(int(f.Sent().size()), 1);
        QCOMPARE(f.Sent()[0].port, uint16_t(19842));
        QCOMPARE(f.Sent()[0].bytes, testsupport::RequestHeader({}, quorwin::CMD_DISCOVER, 0));
        QVERIFY(f.transport->BroadcastEnabled());
        QVERIFY(f.messages.messages.empty());
        f.Add(SampleDevice(3));
        QCOMPARE(testsupport::RowCount(f.dlg->DeviceList()), 1);
    }

    void discoverFailureIsTold_data() {
        QTest::addColumn<bool>("refuseBroadcast");
        QTest::addColumn<QString>("text");
        QTest::newRow("send fails") << false << QString::fromStdString(kNoSwitches);
        QTest::newRow("broadcast refused") << true << "System resource allocate error(1002).";
    }

    void discoverFailureIsTold() {
        QFETCH(bool, refuseBroadcast);
        QFETCH(QString, text);
        MainDialogFixture f;
        for (int n = 0; n < 3; ++n) f.Add(SampleDevice(n));
        if (refuseBroadcast) f.transport->RefuseBroadcast(true);
        else f.transport->FailSends(true);
        f.dlg->OnDiscover();
        // The list is emptied all the same; only the failure is shown.
        QCOMPARE(testsupport::RowCount(f.dlg->DeviceList()), 0);
        QCOMPARE(f.dlg->Devices().Count(), 0);
        QVERIFY(f.Sent().empty());
        QCOMPARE(int(f.messages.messages.size()), 1);
        QCOMPARE(QString::fromStdString(f.messages.messages[0].text), text);
        QCOMPARE(f.messages.messages[0].caption, std::string("Error"));
        QCOMPARE(f.messages.messages[0].icon, 16);
    }

    void droppedReplies_data() {
        QTest::addColumn<QByteArray>("datagram");
        const DeviceInfo d = SampleDevice(1);
        auto bytes = [](const std::vector<uint8_t>& v) {
            return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
        };
        QTest::newRow("foreign product id") << bytes(DescriptionReply(d, quorwin::CMD_DISCOVER_REPLY, 0xAEA8FFFE));
        DeviceInfo flag2 = d;
        flag2.reply_flag = 2;
        QTest::newRow("reply flag 2") << bytes(DescriptionReply(flag2));
        DeviceInfo request = d;
        request.reply_flag = 0;
        QTest::newRow("request") << bytes(DescriptionReply(request));
        QTest::newRow("nonzero result") << bytes(DescriptionReply(d, quorwin::CMD_DISCOVER_REPLY, testsupport::kTestProductId, 3));
        std::vector<uint8_t> tlvs;
        quorwin::sim::AppendTlv(&tlvs, quorwin::TLV_PRODUCT_NAME, std::string(41, 'P'));
        QTest::newRow("product name of 41 bytes")
            << bytes(testsupport::Datagram(testsupport::ReplyHeader(d, quorwin::CMD_DISCOVER_REPLY, testsupport::kTestProductId), tlvs));
        std::vector<uint8_t> shortText;
        quorwin::sim::AppendU16(&shortText, quorwin::TLV_SYSTEM_NAME);
        quorwin::sim::AppendU16(&shortText, 2);  // below the 4-byte head: wraps to a huge length
        QTest::newRow("text length below its head")
            << bytes(testsupport::Datagram(testsupport::ReplyHeader(d, quorwin::CMD_DISCOVER_REPLY, testsupport::kTestProductId), shortText));
        std::vector<uint8_t> tooLong = DescriptionReply(d);
        tooLong.resize(quorwin::kDatagramMax + 1, 0);
        QTest::newRow("longer than a datagram") << bytes(tooLong);
    }

    void droppedReplies() {
        QFETCH(QByteArray, datagram);
        MainDialogFixture f;
        f.Deliver(std::vector<uint8_t>(datagram.begin(), datagram.end()));
        QCOMPARE(testsupport::RowCount(f.dlg->DeviceList()), 0);
        QCOMPARE(f.dlg->Devices().Count(), 0);
        QVERIFY(f.messages.messages.empty());
        QCOMPARE(f.transport->QueuedCount(), std::size_t(0));  // read and dropped, not left waiting
    }

    void resultCodeReplyShowsMessage_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("switchText");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("icon");
        QTest::newRow("unknown command") << 7 << 3 << "" << "Command error!" << "Error" << 16;
        QTest::newRow("set refused by text") << int(quorwin::CMD_SET_REPLY) << 255 << "Flash busy" << "Flash busy" << "Warning" << 48;
        QTest::newRow("set unknown code") << int(quorwin::CMD_SET_REPLY) << 9 << "" << "Unknow error!" << "Error" << 16;
    }

    void resultCodeReplyShowsMessage() {
        QFETCH(int, command);
        QFETCH(int, result);
        QFETCH(QString, switchText);
        QFETCH(QString, text);
        QFETCH(QString, caption);
        QFETCH(int, icon);
        MainDialogFixture f;
        f.Deliver(testsupport::ResultReply(static_cast<uint16_t>(command), static_cast<uint8_t>(result),
                                           SampleDevice(1).mac, f.session.GetRequestSequence(),
                                           testsupport::kTestProductId, switchText.toStdString()));
        const auto& messages = f.messages.messages;
        QCOMPARE(int(messages.size()), 1);
        QCOMPARE(QString::fromStdString(messages[0].text), text);
        QCOMPARE(QString::fromStdString(messages[0].caption), caption);
        QCOMPARE(messages[0].icon, icon);
        QCOMPARE(testsupport::RowCount(f.dlg->DeviceList()), 0);
    }

    // What one read of the socket takes in goes into the list as one change,
    // in arrival order after the rows there; a switch that answers twice
    // in it has one row with its latest texts.
    void burstIsOneChangeOfTheList() {
        MainDialogFixture f;
        f.Add(SampleDevice(1));
        QAbstractItemModel* shown = f.dlg->DeviceList()->model();
        QSignalSpy inserted(shown, &QAbstractItemModel::rowsInserted);
        DeviceInfo renamed = SampleDevice(3);
        quorwin::SetText(renamed.system_name, &renamed.system_name_len, quorwin::kShortTextMax, "again");
        for (const DeviceInfo& d : {SampleDevice(2), SampleDevice(3), SampleDevice(1), renamed, SampleDevice(4)})
            QVERIFY(f.transport->QueueDatagram(DescriptionReply(d)));
        f.dlg->OnManagementReadable();
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted[0][1].toInt(), 1);
        QCOMPARE(inserted[0][2].toInt(), 3);
        QCOMPARE(ColumnTexts(f.dlg->DeviceList(), COL_SYSTEM_NAME), L1List({"sw-1", "sw-2", "again", "sw-4"}));
        // Each row's datum is its index when it was added.
        for (int r = 0; r < 4; ++r) QCOMPARE(shown->index(r, 0).data(Qt::UserRole).toInt(), r);
        QCOMPARE(f.dlg->Devices().Count(), 4);
    }

    // A message shown in the middle of a burst (here the default-address
    // warning) stands over a list that already holds every switch read
    // before it.
    void messageInABurstFindsItsRowsListed() {
        MainDialogFixture f;
        DeviceInfo factory = WithIp(SampleDevice(2), 0xC0A800EF);
        factory.dhcp_enabled = 1;
        int listed_at_message = -1;
        f.messages.on_message = [&](const quorwin::Message&) {
            listed_at_message = testsupport::RowCount(f.dlg->DeviceList());
        };
        for (const DeviceInfo& d : {SampleDevice(1), factory, SampleDevice(3)})
            QVERIFY(f.transport->QueueDatagram(DescriptionReply(d)));
        f.dlg->OnManagementReadable();
        QCOMPARE(f.messages.count(kWarning), 1);
        QCOMPARE(listed_at_message, 2);
        QCOMPARE(testsupport::RowCount(f.dlg->DeviceList()), 3);
    }

    // A burst that comes over several reads is painted when it pauses, not
    // after every read, and the list paints again afterwards.
    void burstIsPaintedWhenItPauses() {
        MainDialogFixture f;
        f.dlg->SetBurstPauseForTesting(300);  // far longer than a read takes, however slow the machine
        f.dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.dlg.get()));
        int paints = 0;
        struct PaintCount : QObject {
            int* n;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint) ++*n;
                return false;
            }
        } count;
        count.n = &paints;
        f.dlg->DeviceList()->viewport()->installEventFilter(&count);
        QTest::qWait(50);
        paints = 0;
        for (int n = 1; n <= 20; ++n) {
            f.Add(SampleDevice(n));
            QCoreApplication::processEvents();  // what the event loop does between two reads
        }
        QCOMPARE(testsupport::RowCount(f.dlg->DeviceList()), 20);
        QCOMPARE(paints, 0);
        QTRY_VERIFY(paints > 0);
        QVERIFY(f.dlg->DeviceList()->updatesEnabled());
        QVERIFY(paints <= 2);
    }

    // The table holds 256 switches; a 257th is not stored anywhere (no entry
    // beyond the table, no row) until the next Discover.
    void fullTableIgnoresFurtherSwitches() {
        MainDialogFixture f;
        for (int n = 0; n < quorwin::kDeviceTableSize; ++n) f.Add(SampleDevice(n));
        QCOMPARE(testsupport::RowCount(f.dlg->DeviceList()), 256);
        QCOMPARE(f.dlg->Devices().Count(), 256);

        DeviceInfo extra = WithIp(SampleDevice(300), 0xC0A800EF);
        extra.dhcp_enabled = 1;
        QCOMPARE(f.dlg->Replies().HandleDiscoverReply(nullptr, 0, testsupport::ReplyHeader(extra, 2, testsupport::kTestProductId)), 0);
        f.Add(extra);
        QCOMPARE(f.dlg->StoreDevice(extra), -1);
        QCOMPARE(testsupport::RowCount(f.dlg->DeviceList()), 256);
        QCOMPARE(f.dlg->Devices().Count(), 256);
        QCOMPARE(f.dlg->FindDeviceByMac(extra.mac.data()), -1);
        QCOMPARE(f.messages.count(kWarning), 0);

        // Switches already listed are still refreshed.
        DeviceInfo known = SampleDevice(255);
        quorwin::SetText(known.location, &known.location_len, quorwin::kShortTextMax, "still here");
        f.Add(known);
        QCOMPARE(testsupport::RowText(f.dlg->DeviceList(), 255, COL_LOCATION), L1("still here"));

        f.dlg->OnDiscover();
        f.Add(extra);
        QCOMPARE(testsupport::RowCount(f.dlg->DeviceList()), 1);
        QCOMPARE(f.dlg->FindDeviceByMac(extra.mac.data()), 0);
        QCOMPARE(f.messages.count(kWarning), 1);
    }

    // Switches past the list's 256 answer: said once until the list is
    // emptied, however many more answer; a full list with no more says nothing.
    void fullListIsToldOncePerDiscovery() {
        const std::string full =
            "The list is full: it holds 256 switches. Switches that answered beyond these are not listed.";
        MainDialogFixture f;
        for (int n = 0; n < quorwin::kDeviceTableSize; ++n) f.Add(SampleDevice(n));
        f.Add(SampleDevice(7));  // one already listed, again
        QCOMPARE(f.messages.count(full), 0);
        for (int n = quorwin::kDeviceTableSize; n < 300; ++n) f.Add(SampleDevice(n));
        QCOMPARE(testsupport::RowCount(f.dlg->DeviceList()), 256);
        QCOMPARE(f.dlg->Devices().Overflow(), 300 - quorwin::kDeviceTableSize);
        QCOMPARE(f.messages.count(full), 1);
        const auto told = std::find_if(f.messages.messages.begin(), f.messages.messages.end(),
                                       [&](const auto& m) { return m.text == full; });
        QCOMPARE(told->caption, std::string("Warning"));

        f.dlg->OnDiscover();
        for (int n = 0; n < 257; ++n) f.Add(SampleDevice(n));
        QCOMPARE(f.messages.count(full), 2);
    }

    void singleClickSetsDhcpRefresh() {
        MainDialogFixture f;
        f.dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.dlg.get()));
        DeviceInfo on = SampleDevice(1);
        on.dhcp_enabled = 1;
        f.Add(on);
        f.Add(SampleDevice(2));  // DHCP off
        f.Add(SampleDevice(3));  // DHCP off
        QTreeView* list = f.dlg->DeviceList();
        QPushButton* dhcp = f.dlg->Button(IDC_DHCP_REFRESH);
        QVERIFY(dhcp->isEnabled());

        ClickRow(list, 1);
        QVERIFY(!dhcp->isEnabled());
        ClickRow(list, 0);
        QVERIFY(dhcp->isEnabled());
        ClickRow(list, 1, Qt::ControlModifier);  // two rows selected: unchanged
        QCOMPARE(testsupport::SelectedRows(list).size(), 2);
        QVERIFY(dhcp->isEnabled());

        // Keyboard moves do not touch it.
        ClickRow(list, 0);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(testsupport::SelectedRows(list).size(), 1);
        QCOMPARE(testsupport::RowText(list, testsupport::SelectedRows(list).front(), COL_SYSTEM_NAME), L1("sw-2"));
        QVERIFY(dhcp->isEnabled());

        // A row whose switch is not in the table leaves it as it is.
        ClickRow(list, 2);
        QVERIFY(!dhcp->isEnabled());
        testsupport::SetRowText(list, 0, COL_MAC, QStringLiteral("00-00-00-00-00-99"));
        ClickRow(list, 0);
        QVERIFY(!dhcp->isEnabled());
        // It survives a Discover.
        f.dlg->OnDiscover();
        QVERIFY(!dhcp->isEnabled());
    }

    // A row's cells are only what the list shows: the upgrade list and the
    // address checks take the row's switch from the table, whatever its
    // cells have been made to read.
    void commandsTakeTheRowsSwitchNotItsCells() {
        MainDialogFixture f;
        for (int n = 1; n <= 3; ++n) f.Add(SampleDevice(n));
        QTreeView* list = f.dlg->DeviceList();
        const QString first_ip = testsupport::RowText(list, 0, COL_IP);
        testsupport::SetRowText(list, 1, COL_IP, first_ip);
        testsupport::SetRowText(list, 1, COL_PRODUCT, QStringLiteral("QS-other"));
        QCOMPARE(f.dlg->HasDuplicateIp(first_ip), 0);

        testsupport::SelectRow(list, 0);
        testsupport::SelectRow(list, 1);
        QVERIFY(f.dlg->BuildUpgradeList());
        const quorwin::UpgradeList& upgrade = f.session.UpgradeListRecord();
        QCOMPARE(int(upgrade.count), 2);
        const quorwin::UpgradeEntry& second = upgrade.entries[1];
        QCOMPARE(second.ip_address, SampleDevice(2).ip_address);
        QCOMPARE(quorwin::TextOf(second.product_name, second.product_name_len),
                 quorwin::FieldBytes(SampleDevice(2).product_name));
    }

    // When a discovery gets no answer in time, the empty list says where the
    // request went and what to check, and the first row takes it away.
    void noReplyHint_data() {
        QTest::addColumn<bool>("send_fails");
        QTest::addColumn<bool>("reply_before");
        QTest::addColumn<bool>("hint");
        QTest::newRow("nothing answers") << false << false << true;
        QTest::newRow("a switch answers in time") << false << true << false;
        QTest::newRow("the request did not leave") << true << false << false;
    }
    void noReplyHint() {
        QFETCH(bool, send_fails);
        QFETCH(bool, reply_before);
        QFETCH(bool, hint);
        MainDialogFixture f;
        f.dlg->SetNoReplyHintDelayForTesting(30);
        f.transport->FailSends(send_fails);
        f.dlg->OnDiscover();
        if (reply_before) f.Add(testsupport::SampleDevice(1));
        QTest::qWait(120);
        const QString shown = f.dlg->NoReplyHint();
        QCOMPARE(!shown.isEmpty(), hint);
        if (!hint) return;
        // No message box: nothing stands in the way of a late reply.
        QVERIFY(f.messages.messages.empty());
        QVERIFY(shown.contains(QStringLiteral("the interface of the default route")));
        QVERIFY(shown.contains(QStringLiteral("port 19840")));
        QVERIFY(shown.contains(QStringLiteral("powered and cabled")));

        f.Add(testsupport::SampleDevice(2));
        QCOMPARE(testsupport::RowCount(f.dlg->DeviceList()), 1);
        QVERIFY(f.dlg->NoReplyHint().isEmpty());
        // A new discovery starts without it.
        f.dlg->OnDiscover();
        QVERIFY(f.dlg->NoReplyHint().isEmpty());
    }
};

QTEST_MAIN(TestMainDevices)
#include "tst_main_devices.moc"
