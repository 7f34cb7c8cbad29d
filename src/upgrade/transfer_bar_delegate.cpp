// SPDX-License-Identifier: GPL-3.0-or-later
#include "upgrade/transfer_bar_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <algorithm>

namespace quorwin {

double TransferBarDelegate::Share(const QModelIndex& index) {
    const qint64 size = index.data(kImageSizeRole).toLongLong();
    if (size <= 0) return -1;
    const qint64 sent = std::clamp<qint64>(index.data(kBytesSentRole).toLongLong(), 0, size);
    return static_cast<double>(sent) / static_cast<double>(size);
}

QColor TransferBarDelegate::BarColour(const QPalette& palette, bool selected) {
    const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
    if (selected) return highlight.darker(140);
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    // A third of the way from the list's background to the selection's colour.
    auto mix = [](int from, int to) { return from + (to - from) / 3; };
    return QColor(mix(base.red(), highlight.red()), mix(base.green(), highlight.green()),
                  mix(base.blue(), highlight.blue()));
}

void TransferBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const double share = Share(index);
    if (share < 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    const QWidget* widget = cell.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const bool selected = cell.state & QStyle::State_Selected;

    // The cell's background (the selection's included), the bar over it...
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &cell, painter, widget);
    QRect bar = cell.rect.adjusted(1, 1, -1, -1);
    bar.setWidth(static_cast<int>(bar.width() * share + 0.5));
    if (bar.width() > 0) painter->fillRect(bar, BarColour(cell.palette, selected));

    // ...then the text over the bar, in the colour it has on that background:
    // drawn as unselected, a selected row's text keeps the selection's colour.
    QStyleOptionViewItem text(cell);
    text.backgroundBrush = Qt::NoBrush;
    if (selected) {
        text.state &= ~QStyle::State_Selected;
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            text.palette.setColor(group, QPalette::Text, cell.palette.color(group, QPalette::HighlightedText));
        }
    }
    style->drawControl(QStyle::CE_ItemViewItem, &text, painter, widget);
}

}  // namespace quorwin
