// SPDX-License-Identifier: GPL-3.0-or-later
// SHA-256 against the standard test vectors, messages whose length lands on
// each side of the padding's block boundaries, pieces of any size, and
// libcrypto failing.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "operations/sha256.h"

namespace quorwin {
namespace {

std::string Hex(const std::string& message) {
    return Sha256Hex(reinterpret_cast<const uint8_t*>(message.data()), message.size());
}

TEST(Sha256, StandardVectorsAndPaddingBoundaries) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // The length still fits the block (55), just does not (56), fills it
        // less one (63), exactly (64), and the same a block further on.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {std::string(128, 'a'), "6836cf13bac400e9105071cd6af47084dfacad4e5e302c94bfed24e013afb73e"},
    };
    for (const Case& c : cases) EXPECT_EQ(Hex(c.message), c.digest) << "length " << c.message.size();
}

// The same digest however the message is cut, and Final starts anew.
TEST(Sha256, PiecesOfAnySize) {
    std::string message;
    for (int i = 0; i < 300; ++i) message.push_back(static_cast<char>(i * 37 + 11));
    const std::string whole = Hex(message);
    const auto* bytes = reinterpret_cast<const uint8_t*>(message.data());
    Sha256 h;
    for (std::size_t cut = 0; cut <= message.size(); ++cut) {
        h.Update(bytes, cut);
        h.Update(bytes + cut, message.size() - cut);
        ASSERT_EQ(Sha256Hex(h.Final()), whole) << "cut at " << cut;
    }
    for (std::size_t piece : {1u, 7u, 63u, 65u}) {
        for (std::size_t at = 0; at < message.size(); at += piece) {
            h.Update(bytes + at, std::min(piece, message.size() - at));
        }
        EXPECT_EQ(Sha256Hex(h.Final()), whole) << "pieces of " << piece;
    }
}

TEST(Sha256, OfAFile) {
    char path[] = "/tmp/sha256-test-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Longer than one read, and not a whole number of reads.
    std::string content;
    for (int i = 0; i < 200003; ++i) content.push_back(static_cast<char>(i % 251));
    std::ofstream(path, std::ios::binary) << content;
    std::string hex, error;
    EXPECT_TRUE(Sha256OfFile(path, &hex, &error));
    EXPECT_EQ(hex, Hex(content));
    ::unlink(path);
    EXPECT_FALSE(Sha256OfFile(path, &hex, &error));
    EXPECT_EQ(error, "No such file or directory");
}

// When libcrypto cannot give SHA-256 (here: no provider matches the default
// properties), no digest comes out at all: the hashing throws, and the file's
// digest is a failure with libcrypto's reason, never some other hex.
TEST(Sha256, LibcryptoFailingGivesNoDigest) {
    char path[] = "/tmp/sha256-test-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::ofstream(path, std::ios::binary) << "abc";

    ASSERT_EQ(EVP_set_default_properties(nullptr, "provider=quorwin-none"), 1);
    std::string hex = "unset", error;
    const bool hashed = Sha256OfFile(path, &hex, &error);
    EXPECT_THROW(Hex("abc"), Sha256Error);
    ASSERT_EQ(EVP_set_default_properties(nullptr, ""), 1);
    ::unlink(path);

    EXPECT_FALSE(hashed);
    EXPECT_EQ(hex, "unset");
    EXPECT_EQ(error.rfind("SHA-256: EVP_DigestInit_ex failed: ", 0), 0u) << error;
    // And with the properties back, the same call gives the digest again.
    EXPECT_EQ(Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace quorwin
