// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/datagram_dump.h"

#include <cstdio>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/device_info.h"
#include "protocol/packet_header.h"

namespace quorwin {
namespace {

// Marks the value bytes of password fields, walking the fields as the codec
// steps over them; an unknown field ends the walk.
std::vector<bool> PasswordBytes(const uint8_t* data, std::size_t len) {
    std::vector<bool> hidden(len, false);
    // A datagram no longer than the header has no fields to mask, and returning here also keeps
    // the read at offset 10 inside the data.
    if (len <= kHeaderSize) return hidden;
    const uint16_t interface_version = GetBe16(data + 10);
    std::size_t pos = kHeaderSize;
    while (pos + 4 <= len) {
        const uint16_t type = GetBe16(data + pos);
        const uint16_t field_len = GetBe16(data + pos + 2);
        std::size_t step = 0;
        switch (type) {
        case TLV_NEW_PASSWORD:
        case TLV_PASSWORD:
            // The length counts the field's own 4 bytes of type and length, so a field of length 9
            // at pos marks pos + 4 to pos + 8. A length reaching past the datagram is cut at len,
            // and one below 4 marks nothing.
            for (std::size_t i = pos + 4; i < pos + field_len && i < len; ++i) hidden[i] = true;
            [[fallthrough]];
        case TLV_PRODUCT_NAME:
        case TLV_SYSTEM_NAME:
        case TLV_LOCATION:
        case TLV_FIRMWARE_VERSION:
        case TLV_MESSAGE:
            // A length below 4 can't cover the field's own type and length, so it becomes step 0,
            // which ends the walk below.
            step = field_len < 4 ? 0 : field_len;
            break;
        case TLV_IP_ADDRESS:
        case TLV_SUBNET_MASK:
        case TLV_GATEWAY:
            step = 8;
            break;
        case TLV_DHCP:
            // The DHCP value is one byte in interface version 1 and two bytes otherwise. A wrong
            // step here would misalign the walk and leave a later password unmasked.
            step = interface_version == 1 ? 5 : 6;
            break;
        case TLV_EXTRA:
            step = 6;
            break;
        default:
            break;
        }
        if (step == 0) break;
        pos += step;
    }
    return hidden;
}

}  // namespace

std::string HexDump(const uint8_t* data, std::size_t len) {
    const std::vector<bool> hidden = PasswordBytes(data, len);
    std::string out;
    char cell[32];
    for (std::size_t row = 0; row < len; row += 16) {
        // The mask keeps the offset at four digits, so the columns stay aligned.
        std::snprintf(cell, sizeof cell, "%04zx ", row & 0xFFFF);
        out += cell;
        std::string printable;
        for (std::size_t i = row; i < row + 16; ++i) {
            if (i >= len) {
                // Three spaces take the width of one hex cell, so the printable column of a short
                // last row lines up. With 20 bytes, the second row has 4 cells and 12 blanks.
                out += "   ";
                continue;
            }
            if (hidden[i]) {
                out += " **";
                printable += '.';
                continue;
            }
            std::snprintf(cell, sizeof cell, " %02x", data[i]);
            out += cell;
            printable += (data[i] >= 0x20 && data[i] < 0x7F) ? static_cast<char>(data[i]) : '.';
        }
        out += "  " + printable + "\n";
    }
    return out;
}

LoggingTransport::LoggingTransport(std::unique_ptr<ManagementTransport> inner,
                                   std::function<void(const std::string&)> log)
    : inner_(std::move(inner)), log_(std::move(log)) {}

ManagementTransport::OpenResult LoggingTransport::Open(uint16_t local_port) {
    const OpenResult r = inner_->Open(local_port);
    log_("management socket on UDP port " + std::to_string(local_port) +
         (r == OpenResult::Ok ? " open\n" : " could not be opened\n"));
    return r;
}

bool LoggingTransport::SendBroadcast(const uint8_t* data, std::size_t len, uint16_t remote_port) {
    const bool sent = inner_->SendBroadcast(data, len, remote_port);
    std::string title = std::string(sent ? "sent " : "NOT sent ") + std::to_string(len) +
                        " bytes to 255.255.255.255:" + std::to_string(remote_port);
    // Asked only after the send, so the list belongs to this datagram. An empty list leaves the
    // title without "via".
    const std::vector<std::string> via = inner_->LastSendInterfaces();
    if (!via.empty()) {
        title += " via";
        for (const std::string& i : via) title += " [" + i + "]";
    }
    // A failed send is dumped as well, under the title "NOT sent".
    log_(title + "\n" + HexDump(data, len));
    return sent;
}

long LoggingTransport::Receive(uint8_t* buf, std::size_t cap) {
    const long n = inner_->Receive(buf, cap);
    // A negative result is passed on without a log line, while an empty datagram is logged with an
    // empty dump.
    if (n >= 0) log_("received " + std::to_string(n) + " bytes\n" + HexDump(buf, static_cast<std::size_t>(n)));
    return n;
}

}  // namespace quorwin
