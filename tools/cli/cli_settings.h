// "set", "password" and "dhcp-refresh": the three settings dialogs of the
// window for one switch, with their checks, texts and request bytes.
#pragma once

#include "cli_common.h"

namespace quorwin::cli {

int CmdSet(const Options& options);
int CmdPassword(const Options& options);
int CmdDhcpRefresh(const Options& options);

}  // namespace quorwin::cli
