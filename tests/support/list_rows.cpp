// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/list_rows.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <algorithm>

namespace testsupport {

// Reads and drives a list through its view's model and selection model, so row numbers are those
// of the model the view shows. The searches and collectors go through RowCount and RowText, and
// count top-level rows only.
int RowCount(const QAbstractItemView* list) { return list->model()->rowCount(); }

QString RowText(const QAbstractItemView* list, int row, int column) {
    return list->model()->index(row, column).data().toString();
}

QStringList RowTexts(const QAbstractItemView* list, int row) {
    QStringList out;
    // A row out of range gives an empty list rather than a list of empty texts.
    if (row < 0 || row >= RowCount(list)) return out;
    for (int c = 0; c < list->model()->columnCount(); ++c) out << RowText(list, row, c);
    return out;
}

QStringList ColumnTexts(const QAbstractItemView* list, int column) {
    QStringList out;
    for (int r = 0; r < RowCount(list); ++r) out << RowText(list, r, column);
    return out;
}

int RowWithText(const QAbstractItemView* list, int column, const QString& text) {
    for (int r = 0; r < RowCount(list); ++r) {
        // The whole text must match, case included.
        if (RowText(list, r, column) == text) return r;
    }
    return -1;
}

void SetRowText(QAbstractItemView* list, int row, int column, const QString& text) {
    list->model()->setData(list->model()->index(row, column), text);
}

void SelectRow(QAbstractItemView* list, int row) {
    // Select without Clear keeps the rows already selected, so repeated calls build up a multiple
    // selection.
    list->selectionModel()->select(list->model()->index(row, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

QList<int> SelectedRows(const QAbstractItemView* list) {
    QList<int> rows;
    for (const QModelIndex& i : list->selectionModel()->selectedRows()) rows << i.row();
    // The selection model promises no row order, so the rows are sorted here.
    std::sort(rows.begin(), rows.end());
    return rows;
}

QRect RowRect(const QAbstractItemView* list, int row) { return list->visualRect(list->model()->index(row, 0)); }

}  // namespace testsupport
