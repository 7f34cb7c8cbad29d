// SPDX-License-Identifier: GPL-3.0-or-later
// Works a modal dialog that the code under test opens with exec(): the
// driver is armed first, then the command that opens the dialog is called.
//
//   ModalOutcome seen;
//   DriveModal([](QDialog* d) { ...click... }, &seen);
//   main->OnPasswordChange();       // returns once the dialog is closed
//   QVERIFY(seen.shown);
//
// A dialog that never shows up is rejected after kModalTimeoutMs, and one
// that `act` leaves open is rejected right after it, so a test never hangs.
#pragma once

#include <QString>
#include <functional>

class QDialog;
class QWidget;

namespace testsupport {

inline constexpr int kModalTimeoutMs = 20000;

struct ModalOutcome {
    bool shown = false;          // `act` ran on a visible modal dialog
    bool closed_by_act = false;  // and the dialog was hidden when it returned
};

void DriveModal(const std::function<void(QDialog*)>& act, ModalOutcome* outcome = nullptr);

// What a message box showed; `seen` as DriveModal reports it.
struct ShownBox {
    QString text, title;
    int icon = -1;  // QMessageBox::Icon
    Qt::TextFormat format = Qt::AutoText;
    Qt::WindowModality modality = Qt::NonModal;
    QWidget* parent = nullptr;
    ModalOutcome seen;
};
// Arms the driver for the next message box: records it, then presses OK.
void DriveMessageBox(ShownBox* shown);

}  // namespace testsupport
