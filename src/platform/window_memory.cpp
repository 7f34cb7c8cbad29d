// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/window_memory.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QSettings>
#include <QTreeView>
#include <QWidget>

namespace quorwin::platform {

// Keeps window geometry, column widths and folders in QSettings, with WindowMemoryEnabled as the
// gate in front of each read and write. The organization name must therefore be set before a
// window is restored, or it keeps the layout it has. RestoreWindowState and SaveWindowState must
// agree on the group and the value names.
bool WindowMemoryEnabled() { return QCoreApplication::organizationName() == QLatin1String("quorwin"); }

void RestoreWindowState(QWidget* window, QTreeView* list, const QString& key) {
    if (!WindowMemoryEnabled()) return;
    QSettings settings;
    settings.beginGroup(key);
    const QByteArray geometry = settings.value(QStringLiteral("geometry")).toByteArray();
    if (!geometry.isEmpty()) window->restoreGeometry(geometry);
    const QList<QVariant> widths = settings.value(QStringLiteral("columnWidths")).toList();
    // The columns must exist before this runs: five widths kept for a list that now has three
    // columns restore three, and an empty header restores none.
    for (int c = 0; list && c < widths.size() && c < list->header()->count(); ++c) {
        const int w = widths[c].toInt();
        // A hidden column reports width 0 when saved, and a value that is no number also reads as
        // 0; both leave the column's present width.
        if (w > 0) list->setColumnWidth(c, w);
    }
}

void SaveWindowState(const QWidget* window, const QTreeView* list, const QString& key) {
    if (!WindowMemoryEnabled()) return;
    QSettings settings;
    settings.beginGroup(key);
    settings.setValue(QStringLiteral("geometry"), window->saveGeometry());
    QList<QVariant> widths;
    for (int c = 0; list && c < list->header()->count(); ++c) widths << list->columnWidth(c);
    // A window closed before it had columns keeps what was remembered.
    if (!widths.isEmpty()) settings.setValue(QStringLiteral("columnWidths"), widths);
}

QString RememberedFolder(const QString& key) {
    if (!WindowMemoryEnabled()) return QString();
    return QSettings().value(key).toString();
}

void RememberFolder(const QString& key, const QString& folder) {
    if (WindowMemoryEnabled()) QSettings().setValue(key, folder);
}

}  // namespace quorwin::platform
