// SPDX-License-Identifier: GPL-3.0-or-later
// "Configuration setting": a switch's addresses, names and DHCP mode.
#pragma once

#include <QDialog>

#include "protocol/device_info.h"
#include "settings/settings_form.h"

class QLineEdit;
class QRadioButton;
class QPushButton;

namespace quorwin::platform {
class IpAddressEdit;
}

enum ConfigurationSetId : int {
    IDC_CFG_SET = 1007,
    IDC_CFG_PRODUCT_NAME = 1008,
    IDC_CFG_MAC = 1009,
    IDC_CFG_IP = 1010,
    IDC_CFG_MASK = 1011,
    IDC_CFG_GATEWAY = 1012,
    IDC_CFG_SYSTEM_NAME = 1013,
    IDC_CFG_LOCATION = 1014,
    IDC_CFG_PASSWORD = 1015,
    IDC_CFG_DHCP_ENABLE = 1016,
    IDC_CFG_DHCP_DISABLE = 1017,
    IDC_SETTINGS_CANCEL = 2,
};

class CConfigurationSet : public QDialog {
    Q_OBJECT
public:
    // `redirect`: where its messages go instead of its own boxes (null: boxes).
    CConfigurationSet(quorwin::Session& session, quorwin::MessageSink* redirect, QWidget* parent = nullptr);

    // Fills the controls from the selected switch and keeps that copy: the
    // request is built from it, so a reply handled while the dialog is open
    // cannot change what "Set" sends.
    void OnInitDialog();

public slots:
    void OnSet();
    void OnDhcpEnable();
    void OnDhcpDisable();

protected:
    // Enter presses no button and Escape does not close: the dialog closes only
    // through "Set", "Cancel" or the window's close command.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void EnableAddresses(bool enable);
    void Fail(const char* text);

    quorwin::settings::DialogContext m_ctx;
    quorwin::DeviceInfo m_opened;
    QLineEdit* m_productName = nullptr;
    QLineEdit* m_mac = nullptr;
    quorwin::platform::IpAddressEdit* m_ip = nullptr;
    quorwin::platform::IpAddressEdit* m_mask = nullptr;
    quorwin::platform::IpAddressEdit* m_gateway = nullptr;
    QLineEdit* m_systemName = nullptr;
    QLineEdit* m_location = nullptr;
    QLineEdit* m_password = nullptr;
    QRadioButton* m_dhcpEnable = nullptr;
    QRadioButton* m_dhcpDisable = nullptr;
};
