// PLACEHOLDER: replaced by the firmware upgrade.
#include "app/orvandel_dlg.h"

void COrvandelDlg::OnFirmwareUpgrade() {}
bool COrvandelDlg::BuildUpgradeList() { return false; }
bool COrvandelDlg::HasDuplicateSelectedIp() const { return false; }
int COrvandelDlg::CountSelectedWithIp(const QString&, int) const { return 0; }
void COrvandelDlg::SetUpgradeWindow(CMUpGradedDlg*, int) {}
CMUpGradedDlg* COrvandelDlg::UpgradeWindow() const { return nullptr; }
bool COrvandelDlg::HasUpgradeWindow() { return false; }
void COrvandelDlg::UpgradeTriggerOk() {}
void COrvandelDlg::UpgradeTriggerFail() {}
