// SPDX-License-Identifier: GPL-3.0-or-later
// What goes over the management link, for a user who asks to see it
// (--verbose): hex dumps of each datagram, the values of password fields
// masked, and a transport that writes one for every datagram it sends or
// receives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "protocol/management_transport.h"

namespace quorwin {

// Lines of 16 bytes: offset, hex, printable bytes. The value bytes of every
// password field behind the 40-byte header show as "**" and ".".
std::string HexDump(const uint8_t* data, std::size_t len);

// Passes everything on to `inner`, writing a titled dump of each datagram
// that left or arrived to `log` (one call per datagram).
class LoggingTransport : public ManagementTransport {
public:
    LoggingTransport(std::unique_ptr<ManagementTransport> inner, std::function<void(const std::string&)> log);

    OpenResult Open(uint16_t local_port) override;
    void Close() override { inner_->Close(); }
    bool IsOpen() const override { return inner_->IsOpen(); }
    int ReadinessFd() const override { return inner_->ReadinessFd(); }
    bool EnableBroadcast() override { return inner_->EnableBroadcast(); }
    bool SendBroadcast(const uint8_t* data, std::size_t len, uint16_t remote_port) override;
    long Receive(uint8_t* buf, std::size_t cap) override;
    std::vector<std::string> LastSendInterfaces() const override { return inner_->LastSendInterfaces(); }
    std::string LastReceiveInterface() const override { return inner_->LastReceiveInterface(); }
    void LimitToInterfaces(const std::vector<unsigned>& indices) override { inner_->LimitToInterfaces(indices); }

private:
    std::unique_ptr<ManagementTransport> inner_;
    std::function<void(const std::string&)> log_;
};

}  // namespace quorwin
