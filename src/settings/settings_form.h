// Building the settings dialogs from their templates: each control at its
// rectangle in dialog units, its id as object name, created in tab order.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

#include "platform/dialog_units.h"
#include "platform/message_box.h"
#include "protocol/device_info.h"
#include "protocol/message.h"
#include "protocol/session.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quorwin::platform {
class IpAddressEdit;
}

namespace quorwin::settings {

// The id of every settings dialog's "Cancel" button.
inline constexpr int kCancelId = 2;

struct DuRect {
    int x, y, w, h;
};

class TemplateForm {
public:
    // Gives the dialog its caption, font and fixed size (a modal frame).
    TemplateForm(QDialog* dlg, const QString& caption, int width_du, int height_du);

    // Push buttons never become the default button: each dialog decides itself
    // what Enter does.
    QPushButton* Button(int id, const QString& text, DuRect r);
    QLabel* Static(const QString& text, DuRect r);
    QLineEdit* Edit(int id, DuRect r, bool password, bool read_only = false);
    quorwin::platform::IpAddressEdit* IpAddress(int id, DuRect r);
    // An automatic radio button without tab stop.
    QRadioButton* Radio(int id, const QString& text, DuRect r);

private:
    void Place(QWidget* w, DuRect r) const;

    QDialog* dlg_;
    quorwin::platform::DialogUnits units_;
};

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
