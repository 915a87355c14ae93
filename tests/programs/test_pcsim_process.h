// The pcsim command run as a process, as a user runs it from the shell.
#pragma once
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>

#include "test_scratch.h"

struct Cmd {
    int code;  // the exit code, or 128 + the signal that ended it, as a shell says
    std::string out, err;
};

inline std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A shell command line; standard output and error apart.
inline Cmd shell_cmd(const std::string& line) {
    ScratchDir scratch;
    std::string errfile = scratch.file("err.txt");
    std::string cmd = line + " 2>" + errfile;
    Cmd c{};
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) c.out.append(buf, n);
    int st = pclose(p);
    // popen's shell reports a child killed by a signal as 128 + its number.
    c.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    c.err = file_text(errfile);
    return c;
}

// ARGS as the shell would split them.
inline Cmd pcsim_cmd(const std::string& args) { return shell_cmd(std::string(PCSIM_EXE) + " " + args); }

// A member of the trace's outer object, as its JSON text ("pit" gives
// the array with its brackets); empty when the trace has none.
inline std::string trace_member(const std::string& trace, const std::string& key) {
    std::string at = "\"" + key + "\": ";
    size_t from = trace.find(at);
    if (from == std::string::npos) return "";
    from += at.size();
    int depth = 0;
    bool quoted = false;
    for (size_t i = from; i < trace.size(); ++i) {
        char c = trace[i];
        if (quoted) {
            if (c == '\\') ++i;
            else if (c == '"') quoted = false;
        } else if (c == '"') quoted = true;
        else if (c == '[' || c == '{') ++depth;
        else if (c == ']' || c == '}') {
            if (--depth < 0) return trace.substr(from, i - from);
            if (depth == 0) return trace.substr(from, i + 1 - from);
        } else if ((c == ',' || c == '\n') && depth == 0) return trace.substr(from, i - from);
    }
    return trace.substr(from);
}

inline uint64_t trace_number(const std::string& trace, const std::string& key) {
    std::string v = trace_member(trace, key);
    return v.empty() || !std::isdigit(static_cast<unsigned char>(v[0])) ? ~0ull : std::stoull(v);
}

// The items of an array of objects in the trace.
inline size_t trace_items(const std::string& trace, const std::string& key) {
    std::string v = trace_member(trace, key);
    size_t n = 0;
    for (size_t i = v.find("{\""); i != std::string::npos; i = v.find("{\"", i + 1)) ++n;
    return n;
}
