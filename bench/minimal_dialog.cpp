// SPDX-License-Identifier: GPL-3.0-or-later
// The yardstick of the start-up: a Qt 6 Widgets dialog with a ten-column list
// and six buttons, which sends one 40-byte UDP broadcast once it is shown.
// QUORWIN_BENCH_QUIT_AFTER_MS ends it that long after the broadcast (at most
// 60 s; without it, 5 s), so it always exits by itself.
#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace {

void SendBroadcast(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    to.sin_port = htons(port);
    const unsigned char payload[40] = {};
    ::sendto(fd, payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    ::close(fd);
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QDialog dlg;
    dlg.setWindowTitle(QStringLiteral("Minimal"));
    auto* layout = new QVBoxLayout(&dlg);
    auto* list = new QTreeWidget(&dlg);
    list->setColumnCount(10);
    QStringList titles;
    for (int i = 0; i < 10; ++i) titles << QStringLiteral("Column %1").arg(i + 1);
    list->setHeaderLabels(titles);
    layout->addWidget(list);
    auto* buttons = new QHBoxLayout;
    for (int i = 0; i < 6; ++i) buttons->addWidget(new QPushButton(QStringLiteral("Button %1").arg(i + 1), &dlg));
    layout->addLayout(buttons);
    dlg.resize(800, 560);

    const char* env = std::getenv("QUORWIN_BENCH_QUIT_AFTER_MS");
    const int quit_after = std::clamp(env ? std::atoi(env) : 5000, 0, 60000);
    const char* port_env = std::getenv("QUORWIN_BENCH_PORT");
    const uint16_t port = static_cast<uint16_t>(port_env ? std::atoi(port_env) : 19842);
    dlg.show();
    // Queued behind the show, so the window has been shown when it leaves.
    QTimer::singleShot(0, &dlg, [&] {
        SendBroadcast(port);
        QTimer::singleShot(quit_after, &app, &QApplication::quit);
    });
    return app.exec();
}
