// SPDX-License-Identifier: GPL-3.0-or-later
// One line of the Prometheus text format, read strictly, for the tests and
// the fuzz target of the watch's metrics page: a page that a switch's name
// could break or extend fails here.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <map>
#include <string>

namespace testsupport {

// Splits a metrics line into name, labels and value while checking its form, and separately checks
// text for UTF-8. ParseSample moves one index from left to right and stops at the first mismatch.
// Parts read before a mismatch stay in the Sample, so its contents count only when the result is
// true.
struct Sample {
    std::string name;
    std::map<std::string, std::string> labels;  // unescaped
    std::string value;
};

// A digit is accepted except in first place: "a1" is a name, "1a" is not.
inline bool NameChar(char c, bool first) {
    return c == '_' || c == ':' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (!first && c >= '0' && c <= '9');
}

// One sample line of the text format, read strictly: false when anything is off.
inline bool ParseSample(const std::string& line, Sample* s) {
    std::size_t i = 0;
    while (i < line.size() && NameChar(line[i], i == 0)) ++i;
    if (i == 0) return false;
    s->name = line.substr(0, i);
    if (i < line.size() && line[i] == '{') {
        ++i;
        while (i < line.size() && line[i] != '}') {
            const std::size_t start = i;
            while (i < line.size() && NameChar(line[i], i == start)) ++i;
            const std::string label = line.substr(start, i - start);
            if (label.empty() || i + 1 >= line.size() || line[i] != '=' || line[i + 1] != '"') return false;
            i += 2;
            std::string value;
            for (;; ++i) {
                if (i >= line.size()) return false;
                // Only an unescaped quote ends the value, because the backslash branch below steps
                // over the character it escapes.
                if (line[i] == '"') break;
                if (line[i] == '\n') return false;
                if (line[i] == '\\') {
                    if (++i >= line.size()) return false;
                    if (line[i] == 'n') value.push_back('\n');
                    else if (line[i] == '\\' || line[i] == '"') value.push_back(line[i]);
                    else return false;
                } else {
                    value.push_back(line[i]);
                }
            }
            ++i;
            // Labels are not cleared on entry, so a Sample that is used again must be emptied
            // first or its old labels count as duplicates.
            if (s->labels.count(label) != 0) return false;
            s->labels[label] = value;
            if (i < line.size() && line[i] == ',') ++i;
        }
        if (i >= line.size()) return false;
        ++i;
    }
    if (i >= line.size() || line[i] != ' ') return false;
    s->value = line.substr(i + 1);
    if (s->value.empty()) return false;
    // strtod skips leading spaces, so a second space before the value has to be refused here.
    if (s->value.front() == ' ' || s->value.find('\0') != std::string::npos) return false;
    char* end = nullptr;
    std::strtod(s->value.c_str(), &end);
    // The number must reach the end of the line: in "up 1 5" strtod stops after the 1, and the
    // line is refused.
    return end == s->value.c_str() + s->value.size();
}

inline bool ValidUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the number of continuation bytes; 9 marks a byte that cannot start a
        // character.
        const std::size_t more = c < 0x80 ? 0 : (c >= 0xC2 && c <= 0xDF) ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c >= 0xF0 && c <= 0xF4) ? 3 : 9;
        // A sequence cut short fails here: a lone C3 at the end needs one more byte, and i + 1
        // equals the size.
        if (more > 3 || i + more >= s.size()) return false;
        for (std::size_t k = 0; k < more; ++k) {
            if ((static_cast<unsigned char>(s[++i]) & 0xC0) != 0x80) return false;
        }
    }
    return true;
}

}  // namespace testsupport
