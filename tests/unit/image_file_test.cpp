// SPDX-License-Identifier: GPL-3.0-or-later
// The image read whole into memory: its blocks as a transfer reads them, the
// same whatever becomes of the file, and the files it refuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/image_file.h"
#include "protocol/tftp_transfer.h"
#include "protocol_test_support.h"

namespace quorwin {
namespace {

std::vector<uint8_t> Pattern(std::size_t n) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

using test::TempDir;

bool WriteWhole(const std::string& path, const std::vector<uint8_t>& data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    return ::close(fd) == 0 && ok;
}

// The blocks read back, one after the other, until the short one.
std::vector<uint8_t> AllBlocks(const ImageInMemory& image, int64_t* size) {
    std::vector<uint8_t> out;
    for (uint32_t index = 0; index < 100; ++index) {
        uint8_t buf[512];
        std::size_t count = 999;
        EXPECT_TRUE(image.ReadBlock(index, buf, &count, size));
        out.insert(out.end(), buf, buf + count);
        if (count < 512) break;
    }
    return out;
}

// Rewritten in place, cut, or removed after it was read: the blocks are the
// bytes it held when read, and so is the length.
TEST(ImageInMemory, BlocksAreTheBytesReadWhateverTheFileBecomes) {
    const std::vector<uint8_t> data = Pattern(1300);
    const struct {
        const char* name;
        std::vector<uint8_t> now;  // empty: removed
    } cases[] = {
        {"rewritten", std::vector<uint8_t>(1300, 0x55)},
        {"cut", Pattern(700)},
        {"grown", Pattern(5000)},
        {"removed", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("image.bin");
        ASSERT_TRUE(WriteWhole(path, data));
        ImageInMemory image;
        std::string error;
        ASSERT_TRUE(image.Load(path, &error)) << error;
        EXPECT_EQ(image.Bytes(), data);
        if (c.now.empty()) {
            ASSERT_EQ(::unlink(path.c_str()), 0);
        } else {
            ASSERT_TRUE(WriteWhole(path, c.now));
        }
        int64_t size = 0;
        EXPECT_EQ(AllBlocks(image, &size), data);
        EXPECT_EQ(size, 1300);
        uint8_t buf[512];
        std::size_t count = 0;
        ASSERT_TRUE(image.ReadBlock(2, buf, &count, &size));
        EXPECT_EQ(count, 276u);
        EXPECT_TRUE(std::equal(buf, buf + 276, data.begin() + 1024));
    }
}

// What cannot be sent is refused, with the reason; the largest image TFTP
// can number is read, and an empty one too.
TEST(ImageInMemory, LoadsWhatTftpCanNumberAndNothingElse) {
    TempDir dir;
    const std::string largest = dir.File("largest.bin"), over = dir.File("over.bin"), empty = dir.File("empty.bin");
    ASSERT_TRUE(WriteWhole(empty, {}));
    ASSERT_TRUE(WriteWhole(largest, {}));
    ASSERT_EQ(::truncate(largest.c_str(), kTftpMaxImageSize), 0);
    ASSERT_TRUE(WriteWhole(over, {}));
    ASSERT_EQ(::truncate(over.c_str(), kTftpMaxImageSize + 1), 0);
    const struct {
        std::string path;
        const char* error;  // nullptr: read
        int64_t size;
    } cases[] = {
        {largest, nullptr, kTftpMaxImageSize},
        {empty, nullptr, 0},
        {over, "it is larger than 33,553,919 bytes, more than TFTP can number", 0},
        {dir.File("missing.bin"), "No such file or directory", 0},
        {dir.File(""), "it is not a regular file", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ImageInMemory image;
        std::string error;
        EXPECT_EQ(image.Load(c.path, &error), c.error == nullptr);
        if (c.error) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(image.Size(), c.size);
    }
}

}  // namespace
}  // namespace quorwin
