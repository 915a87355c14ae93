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

bool fail(std::string& error, const std::string& why) {
    error = why;
    return false;
}

std::string cannot_read() { return std::string("it cannot be read (") + std::strerror(errno) + ")"; }

std::string cannot_open() { return std::string("it cannot be opened (") + std::strerror(errno) + ")"; }

std::string cannot_keep(int err) { return "it cannot be kept in " + temp_root() + " (" + std::strerror(err) + ")"; }

std::string too_long_for_midi() {
    return "it is longer than " + std::to_string(kMaxMidiBytes >> 20) + " MB, more than pvplay takes for a MIDI file";
}

// The stream's first 12 bytes (fewer in a shorter one) after what PREFIX
// already took from it.
bool read_head(int fd, const std::string& prefix, std::vector<uint8_t>& b, std::string& error) {
    b.assign(prefix.begin(), prefix.end());
    b.resize(12);
    ssize_t n = read_full(fd, b.data() + prefix.size(), b.size() - prefix.size());
    if (n < 0) return fail(error, cannot_read());
    b.resize(prefix.size() + static_cast<size_t>(n));
    if (b.empty()) return fail(error, "it is empty");
    return true;
}

// An RMID stream read whole after its head B and unwrapped from memory: it
// is small.
bool keep_rmid(int fd, std::vector<uint8_t>& b, const std::string& name, TempFolder& temps, std::string& host,
               std::string& error) {
    b.resize(kMaxMidiBytes + 1);
    ssize_t k = read_full(fd, b.data() + 12, b.size() - 12);
    if (k < 0) return fail(error, cannot_read());
    b.resize(12 + static_cast<size_t>(k));
    if (b.size() > kMaxMidiBytes) return fail(error, too_long_for_midi());
    host = temp_name(temps, name);
    return unwrap_rmid(b, host, error);
}

bool write_all(int fd, const uint8_t* p, size_t k, std::string& error) {
    while (k) {
        ssize_t w = ::write(fd, p, k);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return fail(error, cannot_keep(w < 0 ? errno : EIO));
        p += w;
        k -= static_cast<size_t>(w);
    }
    return true;
}

// The rest of the stream after its head B into HOST, up to CAP bytes in
// all; a MIDI stream longer than that is refused.
bool copy_stream(int fd, const std::vector<uint8_t>& b, uint64_t cap, bool midi, const std::string& host,
                 std::string& error) {
    if (host.empty()) return fail(error, "too many files to keep copies of");
    Fd out{::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (out.fd < 0) return fail(error, cannot_keep(errno));
    if (!write_all(out.fd, b.data(), b.size(), error)) return false;
    uint64_t have = b.size();
    std::vector<uint8_t> buf(1 << 16);
    while (have < cap) {
        ssize_t k = ::read(fd, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), cap - have)));
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return fail(error, cannot_read());
        if (k == 0) return true;
        if (!write_all(out.fd, buf.data(), static_cast<size_t>(k), error)) return false;
        have += static_cast<uint64_t>(k);
    }
    // A WAV file ends where its header says; a MIDI file this long is not one.
    uint8_t more;
    if (midi && read_full(fd, &more, 1) == 1) return fail(error, too_long_for_midi());
    return true;
}

// Reads a stream into a temporary file named `name`, once its first bytes
// say what it is: a WAV file as far as its RIFF header says it goes, a MIDI
// file up to kMaxMidiBytes, an RMID file unwrapped.
bool keep_stream(int fd, const std::string& prefix, const std::string& name, TempFolder& temps, std::string& host,
                 std::string& error) {
    std::vector<uint8_t> b;
    if (!read_head(fd, prefix, b, error)) return false;
    bool wav = is_riff(b.data(), b.size(), "WAVE"), rmid = is_riff(b.data(), b.size(), "RMID");
    bool midi = rmid || (b.size() >= 4 && std::memcmp(b.data(), "MThd", 4) == 0);
    if (!wav && !midi) return fail(error, kNeither);
    uint64_t cap = wav ? std::min<uint64_t>(8ull + le32(&b[4]), 0xFFFFFFFFull) : kMaxMidiBytes;
    cap = std::max<uint64_t>(cap, b.size());
    if (rmid) return keep_rmid(fd, b, name, temps, host, error);
    host = temp_name(temps, name);
    return copy_stream(fd, b, cap, midi, host, error);
}

// A FIFO opened without waiting for a writer; with none, there is nothing
// to read. With one, it is read as standard input is.
bool keep_fifo(const std::string& arg, const std::string& base, TempFolder& temps, InputFile& in, std::string& error) {
    Fd fifo{::open(arg.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (fifo.fd < 0) return fail(error, cannot_open());
    char c;
    ssize_t r = ::read(fifo.fd, &c, 1);
    if (r == 0)
        return fail(error, "it is a FIFO that nothing writes to (start the writer first, or pipe it to pvplay -)");
    std::string prefix;
    if (r == 1) prefix.assign(1, c);
    else if (errno != EAGAIN) return fail(error, cannot_read());
    fcntl(fifo.fd, F_SETFL, fcntl(fifo.fd, F_GETFL) & ~O_NONBLOCK);
    in.from_stream = true;
    return keep_stream(fifo.fd, prefix, base, temps, in.host, error);
}

// An RMID file is unwrapped into a temporary; any other file goes as it is.
bool unwrap_if_rmid(const std::string& arg, TempFolder& temps, std::string& host, std::string& error) {
    uint8_t head[12];
    std::ifstream f(arg, std::ios::binary);
    f.read(reinterpret_cast<char*>(head), sizeof head);
    if (f.gcount() != 12 || !is_riff(head, 12, "RMID")) return true;
    Fd fd{::open(arg.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd.fd < 0) return fail(error, cannot_open());
    std::string stem = std::filesystem::path(arg).stem().string();
    return keep_stream(fd.fd, "", stem + ".MID", temps, host, error);
}

// Why a name that stat found is no file to play, or "".
std::string not_a_file(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode)) return "";
    return S_ISSOCK(st.st_mode) ? "it is a socket, not a file" : "it is a device, not a file";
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
    if (stat(arg.c_str(), &st) != 0) return fail(error, cannot_open());
    if (std::string why = not_a_file(st); !why.empty()) return fail(error, why);
    if (S_ISFIFO(st.st_mode)) {
        if (!keep_fifo(arg, std::filesystem::path(arg).filename().string(), temps, in, error)) return false;
    } else if (!unwrap_if_rmid(arg, temps, in.host, error)) {
        return false;
    }
    return inspect(in.host, in.info, error);
}

}  // namespace play
