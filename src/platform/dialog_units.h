// SPDX-License-Identifier: GPL-3.0-or-later
// Placing controls the way a dialog template gives them.
//
//   DialogFont()                 "Arial" 8 pt, or the closest face installed.
//   DialogUnits::ForFont(font)   base units of a font: the average width of the
//                                Latin letters and the line height; one
//                                horizontal unit is base_x / 4 pixels, one
//                                vertical unit base_y / 8 (rounded).
//   units.Rect(x, y, w, h)       a template rectangle in pixels.
//   PlaceControl(w, units, ...)  moves a control to its template rectangle.
//   SetControlId(w, id)          the control's id, kept as its object name.
//   FindControl(parent, id)      the control of an id below `parent`, or null.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

namespace quorwin::platform {

QFont DialogFont(const QString& family = QStringLiteral("Arial"), int points = 8);

struct DialogUnits {
    int base_x = 4;
    int base_y = 8;

    static DialogUnits ForFont(const QFont& font);
    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int w, int h) const;
    QSize Size(int w, int h) const { return QSize(X(w), Y(h)); }
};

void PlaceControl(QWidget* control, const DialogUnits& units, int x, int y, int w, int h);

inline void SetControlId(QWidget* control, int id) { control->setObjectName(QString::number(id)); }

template <typename T = QWidget>
T* FindControl(const QWidget* parent, int id) {
    return parent->findChild<T*>(QString::number(id));
}

}  // namespace quorwin::platform
