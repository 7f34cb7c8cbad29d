// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/app_icon.h"

#include <QtGlobal>

// Outside any namespace: the resource initialiser is a global function.
static void InitApplicationResources() { Q_INIT_RESOURCE(resources); }

QIcon ApplicationIcon() {
    // The resources live in a static library; naming their initialiser keeps
    // the linker from dropping them.
    static const bool loaded = (InitApplicationResources(), true);
    (void)loaded;
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128}) {
        icon.addFile(QStringLiteral(":/icons/quorwin-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}
