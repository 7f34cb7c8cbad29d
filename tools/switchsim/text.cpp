// SPDX-License-Identifier: GPL-3.0-or-later
// Text forms of MAC and IPv4 addresses, and the image rule.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "switchsim.h"

namespace quorwin::sim {

// Converts MAC and IPv4 addresses between text and binary, and makes and checks firmware images.
// Addresses are host order outside these functions. The parsers write their result only once the
// whole input has passed, so a false return leaves the caller's value alone.
bool ParseMac(const std::string& text, Mac* out) {
    std::string hex;
    for (char c : text) {
        if (c == ':' || c == '-') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        hex.push_back(c);
    }
    // Separators are skipped wherever they stand, so "0011-2233-44AA" passes too; only the twelve
    // digits count.
    if (hex.size() != 12) return false;
    for (std::size_t i = 0; i < 6; ++i)
        (*out)[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return true;
}

std::string FormatMac(const Mac& mac) {
    // Six digit pairs, five colons and the terminator make 18.
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return buf;
}

std::string MacFileName(const Mac& mac) {
    // Twelve digits, ".bin" and the terminator make 17.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X.bin", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return buf;
}

bool ParseIpv4(const std::string& text, uint32_t* out) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    *out = ntohl(a.s_addr);
    return true;
}

std::string FormatIpv4(uint32_t ip) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
                  ip & 0xFF);
    return buf;
}

bool ParseFirmwareImage(const std::vector<uint8_t>& image, std::string* version) {
    // sizeof counts the literal's terminating 0, which is not part of the magic: 5 - 1 = 4.
    const std::size_t magic_len = sizeof kImageMagic - 1;
    if (image.size() < magic_len) return false;
    for (std::size_t i = 0; i < magic_len; ++i)
        if (image[i] != static_cast<uint8_t>(kImageMagic[i])) return false;
    std::string v;
    // Ends at a 0 byte, at 20 characters or at the end of the image. An image holding just the
    // magic is good and has an empty version.
    for (std::size_t i = magic_len; i < image.size() && v.size() < 20 && image[i] != 0; ++i)
        v.push_back(static_cast<char>(image[i]));
    *version = v;
    return true;
}

// When size is too small for magic, version and 0, the image comes out longer than asked.
std::vector<uint8_t> MakeFirmwareImage(const std::string& version, std::size_t size) {
    std::vector<uint8_t> image;
    image.reserve(std::max(size, sizeof kImageMagic + version.size()));
    for (const char c : std::string(kImageMagic) + version) image.push_back(static_cast<uint8_t>(c));
    // Ends the version, so the filler is not read as part of it. In the filler, i * 131 alone
    // repeats every 256 bytes and would make all 512-byte blocks alike; adding i >> 9 shifts each
    // block by its number.
    image.push_back(0);
    // A pattern that shows misplaced or repeated blocks, not just missing ones.
    for (std::size_t i = image.size(); i < size; ++i)
        image.push_back(static_cast<uint8_t>((i * 131 + (i >> 9)) & 0xFF));
    return image;
}

}  // namespace quorwin::sim
