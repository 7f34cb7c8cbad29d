// SPDX-License-Identifier: GPL-3.0-or-later
// Big-endian reads and writes of the wire formats. Every multi-byte integer on
// the wire goes through these; no struct is ever laid over received bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorwin {

inline uint16_t GetBe16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t GetBe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void PutBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}

inline void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>((v >> 16) & 0xFF);
    p[2] = static_cast<uint8_t>((v >> 8) & 0xFF);
    p[3] = static_cast<uint8_t>(v & 0xFF);
}

// A view of received bytes that answers 0 for every offset at or past its
// end, as the zero-filled receive buffer does: a field that starts in the last
// bytes of a datagram reads its missing bytes as zero instead of running off.
class ZeroPaddedBytes {
public:
    ZeroPaddedBytes(const uint8_t* data, std::size_t len) : data_(data), len_(data ? len : 0) {}

    uint8_t At(std::size_t i) const { return i < len_ ? data_[i] : 0; }
    uint16_t Be16(std::size_t i) const {
        return static_cast<uint16_t>((At(i) << 8) | At(i + 1));
    }
    uint32_t Be32(std::size_t i) const {
        return (static_cast<uint32_t>(Be16(i)) << 16) | Be16(i + 2);
    }
    // Copies n bytes starting at i; the part past the end is written as zero.
    void Copy(std::size_t i, std::size_t n, uint8_t* out) const {
        for (std::size_t k = 0; k < n; ++k) out[k] = At(i + k);
    }
    std::size_t size() const { return len_; }

private:
    const uint8_t* data_;
    std::size_t len_;
};

}  // namespace quorwin
