// SPDX-License-Identifier: GPL-3.0-or-later
// The main window in the soak: the real COrvandelDlg, offscreen and shown,
// its messages recorded instead of shown, Discover pressed every few
// seconds. It writes JSON lines on stdout for bench/soak.py:
//   {"snapshot": N, "ms": T, "rows": [{"mac": ..., "ip": ..., "location": ...}, ...]}
//       the device list a while after the N-th press of Discover
//   {"message": TEXT, "caption": C, "icon": I, "ms": T}
//       each message the window would have shown in a box
//   {"end": "clean", "snapshots": N, "messages": M}
//       the window closed as Exit closes it, at the end of --seconds or on
//       SIGTERM
//
// usage: bench_soak_window --seconds S [--discover-every MS] [--snapshot-after MS]
#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <QAbstractItemModel>
#include <QTreeView>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/main_window.h"
#include "protocol/message.h"
#include "protocol/session.h"

namespace {

int g_signal_pipe[2] = {-1, -1};

void OnTerm(int) {
    const char c = 1;
    // Nothing to do when the pipe is full: one byte already wakes the loop.
    [[maybe_unused]] const ssize_t n = write(g_signal_pipe[1], &c, 1);
}

// JSON string of bytes taken as Latin-1, the program's reading of a switch's texts.
std::string Json(const std::string& bytes) {
    std::string out = "\"";
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string Json(const QString& text) { return Json(std::string(text.toLatin1().constData())); }

class RecordingSink : public quorwin::MessageSink {
public:
    explicit RecordingSink(const QElapsedTimer& clock) : clock_(clock) {}
    void ShowMessage(const std::string& text, const std::string& caption, int icon) override {
        ++count;
        std::printf("{\"message\": %s, \"caption\": %s, \"icon\": %d, \"ms\": %lld}\n", Json(text).c_str(),
                    Json(caption).c_str(), icon, static_cast<long long>(clock_.elapsed()));
        std::fflush(stdout);
    }
    int count = 0;

private:
    const QElapsedTimer& clock_;
};

}  // namespace

int main(int argc, char* argv[]) {
    int seconds = 60, every_ms = 4000, after_ms = 2500;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--discover-every")) every_ms = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--snapshot-after")) after_ms = std::atoi(argv[i + 1]);
    }
    seconds = std::clamp(seconds, 1, 7 * 24 * 3600);
    every_ms = std::clamp(every_ms, 500, 600000);
    after_ms = std::clamp(after_ms, 100, every_ms);

    QApplication app(argc, argv);
    QElapsedTimer clock;
    clock.start();
    RecordingSink sink(clock);
    quorwin::Session session;
    std::string dir = argv[0];
    const std::size_t slash = dir.rfind('/');
    session.SetReferenceFilePath((slash == std::string::npos ? std::string(".") : dir.substr(0, slash)) +
                                 "/cfg/define.ecf");
    COrvandelDlg dlg(session, &sink);
    if (!dlg.OnInitDialog()) {
        std::fprintf(stderr, "soak-window: the main window did not start\n");
        return 2;
    }
    dlg.show();

    if (pipe(g_signal_pipe) != 0) return 2;
    struct sigaction sa{};
    sa.sa_handler = OnTerm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    int snapshots = 0;
    auto snapshot = [&] {
        // The list as it shows, through its view's model (the filter is never set here).
        const QAbstractItemModel* list = dlg.DeviceList()->model();
        auto text = [list](int r, int column) { return list->index(r, column).data().toString(); };
        std::string rows;
        for (int i = 0; i < list->rowCount(); ++i) {
            if (!rows.empty()) rows += ", ";
            rows += "{\"mac\": " + Json(text(i, COL_MAC)) + ", \"ip\": " + Json(text(i, COL_IP)) +
                    ", \"product\": " + Json(text(i, COL_PRODUCT)) + ", \"location\": " +
                    Json(text(i, COL_LOCATION)) + ", \"firmware\": " + Json(text(i, COL_FIRMWARE)) + "}";
        }
        std::printf("{\"snapshot\": %d, \"ms\": %lld, \"rows\": [%s]}\n", snapshots, static_cast<long long>(clock.elapsed()),
                    rows.c_str());
        std::fflush(stdout);
    };
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, &dlg, [&] {
        dlg.OnDiscover();
        ++snapshots;
        QTimer::singleShot(after_ms, &dlg, snapshot);
    });
    press.start(every_ms);

    auto end = [&] {
        press.stop();
        dlg.OnExit();
        app.quit();
    };
    QSocketNotifier term(g_signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(&term, &QSocketNotifier::activated, &dlg, end);
    QTimer::singleShot(seconds * 1000, &dlg, end);

    const int rc = app.exec();
    std::printf("{\"end\": \"clean\", \"snapshots\": %d, \"messages\": %d, \"exec\": %d}\n", snapshots, sink.count, rc);
    std::fflush(stdout);
    return rc;
}
