#include "password_change_dlg.h"

#include <QLineEdit>
#include <QPushButton>

#include "protocol/settings_requests.h"

using quorwin::settings::kCancelId;
using quorwin::settings::TemplateForm;

CPasswordchange::CPasswordchange(quorwin::Session& session, quorwin::MessageSink* redirect, QWidget* parent)
    : QDialog(parent), m_ctx(session, redirect, this) {
    TemplateForm f(this, QStringLiteral("Password change"), 382, 69);
    QPushButton* cancel = f.Button(kCancelId, QStringLiteral("Cancel"), {292, 50, 70, 12});
    QPushButton* set = f.Button(IDC_PWD_SET, QStringLiteral("Set"), {13, 50, 70, 12});
    f.Static(QStringLiteral("New Password"), {13, 13, 58, 8});
    m_new = f.Edit(IDC_PWD_NEW, {78, 11, 90, 12}, true);
    f.Static(QStringLiteral("Confirm Password"), {193, 13, 66, 8});
    m_confirm = f.Edit(IDC_PWD_CONFIRM, {266, 11, 96, 12}, true);
    f.Static(QStringLiteral("Old Password"), {13, 32, 55, 8});
    m_old = f.Edit(IDC_PWD_OLD, {78, 31, 90, 12}, true);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(set, &QPushButton::clicked, this, &CPasswordchange::OnSet);
}

void CPasswordchange::OnInitDialog() {
    m_opened = m_ctx.session().GetSelectedDevice();
    m_old->setText(quorwin::settings::ShownText(m_opened.password));
    m_new->clear();
    m_confirm->clear();
}

void CPasswordchange::Fail(const char* text) {
    quorwin::settings::ShowInputError(m_ctx.Messages(), text);
}

void CPasswordchange::OnSet() {
    constexpr std::size_t kMax = quorwin::kShortTextMax;
    quorwin::DeviceInfo record = m_opened;
    using quorwin::settings::TextBytes;
    std::string old, fresh, confirm;
    if (!TextBytes(m_old, &old)) return Fail("Old password must use Latin-1 characters only.");
    if (old.empty() || old.size() > kMax) return Fail("Old password length must be 1-20 characters.");
    if (!TextBytes(m_new, &fresh)) return Fail("New password must use Latin-1 characters only.");
    if (fresh.empty() || fresh.size() > kMax) return Fail("New password length must be 1-20 characters.");
    // A confirmation the switch could not store cannot match the new password.
    if (!TextBytes(m_confirm, &confirm) || confirm != fresh) return Fail("Confirm password error.");

    quorwin::SetText(record.password, &record.password_len, quorwin::kShortTextMax, old);
    quorwin::SetText(record.new_password, &record.new_password_len, quorwin::kShortTextMax, fresh);
    quorwin::SendSetRequest(m_ctx.session(), record, quorwin::DHCP_UNCHANGED, quorwin::SettingKind::Password,
                            m_ctx.Messages());
    accept();
}

void CPasswordchange::keyPressEvent(QKeyEvent* event) {
    if (!quorwin::settings::IgnoreEnterAndEscape(event)) QDialog::keyPressEvent(event);
}
