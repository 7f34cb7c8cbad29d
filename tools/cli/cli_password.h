// Passwords come from a file, the environment or the terminal (without
// echo), never from the command line, where every user of the computer
// could read them in the process list.
#pragma once

#include <string>

namespace quorwin::cli {

inline constexpr char kPasswordVariable[] = "QUORWIN_PASSWORD";

enum class SecretStatus { Ok, NoSource, Unreadable, Interrupted };

struct Secret {
    SecretStatus status = SecretStatus::NoSource;
    std::string typed;   // as typed; the settings rules judge it
    std::string detail;  // for Unreadable: the file and the reason
};

// The first line of `path` (line end and a CR before it taken off).
Secret ReadSecretFile(const std::string& path);
// A line typed on the controlling terminal after `prompt`, echo off.
// NoSource when there is no terminal.
Secret ReadSecretFromTerminal(const std::string& prompt);

// The switch's present password: --password-file, else $QUORWIN_PASSWORD,
// else the terminal.
Secret CurrentPassword(const std::string& password_file, const std::string& prompt);

// The one-line error for a status other than Ok, and its exit code; `how`
// says where the secret can be given when there was none.
int ReportSecretProblem(const Secret& s, const std::string& what, const std::string& how);

// Where the present password can be given, for ReportSecretProblem.
inline constexpr char kPasswordSources[] =
    "give it with --password-file FILE or QUORWIN_PASSWORD (never on the command line)";

}  // namespace quorwin::cli
