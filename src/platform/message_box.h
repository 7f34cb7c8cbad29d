// The user-facing side of quorwin::ShowMessage.
//
//   InstallMessageBoxSink()   main() calls it once: every message becomes a
//                             QMessageBox with the message's caption, icon
//                             (16 error, 48 warning, 64 information) and owner,
//                             its text read as Latin-1 bytes.
//   MessageOwner(widget)      the owner value a dialog passes to ShowMessage.
//   OwnerWidget(owner)        back from that value to a live widget, or null.
//   MessageRecorder           test hook: while it lives, messages are appended
//                             to messages() instead of being shown (from any
//                             thread).
// A message from a thread other than the GUI thread is shown by the GUI thread
// while the sender waits, since widgets live on one thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <mutex>
#include <vector>

#include "message.h"

namespace quorwin::platform {

// The caption of a message given without one: the application's title.
inline constexpr const char* kApplicationTitle = "Quorwin Discovery";

void InstallMessageBoxSink();

// Shows one message now, in a modal box (window-modal over its owner, so the
// other top-level windows stay usable).
void ShowMessageBox(const Message& m);

inline const void* MessageOwner(const QWidget* w) { return static_cast<const void*>(w); }
// Looks the value up among the application's widgets, so a stale owner is
// never dereferenced.
QWidget* OwnerWidget(const void* owner);

class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    std::vector<Message> messages() const;
    void clear();
    // How many recorded messages have exactly this text.
    int count(const std::string& text) const;
    bool contains(const std::string& text) const { return count(text) > 0; }

private:
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
    MessageSink previous_;
};

}  // namespace quorwin::platform
