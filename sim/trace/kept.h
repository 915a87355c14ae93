// Adding to a Result's bounded lists and texts: each keeps its first
// kKeptEntries entries (kKeptText bytes) and counts them all, so that a
// program that logs without end costs a counter, not memory.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/pcsim.h"

namespace pcsim {

// True when the entry was kept.
template <class T>
bool keep(std::vector<T>& list, uint64_t& count, T&& entry) {
    ++count;
    if (list.size() >= kKeptEntries) return false;
    list.push_back(std::forward<T>(entry));
    return true;
}

// The bytes of `more` kept (its first ones).
inline size_t keep_text(std::string& text, uint64_t& count, const std::string& more) {
    count += more.size();
    size_t room = kKeptText - std::min(kKeptText, text.size());
    size_t n = std::min(room, more.size());
    text.append(more, 0, n);
    return n;
}

}  // namespace pcsim
