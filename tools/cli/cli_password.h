// SPDX-License-Identifier: GPL-3.0-or-later
// Passwords come from a file, the environment or the terminal (without
// echo), never from the command line, where every user of the computer
// could read them in the process list. What held one is overwritten once it
// is used, and the process cannot be dumped, so that neither a core file nor
// another process of the user finds it later.
#pragma once

#include <string>

namespace quorwin::cli {

inline constexpr char kPasswordVariable[] = "QUORWIN_PASSWORD";

enum class SecretStatus { Ok, NoSource, Unreadable, Unsafe, BadText, Interrupted };

// Overwrites a string's whole buffer, then empties it.
void Wipe(std::string& s);

// Overwritten when it ends, so that no copy outlives its use.
struct Secret {
    Secret() = default;
    Secret(const Secret&) = default;
    Secret& operator=(const Secret&) = default;
    ~Secret() { Wipe(typed); }

    SecretStatus status = SecretStatus::NoSource;
    std::string typed;   // as typed; the settings rules judge it
    std::string detail;  // for Unreadable and Unsafe: the file and the reason
    std::string hint;    // for Unsafe: what to do
};

// Wipes a string when the scope ends, however it ends.
class WipeAtExit {
public:
    explicit WipeAtExit(std::string& s) : s_(s) {}
    ~WipeAtExit() { Wipe(s_); }
    WipeAtExit(const WipeAtExit&) = delete;
    WipeAtExit& operator=(const WipeAtExit&) = delete;

private:
    std::string& s_;
};

// Keeps the process out of core dumps and out of reach of the user's other
// processes (ptrace, /proc/PID/mem): it holds passwords.
void ProtectFromDumps();

// The first line of `path` (line end and a CR before it taken off). The file
// is opened without following a symbolic link and refused (Unsafe), as ssh
// refuses a private key, when another user owns it or group or others may
// read or write it. /dev/stdin and /dev/fd/N name a descriptor already open
// (`--password-file <(pass show switch)`), which is read as it is.
Secret ReadSecretFile(const std::string& path);
// A line typed on the controlling terminal after `prompt`, echo off.
// NoSource when there is no terminal. The terminal is put back as it was
// before the process stops (Ctrl-Z, a background read or write), quits or
// is hung up, and echo is turned off again when it continues.
Secret ReadSecretFromTerminal(const std::string& prompt);

// The switch's present password: --password-file, else $QUORWIN_PASSWORD
// (whose value is then overwritten in the environment), else the terminal.
Secret CurrentPassword(const std::string& password_file, const std::string& prompt);

// The one-line error for a status other than Ok, and its exit code; `how`
// says where the secret can be given when there was none.
int ReportSecretProblem(const Secret& s, const std::string& what, const std::string& how);

// Where the present password can be given, for ReportSecretProblem.
inline constexpr char kPasswordSources[] =
    "give it with --password-file FILE or QUORWIN_PASSWORD (never on the command line)";

}  // namespace quorwin::cli
