// SPDX-License-Identifier: GPL-3.0-or-later
// The upgrade list's Status cells: a row's transfer as a bar drawn behind its
// text, so that how far it got stays visible however narrow the column. The
// bar is drawn from two numbers of the cell's item data, never from its
// text; without an image size above 0 the cell is drawn as any other.
#pragma once

#include <QColor>
#include <QStyledItemDelegate>

class QPalette;

namespace quorwin {

// The bytes of the image sent so far and the image's size (qint64).
inline constexpr int kBytesSentRole = Qt::UserRole + 1;
inline constexpr int kImageSizeRole = Qt::UserRole + 2;

class TransferBarDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The share of the cell the bar fills, 0 to 1; below 0 for no bar.
    static double Share(const QModelIndex& index);
    // Light behind the text of a row, darker than the selection behind the
    // text of the selected one: the text stays readable on both.
    static QColor BarColour(const QPalette& palette, bool selected);
};

}  // namespace quorwin
