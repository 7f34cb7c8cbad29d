// SPDX-License-Identifier: GPL-3.0-or-later
// Texts to and from switches. A switch's texts are bytes, one Latin-1
// character each: a switch's name shows as it came and goes back unchanged.
// What the user types goes to the core's settings rules as characters, which
// judge what a switch can store (protocol/setting_rules.h).
#pragma once

#include <QString>
#include <string>

namespace quorwin::platform {

// A switch's bytes as the window shows them.
QString SwitchText(const std::string& bytes);

// A field's text as characters for the settings rules; half a surrogate pair
// becomes U+FFFD, which no switch can store.
std::u32string TypedCharacters(const QString& text);

}  // namespace quorwin::platform
