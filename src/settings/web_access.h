// Opening a switch's own web management page in the user's browser.
#pragma once

#include <QUrl>
#include <functional>

class COrvandelDlg;

namespace quorwin::settings {

// Starts the browser with a page; true when it was started.
using WebPageOpener = std::function<bool(const QUrl&)>;

// Tests only: replaces the browser (an empty opener restores it) and returns
// the previous one, so no test ever starts a real browser.
WebPageOpener SetWebPageOpenerForTesting(WebPageOpener opener);

// 1 when the command may go on; 0 after the warning that the switch of the
// entry is on none of the computer's subnets.
int CheckSameSubnet(COrvandelDlg* dlg, int index);

}  // namespace quorwin::settings
