// SPDX-License-Identifier: GPL-3.0-or-later
// Writing reference files (the build's default one and quorwin-ecf's).
#include <cstdio>
#include <string>
#include <vector>

#include "protocol/session_params.h"

namespace quorwin {
namespace {

// Plain characters a label may take to bring the checksum to 255: printable,
// and never "=", which would move the fields.
std::vector<char> FillerCandidates() {
    std::vector<char> out;
    for (int c = '!'; c <= '~'; ++c) {
        if (c != '=') out.push_back(static_cast<char>(c));
    }
    return out;
}

// Finds `count` filler characters whose scrambled codes add `need` modulo 255
// to the rest of the file; fills *chosen and returns true on success.
bool FindFillers(int count, int need, const std::vector<char>& candidates, std::string* chosen) {
    if (count == 0) return need % 255 == 0;
    for (char c : candidates) {
        int code = static_cast<unsigned char>(ScrambleChar(c));
        chosen->push_back(c);
        if (FindFillers(count - 1, ((need - code) % 255 + 255) % 255, candidates, chosen)) return true;
        chosen->pop_back();
    }
    return false;
}

std::string Scrambled(const std::string& plain) {
    std::string out = plain;
    for (char& c : out) c = ScrambleChar(c);
    return out;
}

}  // namespace

std::string MakeReferenceFile(uint32_t product_id, uint16_t base_port) {
    char fields[64];
    std::snprintf(fields, sizeof fields, "=%08X\r\nPort=%04X\r\n", static_cast<unsigned>(product_id),
                  static_cast<unsigned>(base_port));
    const std::string label = "ProductID";
    const std::string rest = Scrambled(label) + Scrambled(fields);

    // The file passes when its bytes add up to a nonzero multiple of 255. One
    // filler reaches the residues 32..127, two reach up to 254; three cover the
    // few left over, so the search always ends with a file.
    int sum = 0;
    for (char c : rest) sum += static_cast<unsigned char>(c);
    int need = (255 - sum % 255) % 255;
    const std::vector<char> candidates = FillerCandidates();
    std::string filler;
    for (int count = 1; count <= 3; ++count) {
        filler.clear();
        if (FindFillers(count, need, candidates, &filler)) break;
    }
    return Scrambled(label + filler) + Scrambled(fields);
}

}  // namespace quorwin
