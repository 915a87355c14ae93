// A folder of its own for one test, under $TMPDIR (or /tmp), removed with
// everything in it when the object goes: two runs of the tests at once never
// share a file, and a run leaves nothing behind.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

class ScratchDir {
public:
    ScratchDir() {
        // Named after the test, so a folder left by a crash says whose it is.
        std::string name = "pv-";
        if (auto* t = ::testing::UnitTest::GetInstance()->current_test_info()) name += t->name();
        name = name.substr(0, 40);
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
        std::string tmpl = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
        if (mkdtemp(tmpl.data())) path_ = tmpl;
        else ADD_FAILURE() << "cannot make " << tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // A file's path inside the folder.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};
