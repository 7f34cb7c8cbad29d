// SPDX-License-Identifier: GPL-3.0-or-later
// Where the watch's metrics page may listen (loopback unless asked plainly)
// and how it is served.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>

#include "cli_watch.h"
#include "cli_watch_server.h"
#include "support/private_network.h"

using namespace quorwin::cli;

// Checks which listen addresses the metrics page accepts and that an HTTP client gets whole
// published texts from the running server. The address test walks a table and opens no server. The
// server test starts a MetricsServer, reads it with a real client while a second thread publishes,
// then stops it. Start has to come before Port, and the publisher is joined before the last text
// goes out, so nothing can overwrite that text.
TEST(CliWatch, MetricsAddressIsLoopbackUnlessAskedPlainly) {
    const struct {
        const char* text;
        bool any_address;
        int rc;
        const char* host;
        int port;
    } cases[] = {
        {"9184", false, kExitOk, "127.0.0.1", 9184},
        {":9184", false, kExitOk, "127.0.0.1", 9184},
        {"localhost:80", false, kExitOk, "127.0.0.1", 80},
        {"127.0.0.2:65535", false, kExitOk, "127.0.0.2", 65535},
        {"0.0.0.0:9184", false, kExitUsage, "", 0},
        {"0.0.0.0:9184", true, kExitOk, "0.0.0.0", 9184},
        {"10.77.0.1:9184", false, kExitUsage, "", 0},
        {"10.77.0.1:9184", true, kExitOk, "10.77.0.1", 9184},
        {"128.0.0.1:9184", false, kExitUsage, "", 0},
        {"127.0.0.1:0", false, kExitUsage, "", 0},
        {"127.0.0.1:65536", false, kExitUsage, "", 0},
        {"127.0.0.1:", false, kExitUsage, "", 0},
        {"127.0.0.1:+80", false, kExitUsage, "", 0},
        {"switch.example:9184", true, kExitUsage, "", 0},
        {"", false, kExitUsage, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.any_address ? " any" : ""));
        // A fresh address for each row, so a refused text must leave the host empty and the port
        // 0.
        ListenAddress at;
        EXPECT_EQ(ParseMetricsAddress(c.text, c.any_address, &at), c.rc);
        EXPECT_EQ(at.host, c.host);
        EXPECT_EQ(at.port, c.port);
    }
}

// The page is served from a thread of its own while the main thread
// publishes: every answer is one whole text that was published, never a
// mixture (ThreadSanitizer watches the hand-over in its build).
TEST(CliWatch, MetricsServerServesTheLastTextWhilePublishing) {
    if (!testsupport::InPrivateNetwork()) GTEST_SKIP() << "opens a socket: run under scripts/netns-run";
    MetricsServer server;
    std::string error;
    // Port 0 lets the system pick a free port, which Port() then reports.
    ASSERT_TRUE(server.Start("127.0.0.1", 0, &error)) << error;
    ASSERT_GT(server.Port(), 0);
    server.Publish("first 1\n");

    httplib::Client client("127.0.0.1", server.Port());
    auto first = client.Get("/metrics");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, "first 1\n");
    EXPECT_EQ(first->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    auto other = client.Get("/");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);

    std::atomic<bool> stop{false};
    std::thread publisher([&server, &stop] {
        // The length of the second line follows from the number in the first, which exposes a
        // mixture of two texts: sample 100 must carry 3 marks.
        for (int i = 0; i < 2000 && !stop; ++i) server.Publish("sample " + std::to_string(i) + "\n" + std::string(i % 97, '#') + "\n");
    });
    for (int i = 0; i < 50; ++i) {
        auto r = client.Get("/metrics");
        ASSERT_TRUE(r);
        const std::string& body = r->body;
        // The publisher may not have run yet, so the first text is still a valid answer.
        if (body == "first 1\n") continue;
        const std::size_t line = body.find('\n');
        ASSERT_NE(line, std::string::npos) << body;
        // The number starts behind the seven characters of "sample ": for "sample 42" the newline
        // is at 9, and two digits are read.
        const int n = std::stoi(body.substr(7, line - 7));
        EXPECT_EQ(body, "sample " + std::to_string(n) + "\n" + std::string(n % 97, '#') + "\n");
    }
    stop = true;
    publisher.join();
    server.Publish("last 1\n");
    auto last = client.Get("/metrics");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->body, "last 1\n");
    server.Stop();
    EXPECT_FALSE(client.Get("/metrics")) << "nothing listens once stopped";
}
