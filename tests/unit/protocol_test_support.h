// Shared by the protocol core's unit tests: a message recorder and a reset of
// the process-wide records between tests.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "message.h"
#include "records.h"
#include "session_params.h"

namespace quorwin::test {

// Records every message while it lives, instead of showing it.
class MessageRecorder {
public:
    MessageRecorder() {
        previous_ = SetMessageSink([this](const Message& m) { messages.push_back(m); });
    }
    ~MessageRecorder() { SetMessageSink(previous_); }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    std::vector<Message> messages;

private:
    MessageSink previous_;
};

inline void ResetProtocolRecords() {
    ClearProtocolRecords();
    SetRequestSequenceForTesting(0);
    SetSessionParamsForTesting(SessionParams{});
}

// Sockets may only be opened inside the private network of scripts/netns-run.
inline bool InPrivateNetwork() {
    const char* v = std::getenv("QUORWIN_NETNS");
    return v != nullptr && std::string(v) == "1";
}

}  // namespace quorwin::test
