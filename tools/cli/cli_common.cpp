#include "cli_common.h"

#include <csignal>
#include <cstdio>

#include "cli_text.h"
#include "protocol/outcomes.h"
#include "protocol/session.h"
#include "protocol/session_params.h"

namespace quorwin::cli {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

std::string OneLine(const std::string& text) {
    std::string joined;
    joined.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') {
            joined.push_back(text[i]);
            continue;
        }
        while (!joined.empty() && IsBlank(joined.back())) joined.pop_back();
        while (i + 1 < text.size() && (IsBlank(text[i + 1]) || text[i + 1] == '\n')) ++i;
        if (!joined.empty() && i + 1 < text.size()) joined.push_back(' ');
    }
    return ShownText(joined);
}

int Report(int code, const std::string& text, const std::string& hint) {
    std::string line = "quorwin-cli: " + OneLine(text);
    if (!hint.empty()) line += (line.back() == ' ' ? "-- " : " -- ") + hint;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return code;
}

void Warn(const std::string& text) {
    std::fprintf(stderr, "quorwin-cli: warning: %s\n", OneLine(text).c_str());
    std::fflush(stderr);
}

int OpenSession(Session& session, const Options& options) {
    if (!options.reference_file.empty()) session.SetReferenceFilePath(options.reference_file);
    if (options.first_sequence) session.SetRequestSequenceForTesting(*options.first_sequence);
    CollectingSink startup;
    const StartupOutcome outcome = StartProtocol(session, startup);
    if (outcome.Ok()) return kExitOk;
    const std::string text = startup.messages.empty() ? "cannot start" : startup.messages.front().text;
    switch (outcome.result) {
    case StartupResult::ReferenceFile:
        return Report(kExitLocal, text,
                      "read " + session.ReferenceFilePath() + "; name another one with --reference-file FILE");
    case StartupResult::PortInUse:
        // The text itself says what a port held by another program means.
        return Report(kExitLocal, text);
    case StartupResult::Ok:
    case StartupResult::Socket:
        break;
    }
    return Report(kExitLocal, text,
                  "UDP port " + std::to_string(session.Params().local_port) +
                      " could not be opened; check the network set-up of this computer");
}

bool InterruptRequested() { return g_interrupted != 0; }

void ClearInterruptRequest() { g_interrupted = 0; }

void InstallInterruptHandlers() {
    // No SA_RESTART: the event loop's epoll_pwait() and the password prompt's
    // read() return at once.
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace quorwin::cli
