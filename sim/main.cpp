// pcsim: run a DOS .COM program on the simulated PC.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "sim/pcsim.h"

// The status is the DOS program's own exit code when it ended by itself, 124 when the run ended
// otherwise, and 125 when pcsim could not read its arguments or a file, or write one.
int main(int argc, char** argv) {
    pcsim::Config cfg;
    std::string trace, error;
    if (!pcsim::parse_args(argc, argv, cfg, trace, error)) {
        if (error == "help") { std::cout << pcsim::usage(); return 0; }
        std::cerr << "pcsim: " << error << "\n";
        return 125;
    }
    std::error_code ec;
    // With ec a failed lookup yields false instead of throwing; the stream is opened only to test
    // that the file can be read.
    if (!std::filesystem::is_regular_file(cfg.program, ec) || !std::ifstream(cfg.program, std::ios::binary)) {
        std::cerr << "pcsim: cannot read program '" << cfg.program << "'\n";
        return 125;
    }
    cfg.hooks.output = [](int stream, const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stream == 2 ? stderr : stdout);
    };
    pcsim::Result r = pcsim::run(cfg);
    std::fflush(stdout);
    // Written before the end is judged, so that a run that faulted or hit its limit leaves a trace
    // too.
    if (!trace.empty()) {
        std::ofstream out(trace, std::ios::binary);
        out << r.to_json();
        if (!out) { std::cerr << "pcsim: cannot write " << trace << "\n"; return 125; }
    }
    // Must come before the plain exit below, which would return the program's code and hide the
    // failed write.
    if (r.end == "exit" && !r.fault.empty()) {  // the run went well, its --pcm or --midi file did not
        std::cerr << "pcsim: " << r.fault << "\n";
        return 125;
    }
    if (r.end == "exit") return *r.exit_code;
    if (r.end == "limit") std::cerr << "pcsim: stopped at the time limit of " << cfg.limit_ms << " ms\n";
    else if (r.end == "blocked") std::cerr << "pcsim: blocked: the program waits for a key that never comes\n";
    else std::cerr << "pcsim: fault: " << r.fault << "\n";
    return 124;
}
