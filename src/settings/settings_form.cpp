#include "settings_form.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "protocol/message.h"
#include "platform/ip_address_edit.h"
#include "platform/message_box.h"
#include "platform/switch_text.h"

namespace quorwin::settings {

TemplateForm::TemplateForm(QDialog* dlg, const QString& caption, int width_du, int height_du)
    : dlg_(dlg) {
    const QFont font = quorwin::platform::DialogFont();
    dlg_->setFont(font);
    units_ = quorwin::platform::DialogUnits::ForFont(font);
    dlg_->setWindowTitle(caption);
    dlg_->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint);
    dlg_->setFixedSize(units_.Size(width_du, height_du));
}

void TemplateForm::Place(QWidget* w, DuRect r) const {
    quorwin::platform::PlaceControl(w, units_, r.x, r.y, r.w, r.h);
}

QPushButton* TemplateForm::Button(int id, const QString& text, DuRect r) {
    auto* b = new QPushButton(text, dlg_);
    b->setAutoDefault(false);
    b->setDefault(false);
    quorwin::platform::SetControlId(b, id);
    Place(b, r);
    return b;
}

QLabel* TemplateForm::Static(const QString& text, DuRect r) {
    auto* l = new QLabel(text, dlg_);
    Place(l, r);
    return l;
}

QLineEdit* TemplateForm::Edit(int id, DuRect r, bool password, bool read_only) {
    auto* e = new QLineEdit(dlg_);
    if (password) e->setEchoMode(QLineEdit::Password);
    if (read_only) {
        e->setReadOnly(true);
        e->setFrame(false);
    }
    quorwin::platform::SetControlId(e, id);
    Place(e, r);
    return e;
}

quorwin::platform::IpAddressEdit* TemplateForm::IpAddress(int id, DuRect r) {
    auto* e = new quorwin::platform::IpAddressEdit(dlg_);
    quorwin::platform::SetControlId(e, id);
    Place(e, r);
    return e;
}

QRadioButton* TemplateForm::Radio(int id, const QString& text, DuRect r) {
    auto* b = new QRadioButton(text, dlg_);
    b->setFocusPolicy(Qt::ClickFocus);
    quorwin::platform::SetControlId(b, id);
    Place(b, r);
    return b;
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
        event->ignore();
        return true;
    default:
        return false;
    }
}

}  // namespace quorwin::settings
