// SHA-256 (FIPS 180-4), so the event record names each stored image by a
// digest that any tool can compute from the file the client sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorwin::sim {

// Lower-case hex digest of [data, data+len).
std::string Sha256Hex(const uint8_t* data, std::size_t len);

}  // namespace quorwin::sim
