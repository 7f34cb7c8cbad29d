// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/modal_driver.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QTimer>

namespace testsupport {

// Arms two timers that fire inside the event loop of a later exec(): one polls every 10 ms for a
// visible modal dialog, the other ends the wait. Whichever finishes first stops the other and
// schedules both for deletion. `act` is copied into the timer, but `outcome` is kept as a pointer
// and must outlive the run.
void DriveModal(const std::function<void(QDialog*)>& act, ModalOutcome* outcome) {
    auto* poll = new QTimer;
    auto* deadline = new QTimer;
    poll->setInterval(10);
    deadline->setSingleShot(true);
    QObject::connect(poll, &QTimer::timeout, [=] {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible()) return;
        // Both timers stop before `act` runs, so an event loop nested in it cannot start the
        // driver again.
        poll->stop();
        deadline->stop();
        // `act` may end the dialog's owner, and the dialog with it.
        const QPointer<QDialog> alive(dlg);
        act(dlg);
        const bool closed = !alive || !alive->isVisible();
        if (outcome) *outcome = ModalOutcome{true, closed};
        if (!closed) alive->reject();  // a refusal keeps it open: close it
        poll->deleteLater();
        deadline->deleteLater();
    });
    QObject::connect(deadline, &QTimer::timeout, [=] {
        poll->stop();
        // `outcome` is not written on this path, so `shown` keeps its default of false.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isModal()) d->reject();
        }
        poll->deleteLater();
        deadline->deleteLater();
    });
    poll->start();
    deadline->start(kModalTimeoutMs);
}

void DriveMessageBox(ShownBox* shown) {
    DriveModal(
        [shown](QDialog* d) {
            auto* box = qobject_cast<QMessageBox*>(d);
            // Another kind of dialog leaves the texts unset, and DriveModal then rejects it.
            if (!box) return;
            shown->text = box->text();
            shown->title = box->windowTitle();
            shown->icon = int(box->icon());
            shown->format = box->textFormat();
            shown->modality = box->windowModality();
            shown->parent = box->parentWidget();
            box->button(QMessageBox::Ok)->click();
        },
        &shown->seen);
}

}  // namespace testsupport
