// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialog_units.h"

#include <QFontMetrics>
#include <cmath>

namespace quorwin::platform {

namespace {

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDivRound(int a, int b, int c) {
    if (c == 0) return 0;
    const double v = static_cast<double>(a) * b / c;
    return static_cast<int>(std::lround(v));
}

}  // namespace

QFont DialogFont(const QString& family, int points) {
    QFont font(family, points);
    // Without the face itself, fontconfig's metric-compatible substitute (or
    // any sans-serif face) keeps the template's proportions close.
    font.setStyleHint(QFont::SansSerif);
    return font;
}

DialogUnits DialogUnits::ForFont(const QFont& font) {
    const QFontMetrics fm(font);
    static const QString letters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    DialogUnits u;
    // The letters' width per 26 then halved with rounding: the average of an
    // upper- and a lower-case letter.
    u.base_x = (fm.horizontalAdvance(letters) / 26 + 1) / 2;
    u.base_y = fm.height();
    if (u.base_x <= 0) u.base_x = 4;
    if (u.base_y <= 0) u.base_y = 8;
    return u;
}

int DialogUnits::X(int units) const { return MulDivRound(units, base_x, 4); }
int DialogUnits::Y(int units) const { return MulDivRound(units, base_y, 8); }

QRect DialogUnits::Rect(int x, int y, int w, int h) const {
    const int left = X(x);
    const int top = Y(y);
    // Both edges are converted, so adjacent controls stay adjacent.
    return QRect(left, top, X(x + w) - left, Y(y + h) - top);
}

void PlaceControl(QWidget* control, const DialogUnits& units, int x, int y, int w, int h) {
    control->setGeometry(units.Rect(x, y, w, h));
}

}  // namespace quorwin::platform
