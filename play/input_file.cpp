#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "shell_text.h"

namespace play {

namespace {

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

const char kNeither[] = "it is neither a RIFF WAVE file nor a MIDI file";

bool is_riff(const uint8_t* b, size_t n, const char* form) {
    return n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, form, 4) == 0;
}

// A descriptor closed when it goes.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd > STDERR_FILENO) ::close(fd);
    }
};

// Reads up to n bytes, fewer only at the end of the input.
ssize_t read_full(int fd, uint8_t* p, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t k = ::read(fd, p + got, n - got);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return -1;
        if (k == 0) break;
        got += static_cast<size_t>(k);
    }
    return static_cast<ssize_t>(got);
}

// A free name for a temporary inside the folder.
std::string temp_name(TempFolder& temps, const std::string& name) {
    std::string path = temps.path() + "/" + name;
    for (int i = 2; std::filesystem::exists(path) && i < 1000; ++i)
        path = temps.path() + "/" + std::to_string(i) + "-" + name;
    return temps.file(path.substr(temps.path().size() + 1));
}

bool write_file(const std::string& path, const uint8_t* p, size_t n, std::string& error) {
    if (path.empty()) {
        error = "too many files to keep copies of";
        return false;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
    out.close();
    if (!out) {
        error = "it cannot be kept in " + temp_root() + " (" + std::strerror(errno ? errno : EIO) + ")";
        return false;
    }
    return true;
}

// The Standard MIDI File inside an RMID file's "data" chunk.
bool unwrap_rmid(const std::vector<uint8_t>& b, const std::string& path, std::string& error) {
    size_t end = std::min<size_t>(b.size(), 8 + static_cast<size_t>(le32(&b[4])));
    for (size_t at = 12; at + 8 <= end;) {
        size_t len = le32(&b[at + 4]);
        if (std::memcmp(&b[at], "data", 4) == 0) {
            len = std::min(len, b.size() - at - 8);
            return write_file(path, b.data() + at + 8, len, error);
        }
        at += 8 + len + (len & 1);
    }
    error = "it is a RIFF MIDI file (RMID) without a \"data\" chunk";
    return false;
}

// Reads a stream into a temporary file named `name`, once its first bytes
// say what it is: a WAV file as far as its RIFF header says it goes, a MIDI
// file up to kMaxMidiBytes, an RMID file unwrapped.
bool keep_stream(int fd, const std::string& prefix, const std::string& name, TempFolder& temps, std::string& host,
                 std::string& error) {
    std::vector<uint8_t> b(prefix.begin(), prefix.end());
    b.resize(12);
    ssize_t n = read_full(fd, b.data() + prefix.size(), b.size() - prefix.size());
    if (n < 0) {
        error = std::string("it cannot be read (") + std::strerror(errno) + ")";
        return false;
    }
    b.resize(prefix.size() + static_cast<size_t>(n));
    if (b.empty()) {
        error = "it is empty";
        return false;
    }
    bool wav = is_riff(b.data(), b.size(), "WAVE"), rmid = is_riff(b.data(), b.size(), "RMID");
    bool midi = rmid || (b.size() >= 4 && std::memcmp(b.data(), "MThd", 4) == 0);
    if (!wav && !midi) {
        error = kNeither;
        return false;
    }
    uint64_t cap = wav ? std::min<uint64_t>(8ull + le32(&b[4]), 0xFFFFFFFFull) : kMaxMidiBytes;
    cap = std::max<uint64_t>(cap, b.size());
    if (rmid) {
        // Unwrapped from memory: it is small.
        b.resize(kMaxMidiBytes + 1);
        ssize_t k = read_full(fd, b.data() + 12, b.size() - 12);
        if (k < 0) {
            error = std::string("it cannot be read (") + std::strerror(errno) + ")";
            return false;
        }
        b.resize(12 + static_cast<size_t>(k));
        if (b.size() > kMaxMidiBytes) {
            error = "it is longer than " + std::to_string(kMaxMidiBytes >> 20) +
                    " MB, more than pvplay takes for a MIDI file";
            return false;
        }
        host = temp_name(temps, name);
        return unwrap_rmid(b, host, error);
    }
    host = temp_name(temps, name);
    if (host.empty()) {
        error = "too many files to keep copies of";
        return false;
    }
    Fd out{::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    auto kept = [&](const uint8_t* p, size_t k) {
        while (k) {
            ssize_t w = ::write(out.fd, p, k);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error = "it cannot be kept in " + temp_root() + " (" + std::strerror(w < 0 ? errno : EIO) + ")";
                return false;
            }
            p += w;
            k -= static_cast<size_t>(w);
        }
        return true;
    };
    if (out.fd < 0) {
        error = "it cannot be kept in " + temp_root() + " (" + std::strerror(errno) + ")";
        return false;
    }
    if (!kept(b.data(), b.size())) return false;
    uint64_t have = b.size();
    std::vector<uint8_t> buf(1 << 16);
    while (have < cap) {
        ssize_t k = ::read(fd, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), cap - have)));
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) {
            error = std::string("it cannot be read (") + std::strerror(errno) + ")";
            return false;
        }
        if (k == 0) return true;
        if (!kept(buf.data(), static_cast<size_t>(k))) return false;
        have += static_cast<uint64_t>(k);
    }
    // A WAV file ends where its header says; a MIDI file this long is not one.
    uint8_t more;
    if (midi && read_full(fd, &more, 1) == 1) {
        error =
            "it is longer than " + std::to_string(kMaxMidiBytes >> 20) + " MB, more than pvplay takes for a MIDI file";
        return false;
    }
    return true;
}

}  // namespace

bool prepare_input(const std::string& arg, TempFolder& temps, InputFile& in, std::string& error) {
    in.arg = arg;
    in.shown = arg == "-" ? "standard input" : shown_name(arg);
    in.named = arg == "-" ? "" : arg;
    in.host = arg;
    if (arg == "-") {
        in.from_stream = true;
        if (!keep_stream(STDIN_FILENO, "", "STDIN", temps, in.host, error)) return false;
        return inspect(in.host, in.info, error);
    }
    struct stat st;
    if (stat(arg.c_str(), &st) != 0) {
        error = std::string("it cannot be opened (") + std::strerror(errno) + ")";
        return false;
    }
    std::string base = std::filesystem::path(arg).filename().string();
    if (S_ISDIR(st.st_mode)) {
        error = "it is a folder";
        return false;
    }
    if (S_ISFIFO(st.st_mode)) {
        // Opened without waiting for a writer; with none, there is nothing
        // to read. With one, it is read as standard input is.
        Fd fifo{::open(arg.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
        if (fifo.fd < 0) {
            error = std::string("it cannot be opened (") + std::strerror(errno) + ")";
            return false;
        }
        char c;
        ssize_t r = ::read(fifo.fd, &c, 1);
        if (r == 0) {
            error = "it is a FIFO that nothing writes to (start the writer first, or pipe it to pvplay -)";
            return false;
        }
        std::string prefix;
        if (r == 1) prefix.assign(1, c);
        else if (errno != EAGAIN) {
            error = std::string("it cannot be read (") + std::strerror(errno) + ")";
            return false;
        }
        fcntl(fifo.fd, F_SETFL, fcntl(fifo.fd, F_GETFL) & ~O_NONBLOCK);
        in.from_stream = true;
        if (!keep_stream(fifo.fd, prefix, base, temps, in.host, error)) return false;
        return inspect(in.host, in.info, error);
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISSOCK(st.st_mode) ? "it is a socket, not a file" : "it is a device, not a file";
        return false;
    }
    // An RMID file is unwrapped; any other file goes as it is.
    uint8_t head[12];
    std::ifstream f(arg, std::ios::binary);
    f.read(reinterpret_cast<char*>(head), sizeof head);
    if (f.gcount() == 12 && is_riff(head, 12, "RMID")) {
        Fd fd{::open(arg.c_str(), O_RDONLY | O_CLOEXEC)};
        if (fd.fd < 0) {
            error = std::string("it cannot be opened (") + std::strerror(errno) + ")";
            return false;
        }
        std::string stem = std::filesystem::path(arg).stem().string();
        if (!keep_stream(fd.fd, "", stem + ".MID", temps, in.host, error)) return false;
    }
    return inspect(in.host, in.info, error);
}

}  // namespace play
