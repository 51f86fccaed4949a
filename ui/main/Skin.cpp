#include "ui/main/Skin.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

bool IsSkinFileName(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string ending = fileName.substr(dot + 1);
    return ending.size() == 8 && ending.compare(2, 6, "styles") == 0;
}

std::string FindSkinFile(const std::string& skinPath) {
    std::error_code error;
    if (skinPath.empty()) return {};
    fs::path path(skinPath);
    if (fs::is_regular_file(path, error)) return path.string();
    path.replace_extension(".qtstyles");
    if (fs::is_regular_file(path, error)) return path.string();
    return {};
}

std::vector<std::string> ListSkins(const std::string& stylesFolder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(stylesFolder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file(error) && IsSkinFileName(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}
