// SPDX-License-Identifier: GPL-3.0-or-later
// Waiting for the real main window to list the simulated switches.
//
//   WaitUntilListed(main, count)   true once the device list holds `count`
//                                  rows; waits 1.5 s, then sends discovery
//                                  again, at most 10 rounds (a broadcast can
//                                  be lost while a simulator is starting)
#pragma once

class COrvandelDlg;

namespace testsupport {

bool WaitUntilListed(COrvandelDlg& main, int count);

}  // namespace testsupport
