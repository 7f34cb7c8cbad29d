// Texts to and from switches are bytes, one Latin-1 character each: a
// switch's name shows as it came and goes back unchanged.
#pragma once

#include <QString>
#include <string>

namespace quorwin::platform {

// A switch's bytes as the window shows them.
QString SwitchText(const std::string& bytes);

// The bytes a switch gets for `text`; false when a character has no Latin-1
// form (a switch cannot store it, and a plain conversion would send '?').
bool SwitchBytes(const QString& text, std::string* bytes);

}  // namespace quorwin::platform
