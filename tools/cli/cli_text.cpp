// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_text.h"

#include <cstdint>

#include "cli_common.h"

namespace quorwin::cli {

// Measures and decodes text for the terminal and reports refused input. DisplayWidth counts the
// bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte letter adds one.
// TypedCharacters decodes strictly, and RefuseInput turns a refusal of typed text into a usage
// error.
std::size_t DisplayWidth(const std::string& utf8) {
    std::size_t n = 0;
    for (char ch : utf8) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

std::u32string TypedCharacters(const std::string& typed) {
    std::u32string out;
    for (std::size_t i = 0; i < typed.size();) {
        const auto c = static_cast<unsigned char>(typed[i]);
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        // Lead byte and length of one UTF-8 sequence; overlong forms are not UTF-8.
        std::size_t len = 0;
        char32_t cp = 0;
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
        // A byte that cannot lead a sequence left len at 0; a sequence cut off by the end of the
        // text must fail here, before the loop reads past it.
        bool utf8 = len != 0 && i + len <= typed.size();
        for (std::size_t k = 1; utf8 && k < len; ++k) {
            const auto t = static_cast<unsigned char>(typed[i + k]);
            utf8 = (t & 0xC0) == 0x80;
            // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes 0xE9.
            cp = (cp << 6) | (t & 0x3F);
        }
        if (utf8 && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) utf8 = false;
        // Not UTF-8 (a Latin-1 terminal): every byte is a character of its own.
        if (!utf8) {
            // Characters already decoded are dropped, so one bad sequence turns the whole text
            // bytewise: C3 A9 E9 gives three characters.
            out.clear();
            for (const char b : typed) out.push_back(static_cast<unsigned char>(b));
            return out;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

int RefuseInput(const InputRefusal& refusal, const std::string& what) {
    if (refusal.fault == InputFault::NotLatin1) {
        return Report(kExitUsage, what + " has a character that switches cannot store", "use Latin-1 characters only");
    }
    return Report(kExitUsage, refusal.text);
}

}  // namespace quorwin::cli
