// Where --render OUT writes. A regular file, or no file yet, is written
// under another name beside it and takes OUT's place only when the render
// is whole, so a failure keeps an earlier OUT. What cannot be replaced is
// written straight through, as sox does: standard output ("-"), a FIFO, a
// character device. A symbolic link is followed: the file it names is the
// one replaced, beside itself. A folder, a write-protected file and any
// other kind of node are refused before anything is rendered.
#pragma once
#include <sys/stat.h>

#include <memory>
#include <string>

#include "temp_folder.h"

namespace play {

class RenderTarget {
public:
    RenderTarget() = default;
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    // The path OUT's links lead to (OUT when there are none).
    static std::string resolved(const std::string& out);
    // False with the reason, in strerror's words where the system gave one.
    bool open(const std::string& out, std::string& error);
    int fd() const { return fd_; }
    // Written straight through (and cannot seek back).
    bool streams() const { return !folder_; }
    // The render is whole: it takes OUT's place.
    bool commit(std::string& error);

private:
    // A FIFO or a character device, written where it is.
    bool open_through(const std::string& out, std::string& error);
    // A temporary beside the file OUT leads to (ST its node, or null for
    // none yet), which commit renames over it.
    bool open_beside(const std::string& out, const struct stat* st, std::string& error);

    std::unique_ptr<TempFolder> folder_;
    std::string temp_, final_;
    int fd_ = -1;
    bool own_fd_ = false;
};

}  // namespace play
