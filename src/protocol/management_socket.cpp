// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/management_socket.h"

#include <string>

#include "protocol/dispatcher.h"
#include "protocol/packet_header.h"
#include "protocol/session.h"

namespace quorwin {
namespace {

// Carries a session's requests out through its transport and the replies back in, showing the user
// a message when opening or sending fails. The transport has to be opened before a discovery can
// go out. Replies are read one datagram at a time and passed to DispatchReply with the interface
// they arrived on; a failed read shows nothing.
const char kNoSwitches[] =
    "No switches found. Please check the link status of your PC's Ethernet connection.";

void ShowSocketError(MessageSink& messages, const char* text) { messages.ShowMessage(text, "Error", ICON_ERROR); }

}  // namespace

std::string PortInUseText(const std::string& code_text, uint16_t port) {
    return code_text + "\nUDP port " + std::to_string(port) +
           " is already in use by another program (another Quorwin Discovery?). Close it and try again.";
}

StartupResult OpenSessionSocket(Session& session, MessageSink& messages) {
    switch (session.Transport().Open(session.Params().local_port)) {
    case ManagementTransport::OpenResult::Ok:
        return StartupResult::Ok;
    case ManagementTransport::OpenResult::NoSocket:
        ShowSocketError(messages, "System resource allocate error(1000).");
        return StartupResult::Socket;
    case ManagementTransport::OpenResult::BindFailed:
        ShowSocketError(messages, kBindErrorText);
        return StartupResult::Socket;
    case ManagementTransport::OpenResult::PortInUse:
        messages.ShowMessage(PortInUseText(kBindErrorText, session.Params().local_port),
                             "Error", ICON_ERROR);
        return StartupResult::PortInUse;
    }
    // Reached only by a value outside the four cases, which counts as a failure. Without a
    // default, compilers can warn when an enumerator is added.
    return StartupResult::Socket;
}

int OpenManagementSocket(Session& session, MessageSink& messages) {
    // Both failure results become 0, and their message has already been shown by then.
    return OpenSessionSocket(session, messages) == StartupResult::Ok ? 1 : 0;
}

int SendDiscovery(Session& session, MessageSink& messages) {
    ManagementTransport& transport = session.Transport();
    // The open check comes first, so a closed transport is never asked to enable broadcasts.
    if (!transport.IsOpen() || !transport.EnableBroadcast()) {
        ShowSocketError(messages, "System resource allocate error(1002).");
        return 0;
    }
    uint8_t buf[kDatagramMax] = {};
    const int len = BuildHeader(buf, CMD_DISCOVER, session.Params().product_id);
    if (!transport.SendBroadcast(buf, static_cast<std::size_t>(len), session.Params().remote_port)) {
        ShowSocketError(messages, kNoSwitches);
        return 0;
    }
    return 1;
}

int SendManagement(Session& session, const uint8_t* data, std::size_t len, MessageSink& messages) {
    // Null data or an over-long length is refused before the transport is touched, with the same
    // text as a failed send.
    if (data == nullptr || len > kDatagramMax ||
        !session.Transport().SendBroadcast(data, len, session.Params().remote_port)) {
        ShowSocketError(messages, kNoSwitches);
        return 0;
    }
    return 1;
}

void CloseManagementSocket(Session& session) { session.Transport().Close(); }

long ReceiveManagement(Session& session, uint8_t* buf, std::size_t cap) {
    return session.Transport().Receive(buf, cap);
}

int DispatchWaitingReplies(Session& session, ReplyHandlers& handlers, MessageSink& messages, int max) {
    int read = 0;
    // The limit counts datagrams read, including those the dispatcher drops, so a flood of
    // unrelated traffic also ends the loop. A max of 0 or less reads nothing.
    while (read < max) {
        uint8_t buf[kDatagramMax];
        const long len = ReceiveManagement(session, buf, sizeof buf);
        // A negative length also ends the loop after a failed read or an over-long datagram, while
        // an empty datagram has length 0 and is still dispatched.
        if (len < 0) break;
        ++read;
        // The interface belongs to the latest receive, so it is asked for before the next read
        // replaces it.
        DispatchReply(session, buf, static_cast<std::size_t>(len), handlers, messages,
                      session.Transport().LastReceiveInterface());
    }
    return read;
}

}  // namespace quorwin
