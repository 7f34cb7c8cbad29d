// SPDX-License-Identifier: GPL-3.0-or-later
#include "dhcp_refresh_dlg.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include "operations/setting_rules.h"
#include "protocol/settings_requests.h"

using quorwin::settings::kCancelId;
using quorwin::platform::ControlBuilder;
using quorwin::settings::SettingsForm;

// Asks for the selected device's password and sends a DHCP refresh request with it. OnInitDialog
// must run before the dialog is shown: it copies the session's selected device into m_opened and
// puts the known password in the field. OnApply checks what was typed, writes it into a copy of
// that record and sends the copy; a refused password leaves the dialog open.
CDHCP_Refresh::CDHCP_Refresh(quorwin::Session& session, quorwin::MessageSink* redirect, QWidget* parent)
    : QDialog(parent), m_ctx(session, redirect, this) {
    const ControlBuilder f = SettingsForm(this, QStringLiteral("DHCP Refresh"), 199, 60);
    QPushButton* cancel = f.Button(kCancelId, QStringLiteral("Cancel"), {128, 41, 60, 12});
    m_password = f.Edit(IDC_DHCP_PASSWORD, {69, 16, 118, 12}, ControlBuilder::EditKind::Password);
    f.Label(QStringLiteral("Password"), {14, 16, 42, 11});
    QPushButton* apply = f.Button(IDC_DHCP_APPLY, QStringLiteral("Apply"), {12, 41, 60, 12});

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply, &QPushButton::clicked, this, &CDHCP_Refresh::OnApply);
}

void CDHCP_Refresh::OnInitDialog() {
    m_opened = m_ctx.session().GetSelectedDevice();
    m_password->setText(quorwin::settings::ShownText(m_opened.password));
}

void CDHCP_Refresh::OnApply() {
    quorwin::DeviceInfo record = m_opened;
    std::string password;
    if (const quorwin::InputVerdict refusal =
            quorwin::CheckPassword(quorwin::settings::Typed(m_password), &password)) {
        quorwin::settings::ShowInputError(m_ctx.Messages(), refusal->text);
        return;
    }
    // The length field goes in with the buffer, because the record stores the password as text
    // plus password_len.
    quorwin::SetText(record.password, &record.password_len, quorwin::kShortTextMax, password);

    // A failed send keeps the dialog open, so the user can try again or cancel.
    if (!quorwin::SendDhcpRefreshRequest(m_ctx.session(), record, m_ctx.Messages())) return;
    accept();
}

void CDHCP_Refresh::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The builder makes no default button, so Enter must click the focused button here; Cancel
        // and Apply are both reached this way.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            button->click();
        } else {
            accept();
        }
        return;
    default:
        QDialog::keyPressEvent(event);  // Escape cancels
    }
}
