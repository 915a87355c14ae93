// pcsim: run a DOS .COM program on the simulated PC.
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "sim/cli/console_text.h"
#include "sim/pcsim.h"

int main(int argc, char** argv) {
    pcsim::Config cfg;
    std::string trace, error;
    if (!pcsim::parse_args(argc, argv, cfg, trace, error)) {
        if (error == "help") {
            std::cout << pcsim::usage();
            return 0;
        }
        if (error == "help-trace") {
            std::cout << pcsim::trace_help();
            return 0;
        }
        if (error == "version") {
            std::cout << "pcsim " << PV_VERSION << "\n";
            return 0;
        }
        std::cerr << "pcsim: " << error << "\n";
        return 125;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(cfg.drive, ec)) {
        bool there = std::filesystem::exists(cfg.drive, ec);
        std::cerr << "pcsim: --drive '" << cfg.drive << "': " << (there ? "not a folder" : "no such folder") << "\n";
        return 125;
    }
    std::ifstream in(cfg.program, std::ios::binary);
    if (!std::filesystem::is_regular_file(cfg.program, ec) || !in) {
        std::cerr << "pcsim: cannot read program '" << cfg.program << "'\n";
        return 125;
    }
    std::vector<uint8_t> head(pcsim::kMaxComBytes + 1);
    in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    head.resize(size_t(in.gcount()));
    if (std::string why = pcsim::com_image_problem(head); !why.empty()) {
        std::cerr << "pcsim: program '" << cfg.program << "' " << why << "\n";
        return 125;
    }
    if (cfg.limit_wall_s == 0) cfg.limit_wall_s = 600;
    cfg.keep_pcm = false;  // the trace has their count and hash; --pcm keeps them for its file
    // On a terminal the program's text cannot drive it; a pipe or a file
    // gets the bytes as they were written (and the trace always does).
    std::setlocale(LC_CTYPE, "");
    const bool utf8 = std::string(nl_langinfo(CODESET)) == "UTF-8";
    const bool tty[3] = {false, isatty(1) == 1, isatty(2) == 1};
    cfg.hooks.output = [&](int stream, const std::string& text) {
        int s = stream == 2 ? 2 : 1;
        std::string shown = tty[s] ? pcsim::visible_text(text, utf8) : text;
        std::fwrite(shown.data(), 1, shown.size(), s == 2 ? stderr : stdout);
    };
    pcsim::Result r = pcsim::run(cfg);
    std::fflush(stdout);
    if (!trace.empty()) {
        std::ofstream out(trace, std::ios::binary);
        out << r.to_json();
        if (!out) {
            std::cerr << "pcsim: cannot write " << trace << "\n";
            return 125;
        }
    }
    if (r.end == "exit" && !r.fault.empty()) {  // the run went well, its --pcm or --midi file did not
        std::cerr << "pcsim: " << r.fault << "\n";
        return 125;
    }
    if (r.end == "exit") return *r.exit_code;
    if (r.end == "limit") std::cerr << "pcsim: stopped at the time limit of " << cfg.limit_ms << " ms\n";
    else if (r.end == "wall") std::cerr << "pcsim: stopped at the wall-clock limit of " << cfg.limit_wall_s << " s\n";
    else if (r.end == "blocked") std::cerr << "pcsim: blocked: the program waits for a key that never comes\n";
    else std::cerr << "pcsim: fault: " << r.fault << "\n";
    return 124;
}
