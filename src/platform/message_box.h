// SPDX-License-Identifier: GPL-3.0-or-later
// The user-facing side of the core's messages: each becomes a QMessageBox
// with the message's caption (the application's title when it has none),
// icon (16 error, 48 warning, 64 information) and text, read as Latin-1
// bytes, window-modal over its owner so the other top-level windows stay
// usable.
#pragma once

#include <QPointer>
#include <QWidget>

#include "protocol/message.h"

namespace quorwin::platform {

// The caption of a message given without one.
inline constexpr const char* kApplicationTitle = "Quorwin Discovery";

// Shows one message now and returns when it is closed. The owner may be
// destroyed meanwhile (its box goes with it); callers check what they still
// hold afterwards.
void ShowMessageBox(QWidget* owner, const Message& m);

// The sink a window hands to the core.
class MessageBoxSink : public MessageSink {
public:
    explicit MessageBoxSink(QWidget* owner) : owner_(owner) {}
    void ShowMessage(const std::string& text, const std::string& caption, int icon) override;

private:
    QPointer<QWidget> owner_;
};

}  // namespace quorwin::platform
