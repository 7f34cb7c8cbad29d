// The main window's handling of the switches' answers to the settings requests.
// The dispatcher has already matched the sequence number and the result code.
#include <cstring>

#include "app/orvandel_dlg.h"
#include "device_info.h"
#include "message.h"
#include "records.h"
#include "settings_requests.h"

using quorwin::DeviceInfo;
using quorwin::PacketHeader;

namespace {

// The password that went out with the request this reply answers.
void CopyPassword(const char* from, int32_t from_len, DeviceInfo* to) {
    int32_t len = from_len;
    if (len < 0) len = 0;
    if (len > quorwin::kShortTextMax) len = quorwin::kShortTextMax;
    std::memset(to->password, 0, sizeof to->password);
    std::memcpy(to->password, from, static_cast<std::size_t>(len));
    to->password_len = len;
}

}  // namespace

int COrvandelDlg::HandleSetReply(const uint8_t* tlv, std::size_t tlv_len, const PacketHeader& h) {
    DeviceInfo fresh{};
    quorwin::FillFromHeader(h, &fresh, 0);
    if (!quorwin::ParseTlvs(tlv, tlv_len, &fresh)) return 0;

    const quorwin::PendingSetting pending = quorwin::GetPendingSetting();
    const DeviceInfo sent = quorwin::LastSentSettingRecord();
    const bool answers_request = pending.target_mac == h.mac;

    if (pending.password_pending && answers_request) {
        // Only the password changes: no column shows it, so the row stays as it
        // is. Written in place: the upgrade may be writing the same entry.
        if (!m_devices.SetPassword(h.mac.data(), sent.new_password, sent.new_password_len)) return 0;
    } else {
        if (pending.config_pending && answers_request) {
            if (m_devices.FindDeviceByMac(h.mac) < 0) return 0;
            CopyPassword(sent.password, sent.password_len, &fresh);
        }
        StoreDevice(fresh);
    }

    quorwin::SetSelectedDevice(DeviceInfo{});
    quorwin::SetPendingSetting(quorwin::PendingSetting{});
    quorwin::ClearLastSentSettingRecord();
    quorwin::ShowMessage("Set Succesful", "Information", quorwin::ICON_INFORMATION, MessageOwner());
    return 1;
}

int COrvandelDlg::HandleDhcpRefreshReply(const uint8_t* tlv, std::size_t tlv_len,
                                         const PacketHeader& h) {
    DeviceInfo fresh{};
    quorwin::FillFromHeader(h, &fresh, 0);
    if (!quorwin::ParseTlvs(tlv, tlv_len, &fresh)) return 0;
    if (m_devices.FindDeviceByMac(h.mac) < 0) return 0;

    // The dispatcher has cleared the pending record already; the request's
    // own record still holds the password the user confirmed.
    const DeviceInfo sent = quorwin::LastSentSettingRecord();
    if (sent.mac == h.mac) CopyPassword(sent.password, sent.password_len, &fresh);
    StoreDevice(fresh);
    return 1;
}
