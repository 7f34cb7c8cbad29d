// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/tftp_packets.h"

#include <algorithm>

namespace quorwin {
namespace {

// Builds and reads TFTP packets, with 16-bit fields stored high byte first. Each builder writes
// the opcode and then the fields in wire order. The parser reads the opcode, fills only the fields
// that belong to it, and marks the packet complete when they could be read, so a caller checks
// that flag before it uses a block number. A data payload is not copied: it points into the
// received buffer and is valid only as long as that buffer.
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v & 0xFF));
}

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The zero-terminated string at [pos, len); moves pos behind its terminator.
// Returns false when no terminator is found before the end.
bool TakeString(const uint8_t* data, std::size_t len, std::size_t* pos, std::string* out) {
    const uint8_t* begin = data + *pos;
    const uint8_t* end = data + len;
    const uint8_t* zero = std::find(begin, end, uint8_t{0});
    out->assign(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(zero - begin));
    // Without a terminator the text up to the end is still handed out, which lets an error message
    // that lacks its final 0 be used.
    if (zero == end) {
        *pos = len;
        return false;
    }
    *pos = static_cast<std::size_t>(zero - data) + 1;
    return true;
}

}  // namespace

std::vector<uint8_t> BuildTftpWriteRequest(const std::string& filename, const std::string& mode) {
    std::vector<uint8_t> out;
    out.reserve(4 + filename.size() + mode.size());
    PutU16(out, TFTP_WRQ);
    out.insert(out.end(), filename.begin(), filename.end());
    out.push_back(0);
    out.insert(out.end(), mode.begin(), mode.end());
    out.push_back(0);
    return out;
}

void BuildTftpDataInto(std::vector<uint8_t>& out, uint16_t block, const uint8_t* data, std::size_t len) {
    len = std::min(len, kTftpBlockSize);
    out.clear();
    out.reserve(4 + len);
    PutU16(out, TFTP_DATA);
    PutU16(out, block);
    // An empty block is just the 4-byte header, and data may then be null.
    if (len > 0) out.insert(out.end(), data, data + len);
}

std::vector<uint8_t> BuildTftpData(uint16_t block, const uint8_t* data, std::size_t len) {
    std::vector<uint8_t> out;
    BuildTftpDataInto(out, block, data, len);
    return out;
}

std::vector<uint8_t> BuildTftpAck(uint16_t block) {
    std::vector<uint8_t> out;
    PutU16(out, TFTP_ACK);
    PutU16(out, block);
    return out;
}

std::vector<uint8_t> BuildTftpError(uint16_t code, const std::string& text) {
    std::vector<uint8_t> out;
    PutU16(out, TFTP_ERROR);
    PutU16(out, code);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    return out;
}

TftpPacket ParseTftpPacket(const uint8_t* data, std::size_t len) {
    TftpPacket p;
    if (data == nullptr || len < 2) return p;
    p.opcode = GetU16(data);
    switch (p.opcode) {
    case TFTP_RRQ:
    case TFTP_WRQ: {
        std::size_t pos = 2;
        bool name_ok = TakeString(data, len, &pos, &p.filename);
        // The mode is looked for only behind a terminated name.
        bool mode_ok = name_ok && TakeString(data, len, &pos, &p.mode);
        p.complete = name_ok && mode_ok;
        break;
    }
    case TFTP_DATA:
        if (len >= 4) {
            p.block = GetU16(data + 2);
            p.payload = data + 4;
            // Excess bytes are dropped: a 600-byte packet has 596 behind the header, and 512 of
            // them are kept.
            p.payload_len = std::min(len - 4, kTftpBlockSize);
            p.complete = true;
        }
        break;
    case TFTP_ACK:
        if (len >= 4) {
            p.block = GetU16(data + 2);
            p.complete = true;
        }
        break;
    case TFTP_ERROR:
        if (len >= 4) {
            p.error_code = GetU16(data + 2);
            std::size_t pos = 4;
            // The result does not matter here: a text without its 0 is accepted, and a 4-byte
            // packet gives an empty text.
            TakeString(data, len, &pos, &p.error_text);
            if (p.error_text.size() > kTftpErrorTextMax) p.error_text.resize(kTftpErrorTextMax);
            p.complete = true;
        }
        break;
    default:
        break;
    }
    return p;
}

}  // namespace quorwin
