// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/device_list_model.h"

#include <QByteArray>
#include <algorithm>
#include <numeric>

DeviceListModel::DeviceListModel(QObject* parent) : QAbstractTableModel(parent) {}

void DeviceListModel::SetColumns(const QStringList& titles, const std::vector<Qt::Alignment>& alignments) {
    beginResetModel();
    titles_ = titles;
    alignments_ = alignments;
    // Missing alignments become left and surplus ones are cut, so headerData can index alignments_
    // with any section that has a title.
    alignments_.resize(static_cast<std::size_t>(titles_.size()), Qt::AlignLeft);
    endResetModel();
}

// A valid parent is a cell, and cells have no children in a flat table.
int DeviceListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : VisibleCount(); }

int DeviceListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(titles_.size());
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
    // Waiting rows sit at or past VisibleCount, so they read as empty here until they are
    // inserted.
    if (!index.isValid() || index.row() >= VisibleCount() || index.column() >= kColumns) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) return row.texts[index.column()];
    if (role == Qt::UserRole && index.column() == 0) return row.datum;
    return {};
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= titles_.size()) return {};
    if (role == Qt::DisplayRole) return titles_[section];
    if (role == Qt::TextAlignmentRole) {
        return static_cast<int>(alignments_[static_cast<std::size_t>(section)] | Qt::AlignVCenter);
    }
    return {};
}

bool DeviceListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= VisibleCount() || index.column() >= kColumns) return false;
    if (role != Qt::EditRole && role != Qt::DisplayRole) return false;
    Row& row = rows_[static_cast<std::size_t>(index.row())];
    row.texts[index.column()] = value.toString();
    // Without its key, RowKey refuses the row and RowsWithKey passes over it. SetRowTexts leaves
    // the flag alone.
    if (index.column() == 0) row.keyed = false;
    emit dataChanged(index, index, {Qt::DisplayRole});
    return true;
}

// `row` must lie within 0 to AllRowCount() - 1, as it is not checked; `key` is left untouched when
// the result is false.
bool DeviceListModel::RowKey(int row, Mac* key) const {
    const Row& r = rows_[static_cast<std::size_t>(row)];
    if (!r.keyed) return false;
    *key = r.key;
    return true;
}

std::vector<int> DeviceListModel::RowsWithKey(const Mac& key) const {
    std::vector<int> found;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].keyed && rows_[i].key == key) found.push_back(static_cast<int>(i));
    }
    return found;
}

void DeviceListModel::SetRowTexts(int row, const Texts& texts) {
    Row& r = rows_[static_cast<std::size_t>(row)];
    r.texts = texts;
    // A waiting row is seen with its latest texts when it goes in.
    if (row < VisibleCount()) emit dataChanged(index(row, 0), index(row, kColumns - 1), {Qt::DisplayRole});
}

void DeviceListModel::AppendRow(const Mac& key, const Texts& texts) {
    Row r;
    r.texts = texts;
    // Taken before the row is stored and counting waiting rows: with 3 visible and 2 waiting, the
    // new row gets 5. Sorting moves the datum along with its row.
    r.datum = AllRowCount();
    r.key = key;
    r.keyed = true;
    if (batch_depth_ > 0) {
        rows_.push_back(std::move(r));
        // Growing together with rows_ keeps VisibleCount unchanged, so no signal is due yet.
        ++waiting_;
        return;
    }
    CommitWaitingRows();
    const int at = VisibleCount();
    beginInsertRows(QModelIndex(), at, at);
    rows_.push_back(std::move(r));
    endInsertRows();
}

void DeviceListModel::Clear() {
    beginResetModel();
    rows_.clear();
    // The batch depth stays, so rows added after a Clear inside a batch still wait.
    waiting_ = 0;
    endResetModel();
}

void DeviceListModel::EndBatch() {
    // A surplus EndBatch leaves the depth at 0.
    if (batch_depth_ > 0) --batch_depth_;
    if (batch_depth_ == 0) CommitWaitingRows();
}

void DeviceListModel::CommitWaitingRows() {
    if (waiting_ == 0) return;
    const int first = VisibleCount();
    beginInsertRows(QModelIndex(), first, first + waiting_ - 1);
    // The rows are already in rows_; zeroing the count is what makes them visible, so it has to
    // happen between the begin and end calls. With 12 rows of which 5 wait, rows 7 to 11 are
    // announced.
    waiting_ = 0;
    endInsertRows();
}

void DeviceListModel::SortRows(int column, bool ascending) {
    if (column < 0 || column >= kColumns) return;
    // Waiting rows must be the tail of rows_, and sorting would mix them with the visible ones.
    CommitWaitingRows();
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const std::size_t n = rows_.size();
    std::vector<QByteArray> keys(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = rows_[i].texts[column].toLatin1();
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    // QByteArray orders by unsigned bytes, a prefix first: strcmp's order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        // Descending swaps the operands instead of reversing the result, so equal texts keep their
        // order both ways.
        return ascending ? keys[static_cast<std::size_t>(a)] < keys[static_cast<std::size_t>(b)]
                         : keys[static_cast<std::size_t>(b)] < keys[static_cast<std::size_t>(a)];
    });
    std::vector<Row> sorted;
    sorted.reserve(n);
    std::vector<int> moved_to(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The inverse of `order`: old row to new row. An order of {2, 0, 1} gives moved_to {1, 2,
        // 0}.
        moved_to[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
        sorted.push_back(std::move(rows_[static_cast<std::size_t>(order[i])]));
    }
    rows_ = std::move(sorted);
    // The selection and the current row follow their switches.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    // `to` must match `from` entry by entry, since changePersistentIndexList pairs them by
    // position.
    for (const QModelIndex& i : from) to << index(moved_to[static_cast<std::size_t>(i.row())], i.column());
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
