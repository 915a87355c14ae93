// SHA-256 of a byte string, as lower-case hex, by nettle (which uses the
// CPU's SHA instructions where it has them).
#pragma once
#include <nettle/sha2.h>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pcsim {
// SHA-256 of bytes that arrive piece by piece.
class Sha256 {
public:
    Sha256() { sha256_init(&ctx_); }
    void update(const uint8_t* data, size_t n) { sha256_update(&ctx_, n, data); }
    std::string hex_digest() const;  // of everything so far; more may follow

private:
    sha256_ctx ctx_;
};

std::string sha256_hex(const uint8_t* data, size_t n);
std::string hex(const uint8_t* data, size_t n);
}  // namespace pcsim
