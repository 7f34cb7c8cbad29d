// The switches' answers as the window takes them: discovery replies fill the
// session's table, settings replies update it, and reading the management
// socket feeds the core's dispatcher. Shared by every command.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "event_loop.h"
#include "protocol/device_info.h"
#include "protocol/dispatcher.h"
#include "protocol/message.h"
#include "protocol/packet_header.h"
#include "protocol/session_replies.h"

namespace quorwin {
class Session;
}

namespace quorwin::cli {

// The replies as the window takes them (the core's SessionReplies), with the
// answers and the warnings told apart.
class CliReplies : public SessionReplies {
public:
    // `answers` gets what the window shows for a settings answer ("Set
    // Succesful"); `warnings` the window's warning about a switch on the
    // factory default address.
    CliReplies(Session& session, MessageSink& answers, MessageSink& warnings)
        : SessionReplies(session), router_(answers, warnings) {}

protected:
    MessageSink& ReplyMessages() override { return router_; }

private:
    class Router : public MessageSink {
    public:
        Router(MessageSink& answers, MessageSink& warnings) : answers_(answers), warnings_(warnings) {}
        void ShowMessage(const std::string& text, const std::string& caption, int icon) override {
            (icon == ICON_WARNING ? warnings_ : answers_).ShowMessage(text, caption, icon);
        }

    private:
        MessageSink& answers_;
        MessageSink& warnings_;
    };
    Router router_;
};

// Keeps each message with the header of the reply whose handling showed it,
// so that a command can tell its own switch's answer from what other hosts'
// replies (broadcast, and numbered like ours) made the core say.
class AttributedSink : public MessageSink {
public:
    struct Entry {
        Message message;
        PacketHeader from;
    };
    void ShowMessage(const std::string& text, const std::string& caption, int icon) override {
        entries.push_back(Entry{Message{text, caption, icon}, dispatching});
    }
    // The first message that a reply of `command` from `mac` brought, or null.
    const Message* From(const std::array<uint8_t, 6>& mac, uint16_t command) const;

    PacketHeader dispatching;  // the reply being handled; PumpManagement keeps it
    std::vector<Entry> entries;
};

// Watches the session's management socket in `loop`: every datagram waiting
// goes to the dispatcher with `replies`, its messages to `messages`. With
// `dispatching`, that holds the header of each datagram while it is handled.
void PumpManagement(EventLoop& loop, Session& session, ReplyHandlers& replies, MessageSink& messages,
                    PacketHeader* dispatching = nullptr);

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
