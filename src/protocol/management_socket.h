// SPDX-License-Identifier: GPL-3.0-or-later
// The session's management traffic over its transport, with the texts the
// user is told when it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/message.h"
#include "protocol/outcomes.h"

namespace quorwin {

class ReplyHandlers;
class Session;

// Opens the session's transport on its base port: Ok, or why not (told:
// "System resource allocate error(1000)." / "(1001).", the latter with what a
// port held by another program means).
StartupResult OpenSessionSocket(Session& session, MessageSink& messages);
// The same as 1 open and bound, 0 failed.
int OpenManagementSocket(Session& session, MessageSink& messages);
// 1 sent, 0 failed (told).
int SendDiscovery(Session& session, MessageSink& messages);
int SendManagement(Session& session, const uint8_t* data, std::size_t len, MessageSink& messages);
void CloseManagementSocket(Session& session);
// The text of a socket error whose port another program holds: the error's
// own text, then what it means.
std::string PortInUseText(const std::string& code_text, uint16_t port);
// The management socket's bind error: the code text of PortInUseText when
// the base port is another program's.
inline constexpr char kBindErrorText[] = "System resource allocate error(1001).";
// One read of at most `cap` bytes into `buf` (zero-filled first). Returns the
// datagram length, or -1 when the read failed or nothing was waiting, or the
// datagram was longer than `cap`.
long ReceiveManagement(Session& session, uint8_t* buf, std::size_t cap);

// The most datagrams one wake-up of a reader takes: a burst (every switch
// answering one discovery) is drained at once, so a window repaints once for
// it, and timers still get their turn under a flood.
inline constexpr int kRepliesPerWakeup = 64;
// What a reader does when the management socket is readable: reads what
// waits, at most `max` datagrams, and hands each on its own to the
// dispatcher with `handlers` and `messages`. Returns how many it read. Whoever
// watches the socket (the main window, the command line's loop) calls it;
// the caller's readiness notice fires again for what is left.
int DispatchWaitingReplies(Session& session, ReplyHandlers& handlers, MessageSink& messages,
                           int max = kRepliesPerWakeup);

}  // namespace quorwin
