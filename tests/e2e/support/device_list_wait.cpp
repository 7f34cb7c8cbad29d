/*
 * Waits up to ten rounds of 1.5 seconds for the window's list to hold exactly `count` rows,
 * discovering again after each miss.
 */
#include "support/device_list_wait.h"

#include <QTest>
#include <QTreeWidget>

#include "app/main_window.h"

namespace testsupport {

bool WaitUntilListed(COrvandelDlg& main, int count) {
    for (int round = 0; round < 10; ++round) {
        if (QTest::qWaitFor([&] { return main.DeviceList()->topLevelItemCount() == count; }, 1500)) return true;
        main.OnDiscover();
    }
    return false;
}

}  // namespace testsupport
