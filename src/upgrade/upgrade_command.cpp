// The main window's side of the firmware upgrade: the "Firmware Upgrade"
// button, the upgrade list built from the selection, and the routes by which
// the dispatcher reaches the upgrade window.
#include <QPointer>
#include <QTreeWidget>

#include "app/orvandel_dlg.h"
#include "message.h"
#include "platform/message_box.h"
#include "records.h"
#include "upgrade_dlg.h"
#include "upgrade_list.h"

using namespace quorwin;

namespace {

constexpr int kListColMac = 0;
constexpr int kListColIp = 1;
constexpr int kListColProduct = 3;

// The one upgrade window; a second one would share the run's records and the
// TFTP port. Kept apart from the registration, which a window whose socket
// failed never makes.
QPointer<CMUpGradedDlg>& OpenUpgradeDialog() {
    static QPointer<CMUpGradedDlg> dlg;
    return dlg;
}

}  // namespace

void COrvandelDlg::OnFirmwareUpgrade() {
    if (CMUpGradedDlg* open = OpenUpgradeDialog().data()) {
        open->showNormal();
        open->raise();
        open->activateWindow();
        return;
    }
    if (!BuildUpgradeList()) {
        ShowMessage("No devices selected.", "Error", ICON_ERROR, platform::MessageOwner(this));
        return;
    }
    if (HasDuplicateSelectedIp()) {
        ShowMessage("There are duplicated IP for selected items.", "Error", ICON_ERROR,
                    platform::MessageOwner(this));
        return;
    }
    auto* dlg = new CMUpGradedDlg(this);
    OpenUpgradeDialog() = dlg;
    // The program ends with its main window: so does the upgrade window.
    connect(this, &QDialog::finished, dlg, &QWidget::close);
    connect(this, &QObject::destroyed, dlg, &QWidget::close);
    dlg->OnInitDialog();
    dlg->show();
}

bool COrvandelDlg::BuildUpgradeList() {
    UpgradeList& list = UpgradeListRecord();
    list.Clear();
    const QList<QTreeWidgetItem*> rows = SelectedRowsInOrder();
    if (rows.isEmpty()) return false;
    int n = 0;
    for (const QTreeWidgetItem* row : rows) {
        if (n >= kUpgradeListSize) break;  // never beyond the list
        UpgradeEntry& e = list.entries[static_cast<std::size_t>(n)];
        SetEntryProductName(&e, row->text(kListColProduct).toLatin1().toStdString());
        std::array<uint8_t, 6> mac{};
        if (!RowMac(row, &mac)) continue;
        e.mac = mac;
        const int i = m_devices.FindDeviceByMac(mac);
        if (i < 0) continue;
        const DeviceInfo d = m_devices.Get(i);
        CopyRememberedFrom(d, &e);
        e.protocol_version = d.protocol_version;
        e.interface_version = d.interface_version;
        e.extra_word = d.extra_word;
        e.reply_flag = d.reply_flag;
        e.ip_address = d.ip_address;
        e.subnet_mask = d.subnet_mask;
        ++n;
    }
    // A skipped row may have left its name in the first unused entry.
    if (n < kUpgradeListSize) list.entries[static_cast<std::size_t>(n)] = UpgradeEntry{};
    list.count = static_cast<uint16_t>(n);
    return true;
}

bool COrvandelDlg::HasDuplicateSelectedIp() const {
    const QList<QTreeWidgetItem*> rows = SelectedRowsInOrder();
    const int s = static_cast<int>(rows.size());
    if (s < 1) return false;
    for (const QTreeWidgetItem* row : rows) {
        if (CountSelectedWithIp(row->text(kListColIp), s) >= 2) return true;
    }
    return false;
}

int COrvandelDlg::CountSelectedWithIp(const QString& text, int selected_count) const {
    const QList<QTreeWidgetItem*> rows = SelectedRowsInOrder();
    int count = 0;
    for (int i = 0; i < selected_count && i < rows.size(); ++i) {
        if (rows[i]->text(kListColIp) == text) ++count;
    }
    return count;
}

void COrvandelDlg::SetUpgradeWindow(CMUpGradedDlg* wnd, int flag) {
    if (flag == 0) m_upgradeWnd = wnd;
}

CMUpGradedDlg* COrvandelDlg::UpgradeWindow() const { return m_upgradeWnd.data(); }

bool COrvandelDlg::HasUpgradeWindow() { return !m_upgradeWnd.isNull(); }

void COrvandelDlg::UpgradeTriggerOk() {
    if (CMUpGradedDlg* wnd = m_upgradeWnd.data()) wnd->OnTriggerAccepted();
}

void COrvandelDlg::UpgradeTriggerFail() {
    if (CMUpGradedDlg* wnd = m_upgradeWnd.data()) wnd->OnTriggerRefused(GetCommandContext());
}
