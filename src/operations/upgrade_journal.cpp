// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/upgrade_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "protocol/address_rules.h"
#include "operations/json_text.h"
#include "operations/local_file.h"

namespace quorwin {
namespace {

bool IsSha256Hex(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

std::string JournalLine(const JournalRecord& r) {
    Json j;
    j["time"] = Latin1Json(r.time);
    j["mac"] = FormatMacAddress(r.mac);
    j["ip"] = Latin1Json(r.ip);
    j["product"] = Latin1Json(r.product);
    j["firmware_before"] = Latin1Json(r.firmware_before);
    j["firmware_after"] = r.firmware_after ? Latin1Json(*r.firmware_after) : Json();
    j["image_sha256"] = Latin1Json(r.image_sha256);
    j["result"] = SwitchResultText(r.result);
    j["status"] = Latin1Json(r.status);
    return JsonLine(j) + "\n";
}

bool ParseJournalLine(const std::string& line, JournalRecord* r) {
    // nlohmann-json passes over a byte order mark, which no journal line
    // starts with.
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) return false;
    // It keeps the last of a key given twice: the keys are counted as they
    // come, and a line with more than its object holds is refused.
    std::size_t keys = 0;
    const Json::parser_callback_t count_keys = [&keys](int, Json::parse_event_t event, Json&) {
        if (event == Json::parse_event_t::key) ++keys;
        return true;
    };
    const Json j = Json::parse(line, count_keys, false);
    static const char* const kKeys[] = {"time", "mac", "ip", "product", "firmware_before", "firmware_after",
                                        "image_sha256", "result", "status"};
    if (!j.is_object() || j.size() != std::size(kKeys) || keys != j.size()) return false;
    for (const char* key : kKeys) {
        const auto it = j.find(key);
        if (it == j.end()) return false;
        const bool may_be_null = std::strcmp(key, "firmware_after") == 0;
        if (!it->is_string() && !(may_be_null && it->is_null())) return false;
    }
    const auto text = [&j](const char* key) { return Latin1Bytes(j[key].get_ref<const std::string&>()); };
    JournalRecord out;
    out.time = text("time");
    out.ip = text("ip");
    out.product = text("product");
    out.firmware_before = text("firmware_before");
    if (!j["firmware_after"].is_null()) out.firmware_after = text("firmware_after");
    out.image_sha256 = text("image_sha256");
    out.status = text("status");
    if (!ParseMacText(text("mac"), &out.mac)) return false;
    if (!ParseSwitchResult(text("result"), &out.result)) return false;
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

// Why a journal's records cannot be trusted: another user could have added
// lines ("ok" for a switch --resume then passes by). Empty when none.
std::string Untrusted(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::strerror(errno);
    switch (TrustOf(st, ::geteuid(), S_IWGRP | S_IWOTH)) {
    case FileTrust::Ok:
        break;
    case FileTrust::OtherOwner:
        return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    case FileTrust::OpenMode:
        return "it may be written by other users (permissions " + OctalMode(st.st_mode) + ")";
    }
    return std::string();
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
    // opened without waiting for a reader, then refused. One that another
    // user could have written to is refused as well.
    bool created = false;
    const int fd = OpenRegularFile(path, O_RDWR | O_APPEND, 0644, &created, error);
    if (fd < 0) return false;
    if (std::string why = Untrusted(fd); !why.empty()) {
        *error = why;
        ::close(fd);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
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

JournalContents ReadJournalText(const std::string& text) {
    JournalContents out;
    std::size_t from = 0;
    for (int number = 1; from < text.size(); ++number) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        const std::string line = text.substr(from, end - from);
        from = end + 1;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        JournalRecord r;
        if (ParseJournalLine(line, &r)) {
            out.records.push_back(std::move(r));
        } else {
            out.skipped_lines.push_back(number);
        }
    }
    return out;
}

bool ReadJournal(const std::string& path, JournalContents* out, std::string* error) {
    const int fd = OpenRegularFile(path, O_RDONLY, 0, nullptr, error);
    if (fd < 0) return false;
    std::string why = Untrusted(fd);
    std::string text;
    if (why.empty() && !ReadAll(fd, &text, &why, SIZE_MAX)) why = "it could not be read to its end: " + why;
    ::close(fd);
    if (!why.empty()) {
        *error = why;
        return false;
    }
    *out = ReadJournalText(text);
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
