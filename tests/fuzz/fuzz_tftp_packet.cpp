// SPDX-License-Identifier: GPL-3.0-or-later
// Any received TFTP packet: the reader stays inside it and its fields keep
// their bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol/tftp_packets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const quorwin::TftpPacket p = quorwin::ParseTftpPacket(data, size);
    if (p.payload_len > quorwin::kTftpBlockSize) std::abort();
    if (p.payload != nullptr && (p.payload < data || p.payload + p.payload_len > data + size)) std::abort();
    if (p.error_text.size() > quorwin::kTftpErrorTextMax) std::abort();
    if (p.filename.size() + p.mode.size() > size) std::abort();
    if (p.complete && p.opcode == quorwin::TFTP_ACK) {
        const auto again = quorwin::BuildTftpAck(p.block);
        if (quorwin::ParseTftpPacket(again.data(), again.size()).block != p.block) std::abort();
    }
    return 0;
}
