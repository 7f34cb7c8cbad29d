// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/device_list_wait.h"

#include <QTest>
#include <QTreeView>

#include "app/main_window.h"
#include "support/list_rows.h"

namespace testsupport {

// Polls the shown rows and triggers discovery only after a round of 1.5 s has failed, so ten
// failed rounds take about 15 s.
bool WaitUntilListed(COrvandelDlg& main, int count) {
    for (int round = 0; round < 10; ++round) {
        if (QTest::qWaitFor([&] { return testsupport::RowCount(main.DeviceList()) == count; }, 1500)) return true;
        main.OnDiscover();
    }
    return false;
}

}  // namespace testsupport
