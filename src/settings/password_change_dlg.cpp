// SPDX-License-Identifier: GPL-3.0-or-later
#include "password_change_dlg.h"

#include <QLineEdit>
#include <QPushButton>

#include "operations/setting_rules.h"
#include "protocol/settings_requests.h"

using quorwin::settings::kCancelId;
using quorwin::platform::ControlBuilder;
using quorwin::settings::SettingsForm;

// Changes the selected device's password through a set request. OnInitDialog must run before the
// dialog is shown, as it loads the record that OnSet starts from and prefills the old password.
// OnSet hands the three typed texts and a copy of the record to CheckPasswordChange; a refusal
// shows its text and keeps the dialog open, otherwise the copy is sent and the dialog closes.
CPasswordchange::CPasswordchange(quorwin::Session& session, quorwin::MessageSink* redirect, QWidget* parent)
    : QDialog(parent), m_ctx(session, redirect, this) {
    const ControlBuilder f = SettingsForm(this, QStringLiteral("Password change"), 382, 69);
    QPushButton* cancel = f.Button(kCancelId, QStringLiteral("Cancel"), {292, 50, 70, 12});
    QPushButton* set = f.Button(IDC_PWD_SET, QStringLiteral("Set"), {13, 50, 70, 12});
    f.Label(QStringLiteral("New Password"), {13, 13, 58, 8});
    m_new = f.Edit(IDC_PWD_NEW, {78, 11, 90, 12}, ControlBuilder::EditKind::Password);
    f.Label(QStringLiteral("Confirm Password"), {193, 13, 66, 8});
    m_confirm = f.Edit(IDC_PWD_CONFIRM, {266, 11, 96, 12}, ControlBuilder::EditKind::Password);
    f.Label(QStringLiteral("Old Password"), {13, 32, 55, 8});
    m_old = f.Edit(IDC_PWD_OLD, {78, 31, 90, 12}, ControlBuilder::EditKind::Password);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(set, &QPushButton::clicked, this, &CPasswordchange::OnSet);
}

void CPasswordchange::OnInitDialog() {
    m_opened = m_ctx.session().GetSelectedDevice();
    m_old->setText(quorwin::settings::ShownText(m_opened.password));
    // Cleared so that running OnInitDialog again on the same dialog does not leave earlier entries
    // in place.
    m_new->clear();
    m_confirm->clear();
}

void CPasswordchange::Fail(const char* text) {
    quorwin::settings::ShowInputError(m_ctx.Messages(), text);
}

void CPasswordchange::OnSet() {
    using quorwin::settings::Typed;
    // The order is old, new, confirm, unlike the order on the form; all three have the same type,
    // so a swap would still compile.
    const quorwin::PasswordChangeInput input{Typed(m_old), Typed(m_new), Typed(m_confirm)};
    quorwin::DeviceInfo record = m_opened;
    if (const quorwin::InputVerdict refusal = quorwin::CheckPasswordChange(input, &record)) return Fail(refusal->text);
    // DHCP_UNCHANGED because this form offers no DHCP choice.
    quorwin::SendSetRequest(m_ctx.session(), record, quorwin::DHCP_UNCHANGED, quorwin::SettingKind::Password,
                            m_ctx.Messages());
    accept();
}

void CPasswordchange::keyPressEvent(QKeyEvent* event) {
    if (!quorwin::settings::IgnoreEnterAndEscape(event)) QDialog::keyPressEvent(event);
}
