// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/main_dialog.h"

#include "protocol/session_params.h"

namespace testsupport {

// Builds a session over a fake transport and puts the main window on top of it. Deliver calls the
// window's read handler directly, so no event loop has to notice the queued datagram.
quorwin::SessionParams TestSession() {
    quorwin::SessionParams p;
    p.local_port = 19840;
    p.product_id = kTestProductId;
    p.remote_port = 19842;
    return p;
}

FakeSession::FakeSession() {
    auto owned = std::make_unique<quorwin::test::FakeManagementTransport>();
    // The raw pointer is taken before the move, which leaves `owned` empty.
    transport = owned.get();
    session = std::make_unique<quorwin::Session>(std::move(owned));
    session->SetSessionParams(TestSession());
    transport->Open(TestSession().local_port);
}

// Members are built in declaration order, so `messages` and `fake` exist before the window that
// uses them.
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
    transport->QueueDatagram(datagram);
    dlg->OnManagementReadable();
}

}  // namespace testsupport
