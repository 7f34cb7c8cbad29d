// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a switch's own web management page in the user's browser.
#pragma once

#include <QUrl>

#include "protocol/device_info.h"
#include "protocol/message.h"

namespace quorwin::settings {

// Starts the desktop's browser with a page; true when it was started.
bool OpenInBrowser(const QUrl& url);

// 1 when the command may go on; 0 after the warning that the switch is on
// none of the computer's subnets (the loopback interface counts for none),
// or that its address stands for the computer itself (127/8, 0/8).
int CheckSameSubnet(const DeviceInfo& entry, MessageSink& messages);

}  // namespace quorwin::settings
