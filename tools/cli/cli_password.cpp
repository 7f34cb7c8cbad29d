#include "cli_password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "cli_common.h"

namespace quorwin::cli {
namespace {

// Longer lines are no password a switch can take; the length check says so.
constexpr std::size_t kLineMax = 1024;

Secret FromTyped(const std::string& typed) {
    Secret s;
    s.status = SecretStatus::Ok;
    s.typed = typed;
    return s;
}

std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

Secret ReadSecretFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Secret s;
        s.status = SecretStatus::Unreadable;
        s.detail = path + ": " + std::strerror(errno);
        return s;
    }
    std::string text(kLineMax, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return FromTyped(FirstLine(text));
}

Secret ReadSecretFromTerminal(const std::string& prompt) {
    Secret s;
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return s;  // NoSource
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) {
        ::close(fd);
        return s;
    }
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
    quiet.c_lflag |= ICANON;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    (void)!::write(fd, prompt.data(), prompt.size());

    std::string typed;
    bool interrupted = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            if (InterruptRequested()) {
                interrupted = true;
                break;
            }
            continue;
        }
        if (n <= 0 || c == '\n') break;
        if (typed.size() < kLineMax) typed.push_back(c);
    }
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    (void)!::write(fd, "\n", 1);
    ::close(fd);
    if (interrupted) {
        s.status = SecretStatus::Interrupted;
        return s;
    }
    if (!typed.empty() && typed.back() == '\r') typed.pop_back();
    return FromTyped(typed);
}

Secret CurrentPassword(const std::string& password_file, const std::string& prompt) {
    if (!password_file.empty()) return ReadSecretFile(password_file);
    if (const char* env = std::getenv(kPasswordVariable)) return FromTyped(env);
    return ReadSecretFromTerminal(prompt);
}

int ReportSecretProblem(const Secret& s, const std::string& what, const std::string& how) {
    switch (s.status) {
    case SecretStatus::Ok:
        return kExitOk;
    case SecretStatus::NoSource:
        return Report(kExitUsage, "no " + what + " and no terminal to ask for it", how);
    case SecretStatus::Unreadable:
        return Report(kExitLocal, "cannot read the " + what + " from " + s.detail,
                      "check the file's name and permissions");
    case SecretStatus::Interrupted:
        return Report(kExitInterrupted, "interrupted");
    }
    return kExitUsage;
}

}  // namespace quorwin::cli
