// Running the pcsim fixture programs from the tests.
#pragma once
#include <string>

#include "sim/pcsim.h"

#include <cctype>

// The fixture built from tests/fixtures/sim/NAME.s.
inline std::string fixture(std::string name) {
    for (auto& c : name) c = char(std::toupper((unsigned char)c));
    return std::string(PV_FIXTURE_DIR) + "/" + name + ".COM";
}

inline pcsim::Config fixture_config(const std::string& name) {
    pcsim::Config c;
    c.program = fixture(name);
    c.limit_ms = 10000;
    return c;
}
