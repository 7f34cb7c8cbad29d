// SPDX-License-Identifier: GPL-3.0-or-later
// A folder of a test's own under /tmp, removed with what it holds when the
// object ends. For tests without Qt (the unit tests).
//
//   TempFolder dir;     made at once; dir.path empty when it could not be
//   dir / "name"        the path of a file in it
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace testsupport {

struct TempFolder {
    std::string path;
    TempFolder() {
        std::string t = "/tmp/quorwin-test-XXXXXX";
        if (::mkdtemp(t.data()) != nullptr) path = t;
    }
    ~TempFolder() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string operator/(const char* name) const { return path + "/" + name; }
};

}  // namespace testsupport
