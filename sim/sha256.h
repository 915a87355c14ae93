// SHA-256 of a byte string, as lower-case hex.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace pcsim {
std::string sha256_hex(const uint8_t* data, size_t n);
std::string hex(const uint8_t* data, size_t n);
}  // namespace pcsim
