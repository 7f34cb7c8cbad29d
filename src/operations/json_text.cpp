// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/json_text.h"

#include <cstdio>
#include <utility>

namespace quorwin {
namespace {

void AppendControl(std::string* out, unsigned char c) {
    char buf[7];
    std::snprintf(buf, sizeof buf, "\\u%04x", c);
    *out += buf;
}

// nlohmann-json writes \b, \t, \n, \f and \r short and DEL and the C1
// controls as they are: here every control becomes \u00xx, as the texts have
// always shown them. `dumped` is nlohmann's text of a value, valid UTF-8; a
// backslash in it starts an escape, and 0xC2 starts the two bytes of U+0080
// to U+00BF.
std::string ControlsEscaped(const std::string& dumped) {
    std::string out;
    out.reserve(dumped.size());
    for (std::size_t i = 0; i < dumped.size(); ++i) {
        const auto c = static_cast<unsigned char>(dumped[i]);
        const auto next = i + 1 < dumped.size() ? static_cast<unsigned char>(dumped[i + 1]) : 0;
        if (c == '\\') {
            static const std::string kShort = "btnfr";
            static const unsigned char kControl[] = {'\b', '\t', '\n', '\f', '\r'};
            const std::size_t k = kShort.find(static_cast<char>(next));
            if (k != std::string::npos) {
                AppendControl(&out, kControl[k]);
            } else {
                out.push_back('\\');
                out.push_back(static_cast<char>(next));
            }
            ++i;
        } else if (c == 0x7F) {
            AppendControl(&out, c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            AppendControl(&out, next);
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string Dumped(const Json& value) {
    // Every string came through Latin1Json or is ours: valid UTF-8. Were one
    // not, a replacement character is better than an exception.
    return ControlsEscaped(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

std::string Latin1ToUtf8(const std::string& bytes) {
    std::string utf8;
    utf8.reserve(bytes.size());
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            utf8.push_back(ch);
        } else {
            utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return utf8;
}

bool Utf8ToLatin1(const std::string& utf8, std::string* bytes) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // Only the two-byte forms of U+0080..U+00FF (lead 0xC2 or 0xC3).
        if ((c != 0xC2 && c != 0xC3) || i + 1 >= utf8.size()) return false;
        const auto next = static_cast<unsigned char>(utf8[++i]);
        if ((next & 0xC0) != 0x80) return false;
        out.push_back(static_cast<char>(((c & 0x03) << 6) | (next & 0x3F)));
    }
    *bytes = std::move(out);
    return true;
}

Json Latin1Json(const std::string& bytes) { return Json(Latin1ToUtf8(bytes)); }

std::string Latin1Bytes(const std::string& utf8) {
    std::string bytes;
    bytes.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // The length of the sequence from its lead byte; a stray byte counts one.
        const std::size_t len = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (len == 1) {
            bytes.push_back(static_cast<char>(c));
        } else if (len == 2 && c <= 0xC3 && i + 1 < utf8.size()) {
            bytes.push_back(static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
        } else {
            bytes.push_back('?');
        }
        i += len;
    }
    return bytes;
}

std::string JsonLine(const Json& value) {
    std::string out;
    if (value.is_object()) {
        out = "{";
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it != value.begin()) out += ", ";
            out += Dumped(Json(it.key())) + ": " + JsonLine(it.value());
        }
        return out + "}";
    }
    if (value.is_array()) {
        out = "[";
        for (std::size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + JsonLine(value[i]);
        return out + "]";
    }
    return Dumped(value);
}

std::string JsonLines(const Json& array) {
    if (array.empty()) return "[]\n";
    std::string out = "[";
    for (std::size_t i = 0; i < array.size(); ++i) out += (i == 0 ? "\n  " : ",\n  ") + JsonLine(array[i]);
    return out + "\n]\n";
}

}  // namespace quorwin
