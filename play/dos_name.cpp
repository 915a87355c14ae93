/*
 * Makes a host file reachable under an 8.3 name by linking to it from a temporary folder. The
 * DosView constructor makes the folder, gets the name from dos_alias and creates the link; the
 * first step that fails leaves ok_ false and a reason in error_.
 */
#include "dos_name.h"

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace play {

namespace {
bool dos_char(char c) {
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    // strchr also finds the terminating zero, so a NUL character is excluded separately.
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}
std::string keep_dos_chars(const std::string& s, size_t max) {
    std::string out;
    for (char c : upper(s)) {
        if (out.size() == max) break;
        if (dos_char(c) && c != '~') out += c;
    }
    return out;
}
}  // namespace

bool is_dos_name(const std::string& name) {
    std::string u = upper(name);
    // Splitting at the first dot leaves any second one in ext, where dos_char rejects it: "A.B.C"
    // fails.
    size_t dot = u.find('.');
    std::string base = u.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : u.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    for (char c : base + ext)
        if (!dos_char(c)) return false;
    return true;
}

std::string dos_alias(const std::string& name) {
    if (is_dos_name(name)) return upper(name);
    size_t dot = name.rfind('.');
    // A leading dot starts no extension: ".profile" becomes PROFIL~1.
    std::string base = keep_dos_chars(name.substr(0, dot == 0 ? std::string::npos : dot), 6);
    std::string ext = dot == std::string::npos || dot == 0 ? "" : keep_dos_chars(name.substr(dot + 1), 3);
    if (base.empty()) base = "FILE";
    return base + "~1" + (ext.empty() ? "" : "." + ext);
}

DosView::DosView(const std::string& host_file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A relative target would be resolved from the link's folder, not the current directory.
    fs::path target = fs::absolute(host_file, ec);
    folder_ = std::make_unique<TempFolder>();
    if (!folder_->ok()) {
        error_ = "cannot make a temporary folder in " + temp_root() + ": " + folder_->error();
        return;
    }
    name_ = dos_alias(target.filename().string());
    std::string link = folder_->file(name_);
    if (symlink(target.c_str(), link.c_str()) != 0) {
        error_ = std::string("cannot link the file: ") + std::strerror(errno);
        return;
    }
    ok_ = true;
}

DosView::~DosView() { remove(); }

// folder() reads through folder_, so it must not be called after this.
void DosView::remove() {
    folder_.reset();
    ok_ = false;
}

}  // namespace play
