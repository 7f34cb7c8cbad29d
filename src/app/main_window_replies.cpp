// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/main_window_replies.h"

#include "app/main_window.h"

// Stores a switch through the session, then mirrors it in the window's list.
int MainWindowReplies::StoreDevice(quorwin::DeviceInfo d) {
    const int stored = SessionReplies::StoreDevice(d);
    if (stored < 0) return -1;
    // Updates every row with this MAC, or appends one.
    window_.ShowStoredDevice(d);
    return stored;
}
