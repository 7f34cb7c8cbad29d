// SPDX-License-Identifier: GPL-3.0-or-later
#include "upgrade_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quorwin {
namespace {

// The shaft spans x 3 to 8 and y 6 to 10, the head y 3 to 13 with its tip at (13, 8), so the arrow
// is centred on the height of the 16 by 16 picture.
QPainterPath Arrow() {
    QPainterPath p;
    p.moveTo(3, 6);
    p.lineTo(8, 6);
    p.lineTo(8, 3);
    p.lineTo(13, 8);
    p.lineTo(8, 13);
    p.lineTo(8, 10);
    p.lineTo(3, 10);
    p.closeSubpath();
    return p;
}

QIcon Draw(int image) {
    QPixmap pm(16, 16);
    // A new pixmap holds undefined pixels, and image 1 paints no background of its own.
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::Antialiasing);
    switch (image) {
    case 0:
        painter.fillRect(QRectF(0.5, 0.5, 15, 15), QColor(255, 214, 0));
        painter.setPen(QPen(QColor(120, 90, 0), 1));
        // An outline from 0.5 to 15.5 with a pen 1 wide covers whole pixels, so it stays sharp.
        painter.drawRect(QRectF(0.5, 0.5, 15, 15));
        painter.fillPath(Arrow(), QColor(210, 20, 20));
        break;
    case 1:
        painter.fillPath(Arrow(), QColor(128, 128, 128));
        break;
    default:
        painter.fillRect(QRectF(0.5, 0.5, 15, 15), QColor(200, 20, 20));
        painter.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(4.5, 4.5), QPointF(11.5, 11.5));
        painter.drawLine(QPointF(11.5, 4.5), QPointF(4.5, 11.5));
        break;
    }
    painter.end();
    return QIcon(pm);
}

}  // namespace

// Drawn on each call: icons change a few times per switch, and no pixmap may
// outlive the application object.
QIcon UpgradeStateIcon(int image) {
    // Without this check -1 or 3 would reach the default case and draw the cross; they give an
    // empty icon instead.
    if (image < 0 || image > 2) return QIcon();
    return Draw(image);
}

}  // namespace quorwin
