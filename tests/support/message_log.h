// SPDX-License-Identifier: GPL-3.0-or-later
// A message sink for tests: every message is kept in order instead of shown.
// `on_message` runs inside the call, as a modal box's nested event loop
// would, so a test can tear things down in the middle of a message.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "protocol/message.h"

namespace testsupport {

class MessageLog : public quorwin::MessageSink {
public:
    void ShowMessage(const std::string& text, const std::string& caption, int icon) override {
        messages.push_back(quorwin::Message{text, caption, icon});
        if (on_message) on_message(messages.back());
    }
    int count(const std::string& text) const {
        int n = 0;
        for (const quorwin::Message& m : messages) n += m.text == text ? 1 : 0;
        return n;
    }
    bool contains(const std::string& text) const { return count(text) > 0; }
    void clear() { messages.clear(); }

    std::vector<quorwin::Message> messages;
    std::function<void(const quorwin::Message&)> on_message;
};

}  // namespace testsupport
