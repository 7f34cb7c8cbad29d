#include "message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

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

QWidget* OwnerWidget(const void* owner) {
    if (!owner) return nullptr;
    const auto widgets = QApplication::allWidgets();
    for (QWidget* w : widgets) {
        if (static_cast<const void*>(w) == owner) return w;
    }
    return nullptr;
}

void ShowMessageBox(const Message& m) {
    QWidget* owner = OwnerWidget(m.owner);
    const QString caption = m.caption.empty() ? QString::fromLatin1(kApplicationTitle)
                                              : QString::fromLatin1(m.caption.data(), qsizetype(m.caption.size()));
    QMessageBox box(IconOf(m.icon), caption,
                    QString::fromLatin1(m.text.data(), qsizetype(m.text.size())),
                    QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    box.exec();
}

void InstallMessageBoxSink() {
    SetMessageSink([](const Message& m) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        if (QThread::currentThread() == app->thread()) {
            ShowMessageBox(m);
        } else {
            QMetaObject::invokeMethod(app, [m] { ShowMessageBox(m); },
                                      Qt::BlockingQueuedConnection);
        }
    });
}

MessageRecorder::MessageRecorder() {
    previous_ = SetMessageSink([this](const Message& m) {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(m);
    });
}

std::vector<Message> MessageRecorder::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

void MessageRecorder::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
}

MessageRecorder::~MessageRecorder() { SetMessageSink(std::move(previous_)); }

int MessageRecorder::count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Message& m : messages_) n += (m.text == text) ? 1 : 0;
    return n;
}

}  // namespace quorwin::platform
