// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/settings_requests.h"

#include <cstring>

#include "protocol/byte_order.h"
#include "protocol/management_socket.h"
#include "protocol/packet_header.h"
#include "protocol/session.h"

namespace quorwin {

// Turns a device record into the datagram of a settings request, sends it, and notes it in the
// session once it has gone out. Both request kinds take the product id and request sequence from
// the session, then pass through one shared send step, which receives the same record the datagram
// was built from.
std::vector<uint8_t> BuildSetRequest(const DeviceInfo& record, uint16_t dhcp_change,
                                     uint32_t product_id, uint16_t sequence) {
    // Full size first, since the fields are written in place behind the header; the resize below
    // trims the rest.
    std::vector<uint8_t> buf(kDatagramMax, 0);
    EncodeHeader(RequestHeader(record.mac, CMD_SET, product_id, sequence), buf.data());
    int tlv_len = BuildSettingTlvs(buf.data() + kHeaderSize, record, dhcp_change);
    // A negative length counts as no fields: the resize then leaves the bare header, where the
    // cast would otherwise turn -1 into a huge size.
    if (tlv_len < 0) tlv_len = 0;
    buf.resize(kHeaderSize + static_cast<std::size_t>(tlv_len));
    return buf;
}

std::vector<uint8_t> BuildDhcpRefreshRequest(const DeviceInfo& record, uint32_t product_id,
                                             uint16_t sequence) {
    std::vector<uint8_t> buf(kHeaderSize, 0);
    EncodeHeader(RequestHeader(record.mac, CMD_DHCP_REFRESH, product_id, sequence), buf.data());
    AppendPasswordField(&buf, record.password, record.password_len);
    return buf;
}

int SendSettingRequest(Session& session, const std::vector<uint8_t>& datagram, const DeviceInfo& record,
                       SettingKind kind, MessageSink& messages) {
    // A failed send returns before the commit, so the session is not told of a request that never
    // left.
    if (!SendManagement(session, datagram.data(), datagram.size(), messages)) return 0;
    CommitSentSetting(session, record, kind);
    return 1;
}

int SendSetRequest(Session& session, const DeviceInfo& record, uint16_t dhcp_change, SettingKind kind,
                   MessageSink& messages) {
    return SendSettingRequest(
        session, BuildSetRequest(record, dhcp_change, session.Params().product_id, session.GetRequestSequence()),
        record, kind, messages);
}

int SendDhcpRefreshRequest(Session& session, const DeviceInfo& record, MessageSink& messages) {
    return SendSettingRequest(
        session, BuildDhcpRefreshRequest(record, session.Params().product_id, session.GetRequestSequence()),
        record, SettingKind::DhcpRefresh, messages);
}

void CommitSentSetting(Session& session, const DeviceInfo& record, SettingKind kind) {
    session.SettingRequestSent(record, kind);
}

}  // namespace quorwin
