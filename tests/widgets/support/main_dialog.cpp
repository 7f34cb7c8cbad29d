/*
 * Builds the dialog on a session whose transport is a fake, so a test can queue datagrams and read
 * the resulting rows back as text.
 */
#include "support/main_dialog.h"

#include <QTreeWidget>

#include "protocol/session_params.h"

namespace testsupport {

quorwin::SessionParams TestSession() {
    quorwin::SessionParams p;
    p.local_port = 19840;
    p.product_id = kTestProductId;
    p.remote_port = 19842;
    return p;
}

FakeSession::FakeSession() {
    auto owned = std::make_unique<quorwin::test::FakeManagementTransport>();
    // Taken before the move, which leaves `owned` null; ownership passes to the session, so this
    // pointer does not keep the transport alive.
    transport = owned.get();
    session = std::make_unique<quorwin::Session>(std::move(owned));
    session->SetSessionParams(TestSession());
    transport->Open(TestSession().local_port);
}

MainDialogFixture::MainDialogFixture()
    : session(*fake.session), transport(fake.transport),
      dlg(std::make_unique<COrvandelDlg>(session, &messages)) {
    dlg->InitForTesting();
}

MainDialogFixture::~MainDialogFixture() {
    // The window goes before the session it works on.
    dlg.reset();
}

void MainDialogFixture::Deliver(const std::vector<uint8_t>& datagram) {
    // Queued first, since the next call has the dialog read what is waiting.
    transport->QueueDatagram(datagram);
    dlg->OnManagementReadable();
}

QStringList RowTexts(const QTreeWidget* list, int row) {
    QStringList out;
    const QTreeWidgetItem* item = list->topLevelItem(row);
    // Null for a row out of range: the result is then an empty list.
    if (!item) return out;
    for (int c = 0; c < list->columnCount(); ++c) out << item->text(c);
    return out;
}

QStringList ColumnTexts(const QTreeWidget* list, int column) {
    QStringList out;
    // Follows the items' current order, so sorting them changes the result.
    for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(column);
    return out;
}

}  // namespace testsupport
