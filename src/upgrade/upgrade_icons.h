// SPDX-License-Identifier: GPL-3.0-or-later
// The three pictures of the upgrade list's Progress column, drawn at run time:
// 0 an arrow on yellow (the switch whose turn it is), 1 the arrow in grey
// (done), 2 a white cross on red (failed, skipped or stopped).
#pragma once

#include <QIcon>

namespace quorwin {

QIcon UpgradeStateIcon(int image);

}  // namespace quorwin
