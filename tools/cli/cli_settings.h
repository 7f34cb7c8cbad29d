// SPDX-License-Identifier: GPL-3.0-or-later
// "set", "password" and "dhcp-refresh": the three settings dialogs of the
// window for one switch, with their checks, texts and request bytes.
#pragma once

#include <memory>

#include "cli_common.h"
#include "protocol/management_transport.h"

namespace quorwin::cli {

// Each talks to the switches through `transport`; none given: the UDP socket.
int CmdSet(const Options& options, std::unique_ptr<ManagementTransport> transport = nullptr);
int CmdPassword(const Options& options, std::unique_ptr<ManagementTransport> transport = nullptr);
int CmdDhcpRefresh(const Options& options, std::unique_ptr<ManagementTransport> transport = nullptr);

}  // namespace quorwin::cli
