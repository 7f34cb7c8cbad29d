// SPDX-License-Identifier: GPL-3.0-or-later
// What the three settings dialogs share: their frame, their fields' texts,
// their messages and their keys.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

#include "platform/control_builder.h"
#include "platform/message_box.h"
#include "protocol/device_info.h"
#include "protocol/message.h"
#include "protocol/session.h"

class QKeyEvent;
class QLineEdit;

namespace quorwin::settings {

// The id of every settings dialog's "Cancel" button.
inline constexpr int kCancelId = 2;

// Gives a settings dialog its caption, the dialog font and a fixed size (a
// modal frame); the builder makes its controls. Its push buttons never
// become the default button: each dialog decides itself what Enter does.
quorwin::platform::ControlBuilder SettingsForm(QDialog* dlg, const QString& caption, int width_du, int height_du);

// A field's text as characters for the settings rules (platform/switch_text.h).
std::u32string Typed(const QLineEdit* edit);
QString ShownText(const char* field);

// What a settings dialog works with: the session, and where its messages go
// (its own boxes unless the opener redirects them).
class DialogContext {
public:
    DialogContext(Session& session, MessageSink* redirect, QWidget* dlg)
        : session_(session), redirect_(redirect), boxes_(dlg) {}
    Session& session() { return session_; }
    MessageSink& Messages() { return redirect_ ? *redirect_ : boxes_; }

private:
    Session& session_;
    MessageSink* redirect_;
    platform::MessageBoxSink boxes_;
};

// A refused input: an "Error" message; the dialog stays open.
void ShowInputError(MessageSink& messages, const char* text);

// For dialogs that close only through their buttons or the window's close
// command: Return, Enter and Escape are ignored. True when `event` was one
// of them; the caller passes any other key on to QDialog.
bool IgnoreEnterAndEscape(QKeyEvent* event);

}  // namespace quorwin::settings
