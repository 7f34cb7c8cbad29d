// Handling of one received management datagram: the header checks, the
// sequence matching and the routing to the handlers of the main window.
// Works on bytes, so it can be fed without a socket.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packet_header.h"

namespace quorwin {

// What the dispatcher routes to. The main dialog implements it; tests and the
// fuzzer implement recorders.
class ReplyHandlers {
public:
    virtual ~ReplyHandlers() = default;
    // Each gets the TLV area (bytes behind the header; len may be 0) and the
    // decoded header; each returns 0 when it dropped the reply.
    virtual int HandleDiscoverReply(const uint8_t* tlv, std::size_t tlv_len, const PacketHeader& h) = 0;
    virtual int HandleLoaderDiscoverReply(const uint8_t* tlv, std::size_t tlv_len, const PacketHeader& h) = 0;
    virtual int HandleSetReply(const uint8_t* tlv, std::size_t tlv_len, const PacketHeader& h) = 0;
    virtual int HandleDhcpRefreshReply(const uint8_t* tlv, std::size_t tlv_len, const PacketHeader& h) = 0;
    // The upgrade window, when one is registered, is told of an accepted or
    // refused trigger; returns false when there is no upgrade window.
    virtual bool HasUpgradeWindow() = 0;
    virtual void UpgradeTriggerOk() = 0;
    virtual void UpgradeTriggerFail() = 0;
    // The window that owns the dispatcher's message boxes.
    virtual const void* MessageOwner() = 0;
};

// Handles one datagram of `len` bytes (len <= 1500). `product_id` is the
// main dialog's copy of the session's identifier.
void DispatchReply(const uint8_t* datagram, std::size_t len, uint32_t product_id,
                   ReplyHandlers& handlers);

// Shows the message of a result code: nothing for 0, the
// fixed texts for 1..254, the switch's TLV_MESSAGE text for 255.
void ShowResultMessage(uint8_t code, const uint8_t* tlv, std::size_t tlv_len,
                       const PacketHeader& h, const void* owner);

}  // namespace quorwin
