// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/firmware_version.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace quorwin {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

// The numbers of a dotted version, leading zeros and surrounding blanks
// aside; none when the text is anything else. A part is at most 9 digits
// (leading zeros aside), so that it fits and compares as a number.
std::optional<std::vector<long>> DottedNumbers(const std::string& text) {
    std::size_t from = 0, to = text.size();
    while (from < to && Blank(text[from])) ++from;
    while (to > from && Blank(text[to - 1])) --to;
    if (from == to) return std::nullopt;
    std::vector<long> parts;
    long value = 0;
    int digits = 0;
    for (std::size_t i = from; i <= to; ++i) {
        if (i == to || text[i] == '.') {
            if (digits == 0) return std::nullopt;
            parts.push_back(value);
            value = 0;
            digits = 0;
            continue;
        }
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        if (value == 0 && text[i] == '0') {
            digits = std::max(digits, 1);
            continue;
        }
        if (++digits > 9) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return parts;
}

}  // namespace

VersionOrder CompareFirmwareVersions(const std::string& a, const std::string& b) {
    const std::optional<std::vector<long>> na = DottedNumbers(a), nb = DottedNumbers(b);
    if (!na || !nb) return a == b ? VersionOrder::Same : VersionOrder::Different;
    const std::size_t n = std::max(na->size(), nb->size());
    for (std::size_t i = 0; i < n; ++i) {
        const long x = i < na->size() ? (*na)[i] : 0;
        const long y = i < nb->size() ? (*nb)[i] : 0;
        if (x != y) return x < y ? VersionOrder::Older : VersionOrder::Newer;
    }
    return VersionOrder::Same;
}

}  // namespace quorwin
