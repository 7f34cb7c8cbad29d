// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quorwin {
namespace {

// libcrypto's reason for the failure just seen, for the exception's text.
[[noreturn]] void Fail(const char* what) {
    std::string text = std::string("SHA-256: ") + what + " failed";
    // libcrypto queues its errors and this takes the oldest; 0 means it gave no reason, and the
    // text then ends at "failed".
    if (const unsigned long code = ERR_get_error(); code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        text += std::string(": ") + reason;
    }
    // Further entries are dropped, or a later failure would be reported with a reason left over
    // from this one.
    ERR_clear_error();
    throw Sha256Error(text);
}

}  // namespace

// Defined here because the header only declares evp_md_ctx_st and does not include libcrypto's
// headers.
void Sha256::FreeContext::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) Fail("EVP_MD_CTX_new");
    // Should this throw, the destructor does not run, but `ctx_` is already built and frees the
    // context.
    Reset();
}

Sha256::~Sha256() = default;
// The object moved from is left without a context and must be assigned a new one before it hashes
// again.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Reset() {
    if (EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) Fail("EVP_DigestInit_ex");
}

void Sha256::Update(const uint8_t* data, std::size_t len) {
    // An empty piece does not change the digest, and its `data` may then be null.
    if (len == 0) return;
    if (EVP_DigestUpdate(ctx_.get(), data, len) != 1) Fail("EVP_DigestUpdate");
}

std::array<uint8_t, 32> Sha256::Final() {
    std::array<uint8_t, 32> digest{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &len) != 1) Fail("EVP_DigestFinal_ex");
    if (len != digest.size()) throw Sha256Error("SHA-256: digest of " + std::to_string(len) + " bytes");
    // A finished context takes no more data until it is initialised again, so this makes the
    // object ready for the next digest.
    Reset();
    return digest;
}

std::string Sha256Hex(const std::array<uint8_t, 32>& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (uint8_t b : digest) {
        // The high four bits first: 0x3A becomes "3a".
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0xF]);
    }
    return hex;
}

std::string Sha256Hex(const uint8_t* data, std::size_t len) {
    Sha256 h;
    h.Update(data, len);
    return Sha256Hex(h.Final());
}

namespace {

// Leaves `fd` open, also when hashing throws, so closing it is the caller's part. `*hex` is set
// only once the end of the file was reached.
bool HashDescriptor(int fd, std::string* hex, std::string* error) {
    Sha256 h;
    std::vector<uint8_t> buf(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        h.Update(buf.data(), static_cast<std::size_t>(n));
    }
    *hex = Sha256Hex(h.Final());
    return true;
}

}  // namespace

bool Sha256OfFile(const std::string& path, std::string* hex, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    bool ok = false;
    // Caught here so that the descriptor is closed after a hashing failure too; `ok` is then still
    // false, and the caller gets a text instead of an exception.
    try {
        ok = HashDescriptor(fd, hex, error);
    } catch (const Sha256Error& e) {
        *error = e.what();
    }
    ::close(fd);
    return ok;
}

}  // namespace quorwin
