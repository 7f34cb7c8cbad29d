// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/message_box.h"

#include <QMessageBox>

namespace quorwin::platform {

namespace {

QMessageBox::Icon IconOf(int icon) {
    switch (icon) {
    case ICON_ERROR: return QMessageBox::Critical;
    case ICON_WARNING: return QMessageBox::Warning;
    case ICON_INFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

}  // namespace

void ShowMessageBox(QWidget* owner, const Message& m) {
    const QString caption = m.caption.empty() ? QString::fromLatin1(kApplicationTitle)
                                              : QString::fromLatin1(m.caption.data(), qsizetype(m.caption.size()));
    // On the heap and watched: closing the owner while the box is open (the
    // main window's Exit closes the upgrade window) deletes the box with it.
    QPointer<QMessageBox> box = new QMessageBox(
        IconOf(m.icon), caption, QString::fromLatin1(m.text.data(), qsizetype(m.text.size())), QMessageBox::Ok, owner);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    box->exec();
    delete box.data();
}

void MessageBoxSink::ShowMessage(const std::string& text, const std::string& caption, int icon) {
    ShowMessageBox(owner_.data(), Message{text, caption, icon});
}

}  // namespace quorwin::platform
