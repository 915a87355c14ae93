// A private temporary folder (pvplay-XXXXXX) and the files made in it, all
// removed when the object goes and by a signal that ends the process: each
// path is registered with the signal handler before it exists.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace play {

// $TMPDIR, or /tmp.
std::string temp_root();

class TempFolder {
public:
    explicit TempFolder(const std::string& parent = temp_root());
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool ok() const { return !dir_.empty(); }
    const std::string& error() const { return error_; }  // why not, in strerror's words
    const std::string& path() const { return dir_; }
    // The path of a file inside, registered for removal; the caller makes it.
    // Empty when every slot for temporaries is taken.
    std::string file(const std::string& name);
    // Forgets a file that has been moved away (renamed into place).
    void release(const std::string& path);

private:
    std::string dir_, error_;
    int dir_slot_ = -1;
    std::vector<std::pair<std::string, int>> files_;
};

}  // namespace play
