// SPDX-License-Identifier: GPL-3.0-or-later
// Quorwin Discovery: one window that finds the switches on the local network,
// lists them and sends them settings and firmware.
//
//   quorwin-discovery [--verbose]
//     --verbose   writes the ports and a hex dump of every management datagram
//                 sent and received to standard error, password values masked
#include <QApplication>
#include <QStringList>
#include <cstdio>

#include "app/app_icon.h"
#include "app/main_window.h"
#include "protocol/datagram_dump.h"
#include "protocol/session.h"

namespace {

std::unique_ptr<quorwin::Session> MakeSession(bool verbose) {
    if (!verbose) return std::make_unique<quorwin::Session>();
    auto log = [](const std::string& text) {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    };
    return std::make_unique<quorwin::Session>(
        std::make_unique<quorwin::LoggingTransport>(quorwin::MakeUdpManagementTransport(), log));
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorwin-discovery"));
    QApplication::setOrganizationName(QStringLiteral("quorwin"));
    QApplication::setDesktopFileName(QStringLiteral("quorwin-discovery"));
    QApplication::setWindowIcon(ApplicationIcon());
    const bool verbose = QApplication::arguments().contains(QStringLiteral("--verbose"));

    // Outlives every window: they all work on it.
    const std::unique_ptr<quorwin::Session> session = MakeSession(verbose);
    COrvandelDlg dlg(*session);
    const bool started = dlg.OnInitDialog();
    if (verbose) {
        const quorwin::SessionParams& p = session->Params();
        std::fprintf(stderr, "reference file %s: %s; product id 0x%08X, replies to UDP port %u, requests to port %u\n",
                     session->ReferenceFilePath().c_str(), started ? "read" : "start-up failed", p.product_id,
                     p.local_port, p.remote_port);
    }
    dlg.show();
    // The result does not matter: the program ends with its window.
    dlg.exec();
    return 0;
}
