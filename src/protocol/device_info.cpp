// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/device_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "protocol/byte_order.h"

namespace quorwin {
namespace {

// A record's length beside a text field is trusted only within the field.
std::size_t ClampedLength(int32_t len, int max) {
    // A negative length counts as empty. Without this test the cast to size_t would turn it into a
    // huge count.
    if (len < 0) return 0;
    return static_cast<std::size_t>(std::min(len, static_cast<int32_t>(max)));
}

// Writes type, length and text, and returns the bytes used so the caller can advance. The length
// on the wire includes the 4 bytes in front of the text: a 5-byte name is sent with length 9. An
// empty text still produces a 4-byte field, and its pointer is then not read.
std::size_t PutTextTlv(uint8_t* out, uint16_t type, const char* text, int32_t len, int max) {
    std::size_t n = ClampedLength(len, max);
    PutBe16(out, type);
    PutBe16(out + 2, static_cast<uint16_t>(n + 4));
    if (n > 0) std::memcpy(out + 4, text, n);
    return n + 4;
}

std::size_t PutAddressTlv(uint8_t* out, uint16_t type, uint32_t value) {
    PutBe16(out, type);
    PutBe16(out + 2, 8);
    PutBe32(out + 4, value);
    return 8;
}

int TextLimit(uint16_t type) {
    switch (type) {
    case TLV_PRODUCT_NAME:
        return kProductNameMax;
    case TLV_MESSAGE:
        return kMessageMax;
    default:
        // Covers the remaining text types, whose record fields all hold kShortTextMax bytes plus a
        // terminator. A new text type with a smaller field needs its own case, because ParseTlvs
        // relies on this limit to stay inside the field.
        return kShortTextMax;
    }
}

// Where a text TLV lands in the record; the message has no length beside it.
char* TextField(uint16_t type, DeviceInfo* d, int32_t** len) {
    switch (type) {
    case TLV_PRODUCT_NAME: *len = &d->product_name_len; return d->product_name;
    case TLV_SYSTEM_NAME: *len = &d->system_name_len; return d->system_name;
    case TLV_LOCATION: *len = &d->location_len; return d->location;
    case TLV_PASSWORD: *len = &d->password_len; return d->password;
    case TLV_FIRMWARE_VERSION: *len = &d->firmware_version_len; return d->firmware_version;
    case TLV_MESSAGE: *len = nullptr; return d->message;
    // ParseTlvs calls this only for the types listed above and uses the result unchecked, so a
    // text type added there needs a case here too.
    default: return nullptr;
    }
}

}  // namespace

std::string VersionText(uint16_t protocol_version, uint16_t reply_flag, uint16_t interface_version) {
    char buf[32] = {};
    // The longest possible text, "65535.ffff.65535", is 16 characters and fits the buffer with its
    // terminator.
    std::snprintf(buf, sizeof buf, "%d.%03x.%03d", static_cast<int>(protocol_version),
                  static_cast<unsigned>(reply_flag), static_cast<int>(interface_version));
    return buf;
}

std::string DhcpText(const DeviceInfo& d) {
    if (d.loader_mode == 1 || d.protocol_version != 2) return "";
    // Any nonzero state shows as "Enable", though ComputeDhcpChange takes only 1 as turning DHCP
    // on.
    return d.dhcp_enabled != 0 ? "Enable" : "Disable";
}

const char* SettingRefusal(const DeviceInfo& d) {
    // Tested first, so a switch in loader mode gets the upgrade hint even when its versions would
    // be refused as well.
    if (d.loader_mode == 1) return "The device is in loader mode, it can't be set. \n It needs firmware upgrade";
    if (d.protocol_version != 2) return "The device protocol version does not support.";
    if (d.interface_version > 3) return "The device interface version does not support.";
    return nullptr;
}

void AppendPasswordField(std::vector<uint8_t>* out, const char* password, int32_t len) {
    // The position is kept as an index because resize may move the buffer. The room added uses the
    // same clamp as PutTextTlv, so the field fills it exactly.
    const std::size_t at = out->size();
    out->resize(at + 4 + ClampedLength(len, kShortTextMax));
    PutTextTlv(out->data() + at, TLV_PASSWORD, password, len, kShortTextMax);
}

int BuildSettingTlvs(uint8_t* out, DeviceInfo d, uint16_t dhcp_change) {
    std::size_t pos = PutTextTlv(out, TLV_PASSWORD, d.password, d.password_len, kShortTextMax);
    // A new password makes this a password change: the two password fields are sent alone, and any
    // changed configuration in d stays out of the request. A zero or negative length means no new
    // password.
    if (ClampedLength(d.new_password_len, kShortTextMax) != 0) {
        pos += PutTextTlv(out + pos, TLV_NEW_PASSWORD, d.new_password, d.new_password_len, kShortTextMax);
        return static_cast<int>(pos);
    }
    pos += PutTextTlv(out + pos, TLV_PRODUCT_NAME, d.product_name, d.product_name_len, kProductNameMax);
    pos += PutTextTlv(out + pos, TLV_SYSTEM_NAME, d.system_name, d.system_name_len, kShortTextMax);
    pos += PutTextTlv(out + pos, TLV_LOCATION, d.location, d.location_len, kShortTextMax);

    // When DHCP is being turned on, the three addresses go out as 0 instead of the record's
    // values. The change value itself is not sent; the DHCP field below carries d.dhcp_enabled, so
    // the caller must keep the two consistent.
    const bool dhcp_on = dhcp_change == DHCP_TURN_ON;
    pos += PutAddressTlv(out + pos, TLV_IP_ADDRESS, dhcp_on ? 0 : d.ip_address);
    pos += PutAddressTlv(out + pos, TLV_GATEWAY, dhcp_on ? 0 : d.gateway);
    pos += PutAddressTlv(out + pos, TLV_SUBNET_MASK, dhcp_on ? 0 : d.subnet_mask);

    PutBe16(out + pos, TLV_DHCP);
    // Interface version 1 carries the state as one byte, reduced to 0 or 1, for a field of 5
    // bytes. Other versions carry the 16-bit value unchanged, for 6. With all texts at their limit
    // the request is 24 + 44 + 24 + 24 + 24 + 6 = 146 bytes.
    if (d.interface_version == 1) {
        PutBe16(out + pos + 2, 5);
        out[pos + 4] = d.dhcp_enabled != 0 ? 1 : 0;
        pos += 5;
    } else {
        PutBe16(out + pos + 2, 6);
        PutBe16(out + pos + 4, d.dhcp_enabled);
        pos += 6;
    }
    return static_cast<int>(pos);
}

uint16_t ComputeDhcpChange(uint16_t new_state, uint16_t old_state) {
    // Going from 0 to 1 gives DHCP_TURN_ON and from 1 to 0 gives DHCP_TURN_OFF. A new state other
    // than 0 or 1 counts as unchanged, even when it differs from the old one.
    if (new_state == old_state) return DHCP_UNCHANGED;
    if (new_state == 0) return DHCP_TURN_OFF;
    if (new_state == 1) return DHCP_TURN_ON;
    return DHCP_UNCHANGED;
}

int ParseTlvs(const uint8_t* data, std::size_t len, DeviceInfo* d) {
    const ZeroPaddedBytes in(data, len);
    // Signed, as a field may claim more than what is left.
    long long remaining = static_cast<long long>(in.size());
    std::size_t pos = 0;
    // Each pass either returns or steps at least 4 bytes, so the loop ends. Fields are stored as
    // they are met: a repeated type overwrites the earlier value, and a refusal midway leaves the
    // fields before it in d.
    while (remaining > 0) {
        const uint16_t type = in.Be16(pos);
        std::size_t step = 0;
        switch (type) {
        case TLV_PRODUCT_NAME:
        case TLV_SYSTEM_NAME:
        case TLV_LOCATION:
        case TLV_PASSWORD:
        case TLV_FIRMWARE_VERSION:
        case TLV_MESSAGE: {
            // A declared length below 4 wraps to a large value and is refused.
            const uint16_t v = static_cast<uint16_t>(in.Be16(pos + 2) - 4);
            // This bound keeps both the copy and the terminator at field[v] inside the record, as
            // each text field is one byte longer than its limit. A declared length of 24 gives v =
            // 20, which a system name still accepts; 25 is refused.
            if (v > TextLimit(type)) return 0;
            int32_t* text_len = nullptr;
            char* field = TextField(type, d, &text_len);
            in.Copy(pos + 4, v, reinterpret_cast<uint8_t*>(field));
            field[v] = '\0';
            // This is the declared length. If the data ends early, the missing bytes are stored as
            // zeros and still counted.
            if (text_len != nullptr) *text_len = v;
            step = v + 4u;
            break;
        }
        case TLV_NEW_PASSWORD: {
            // Only the user gives a new password. A switch's field is checked
            // like any text and stepped over, and leaves the record without
            // one: kept, it would turn the next set request into a password change.
            const uint16_t v = static_cast<uint16_t>(in.Be16(pos + 2) - 4);
            if (v > kShortTextMax) return 0;
            std::memset(d->new_password, 0, sizeof d->new_password);
            d->new_password_len = 0;
            step = v + 4u;
            break;
        }
        case TLV_IP_ADDRESS:
            d->ip_address = in.Be32(pos + 4);
            step = 8;
            break;
        case TLV_SUBNET_MASK:
            d->subnet_mask = in.Be32(pos + 4);
            step = 8;
            break;
        case TLV_GATEWAY:
            d->gateway = in.Be32(pos + 4);
            step = 8;
            break;
        case TLV_DHCP:
            if (d->interface_version == 1) {
                // The single byte is sign-extended: 1 stays 1, and 0xFF becomes 0xFFFF.
                d->dhcp_enabled = static_cast<uint16_t>(static_cast<int8_t>(in.At(pos + 4)));
                step = 5;
            } else {
                d->dhcp_enabled = in.Be16(pos + 4);
                step = 6;
            }
            break;
        case TLV_EXTRA: {
            // Kept in the byte order received: the value is only carried along.
            uint8_t raw[2];
            in.Copy(pos + 4, 2, raw);
            std::memcpy(&d->extra_word, raw, sizeof raw);
            step = 6;
            break;
        }
        default:
            // An unknown type has no known size to step over, so parsing stops here and counts as
            // success. What was read so far is kept.
            return 1;
        }
        pos += step;
        // May go below zero: an address field with 6 bytes left steps 8, leaving -2, which ends
        // the loop. The two bytes that did not arrive were read as zero.
        remaining -= static_cast<long long>(step);
    }
    return 1;
}

void FillFromHeader(const PacketHeader& h, DeviceInfo* d, uint16_t loader_mode) {
    d->product_id = h.product_id;
    d->mac = h.mac;
    d->protocol_version = h.protocol_version;
    // ParseTlvs uses this to choose the size of the DHCP field, so the header must be filled in
    // before the fields are parsed.
    d->interface_version = h.interface_version;
    d->reply_flag = h.reply_flag;
    d->loader_mode = loader_mode;
    // A record filled from a reply starts without a new password, whatever it held.
    std::memset(d->new_password, 0, sizeof d->new_password);
    d->new_password_len = 0;
    d->interfaces.clear();
    if (!h.arrived_on.empty()) d->interfaces.push_back(h.arrived_on);
}

std::vector<std::string> MergeInterfaces(std::vector<std::string> kept, const std::vector<std::string>& heard) {
    for (const std::string& name : heard) {
        // The search covers names appended in this loop too, so a name repeated in `heard` is
        // added once. {eth0} merged with {eth1, eth0, eth1} gives {eth0, eth1}.
        if (std::find(kept.begin(), kept.end(), name) == kept.end()) kept.push_back(name);
    }
    return kept;
}

void ReplaceKeepingInterfaces(DeviceInfo* entry, DeviceInfo d) {
    // Must run before the assignment below, which overwrites the entry's old list. Everything
    // else, the password and firmware path included, is taken from d.
    std::vector<std::string> heard_on = MergeInterfaces(std::move(entry->interfaces), d.interfaces);
    *entry = std::move(d);
    entry->interfaces = std::move(heard_on);
}

}  // namespace quorwin
