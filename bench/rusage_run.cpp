// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a command as its direct child and reports, on its last stderr line,
// "RUSAGE <exit code> <wall s> <user+system CPU s> <peak RSS KiB> <timed out>".
// A small process of its own, because a child's peak RSS counts the memory of
// the process that forked it (an interpreter would add tens of MiB).
//
//   bench_rusage LIMIT_S CMD [ARG...]     (the child is killed after LIMIT_S)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

pid_t g_child = -1;
volatile sig_atomic_t g_timed_out = 0;

void OnAlarm(int) {
    g_timed_out = 1;
    if (g_child > 0) kill(g_child, SIGKILL);
}

double Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LIMIT_S CMD [ARG...]\n", argv[0]);
        return 2;
    }
    const int limit = std::atoi(argv[1]);
    if (limit < 1 || limit > 3600) return 2;
    struct sigaction sa {};
    sa.sa_handler = OnAlarm;
    sigaction(SIGALRM, &sa, nullptr);

    const double t0 = Now();
    g_child = fork();
    if (g_child < 0) return 1;
    if (g_child == 0) {
        const int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, 0);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    alarm(static_cast<unsigned>(limit));
    int status = 0;
    rusage ru{};
    pid_t r = -1;
    do {
        r = wait4(g_child, &status, 0, &ru);
    } while (r < 0 && errno == EINTR);
    const double wall = Now() - t0;
    alarm(0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    std::fprintf(stderr, "RUSAGE %d %.6f %.6f %ld %d\n", code, wall, cpu, ru.ru_maxrss, g_timed_out ? 1 : 0);
    return 0;
}
