// SPDX-License-Identifier: GPL-3.0-or-later
// Remembers, once, where every control of a dialog stood and how large the
// dialog was, and afterwards moves and sizes each control for the dialog's
// present size. Per axis a control keeps its size, its near (left/top) edge,
// or the distance of its far (right/bottom) edge from the dialog's far edge;
// what is not kept scales with the dialog.
//
// The dialog's size is its widget size (menu bar included, window-manager frame
// excluded: the frame appears only after the window is shown and would skew
// every ratio). Controls are recorded in the coordinates of their parent, the
// dialog's client area.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <vector>

class CControlResizer {
public:
    enum Flags : int {
        RSZ_KEEP_SIZE = 1,
        RSZ_KEEP_NEAR = 2,
        RSZ_KEEP_FAR = 4,
    };

    // Forgets every entry; records the dialog's size and one entry (flags 0)
    // per direct child of `client` (the dialog itself when null), first child
    // first. A null dialog leaves the list empty and Move inert.
    void Register(QWidget* dialog, QWidget* client = nullptr);
    // Appends an entry for a control created after Register (no duplicate check).
    void AddControl(QWidget* child);
    // 1 when an entry was found and changed, 0 otherwise.
    int SetFlags(QWidget* child, int x_flags, int y_flags);
    int SetFlagsById(int id, int x_flags, int y_flags);
    // Every entry whose widget's class name equals `class_name`; returns how many.
    int SetFlagsByClass(const char* class_name, int x_flags, int y_flags);
    int SetFlagsAll(int x_flags, int y_flags);
    // Repositions every recorded control for the dialog's present size, always
    // from the recorded geometry, so rounding never accumulates.
    void Move();

    // One axis of Move: the recorded edges, the flags, the size difference and
    // the size ratio give the new edges.
    static void MoveAxis(int near_edge, int far_edge, int flags, int delta, double ratio,
                         int* new_near, int* new_far);

    int EntryCount() const { return static_cast<int>(entries_.size()); }
    QSize RecordedSize() const { return QSize(dialog_w0_, dialog_h0_); }

private:
    struct ResizeEntry {
        int left = 0, top = 0, right = 0, bottom = 0;  // right/bottom exclusive
        QPointer<QWidget> window;
        int x_flags = 0;
        int y_flags = 0;
    };
    void Append(QWidget* child);

    std::vector<ResizeEntry> entries_;
    QPointer<QWidget> dialog_;
    QPointer<QWidget> client_;
    int dialog_w0_ = 0;
    int dialog_h0_ = 0;
};
