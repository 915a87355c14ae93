// Running the pcsim fixture programs (tests/fixtures/sim) from the tests.
#pragma once
#include <cctype>
#include <string>

#include "sim/pcsim.h"

// The fixture built from tests/fixtures/sim/NAME.s.
inline std::string fixture(std::string name) {
    // The cast keeps toupper defined where char is signed and the character lies above 7Fh.
    for (auto& c : name) c = char(std::toupper((unsigned char)c));
    return std::string(PV_FIXTURE_DIR) + "/" + name + ".COM";
}

// An empty tail leaves the Config's own. A program that never exits is ended at 10000 ms, unless
// the test sets another limit_ms.
inline pcsim::Config fixture_config(const std::string& name, const std::string& tail = "") {
    pcsim::Config c;
    c.program = fixture(name);
    if (!tail.empty()) c.tail = tail;
    c.limit_ms = 10000;
    return c;
}

inline std::vector<pcsim::KeyPress> keys(std::initializer_list<std::pair<uint64_t, int>> list) {
    std::vector<pcsim::KeyPress> v;
    for (auto& [t, k] : list) v.push_back({t, k});
    return v;
}
