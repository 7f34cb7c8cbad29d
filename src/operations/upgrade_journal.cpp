#include "operations/upgrade_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>

#include "protocol/address_rules.h"
#include "operations/device_export.h"

namespace quorwin {
namespace {

// A JSON value of a journal line: a string (a switch's bytes) or null.
struct Value {
    bool null = false;
    std::string text;
};

// Reads one flat JSON object of string and null values. Strings come back as
// Latin-1 bytes, as JsonString wrote them; a character beyond Latin-1 (which
// no switch sends) becomes '?'.
class FlatObjectReader {
public:
    explicit FlatObjectReader(const std::string& s) : s_(s) {}

    bool Read(std::map<std::string, Value>* out) {
        Blanks();
        if (!Take('{')) return false;
        Blanks();
        if (Take('}')) return AtEnd();
        for (;;) {
            std::string key;
            Value v;
            Blanks();
            if (!String(&key)) return false;
            Blanks();
            if (!Take(':')) return false;
            Blanks();
            if (s_.compare(pos_, 4, "null") == 0) {
                pos_ += 4;
                v.null = true;
            } else if (!String(&v.text)) {
                return false;
            }
            if (!out->emplace(std::move(key), std::move(v)).second) return false;  // a key twice
            Blanks();
            if (Take('}')) return AtEnd();
            if (!Take(',')) return false;
        }
    }

private:
    bool Take(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void Blanks() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n')) {
            ++pos_;
        }
    }
    bool AtEnd() {
        Blanks();
        return pos_ == s_.size();
    }
    bool Hex4(uint32_t* v) {
        if (pos_ + 4 > s_.size()) return false;
        *v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = HexValue(s_[pos_++]);
            if (d < 0) return false;
            *v = *v * 16 + static_cast<uint32_t>(d);
        }
        return true;
    }
    // One UTF-8 sequence at pos_; false when it is none.
    bool Utf8(uint32_t* cp) {
        const auto c = static_cast<unsigned char>(s_[pos_]);
        std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (len == 0 || pos_ + len > s_.size()) return false;
        *cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            const auto t = static_cast<unsigned char>(s_[pos_ + k]);
            if ((t & 0xC0) != 0x80) return false;
            *cp = (*cp << 6) | (t & 0x3F);
        }
        if ((len == 3 && *cp < 0x800) || (len == 4 && *cp < 0x10000)) return false;
        pos_ += len;
        return true;
    }
    bool String(std::string* out) {
        if (!Take('"')) return false;
        while (pos_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return false;
            uint32_t cp = c;
            if (c == '\\') {
                if (++pos_ >= s_.size()) return false;
                const char e = s_[pos_++];
                switch (e) {
                case '"': case '\\': case '/': cp = static_cast<unsigned char>(e); break;
                case 'b': cp = '\b'; break;
                case 'f': cp = '\f'; break;
                case 'n': cp = '\n'; break;
                case 'r': cp = '\r'; break;
                case 't': cp = '\t'; break;
                case 'u':
                    if (!Hex4(&cp)) return false;
                    break;
                default:
                    return false;
                }
            } else if (c < 0x80) {
                ++pos_;
            } else if (!Utf8(&cp)) {
                return false;
            }
            out->push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
        }
        return false;
    }

    const std::string& s_;
    std::size_t pos_ = 0;
};

bool IsSha256Hex(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

std::string JournalLine(const JournalRecord& r) {
    return "{\"time\": " + JsonString(r.time) + ", \"mac\": " + JsonString(FormatMacAddress(r.mac)) +
           ", \"ip\": " + JsonString(r.ip) + ", \"product\": " + JsonString(r.product) +
           ", \"firmware_before\": " + JsonString(r.firmware_before) +
           ", \"firmware_after\": " + (r.firmware_after ? JsonString(*r.firmware_after) : std::string("null")) +
           ", \"image_sha256\": " + JsonString(r.image_sha256) +
           ", \"result\": " + JsonString(SwitchResultText(r.result)) + ", \"status\": " + JsonString(r.status) +
           "}\n";
}

bool ParseJournalLine(const std::string& line, JournalRecord* r) {
    std::map<std::string, Value> fields;
    if (!FlatObjectReader(line).Read(&fields)) return false;
    static const char* const kKeys[] = {"time", "mac", "ip", "product", "firmware_before", "firmware_after",
                                        "image_sha256", "result", "status"};
    if (fields.size() != std::size(kKeys)) return false;
    for (const char* key : kKeys) {
        const auto it = fields.find(key);
        if (it == fields.end()) return false;
        if (it->second.null && std::strcmp(key, "firmware_after") != 0) return false;
    }
    JournalRecord out;
    out.time = fields["time"].text;
    out.ip = fields["ip"].text;
    out.product = fields["product"].text;
    out.firmware_before = fields["firmware_before"].text;
    if (!fields["firmware_after"].null) out.firmware_after = fields["firmware_after"].text;
    out.image_sha256 = fields["image_sha256"].text;
    out.status = fields["status"].text;
    if (!ParseMacText(fields["mac"].text, &out.mac)) return false;
    if (!ParseSwitchResult(fields["result"].text, &out.result)) return false;
    if (!IsSha256Hex(out.image_sha256)) return false;
    *r = std::move(out);
    return true;
}

std::string JournalTimeNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&secs, &utc);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms < 0 ? ms + 1000 : ms));
    return buf;
}

JournalWriter::~JournalWriter() { Close(); }

namespace {

// Why `path` cannot be opened as a journal: a link or something other than a
// regular file said plainly, else the system's reason (errno).
std::string OpenFailure(const std::string& path) {
    const int open_errno = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
        if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    }
    return std::strerror(open_errno);
}

bool WriteAll(int fd, const char* data, std::size_t len, std::string* error) {
    ssize_t n;
    do {
        n = ::write(fd, data, len);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *error = std::strerror(errno);
        return false;
    }
    if (static_cast<std::size_t>(n) != len) {
        *error = "only " + std::to_string(n) + " of " + std::to_string(len) + " bytes were written";
        return false;
    }
    return true;
}

bool Sync(int fd, const char* what, std::string* error) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) *error = std::string(what) + ": " + std::strerror(errno);
    return rc == 0;
}

// The folder's entry of a file just created, synced so that the file itself
// survives a power cut.
bool SyncFolderOf(const std::string& path, std::string* error) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = "its folder: " + std::string(std::strerror(errno));
        return false;
    }
    const bool ok = Sync(fd, "fsync of its folder", error);
    ::close(fd);
    return ok;
}

}  // namespace

bool JournalWriter::Open(const std::string& path, std::string* error) {
    Close();
    // Never through a symbolic link (in a shared folder anyone may point one
    // at a file of the user's), never anything but a regular file: a FIFO is
    // opened without waiting for a reader, then refused.
    constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    bool created = false;
    int fd = ::open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), kFlags);  // another run created it meanwhile
    }
    if (fd < 0) {
        *error = OpenFailure(path);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "it is not a regular file";
        ::close(fd);
        return false;
    }
    fd_ = fd;
    const int fl = ::fcntl(fd_, F_GETFL);
    if (fl < 0 || ::fcntl(fd_, F_SETFL, fl & ~O_NONBLOCK) < 0) {
        *error = std::strerror(errno);
        Close();
        return false;
    }
    if (created) {
        if (!SyncFolderOf(path, error)) {
            Close();
            return false;
        }
        return true;
    }
    // A line cut by a power cut is ended first, so that this run's first
    // record starts a line of its own instead of completing the cut one.
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd_, &last, 1, st.st_size - 1) != 1) last = '\0';
    if (last != '\n' && !(WriteAll(fd_, "\n", 1, error) && Sync(fd_, "fsync", error))) {
        Close();
        return false;
    }
    return true;
}

bool JournalWriter::Append(const JournalRecord& r, std::string* error) {
    if (fd_ < 0) {
        *error = "the journal is not open";
        return false;
    }
    const std::string line = JournalLine(r);
    if (!WriteAll(fd_, line.data(), line.size(), error)) {
        // A full disk may have taken part of the line: the next one starts on
        // a line of its own (when this fails too, the next run ends it).
        std::string ignored;
        WriteAll(fd_, "\n", 1, &ignored);
        return false;
    }
    return Sync(fd_, "fsync", error);
}

void JournalWriter::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool ReadJournal(const std::string& path, JournalContents* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = std::strerror(errno);
        return false;
    }
    *out = JournalContents{};
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        JournalRecord r;
        if (ParseJournalLine(line, &r)) {
            out->records.push_back(std::move(r));
        } else {
            out->skipped_lines.push_back(number);
        }
    }
    if (in.bad()) {
        *error = "it could not be read to its end";
        return false;
    }
    return true;
}

bool UpgradedWithImage(const std::vector<JournalRecord>& records, const std::array<uint8_t, 6>& mac,
                       const std::string& image_sha256) {
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (it->mac != mac) continue;
        switch (it->result) {
        case SwitchResult::Ok:
            return it->image_sha256 == image_sha256;
        case SwitchResult::Failed:
        case SwitchResult::NotConfirmed:
        case SwitchResult::Abandoned:
        case SwitchResult::Unchanged:
            return false;
        default:
            break;  // nothing was written to it
        }
    }
    return false;
}

}  // namespace quorwin
