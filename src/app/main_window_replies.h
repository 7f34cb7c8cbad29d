// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's handler of the switches' replies: the session's own
// handling (the table, the settings answers), and each switch the table takes
// shown in the window's list. The window owns one and hands it to the
// dispatcher; the window itself is only a window.
#pragma once

#include "protocol/device_info.h"
#include "protocol/message.h"
#include "protocol/session_replies.h"

class COrvandelDlg;

class MainWindowReplies : public quorwin::SessionReplies {
public:
    // `messages`: where the answers are told ("Set Succesful", the warnings).
    MainWindowReplies(quorwin::Session& session, COrvandelDlg& window, quorwin::MessageSink& messages)
        : SessionReplies(session), window_(window), messages_(messages) {}

    // The table first: a new switch that a full table cannot take gets no
    // row either (-1), so every row stays backed by an entry; it is ignored
    // until the next Discover empties the table.
    int StoreDevice(quorwin::DeviceInfo d) override;

protected:
    quorwin::MessageSink& ReplyMessages() override { return messages_; }

private:
    COrvandelDlg& window_;
    quorwin::MessageSink& messages_;
};
