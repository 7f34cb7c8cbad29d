// SPDX-License-Identifier: GPL-3.0-or-later
// Handling of one received management datagram: the header checks, the
// sequence matching and the routing to whoever shows the switches. Works on
// bytes, so it can be fed without a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/message.h"
#include "protocol/packet_header.h"

namespace quorwin {

class Session;

// What the dispatcher routes replies to. Each gets the TLV area (bytes behind
// the header; len may be 0) and the decoded header, and returns 0 when it
// dropped the reply. A handler left alone drops it.
class ReplyHandlers {
public:
    virtual ~ReplyHandlers() = default;
    virtual int HandleDiscoverReply(const uint8_t*, std::size_t, const PacketHeader&) { return 0; }
    virtual int HandleLoaderDiscoverReply(const uint8_t*, std::size_t, const PacketHeader&) { return 0; }
    virtual int HandleSetReply(const uint8_t*, std::size_t, const PacketHeader&) { return 0; }
    virtual int HandleDhcpRefreshReply(const uint8_t*, std::size_t, const PacketHeader&) { return 0; }
};

// Handles one datagram of `len` bytes (len <= 1500) against the session: its
// product id, sequence and pending setting. An answer to an upgrade trigger,
// and during an upgrade run a taken-up switch's answer to a discovery, go to
// the session's upgrade run. `arrived_on`, the interface the datagram came in
// on (empty: unknown), reaches the handlers in the header.
void DispatchReply(Session& session, const uint8_t* datagram, std::size_t len, ReplyHandlers& handlers,
                   MessageSink& messages, const std::string& arrived_on = std::string());

// The text of a result code: empty for 0, the fixed texts for 1..254, the
// switch's TLV_MESSAGE text for 255.
std::string ResultMessageText(uint8_t code, const uint8_t* tlv, std::size_t tlv_len, const PacketHeader& h);
// Shows that text (nothing for 0) with the code's caption and icon.
void ShowResultMessage(uint8_t code, const uint8_t* tlv, std::size_t tlv_len, const PacketHeader& h,
                       MessageSink& messages);

}  // namespace quorwin
