// SPDX-License-Identifier: GPL-3.0-or-later
// The datagram path of all management traffic: one UDP endpoint bound to the
// session's base port, every request a limited broadcast to the switches'
// port. The window and the command line use the UDP implementation; tests use
// a recording fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorwin {

class ManagementTransport {
public:
    enum class OpenResult { Ok, NoSocket, BindFailed, PortInUse };

    virtual ~ManagementTransport() = default;
    // Binds `local_port` on every address; a second open replaces the first.
    virtual OpenResult Open(uint16_t local_port) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // A descriptor that is readable while datagrams are waiting, for the
    // caller's event loop; -1 when closed.
    virtual int ReadinessFd() const = 0;
    // Allows broadcasts; false when the socket refuses (or is closed).
    virtual bool EnableBroadcast() = 0;
    // Sends `len` bytes to 255.255.255.255:`remote_port`; false when the
    // datagram did not leave.
    virtual bool SendBroadcast(const uint8_t* data, std::size_t len, uint16_t remote_port) = 0;
    // One waiting datagram of at most `cap` bytes into `buf` (zero-filled
    // first): its length, or -1 when nothing waits, the read failed or the
    // datagram was longer than `cap`.
    virtual long Receive(uint8_t* buf, std::size_t cap) = 0;
    // The interfaces the last broadcast left on, as "name address" texts;
    // empty when unknown.
    virtual std::vector<std::string> LastSendInterfaces() const { return {}; }
    // The name of the interface the datagram the last Receive returned
    // arrived on; empty when unknown.
    virtual std::string LastReceiveInterface() const { return {}; }
    // Broadcasts leave on these interfaces alone (by index), and a datagram
    // arriving on another is dropped as if it never came; empty: every
    // interface, as at first. Kept across Open and Close. A transport that
    // knows no interfaces (a test's fake) has nothing to limit.
    virtual void LimitToInterfaces(const std::vector<unsigned>& indices) { (void)indices; }
};

// Receive buffer asked for at open: enough for hundreds of switches answering
// one discovery in the same instant.
inline constexpr int kManagementReceiveBuffer = 4 * 1024 * 1024;

std::unique_ptr<ManagementTransport> MakeUdpManagementTransport();

}  // namespace quorwin
