// SPDX-License-Identifier: GPL-3.0-or-later
// The main window set up for widget tests: its own session with the test
// parameters (product id 0x51570001, ports 19840/19842) on a fake transport
// that is open, so what the window sends is recorded byte for byte and
// replies are fed through the transport as a socket would deliver them.
// Messages are recorded, not shown, for as long as the fixture lives: the
// main window and every window it opens tell the user through `messages`.
//
//   MainDialogFixture f;   f.dlg (COrvandelDlg), f.messages (MessageLog),
//                          f.session, f.transport (FakeManagementTransport)
//   f.Deliver(bytes)       queues one datagram and lets the window read it
//   f.Add(device)          a discovery reply of that device
//   f.Sent()               what the window broadcast, in order
// and the lists as shown (support/list_rows.h): RowTexts, ColumnTexts, ...
#pragma once

#include <QStringList>
#include <memory>

#include "app/main_window.h"
#include "protocol/session.h"
#include "support/fake_management_transport.h"
#include "support/list_rows.h"
#include "support/message_log.h"
#include "support/replies.h"

namespace testsupport {

quorwin::SessionParams TestSession();

// A session on a fake transport, opened on the test session's port.
struct FakeSession {
    FakeSession();
    quorwin::test::FakeManagementTransport* transport;  // owned by the session
    std::unique_ptr<quorwin::Session> session;
};

struct MainDialogFixture {
    MainDialogFixture();
    ~MainDialogFixture();

    // Queues the datagram on the transport and runs the window's read of it.
    void Deliver(const std::vector<uint8_t>& datagram);
    void Add(const quorwin::DeviceInfo& d) { Deliver(DescriptionReply(d)); }
    const std::vector<quorwin::test::FakeManagementTransport::Sent>& Sent() const {
        return transport->SentDatagrams();
    }

    MessageLog messages;
    FakeSession fake;
    quorwin::Session& session;
    quorwin::test::FakeManagementTransport* transport;
    std::unique_ptr<COrvandelDlg> dlg;
};

}  // namespace testsupport
