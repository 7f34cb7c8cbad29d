// SPDX-License-Identifier: GPL-3.0-or-later
// Files of this host opened by a name the user gave: the journal, the watch's
// events and state, the password files, the host lock. None is opened through
// a symbolic link (in a shared folder anyone may point one at a file of the
// user's), none is taken unless it is a regular file (a FIFO is opened
// without waiting for its other end, then refused), and one that is made is
// made by this open alone (O_EXCL), with its own mode whatever the umask.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace quorwin {

// Opens `path` with `flags` (O_RDONLY, O_WRONLY or O_RDWR, O_APPEND as wanted;
// O_NOFOLLOW, O_CLOEXEC and O_NOCTTY are added, and the descriptor returned
// blocks as usual). `create_mode` 0: the file must exist; else a missing one
// is made with exactly that mode and `*created` (may be null) says so. -1 and
// why in `error`: "it is a symbolic link", "it is not a regular file" or the
// system's reason.
int OpenRegularFile(const std::string& path, int flags, mode_t create_mode, bool* created, std::string* error);

// Reads `fd` to its end into `text`, at most `max_bytes`. False and why
// (the system's reason, or "it is larger than N bytes") otherwise.
bool ReadAll(int fd, std::string* text, std::string* error, std::size_t max_bytes);

// The whole text of a regular file opened as above, of at most `max_bytes`.
// False and why otherwise; `*missing` (may be null) tells a file that is not
// there.
bool ReadRegularFile(const std::string& path, std::string* text, std::string* error, bool* missing = nullptr,
                     std::size_t max_bytes = std::size_t{64} << 20);

// Who else may change (or read) a file: Ok when `uid` owns it and its mode
// has none of the `forbidden` bits.
enum class FileTrust { Ok, OtherOwner, OpenMode };
FileTrust TrustOf(const struct stat& st, uid_t uid, mode_t forbidden);

// The permission bits as chmod takes them: "0644".
std::string OctalMode(mode_t mode);

}  // namespace quorwin
