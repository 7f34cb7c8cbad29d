// The checks every command of the "Device Setting" group runs on the selected
// switch, and the one way the three settings dialogs are opened.
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "app/orvandel_dlg.h"
#include "configuration_set_dlg.h"
#include "dhcp_refresh_dlg.h"
#include "message.h"
#include "password_change_dlg.h"
#include "records.h"

namespace {

constexpr int kIpColumn = 1;

// Runs a settings dialog for the selected switch, modal to the main window only,
// so that an upgrade window stays usable meanwhile.
template <typename Dialog>
void RunSettingsDialog(COrvandelDlg* main) {
    Dialog dlg(main);
    int index = -1;
    if (!main->CheckSelectedDevice(&index)) return;
    quorwin::SetSelectedDevice(main->Devices().Get(index));
    dlg.setWindowModality(Qt::WindowModal);
    dlg.OnInitDialog();
    dlg.exec();  // whatever the dialog did has happened when it returns
}

}  // namespace

bool COrvandelDlg::CheckSelectedDevice(int* index) {
    const void* owner = MessageOwner();
    const int selected = m_listDevices ? static_cast<int>(m_listDevices->selectedItems().size()) : 0;
    if (selected == 0) return false;
    if (selected > 1) {
        quorwin::ShowMessage("Please select one device.", "Error", quorwin::ICON_ERROR, owner);
        return false;
    }
    const QList<QTreeWidgetItem*> rows = SelectedRowsInOrder();
    if (rows.isEmpty()) return false;

    std::array<uint8_t, 6> mac{};
    if (!RowMac(rows.first(), &mac)) return false;
    const int found = m_devices.FindDeviceByMac(mac);
    if (found < 0) return false;

    const quorwin::DeviceInfo entry = m_devices.Get(found);
    if (entry.loader_mode == 1) {
        quorwin::ShowMessage("The device is in loader mode, it can't be set. \n It needs firmware upgrade",
                             "Error", quorwin::ICON_ERROR, owner);
        return false;
    }
    if (entry.protocol_version != 2) {
        quorwin::ShowMessage("The device protocol version does not support.", "Error",
                             quorwin::ICON_ERROR, owner);
        return false;
    }
    if (entry.interface_version > 3) {
        quorwin::ShowMessage("The device interface version does not support.", "Error",
                             quorwin::ICON_ERROR, owner);
        return false;
    }
    *index = found;
    return true;
}

int COrvandelDlg::HasDuplicateIp(const QString& address_text) const {
    if (!m_listDevices) return 0;
    int matches = 0;
    for (int i = 0; i < m_listDevices->topLevelItemCount(); ++i) {
        if (m_listDevices->topLevelItem(i)->text(kIpColumn) == address_text) ++matches;
    }
    return matches > 1 ? 1 : 0;
}

void COrvandelDlg::OnConfigurationSetting() { RunSettingsDialog<CConfigurationSet>(this); }

void COrvandelDlg::OnPasswordChange() { RunSettingsDialog<CPasswordchange>(this); }

void COrvandelDlg::OnDhcpRefresh() { RunSettingsDialog<CDHCP_Refresh>(this); }
