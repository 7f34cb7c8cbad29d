// SPDX-License-Identifier: GPL-3.0-or-later
// The --help texts: enough to use every command without another page.
#pragma once

#include <string>

namespace quorwin::cli {

// The help of `command` ("" for the overview); empty when there is no such command.
std::string HelpText(const std::string& command);

}  // namespace quorwin::cli
