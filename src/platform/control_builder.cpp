// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/control_builder.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "platform/ip_address_edit.h"

namespace quorwin::platform {

// Makes each control as a child of one parent, names it by its id where it takes one, and sets its
// pixel rectangle through Place. The constructor gives the parent its font before measuring
// units_, because the units come from that font and every later size comes from the units. The
// parent owns the controls, so a returned pointer is good only while the parent lives. Creation
// order is also stacking order, which Group and FrameOver build on.
ControlBuilder::ControlBuilder(QWidget* parent, Buttons buttons) : parent_(parent), buttons_(buttons) {
    parent_->setFont(DialogFont());
    units_ = DialogUnits::ForFont(parent_->font());
}

void ControlBuilder::FixSize(int width_du, int height_du) const {
    parent_->setFixedSize(units_.Size(width_du, height_du));
}

// Widths follow from the rounded edges: with base_x 6, x 5 and w 51 give edges 8 and 84, so 76
// pixels, where 51 units alone would round to 77.
void ControlBuilder::Place(QWidget* w, DuRect r) const { PlaceControl(w, units_, r.x, r.y, r.w, r.h); }

QPushButton* ControlBuilder::Button(int id, const QString& text, DuRect r) const {
    auto* b = new QPushButton(text, parent_);
    SetControlId(b, id);
    // A push button in a QDialog starts as auto-default, so Enter could press it unless this is
    // turned off.
    if (buttons_ == Buttons::NeverDefault) {
        b->setAutoDefault(false);
        b->setDefault(false);
    } else {
        b->setAutoDefault(true);
    }
    Place(b, r);
    return b;
}

QLabel* ControlBuilder::Label(const QString& text, DuRect r) const {
    auto* l = new QLabel(text, parent_);
    Place(l, r);
    return l;
}

QLineEdit* ControlBuilder::Edit(int id, DuRect r, EditKind kind) const {
    auto* e = new QLineEdit(parent_);
    SetControlId(e, id);
    switch (kind) {
    case EditKind::Plain:
        break;
    case EditKind::Password:
        e->setEchoMode(QLineEdit::Password);
        break;
    case EditKind::ReadOnly:
        e->setReadOnly(true);
        break;
    case EditKind::Display:
        e->setReadOnly(true);
        e->setFrame(false);
        break;
    }
    Place(e, r);
    return e;
}

IpAddressEdit* ControlBuilder::IpAddress(int id, DuRect r) const { return Add<IpAddressEdit>(id, r); }

QRadioButton* ControlBuilder::Radio(int id, const QString& text, DuRect r) const {
    auto* b = new QRadioButton(text, parent_);
    // Click focus without tab focus is what removes the tab stop.
    b->setFocusPolicy(Qt::ClickFocus);
    SetControlId(b, id);
    Place(b, r);
    return b;
}

QGroupBox* ControlBuilder::Group(const QString& text, DuRect r) const {
    auto* g = new QGroupBox(text, parent_);
    Place(g, r);
    g->lower();  // it must not cover the controls inside it
    return g;
}

QGroupBox* ControlBuilder::FrameOver(int id, const QString& text, DuRect r) const {
    auto* g = new QGroupBox(text, parent_);
    SetControlId(g, id);
    g->setAttribute(Qt::WA_TransparentForMouseEvents);
    g->setFocusPolicy(Qt::NoFocus);
    // A template group box has its frame's top line through the middle of
    // its title; the widget style would put the title above the frame.
    const int half = QFontMetrics(parent_->font()).height() / 2;
    // With a font 14 pixels high the frame starts 7 pixels down, while the title starts at the top
    // of the margin and so straddles the line; its window-coloured background hides the line
    // behind the text.
    g->setStyleSheet(QStringLiteral("QGroupBox { border: 1px solid palette(mid); border-radius: 2px;"
                                    " margin-top: %1px; }"
                                    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                                    " left: %2px; padding: 0px 2px; background-color: palette(window); }")
                         .arg(half)
                         .arg(units_.X(4)));
    Place(g, r);
    return g;
}

}  // namespace quorwin::platform
