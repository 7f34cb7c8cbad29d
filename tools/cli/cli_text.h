// Texts between switches and the terminal. A switch's texts are bytes, one
// Latin-1 character each (as the window shows them); they reach stdout and
// stderr as UTF-8 with every control character escaped (ShownText and
// JsonString of the core's export), so a switch's name can never move the
// cursor, retitle the terminal or forge a line.
#pragma once

#include <cstddef>
#include <string>

#include "protocol/device_export.h"

namespace quorwin::cli {

// Characters on the terminal (code points of UTF-8), for column widths.
std::size_t DisplayWidth(const std::string& utf8);

// What the user typed, as the bytes a switch stores: valid UTF-8 whose
// characters are all Latin-1 becomes Latin-1; any other byte sequence is
// taken as it is (a Latin-1 terminal). False when a character has no Latin-1
// form, which no switch can store.
bool InputToLatin1(const std::string& typed, std::string* bytes);

}  // namespace quorwin::cli
