// SPDX-License-Identifier: GPL-3.0-or-later
#include "ip_address_edit.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QRegularExpressionValidator>
#include <QResizeEvent>
#include <algorithm>
#include <vector>

namespace quorwin::platform {

namespace {
// Joins four line edits into one address field. A key reaches eventFilter first, which handles
// separators and Backspace across boxes; what it lets through goes to the line edit and its
// validator, and the textEdited handler then moves on after a third digit and emits changed().
// Clamp rewrites a number over 255, while value() applies the same limit without touching the
// text. The dots are kept in no member: LayOut finds them among the children and relies on their
// creation order, so another QLabel child would be taken for a dot.
std::vector<QLabel*> DotsOf(const QWidget* w) {
    std::vector<QLabel*> dots;
    for (QObject* o : w->children()) {
        if (auto* l = qobject_cast<QLabel*>(o)) dots.push_back(l);
    }
    return dots;
}
}  // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QFrame(parent) {
    // Looks like one edit box: a sunken frame, the boxes inside without frames.
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto* validator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        auto* e = new QLineEdit(this);
        e->setFrame(false);
        e->setAlignment(Qt::AlignCenter);
        e->setMaxLength(3);
        e->setValidator(validator);
        e->installEventFilter(this);
        fields_[i] = e;
        // textEdited follows the user's edits but not setText, so setValue and clear move no focus
        // and emit changed() themselves. Typing 300 in one of the first three boxes emits twice,
        // once from Clamp and once below.
        connect(e, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            if (text.size() == 3 && i + 1 < fields_.size()) {
                Clamp(static_cast<int>(i));
                fields_[i + 1]->setFocus();
                fields_[i + 1]->selectAll();
            }
            emit changed();
        });
        connect(e, &QLineEdit::editingFinished, this, [this, i] { Clamp(static_cast<int>(i)); });
        if (i + 1 < fields_.size()) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setAlignment(Qt::AlignCenter);
        }
    }
    // Focus given to the whole widget lands in the first box.
    setFocusProxy(fields_[0]);
    LayOut();
}

IpAddressEdit::~IpAddressEdit() {
    // The boxes outlive this part of the object: losing focus as they go
    // would call back into a widget that is no longer an IpAddressEdit.
    for (QLineEdit* e : fields_) {
        e->removeEventFilter(this);
        disconnect(e, nullptr, this, nullptr);
    }
}

uint32_t IpAddressEdit::value() const {
    uint32_t v = 0;
    for (QLineEdit* e : fields_) {
        // The last box can hold 999 until editing ends, as its third digit does not call Clamp; it
        // reads as 255 meanwhile.
        const uint32_t n = e->text().isEmpty() ? 0u : std::min(e->text().toUInt(), 255u);
        // Boxes 10, blank, 0 and 1 build 0x0A000001, the same value as 10.0.0.1.
        v = (v << 8) | n;
    }
    return v;
}

void IpAddressEdit::setValue(uint32_t a) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        // The shifts run 24, 16, 8, 0, so 0xC0A8010A shows 192, 168, 1 and 10.
        fields_[i]->setText(QString::number((a >> (24 - 8 * i)) & 0xFF));
    }
    emit changed();
}

void IpAddressEdit::clear() {
    for (QLineEdit* e : fields_) e->clear();
    emit changed();
}

int IpAddressEdit::blankFields() const {
    int n = 0;
    for (QLineEdit* e : fields_) n += e->text().isEmpty() ? 1 : 0;
    return n;
}

void IpAddressEdit::Clamp(int i) {
    QLineEdit* e = fields_.at(static_cast<std::size_t>(i));
    if (!e->text().isEmpty() && e->text().toUInt() > 255) {
        e->setText(QStringLiteral("255"));
        emit changed();
    }
}

int IpAddressEdit::IndexOf(QObject* o) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i] == o) return static_cast<int>(i);
    }
    return -1;
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
    const int i = IndexOf(watched);
    if (i >= 0 && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        QLineEdit* e = fields_[static_cast<std::size_t>(i)];
        if ((key->key() == Qt::Key_Period || key->key() == Qt::Key_Space) && i < 3) {
            // In an empty box the key is swallowed without moving, so a "." typed after a third
            // digit has already moved on does not skip a blank box.
            if (!e->text().isEmpty()) {
                Clamp(i);
                fields_[static_cast<std::size_t>(i + 1)]->setFocus();
                fields_[static_cast<std::size_t>(i + 1)]->selectAll();
            }
            return true;
        }
        // Here Backspace has nothing to delete in its own box, so it only steps to the end of the
        // one before; that box loses no digit until the next press.
        if (key->key() == Qt::Key_Backspace && i > 0 && e->cursorPosition() == 0 && !e->hasSelectedText()) {
            QLineEdit* prev = fields_[static_cast<std::size_t>(i - 1)];
            prev->setFocus();
            prev->setCursorPosition(int(prev->text().size()));
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void IpAddressEdit::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    LayOut();
}

void IpAddressEdit::LayOut() {
    const QRect r = contentsRect();
    const int w = r.width();
    const int h = r.height();
    const int dot = std::max(3, w / 24);
    // A width of 120 gives dots of 5 and boxes of 26, 119 in all, and the spare pixel stays at the
    // right. The minimum keeps the width positive in a very narrow field.
    const int box = std::max(1, (w - 3 * dot) / 4);
    const std::vector<QLabel*> dots = DotsOf(this);
    int x = r.left();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        fields_[i]->setGeometry(x, r.top(), box, h);
        x += box;
        if (i < dots.size()) {
            dots[i]->setGeometry(x, r.top(), dot, h);
            x += dot;
        }
    }
}

}  // namespace quorwin::platform
