// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/web_access.h"

#include <QDesktopServices>

#include "protocol/address_rules.h"

namespace quorwin::settings {

bool OpenInBrowser(const QUrl& url) { return QDesktopServices::openUrl(url); }

// The host-only test comes first because its message is the more exact one; the subnet question is
// then not asked at all, and the user gets no second warning from here. Only an answer of 1 from
// NotOnLocalSubnet stops the command: any other value lets it go on.
int CheckSameSubnet(const DeviceInfo& entry, MessageSink& messages) {
    // The browser would open a page of this computer, not of the switch.
    if (IsHostOnlyAddress(entry.ip_address)) {
        messages.ShowMessage("Your Smart Switch reports the address " + FormatIpAddress(entry.ip_address) +
                                 ", which stands for your computer itself. Its web page cannot be opened.",
                             "Warning", ICON_WARNING);
        return 0;
    }
    if (NotOnLocalSubnet(entry.ip_address, messages, LoopbackRows::Skip) == 1) {
        messages.ShowMessage("Your computer and your Smart Switch must be in the same subnet.", "Warning",
                             ICON_WARNING);
        return 0;
    }
    return 1;
}

}  // namespace quorwin::settings
