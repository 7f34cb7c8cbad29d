// The device list: its columns, the texts of a row, the byte-wise sort with
// its one direction flag, and the clicks.
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "protocol/address_rules.h"
#include "app/main_window.h"
#include "protocol/session_params.h"

namespace {

constexpr int kColumnCount = kDeviceListColumns;

struct ColumnSpec {
    const char* title;
    int width;
    Qt::Alignment alignment;
};

constexpr ColumnSpec kColumns[kColumnCount] = {
    {"MAC Address", 100, Qt::AlignHCenter},   {"IP Address", 100, Qt::AlignLeft},
    {"Protocol Version", 100, Qt::AlignLeft}, {"Product Name", 100, Qt::AlignLeft},
    {"System Name", 100, Qt::AlignLeft},      {"Location", 100, Qt::AlignLeft},
    {"DHCP", 50, Qt::AlignLeft},              {"Subnet Mask", 100, Qt::AlignLeft},
    {"Gateway", 100, Qt::AlignLeft},          {"Firmware Version", 100, Qt::AlignLeft},
};

// A switch's bytes, one character per byte.
QString Bytes(const char* zero_terminated) { return QString::fromLatin1(zero_terminated); }
QString Bytes(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }


}  // namespace

void COrvandelDlg::InitDeviceListColumns() {
    QStringList titles;
    for (const ColumnSpec& c : kColumns) titles << QString::fromLatin1(c.title);
    m_listDevices->setColumnCount(kColumnCount);
    m_listDevices->setHeaderLabels(titles);
    for (int i = 0; i < kColumnCount; ++i) {
        m_listDevices->setColumnWidth(i, kColumns[i].width);
        m_listDevices->headerItem()->setTextAlignment(i, kColumns[i].alignment | Qt::AlignVCenter);
    }
    // Full-row selection, as the list view asks for; the first column's text
    // stays left-aligned like every list view's first column.
    m_listDevices->setSelectionBehavior(QAbstractItemView::SelectRows);
}

void COrvandelDlg::SetDeviceRow(int row, quorwin::DeviceInfo d, bool update) {
    QTreeWidgetItem* item = nullptr;
    if (update) {
        item = m_listDevices->topLevelItem(row);
        if (!item) return;
    } else {
        item = new QTreeWidgetItem();
        // The row's index when inserted: unique, since rows are only appended
        // and only removed all together.
        item->setData(0, Qt::UserRole, row);
        m_listDevices->insertTopLevelItem(row, item);
    }
    item->setText(COL_MAC, Bytes(quorwin::FormatMacAddress(d.mac)));
    item->setText(COL_IP, Bytes(quorwin::FormatIpAddress(d.ip_address)));
    item->setText(COL_VERSION, Bytes(quorwin::VersionText(d.protocol_version, d.reply_flag, d.interface_version)));
    item->setText(COL_PRODUCT, Bytes(d.product_name));
    item->setText(COL_SYSTEM_NAME, Bytes(d.system_name));
    item->setText(COL_LOCATION, Bytes(d.location));
    // A blank cell, not an empty one, where the switch does not report it.
    const std::string dhcp = quorwin::DhcpText(d);
    item->setText(COL_DHCP, dhcp.empty() ? QStringLiteral(" ") : Bytes(dhcp));
    item->setText(COL_MASK, Bytes(quorwin::FormatIpAddress(d.subnet_mask)));
    item->setText(COL_GATEWAY, Bytes(quorwin::FormatIpAddress(d.gateway)));
    item->setText(COL_FIRMWARE, Bytes(d.firmware_version));
}

bool COrvandelDlg::RowMac(const QTreeWidgetItem* row, std::array<uint8_t, 6>* mac) const {
    if (!row) return false;
    const QByteArray text = row->text(COL_MAC).toLatin1();
    std::array<uint8_t, 6> out{};
    if (quorwin::ParseHexText(text.toStdString(), out.data(), out.size()) != 0) return false;
    *mac = out;
    return true;
}

QList<QTreeWidgetItem*> COrvandelDlg::SelectedRowsInOrder() const {
    QList<QTreeWidgetItem*> rows;
    const int n = m_listDevices->topLevelItemCount();
    for (int i = 0; i < n; ++i) {
        QTreeWidgetItem* item = m_listDevices->topLevelItem(i);
        if (item->isSelected()) rows << item;
    }
    return rows;
}

void COrvandelDlg::OnColumnClickDeviceList(int column) {
    m_bSortAscending = (m_bSortAscending == 1) ? 0 : 1;
    if (static_cast<unsigned>(column) < static_cast<unsigned>(kColumnCount)) {
        m_nSortColumn = column;
        SortDeviceList();
    }
}

void COrvandelDlg::SortDeviceList() {
    const int column = m_nSortColumn;
    const bool ascending = m_bSortAscending != 0;
    QTreeWidgetItem* current = m_listDevices->currentItem();
    const QList<QTreeWidgetItem*> selected = m_listDevices->selectedItems();

    struct Row {
        std::string key;  // the text on screen, as bytes
        QTreeWidgetItem* item;
    };
    std::vector<Row> rows;
    while (m_listDevices->topLevelItemCount() > 0) {
        QTreeWidgetItem* item = m_listDevices->takeTopLevelItem(0);
        rows.push_back({item->text(column).toLatin1().toStdString(), item});
    }
    // Unsigned bytes, case-sensitive, as strcmp compares.
    std::stable_sort(rows.begin(), rows.end(), [ascending](const Row& a, const Row& b) {
        return ascending ? a.key.compare(b.key) < 0 : b.key.compare(a.key) < 0;
    });
    for (const Row& r : rows) m_listDevices->addTopLevelItem(r.item);

    // Taking rows out dropped the selection; the user's selection survives a sort.
    for (QTreeWidgetItem* item : selected) item->setSelected(true);
    if (current) m_listDevices->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
}

void COrvandelDlg::OnClickDeviceList() {
    QPushButton* dhcp = Button(IDC_DHCP_REFRESH);
    const QList<QTreeWidgetItem*> selected = SelectedRowsInOrder();
    if (!dhcp || selected.size() != 1) return;
    std::array<uint8_t, 6> mac{};
    if (!RowMac(selected.front(), &mac)) return;
    const int i = FindDeviceByMac(mac.data());
    if (i < 0) return;
    dhcp->setEnabled(m_session.Devices().Get(i).dhcp_enabled != 0);
}

void COrvandelDlg::OnDblClickDeviceList() { OnWebAccess(); }
