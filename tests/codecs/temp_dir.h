/*
 * Makes a uniquely named folder under the system temp directory when constructed and removes it
 * with all its contents when destroyed. If mkdtemp fails, the path stays empty and nothing is
 * removed.
 */
#pragma once
// A temporary folder that is removed with everything in it.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tevra-codecs-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place, which is why the string is passed through
        // data().
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const char* name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};
