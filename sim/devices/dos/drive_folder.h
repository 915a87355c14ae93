// The host folder that is the DOS program's drive: names looked up without
// regard to case in an index of each folder, read once, and files opened
// only beneath the folder. No symbolic link is followed (but, where the
// front end asks, one right in the folder that leads to a regular file),
// and nothing but a regular file opens: a FIFO or a device would block or
// reach outside, and is not there for DOS.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pcsim {

class DriveFolder {
public:
    DriveFolder(std::string root, bool follow_root_links);
    DriveFolder(const DriveFolder&) = delete;
    DriveFolder& operator=(const DriveFolder&) = delete;

    // A read-only descriptor of the regular file a DOS path names ("A\B.TXT",
    // "C:\A.TXT", ".." never above the root), or -1 when there is none.
    int open(const std::string& dos_path);

private:
    // A folder open beneath the root, and the ones below it opened so far.
    struct Folder {
        Folder() = default;
        Folder(const Folder&) = delete;
        Folder& operator=(const Folder&) = delete;
        ~Folder();
        int fd = -1;
        bool indexed = false;
        std::map<std::string, std::string> names;  // upper case -> the host's name (the least, if several)
        std::map<std::string, std::unique_ptr<Folder>> below;
    };
    void index(Folder& f);
    Folder* enter(Folder& f, const std::string& upper_name);

    std::string root_;
    bool follow_root_links_;
    Folder top_;
};

}  // namespace pcsim
