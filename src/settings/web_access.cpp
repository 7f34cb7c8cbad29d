#include "settings/web_access.h"

#include <QDesktopServices>

#include "protocol/address_rules.h"

namespace quorwin::settings {

bool OpenInBrowser(const QUrl& url) { return QDesktopServices::openUrl(url); }

int CheckSameSubnet(const DeviceInfo& entry, MessageSink& messages) {
    if (NotOnLocalSubnet(entry.ip_address, messages) == 1) {
        messages.ShowMessage("Your computer and your Smart Switch must be in the same subnet.", "Warning",
                             ICON_WARNING);
        return 0;
    }
    return 1;
}

}  // namespace quorwin::settings
