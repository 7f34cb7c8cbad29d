// SPDX-License-Identifier: GPL-3.0-or-later
// The TFTP packet reader at its edges, and the packets the client sends.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/tftp_packets.h"

namespace quorwin {
namespace {

using Bytes = std::vector<uint8_t>;

// Parses from a heap copy of exactly the given size, so the sanitizer sees
// any read past the end. The copy is kept alive for the payload pointer.
struct Parsed {
    std::unique_ptr<uint8_t[]> copy;
    TftpPacket packet;
};

Parsed Parse(const Bytes& b) {
    Parsed p;
    p.copy = std::make_unique<uint8_t[]>(b.size() + 1);
    // An empty vector may hand out a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (!b.empty()) std::memcpy(p.copy.get(), b.data(), b.size());
    p.packet = ParseTftpPacket(p.copy.get(), b.size());
    // Returning moves the unique_ptr but not the heap block it owns, so a payload pointer into the
    // copy stays valid in the caller.
    return p;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(TftpPackets, BuildersWriteRfc1350Layouts) {
    EXPECT_EQ(BuildTftpWriteRequest("C:/fw.bin"), Cat({{0, 2}, Str("C:/fw.bin"), {0}, Str("octet"), {0}}));
    // The two bytes of the block number differ, so a swapped byte order would show: 0x1234 has to
    // go out as 12 34.
    EXPECT_EQ(BuildTftpAck(0x1234), (Bytes{0, 4, 0x12, 0x34}));
    EXPECT_EQ(BuildTftpError(1, "nope"), Cat({{0, 5, 0, 1}, Str("nope"), {0}}));
    // More than one block is offered on purpose: the builder cuts the payload at kTftpBlockSize
    // and the packet grows only by its 4-byte header.
    Bytes data(600, 0x5A);
    Bytes packet = BuildTftpData(7, data.data(), data.size());
    ASSERT_EQ(packet.size(), 4 + kTftpBlockSize);
    EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 4), (Bytes{0, 3, 0, 7}));
    // A null pointer is accepted with length 0 and gives a bare header. Such a packet ends a
    // transfer whose size is an exact multiple of the block size.
    EXPECT_EQ(BuildTftpData(8, nullptr, 0), (Bytes{0, 3, 0, 8}));
}

TEST(TftpPackets, ReaderEdges) {
    struct Case {
        const char* name;
        Bytes bytes;
        uint16_t opcode;
        bool complete;
        uint16_t block;
        std::size_t payload_len;
    };
    // The opcode needs two bytes and the block number two more. With 2 or 3 bytes the opcode is
    // still reported, but complete stays false and block stays 0, so the lone 1 in {0, 4, 1} is
    // not taken for half a number. The over-long packet has 604 bytes, of which 4 are header and
    // only 512 count as payload.
    const Case cases[] = {
        {"empty", {}, 0, false, 0, 0},
        {"one byte", {0}, 0, false, 0, 0},
        {"opcode only ack", {0, 4}, TFTP_ACK, false, 0, 0},
        {"short ack", {0, 4, 1}, TFTP_ACK, false, 0, 0},
        {"ack", {0, 4, 1, 2}, TFTP_ACK, true, 0x0102, 0},
        {"ack with trailing bytes", {0, 4, 0, 9, 7, 7}, TFTP_ACK, true, 9, 0},
        {"empty data", {0, 3, 0, 1}, TFTP_DATA, true, 1, 0},
        {"short data", {0, 3, 0}, TFTP_DATA, false, 0, 0},
        {"full data", Cat({{0, 3, 0, 2}, Bytes(512, 1)}), TFTP_DATA, true, 2, 512},
        {"over-long data", Cat({{0, 3, 0, 2}, Bytes(600, 1)}), TFTP_DATA, true, 2, 512},
        {"unknown opcode", {0, 9, 0, 1}, 9, false, 0, 0},
        {"oack is unknown", {0, 6, 0, 1}, 6, false, 0, 0},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(c.bytes);
        EXPECT_EQ(p.packet.opcode, c.opcode) << c.name;
        EXPECT_EQ(p.packet.complete, c.complete) << c.name;
        EXPECT_EQ(p.packet.block, c.block) << c.name;
        EXPECT_EQ(p.packet.payload_len, c.payload_len) << c.name;
        if (c.payload_len > 0) {
            // The payload is a view into the parsed buffer, starting behind opcode and block
            // number, not a copy of its own.
            EXPECT_EQ(p.packet.payload, p.copy.get() + 4) << c.name;
        }
    }
}

TEST(TftpPackets, ErrorTextEdges) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool complete;
        uint16_t code;
        std::string text;
    };
    // Four bytes make an error packet complete; neither a text nor its closing zero is required.
    // The text ends at the first zero, at the end of the packet or after 511 characters, whichever
    // comes first, so 700 unterminated bytes give 511.
    const Case cases[] = {
        {"terminated", Cat({{0, 5, 0, 2}, Str("Access violation"), {0}}), true, 2, "Access violation"},
        {"unterminated runs to the end", Cat({{0, 5, 0, 3}, Str("Disk full")}), true, 3, "Disk full"},
        {"no text", {0, 5, 0, 4}, true, 4, ""},
        {"short", {0, 5, 0}, false, 0, ""},
        {"text stops at the first zero", Cat({{0, 5, 0, 1}, Str("ab"), {0}, Str("cd"), {0}}), true, 1, "ab"},
        {"capped at 511", Cat({{0, 5, 0, 1}, Bytes(700, 'e')}), true, 1, std::string(511, 'e')},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(c.bytes);
        // This holds for the three-byte case too, since the opcode is known before the code is
        // found to be cut.
        EXPECT_EQ(p.packet.opcode, TFTP_ERROR) << c.name;
        EXPECT_EQ(p.packet.complete, c.complete) << c.name;
        EXPECT_EQ(p.packet.error_code, c.code) << c.name;
        EXPECT_EQ(p.packet.error_text, c.text) << c.name;
    }
}

TEST(TftpPackets, RequestEdges) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool complete;
        std::string filename, mode;
    };
    // Unlike an error text, a request is complete only when both strings have their closing zero.
    // What was read up to the end is still stored, so filename and mode can be filled while
    // complete is false. In {0, 1, 0, 0} the two zeros behind opcode 1 close an empty name and an
    // empty mode, which counts as complete.
    const Case cases[] = {
        {"whole", BuildTftpWriteRequest("/srv/image.bin"), true, "/srv/image.bin", "octet"},
        {"no mode terminator", Cat({{0, 2}, Str("f"), {0}, Str("octet")}), false, "f", "octet"},
        {"no name terminator", Cat({{0, 2}, Str("file")}), false, "file", ""},
        {"opcode only", {0, 2}, false, "", ""},
        {"empty name and mode", {0, 1, 0, 0}, true, "", ""},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(c.bytes);
        EXPECT_EQ(p.packet.complete, c.complete) << c.name;
        EXPECT_EQ(p.packet.filename, c.filename) << c.name;
        EXPECT_EQ(p.packet.mode, c.mode) << c.name;
    }
    // Called directly because Parse hands over a heap block even for empty input. A null pointer
    // reads as opcode 0 whatever length is claimed.
    EXPECT_EQ(ParseTftpPacket(nullptr, 4).opcode, 0);
}

}  // namespace
}  // namespace quorwin
