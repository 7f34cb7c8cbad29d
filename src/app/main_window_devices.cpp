// SPDX-License-Identifier: GPL-3.0-or-later
// The device list: its columns, the texts of a row, the byte-wise sort with
// its one direction flag, and the clicks.
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <algorithm>
#include <string>
#include <vector>

#include "app/device_list_model.h"
#include "app/main_window.h"
#include "platform/switch_text.h"
#include "operations/device_export.h"

namespace {

constexpr int kColumnCount = kDeviceListColumns;

struct ColumnSpec {
    const char* title;
    int width_du;  // horizontal dialog units of the window's font
    Qt::Alignment alignment;
};

// The first-start widths, converted like the controls' places: 100 and 50
// pixels were drawn for a font of 5 pixels a base unit, and kept as pixels they
// cut a MAC address in the wider fonts a desktop here has. A width the user
// set comes back from the window's memory instead.
constexpr ColumnSpec kColumns[kColumnCount] = {
    {"MAC Address", 80, Qt::AlignHCenter},   {"IP Address", 80, Qt::AlignLeft},
    {"Protocol Version", 80, Qt::AlignLeft}, {"Product Name", 80, Qt::AlignLeft},
    {"System Name", 80, Qt::AlignLeft},      {"Location", 80, Qt::AlignLeft},
    {"DHCP", 40, Qt::AlignLeft},             {"Subnet Mask", 80, Qt::AlignLeft},
    {"Gateway", 80, Qt::AlignLeft},          {"Firmware Version", 80, Qt::AlignLeft},
};

// A switch's bytes, one character per byte.
QString Bytes(const std::string& s) { return quorwin::platform::SwitchText(s); }

}  // namespace

void COrvandelDlg::InitDeviceListColumns() {
    QStringList titles;
    std::vector<Qt::Alignment> alignments;
    for (const ColumnSpec& c : kColumns) {
        titles << QString::fromLatin1(c.title);
        alignments.push_back(c.alignment);
    }
    m_rows->SetColumns(titles, alignments);
    for (int i = 0; i < kColumnCount; ++i) m_listDevices->setColumnWidth(i, m_units.X(kColumns[i].width_du));
    // Full-row selection, as the list view asks for; the first column's text
    // stays left-aligned like every list view's first column.
    m_listDevices->setSelectionBehavior(QAbstractItemView::SelectRows);
}

void COrvandelDlg::SetDeviceRow(int row, quorwin::DeviceInfo d, bool update) {
    const quorwin::DeviceColumns c = quorwin::ColumnsOf(d);
    DeviceListModel::Texts t;
    t[COL_MAC] = Bytes(c.mac);
    t[COL_IP] = Bytes(c.ip);
    t[COL_VERSION] = Bytes(c.protocol_version);
    t[COL_PRODUCT] = Bytes(c.product);
    t[COL_SYSTEM_NAME] = Bytes(c.system_name);
    t[COL_LOCATION] = Bytes(c.location);
    // A blank cell, not an empty one, where the switch does not report it.
    t[COL_DHCP] = c.dhcp.empty() ? QStringLiteral(" ") : Bytes(c.dhcp);
    t[COL_MASK] = Bytes(c.mask);
    t[COL_GATEWAY] = Bytes(c.gateway);
    t[COL_FIRMWARE] = Bytes(c.firmware);
    if (!update) {
        // Its datum is its index when added: unique, since rows are only
        // appended and only removed all together.
        m_rows->AppendRow(d.mac, t);
    } else if (row >= 0 && row < m_rows->AllRowCount()) {
        m_rows->SetRowTexts(row, t);
    }
}

int COrvandelDlg::RowDeviceIndex(int row) const {
    std::array<uint8_t, 6> mac{};
    if (row < 0 || row >= m_rows->AllRowCount() || !m_rows->RowKey(row, &mac)) return -1;
    return FindDeviceByMac(mac.data());
}

QList<int> COrvandelDlg::SelectedRowsInOrder() const {
    QList<int> rows;
    const QModelIndexList selected = m_listDevices->selectionModel()->selectedRows();
    std::vector<int> shown;
    shown.reserve(static_cast<std::size_t>(selected.size()));
    for (const QModelIndex& i : selected) shown.push_back(i.row());
    std::sort(shown.begin(), shown.end());
    for (int r : shown) rows << m_shownRows->mapToSource(m_shownRows->index(r, 0)).row();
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
    // The rows themselves are reordered (texts on screen, unsigned bytes,
    // case-sensitive, as strcmp compares); the selection follows its rows.
    m_rows->SortRows(m_nSortColumn, m_bSortAscending != 0);
}

void COrvandelDlg::OnClickDeviceList() {
    QPushButton* dhcp = Button(IDC_DHCP_REFRESH);
    const QList<int> selected = SelectedRowsInOrder();
    if (!dhcp || selected.size() != 1) return;
    const int i = RowDeviceIndex(selected.front());
    if (i < 0) return;
    dhcp->setEnabled(m_session.Devices().Get(i).dhcp_enabled != 0);
}

void COrvandelDlg::OnDblClickDeviceList() { OnWebAccess(); }
