// The "Device Setting" group: the checks every command runs on the selected
// switch, the one way the three settings dialogs are opened, the handling of
// the switches' answers to them, and web access.
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "app/main_window.h"
#include "protocol/device_info.h"
#include "settings/configuration_set_dlg.h"
#include "settings/dhcp_refresh_dlg.h"
#include "settings/password_change_dlg.h"
#include "settings/web_access.h"

using quorwin::DeviceInfo;
using quorwin::PacketHeader;

namespace {

// Runs a settings dialog for the selected switch, modal to the main window only,
// so that an upgrade window stays usable meanwhile.
template <typename Dialog>
void RunSettingsDialog(COrvandelDlg* main) {
    Dialog dlg(main->Session(), main->MessagesOverride(), main);
    int index = -1;
    if (!main->CheckSelectedDevice(&index)) return;
    main->Session().SetSelectedDevice(main->Devices().Get(index));
    dlg.setWindowModality(Qt::WindowModal);
    dlg.OnInitDialog();
    dlg.exec();  // whatever the dialog did has happened when it returns
}

}  // namespace

bool COrvandelDlg::CheckSelectedDevice(int* index) {
    quorwin::MessageSink& messages = Messages();
    const int selected = m_listDevices ? static_cast<int>(m_listDevices->selectedItems().size()) : 0;
    if (selected == 0) return false;
    if (selected > 1) {
        messages.ShowMessage("Please select one device.", "Error", quorwin::ICON_ERROR);
        return false;
    }
    const QList<QTreeWidgetItem*> rows = SelectedRowsInOrder();
    if (rows.isEmpty()) return false;

    std::array<uint8_t, 6> mac{};
    if (!RowMac(rows.first(), &mac)) return false;
    const int found = Devices().FindDeviceByMac(mac);
    if (found < 0) return false;

    const quorwin::DeviceInfo entry = Devices().Get(found);
    if (entry.loader_mode == 1) {
        messages.ShowMessage("The device is in loader mode, it can't be set. \n It needs firmware upgrade", "Error",
                             quorwin::ICON_ERROR);
        return false;
    }
    if (entry.protocol_version != 2) {
        messages.ShowMessage("The device protocol version does not support.", "Error", quorwin::ICON_ERROR);
        return false;
    }
    if (entry.interface_version > 3) {
        messages.ShowMessage("The device interface version does not support.", "Error", quorwin::ICON_ERROR);
        return false;
    }
    *index = found;
    return true;
}

int COrvandelDlg::HasDuplicateIp(const QString& address_text) const {
    if (!m_listDevices) return 0;
    int matches = 0;
    for (int i = 0; i < m_listDevices->topLevelItemCount(); ++i) {
        if (m_listDevices->topLevelItem(i)->text(COL_IP) == address_text) ++matches;
    }
    return matches > 1 ? 1 : 0;
}

void COrvandelDlg::OnConfigurationSetting() { RunSettingsDialog<CConfigurationSet>(this); }

void COrvandelDlg::OnPasswordChange() { RunSettingsDialog<CPasswordchange>(this); }

void COrvandelDlg::OnDhcpRefresh() { RunSettingsDialog<CDHCP_Refresh>(this); }


int COrvandelDlg::HandleSetReply(const uint8_t* tlv, std::size_t tlv_len, const PacketHeader& h) {
    DeviceInfo fresh{};
    quorwin::FillFromHeader(h, &fresh, 0);
    if (!quorwin::ParseTlvs(tlv, tlv_len, &fresh)) return 0;

    const quorwin::PendingSetting pending = m_session.GetPendingSetting();
    const DeviceInfo sent = m_session.LastSentSettingRecord();
    const bool answers_request = pending.target_mac == h.mac;

    if (pending.password_pending && answers_request) {
        // Only the password changes: no column shows it, so the row stays as it
        // is. Written in place: the upgrade may be writing the same entry.
        if (!Devices().SetPassword(h.mac.data(), sent.new_password, sent.new_password_len)) return 0;
    } else {
        if (pending.config_pending && answers_request) {
            if (Devices().FindDeviceByMac(h.mac) < 0) return 0;
            quorwin::CopyText(sent.password, sent.password_len, fresh.password, &fresh.password_len, quorwin::kShortTextMax);
        }
        StoreDevice(fresh);
    }

    m_session.SetSelectedDevice(DeviceInfo{});
    m_session.SetPendingSetting(quorwin::PendingSetting{});
    m_session.ClearLastSentSettingRecord();
    Messages().ShowMessage("Set Succesful", "Information", quorwin::ICON_INFORMATION);
    return 1;
}

int COrvandelDlg::HandleDhcpRefreshReply(const uint8_t* tlv, std::size_t tlv_len,
                                         const PacketHeader& h) {
    DeviceInfo fresh{};
    quorwin::FillFromHeader(h, &fresh, 0);
    if (!quorwin::ParseTlvs(tlv, tlv_len, &fresh)) return 0;
    if (Devices().FindDeviceByMac(h.mac) < 0) return 0;

    // The dispatcher has cleared the pending record already; the request's
    // own record still holds the password the user confirmed.
    const DeviceInfo sent = m_session.LastSentSettingRecord();
    if (sent.mac == h.mac) quorwin::CopyText(sent.password, sent.password_len, fresh.password, &fresh.password_len, quorwin::kShortTextMax);
    StoreDevice(fresh);
    return 1;
}

void COrvandelDlg::OnWebAccess() {
    int index = -1;
    if (!CheckSelectedDevice(&index)) return;
    const QList<QTreeWidgetItem*> rows = SelectedRowsInOrder();
    if (rows.isEmpty()) return;
    // The page is the address as the list shows it; the subnet check uses the table.
    const QString address = rows.first()->text(COL_IP);
    if (HasDuplicateIp(address)) {
        Messages().ShowMessage("Duplicate IP", "Error", quorwin::ICON_ERROR);
        return;
    }
    if (!quorwin::settings::CheckSameSubnet(Devices().Get(index), Messages())) return;

    const QUrl page(QStringLiteral("http://") + address);
    const bool started = m_webOpener ? m_webOpener(page) : quorwin::settings::OpenInBrowser(page);
    if (!started) Messages().ShowMessage("Browse web failure", "Error", quorwin::ICON_ERROR);
}
