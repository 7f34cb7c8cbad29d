// SPDX-License-Identifier: GPL-3.0-or-later
#include "configuration_set_dlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "platform/ip_address_edit.h"
#include "protocol/address_rules.h"
#include "operations/setting_rules.h"
#include "protocol/settings_requests.h"

using quorwin::platform::ControlBuilder;
using quorwin::settings::SettingsForm;

// Lets the user edit the selected device's addresses, names, password and DHCP mode, and sends the
// result as one set request. The constructor only builds and wires the controls; OnInitDialog has
// to run before the dialog is shown, because it copies the session's selected device into m_opened
// and fills the fields from it. OnSet then gathers the fields, runs CheckConfiguration on a copy
// of m_opened and sends that copy, so a refused input leaves m_opened as it was and the dialog
// open. The DHCP radio buttons also decide whether the three address boxes can be edited.
CConfigurationSet::CConfigurationSet(quorwin::Session& session, quorwin::MessageSink* redirect, QWidget* parent)
    : QDialog(parent), m_ctx(session, redirect, this) {
    const ControlBuilder f = SettingsForm(this, QStringLiteral("Configuration setting"), 392, 110);
    QPushButton* cancel = f.Button(IDC_SETTINGS_CANCEL, QStringLiteral("Cancel"), {308, 91, 70, 12});
    QPushButton* set = f.Button(IDC_CFG_SET, QStringLiteral("Set"), {12, 91, 70, 12});
    f.Label(QStringLiteral("Product Name"), {13, 8, 48, 8});
    m_productName = f.Edit(IDC_CFG_PRODUCT_NAME, {65, 8, 137, 12}, ControlBuilder::EditKind::Display);
    f.Label(QStringLiteral("MAC Address"), {228, 8, 47, 8});
    m_mac = f.Edit(IDC_CFG_MAC, {282, 8, 96, 12}, ControlBuilder::EditKind::Display);
    f.Label(QStringLiteral("IP Address"), {13, 26, 41, 8});
    m_ip = f.IpAddress(IDC_CFG_IP, {65, 24, 96, 12});
    f.Label(QStringLiteral("Subnet Mask"), {228, 26, 44, 8});
    m_mask = f.IpAddress(IDC_CFG_MASK, {282, 24, 96, 12});
    f.Label(QStringLiteral("Gateway"), {13, 43, 36, 8});
    m_gateway = f.IpAddress(IDC_CFG_GATEWAY, {65, 41, 96, 12});
    f.Label(QStringLiteral("System Name"), {228, 43, 46, 8});
    m_systemName = f.Edit(IDC_CFG_SYSTEM_NAME, {282, 41, 96, 12});
    f.Label(QStringLiteral("Location"), {13, 61, 33, 8});
    m_location = f.Edit(IDC_CFG_LOCATION, {65, 59, 96, 12});
    f.Label(QStringLiteral("Password"), {228, 61, 44, 8});
    m_password = f.Edit(IDC_CFG_PASSWORD, {282, 59, 96, 12}, ControlBuilder::EditKind::Password);
    f.Label(QStringLiteral("DHCP"), {13, 77, 30, 8});
    m_dhcpEnable = f.Radio(IDC_CFG_DHCP_ENABLE, QStringLiteral("Enable"), {65, 77, 37, 8});
    m_dhcpDisable = f.Radio(IDC_CFG_DHCP_DISABLE, QStringLiteral("Disable"), {118, 77, 38, 8});

    // The address boxes are composite widgets: chain their inner fields in
    // template order so Tab walks the form as it reads.
    QWidget* chain[] = {cancel, set, m_productName, m_mac,
                        m_ip->field(0), m_ip->field(1), m_ip->field(2), m_ip->field(3),
                        m_mask->field(0), m_mask->field(1), m_mask->field(2), m_mask->field(3),
                        m_gateway->field(0), m_gateway->field(1), m_gateway->field(2), m_gateway->field(3),
                        m_systemName, m_location, m_password};
    // The chain holds 19 widgets, so i runs from 0 to 17 and makes 18 links; testing i + 1 keeps
    // chain[i + 1] inside the array.
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) setTabOrder(chain[i], chain[i + 1]);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(set, &QPushButton::clicked, this, &CConfigurationSet::OnSet);
    connect(m_dhcpEnable, &QRadioButton::clicked, this, &CConfigurationSet::OnDhcpEnable);
    connect(m_dhcpDisable, &QRadioButton::clicked, this, &CConfigurationSet::OnDhcpDisable);
}

void CConfigurationSet::OnInitDialog() {
    m_opened = m_ctx.session().GetSelectedDevice();
    m_productName->setText(quorwin::settings::ShownText(m_opened.product_name));
    m_systemName->setText(quorwin::settings::ShownText(m_opened.system_name));
    m_location->setText(quorwin::settings::ShownText(m_opened.location));
    m_password->setText(quorwin::settings::ShownText(m_opened.password));
    m_mac->setText(QString::fromStdString(quorwin::FormatMacAddress(m_opened.mac)));
    m_ip->setValue(m_opened.ip_address);
    m_mask->setValue(m_opened.subnet_mask);
    m_gateway->setValue(m_opened.gateway);
    // Any nonzero value counts as DHCP on: with dhcp_enabled 1, Enable is checked and the address
    // boxes are disabled.
    const bool dhcp = m_opened.dhcp_enabled != 0;
    m_dhcpEnable->setChecked(dhcp);
    m_dhcpDisable->setChecked(!dhcp);
    // setChecked() emits no clicked signal, so the DHCP slots do not run here and the boxes must
    // be set directly.
    EnableAddresses(!dhcp);
}

void CConfigurationSet::OnDhcpEnable() {
    m_dhcpDisable->setChecked(false);
    m_dhcpEnable->setChecked(true);
    EnableAddresses(false);
}

void CConfigurationSet::OnDhcpDisable() {
    m_dhcpDisable->setChecked(true);
    m_dhcpEnable->setChecked(false);
    EnableAddresses(true);
}

// Callers pass the opposite of the DHCP state, since addresses are typed by hand only while DHCP
// is off. OnSet reads the boxes in either state.
void CConfigurationSet::EnableAddresses(bool enable) {
    m_ip->setEnabled(enable);
    m_mask->setEnabled(enable);
    m_gateway->setEnabled(enable);
}

void CConfigurationSet::Fail(const char* text) {
    quorwin::settings::ShowInputError(m_ctx.Messages(), text);
}

void CConfigurationSet::OnSet() {
    using quorwin::settings::Typed;
    quorwin::ConfigurationInput input;
    input.system_name = Typed(m_systemName);
    input.location = Typed(m_location);
    input.password = Typed(m_password);
    // Read from the Disable button, so DHCP counts as on unless Disable is checked.
    input.dhcp = !m_dhcpDisable->isChecked();
    input.ip = m_ip->value();
    input.mask = m_mask->value();
    input.gateway = m_gateway->value();
    // CheckConfiguration gets a pointer to this copy; m_opened stays as loaded, both for another
    // attempt after a refusal and as the earlier DHCP state compared below.
    quorwin::DeviceInfo record = m_opened;
    if (const quorwin::InputVerdict refusal = quorwin::CheckConfiguration(input, &record)) return Fail(refusal->text);

    quorwin::SendSetRequest(m_ctx.session(), record,
                            quorwin::ComputeDhcpChange(record.dhcp_enabled, m_opened.dhcp_enabled),
                            quorwin::SettingKind::Configuration, m_ctx.Messages());
    accept();
}

void CConfigurationSet::keyPressEvent(QKeyEvent* event) {
    // QDialog closes on Escape, so its handler may run only for keys the helper did not take.
    if (!quorwin::settings::IgnoreEnterAndEscape(event)) QDialog::keyPressEvent(event);
}
