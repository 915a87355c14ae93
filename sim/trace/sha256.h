// SHA-256 of a byte string, as lower-case hex.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace pcsim {
// SHA-256 of bytes that arrive piece by piece.
class Sha256 {
public:
    void update(const uint8_t* data, size_t n);
    std::string hex_digest() const;  // of everything so far; more may follow

private:
    uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint8_t buf_[64] = {};
    size_t used_ = 0;
    uint64_t total_ = 0;
};

std::string sha256_hex(const uint8_t* data, size_t n);
std::string hex(const uint8_t* data, size_t n);
}  // namespace pcsim
