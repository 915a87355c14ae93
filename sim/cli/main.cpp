// pcsim: run a DOS .COM program on the simulated PC.
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "sim/cli/console_text.h"
#include "sim/pcsim.h"

namespace {

// Why PATH cannot be written, in strerror's words, or "": a folder, a
// write-protected file, or a folder where no file can be made.
std::string output_problem(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return std::strerror(EISDIR);
    if (fs::exists(path, ec) && access(path.c_str(), W_OK) != 0) return std::strerror(errno);
    std::string probe = path + ".XXXXXX";
    int fd = mkstemp(probe.data());
    if (fd < 0) return std::strerror(errno);
    close(fd);
    unlink(probe.c_str());
    return "";
}

mode_t current_umask() {
    mode_t m = umask(0);
    umask(m);
    return m;
}

// TEXT into PATH whole or not at all: a temporary file beside it, renamed
// over it, so that a killed pcsim leaves the earlier file as it was.
std::string write_whole(const std::string& path, const std::string& text) {
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) return std::strerror(errno);
    int err = 0;
    for (size_t done = 0; done < text.size() && !err;) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) err = errno;
        else done += size_t(n);
    }
    fchmod(fd, 0644 & ~current_umask());
    if (close(fd) != 0 && !err) err = errno;
    if (!err && rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err) unlink(tmp.c_str());
    return err ? std::strerror(err) : "";
}

// The registers of a fault, as the one-line message ends.
std::string registers_text(const pcsim::Result& r) {
    if (!r.registers) return "";
    const pcsim::Registers& g = *r.registers;
    char t[160];
    std::snprintf(t, sizeof t,
                  " (AX=%04X BX=%04X CX=%04X DX=%04X SI=%04X DI=%04X BP=%04X SP=%04X CS=%04X IP=%04X DS=%04X "
                  "ES=%04X SS=%04X FLAGS=%04X)",
                  g.ax, g.bx, g.cx, g.dx, g.si, g.di, g.bp, g.sp, g.cs, g.ip, g.ds, g.es, g.ss, unsigned(g.flags));
    return t;
}

// The message of a run that cannot start or finish, and its exit code.
int refuse(const std::string& why) {
    std::cerr << "pcsim: " << why << "\n";
    return 125;
}

// What a command line that asks for no run gets: --help, --help-trace and
// --version their text, any other the reason it was refused.
int answer_without_run(const std::string& error) {
    if (error == "help") std::cout << pcsim::usage();
    else if (error == "help-trace") std::cout << pcsim::trace_help();
    else if (error == "version") std::cout << "pcsim " << PV_VERSION << "\n";
    else return refuse(error);
    return 0;
}

std::string drive_problem(const std::string& drive) {
    std::error_code ec;
    if (std::filesystem::is_directory(drive, ec)) return "";
    bool there = std::filesystem::exists(drive, ec);
    return "--drive '" + drive + "': " + (there ? "not a folder" : "no such folder");
}

std::string program_problem(const std::string& program) {
    std::error_code ec;
    std::ifstream in(program, std::ios::binary);
    if (!std::filesystem::is_regular_file(program, ec) || !in) return "cannot read program '" + program + "'";
    std::vector<uint8_t> head(pcsim::kMaxComBytes + 1);
    in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    head.resize(size_t(in.gcount()));
    if (std::string why = pcsim::com_image_problem(head); !why.empty()) return "program '" + program + "' " + why;
    return "";
}

// The files the run writes, before it runs: a run whose trace cannot be
// written is a run for nothing.
std::string outputs_problem(const pcsim::Config& cfg, const std::string& trace) {
    for (auto [opt, path] :
         {std::pair{"--trace", trace}, std::pair{"--pcm", cfg.pcm_path}, std::pair{"--midi", cfg.midi_path}}) {
        if (path.empty() || (path == "-" && std::string(opt) == "--trace")) continue;
        if (std::string why = output_problem(path); !why.empty()) return std::string(opt) + " '" + path + "': " + why;
    }
    return "";
}

// Why the run cannot start, or "": the drive folder, the program, the files
// it writes, in that order.
std::string run_problem(const pcsim::Config& cfg, const std::string& trace) {
    if (std::string why = drive_problem(cfg.drive); !why.empty()) return why;
    if (std::string why = program_problem(cfg.program); !why.empty()) return why;
    return outputs_problem(cfg, trace);
}

// On a terminal the program's text cannot drive it; a pipe or a file gets
// the bytes as they were written (and the trace always does). With
// --trace -, standard output is the trace's, and the program's standard
// output goes to standard error.
void show_program_output(pcsim::Config& cfg, bool trace_out) {
    std::setlocale(LC_CTYPE, "");
    const bool utf8 = std::string(nl_langinfo(CODESET)) == "UTF-8";
    const std::array<bool, 3> tty = {false, isatty(1) == 1, isatty(2) == 1};
    cfg.hooks.output = [=](int stream, const std::string& text) {
        int s = stream == 2 || trace_out ? 2 : 1;
        std::string shown = tty[size_t(s)] ? pcsim::visible_text(text, utf8) : text;
        std::fwrite(shown.data(), 1, shown.size(), s == 2 ? stderr : stdout);
    };
}

// The trace onto standard output (--trace -) or into its file, or why it
// could not be written.
std::string write_trace(const pcsim::Result& r, const std::string& trace) {
    if (trace == "-") {
        std::string json = r.to_json();
        if (std::fwrite(json.data(), 1, json.size(), stdout) != json.size() || std::fflush(stdout) != 0)
            return "cannot write the trace to standard output";
    } else if (!trace.empty()) {
        if (std::string why = write_whole(trace, r.to_json()); !why.empty())
            return "cannot write " + trace + ": " + why;
    }
    return "";
}

// The program's own exit code, or 124 with what ended the run instead.
int end_code(const pcsim::Result& r, const pcsim::Config& cfg) {
    if (r.end == "exit") return *r.exit_code;
    if (r.end == "limit") std::cerr << "pcsim: stopped at the time limit of " << cfg.limit_ms << " ms\n";
    else if (r.end == "wall") std::cerr << "pcsim: stopped at the wall-clock limit of " << cfg.limit_wall_s << " s\n";
    else if (r.end == "blocked") std::cerr << "pcsim: blocked: the program waits for a key that never comes\n";
    else std::cerr << "pcsim: fault: " << r.fault << registers_text(r) << "\n";
    return 124;
}

}  // namespace

int main(int argc, char** argv) {
    // A file too large for the limit fails its write, as a full disk does,
    // rather than ending pcsim half-way through it.
    std::signal(SIGXFSZ, SIG_IGN);
    pcsim::Config cfg;
    std::string trace, error;
    if (!pcsim::parse_args(argc, argv, cfg, trace, error)) return answer_without_run(error);
    if (std::string why = run_problem(cfg, trace); !why.empty()) return refuse(why);
    if (cfg.limit_wall_s == 0) cfg.limit_wall_s = 600;
    cfg.keep_pcm = false;  // the trace has their count and hash; --pcm keeps them for its file
    show_program_output(cfg, trace == "-");
    pcsim::Result r = pcsim::run(cfg);
    std::fflush(stdout);
    if (std::string why = write_trace(r, trace); !why.empty()) return refuse(why);
    if (!r.output_error.empty()) return refuse(r.output_error);  // a --pcm or --midi file the run could not write
    return end_code(r, cfg);
}
