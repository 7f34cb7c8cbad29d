// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_replies.h"

#include "cli_common.h"
#include "protocol/device_info.h"
#include "protocol/management_socket.h"
#include "protocol/session.h"

namespace quorwin::cli {

void PumpManagement(EventLoop& loop, Session& session, ReplyHandlers& replies, MessageSink& messages) {
    // The callback holds references, so session, replies and messages must stay alive for as long
    // as loop can run it.
    loop.WatchFd(session.Transport().ReadinessFd(),
                 [&session, &replies, &messages] { DispatchWaitingReplies(session, replies, messages); });
}

int Discover(Session& session, EventLoop& loop, int timeout_ms, const std::function<bool()>& enough) {
    // Emptied before the broadcast, so that `enough` and the caller judge replies that came in
    // from here on, not entries of an earlier discovery.
    session.Devices().Clear();
    CollectingSink send;
    if (!SendDiscovery(session, send)) {
        return Report(kExitLocal, send.messages.empty() ? "the discovery was not sent" : send.messages.front().text,
                      "check the network connection of this computer");
    }
    const EventLoop::Result r = loop.RunFor(enough, timeout_ms);
    // Running out of time is a normal end: the caller finds in the table who answered, which may
    // be nobody.
    if (r == EventLoop::Result::Done || r == EventLoop::Result::Deadline) return kExitOk;
    return LoopFailure(r);
}

std::string NoReplyHint(Session& session) {
    std::string where;
    for (const std::string& i : session.Transport().LastSendInterfaces()) where += (where.empty() ? "" : ", ") + i;
    if (where.empty()) where = "the interface of the default route";
    return "the discovery left on " + where + "; check that the switches are powered and cabled there and that " +
           "the firewall lets UDP in to port " + std::to_string(session.Params().local_port) +
           ", or wait longer with --timeout MS";
}

int LoopFailure(EventLoop::Result r) {
    // Callers handle Done and Deadline first; whatever else is not Interrupted is told as a
    // network failure.
    if (r == EventLoop::Result::Interrupted) return Report(kExitInterrupted, "interrupted");
    return Report(kExitLocal, "waiting for the network failed", "try again");
}

}  // namespace quorwin::cli
