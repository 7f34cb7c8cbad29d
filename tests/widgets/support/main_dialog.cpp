#include "support/main_dialog.h"

#include <QTreeWidget>

#include "session_params.h"

namespace testsupport {

quorwin::SessionParams TestSession() {
    quorwin::SessionParams p;
    p.local_port = 19840;
    p.product_id = kTestProductId;
    p.remote_port = 19842;
    return p;
}

MainDialogFixture::MainDialogFixture() : dlg(std::make_unique<COrvandelDlg>()) {
    quorwin::SetSessionParamsForTesting(TestSession());
    dlg->InitForTesting(TestSession());
}

MainDialogFixture::~MainDialogFixture() = default;

QStringList RowTexts(const QTreeWidget* list, int row) {
    QStringList out;
    const QTreeWidgetItem* item = list->topLevelItem(row);
    if (!item) return out;
    for (int c = 0; c < list->columnCount(); ++c) out << item->text(c);
    return out;
}

QStringList ColumnTexts(const QTreeWidget* list, int column) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(column);
    return out;
}

}  // namespace testsupport
