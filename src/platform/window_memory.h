// SPDX-License-Identifier: GPL-3.0-or-later
// What a desktop user expects a window to remember between runs: its size
// and position, and the widths of its list's columns; and the folder a file
// was last chosen from. Kept with QSettings in the standard place, and only
// for the program itself (the application names its organization), so tests
// and tools leave no trace.
#pragma once

#include <QString>

class QTreeView;
class QWidget;

namespace quorwin::platform {

bool WindowMemoryEnabled();

// Restores what SaveWindowState kept under `key`; nothing when nothing was kept.
void RestoreWindowState(QWidget* window, QTreeView* list, const QString& key);
void SaveWindowState(const QWidget* window, const QTreeView* list, const QString& key);

// The folder remembered under `key`; empty when none.
QString RememberedFolder(const QString& key);
void RememberFolder(const QString& key, const QString& folder);

}  // namespace quorwin::platform
