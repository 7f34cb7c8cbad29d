// SPDX-License-Identifier: GPL-3.0-or-later
// The three settings requests as bytes, and the bookkeeping that follows a
// request that went out. The dialogs and the command line call them; tests
// read the bytes they build without a socket.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/device_info.h"
#include "protocol/message.h"
#include "protocol/records.h"

namespace quorwin {

class Session;

// CMD_SET carrying BuildSettingTlvs(record, dhcp_change): the configuration
// fields, or the two password fields when record.new_password_len is not 0.
std::vector<uint8_t> BuildSetRequest(const DeviceInfo& record, uint16_t dhcp_change,
                                     uint32_t product_id, uint16_t sequence);

// CMD_DHCP_REFRESH carrying one TLV_PASSWORD: 44 + password length bytes.
std::vector<uint8_t> BuildDhcpRefreshRequest(const DeviceInfo& record, uint32_t product_id,
                                             uint16_t sequence);

// Broadcasts the request and, when it went out, commits it (below). 1 sent,
// 0 failed (the user has been told, nothing changed).
int SendSettingRequest(Session& session, const std::vector<uint8_t>& datagram, const DeviceInfo& record,
                       SettingKind kind, MessageSink& messages);

// CMD_SET built from `record` with the session's product id and present
// request sequence, then sent as above.
int SendSetRequest(Session& session, const DeviceInfo& record, uint16_t dhcp_change, SettingKind kind,
                   MessageSink& messages);
// CMD_DHCP_REFRESH likewise.
int SendDhcpRefreshRequest(Session& session, const DeviceInfo& record, MessageSink& messages);

// What follows a request that went out (Session::SettingRequestSent).
void CommitSentSetting(Session& session, const DeviceInfo& record, SettingKind kind);

}  // namespace quorwin
