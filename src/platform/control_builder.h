// SPDX-License-Identifier: GPL-3.0-or-later
// Building a window's controls from its template: each control a child of
// one parent, at its rectangle in dialog units of the dialog font, its id as
// object name. Controls are made in template order, which is also the tab
// order.
//
//   ControlBuilder c(dlg);          gives `dlg` the dialog font
//   c.FixSize(w, h)                 the parent's fixed size, in dialog units
//   c.Button(id, text, {x, y, w, h}) and the other kinds below
//   c.Add<QTreeWidget>(id, rect)    any other widget, made with the parent
#pragma once

#include <QString>

#include "platform/dialog_units.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quorwin::platform {

class IpAddressEdit;

// A rectangle of a template, in dialog units.
struct DuRect {
    int x, y, w, h;
};

class ControlBuilder {
public:
    // What Enter does with the push buttons made.
    enum class Buttons {
        AutoDefault,   // the focused one is pressed, else the window's default button
        NeverDefault,  // none becomes the default: the window decides itself
    };
    enum class EditKind {
        Plain,
        Password,
        ReadOnly,  // framed like the others
        Display,   // read-only and without a frame: a line of text to read
    };

    explicit ControlBuilder(QWidget* parent, Buttons buttons = Buttons::AutoDefault);

    const DialogUnits& Units() const { return units_; }
    void FixSize(int width_du, int height_du) const;

    QPushButton* Button(int id, const QString& text, DuRect r) const;
    QLabel* Label(const QString& text, DuRect r) const;
    QLineEdit* Edit(int id, DuRect r, EditKind kind = EditKind::Plain) const;
    IpAddressEdit* IpAddress(int id, DuRect r) const;
    // An automatic radio button without tab stop.
    QRadioButton* Radio(int id, const QString& text, DuRect r) const;
    // A frame only, behind the controls inside it.
    QGroupBox* Group(const QString& text, DuRect r) const;
    // A frame drawn over the controls made before it, as a template draws
    // its group boxes: the title on the frame's top line, and every click
    // going through to what lies below.
    QGroupBox* FrameOver(int id, const QString& text, DuRect r) const;

    template <typename W>
    W* Add(int id, DuRect r) const {
        auto* w = new W(parent_);
        SetControlId(w, id);
        Place(w, r);
        return w;
    }

private:
    void Place(QWidget* w, DuRect r) const;

    QWidget* parent_;
    Buttons buttons_;
    DialogUnits units_;
};

}  // namespace quorwin::platform
