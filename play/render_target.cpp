#include "render_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstring>

namespace play {

namespace {

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The path a chain of symbolic links ends at (which may not exist yet).
bool follow_links(std::string path, std::string& end, std::string& error) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            end = path;
            return true;
        }
        char buf[PATH_MAX];
        ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        std::string target(buf, static_cast<size_t>(n));
        path = target[0] == '/' ? target : folder_of(path) + "/" + target;
    }
    error = std::strerror(ELOOP);
    return false;
}

}  // namespace

RenderTarget::~RenderTarget() {
    if (own_fd_ && fd_ >= 0) ::close(fd_);
}

std::string RenderTarget::resolved(const std::string& out) {
    std::string end, error;
    return out != "-" && follow_links(out, end, error) ? end : out;
}

namespace {

// Why a node that is neither a FIFO nor a character device is not written
// to, or "" for a regular file.
std::string refused_node(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (S_ISREG(st.st_mode)) return "";
    return std::string("it is a ") + (S_ISBLK(st.st_mode) ? "block device" : "socket") +
           ", which pvplay does not write to";
}

}  // namespace

bool RenderTarget::open(const std::string& out, std::string& error) {
    if (out == "-") {
        fd_ = STDOUT_FILENO;
        return true;
    }
    // What the name leads to, as the system follows it (a link in /proc to
    // a pipe included): a FIFO or a device is opened where it is.
    struct stat st;
    bool exists = stat(out.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        error = std::strerror(errno);
        return false;
    }
    if (exists && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) return open_through(out, error);
    if (exists) {
        error = refused_node(st);
        if (!error.empty()) return false;
    }
    return open_beside(out, exists ? &st : nullptr, error);
}

bool RenderTarget::open_through(const std::string& out, std::string& error) {
    // A FIFO waits here for its reader, as it does for any writer.
    fd_ = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    own_fd_ = true;
    return true;
}

bool RenderTarget::open_beside(const std::string& out, const struct stat* st, std::string& error) {
    // A file, or none yet: replaced where the links lead.
    std::string path;
    if (!follow_links(out, path, error)) return false;
    // Even where the system would let it (as root), a file without write
    // permission is not replaced.
    if (st && ((st->st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0)) {
        error = std::string(std::strerror(EACCES)) + " (it is write-protected)";
        return false;
    }
    folder_ = std::make_unique<TempFolder>(folder_of(path));
    if (!folder_->ok()) {
        error = folder_->error();
        return false;
    }
    temp_ = folder_->file("render.wav");
    fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    own_fd_ = true;
    final_ = path;
    return true;
}

bool RenderTarget::commit(std::string& error) {
    if (!folder_) return true;
    if (rename(temp_.c_str(), final_.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    folder_->release(temp_);
    return true;
}

}  // namespace play
