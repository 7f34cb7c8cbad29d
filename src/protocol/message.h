// The one way the program tells the user something. The protocol core calls
// ShowMessage; the GUI installs a sink that opens a message box, tests install
// a recorder.
#pragma once

#include <functional>
#include <string>

namespace quorwin {

enum MessageIcon : int {
    ICON_NONE = 0,
    ICON_ERROR = 16,
    ICON_WARNING = 48,      // exclamation mark
    ICON_INFORMATION = 64,
};

struct Message {
    std::string text;      // bytes as given (Latin-1 when shown)
    std::string caption;
    int icon = ICON_NONE;
    const void* owner = nullptr;  // the owning window, nullptr for none
};

using MessageSink = std::function<void(const Message&)>;

// Installs the sink and returns the previous one. An empty sink drops messages.
MessageSink SetMessageSink(MessageSink sink);

void ShowMessage(const std::string& text, const std::string& caption, int icon,
                 const void* owner = nullptr);

}  // namespace quorwin
