// SPDX-License-Identifier: GPL-3.0-or-later
// A list as the user sees it, read and driven through its view: the rows it
// shows (the main window's through its filter), top to bottom. For the main
// window's device list and the upgrade window's list alike.
//
//   RowCount(list)                 rows shown
//   RowText(list, row, column)     one cell's text
//   RowTexts(list, row)            every text of a row
//   ColumnTexts(list, column)      one column's texts, top to bottom
//   RowWithText(list, column, t)   the first row showing t there, or -1
//   SetRowText(list, row, c, t)    puts another text in a cell (a row a
//                                  reply would not write)
//   SelectRow(list, row)           adds the row to the selection
//   SelectedRows(list)             the selected rows, top to bottom
//   RowRect(list, row)             where the row is, in the viewport
#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

class QAbstractItemView;

namespace testsupport {

int RowCount(const QAbstractItemView* list);
QString RowText(const QAbstractItemView* list, int row, int column);
QStringList RowTexts(const QAbstractItemView* list, int row);
QStringList ColumnTexts(const QAbstractItemView* list, int column);
int RowWithText(const QAbstractItemView* list, int column, const QString& text);
void SetRowText(QAbstractItemView* list, int row, int column, const QString& text);
void SelectRow(QAbstractItemView* list, int row);
QList<int> SelectedRows(const QAbstractItemView* list);
QRect RowRect(const QAbstractItemView* list, int row);

}  // namespace testsupport
