// PLACEHOLDER: replaced by the settings commands.
#include "app/orvandel_dlg.h"

// Do-nothing definitions of main window methods: the device check reports failure and leaves its
// index argument untouched, the commands have empty bodies, and both reply handlers return 0.
bool COrvandelDlg::CheckSelectedDevice(int*) { return false; }
int COrvandelDlg::HasDuplicateIp(const QString&) const { return 0; }
void COrvandelDlg::OnConfigurationSetting() {}
void COrvandelDlg::OnPasswordChange() {}
void COrvandelDlg::OnDhcpRefresh() {}
void COrvandelDlg::OnWebAccess() {}
int COrvandelDlg::HandleSetReply(const uint8_t*, std::size_t, const quorwin::PacketHeader&) { return 0; }
int COrvandelDlg::HandleDhcpRefreshReply(const uint8_t*, std::size_t, const quorwin::PacketHeader&) { return 0; }
