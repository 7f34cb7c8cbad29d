#include "cli_text.h"

#include <cstdint>

namespace quorwin::cli {

std::size_t DisplayWidth(const std::string& utf8) {
    std::size_t n = 0;
    for (char ch : utf8) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

bool InputToLatin1(const std::string& typed, std::string* bytes) {
    std::string out;
    bool utf8 = true;
    for (std::size_t i = 0; i < typed.size() && utf8;) {
        const auto c = static_cast<unsigned char>(typed[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // Lead byte and length of one UTF-8 sequence; overlong forms are not UTF-8.
        std::size_t len = 0;
        uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        }
        if (len == 0 || i + len > typed.size()) {
            utf8 = false;
            break;
        }
        for (std::size_t k = 1; k < len; ++k) {
            const auto t = static_cast<unsigned char>(typed[i + k]);
            if ((t & 0xC0) != 0x80) utf8 = false;
            cp = (cp << 6) | (t & 0x3F);
        }
        if (!utf8) break;
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
            utf8 = false;
            break;
        }
        if (cp > 0xFF) return false;
        out.push_back(static_cast<char>(cp));
        i += len;
    }
    *bytes = utf8 ? out : typed;
    return true;
}

}  // namespace quorwin::cli
