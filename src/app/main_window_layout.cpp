// SPDX-License-Identifier: GPL-3.0-or-later
// How the main window's controls follow its size, and its minimum size.
#include <QPushButton>
#include <QResizeEvent>
#include <QTreeView>

#include "app/main_window.h"

void COrvandelDlg::InitLayout() {
    m_sizeMinTrack = size();
    m_resizer.Register(this, m_client);
    constexpr int kStretch = CControlResizer::RSZ_KEEP_NEAR | CControlResizer::RSZ_KEEP_FAR;      // 6
    constexpr int kFollowFar = CControlResizer::RSZ_KEEP_SIZE | CControlResizer::RSZ_KEEP_FAR;    // 5
    m_resizer.SetFlagsById(IDC_DEVICE_LIST, 0, kStretch);
    m_resizer.SetFlagsById(IDC_DHCP_REFRESH, 0, kFollowFar);
    for (int id = IDC_DISCOVER; id <= IDC_FIRMWARE_UPGRADE; ++id) m_resizer.SetFlagsById(id, 0, kFollowFar);
    m_resizer.SetFlagsById(IDC_EXIT, 0, kFollowFar);
    m_resizer.SetFlagsById(IDC_GROUP_DEVICE_LIST, 0, kStretch);
    m_resizer.SetFlagsById(IDC_GROUP_DEVICE_SETTING, 0, kFollowFar);
    // Never smaller than the window as the template made it.
    setMinimumSize(m_sizeMinTrack);
}

void COrvandelDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    OnSize();
}

void COrvandelDlg::OnSize() {
    m_resizer.Move();
    if (!m_resizer.RecordedSize().isEmpty()) {
        // The resizer gives the list its whole place; a shown filter line
        // takes the top of it.
        m_listPlace = m_listDevices->geometry();
        PlaceDeviceFilter();
    }
    if (m_bSizedOnce == 0) {
        m_bSizedOnce = 1;
        return;
    }
    RefreshSettingButtons();
}

void COrvandelDlg::RefreshSettingButtons() {
    // The Device Setting buttons keep the default-button look: each becomes a
    // default-capable button again and is redrawn.
    for (int id : {IDC_CONFIGURATION_SETTING, IDC_PASSWORD_CHANGE, IDC_WEB_ACCESS, IDC_FIRMWARE_UPGRADE}) {
        if (QPushButton* b = Button(id)) {
            b->setAutoDefault(true);
            b->update();
        }
    }
}
