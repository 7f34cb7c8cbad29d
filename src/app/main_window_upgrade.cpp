// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's side of the firmware upgrade: the "Firmware Upgrade"
// button and the upgrade list built from the selection.
#include <QPointer>
#include <optional>
#include <vector>

#include "app/device_list_model.h"
#include "app/main_window.h"
#include "operations/device_export.h"
#include "protocol/upgrade_list.h"
#include "operations/upgrade_plan.h"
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
        Messages().ShowMessage(kNoSwitchChosenText, "Error", ICON_ERROR);
        return;
    }
    if (const std::optional<AddressClash> clash = SelectedAddressClash()) {
        Messages().ShowMessage(clash->text, "Error", ICON_ERROR);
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
    // Each selected row's switch under the product name the row shows; a row
    // whose switch the table no longer has is left out.
    std::vector<ChosenSwitch> chosen;
    for (int row : SelectedRowsInOrder()) {
        const int i = RowDeviceIndex(row);
        if (i < 0) continue;
        const DeviceInfo& d = Devices().Get(i);
        chosen.push_back({ColumnsOf(d).product, d.mac});
    }
    return quorwin::BuildUpgradeList(chosen, Devices(), &m_session.UpgradeListRecord());
}

std::optional<AddressClash> COrvandelDlg::SelectedAddressClash() const {
    std::vector<PlannedSwitch> planned;
    for (int row : SelectedRowsInOrder()) {
        const int i = RowDeviceIndex(row);
        if (i >= 0) planned.push_back({m_session.Devices().Get(i).mac, m_session.Devices().Get(i).ip_address});
    }
    return FindAddressClash(planned);
}

CMUpGradedDlg* COrvandelDlg::UpgradeWindow() const { return m_upgradeWnd.data(); }

bool COrvandelDlg::UpgradeRunActive() const { return m_upgradeWnd && m_upgradeWnd->RunActive(); }
