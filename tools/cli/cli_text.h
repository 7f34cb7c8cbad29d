// Texts between switches and the terminal. A switch's texts are bytes, one
// Latin-1 character each (as the window shows them); they reach stdout and
// stderr as UTF-8 with every control character escaped, so a switch's name
// can never move the cursor, retitle the terminal or forge a line.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace quorwin::cli {

// The bytes of a zero-terminated field, to its first zero byte: what the
// window's list shows.
template <std::size_t N>
std::string FieldBytes(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// For plain and CSV output: Latin-1 to UTF-8, C0 and C1 controls and DEL as
// \xHH, a backslash as \\ (so every escape reads back unambiguously).
std::string ShownText(const std::string& bytes);

// A JSON string literal, quotes included: Latin-1 to UTF-8, controls as \u00XX.
std::string JsonString(const std::string& bytes);

// Characters on the terminal (code points of UTF-8), for column widths.
std::size_t DisplayWidth(const std::string& utf8);

// What the user typed, as the bytes a switch stores: valid UTF-8 whose
// characters are all Latin-1 becomes Latin-1; any other byte sequence is
// taken as it is (a Latin-1 terminal). False when a character has no Latin-1
// form, which no switch can store.
bool InputToLatin1(const std::string& typed, std::string* bytes);

}  // namespace quorwin::cli
