#include "temp_folder.h"

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "terminal.h"

namespace play {

std::string temp_root() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

TempFolder::TempFolder(const std::string& parent) {
    std::string tmpl = parent + "/pvplay-XXXXXX";
    // Made and registered with the signals held, so no signal finds it made
    // and not yet registered.
    ExitSignalsHeld held;
    if (!mkdtemp(tmpl.data())) {
        error_ = std::strerror(errno);
        return;
    }
    dir_slot_ = register_temp(tmpl, true);
    if (dir_slot_ < 0) {
        rmdir(tmpl.c_str());
        error_ = "too many temporary files";
        return;
    }
    dir_ = tmpl;
}

// Removed first and forgotten after: a signal in between finds nothing to
// remove instead of something left.
TempFolder::~TempFolder() {
    for (auto& [path, slot] : files_) {
        unlink(path.c_str());
        clear_temp(slot);
    }
    if (!dir_.empty()) rmdir(dir_.c_str());
    clear_temp(dir_slot_);
}

std::string TempFolder::file(const std::string& name) {
    std::string path = dir_ + "/" + name;
    int slot = register_temp(path, false);
    if (slot < 0) return "";
    files_.emplace_back(path, slot);
    return path;
}

void TempFolder::release(const std::string& path) {
    for (auto it = files_.begin(); it != files_.end(); ++it)
        if (it->first == path) {
            clear_temp(it->second);
            files_.erase(it);
            return;
        }
}

}  // namespace play
