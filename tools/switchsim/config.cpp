// SPDX-License-Identifier: GPL-3.0-or-later
// The config file: one table of keys serves reading and writing, so the two
// cannot drift apart.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "switchsim.h"

namespace quorwin::sim {
namespace {

// Converts between config text and SwitchConfig records. ParseConfigText trims each line, starts a
// record at each [switch] and passes every value to the setter of the row in Keys() with that
// name; FormatConfig walks the same rows and calls their getters. A setting therefore needs one
// row there to be both read and written. ExpandSwitches is a separate step after parsing: it turns
// a section with a count into that many single switches.
std::string Trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Texts are raw bytes; \xHH stands for any byte (and keeps blanks at the ends).
std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A backslash that does not start a complete \xHH is kept as an ordinary character, so no
        // text is refused here.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
            out.push_back(static_cast<char>(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16)));
            // Together with the loop's own step this passes all four characters of the escape.
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The inverse of Unescape. The backslash is escaped as well, so a text that really contains \x41
// is written as \x5Cx41 and reads back as those four characters, not as "A". Blanks are escaped
// only at the ends, where Trim would remove them.
std::string Escape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Unsigned, so that a byte such as 0xE4 prints as two digits; a negative char would print
        // as FFFFFFE4.
        unsigned char c = static_cast<unsigned char>(s[i]);
        bool edge_blank = c == ' ' && (i == 0 || i + 1 == s.size());
        if (c < 0x20 || c >= 0x7F || c == '\\' || c == '#' || c == ';' || edge_blank) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

bool ParseInt(const std::string& s, int64_t* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    // Base 0 lets the prefix choose: "0x10" is 16, "010" is octal 8 and "10" is ten.
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (*end != '\0') return false;
    *out = v;
    return true;
}

// A share 0..1, or a percentage 0%..100%.
bool ParseShare(const std::string& s, double* out) {
    const bool percent = !s.empty() && s.back() == '%';
    // Trimmed again because a blank may stand before the sign: "5 %" gives "5", then 0.05. A lone
    // "%" leaves nothing and is refused below.
    const std::string number = Trim(percent ? s.substr(0, s.size() - 1) : s);
    char* end = nullptr;
    double v = std::strtod(number.c_str(), &end);
    if (number.empty() || *end != '\0') return false;
    if (percent) v /= 100.0;
    // Written as a negated range so that NaN, which strtod accepts, fails too.
    if (!(v >= 0.0 && v <= 1.0)) return false;
    *out = v;
    return true;
}

// "image", "loader", "down" or "version TEXT".
bool ParseAfterImage(const std::string& v, SwitchConfig* c) {
    if (v == "image" || v == "loader" || v == "down") {
        c->after_image = v == "image" ? AfterImage::ByImage : v == "loader" ? AfterImage::Loader : AfterImage::Down;
        c->after_image_version.clear();
        return true;
    }
    // The value arrives trimmed, so "version" with no text after it lacks the blank and is refused
    // here.
    if (v.rfind("version ", 0) != 0) return false;
    c->after_image = AfterImage::Version;
    // Trimming comes before unescaping; the other way round, blanks written as \x20 at the ends
    // would be lost.
    c->after_image_version = Unescape(Trim(v.substr(8)));
    // The record may already be changed when this returns false. That does no harm in
    // ParseConfigText, which then discards all its sections.
    return !c->after_image_version.empty();
}

std::string FormatAfterImage(const SwitchConfig& c) {
    switch (c.after_image) {
    case AfterImage::ByImage: return "image";
    case AfterImage::Loader: return "loader";
    case AfterImage::Down: return "down";
    case AfterImage::Version: return "version " + Escape(c.after_image_version);
    }
    // Reached only when the field holds a value outside the enumeration.
    return "image";
}

// One row of the table. `set` returns false to refuse a value, and `get` must produce text that
// `set` accepts.
struct Key {
    const char* name;
    std::function<bool(SwitchConfig&, const std::string&)> set;
    std::function<std::string(const SwitchConfig&)> get;
};

// Makes a row for a whole number within lo..hi, both included. The lambdas capture by copy because
// they live on in the table after this function has returned.
template <typename T>
Key IntKey(const char* name, T SwitchConfig::*field, int64_t lo, int64_t hi) {
    return {name,
            [=](SwitchConfig& c, const std::string& v) {
                int64_t n = 0;
                // The range is checked before the cast, so an oversized value is refused instead
                // of wrapping: 65536 for "dhcp" would otherwise become 0 in 16 bits. The bounds of
                // a new row must fit T.
                if (!ParseInt(v, &n) || n < lo || n > hi) return false;
                c.*field = static_cast<T>(n);
                return true;
            },
            [=](const SwitchConfig& c) { return std::to_string(static_cast<int64_t>(c.*field)); }};
}

// Any text is accepted, with no limit on its length.
Key TextKey(const char* name, std::string SwitchConfig::*field) {
    return {name,
            [=](SwitchConfig& c, const std::string& v) { c.*field = Unescape(v); return true; },
            [=](const SwitchConfig& c) { return Escape(c.*field); }};
}

Key IpKey(const char* name, uint32_t SwitchConfig::*field) {
    return {name, [=](SwitchConfig& c, const std::string& v) { return ParseIpv4(v, &(c.*field)); },
            [=](const SwitchConfig& c) { return FormatIpv4(c.*field); }};
}

Key ShareKey(const char* name, double SwitchConfig::*field) {
    return {name, [=](SwitchConfig& c, const std::string& v) { return ParseShare(v, &(c.*field)); },
            [=](const SwitchConfig& c) {
                char buf[32];
                // Seventeen significant digits are enough to read back exactly the same double;
                // 0.1 is written as 0.10000000000000001.
                std::snprintf(buf, sizeof buf, "%.17g", c.*field);
                return std::string(buf);
            }};
}

// The order of the rows is the order of the lines in a written file. Names must be unique, because
// the parser runs each row that matches.
const std::vector<Key>& Keys() {
    static const std::vector<Key> keys = {
        {"mac", [](SwitchConfig& c, const std::string& v) { return ParseMac(v, &c.mac); },
         [](const SwitchConfig& c) { return FormatMac(c.mac); }},
        IpKey("ip", &SwitchConfig::ip),
        IpKey("mask", &SwitchConfig::mask),
        IpKey("gateway", &SwitchConfig::gateway),
        TextKey("product_name", &SwitchConfig::product_name),
        TextKey("system_name", &SwitchConfig::system_name),
        TextKey("location", &SwitchConfig::location),
        TextKey("firmware_version", &SwitchConfig::firmware_version),
        IntKey("dhcp", &SwitchConfig::dhcp, 0, 0xFFFF),
        IntKey("protocol_version", &SwitchConfig::protocol_version, 0, 0xFFFF),
        IntKey("interface_version", &SwitchConfig::interface_version, 0, 0xFFFF),
        {"extra",
         [](SwitchConfig& c, const std::string& v) {
             // This key is hexadecimal even without a prefix: "10" means 0x10, which is 16, unlike
             // in the IntKey rows. A sign ends up behind the prefix, as in "0x-5", and fails to
             // parse.
             std::string t = v.rfind("0x", 0) == 0 || v.rfind("0X", 0) == 0 ? v : "0x" + v;
             int64_t n = 0;
             if (!ParseInt(t, &n) || n < 0 || n > 0xFFFF) return false;
             c.extra = static_cast<uint16_t>(n);
             return true;
         },
         [](const SwitchConfig& c) {
             char buf[8];
             std::snprintf(buf, sizeof buf, "0x%04X", c.extra);
             return std::string(buf);
         }},
        TextKey("password", &SwitchConfig::password),
        IntKey("loader", &SwitchConfig::loader, 0, 1),
        IpKey("dhcp_pool", &SwitchConfig::dhcp_pool),
        IntKey("dhcp_pool_size", &SwitchConfig::dhcp_pool_size, 0, 65536),
        IntKey("reboot_ms", &SwitchConfig::reboot_ms, 0, 86400000),
        IntKey("trigger_wait_ms", &SwitchConfig::trigger_wait_ms, 0, 86400000),
        IntKey("tftp_timeout_ms", &SwitchConfig::tftp_timeout_ms, 0, 86400000),
        IntKey("count", &SwitchConfig::count, 1, 65536),
        IntKey("mac_step", &SwitchConfig::mac_step, 0, 0xFFFFFFFFFFFFLL),
        IntKey("ip_step", &SwitchConfig::ip_step, 0, 0xFFFFFFFFLL),
        ShareKey("drop_in", &SwitchConfig::drop_in),
        ShareKey("drop_out", &SwitchConfig::drop_out),
        IntKey("seed", &SwitchConfig::seed, -1, INT64_MAX),
        IntKey("duplicate_replies", &SwitchConfig::duplicate_replies, 0, 100),
        IntKey("delay_ms", &SwitchConfig::delay_ms, 0, 86400000),
        IntKey("tftp_delay_ms", &SwitchConfig::tftp_delay_ms, 0, 86400000),
        IntKey("wrong_sequence", &SwitchConfig::wrong_sequence, -65535, 65535),
        IntKey("foreign_product_id", &SwitchConfig::foreign_product_id, 0, 1),
        IntKey("reply_flag", &SwitchConfig::reply_flag, 0, 0xFFFF),
        IntKey("discover_result", &SwitchConfig::discover_result, 0, 255),
        IntKey("set_result", &SwitchConfig::set_result, 0, 255),
        IntKey("refresh_result", &SwitchConfig::refresh_result, 0, 255),
        IntKey("trigger_result", &SwitchConfig::trigger_result, 0, 255),
        TextKey("result_text", &SwitchConfig::result_text),
        IntKey("ack_wrong_block", &SwitchConfig::ack_wrong_block, -1, 65535),
        IntKey("ack_wrong_value", &SwitchConfig::ack_wrong_value, -1, 65535),
        IntKey("ack_wrong_times", &SwitchConfig::ack_wrong_times, 0, 1000000),
        IntKey("tftp_error_at_block", &SwitchConfig::tftp_error_at_block, -1, 65535),
        IntKey("tftp_error_code", &SwitchConfig::tftp_error_code, 0, 0xFFFF),
        TextKey("tftp_error_text", &SwitchConfig::tftp_error_text),
        IntKey("silent", &SwitchConfig::silent, 0, 1),
        IntKey("tftp_silent", &SwitchConfig::tftp_silent, 0, 1),
        IntKey("stay_down", &SwitchConfig::stay_down, 0, 1),
        {"after_image", [](SwitchConfig& c, const std::string& v) { return ParseAfterImage(v, &c); },
         FormatAfterImage},
        IntKey("answer_until_reboot", &SwitchConfig::answer_until_reboot, 0, 1),
        IntKey("long_text", &SwitchConfig::long_text, 0, 1),
        IntKey("malformed_tlv", &SwitchConfig::malformed_tlv, 0, 3),
    };
    return keys;
}

// The first byte is the most significant, so 00:00:00:00:01:02 becomes 258 and adding 1 steps the
// last byte.
uint64_t MacToNumber(const Mac& m) {
    uint64_t v = 0;
    for (uint8_t b : m) v = (v << 8) | b;
    return v;
}

// Keeps the low 48 bits; anything above them is dropped.
Mac NumberToMac(uint64_t v) {
    Mac m{};
    for (int i = 5; i >= 0; --i) {
        m[static_cast<std::size_t>(i)] = static_cast<uint8_t>(v & 0xFF);
        v >>= 8;
    }
    return m;
}

}  // namespace

bool ParseConfigText(const std::string& text, std::vector<SwitchConfig>* out,
                     std::string* error) {
    // Filled aside and moved to *out only at the end, so a failed parse leaves the caller's list
    // as it was.
    std::vector<SwitchConfig> sections;
    std::istringstream in(text);
    std::string line;
    int line_no = 0;
    // Returns false so that callers can report and leave in one statement.
    auto fail = [&](const std::string& why) {
        if (error) *error = "line " + std::to_string(line_no) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++line_no;
        std::string t = Trim(line);
        // Comments take a whole line. A '#' or ';' further along belongs to the value.
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t == "[switch]") {
            SwitchConfig c;
            // Sections without a mac of their own still get distinct ones.
            c.mac = NumberToMac(MacToNumber(c.mac) + sections.size());
            sections.push_back(c);
            continue;
        }
        if (t[0] == '[') return fail("unknown section " + t);
        // The first '=' splits the line, so a value may itself contain more of them.
        std::size_t eq = t.find('=');
        if (eq == std::string::npos) return fail("expected key = value");
        if (sections.empty()) return fail("key outside a [switch] section");
        std::string key = Trim(t.substr(0, eq));
        std::string value = Trim(t.substr(eq + 1));
        bool known = false;
        for (const Key& k : Keys()) {
            if (key != k.name) continue;
            known = true;
            // Setters run in file order, so when a key is repeated in a section the last value
            // stays.
            if (!k.set(sections.back(), value)) return fail("bad value for " + key + ": " + value);
        }
        if (!known) return fail("unknown key " + key);
    }
    *out = std::move(sections);
    return true;
}

bool ReadConfigFile(const std::string& path, std::vector<SwitchConfig>* out,
                    std::string* error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    std::stringstream ss;
    // An empty file makes this insertion set a failure flag on ss, but str() is still empty and
    // parses as a list without sections.
    ss << f.rdbuf();
    return ParseConfigText(ss.str(), out, error);
}

std::string FormatConfig(const std::vector<SwitchConfig>& switches) {
    std::string out;
    for (const SwitchConfig& c : switches) {
        out += "[switch]\n";
        // Writes each key, defaults included, so the result does not depend on what the defaults
        // are when it is read.
        for (const Key& k : Keys()) out += std::string(k.name) + " = " + k.get(c) + "\n";
        out += "\n";
    }
    return out;
}

bool WriteConfigFile(const std::string& path, const std::vector<SwitchConfig>& switches) {
    // Opening already empties the file; if writing fails afterwards, the old content is gone.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f << FormatConfig(switches);
    // Flushed before the test, so that an error in writing buffered bytes is reported.
    return static_cast<bool>(f.flush());
}

std::vector<SwitchConfig> ExpandSwitches(const std::vector<SwitchConfig>& sections) {
    std::vector<SwitchConfig> out;
    for (const SwitchConfig& s : sections) {
        for (int i = 0; i < s.count; ++i) {
            SwitchConfig c = s;
            // Each copy stands for one switch, so expanding the result again does not multiply it.
            c.count = 1;
            uint64_t n = static_cast<uint64_t>(i);
            // The mask wraps the sum within 48 bits: one step past FF:FF:FF:FF:FF:FF is all zeros.
            c.mac = NumberToMac((MacToNumber(s.mac) + n * s.mac_step) & 0xFFFFFFFFFFFFULL);
            c.ip = s.ip + static_cast<uint32_t>(n * s.ip_step);
            c.dhcp_pool = s.dhcp_pool + static_cast<uint32_t>(n * s.ip_step);
            // Only the first "%d" is replaced, counting from 0 in each section: "sw%d" gives sw0,
            // sw1, sw2.
            std::size_t pos = c.system_name.find("%d");
            if (pos != std::string::npos) c.system_name.replace(pos, 2, std::to_string(i));
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace quorwin::sim
