// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings_form.h"

#include <QKeyEvent>
#include <QLineEdit>

#include "protocol/message.h"
#include "platform/message_box.h"
#include "platform/switch_text.h"

namespace quorwin::settings {

// Shared pieces of the settings dialogs: the frame that their constructors build on, conversion
// between field text and record text, the error message for refused input, and the filter for
// Enter and Escape. The dialogs supply their own controls and decide when to call each piece.
quorwin::platform::ControlBuilder SettingsForm(QDialog* dlg, const QString& caption, int width_du, int height_du) {
    quorwin::platform::ControlBuilder form(dlg, quorwin::platform::ControlBuilder::Buttons::NeverDefault);
    dlg->setWindowTitle(caption);
    dlg->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    form.FixSize(width_du, height_du);
    return form;
}

std::u32string Typed(const QLineEdit* edit) { return quorwin::platform::TypedCharacters(edit->text()); }

QString ShownText(const char* field) { return quorwin::platform::SwitchText(field); }

void ShowInputError(MessageSink& messages, const char* text) {
    messages.ShowMessage(text, "Error", quorwin::ICON_ERROR);
}

bool IgnoreEnterAndEscape(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // Qt delivers key events as accepted, so ignore() marks this one as unhandled.
        event->ignore();
        return true;
    default:
        return false;
    }
}

}  // namespace quorwin::settings
