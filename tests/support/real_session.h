// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own pieces for end-to-end tests, with nothing faked: a
// session on the UDP transport that reads the reference file the build
// writes, and a plain socket that holds a port the way another program would.
//
//   ReferenceFile()        <BinDir()>/cfg/define.ecf
//   MakeRealSession()      a quorwin::Session with the UDP transport whose
//                          reference file is ReferenceFile(); the windows
//                          read it and open the socket in OnInitDialog
//   PortHolder holder(p)   binds a UDP socket to 0.0.0.0:p; Holding() says
//                          whether it could, error() why not; Release() (or
//                          the destructor) closes it
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

#include "protocol/session.h"

namespace testsupport {

QString ReferenceFile();
std::unique_ptr<quorwin::Session> MakeRealSession();

class PortHolder {
public:
    explicit PortHolder(uint16_t port);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    bool Holding() const { return fd_ >= 0; }
    QString error() const { return error_; }
    void Release();

private:
    int fd_ = -1;
    QString error_;
};

}  // namespace testsupport
