// SPDX-License-Identifier: GPL-3.0-or-later
// JSON texts for other programs, built and read with nlohmann-json. A
// switch's texts are bytes, one Latin-1 character each (as the window shows
// them): each byte goes into JSON as its own code point, U+0000 to U+00FF,
// and comes back as that byte. Every control character (C0, DEL and C1) is
// written as \u00xx, so a switch's name printed as JSON can never move a
// terminal's cursor or forge a line.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quorwin {

// Objects keep their keys in the order they were set.
using Json = nlohmann::ordered_json;

// Latin-1 bytes as UTF-8, nothing escaped: for a library that takes UTF-8
// alone (a JSON writer, a metrics label).
std::string Latin1ToUtf8(const std::string& bytes);
// The way back, strictly: false when `utf8` is not UTF-8 of characters up to
// U+00FF.
bool Utf8ToLatin1(const std::string& utf8, std::string* bytes);

// A switch's bytes as a JSON string.
Json Latin1Json(const std::string& bytes);
// The bytes of a JSON string read back; a character beyond Latin-1 (which no
// switch sends) becomes '?'.
std::string Latin1Bytes(const std::string& utf8);

// The value in one line: an object as {"key": value, "key": value}, an array
// as [value, value]; no line break.
std::string JsonLine(const Json& value);

// An array with each element on a line of its own, indented by two blanks,
// ending in a line break: "[\n  {...},\n  {...}\n]\n", or "[]\n" when empty.
std::string JsonLines(const Json& array);

}  // namespace quorwin
