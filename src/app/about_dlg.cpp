// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/about_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "app/app_icon.h"
#include "platform/control_builder.h"

// Builds the whole About box in its constructor: window flags and modality first, then the icon,
// two plain-text labels and an OK button placed through one ControlBuilder, and a fixed size last.
CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("About Quorwin Discovery"));
    const quorwin::platform::ControlBuilder c(this);
    // Window-modal over its owner: the upgrade window, when open, stays usable.
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);

    auto* icon = c.Label(QString(), {13, 10, 20, 20});
    // The label is placed first because its size selects the pixmap to request from the icon.
    icon->setPixmap(ApplicationIcon().pixmap(icon->size()));
    icon->setObjectName(QStringLiteral("icon"));

    c.Label(QStringLiteral("Quorwin Discovery Version 2.05.05"), {42, 10, 130, 8})->setTextFormat(Qt::PlainText);
    c.Label(QStringLiteral("Protocol Version 2.0"), {42, 22, 105, 8})->setTextFormat(Qt::PlainText);

    QPushButton* ok = c.Button(1, QStringLiteral("OK"), {161, 22, 50, 12});
    // As the default button, OK also answers Enter.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    c.FixSize(225, 56);
}
