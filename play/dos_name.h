// How a host file is shown to the DOS program: DOS sees only 8.3 names, so
// the player gives it a private folder (under the system's temporary
// directory, removed afterwards) holding one symbolic link to the file. The
// link is the file's own name in capitals when that is a valid 8.3 name, and
// otherwise a short alias: up to six letters of the name, "~1" and up to
// three of the extension ("My Song (live).mid" becomes MYSONG~1.MID).
// Nothing is copied and nothing is written next to the file.
#pragma once
#include <memory>
#include <string>

#include "temp_folder.h"

namespace play {

bool is_dos_name(const std::string& name);
std::string dos_alias(const std::string& name);

class DosView {
public:
    explicit DosView(const std::string& host_file);
    ~DosView();
    DosView(const DosView&) = delete;
    DosView& operator=(const DosView&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const std::string& folder() const { return folder_->path(); }  // the DOS current directory
    const std::string& dos_name() const { return name_; }
    // Removes the link and the folder now (also done by the destructor).
    void remove();

private:
    std::unique_ptr<TempFolder> folder_;
    std::string name_, error_;
    bool ok_ = false;
};

}  // namespace play
