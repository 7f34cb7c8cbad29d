// SPDX-License-Identifier: GPL-3.0-or-later
// The "Device Setting" group: the checks every command runs on the selected
// switch, the one way the three settings dialogs are opened, and web access.
// The switches' answers are taken by the core (protocol/session_replies.h).
#include <QItemSelectionModel>
#include <QTreeView>
#include <string>

#include "app/device_list_model.h"
#include "app/main_window.h"
#include "protocol/address_rules.h"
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
    // Only shown rows can be selected: a row the filter hides does not count.
    const QList<int> rows = SelectedRowsInOrder();
    if (rows.isEmpty()) return false;
    if (rows.size() > 1) {
        messages.ShowMessage("Please select one device.", "Error", quorwin::ICON_ERROR);
        return false;
    }

    const int found = RowDeviceIndex(rows.first());
    if (found < 0) return false;

    if (const char* refusal = quorwin::SettingRefusal(Devices().Get(found))) {
        messages.ShowMessage(refusal, "Error", quorwin::ICON_ERROR);
        return false;
    }
    *index = found;
    return true;
}

int COrvandelDlg::HasDuplicateIp(const QString& address_text) const {
    // Every row, the ones the filter hides too: they are switches on the
    // network all the same.
    const std::string address = address_text.toStdString();
    int matches = 0;
    for (int i = 0; i < m_rows->AllRowCount(); ++i) {
        const int d = RowDeviceIndex(i);
        if (d >= 0 && quorwin::FormatIpAddress(m_session.Devices().Get(d).ip_address) == address) ++matches;
    }
    return matches > 1 ? 1 : 0;
}

void COrvandelDlg::OnConfigurationSetting() { RunSettingsDialog<CConfigurationSet>(this); }

void COrvandelDlg::OnPasswordChange() { RunSettingsDialog<CPasswordchange>(this); }

void COrvandelDlg::OnDhcpRefresh() { RunSettingsDialog<CDHCP_Refresh>(this); }


void COrvandelDlg::OnWebAccess() {
    int index = -1;
    if (!CheckSelectedDevice(&index)) return;
    // The page is the switch's address as the list shows it.
    const QString address = QString::fromStdString(quorwin::FormatIpAddress(Devices().Get(index).ip_address));
    if (HasDuplicateIp(address)) {
        Messages().ShowMessage("Duplicate IP", "Error", quorwin::ICON_ERROR);
        return;
    }
    if (!quorwin::settings::CheckSameSubnet(Devices().Get(index), Messages())) return;

    const QUrl page(QStringLiteral("http://") + address);
    const bool started = m_webOpener ? m_webOpener(page) : quorwin::settings::OpenInBrowser(page);
    if (!started) Messages().ShowMessage("Browse web failure", "Error", quorwin::ICON_ERROR);
}
