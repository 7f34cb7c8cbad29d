// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a firmware image from its file, one 512-byte TFTP block at a time,
// for a TftpTransferHost: the length comes with the block, so the transfer
// sees a file that grows or shrinks under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorwin {

// The POSIX reading of an image block: open, size, positioned read, close, so
// the file is never held between blocks. False when it cannot be opened.
bool ReadImageFileBlock(const std::string& path, uint32_t index, uint8_t* out,
                        std::size_t* count, int64_t* image_size);

// The same reading for a caller that sends one image many times over (the
// command line): the file is opened once and held, and its length is read at
// block 0, where every transfer starts and takes the length it sends (so a
// file that grows or shrinks under a transfer meets the same rule with either
// reader). Open, fstat and close are saved on every other block. A file
// replaced or removed under the run is still sent as it was when opened.
class HeldImageFile {
public:
    HeldImageFile() = default;
    ~HeldImageFile() { Close(); }
    HeldImageFile(const HeldImageFile&) = delete;
    HeldImageFile& operator=(const HeldImageFile&) = delete;

    // As ReadImageFileBlock; another `path` than the one held reopens.
    bool ReadBlock(const std::string& path, uint32_t index, uint8_t* out, std::size_t* count,
                   int64_t* image_size);
    void Close();

private:
    bool ReadLength();

    int fd_ = -1;
    std::string path_;
    int64_t length_ = -1;
};

// An image read whole into memory once, for a caller that sends it to many
// switches and names it by its digest (the command line): every switch gets
// these bytes, the ones the digest is taken from, whatever becomes of the
// file meanwhile.
class ImageInMemory {
public:
    // Reads the regular file at `path` to its end. False (and the reason in
    // `error`) when it cannot be read, or holds more than kTftpMaxImageSize
    // bytes, more than TFTP can number.
    bool Load(const std::string& path, std::string* error);
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    int64_t Size() const { return static_cast<int64_t>(bytes_.size()); }
    // Block `index` as a TftpTransferHost reads it; always true.
    bool ReadBlock(uint32_t index, uint8_t* out, std::size_t* count, int64_t* image_size) const;

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace quorwin
