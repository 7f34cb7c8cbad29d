// SPDX-License-Identifier: GPL-3.0-or-later
// How the core tells the user something. Whoever drives the core passes a
// sink in: a window shows a message box, the command line prints a line, a
// test records the message.
#pragma once

#include <string>

namespace quorwin {

enum MessageIcon : int {
    ICON_NONE = 0,
    ICON_ERROR = 16,
    ICON_WARNING = 48,      // exclamation mark
    ICON_INFORMATION = 64,
};

struct Message {
    std::string text;  // bytes as given (Latin-1 when shown)
    std::string caption;
    int icon = ICON_NONE;
};

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // May run a nested event loop (a modal box): callers that can be torn
    // down meanwhile check that they are still alive afterwards.
    virtual void ShowMessage(const std::string& text, const std::string& caption, int icon) = 0;
};

// Drops every message: for callers that report failures by other means.
class SilentMessageSink : public MessageSink {
public:
    void ShowMessage(const std::string&, const std::string&, int) override {}
};

}  // namespace quorwin
