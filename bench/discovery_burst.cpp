// SPDX-License-Identifier: GPL-3.0-or-later
// Discovery burst: many switches answer one discovery in the same instant.
// Each repetition measures the floor (the core's own socket, the window's,
// with no event loop running: broadcast, then count the answers as fast as
// they can be read), then the real main window on the same socket: from the
// broadcast to its last row, and to the list's next paint.
//
// The switches may sit behind one link or be spread over two adapters (the
// discovery leaves on every interface); --label names the layout in the
// machine-readable lines ("TIME <label> ...") that bench/discovery_burst.py
// compares across layouts.
//
// Prints one line per repetition and a summary; exit code 1 when a
// repetition did not list every switch.
#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QTreeView>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "protocol/management_socket.h"
#include "protocol/message.h"
#include "protocol/packet_header.h"
#include "protocol/session.h"
#include "protocol/session_params.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time (user + system) of this process so far.
double CpuMs() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Messages would open boxes; a benchmark only counts.
class StderrSink : public quorwin::MessageSink {
public:
    void ShowMessage(const std::string& text, const std::string&, int) override {
        std::fprintf(stderr, "message: %s\n", text.c_str());
    }
};

// The build's reference file, beside the executable (the program's own rule).
void UseReferenceFile(quorwin::Session& session, const char* argv0) {
    std::string dir = argv0;
    const std::size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    session.SetReferenceFilePath(dir + "/cfg/define.ecf");
}

// Reads whatever is waiting, until `quiet_ms` pass without a datagram.
void DrainSocket(quorwin::Session& session, int quiet_ms) {
    uint8_t buf[quorwin::kDatagramMax];
    for (int i = 0; i < 100000; ++i) {
        pollfd p{session.Transport().ReadinessFd(), POLLIN, 0};
        if (poll(&p, 1, quiet_ms) <= 0) return;
        if (quorwin::ReceiveManagement(session, buf, sizeof buf) < 0) return;
    }
}

struct FloorResult {
    double ms = -1;
    int count = 0;
    long bytes = 0;
};

// The floor on the window's own socket, its notifier idle (no event loop runs
// meanwhile): broadcast, then read the answers as fast as they come.
FloorResult MeasureFloor(quorwin::Session& session, quorwin::MessageSink& sink, int expect, int bound_ms) {
    FloorResult r;
    const int fd = session.Transport().ReadinessFd();
    uint8_t buf[quorwin::kDatagramMax];
    DrainSocket(session, 50);
    const Clock::time_point t0 = Clock::now();
    const Clock::time_point end = t0 + std::chrono::milliseconds(bound_ms);
    quorwin::SendDiscovery(session, sink);
    Clock::time_point last = t0;
    while (r.count < expect && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        if (poll(&p, 1, std::max(left, 0)) <= 0) break;
        const long n = quorwin::ReceiveManagement(session, buf, sizeof buf);
        if (n < static_cast<long>(quorwin::kHeaderSize)) continue;
        ++r.count;
        r.bytes += n;
        last = Clock::now();
    }
    r.ms = Ms(last - t0);
    DrainSocket(session, 50);
    return r;
}

// Tells when the list's viewport is about to paint.
class PaintWatch : public QObject {
public:
    std::function<void()> on_paint;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && on_paint) on_paint();
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    int reps = 20, expect = 256, bound_ms = 5000;
    const char* label = "one-link";
    bool hidden = false;  // --hidden: the window never shown, so never painted
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--hidden")) hidden = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--reps")) reps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--expect")) expect = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--bound-ms")) bound_ms = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--label")) label = argv[i + 1];
    }
    reps = std::clamp(reps, 1, 1000);
    bound_ms = std::clamp(bound_ms, 100, 60000);
    StderrSink sink;

    QApplication app(argc, argv);
    quorwin::Session session;
    UseReferenceFile(session, argv[0]);
    COrvandelDlg dlg(session, &sink);
    if (!dlg.OnInitDialog()) {
        std::fprintf(stderr, "discovery-burst: the main window did not start\n");
        return 2;
    }
    if (!hidden) dlg.show();
    // The rows as the list shows them, and where they are painted.
    QAbstractItemModel* model = dlg.DeviceList()->model();
    PaintWatch paints;
    dlg.DeviceList()->viewport()->installEventFilter(&paints);

    // Waits until the list holds `expect` rows and, when shown, until the
    // list next paints; the times from t0 (negative: not within the bound).
    struct Burst {
        double listed = -1, painted = -1;
        double cpu_listed = -1;  // CPU time of the process when the last row went in
    };
    auto wait_rows = [&](Clock::time_point t0) -> Burst {
        Burst b;
        QEventLoop loop;
        auto conn = QObject::connect(model, &QAbstractItemModel::rowsInserted, &loop, [&] {
            if (b.listed < 0 && model->rowCount() >= expect) {
                b.listed = Ms(Clock::now() - t0);
                b.cpu_listed = CpuMs();
                if (hidden) loop.quit();
            }
        });
        paints.on_paint = [&] {
            if (b.listed >= 0 && b.painted < 0) {
                b.painted = Ms(Clock::now() - t0);
                loop.quit();
            }
        };
        QTimer::singleShot(bound_ms, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(conn);
        paints.on_paint = nullptr;
        return b;
    };
    // Lets late or repeated answers arrive, so the next repetition starts quiet.
    auto settle = [&](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) app.processEvents(QEventLoop::AllEvents, 10);
    };

    wait_rows(Clock::now());  // the discovery of the start-up
    settle(200);

    // Side by side: each repetition measures the floor, then the window, on
    // the same socket, so a busy moment of the machine falls on both.
    std::vector<double> times, painted, cpu, cpu_listed, floor_ms;
    int complete = 0, floor_complete = 0;
    long reply_bytes = 0;
    for (int rep = 0; rep < reps; ++rep) {
        const FloorResult floor = MeasureFloor(dlg.Session(), sink, expect, bound_ms);
        if (floor.count == expect) {
            ++floor_complete;
            floor_ms.push_back(floor.ms);
            reply_bytes = floor.bytes;
        }
        const double c0 = CpuMs();
        const Clock::time_point t0 = Clock::now();
        dlg.OnDiscover();
        const Burst b = wait_rows(t0);
        const double c1 = CpuMs() - c0;
        cpu.push_back(c1);
        if (b.cpu_listed >= 0) cpu_listed.push_back(b.cpu_listed - c0);
        settle(150);
        const int rows = model->rowCount();
        const bool ok = b.listed >= 0 && rows == expect;
        complete += ok ? 1 : 0;
        if (b.listed >= 0) times.push_back(b.listed);
        if (b.painted >= 0) painted.push_back(b.painted);
        std::printf("rep %2d: rows %d, last row after %.2f ms, painted after %.2f ms (CPU to then %.1f ms); "
                    "floor %d answers, last after %.2f ms\n",
                    rep + 1, rows, b.listed, b.painted, c1, floor.count, floor.ms);
        std::printf("TIME %s %d %d %.3f %.3f %d %.3f %.3f\n", label, rep + 1, rows, b.listed, c1, floor.count,
                    floor.ms, b.painted);
    }
    dlg.OnExit();

    const double ours = Median(times);
    const double floor_median = Median(floor_ms);
    // On a 1 Gbit/s Ethernet each answer also costs 14 + 4 bytes of frame,
    // 20 of IP and 8 of UDP, and 20 of preamble and gap.
    const double wire_1g_ms =
        reply_bytes > 0 ? (reply_bytes + expect * (14.0 + 4 + 20 + 8 + 20)) * 8 / 1e9 * 1e3 : 0;
    std::printf("\nDiscovery burst (%s), %d switches, %d repetitions\n", label, expect, reps);
    std::printf("  listed all %d: %d of %d repetitions\n", expect, complete, reps);
    if (!times.empty())
        std::printf("  ours  (main window, broadcast -> row %d): median %.2f ms  (min %.2f, max %.2f)\n", expect,
                    ours, *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()));
    if (!painted.empty())
        std::printf("  ours  (main window, broadcast -> the list paints with row %d): median %.2f ms\n", expect,
                    Median(painted));
    std::printf("  ours: CPU of the window from broadcast to the last row: median %.2f ms\n", Median(cpu_listed));
    if (!hidden) std::printf("  ours: CPU of the window from broadcast to the paint with it: median %.2f ms\n", Median(cpu));
    std::printf("  floor (bare socket, the same one, broadcast -> answer %d): median %.2f ms (%d of %d complete)\n",
                expect, floor_median, floor_complete, reps);
    std::printf("  wire time of the %ld answer bytes at 1 Gbit/s: %.3f ms\n", reply_bytes, wire_1g_ms);
    if (floor_median > 0 && !times.empty()) std::printf("  ratio ours/floor: %.2f\n", ours / floor_median);
    return complete == reps ? 0 : 1;
}
