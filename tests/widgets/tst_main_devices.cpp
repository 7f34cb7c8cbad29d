// The main window's device table and list with injected replies: rows and
// their texts, refresh by MAC, the byte-wise sort, the default-address
// warning, Discover, the full table and the list's clicks.
#include <QHeaderView>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "protocol/address_rules.h"
#include "protocol/records.h"
#include "sim_tlvs.h"
#include "support/main_dialog.h"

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

DeviceInfo WithIp(DeviceInfo d, uint32_t ip) {
    d.ip_address = ip;
    return d;
}

void ClickHeader(QTreeWidget* list, int column) {
    QHeaderView* header = list->header();
    const QPoint at(header->sectionViewportPosition(column) + 5, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

void ClickRow(QTreeWidget* list, int row, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const QRect r = list->visualItemRect(list->topLevelItem(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, mods, r.center());
}

}  // namespace

class TestMainDevices : public QObject {
    Q_OBJECT
private slots:
    void init() {
        g_nSortColumn = 0;
        g_bSortAscending = 1;
    }

    void rowsFromReplies() {
        MainDialogFixture f;
        for (int n = 1; n <= 3; ++n) f.Add(SampleDevice(n));
        QTreeWidget* list = f.dlg->DeviceList();
        QCOMPARE(list->columnCount(), 10);
        QCOMPARE(list->topLevelItemCount(), 3);
        QCOMPARE(f.dlg->Devices().Count(), 3);
        QCOMPARE(RowTexts(list, 0), (QStringList{"00-1A-2B-00-00-01", "10.77.0.3", "2.001.002", "QS-2401", "sw-1",
                                                 "rack 1", "Disable", "255.255.0.0", "10.77.0.1", "1.0.0"}));
        QCOMPARE(ColumnTexts(list, 4), (QStringList{"sw-1", "sw-2", "sw-3"}));

        // A second reply of a listed switch replaces its row and entry.
        DeviceInfo again = SampleDevice(2);
        quorwin::SetText(again.system_name, &again.system_name_len, quorwin::kShortTextMax, "renamed");
        f.Add(again);
        QCOMPARE(ColumnTexts(list, 4), (QStringList{"sw-1", "renamed", "sw-3"}));
        QCOMPARE(f.dlg->Devices().Count(), 3);
        QCOMPARE(f.dlg->StoreDevice(again), 1);
        QCOMPARE(f.dlg->StoreDevice(SampleDevice(9)), 0);
        QCOMPARE(f.dlg->FindDeviceByMac(SampleDevice(9).mac.data()), 3);
        QVERIFY(f.messages.messages().empty());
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
            // Through the wire and the dispatcher, as a switch would send it.
            f.Inject(DescriptionReply(d, loader ? quorwin::CMD_LOADER_DISCOVER_REPLY : quorwin::CMD_DISCOVER_REPLY));
        } else {
            // The dispatcher drops such a reply; the row texts still show what a record holds.
            d.loader_mode = static_cast<uint16_t>(loader);
            QCOMPARE(f.dlg->StoreDevice(d), 0);
        }
        const QStringList row = RowTexts(f.dlg->DeviceList(), 0);
        QCOMPARE(row.size(), 10);
        QCOMPARE(row[2], version);
        QCOMPARE(row[6], dhcpText);
    }

    void textsAreBytes() {
        MainDialogFixture f;
        DeviceInfo d = SampleDevice(1);
        quorwin::SetText(d.system_name, &d.system_name_len, quorwin::kShortTextMax, "caf\xE9-\xFF");
        quorwin::SetText(d.location, &d.location_len, quorwin::kShortTextMax, "");
        f.Add(d);
        const QStringList row = RowTexts(f.dlg->DeviceList(), 0);
        QCOMPARE(row[4].toLatin1(), QByteArray("caf\xE9-\xFF"));
        QCOMPARE(row[5], QString());
    }

    void refreshByMacAfterSort() {
        MainDialogFixture f;
        f.dlg->show();
        QTreeWidget* list = f.dlg->DeviceList();
        for (int n = 1; n <= 3; ++n) f.Add(SampleDevice(n));
        ClickHeader(list, 4);  // first click after start: descending
        QCOMPARE(ColumnTexts(list, 4), (QStringList{"sw-3", "sw-2", "sw-1"}));

        DeviceInfo moved = SampleDevice(1);
        quorwin::SetText(moved.location, &moved.location_len, quorwin::kShortTextMax, "hall B");
        f.Add(moved);
        QCOMPARE(ColumnTexts(list, 5), (QStringList{"rack 1", "rack 1", "hall B"}));
        f.Add(SampleDevice(7));  // new switches go to the end, unsorted
        QCOMPARE(ColumnTexts(list, 4), (QStringList{"sw-3", "sw-2", "sw-1", "sw-7"}));
        QCOMPARE(f.dlg->Devices().Count(), 4);
    }

    void sortIsByteWiseWithOneDirectionFlag() {
        MainDialogFixture f;
        f.dlg->show();
        QTreeWidget* list = f.dlg->DeviceList();
        const uint32_t ips[] = {0xC0A80164 /*192.168.1.100*/, 0xC0A80114 /*.20*/, 0x0A000009, 0x0A00000A};
        const int dhcp[] = {1, 0, 1, 0};
        for (int n = 0; n < 4; ++n) {
            DeviceInfo d = WithIp(SampleDevice(n), ips[n]);
            d.dhcp_enabled = static_cast<uint16_t>(dhcp[n]);
            f.Add(d);
        }
        DeviceInfo loader = WithIp(SampleDevice(4), 0x0A000001);
        f.Inject(DescriptionReply(loader, quorwin::CMD_LOADER_DISCOVER_REPLY));
        list->topLevelItem(1)->setSelected(true);

        ClickHeader(list, 1);
        QCOMPARE(g_bSortAscending, 0);
        QCOMPARE(g_nSortColumn, 1);
        QCOMPARE(ColumnTexts(list, 1),
                 (QStringList{"192.168.1.20", "192.168.1.100", "10.0.0.9", "10.0.0.10", "10.0.0.1"}));
        ClickHeader(list, 1);
        QCOMPARE(g_bSortAscending, 1);
        QCOMPARE(ColumnTexts(list, 1),
                 (QStringList{"10.0.0.1", "10.0.0.10", "10.0.0.9", "192.168.1.100", "192.168.1.20"}));
        // The flag is one for all columns: the next column starts descending.
        ClickHeader(list, 6);
        QCOMPARE(g_bSortAscending, 0);
        QCOMPARE(ColumnTexts(list, 6), (QStringList{"Enable", "Enable", "Disable", "Disable", " "}));
        ClickHeader(list, 6);
        QCOMPARE(ColumnTexts(list, 6).first(), QString(" "));

        // A column outside the list only turns the flag.
        const QStringList before = ColumnTexts(list, 0);
        f.dlg->OnColumnClickDeviceList(10);
        QCOMPARE(g_bSortAscending, 0);
        QCOMPARE(g_nSortColumn, 6);
        QCOMPARE(ColumnTexts(list, 0), before);

        // The selection follows its switch through the sorts.
        const QList<QTreeWidgetItem*> selected = f.dlg->SelectedRowsInOrder();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.front()->text(1), QString("192.168.1.20"));
        // Item data stays the insertion index.
        QCOMPARE(selected.front()->data(0, Qt::UserRole).toInt(), 1);
    }

    void defaultAddressWarning() {
        MainDialogFixture f;
        DeviceInfo factory = WithIp(SampleDevice(1), 0xC0A800EF);
        factory.dhcp_enabled = 1;
        f.Add(factory);
        QCOMPARE(f.messages.count(kWarning), 1);
        const quorwin::Message m = f.messages.messages().back();
        QCOMPARE(m.caption, std::string("Warning"));
        QCOMPARE(m.icon, 48);
        QCOMPARE(m.owner, static_cast<const void*>(static_cast<QWidget*>(f.dlg.get())));

        f.Add(factory);  // the same switch again in the same discovery
        DeviceInfo off = WithIp(SampleDevice(2), 0xC0A800EF);
        f.Add(off);  // DHCP off
        DeviceInfo loader = factory;
        loader.mac[5] = 0x77;
        f.Inject(DescriptionReply(loader, quorwin::CMD_LOADER_DISCOVER_REPLY));
        QCOMPARE(f.dlg->DeviceList()->topLevelItemCount(), 3);
        QCOMPARE(f.messages.count(kWarning), 1);

        DeviceInfo second = factory;
        second.mac[5] = 0x78;
        f.Add(second);  // another new switch on the default address
        QCOMPARE(f.messages.count(kWarning), 2);

        f.dlg->OnDiscover();
        f.Add(factory);
        QCOMPARE(f.messages.count(kWarning), 3);
    }

    void discoverEmptiesListAndTable() {
        MainDialogFixture f;
        for (int n = 0; n < 5; ++n) f.Add(SampleDevice(n));
        f.dlg->OnDiscover();
        QCOMPARE(f.dlg->DeviceList()->topLevelItemCount(), 0);
        QCOMPARE(f.dlg->Devices().Count(), 0);
        QCOMPARE(f.dlg->FindDeviceByMac(SampleDevice(0).mac.data()), -1);
        QCOMPARE(f.dlg->DeviceList()->columnCount(), 10);
        // Without a socket the broadcast fails and says so; nothing else is shown.
        QCOMPARE(int(f.messages.messages().size()), 1);
        QCOMPARE(f.messages.messages().front().caption, std::string("Error"));
        f.Add(SampleDevice(3));
        QCOMPARE(f.dlg->DeviceList()->topLevelItemCount(), 1);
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
    }

    void droppedReplies() {
        QFETCH(QByteArray, datagram);
        MainDialogFixture f;
        const std::vector<uint8_t> v(datagram.begin(), datagram.end());
        f.Inject(v);
        QCOMPARE(f.dlg->DeviceList()->topLevelItemCount(), 0);
        QCOMPARE(f.dlg->Devices().Count(), 0);
        QVERIFY(f.messages.messages().empty());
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
        f.Inject(testsupport::ResultReply(static_cast<uint16_t>(command), static_cast<uint8_t>(result),
                                          SampleDevice(1).mac, quorwin::GetRequestSequence(),
                                          testsupport::kTestProductId, switchText.toStdString()));
        const auto messages = f.messages.messages();
        QCOMPARE(int(messages.size()), 1);
        QCOMPARE(QString::fromStdString(messages[0].text), text);
        QCOMPARE(QString::fromStdString(messages[0].caption), caption);
        QCOMPARE(messages[0].icon, icon);
        QCOMPARE(messages[0].owner, static_cast<const void*>(static_cast<QWidget*>(f.dlg.get())));
        QCOMPARE(f.dlg->DeviceList()->topLevelItemCount(), 0);
    }

    // The table holds 256 switches; a 257th is not stored anywhere (no entry
    // beyond the table, no row) until the next Discover.
    void fullTableIgnoresFurtherSwitches() {
        MainDialogFixture f;
        for (int n = 0; n < quorwin::kDeviceTableSize; ++n) f.Add(SampleDevice(n));
        QCOMPARE(f.dlg->DeviceList()->topLevelItemCount(), 256);
        QCOMPARE(f.dlg->Devices().Count(), 256);

        DeviceInfo extra = WithIp(SampleDevice(300), 0xC0A800EF);
        extra.dhcp_enabled = 1;
        QCOMPARE(f.dlg->HandleDiscoverReply(nullptr, 0, testsupport::ReplyHeader(extra, 2, testsupport::kTestProductId)), 0);
        f.Add(extra);
        QCOMPARE(f.dlg->StoreDevice(extra), -1);
        QCOMPARE(f.dlg->DeviceList()->topLevelItemCount(), 256);
        QCOMPARE(f.dlg->Devices().Count(), 256);
        QCOMPARE(f.dlg->FindDeviceByMac(extra.mac.data()), -1);
        QCOMPARE(f.messages.count(kWarning), 0);

        // Switches already listed are still refreshed.
        DeviceInfo known = SampleDevice(255);
        quorwin::SetText(known.location, &known.location_len, quorwin::kShortTextMax, "still here");
        f.Add(known);
        QCOMPARE(f.dlg->DeviceList()->topLevelItem(255)->text(5), QString("still here"));

        f.dlg->OnDiscover();
        f.Add(extra);
        QCOMPARE(f.dlg->DeviceList()->topLevelItemCount(), 1);
        QCOMPARE(f.dlg->FindDeviceByMac(extra.mac.data()), 0);
        QCOMPARE(f.messages.count(kWarning), 1);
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
        QTreeWidget* list = f.dlg->DeviceList();
        QPushButton* dhcp = f.dlg->Button(IDC_DHCP_REFRESH);
        QVERIFY(dhcp->isEnabled());

        ClickRow(list, 1);
        QVERIFY(!dhcp->isEnabled());
        ClickRow(list, 0);
        QVERIFY(dhcp->isEnabled());
        ClickRow(list, 1, Qt::ControlModifier);  // two rows selected: unchanged
        QCOMPARE(list->selectedItems().size(), 2);
        QVERIFY(dhcp->isEnabled());

        // Keyboard moves do not touch it.
        ClickRow(list, 0);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->selectedItems().size(), 1);
        QCOMPARE(list->selectedItems().front()->text(4), QString("sw-2"));
        QVERIFY(dhcp->isEnabled());

        // A row whose switch is not in the table leaves it as it is.
        ClickRow(list, 2);
        QVERIFY(!dhcp->isEnabled());
        list->topLevelItem(0)->setText(0, QStringLiteral("00-00-00-00-00-99"));
        ClickRow(list, 0);
        QVERIFY(!dhcp->isEnabled());
        // It survives a Discover.
        f.dlg->OnDiscover();
        QVERIFY(!dhcp->isEnabled());
    }
};

QTEST_MAIN(TestMainDevices)
#include "tst_main_devices.moc"
