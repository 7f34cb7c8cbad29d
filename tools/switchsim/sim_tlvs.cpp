// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim_tlvs.h"

#include "protocol/byte_order.h"
#include "protocol/device_info.h"

namespace quorwin::sim {

// Builds and reads type-length-value fields, all numbers big-endian. The Append functions add to
// the end of a caller's buffer, so a description is simply their calls in order, with optional
// deliberate damage. ReadRequestTlvs goes the other way, splitting a request into fields that
// FindTlv then searches.
void AppendU16(std::vector<uint8_t>* out, uint16_t v) {
    uint8_t b[2];
    PutBe16(b, v);
    out->insert(out->end(), b, b + 2);
}

void AppendU32(std::vector<uint8_t>* out, uint32_t v) {
    uint8_t b[4];
    PutBe32(b, v);
    out->insert(out->end(), b, b + 4);
}

void AppendTlv(std::vector<uint8_t>* out, uint16_t type, const std::string& value) {
    AppendU16(out, type);
    // The length counts the four-byte head too: "lab" gives 7.
    AppendU16(out, static_cast<uint16_t>(value.size() + 4));
    out->insert(out->end(), value.begin(), value.end());
}

void AppendTlvU32(std::vector<uint8_t>* out, uint16_t type, uint32_t value) {
    AppendU16(out, type);
    AppendU16(out, 8);
    AppendU32(out, value);
}

void AppendDescription(std::vector<uint8_t>* out, const Description& d) {
    std::string product = d.product_name;
    // Sets the length to one byte over the limit: a shorter name is filled with X, a longer one
    // cut.
    if (d.long_text) product.resize(kProductNameMax + 1, 'X');
    AppendTlv(out, TLV_PRODUCT_NAME, product);
    if (d.malformed_tlv == 1) {
        // A head that claims fewer bytes than the head itself.
        AppendU16(out, TLV_SYSTEM_NAME);
        AppendU16(out, 2);
        return;
    }
    AppendTlv(out, TLV_SYSTEM_NAME, d.system_name);
    if (d.malformed_tlv == 2) {
        AppendU16(out, TLV_LOCATION);
        // Claims 200 bytes more than follow: "lab" is announced as 207 with only 7 present.
        // Returning here keeps later fields from filling the gap.
        AppendU16(out, static_cast<uint16_t>(d.location.size() + 4 + 200));
        out->insert(out->end(), d.location.begin(), d.location.end());
        return;
    }
    AppendTlv(out, TLV_LOCATION, d.location);
    AppendTlvU32(out, TLV_IP_ADDRESS, d.ip);
    AppendTlvU32(out, TLV_SUBNET_MASK, d.mask);
    AppendTlvU32(out, TLV_GATEWAY, d.gateway);
    if (d.malformed_tlv == 3) {
        AppendU16(out, TLV_DHCP);  // the datagram ends inside this head
        return;
    }
    AppendU16(out, TLV_DHCP);
    // Version 1 has a one-byte value, so length 5, and any nonzero setting becomes 1. Otherwise
    // the full 16 bits are sent with length 6.
    if (d.interface_version == 1) {
        AppendU16(out, 5);
        out->push_back(d.dhcp ? 1 : 0);
    } else {
        AppendU16(out, 6);
        AppendU16(out, d.dhcp);
    }
    AppendTlv(out, TLV_FIRMWARE_VERSION, d.firmware_version);
    AppendU16(out, TLV_EXTRA);
    AppendU16(out, 6);
    AppendU16(out, d.extra);
}

// Empty input is valid and gives no fields. On false, *out still holds the fields read before the
// bad one.
bool ReadRequestTlvs(const uint8_t* data, std::size_t len, std::vector<RequestTlv>* out) {
    out->clear();
    std::size_t pos = 0;
    while (pos < len) {
        if (len - pos < 4) return false;
        uint16_t type = GetBe16(data + pos);
        std::size_t field_len = GetBe16(data + pos + 2);
        // A length below 4 would wrap the subtraction below, and 0 would never advance pos.
        // Comparing with len - pos keeps the value inside the buffer.
        if (field_len < 4 || field_len > len - pos) return false;
        RequestTlv t;
        t.type = type;
        t.value.assign(reinterpret_cast<const char*>(data + pos + 4), field_len - 4);
        out->push_back(std::move(t));
        pos += field_len;
    }
    return true;
}

// The pointer refers into tlvs and lasts only until that vector changes.
const RequestTlv* FindTlv(const std::vector<RequestTlv>& tlvs, uint16_t type) {
    for (const RequestTlv& t : tlvs)
        if (t.type == type) return &t;
    return nullptr;
}

}  // namespace quorwin::sim
