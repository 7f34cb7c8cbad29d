// SHA-256 (FIPS 180-4): the upgrade journal names the image each switch got
// by its digest, so a later run can tell whether a switch already has it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quorwin {

// Fed in pieces of any size; Final() gives the digest and starts anew.
class Sha256 {
public:
    Sha256() { Reset(); }
    void Update(const uint8_t* data, std::size_t len);
    std::array<uint8_t, 32> Final();
    void Reset();

private:
    void Compress(const uint8_t* block);

    std::array<uint32_t, 8> state_{};
    std::array<uint8_t, 64> pending_{};
    std::size_t pending_len_ = 0;
    uint64_t total_len_ = 0;
};

// Lower-case hex, as sha256sum prints it.
std::string Sha256Hex(const std::array<uint8_t, 32>& digest);
std::string Sha256Hex(const uint8_t* data, std::size_t len);

// The digest of a whole file, read in pieces; false (and errno's text in
// `error`) when it cannot be read to its end.
bool Sha256OfFile(const std::string& path, std::string* hex, std::string* error);

}  // namespace quorwin
