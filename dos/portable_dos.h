// Inline DOS definitions of portable.h, where speed matters.
#pragma once
#include "dos/far.h"

inline uint8_t huge_get(huge_bytes b) { return peek<uint8_t>(b.p); }
inline void huge_put(huge_bytes b, uint8_t v) { poke<uint8_t>(b.p, v); }
inline huge_bytes huge_next(huge_bytes b) { return {huge_inc(b.p)}; }
inline huge_bytes huge_offset(huge_bytes b, uint32_t n) { return {huge_add(b.p, n)}; }
