#include "app/about_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "app/app_icon.h"
#include "platform/dialog_units.h"

using quorwin::platform::PlaceControl;
using quorwin::platform::SetControlId;

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("About Quorwin Discovery"));
    setFont(quorwin::platform::DialogFont());
    const auto units = quorwin::platform::DialogUnits::ForFont(font());
    // Window-modal over its owner: the upgrade window, when open, stays usable.
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);

    auto* icon = new QLabel(this);
    PlaceControl(icon, units, 13, 10, 20, 20);
    icon->setPixmap(ApplicationIcon().pixmap(icon->size()));
    icon->setObjectName(QStringLiteral("icon"));

    auto* name = new QLabel(QStringLiteral("Quorwin Discovery Version 2.05.05"), this);
    name->setTextFormat(Qt::PlainText);
    PlaceControl(name, units, 42, 10, 130, 8);
    auto* protocol = new QLabel(QStringLiteral("Protocol Version 2.0"), this);
    protocol->setTextFormat(Qt::PlainText);
    PlaceControl(protocol, units, 42, 22, 105, 8);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    SetControlId(ok, 1);
    ok->setDefault(true);
    PlaceControl(ok, units, 161, 22, 50, 12);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(units.Size(225, 56));
}
