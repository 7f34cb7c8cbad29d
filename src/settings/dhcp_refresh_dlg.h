// SPDX-License-Identifier: GPL-3.0-or-later
// "DHCP Refresh": confirms the switch's password and asks it to renew its
// address.
#pragma once

#include <QDialog>

#include "protocol/device_info.h"
#include "settings/settings_form.h"

class QLineEdit;

enum DhcpRefreshId : int {
    IDC_DHCP_PASSWORD = 1035,
    IDC_DHCP_APPLY = 1036,
};

class CDHCP_Refresh : public QDialog {
    Q_OBJECT
public:
    // `redirect`: where its messages go instead of its own boxes (null: boxes).
    CDHCP_Refresh(quorwin::Session& session, quorwin::MessageSink* redirect, QWidget* parent = nullptr);

    // Shows the password known for the selected switch and keeps the copy the
    // request is built from.
    void OnInitDialog();

public slots:
    void OnApply();

protected:
    // The ordinary dialog keys: Escape cancels; Enter on a button presses it,
    // Enter elsewhere ends the dialog as OK would, without sending (there is
    // no default button).
    void keyPressEvent(QKeyEvent* event) override;

private:
    quorwin::settings::DialogContext m_ctx;
    quorwin::DeviceInfo m_opened;
    QLineEdit* m_password = nullptr;
};
