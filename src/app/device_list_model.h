// SPDX-License-Identifier: GPL-3.0-or-later
// The device list's rows: the switch each stands for (its MAC, the key the
// device table finds it by), ten texts each, in the order the list shows
// them, and the datum each row was given when it was added (its index then).
// The texts are only shown and copied; what a command does with a row it
// takes from the table, through the row's key. The
// main window's view shows them through a filter proxy that keeps this
// order; a header click reorders the rows here, byte-wise, so rows added
// after a sort still go to the end.
//
// A burst of discovery replies goes in as one change: between BeginBatch and
// EndBatch new rows wait aside (they are found, counted and refreshed like
// the others, but the views do not see them yet) and EndBatch inserts them
// all at once.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <vector>

class DeviceListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumns = 10;
    using Texts = std::array<QString, kColumns>;
    using Mac = std::array<uint8_t, 6>;

    explicit DeviceListModel(QObject* parent = nullptr);

    // The column titles and their alignments; the list has no columns before.
    void SetColumns(const QStringList& titles, const std::vector<Qt::Alignment>& alignments);

    // Rows the views see.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // DisplayRole: the text; Qt::UserRole of column 0: the row's datum.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // A cell's text (DisplayRole or EditRole). A MAC written over the first
    // column is not the switch's: the row then stands for none.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Every row, the ones waiting in a batch after the others.
    int AllRowCount() const { return static_cast<int>(rows_.size()); }
    const QString& Text(int row, int column) const { return rows_[static_cast<std::size_t>(row)].texts[column]; }
    int Datum(int row) const { return rows_[static_cast<std::size_t>(row)].datum; }
    // The switch the row stands for; false when none.
    bool RowKey(int row, Mac* key) const;
    // The rows (of all) that stand for the switch `key`, top to bottom.
    std::vector<int> RowsWithKey(const Mac& key) const;

    // Replaces a row's texts, its switch and datum kept.
    void SetRowTexts(int row, const Texts& texts);
    // Adds a row for the switch `key` at the end, with the number of rows
    // before it as its datum.
    void AppendRow(const Mac& key, const Texts& texts);
    // Removes every row, waiting ones included.
    void Clear();

    // Nested: rows added until the outermost EndBatch wait aside.
    void BeginBatch() { ++batch_depth_; }
    void EndBatch();
    // Inserts the waiting rows now (before anything is shown over the list).
    void CommitWaitingRows();

    // Stable: rows whose texts are equal keep their order. Compares the bytes
    // of the texts (Latin-1), unsigned and case-sensitive, as strcmp does.
    void SortRows(int column, bool ascending);

private:
    struct Row {
        Texts texts;
        int datum = 0;
        Mac key{};
        bool keyed = false;
    };
    int VisibleCount() const { return static_cast<int>(rows_.size()) - waiting_; }

    std::vector<Row> rows_;  // the views' rows, then the waiting ones
    int waiting_ = 0;
    int batch_depth_ = 0;
    QStringList titles_;
    std::vector<Qt::Alignment> alignments_;
};
