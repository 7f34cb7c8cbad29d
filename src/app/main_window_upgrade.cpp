// The main window's side of the firmware upgrade: the "Firmware Upgrade"
// button and the upgrade list built from the selection.
#include <QPointer>

#include "app/device_list_model.h"
#include "app/main_window.h"
#include "protocol/upgrade_list.h"
#include "upgrade/upgrade_dlg.h"

using namespace quorwin;

void COrvandelDlg::OnFirmwareUpgrade() {
    // One upgrade window at a time: a second one would share the run's
    // records and the TFTP port.
    if (CMUpGradedDlg* open = m_upgradeWnd.data()) {
        open->showNormal();
        open->raise();
        open->activateWindow();
        return;
    }
    if (!BuildUpgradeList()) {
        Messages().ShowMessage("No devices selected.", "Error", ICON_ERROR);
        return;
    }
    if (HasDuplicateSelectedIp()) {
        Messages().ShowMessage("There are duplicated IP for selected items.", "Error", ICON_ERROR);
        return;
    }
    auto* dlg = new CMUpGradedDlg(m_session, m_messagesOverride, m_upgradeOptions);
    m_upgradeWnd = dlg;
    // The program ends with its main window: so does the upgrade window, and
    // its run without a second question (the main window has asked).
    connect(this, &QDialog::finished, dlg, &CMUpGradedDlg::CloseNow);
    connect(this, &QObject::destroyed, dlg, &CMUpGradedDlg::CloseNow);
    dlg->OnInitDialog();
    dlg->show();
}

bool COrvandelDlg::BuildUpgradeList() {
    UpgradeList& list = m_session.UpgradeListRecord();
    list.Clear();
    const QList<int> rows = SelectedRowsInOrder();
    if (rows.isEmpty()) return false;
    int n = 0;
    for (int row : rows) {
        if (n >= kUpgradeListSize) break;  // never beyond the list
        UpgradeEntry& e = list.entries[static_cast<std::size_t>(n)];
        const std::string product = m_rows->Text(row, COL_PRODUCT).toLatin1().toStdString();
        SetEntryProductName(&e, product);
        std::array<uint8_t, 6> mac{};
        if (!RowMac(row, &mac)) continue;
        e.mac = mac;
        const int i = Devices().FindDeviceByMac(mac);
        if (i < 0) continue;
        FillUpgradeEntry(Devices().Get(i), &e);
        // The name as the row shows it.
        SetEntryProductName(&e, product);
        ++n;
    }
    // A skipped row may have left its name in the first unused entry.
    if (n < kUpgradeListSize) list.entries[static_cast<std::size_t>(n)] = UpgradeEntry{};
    list.count = static_cast<uint16_t>(n);
    return true;
}

bool COrvandelDlg::HasDuplicateSelectedIp() const {
    const QList<int> rows = SelectedRowsInOrder();
    const int s = static_cast<int>(rows.size());
    if (s < 1) return false;
    for (int row : rows) {
        if (CountSelectedWithIp(m_rows->Text(row, COL_IP), s) >= 2) return true;
    }
    return false;
}

int COrvandelDlg::CountSelectedWithIp(const QString& text, int selected_count) const {
    const QList<int> rows = SelectedRowsInOrder();
    int count = 0;
    for (int i = 0; i < selected_count && i < rows.size(); ++i) {
        if (m_rows->Text(rows[i], COL_IP) == text) ++count;
    }
    return count;
}

CMUpGradedDlg* COrvandelDlg::UpgradeWindow() const { return m_upgradeWnd.data(); }

bool COrvandelDlg::UpgradeRunActive() const { return m_upgradeWnd && m_upgradeWnd->RunActive(); }
