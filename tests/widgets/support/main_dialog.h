// The main window set up for widget tests: the dialog with the test session
// (product id 0x51570001, ports 19840/19842) and no socket, so injected
// replies are handled and nothing is ever sent. Messages are recorded, not
// shown, for as long as the fixture lives.
//
//   MainDialogFixture f;   f.dlg (COrvandelDlg), f.messages (MessageRecorder)
//   f.Inject(bytes)        dispatches one datagram to the dialog
//   f.Add(device)          a discovery reply of that device
//   RowTexts(list, row)    the ten texts of a row
//   ColumnTexts(list, c)   one column's texts, top to bottom
#pragma once

#include <QStringList>
#include <memory>

#include "app/orvandel_dlg.h"
#include "platform/message_box.h"
#include "support/replies.h"

class QTreeWidget;

namespace testsupport {

quorwin::SessionParams TestSession();

struct MainDialogFixture {
    MainDialogFixture();
    ~MainDialogFixture();

    void Inject(const std::vector<uint8_t>& datagram) { testsupport::Inject(*dlg, datagram, dlg->Session().product_id); }
    void Add(const quorwin::DeviceInfo& d) { Inject(DescriptionReply(d)); }

    quorwin::platform::MessageRecorder messages;
    std::unique_ptr<COrvandelDlg> dlg;
};

QStringList RowTexts(const QTreeWidget* list, int row);
QStringList ColumnTexts(const QTreeWidget* list, int column);

}  // namespace testsupport
