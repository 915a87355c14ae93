/*
 * Turns a DOS path into a read-only host descriptor by walking from the root folder one name at a
 * time. Each step looks the upper-cased name up in the current folder's index and opens the host's
 * spelling relative to that folder's descriptor. Indexes and opened subfolders stay cached in the
 * tree under the root, so later lookups reuse them.
 */
#include "sim/devices/dos/drive_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

namespace pcsim {

namespace {
std::string upper(std::string s) {
    for (auto& c : s) c = char(std::toupper((unsigned char)c));
    return s;
}
}  // namespace

DriveFolder::DriveFolder(std::string root, bool follow_root_links)
    : root_(root.empty() ? "." : std::move(root)), follow_root_links_(follow_root_links) {
    top_.fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

DriveFolder::Folder::~Folder() {
    if (fd >= 0) ::close(fd);
}

// Read once: a folder's names as the program finds them for the whole run,
// each lookup then the same cost however many it holds.
void DriveFolder::index(Folder& f) {
    f.indexed = true;
    if (f.fd < 0) return;
    // closedir also closes the descriptor given to fdopendir, so a copy is used and f.fd stays
    // open for openat.
    int fd = ::dup(f.fd);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0) ::close(fd);
        return;
    }
    while (dirent* de = ::readdir(d)) {
        std::string h = de->d_name;
        // Left out of the index, so a path ending in "." or ".." finds no name and open returns
        // -1.
        if (h == "." || h == "..") continue;
        auto [it, fresh] = f.names.emplace(upper(h), h);
        if (!fresh && h < it->second) it->second = h;  // the same choice every run
    }
    ::closedir(d);
}

DriveFolder::Folder* DriveFolder::enter(Folder& f, const std::string& name) {
    if (!f.indexed) index(f);
    auto host = f.names.find(name);
    if (host == f.names.end()) return nullptr;
    // The entry is made before the folder opens, so a failure stays cached as fd -1 and is not
    // retried.
    auto& b = f.below[name];
    if (!b) {
        b = std::make_unique<Folder>();
        b->fd = ::openat(f.fd, host->second.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    return b->fd >= 0 ? b.get() : nullptr;
}

int DriveFolder::open(const std::string& dos_path) {
    std::string n = dos_path;
    if (n.size() >= 2 && n[1] == ':') n = n.substr(2);
    std::vector<std::string> parts;
    std::string cur;
    for (char c : n) {
        if (c == '\\' || c == '/') {
            if (!cur.empty()) parts.push_back(upper(cur));
            cur.clear();
        } else cur += c;
    }
    if (!cur.empty()) parts.push_back(upper(cur));
    if (parts.empty() || top_.fd < 0) return -1;
    std::vector<Folder*> path{&top_};
    // The last part is left for the file: "C:\A\..\B.TXT" enters A, steps back, then looks up
    // B.TXT in the root.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == ".") continue;
        if (parts[i] == "..") {  // up, but never above the drive's root
            if (path.size() == 1) return -1;
            path.pop_back();
            continue;
        }
        Folder* next = enter(*path.back(), parts[i]);
        if (!next) return -1;
        path.push_back(next);
    }
    Folder& dir = *path.back();
    if (!dir.indexed) index(dir);
    auto host = dir.names.find(parts.back());
    if (host == dir.names.end()) return -1;
    // Without blocking: a FIFO with no writer would wait here for ever.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (!(follow_root_links_ && path.size() == 1)) flags |= O_NOFOLLOW;
    int fd = ::openat(dir.fd, host->second.c_str(), flags);
    if (fd < 0) return -1;
    struct stat st;
    // Checks the descriptor already opened, so the file tested is the one returned.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace pcsim
