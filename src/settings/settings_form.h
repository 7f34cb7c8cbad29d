// Building the settings dialogs from their templates: each control at its
// rectangle in dialog units, its id as object name, created in tab order.
#pragma once

#include <QDialog>
#include <QString>

#include "device_info.h"
#include "platform/dialog_units.h"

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

// A field's text as the bytes it stands for: texts from and to switches are
// bytes, one Latin-1 character each.
std::string TextBytes(const QLineEdit* edit);
QString ShownText(const char* field);

// The owner value of a dialog's own message boxes.
const void* OwnerOf(const QWidget* dlg);

// A refused input: an "Error" box owned by the dialog, which stays open.
void ShowInputError(const QWidget* dlg, const char* text);

// For dialogs that close only through their buttons or the window's close
// command: Return, Enter and Escape are ignored. True when `event` was one
// of them; the caller passes any other key on to QDialog.
bool IgnoreEnterAndEscape(QKeyEvent* event);

}  // namespace quorwin::settings
