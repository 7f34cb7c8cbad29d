// SPDX-License-Identifier: GPL-3.0-or-later
// The event record: one flat JSON object a line, written by the simulator
// and read back by tests and the soak.
#include <cstdio>
#include <fstream>

#include "protocol/address_rules.h"
#include "switchsim.h"

namespace quorwin::sim {
namespace {

void AppendJsonString(std::string* out, const std::string& bytes) {
    out->push_back('"');
    for (char ch : bytes) {
        // Where char is signed, a byte such as 0xE9 would be negative, and its sign-extended value
        // would print as more than four hex digits.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(ch);
        } else if (c < 0x20 || c >= 0x7F) {
            // A byte stands for the character of the same number (Latin-1),
            // so any byte string is valid JSON and reads back unchanged.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            *out += buf;
        } else {
            out->push_back(ch);
        }
    }
    out->push_back('"');
}

// A forward-only cursor over one line. It keeps a reference, so the string must outlive it. A
// failed String or Number may already have moved the position, so callers give up instead of
// trying something else.
class LineReader {
public:
    explicit LineReader(const std::string& s) : s_(s) {}
    void SkipBlanks() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r')) ++pos_;
    }
    // A mismatch consumes only blanks, which lets the parser test for one character and then go on
    // to another.
    bool Take(char c) {
        SkipBlanks();
        if (pos_ >= s_.size() || s_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    bool AtEnd() {
        SkipBlanks();
        return pos_ == s_.size();
    }
    bool String(std::string* out) {
        if (!Take('"')) return false;
        out->clear();
        while (pos_ < s_.size()) {
            const char c = s_[pos_++];
            if (c == '"') return true;
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            if (pos_ >= s_.size()) return false;
            const char e = s_[pos_++];
            if (e == '"' || e == '\\' || e == '/') {
                out->push_back(e);
            } else if (e == 'u') {
                if (pos_ + 4 > s_.size()) return false;
                int v = 0;
                for (int i = 0; i < 4; ++i) {
                    const int h = HexValue(s_[pos_++]);
                    if (h < 0) return false;
                    v = v * 16 + h;
                }
                if (v > 0xFF) return false;  // never written: texts are bytes
                out->push_back(static_cast<char>(v));
            } else {
                return false;
            }
        }
        return false;
    }
    // Takes an optional minus and decimal digits. For 1.5 it stops after the 1, and the parser
    // then fails on the dot, which is neither a comma nor a closing brace.
    bool Number(int64_t* out) {
        SkipBlanks();
        const std::size_t start = pos_;
        if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        const std::string digits = s_.substr(start, pos_ - start);
        if (digits.empty() || digits == "-") return false;
        char* end = nullptr;
        *out = std::strtoll(digits.c_str(), &end, 10);
        return *end == '\0';
    }
    char Peek() {
        SkipBlanks();
        return pos_ < s_.size() ? s_[pos_] : '\0';
    }

private:
    const std::string& s_;
    std::size_t pos_ = 0;
};

}  // namespace

// Appends without looking for an existing key. With duplicates, both are written out, but Find
// returns the first.
SimEvent& SimEvent::Add(const std::string& key, const std::string& text) {
    fields.push_back(Field{key, text, 0, false});
    return *this;
}

SimEvent& SimEvent::Add(const std::string& key, int64_t number) {
    fields.push_back(Field{key, std::string(), number, true});
    return *this;
}

const SimEvent::Field* SimEvent::Find(const std::string& key) const {
    for (const Field& f : fields)
        if (f.key == key) return &f;
    return nullptr;
}

std::string SimEvent::Text(const std::string& key) const {
    const Field* f = Find(key);
    return f && !f->is_number ? f->text : std::string();
}

// A field that holds text counts as absent here, just as Text gives an empty string for a number.
int64_t SimEvent::Number(const std::string& key, int64_t absent) const {
    const Field* f = Find(key);
    return f && f->is_number ? f->number : absent;
}

std::string FormatEventLine(const SimEvent& e) {
    std::string line = "{";
    for (std::size_t i = 0; i < e.fields.size(); ++i) {
        const SimEvent::Field& f = e.fields[i];
        if (i > 0) line += ", ";
        AppendJsonString(&line, f.key);
        line += ": ";
        if (f.is_number)
            line += std::to_string(f.number);
        else
            AppendJsonString(&line, f.text);
    }
    line += "}";
    return line;
}

// Builds the event in a local and assigns it at the end, so a failed parse leaves the output as it
// was.
bool ParseEventLine(const std::string& line, SimEvent* out) {
    LineReader r(line);
    SimEvent e;
    if (!r.Take('{')) return false;
    // An empty object is complete once this brace is taken; otherwise the loop needs a field after
    // each comma, so {"a": 1,} is refused.
    if (!r.Take('}')) {
        do {
            SimEvent::Field f;
            if (!r.String(&f.key) || !r.Take(':')) return false;
            if (r.Peek() == '"') {
                if (!r.String(&f.text)) return false;
            } else {
                if (!r.Number(&f.number)) return false;
                f.is_number = true;
            }
            e.fields.push_back(std::move(f));
        } while (r.Take(','));
        if (!r.Take('}')) return false;
    }
    if (!r.AtEnd()) return false;
    *out = std::move(e);
    return true;
}

// False means the file could not be opened, and the output is then untouched. Lines that don't
// parse, such as blank or half-written ones, are skipped without an error.
bool ReadEventFile(const std::string& path, std::vector<SimEvent>* out) {
    std::ifstream f(path);
    if (!f) return false;
    out->clear();
    std::string line;
    SimEvent e;
    while (std::getline(f, line))
        if (ParseEventLine(line, &e)) out->push_back(std::move(e));
    return true;
}

}  // namespace quorwin::sim
