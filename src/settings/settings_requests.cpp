/*
 * Turns a device record into the bytes of a settings request, sends them and notes what now awaits
 * an answer. RequestHeader and a payload step fill a buffer; SendSettingRequest hands it to the
 * management socket and goes on to CommitSentSetting only when the send succeeded. That step makes
 * the sent record the selected device and raises the pending flag of its kind, so a failed send
 * leaves the earlier state as it was.
 */
#include "settings_requests.h"

#include <cstring>

#include "byte_order.h"
#include "management_socket.h"
#include "packet_header.h"
#include "records.h"
#include "session_params.h"

namespace quorwin {
namespace {

// GUI thread only, like the selected switch it accompanies.
DeviceInfo g_lastSentRecord;

PacketHeader RequestHeader(const DeviceInfo& record, uint16_t command, uint32_t product_id,
                           uint16_t sequence) {
    PacketHeader h;
    h.protocol_version = 2;
    h.reply_flag = 0;
    h.mac = record.mac;
    h.interface_version = 0;
    h.command = command;
    h.result_code = 0;
    h.product_id = product_id;
    h.sequence = sequence;
    return h;
}

}  // namespace

std::vector<uint8_t> BuildSetRequest(const DeviceInfo& record, uint16_t dhcp_change,
                                     uint32_t product_id, uint16_t sequence) {
    // The length of the settings is known only once they are written, so the buffer starts at the
    // largest datagram and is cut to size afterwards.
    std::vector<uint8_t> buf(kDatagramMax, 0);
    EncodeHeader(RequestHeader(record, CMD_SET, product_id, sequence), buf.data());
    int tlv_len = BuildSettingTlvs(buf.data() + kHeaderSize, record, dhcp_change);
    // A negative length counts as no settings at all: the request then consists of the header
    // alone.
    if (tlv_len < 0) tlv_len = 0;
    buf.resize(kHeaderSize + static_cast<std::size_t>(tlv_len));
    return buf;
}

std::vector<uint8_t> BuildDhcpRefreshRequest(const DeviceInfo& record, uint32_t product_id,
                                             uint16_t sequence) {
    // The password field holds at most 20 bytes; never trust the length beside it further.
    std::size_t pw_len = record.password_len < 0 ? 0 : static_cast<std::size_t>(record.password_len);
    if (pw_len > static_cast<std::size_t>(kShortTextMax)) pw_len = kShortTextMax;

    std::vector<uint8_t> buf(kHeaderSize + 4 + pw_len, 0);
    EncodeHeader(RequestHeader(record, CMD_DHCP_REFRESH, product_id, sequence), buf.data());
    uint8_t* tlv = buf.data() + kHeaderSize;
    PutBe16(tlv, TLV_PASSWORD);
    // The length written here includes the 4 bytes of type and length: an 8-byte password gives
    // 12, an empty one 4.
    PutBe16(tlv + 2, static_cast<uint16_t>(pw_len + 4));
    std::memcpy(tlv + 4, record.password, pw_len);
    return buf;
}

int SendSettingRequest(const std::vector<uint8_t>& datagram, const DeviceInfo& record,
                       SettingKind kind) {
    if (!SendManagement(datagram.data(), datagram.size())) return 0;
    CommitSentSetting(record, kind);
    return 1;
}

int SendSetRequest(const DeviceInfo& record, uint16_t dhcp_change, SettingKind kind) {
    SessionParams session;
    GetSessionParams(&session);
    return SendSettingRequest(BuildSetRequest(record, dhcp_change, session.product_id, GetRequestSequence()),
                              record, kind);
}

void CommitSentSetting(const DeviceInfo& record, SettingKind kind) {
    SetSelectedDevice(record);
    switch (kind) {
    case SettingKind::Configuration:
        SetConfigPending(1);
        break;
    case SettingKind::Password:
        SetPasswordPending(1);
        break;
    case SettingKind::DhcpRefresh:
        SetDhcpRefreshPending(1);
        break;
    }
    SetPendingTargetMac(record.mac);
    g_lastSentRecord = record;
}

DeviceInfo LastSentSettingRecord() { return g_lastSentRecord; }

void ClearLastSentSettingRecord() { g_lastSentRecord = DeviceInfo{}; }

}  // namespace quorwin
