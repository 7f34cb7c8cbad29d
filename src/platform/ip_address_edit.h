// SPDX-License-Identifier: GPL-3.0-or-later
// A dotted-quad address field: four number boxes of up to three digits.
//
//   value()          the address in host order (first number most
//                    significant); blank boxes count as 0, so an empty field
//                    is 0.
//   setValue(a)      shows the four numbers of `a`; setValue(0) shows 0.0.0.0.
//   clear()          empties all four boxes.
//   isBlank()        true when all four boxes are empty.
//   blankFields()    how many of the four boxes are empty.
//   field(i)         the i-th box (0..3), for focus and tests.
// Typing "." or a third digit moves on to the next box; a number over 255 is
// cut back to 255 when the box is left. Emits changed() on every edit.
#pragma once

#include <QFrame>
#include <array>
#include <cstdint>

class QLineEdit;

namespace quorwin::platform {

class IpAddressEdit : public QFrame {
    Q_OBJECT
public:
    explicit IpAddressEdit(QWidget* parent = nullptr);
    ~IpAddressEdit() override;

    uint32_t value() const;
    void setValue(uint32_t host_order_address);
    void clear();
    bool isBlank() const { return blankFields() == 4; }
    int blankFields() const;
    QLineEdit* field(int i) const { return fields_.at(static_cast<std::size_t>(i)); }

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayOut();
    void Clamp(int i);
    int IndexOf(QObject* o) const;

    std::array<QLineEdit*, 4> fields_{};
};

}  // namespace quorwin::platform
