#include "web_access.h"

#include <QDesktopServices>
#include <QTreeWidgetItem>

#include "address_rules.h"
#include "app/orvandel_dlg.h"
#include "message.h"

namespace quorwin::settings {
namespace {

constexpr int kIpColumn = 1;

bool OpenInBrowser(const QUrl& url) { return QDesktopServices::openUrl(url); }

WebPageOpener& Opener() {
    static WebPageOpener opener;
    return opener;
}

}  // namespace

WebPageOpener SetWebPageOpenerForTesting(WebPageOpener opener) {
    WebPageOpener previous = std::move(Opener());
    Opener() = std::move(opener);
    return previous;
}

int CheckSameSubnet(COrvandelDlg* dlg, int index) {
    const quorwin::DeviceInfo entry = dlg->Devices().Get(index);
    if (quorwin::NotOnLocalSubnet(entry.ip_address, dlg->MessageOwner()) == 1) {
        quorwin::ShowMessage("Your computer and your Smart Switch must be in the same subnet.",
                             "Warning", quorwin::ICON_WARNING, dlg->MessageOwner());
        return 0;
    }
    return 1;
}

}  // namespace quorwin::settings

void COrvandelDlg::OnWebAccess() {
    int index = -1;
    if (!CheckSelectedDevice(&index)) return;
    const QList<QTreeWidgetItem*> rows = SelectedRowsInOrder();
    if (rows.isEmpty()) return;
    // The page is the address as the list shows it; the subnet check uses the table.
    const QString address = rows.first()->text(quorwin::settings::kIpColumn);
    if (HasDuplicateIp(address)) {
        quorwin::ShowMessage("Duplicate IP", "Error", quorwin::ICON_ERROR, MessageOwner());
        return;
    }
    if (!quorwin::settings::CheckSameSubnet(this, index)) return;

    const QUrl page(QStringLiteral("http://") + address);
    const quorwin::settings::WebPageOpener& opener = quorwin::settings::Opener();
    const bool started = opener ? opener(page) : quorwin::settings::OpenInBrowser(page);
    if (!started) quorwin::ShowMessage("Browse web failure", "Error", quorwin::ICON_ERROR, MessageOwner());
}
