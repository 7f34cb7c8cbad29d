// SPDX-License-Identifier: GPL-3.0-or-later
// Texts between switches and the terminal. A switch's texts are bytes, one
// Latin-1 character each (as the window shows them); they reach stdout and
// stderr as UTF-8 with every control character escaped (ShownText of the
// core's export, and its JSON texts), so a switch's name can never move the
// cursor, retitle the terminal or forge a line.
#pragma once

#include <cstddef>
#include <string>

#include "operations/device_export.h"
#include "operations/setting_rules.h"

namespace quorwin::cli {

// Characters on the terminal (code points of UTF-8), for column widths.
std::size_t DisplayWidth(const std::string& utf8);

// What the user typed, as characters: valid UTF-8 is read as UTF-8; any
// other byte sequence is taken a byte a character (a Latin-1 terminal).
// Which of them a switch can store is the settings rules' to judge.
std::u32string TypedCharacters(const std::string& typed);

// A typed text the settings rules refused, reported as bad input: the
// rule's own text, but a character no switch can store is said of `what`
// ("--name", "the password").
int RefuseInput(const InputRefusal& refusal, const std::string& what);

}  // namespace quorwin::cli
