// SPDX-License-Identifier: GPL-3.0-or-later
// How the switches' answers change the session: a discovery reply puts the
// switch into the session's table, an answer to a settings request updates
// the entry it concerns and tells the user. The window and the command line
// take replies this way; what each shows of a stored switch is its own
// (StoreDevice).
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/device_info.h"
#include "protocol/dispatcher.h"
#include "protocol/message.h"

namespace quorwin {

class Session;

// The factory address; a switch there with DHCP on is warned about.
inline constexpr uint32_t kFactoryDefaultAddress = 0xC0A800EF;  // 192.168.0.239
extern const char kDefaultAddressWarning[];

class SessionReplies : public ReplyHandlers {
public:
    explicit SessionReplies(Session& session) : replies_session_(session) {}

    int HandleDiscoverReply(const uint8_t* tlv, std::size_t tlv_len, const PacketHeader& h) override;
    int HandleLoaderDiscoverReply(const uint8_t* tlv, std::size_t tlv_len, const PacketHeader& h) override;
    int HandleSetReply(const uint8_t* tlv, std::size_t tlv_len, const PacketHeader& h) override;
    int HandleDhcpRefreshReply(const uint8_t* tlv, std::size_t tlv_len, const PacketHeader& h) override;

    // Puts a switch into the session's table: 1 replaced, 0 appended, -1
    // not stored (new, and the table is full). A window also shows it.
    virtual int StoreDevice(DeviceInfo d);

protected:
    // Where the answers are told ("Set Succesful").
    virtual MessageSink& ReplyMessages() = 0;
    // Where the warnings are told (a switch on the factory address): beside
    // the answers unless the front end keeps them apart, as the command
    // line does, which prints answers on stdout and warnings on stderr.
    virtual MessageSink& ReplyWarnings() { return ReplyMessages(); }

private:
    Session& replies_session_;
};

}  // namespace quorwin
