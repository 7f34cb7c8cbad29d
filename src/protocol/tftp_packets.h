// SPDX-License-Identifier: GPL-3.0-or-later
// TFTP (RFC 1350) packets: what the upgrade's client sends and reads, and what
// the simulated switches answer with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorwin {

enum TftpOpcode : uint16_t {
    TFTP_RRQ = 1,
    TFTP_WRQ = 2,
    TFTP_DATA = 3,
    TFTP_ACK = 4,
    TFTP_ERROR = 5,
};

inline constexpr uint16_t kTftpPort = 69;
inline constexpr std::size_t kTftpBlockSize = 512;
inline constexpr std::size_t kTftpErrorTextMax = 511;

// Write request: opcode 2, file name, 0, mode, 0.
std::vector<uint8_t> BuildTftpWriteRequest(const std::string& filename, const std::string& mode = "octet");
// Data packet: opcode 3, block, up to 512 bytes.
std::vector<uint8_t> BuildTftpData(uint16_t block, const uint8_t* data, std::size_t len);
// The same into `out`, which keeps its capacity: for a sender that builds one
// packet per block.
void BuildTftpDataInto(std::vector<uint8_t>& out, uint16_t block, const uint8_t* data, std::size_t len);
std::vector<uint8_t> BuildTftpAck(uint16_t block);
std::vector<uint8_t> BuildTftpError(uint16_t code, const std::string& text);

struct TftpPacket {
    uint16_t opcode = 0;        // 0 when the packet is shorter than 2 bytes
    uint16_t block = 0;         // DATA and ACK
    uint16_t error_code = 0;    // ERROR
    std::string error_text;     // ERROR: up to the first 0 or the end, at most 511 bytes
    std::string filename;       // RRQ/WRQ
    std::string mode;           // RRQ/WRQ
    const uint8_t* payload = nullptr;  // DATA: points into the parsed buffer
    std::size_t payload_len = 0;
    bool complete = false;      // every field of its opcode was present
};

// Reads a received packet; never reads outside [data, data+len).
TftpPacket ParseTftpPacket(const uint8_t* data, std::size_t len);

}  // namespace quorwin
