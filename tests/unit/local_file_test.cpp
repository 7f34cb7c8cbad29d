// SPDX-License-Identifier: GPL-3.0-or-later
// Files of this host opened by a name the user gave.
#include "operations/local_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "operations/watch_inventory.h"
#include "protocol_test_support.h"

using namespace quorwin;

// A file named by the user (the watch's state at start): read when it is a
// regular file, "missing" only when there is none; anything else refused at
// once, never waited on.
TEST(LocalFile, ReadRegularFileTakesARegularFileAlone) {
    test::TempDir dir;
    const std::string regular = dir.File("state.json"), fifo = dir.File("fifo"), folder = dir.File("folder"),
                      link = dir.File("link"), missing = dir.File("missing");
    {
        std::string error;
        ASSERT_TRUE(WriteFileAtomically(regular, "{\"version\": 1}\n", &error)) << error;
    }
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(regular.c_str(), link.c_str()), 0);
    enum class Read { Whole, Missing, Refused };
    const struct {
        const std::string& path;
        Read result;
        const char* says;
    } cases[] = {
        {regular, Read::Whole, ""},
        {missing, Read::Missing, ""},
        {fifo, Read::Refused, "not a regular file"},
        {folder, Read::Refused, ""},
        {link, Read::Refused, "symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string text = "before", error;
        bool gone = false;
        const bool read = ReadRegularFile(c.path, &text, &error, &gone);
        EXPECT_EQ(read ? Read::Whole : gone ? Read::Missing : Read::Refused, c.result);
        if (c.result == Read::Whole) {
            EXPECT_EQ(text, "{\"version\": 1}\n");
        }
        if (c.result == Read::Refused) {
            EXPECT_FALSE(error.empty());
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
        }
    }
}

// A file larger than the reader's bound is refused, not held whole.
TEST(LocalFile, ReadRegularFileStopsAtItsBound) {
    test::TempDir dir;
    const std::string path = dir.File("big");
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(path, std::string(200000, 'x'), &error)) << error;
    std::string text;
    EXPECT_TRUE(ReadRegularFile(path, &text, &error, nullptr, 200000));
    EXPECT_EQ(text.size(), 200000u);
    EXPECT_FALSE(ReadRegularFile(path, &text, &error, nullptr, 100000));
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
    EXPECT_TRUE(text.empty());
}
