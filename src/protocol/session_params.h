// SPDX-License-Identifier: GPL-3.0-or-later
// Reference file (cfg/define.ecf beside the executable) and the session
// parameters read from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/message.h"

namespace quorwin {

class Session;

struct SessionParams {
    uint16_t local_port = 0;   // base port; the management socket binds it
    uint32_t product_id = 0;
    uint16_t remote_port = 0;  // local_port + 2, destination of every datagram
};

// The character substitution of reference files: stored = 32 + (m*(p-32) + b) mod 96.
inline constexpr int kScrambleMultiplier = 37;  // coprime with 96
inline constexpr int kScrambleOffset = 53;

inline constexpr std::size_t kReferenceFileMax = 256;

enum CfgFileType : int { CFG_SYS_LOG = 0, CFG_DEFINE_ECF = 1, CFG_MONITOR_CFG = 2 };

// What ReadReferenceFile does, for a given file; writes the result to *out.
enum class ReferenceStatus { Ok, Missing, TooLong, BadChecksum, Malformed };

struct StartupOutcome;

// Zeroes the session's records, reads its reference file, opens its
// management socket. Says which step failed, if one did (the user has been
// told; a reference file that failed leaves the parameters zero).
StartupOutcome StartProtocol(Session& session, MessageSink& messages);
// The same as 1 on success, 0 on failure.
int ProtocolStartup(Session& session, MessageSink& messages);

// Reads the session's reference file into its parameters. 1 when the file
// passed its checks, 0 otherwise (no message: ProtocolStartup shows it).
int ReadReferenceFile(Session& session);

ReferenceStatus ReadReferenceFileAt(const std::string& path, SessionParams* out);
// Parses the raw bytes of a reference file (same checks as above, minus I/O).
ReferenceStatus ParseReferenceBytes(const uint8_t* data, std::size_t len,
                                    SessionParams* out);

// Full path of a file in the cfg folder beside the running executable; for an
// unknown code, the executable's folder with a trailing '/'.
std::string GetCfgFilePath(int type);

uint16_t FoldedByteSum(const uint8_t* data, std::size_t len);
char DescrambleChar(char c);
char ScrambleChar(char c);

// Hex digits and dashes → bytes, one per two digits. 0 on success, -1 when a
// character is neither (out untouched). An odd last digit is ignored.
int ParseHexText(const std::string& text, uint8_t* out, std::size_t out_size);

// Writes the bytes of a valid reference file for the given identifier and base
// port: two scrambled CR LF lines whose folded sum is 255.
std::string MakeReferenceFile(uint32_t product_id, uint16_t base_port);

}  // namespace quorwin
