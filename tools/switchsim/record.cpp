// SPDX-License-Identifier: GPL-3.0-or-later
// The record file: one received datagram a line.
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "protocol/address_rules.h"
#include "switchsim.h"

namespace quorwin::sim {
namespace {

// Converts between received datagrams and the text lines that store them. FormatRecordLine writes
// milliseconds, source, destination and the bytes in hex; ParseRecordLine takes the same fields
// back, using ParseEndpoint for both "ip:port" parts, and ReadRecordFile applies it to each line
// of a file. The parsers report bad input by returning false.
bool ParseEndpoint(const std::string& text, uint32_t* ip, uint16_t* port) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    char* end = nullptr;
    std::string p = text.substr(colon + 1);
    unsigned long n = std::strtoul(p.c_str(), &end, 10);
    if (p.empty() || *end != '\0' || n > 65535) return false;
    *port = static_cast<uint16_t>(n);
    return ParseIpv4(text.substr(0, colon), ip);
}

}  // namespace

// One byte 0x0A at ms 12 ends the line in " 0a". With no bytes the line ends in the space after
// the destination.
std::string FormatRecordLine(const RecordedDatagram& d) {
    static const char digits[] = "0123456789abcdef";
    std::string line = std::to_string(d.ms) + " " + FormatIpv4(d.src_ip) + ":" +
                       std::to_string(d.src_port) + " " + FormatIpv4(d.dst_ip) + ":" +
                       std::to_string(d.dst_port) + " ";
    for (uint8_t b : d.bytes) {
        line.push_back(digits[b >> 4]);
        line.push_back(digits[b & 0xF]);
    }
    return line;
}

bool ParseRecordLine(const std::string& line, RecordedDatagram* out) {
    std::istringstream in(line);
    std::string ms, src, dst, hex;
    if (!(in >> ms >> src >> dst)) return false;
    in >> hex;  // an empty datagram has no hex field
    RecordedDatagram d;
    char* end = nullptr;
    // The end pointer must reach the terminator, so "12x" is refused rather than read as 12.
    d.ms = std::strtoll(ms.c_str(), &end, 10);
    if (*end != '\0') return false;
    if (!ParseEndpoint(src, &d.src_ip, &d.src_port) || !ParseEndpoint(dst, &d.dst_ip, &d.dst_port))
        return false;
    // Each byte takes two digits, so an odd count means a cut line.
    if (hex.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        d.bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    *out = std::move(d);
    return true;
}

// Malformed lines are skipped without notice. When the file cannot be opened, *out keeps its old
// contents.
bool ReadRecordFile(const std::string& path, std::vector<RecordedDatagram>* out) {
    std::ifstream f(path);
    if (!f) return false;
    out->clear();
    std::string line;
    RecordedDatagram d;
    while (std::getline(f, line))
        if (ParseRecordLine(line, &d)) out->push_back(d);
    return true;
}

}  // namespace quorwin::sim
