// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the protocol core's unit tests. Each test builds its own Session
// and records messages in a testsupport::MessageLog; a test of files works in
// a TempDir.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "support/message_log.h"
#include "support/private_network.h"

namespace quorwin::test {

using testsupport::InPrivateNetwork;
using testsupport::MessageLog;

// A folder of its own under /tmp, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/quorwin-test-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace quorwin::test
