// SPDX-License-Identifier: GPL-3.0-or-later
#include "control_resizer.h"

#include <QMetaObject>
#include <cstring>

#include "platform/dialog_units.h"

// Lays out a dialog's children again when its size changes. Register records the dialog's size and
// its children's edges, the SetFlags calls choose how those edges behave, and Move computes new
// geometry from the record. Move leaves the record untouched, so rounding does not build up and
// the registered size gives back the registered layout. Registering again drops earlier entries
// with their flags, so flags are set afterwards.
void CControlResizer::Register(QWidget* dialog, QWidget* client) {
    dialog_ = dialog;
    client_ = client ? client : dialog;
    entries_.clear();
    dialog_w0_ = dialog_h0_ = 0;
    if (!dialog_) return;
    dialog_w0_ = dialog_->width();
    dialog_h0_ = dialog_->height();
    for (QObject* o : client_->children()) {
        if (o->isWidgetType()) Append(static_cast<QWidget*>(o));
    }
}

void CControlResizer::Append(QWidget* child) {
    ResizeEntry e;
    const QRect g = child->geometry();
    e.left = g.x();
    e.top = g.y();
    // One past the last pixel, unlike QRect::right(), so right minus left is the width.
    e.right = g.x() + g.width();
    e.bottom = g.y() + g.height();
    e.window = child;
    entries_.push_back(e);
}

// The child's present geometry is paired with the size Register recorded, so add it while the
// dialog still has that size.
void CControlResizer::AddControl(QWidget* child) {
    if (dialog_ && child) Append(child);
}

int CControlResizer::SetFlags(QWidget* child, int x_flags, int y_flags) {
    if (!child) return 0;
    for (ResizeEntry& e : entries_) {
        if (e.window == child) {
            e.x_flags = x_flags;
            e.y_flags = y_flags;
            return 1;
        }
    }
    return 0;
}

int CControlResizer::SetFlagsById(int id, int x_flags, int y_flags) {
    if (!client_) return 0;
    return SetFlags(quorwin::platform::FindControl(client_.data(), id), x_flags, y_flags);
}

// Matches the exact class name, not base classes, and returns how many entries changed.
int CControlResizer::SetFlagsByClass(const char* class_name, int x_flags, int y_flags) {
    int n = 0;
    for (ResizeEntry& e : entries_) {
        if (e.window && std::strcmp(e.window->metaObject()->className(), class_name) == 0) {
            e.x_flags = x_flags;
            e.y_flags = y_flags;
            ++n;
        }
    }
    return n;
}

int CControlResizer::SetFlagsAll(int x_flags, int y_flags) {
    for (ResizeEntry& e : entries_) {
        e.x_flags = x_flags;
        e.y_flags = y_flags;
    }
    return 1;
}

// Example: edges 20 and 60, width 200 to 300 (delta 100, ratio 1.5). No flags give 30 and 90,
// KEEP_SIZE 30 and 70, KEEP_SIZE with KEEP_FAR 120 and 160, KEEP_NEAR with KEEP_FAR 20 and 160.
void CControlResizer::MoveAxis(int near_edge, int far_edge, int flags, int delta, double ratio,
                               int* new_near, int* new_far) {
    // Products are truncated toward zero, as a conversion of a double does.
    if (flags & RSZ_KEEP_NEAR) {
        *new_near = near_edge;
    } else if ((flags & RSZ_KEEP_SIZE) && (flags & RSZ_KEEP_FAR)) {
        *new_near = near_edge + delta;
    } else {
        *new_near = static_cast<int>(near_edge * ratio);
    }
    if (flags & RSZ_KEEP_FAR) {
        *new_far = far_edge + delta;
    } else if (flags & RSZ_KEEP_SIZE) {
        *new_far = *new_near + (far_edge - near_edge);
    } else {
        *new_far = static_cast<int>(far_edge * ratio);
    }
}

void CControlResizer::Move() {
    // A zero recorded size has no ratio: such a registration moves nothing.
    if (!dialog_ || dialog_w0_ == 0 || dialog_h0_ == 0) return;
    const int w = dialog_->width();
    const int h = dialog_->height();
    const int dw = w - dialog_w0_;
    const int dh = h - dialog_h0_;
    // Ratios follow the dialog's size, even when the children belong to a separate client widget.
    const double rx = static_cast<double>(w) / static_cast<double>(dialog_w0_);
    const double ry = static_cast<double>(h) / static_cast<double>(dialog_h0_);
    for (const ResizeEntry& e : entries_) {
        if (!e.window) continue;  // destroyed since: nothing to move
        int l, r, t, b;
        MoveAxis(e.left, e.right, e.x_flags, dw, rx, &l, &r);
        MoveAxis(e.top, e.bottom, e.y_flags, dh, ry, &t, &b);
        e.window->setGeometry(l, t, r - l, b - t);
    }
}
