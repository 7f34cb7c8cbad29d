// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/session_params.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "protocol/byte_order.h"
#include "protocol/management_socket.h"
#include "protocol/message.h"
#include "protocol/outcomes.h"
#include "protocol/session.h"

namespace quorwin {
namespace {

constexpr int kPrintableCount = 96;
constexpr char kCfgNames[3][12] = {"sys.log", "define.ecf", "monitor.cfg"};

const char kFileErrorCaption[] = "file error";

// Inverse of m modulo 96 by the extended Euclidean algorithm; kept as a
// computation rather than a constant so the multiplier stays the one setting.
int InverseModulo96(int m) {
    int old_r = kPrintableCount, r = m;
    int old_t = 0, t = 1;
    while (r != 0) {
        int q = old_r / r;
        int next_r = old_r - q * r;
        old_r = r;
        r = next_r;
        int next_t = old_t - q * t;
        old_t = t;
        t = next_t;
    }
    // old_r is gcd(96, m), 1 for a valid multiplier; old_t is m's coefficient.
    if (old_t < 0) old_t += kPrintableCount;
    return old_t;
}

// The text of a reference file: CR LF pairs taken out, then de-scrambled. A pair
// that a removal moves under the walk's position is kept, as the file format has
// always been read; stray CRs or LFs stay in the text and are not digits.
std::string PlainText(const uint8_t* data, std::size_t len) {
    std::string text(reinterpret_cast<const char*>(data), len);
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\r' && text[i + 1] == '\n') text.erase(i, 2);
    }
    // The text ends at its first zero byte, as a C string would.
    std::size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    for (char& c : text) c = DescrambleChar(c);
    return text;
}

void ShowReferenceError(ReferenceStatus status, MessageSink& messages) {
    const char* text = nullptr;
    switch (status) {
    case ReferenceStatus::Ok:
        return;
    case ReferenceStatus::Missing:
        text = "Reference file'define.ecf' is missing or unreadable.";
        break;
    case ReferenceStatus::TooLong:
        text = "Reference file'define.ecf' is longer than 256 bytes.";
        break;
    case ReferenceStatus::Malformed:
        text = "Reference file'define.ecf' holds no product identifier and port.";
        break;
    case ReferenceStatus::BadChecksum:
        text = "Reference file'define.ecf' checksum error,\n and it will cause the program to excute failure.";
        break;
    }
    messages.ShowMessage(text, kFileErrorCaption, ICON_ERROR);
}

ReferenceStatus ReadReferenceFileStatus(Session& session) {
    SessionParams params;
    ReferenceStatus status = ReadReferenceFileAt(session.ReferenceFilePath(), &params);
    if (status == ReferenceStatus::Ok) session.SetSessionParams(params);
    return status;
}

std::string ExecutableFolder() {
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "./";
    std::string path(buf.data(), static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "./";
    return path.substr(0, slash + 1);
}

}  // namespace

StartupOutcome StartProtocol(Session& session, MessageSink& messages) {
    session.SetSessionParams(SessionParams{});
    session.ClearProtocolRecords();
    StartupOutcome outcome;
    outcome.reference = ReadReferenceFileStatus(session);
    if (outcome.reference != ReferenceStatus::Ok) {
        ShowReferenceError(outcome.reference, messages);
        outcome.result = StartupResult::ReferenceFile;
        return outcome;
    }
    outcome.result = OpenSessionSocket(session, messages);
    return outcome;
}

int ProtocolStartup(Session& session, MessageSink& messages) { return StartProtocol(session, messages).Ok() ? 1 : 0; }

int ReadReferenceFile(Session& session) {
    return ReadReferenceFileStatus(session) == ReferenceStatus::Ok ? 1 : 0;
}

ReferenceStatus ReadReferenceFileAt(const std::string& path, SessionParams* out) {
    *out = SessionParams{};
    std::ifstream in(path, std::ios::binary);
    if (!in) return ReferenceStatus::Missing;
    // One byte more than the limit tells an over-long file from a full one.
    uint8_t buf[kReferenceFileMax + 1] = {};
    in.read(reinterpret_cast<char*>(buf), sizeof buf);
    if (in.bad()) return ReferenceStatus::Missing;
    std::size_t len = static_cast<std::size_t>(in.gcount());
    if (len > kReferenceFileMax) return ReferenceStatus::TooLong;
    return ParseReferenceBytes(buf, len, out);
}

ReferenceStatus ParseReferenceBytes(const uint8_t* data, std::size_t len, SessionParams* out) {
    *out = SessionParams{};
    if (len > kReferenceFileMax) return ReferenceStatus::TooLong;
    if (data == nullptr || FoldedByteSum(data, len) != 255) return ReferenceStatus::BadChecksum;

    std::string text = PlainText(data, len);
    std::size_t first = text.find('=');
    if (first == std::string::npos || text.size() - first - 1 < 8) return ReferenceStatus::Malformed;
    std::size_t second = text.find('=', first + 1);
    if (second == std::string::npos || text.size() - second - 1 < 4) return ReferenceStatus::Malformed;

    // A field that is not hex, or a port of 0, is refused: read as 0, it would
    // have the program bind an ephemeral port and send to port 2 unnoticed.
    uint8_t id[4] = {};
    uint8_t port[2] = {};
    if (ParseHexText(text.substr(first + 1, 8), id, sizeof id) != 0 ||
        ParseHexText(text.substr(second + 1, 4), port, sizeof port) != 0 || GetBe16(port) == 0) {
        return ReferenceStatus::Malformed;
    }

    out->product_id = GetBe32(id);
    out->local_port = GetBe16(port);
    out->remote_port = static_cast<uint16_t>(out->local_port + 2);
    return ReferenceStatus::Ok;
}

std::string GetCfgFilePath(int type) {
    std::string folder = ExecutableFolder();
    if (type < CFG_SYS_LOG || type > CFG_MONITOR_CFG) return folder;
    return folder + "cfg/" + kCfgNames[type];
}

uint16_t FoldedByteSum(const uint8_t* data, std::size_t len) {
    uint16_t sum = 0;
    for (std::size_t i = 0; i < len; ++i) sum = static_cast<uint16_t>(sum + data[i]);
    for (int fold = 0; fold < 2; ++fold) sum = static_cast<uint16_t>((sum & 0xFF) + (sum >> 8));
    return sum;
}

char DescrambleChar(char c) {
    if (static_cast<signed char>(c) < 32) return c;
    int x = static_cast<unsigned char>(c) - 32;
    int inverse = InverseModulo96(kScrambleMultiplier);
    int p = ((kPrintableCount - kScrambleOffset) * inverse + x * inverse) % kPrintableCount;
    return static_cast<char>(32 + p);
}

char ScrambleChar(char c) {
    if (static_cast<signed char>(c) < 32) return c;
    int p = static_cast<unsigned char>(c) - 32;
    return static_cast<char>(32 + (kScrambleMultiplier * p + kScrambleOffset) % kPrintableCount);
}

int ParseHexText(const std::string& text, uint8_t* out, std::size_t out_size) {
    std::string digits;
    digits.reserve(text.size());
    for (char c : text) {
        if (c == '-') continue;
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return -1;
        digits += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    }
    auto value = [](char c) { return c >= 'a' ? c - 87 : c - 48; };
    for (std::size_t i = 0; i < digits.size() / 2 && i < out_size; ++i) {
        out[i] = static_cast<uint8_t>(value(digits[2 * i]) * 16 + value(digits[2 * i + 1]));
    }
    return 0;
}

}  // namespace quorwin
