// SPDX-License-Identifier: GPL-3.0-or-later
// SHA-256, computed by libcrypto: the upgrade journal names the image each
// switch got by its digest, so a later run can tell whether a switch already
// has it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

struct evp_md_ctx_st;

namespace quorwin {

// libcrypto could not compute the digest (no memory, no provider of
// SHA-256). Thrown rather than returned because the journal decides by the
// digest which switches to skip: a wrong digest must never come out.
class Sha256Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fed in pieces of any size; Final() gives the digest and starts anew.
// Construction, Update, Final and Reset throw Sha256Error when libcrypto
// fails.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const uint8_t* data, std::size_t len);
    std::array<uint8_t, 32> Final();
    void Reset();

private:
    struct FreeContext {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, FreeContext> ctx_;
};

// Lower-case hex, as sha256sum prints it.
std::string Sha256Hex(const std::array<uint8_t, 32>& digest);
std::string Sha256Hex(const uint8_t* data, std::size_t len);

// The digest of a whole file, read in pieces; false (and errno's or
// libcrypto's text in `error`) when it cannot be read to its end or hashed.
bool Sha256OfFile(const std::string& path, std::string* hex, std::string* error);

}  // namespace quorwin
