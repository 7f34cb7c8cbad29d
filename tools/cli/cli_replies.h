// SPDX-License-Identifier: GPL-3.0-or-later
// The switches' answers as the window takes them: discovery replies fill the
// session's table, settings replies update it, and reading the management
// socket feeds the core's dispatcher. Shared by every command.
#pragma once

#include <functional>
#include <string>

#include "event_loop.h"
#include "protocol/device_info.h"
#include "protocol/dispatcher.h"
#include "protocol/message.h"
#include "protocol/session_replies.h"

namespace quorwin {
class Session;
}

namespace quorwin::cli {

// The replies as the window takes them (the core's SessionReplies), with the
// answers and the warnings on paths of their own.
class CliReplies : public SessionReplies {
public:
    // `answers` gets what the window shows for a settings answer ("Set
    // Succesful"); `warnings` the window's warning about a switch on the
    // factory default address.
    CliReplies(Session& session, MessageSink& answers, MessageSink& warnings)
        : SessionReplies(session), answers_(answers), warnings_(warnings) {}

protected:
    MessageSink& ReplyMessages() override { return answers_; }
    MessageSink& ReplyWarnings() override { return warnings_; }

private:
    MessageSink& answers_;
    MessageSink& warnings_;
};

// Watches the session's management socket in `loop`: every datagram waiting
// goes to the dispatcher with `replies`, its messages to `messages`.
void PumpManagement(EventLoop& loop, Session& session, ReplyHandlers& replies, MessageSink& messages);

// One discovery broadcast, then replies for `timeout_ms` or until `enough`
// is true. kExitOk, kExitLocal (the send failed; told) or kExitInterrupted.
// The management socket must be pumped in `loop`.
int Discover(Session& session, EventLoop& loop, int timeout_ms, const std::function<bool()>& enough);

// What to check when nothing answered a discovery: where it left, and the
// port the answers come back to.
std::string NoReplyHint(Session& session);

// The exit code of a loop that ended neither done nor at its deadline (told).
int LoopFailure(EventLoop::Result r);

}  // namespace quorwin::cli
