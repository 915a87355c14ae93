// The pcsim command run as a process, as a user runs it from the shell.
#pragma once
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

// ARGS as the shell would split them; standard output and error apart.
inline Cmd pcsim_cmd(const std::string& args) {
    ScratchDir scratch;
    std::string errfile = scratch.file("err.txt");
    std::string cmd = std::string(PCSIM_EXE) + " " + args + " 2>" + errfile;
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
