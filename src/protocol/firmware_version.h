// SPDX-License-Identifier: GPL-3.0-or-later
// How two firmware versions a switch reports compare. Versions that read as
// dotted numbers ("2.0.1", " 2.10 ") compare as numbers, blanks around them
// ignored and missing parts read as 0 ("2.1" is "2.1.0"); any other text is
// only the same as exactly the same bytes.
#pragma once

#include <string>

namespace quorwin {

enum class VersionOrder {
    Older,      // a is an earlier version than b
    Same,       // the same version
    Newer,      // a is a later version than b
    Different,  // not the same, and at least one of them is no dotted number
};

// How `a` stands to `b`.
VersionOrder CompareFirmwareVersions(const std::string& a, const std::string& b);

inline bool SameFirmwareVersion(const std::string& a, const std::string& b) {
    return CompareFirmwareVersions(a, b) == VersionOrder::Same;
}

}  // namespace quorwin
