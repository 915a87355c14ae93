/*
 * Ends a running SHA-256 on a copy of its state, so a digest can be read midway and more bytes
 * added after it; the one-shot form is a single update of that same class.
 */
#include "sim/trace/sha256.h"

namespace pcsim {

std::string hex(const uint8_t* data, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        // High half first, so the byte 0x3A becomes "3a" and a zero byte still takes two digits.
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

std::string Sha256::hex_digest() const {
    sha256_ctx done = ctx_;  // the digest resets the state it ends
    uint8_t d[SHA256_DIGEST_SIZE];
    sha256_digest(&done, sizeof d, d);
    return hex(d, sizeof d);
}

std::string sha256_hex(const uint8_t* data, size_t n) {
    Sha256 s;
    s.update(data, n);
    return s.hex_digest();
}

}  // namespace pcsim
