// SPDX-License-Identifier: GPL-3.0-or-later
// "Password change": the switch's present password and the new one twice.
#pragma once

#include <QDialog>

#include "protocol/device_info.h"
#include "settings/settings_form.h"

class QLineEdit;

enum PasswordChangeId : int {
    IDC_PWD_SET = 1018,
    IDC_PWD_NEW = 1019,
    IDC_PWD_OLD = 1020,
    IDC_PWD_CONFIRM = 1021,
};

class CPasswordchange : public QDialog {
    Q_OBJECT
public:
    // `redirect`: where its messages go instead of its own boxes (null: boxes).
    CPasswordchange(quorwin::Session& session, quorwin::MessageSink* redirect, QWidget* parent = nullptr);

    // Shows the password known for the selected switch as the old one and
    // keeps the copy the request is built from.
    void OnInitDialog();

public slots:
    void OnSet();

protected:
    // Enter presses no button and Escape does not close.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Fail(const char* text);

    quorwin::settings::DialogContext m_ctx;
    quorwin::DeviceInfo m_opened;
    QLineEdit* m_new = nullptr;
    QLineEdit* m_confirm = nullptr;
    QLineEdit* m_old = nullptr;
};
