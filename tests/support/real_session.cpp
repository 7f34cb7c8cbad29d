// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/real_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "support/switchsim_process.h"

namespace testsupport {

// Supplies end-to-end tests with a session pointed at the built reference file and with a UDP
// socket that occupies a port. A holder tries its bind once, in the constructor, and ends with
// either a descriptor or an error text; a negative fd_ marks holding nothing.
QString ReferenceFile() { return BinDir() + QStringLiteral("/cfg/define.ecf"); }

std::unique_ptr<quorwin::Session> MakeRealSession() {
    auto session = std::make_unique<quorwin::Session>();
    session->SetReferenceFilePath(QFile::encodeName(ReferenceFile()).toStdString());
    return session;
}

PortHolder::PortHolder(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error_ = QStringLiteral("socket: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // No SO_REUSEADDR: the port is held exclusively, as by a program that
    // simply bound it.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // The text is built before the close, since close may overwrite errno.
        error_ = QStringLiteral("bind %1: ").arg(port) + QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return;
    }
    fd_ = fd;
}

PortHolder::~PortHolder() { Release(); }

void PortHolder::Release() {
    // The reset to -1 lets the destructor run after an explicit Release without closing a
    // descriptor number that may have been reused.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace testsupport
